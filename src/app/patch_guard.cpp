// The guard around the patch of one catalogue (see patch_guard.h for what it promises).
//
// Crash safety rests on three facts of POSIX file systems: a rename within one folder replaces
// the target atomically; a hard link gives the original's bytes a second name without copying
// them; and data and names reach the disk in a known order only after fsync of the file and of
// the folder. The patched copy is fsynced here before it gets the original's name (the engine
// only starts its way to the disk when the patch closes it), and the backup name is made
// durable before the rename.
#include "app/patch_guard.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/catalogue_schema.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_key.h"
#include "jet/packed_rows.h"
#include "jet/page_file.h"
#include "jet/row_encoder.h"
#include "jet/table_check.h"
#include "jet/tdef_writer.h"
#include "platform/ado/row_feed.h"
#include "platform/ado/value_convert.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The Jet lock file counts as live when a program holds a lock on it (Jet under Wine or Samba
// locks byte ranges of it with fcntl), or when it was written within this time: a program that
// is opening the database right now, or one working over a network share whose locks this
// machine cannot see. Jet removes the file when the last user closes the database, so an older
// unlocked one is the leftover of a crash and does not keep the patch away.
constexpr auto kLockFileFreshness = std::chrono::seconds(60);

// Room needed beside the file: the work copy, and the copy's growth while the films table is
// emptied and refilled, at most the size of its rows again should no freed page be reused; the
// temporary file the refill's index entries go to beyond the engine's memory limit, a tenth of
// the file in the catalogues measured, counted as a quarter; plus a margin for the file system;
// and, where there are no hard links, the backup copy. The clone keeps no copy of the rows: it
// reads the original's.
constexpr uintmax_t kSpaceFactor = 2;
constexpr uintmax_t kSpillDivisor = 4;
constexpr uintmax_t kSpaceMargin = 16u << 20;

FaultHook& faultHook() {
  static FaultHook hook;
  return hook;
}

std::string nameOf(const fs::path& p) {
  return p.filename().string();
}

fs::path folderOf(const fs::path& p) {
  fs::path folder = p.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::string systemError(int error) {
  return std::strerror(error);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error close may carry (delayed write errors on some systems).
  int close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Syncs the patched copy of `database`, or the folder it is in; every call but the last comes
// before the replace.
void fsyncPath(const fs::path& path, bool directory, const std::string& database) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0)));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
    const std::string what = directory ? "zmian w folderze bazy " + database
                                       : "kopii bazy " + database + " po konwersji";
    throw PatchError("Nie udało się zapisać na dysku " + what + ": " + systemError(errno) +
                     ". Baza pozostała bez zmian.");
  }
}

// --- The layout the patch produces, as the engine's reader sees it ---

namespace cat = catalogue;

struct FieldShape {
  std::string name;
  jet::ColumnType type;
  uint16_t length = 0;  // text: characters
};

constexpr size_t kCarriedFields = cat::kCarriedFields;
const std::string kSeriesTable(cat::kSeriesTable);

jet::ColumnType columnTypeOfDao(int32_t daoType) {
  switch (daoType) {
    case cat::kDbBoolean:
      return jet::ColumnType::kBoolean;
    case cat::kDbLong:
      return jet::ColumnType::kLong;
    case cat::kDbDate:
      return jet::ColumnType::kDateTime;
    case cat::kDbText:
      return jet::ColumnType::kText;
    default:
      return jet::ColumnType::kMemo;
  }
}

jet::ColumnType columnTypeOfDefinition(ado::FieldType type) {
  switch (type) {
    case ado::FieldType::ftInteger:
      return jet::ColumnType::kLong;
    case ado::FieldType::ftString:
      return jet::ColumnType::kText;
    default:
      return jet::ColumnType::kMemo;
  }
}

const std::vector<FieldShape>& seriesLayout() {
  static const std::vector<FieldShape> fields = [] {
    std::vector<FieldShape> out;
    for (const cat::SeriesField& f : cat::kSeriesFields) {
      const jet::ColumnType type = columnTypeOfDefinition(f.type);
      out.push_back(
          {std::string(f.name), type, uint16_t(type == jet::ColumnType::kText ? f.size : 0)});
    }
    return out;
  }();
  return fields;
}

const std::vector<FieldShape>& newFilmsLayout() {
  static const std::vector<FieldShape> fields = [] {
    std::vector<FieldShape> out;
    for (const cat::FilmField& f : cat::kFilmFields) {
      const jet::ColumnType type = columnTypeOfDao(f.daoType);
      out.push_back(
          {std::string(f.name), type, uint16_t(type == jet::ColumnType::kText ? f.size : 0)});
    }
    return out;
  }();
  return fields;
}

template <size_t N>
std::vector<std::string> names(const std::array<std::string_view, N>& list) {
  return {list.begin(), list.end()};
}

const std::vector<std::string>& seriesIndexes() {
  static const std::vector<std::string> list = names(cat::kSeriesIndexes);
  return list;
}

const std::vector<std::string>& newFilmsIndexes() {
  static const std::vector<std::string> list = names(cat::kFilmIndexes);
  return list;
}

// --- Lock file and writability ---

// The byte a PatchClaim locks: the last but one a file can have, beyond the ranges Jet locks.
constexpr off_t kClaimOffset = std::numeric_limits<off_t>::max() - 1;

// Whether `path` names a regular file; a named pipe is not opened, it would wait for a writer.
bool isRegularFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool lockHeld(const fs::path& path) {
  if (!isRegularFile(path)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  // Far past the end of the file, where Jet locks its ranges, up to a patch run's claim.
  probe.l_len = kClaimOffset;
  // An open-file-description query sees every fcntl lock, this process's own included.
  return ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::vector<fs::path> lockFileNames(const fs::path& database) {
  fs::path lower = database, upper = database;
  lower.replace_extension(".ldb");
  upper.replace_extension(".LDB");
  return {lower, upper};
}

bool hasWriteBit(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The owner's view through access(), plus the permission bits themselves: root may write
// anything, but a file or folder without any write bit was made read-only on purpose.
bool writable(const fs::path& path) {
  return ::access(path.c_str(), W_OK) == 0 && hasWriteBit(path);
}

// Gives a copy of the original its owner and group, as far as this user may: only root may give
// the owner; the group, anyone who belongs to it. File systems without owners refuse or ignore
// the call, and their files all show the owner the mount gives.
void giveOriginalOwner(int fd, const struct stat& original) {
  const uid_t owner = ::geteuid() == 0 ? original.st_uid : uid_t(-1);
  if (::fchown(fd, owner, original.st_gid) != 0) {
    // Best effort: the pre-check refuses a database whose copy would change hands.
  }
}

// What a file made in `folder` and removed again shows.
struct FolderProbe {
  bool hardLinks;   // FAT and exFAT have none: the backup is then a copy that needs room
  uid_t copyOwner;  // what a copy of the original made here belongs to
  gid_t copyGroup;
};

// Nothing when no file can be made in `folder` (read-only mounts, ACLs, quotas).
std::optional<FolderProbe> probeFolder(const fs::path& folder, const struct stat& original) {
  std::string probe = (folder / ".mvxpatch-probe-XXXXXX").string();
  Fd fd(::mkstemp(probe.data()));
  if (fd.get() < 0) return std::nullopt;
  giveOriginalOwner(fd.get(), original);
  struct stat made {};
  const bool known = ::fstat(fd.get(), &made) == 0;
  fd.close();
  const std::string link = probe + ".link";
  const bool linked = ::link(probe.c_str(), link.c_str()) == 0;
  if (linked) ::unlink(link.c_str());
  ::unlink(probe.c_str());
  if (!known) return std::nullopt;
  return FolderProbe{linked, made.st_uid, made.st_gid};
}

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

std::string groupName(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(gid);
}

// Megabytes for the user: what is needed rounded up, what is free rounded down, so that a
// shortfall of a few bytes never reads as two equal figures.
std::string megabytesUp(uintmax_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20);
}
std::string megabytesDown(uintmax_t bytes) {
  return std::to_string(bytes >> 20);
}

// --- Types carried into the new layout ---

enum class Carry { kYes, kIfValuesFit, kNo };

Carry carriable(const jet::ColumnDef& old, const FieldShape& target) {
  using T = jet::ColumnType;
  switch (target.type) {
    case T::kLong:
      return old.type == T::kByte || old.type == T::kInteger || old.type == T::kLong ? Carry::kYes
                                                                                     : Carry::kNo;
    case T::kText:
      if (old.type == T::kText) {
        return old.textLength() <= target.length ? Carry::kYes : Carry::kIfValuesFit;
      }
      return old.type == T::kMemo ? Carry::kIfValuesFit : Carry::kNo;
    case T::kMemo:
      return old.type == T::kText || old.type == T::kMemo ? Carry::kYes : Carry::kNo;
    default:
      return old.type == target.type ? Carry::kYes : Carry::kNo;
  }
}

// Characters as Jet counts them: UTF-16 code units.
size_t utf16Length(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string polishTypeName(const jet::ColumnDef& column) {
  using T = jet::ColumnType;
  switch (column.type) {
    case T::kBoolean:
      return "Tak/Nie";
    case T::kByte:
      return "Bajt";
    case T::kInteger:
      return "Liczba całkowita";
    case T::kLong:
      return "Liczba całkowita długa";
    case T::kCurrency:
      return "Walutowy";
    case T::kSingle:
      return "Pojedyncza precyzja";
    case T::kDouble:
      return "Podwójna precyzja";
    case T::kDateTime:
      return "Data/Godzina";
    case T::kBinary:
      return "Binarny";
    case T::kText:
      return "Tekst(" + std::to_string(column.textLength()) + ")";
    case T::kOle:
      return "Obiekt OLE";
    case T::kMemo:
      return "Nota";
    case T::kGuid:
      return "Identyfikator replikacji";
    case T::kNumeric:
      return "Dziesiętny";
  }
  return "nieznanego";  // after "typu"
}

std::string polishTypeName(const FieldShape& field) {
  jet::ColumnDef column;
  column.type = field.type;
  column.size = uint16_t(field.length * 2);
  return polishTypeName(column);
}

// The new tables take the database's text sort order, and so do the keys of their text indexes
// and of the catalogue's index on table names: only the General order's keys can be written.
std::optional<std::string> checkSortOrder(const jet::Header& header, const std::string& database) {
  if (header.sortOrder == jet::kGeneralSortOrder && header.sortVersion == jet::kGeneralSortVersion)
    return std::nullopt;
  constexpr uint16_t kPolishSortOrder = 0x0415;
  char code[32];
  std::snprintf(code, sizeof code, "(0x%04X, wersja %u)", unsigned(header.sortOrder),
                unsigned(header.sortVersion));
  std::string order = std::string("inny niż ogólny ") + code;
  if (header.sortOrder == kPolishSortOrder) order = std::string("polski ") + code;
  if (header.sortOrder == jet::kGeneralSortOrder)
    order = std::string("ogólny programu Access 2010 lub nowszego ") + code;
  // Access gives an existing database the order chosen for new ones when it compacts it.
  return "Baza " + database + " ma porządek sortowania tekstu: " + order +
         ", a patch potrafi tworzyć indeksy tekstowe tylko w porządku ogólnym programu Access "
         "2000–2003. Porządek można zmienić w programie Access: ustawić ogólny porządek "
         "sortowania nowych baz danych (w programie Access 2010 i nowszych: ogólny w starszej "
         "wersji), a potem skompaktować tę bazę.";
}

// A row of the rebuilt table as the refill appends it, from an old row (fields 0-37 carried).
void carriedRow(const std::vector<jet::Value>& old, std::vector<jet::Value>& row) {
  row.assign(newFilmsLayout().size(), jet::Value::null());
  std::copy_n(old.begin(), kCarriedFields, row.begin());
  row[cat::kUrlField] = jet::Value::text("");
}

// The longest row old fields of these types and sizes can make in the rebuilt table: every text
// as long as both fields allow, in characters Jet stores in two bytes, and beginning with U+FEFF,
// which takes the switching form's three bytes more. Fixed fields take their room even when
// empty, and long values count out of line.
size_t longestCarriedRow(const jet::TableDef& films, jet::RowEncoder& rebuilt) {
  const auto& target = newFilmsLayout();
  std::vector<jet::Value> old(kCarriedFields);
  for (size_t i = 0; i < kCarriedFields; ++i) {
    if (target[i].type != jet::ColumnType::kText && target[i].type != jet::ColumnType::kMemo)
      continue;
    size_t chars = target[i].type == jet::ColumnType::kText ? target[i].length : 1;
    if (films.columns[i].type == jet::ColumnType::kText)
      chars = std::min<size_t>(chars, films.columns[i].textLength());
    std::string text = "\uFEFF";
    for (size_t c = 1; c < chars; ++c) text += "ż";
    old[i] = jet::Value::text(text);
  }
  std::vector<jet::Value> row;
  carriedRow(old, row);
  return rebuilt.measure(row);
}

// Refuses too few fields or a carried one its new field cannot take; else lists those to measure.
std::optional<std::string> checkCarriedTypes(const jet::TableDef& films, const std::string& table,
                                             std::vector<size_t>& lengthChecked) {
  const auto& target = newFilmsLayout();
  if (films.columns.size() < kCarriedFields) {
    return table + " ma mniej niż " + std::to_string(kCarriedFields) + " pól (ma " +
           std::to_string(films.columns.size()) +
           "), więc jej filmów nie da się przenieść do nowego układu.";
  }
  for (size_t i = 0; i < kCarriedFields; ++i) {
    const jet::ColumnDef& old = films.columns[i];
    switch (carriable(old, target[i])) {
      case Carry::kYes:
        break;
      case Carry::kIfValuesFit:
        lengthChecked.push_back(i);
        break;
      case Carry::kNo:
        return table + ": pole nr " + std::to_string(i + 1) + " (" + old.name + ") jest typu " +
               polishTypeName(old) + ", którego nie da się przenieść do nowego pola " +
               target[i].name + " typu " + polishTypeName(target[i]) + ".";
    }
  }
  return std::nullopt;
}

// The films' rows, reading only the first field (it names a film) and the fields to be measured.
jet::RowCursor rowsToMeasure(const jet::Database& db, const jet::TableDef& films,
                             const std::vector<size_t>& lengthChecked, bool wholeRows) {
  jet::RowCursor rows = db.scan(films);
  for (size_t i = 0; i < films.columns.size(); ++i) {
    const bool read = i == 0 || (wholeRows ? i < kCarriedFields
                                           : std::find(lengthChecked.begin(), lengthChecked.end(),
                                                       i) != lengthChecked.end());
    if (!read) rows.skipColumn(i);
  }
  return rows;
}

// The film as users find it: by its number in the first field, else by its place.
std::string filmCalled(const jet::TableDef& films, const jet::Value& id, uint64_t film) {
  return id.is<int32_t>()
             ? "film o " + films.columns[0].name + " " + std::to_string(id.as<int32_t>())
             : "film nr " + std::to_string(film);
}

// The first of `lengthChecked` whose value is longer than its new field holds, if any.
std::optional<size_t> fieldTooLong(const std::vector<jet::Value>& values,
                                   const std::vector<size_t>& lengthChecked) {
  const auto& target = newFilmsLayout();
  for (size_t i : lengthChecked) {
    const jet::Value& v = values[i];
    if (v.is<std::string>() && utf16Length(v.as<std::string>()) > target[i].length) return i;
  }
  return std::nullopt;
}

// Refuses the first film with a value too long for its field or, if `measuring`, a row too long.
std::optional<std::string> firstFilmThatDoesNotFit(const jet::Database& db,
                                                   const jet::TableDef& films,
                                                   const std::string& table,
                                                   const std::vector<size_t>& lengthChecked,
                                                   jet::RowEncoder* measuring) {
  const auto& target = newFilmsLayout();
  jet::RowCursor rows = rowsToMeasure(db, films, lengthChecked, measuring != nullptr);
  std::vector<jet::Value> row;
  for (uint64_t film = 1; rows.next(); ++film) {
    if (const std::optional<size_t> i = fieldTooLong(rows.values(), lengthChecked)) {
      return table + ": " + filmCalled(films, rows.values()[0], film) + " ma w polu nr " +
             std::to_string(*i + 1) + " (" + films.columns[*i].name +
             ") wartość dłuższą, niż mieści nowe pole " + target[*i].name + " (" +
             characters(target[*i].length) +
             "). Skróć ją, na przykład w programie Access, i uruchom patch ponownie.";
    }
    if (!measuring) continue;
    carriedRow(rows.values(), row);
    const size_t length = measuring->measure(row);
    if (length <= jet::kMaxEncodedRowLength) continue;
    return table + ": " + filmCalled(films, rows.values()[0], film) +
           " ma w polach tekstowych razem więcej znaków, niż mieści jeden wiersz nowej tabeli "
           "(potrzebowałby " +
           std::to_string(length) + " bajtów, a wiersz mieści najwyżej " +
           std::to_string(jet::kMaxEncodedRowLength) +
           "). Skróć teksty tego filmu, na przykład w programie Access, i uruchom patch ponownie.";
  }
  return std::nullopt;
}

// Refuses a films table whose fields 0-37, or whose films, the rebuilt table cannot take.
std::optional<std::string> checkCarriedFields(const jet::Database& db, const jet::TableDef& films,
                                              const std::string& database) {
  const std::string table = "Tabela " + films.name + " w bazie " + database;
  std::vector<size_t> lengthChecked;
  if (auto why = checkCarriedTypes(films, table, lengthChecked)) return why;
  // Texts carried from memos or from longer texts can make a row longer than a data page holds
  // (Access would refuse it too); only then is every row measured. A table the rebuild cannot
  // make at all (no column numbers left) fails there, with its own text.
  std::optional<jet::TableDef> rebuilt;
  try {
    rebuilt = rebuiltFilms(films, db.header());
  } catch (const jet::Error&) {
  }
  std::optional<jet::RowEncoder> encoder;
  if (rebuilt) encoder.emplace(*rebuilt, database);
  const bool measured = encoder && longestCarriedRow(films, *encoder) > jet::kMaxEncodedRowLength;
  if (lengthChecked.empty() && !measured) return std::nullopt;
  return firstFilmThatDoesNotFit(db, films, table, lengthChecked, measured ? &*encoder : nullptr);
}

// --- Copying ---

// Copies everything from `in` to `out`; the kernel copies where it can.
void copyContents(int in, int out) {
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    if (kernelCopy) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        throw errno;
      }
      kernelCopy = false;
      buffer.resize(1 << 20);
    }
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw errno;
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw errno;
      done += w;
    }
  }
}

// Reads one list or value of extended attributes through `call` (which returns the size a
// zero-sized buffer asks for, like flistxattr and fgetxattr); grows with one changed meanwhile.
template <typename Call>
std::vector<char> readAttributeBytes(Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) throw errno;
    std::vector<char> bytes(size_t(size) + 1);
    const ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(size_t(got));
      return bytes;
    }
    if (errno != ERANGE) throw errno;
  }
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// A copy made in a folder with a default ACL starts with an access ACL of its own, which the
// original may not have. Removing an ACL resets the mode on some file systems (ntfs-3g with
// acl), so this comes before the copy is given the original's mode.
void dropInheritedAcl(int out) {
  // Only one that is there is removed: file systems without ACLs answer the removal variously.
  if (::fgetxattr(out, kAccessAcl, nullptr, 0) < 0) return;
  if (::fremovexattr(out, kAccessAcl) != 0 && errno != ENODATA) throw errno;
}

// Whom a copy lets in must not differ from the original: it gets the original's access ACL (a
// catalogue shared with another user through setfacl), asked for by name, since not every file
// system lists it. The user's own attributes come along where they can; they are notes, and one
// that cannot be read or set stays behind. Labels the system gives files itself (security.*,
// trusted.*) are left to it.
void carryAttributes(int in, int out) {
  std::vector<char> acl;
  try {
    acl = readAttributeBytes(
        [&](char* to, size_t size) { return ::fgetxattr(in, kAccessAcl, to, size); });
  } catch (int error) {
    if (error != ENODATA && error != ENOTSUP && error != ENOSYS) throw;  // none, or no ACLs here
  }
  if (!acl.empty() && ::fsetxattr(out, kAccessAcl, acl.data(), acl.size(), 0) != 0) throw errno;
  std::vector<char> names;
  try {
    names = readAttributeBytes([&](char* to, size_t size) { return ::flistxattr(in, to, size); });
  } catch (int) {
    return;
  }
  for (const char* name = names.data(); name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    if (!std::string_view(name).starts_with("user.")) continue;
    try {
      const std::vector<char> value = readAttributeBytes(
          [&](char* to, size_t size) { return ::fgetxattr(in, name, to, size); });
      ::fsetxattr(out, name, value.data(), value.size(), 0);
    } catch (int) {
    }
  }
}

// The two copies the guard makes of the original: the one the patch works on, and the backup
// where the file system has no hard links.
enum class CopyKind { kWork, kBackup };

std::string copyFailure(const fs::path& original, CopyKind kind, int error) {
  const bool work = kind == CopyKind::kWork;
  if (error == ENOSPC || error == EDQUOT) {
    return std::string("Za mało miejsca na dysku na ") +
           (work ? "kopię roboczą" : "kopię zapasową") + " bazy " + nameOf(original) +
           ". Baza pozostała bez zmian.";
  }
  return std::string("Nie udało się utworzyć ") + (work ? "kopii roboczej" : "kopii zapasowej") +
         " bazy " + nameOf(original) + ": " + systemError(error) + ". Baza pozostała bez zmian.";
}

FileStamp stampOf(const struct stat& st) {
  return {uint64_t(st.st_dev),        uint64_t(st.st_ino),         uint64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec),
          int64_t(st.st_ctim.tv_nsec)};
}

// Where the backup copy is made, under a name that never matches "*.mdb" nor a backup's, until
// it is whole and on disk.
fs::path backupCopyPart(const PatchFiles& files) {
  fs::path part = files.work;
  part += "-bak";
  return part;
}

// Renames `from` to `to` unless `to` exists; false when it does.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
  const auto failed = [&] {
    return PatchError("Nie udało się nadać kopii zapasowej nazwy " + nameOf(to) + ": " +
                      systemError(errno) + ". Baza pozostała bez zmian.");
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw failed();
  // File systems that do not know the flag: the folder is the user's own, and patchFilesFor
  // found the name free a moment ago.
  if (fs::exists(fs::symlink_status(to))) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) throw failed();
  return true;
}

// `to` must not exist; it gets the permission bits, owner and group of `from` (as far as
// giveOriginalOwner can give them), and its access ACL. The backup is on disk before this returns.
// Returns the stamp `from` had as the copy began.
FileStamp copyFile(const fs::path& from, const fs::path& to, CopyKind kind) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) throw PatchError(copyFailure(from, kind, errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) throw PatchError(copyFailure(from, kind, errno));
  try {
    try {
      copyContents(in.get(), out.get());
    } catch (int error) {
      throw PatchError(copyFailure(from, kind, error));
    }
    faultPoint(kind == CopyKind::kWork ? "copy" : "commit.backup-copy");
    try {
      dropInheritedAcl(out.get());
      // File systems without Unix permissions (FAT, some FUSE ones) refuse the mode or do not
      // know the call; their files all show the mode the mount gives, so nothing is lost.
      if (::fchmod(out.get(), st.st_mode & 07777) != 0 && errno != EPERM && errno != ENOSYS &&
          errno != EOPNOTSUPP) {
        throw errno;
      }
      giveOriginalOwner(out.get(), st);
      carryAttributes(in.get(), out.get());
    } catch (int error) {
      throw PatchError(copyFailure(from, kind, error));
    }
    if ((kind == CopyKind::kBackup && ::fsync(out.get()) != 0) || out.close() != 0) {
      throw PatchError(copyFailure(from, kind, errno));
    }
  } catch (...) {
    out.close();
    ::unlink(to.c_str());
    throw;
  }
  return stampOf(st);
}

// --- Verification ---

// An order-independent digest of a set of rows: the sums, modulo 2^64, of two independent
// 64-bit hashes of each row, and the number of rows. It guards against accidents, not against an
// adversary, and needs no memory per row: a 100 000-film catalogue is read twice in one pass
// each.
class RowSetDigest {
 public:
  // Values are hashed by kind, not by stored width, so an Integer read from the old table and
  // the Long it became compare equal, as do a Text and the Memo it became.
  void add(const std::vector<jet::Value>& values, size_t count) {
    RowHash hash(count);
    for (size_t i = 0; i < count; ++i) hash.add(values[i]);
    const auto [a, b] = hash.result();
    sumA_ += a;
    sumB_ += b;
    ++rows_;
  }
  // Adds the rows `other` has seen: a set read in parts has the digest of the whole.
  void merge(const RowSetDigest& other) {
    sumA_ += other.sumA_;
    sumB_ += other.sumB_;
    rows_ += other.rows_;
  }
  uint64_t rows() const { return rows_; }
  bool operator==(const RowSetDigest& o) const {
    return sumA_ == o.sumA_ && sumB_ == o.sumB_ && rows_ == o.rows_;
  }

 private:
  // Two hashes of one row with different seeds, taken together sixteen bytes a multiplication
  // each, the two words of a block in opposite roles. Each value is a block of its kind's tag
  // and its number, or of the tag and the length of its bytes followed by those bytes, read
  // where they are.
  class RowHash {
   public:
    explicit RowHash(size_t values) : a_(kSeedA ^ values), b_(kSeedB ^ values) {}

    void add(const jet::Value& value) {
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, jet::Null>) {
              block('N', 0);
            } else if constexpr (std::is_same_v<V, bool>) {
              block(v ? 'T' : 'F', 0);
            } else if constexpr (std::is_integral_v<V>) {
              block('I', uint64_t(int64_t(v)));
            } else if constexpr (std::is_same_v<V, std::string>) {
              bytes('S', v.data(), v.size());
            } else if constexpr (std::is_same_v<V, jet::Value::Bytes>) {
              bytes('X', v.data(), v.size());
            } else if constexpr (std::is_same_v<V, jet::DateTime>) {
              block('D', std::bit_cast<uint64_t>(v.days));
            } else if constexpr (std::is_same_v<V, jet::Currency>) {
              block('C', uint64_t(v.scaled));
            } else if constexpr (std::is_same_v<V, float>) {
              block('f', std::bit_cast<uint32_t>(v));
            } else if constexpr (std::is_same_v<V, double>) {
              block('d', std::bit_cast<uint64_t>(v));
            } else if constexpr (std::is_same_v<V, jet::Guid>) {
              bytes('G', v.bytes.data(), v.bytes.size());
            } else {
              static_assert(std::is_same_v<V, jet::Decimal>);
              block('M' | uint64_t(v.precision) << 8 | uint64_t(v.scale) << 16 |
                        uint64_t(v.negative) << 24,
                    0);
              bytes('W', v.words.data(), sizeof v.words);
            }
          },
          value.storage());
    }

    std::pair<uint64_t, uint64_t> result() const {
      return {mix(a_, kSeedA | 1), mix(b_, kSeedB | 1)};
    }

   private:
    static constexpr uint64_t kSeedA = 0x9E3779B97F4A7C15ull, kSeedB = 0xC2B2AE3D27D4EB4Full;
    static constexpr uint64_t kA = 0xA0761D6478BD642Full, kB = 0xE7037ED1A0B428DBull;

    static uint64_t mix(uint64_t a, uint64_t b) {
      __uint128_t r = __uint128_t(a) * b;
      return uint64_t(r) ^ uint64_t(r >> 64);
    }
    void block(uint64_t w0, uint64_t w1) {
      a_ = mix(a_ ^ w0, w1 ^ kA);
      b_ = mix(b_ ^ w1, w0 ^ kB);
    }
    void bytes(char tag, const void* data, size_t size) {
      block(uint64_t(uint8_t(tag)), size);
      const auto* p = static_cast<const uint8_t*>(data);
      size_t i = 0;
      for (; i + 16 <= size; i += 16) {
        uint64_t w[2];
        std::memcpy(w, p + i, 16);
        block(w[0], w[1]);
      }
      if (i < size) {
        uint64_t tail[2] = {};
        std::memcpy(tail, p + i, size - i);
        block(tail[0], tail[1]);
      }
    }

    uint64_t a_, b_;
  };

  uint64_t sumA_ = 0, sumB_ = 0, rows_ = 0;
};

class Verifier {
  // The new films are read in runs of this many pages, handed out to two threads in turn.
  static constexpr uint32_t kDigestRunPages = 256;
  static constexpr uint32_t kNoMoreRuns = UINT32_MAX / kDigestRunPages + 1;

 public:
  Verifier(const PatchFiles& files, std::string_view filmsTable,
           std::shared_future<RowSetDigest> originalDigest)
      : originalDigest_(std::move(originalDigest)),
        originalPath_(files.original.string()),
        workPath_(files.work.string()),
        original_(jet::Database::open(originalPath_, jet::OpenMode::kReadOnly)),
        work_(jet::Database::open(workPath_, jet::OpenMode::kReadOnly)),
        database_(nameOf(files.original)),
        filmsTable_(filmsTable) {}

  void run() {
    if (!hasTable(work_, kSeriesTable)) fail("brak tabeli " + kSeriesTable);
    if (!hasTable(work_, filmsTable_)) fail("brak tabeli " + filmsTable_);
    const jet::TableDef series = work_.tableDef(kSeriesTable);
    if (series.name != kSeriesTable) fail("tabela " + series.name + " zamiast " + kSeriesTable);
    checkLayout(series, seriesLayout(), seriesIndexes());
    checkIndexTrees(work_, series);
    if (countRows(work_, series) != 0) fail("tabela " + series.name + " nie jest pusta");

    const jet::TableDef oldFilms = original_.tableDef(filmsTable_);
    const jet::TableDef films = work_.tableDef(filmsTable_);
    checkLayout(films, newFilmsLayout(), newFilmsIndexes());
    checkFilms(oldFilms, films);
    checkOtherTables(oldFilms.name);
    checkSystemTables(series.tdefPage);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw PatchError("Sprawdzenie bazy " + database_ + " po konwersji wykazało błąd: " + what +
                     ". Baza pozostała bez zmian.");
  }

  static bool hasTable(const jet::Database& db, const std::string& name) {
    for (const jet::TableInfo& t : db.tables()) {
      if (t.kind == jet::TableKind::kTable && jet::sameName(t.name, name)) return true;
    }
    return false;
  }

  static uint64_t countRows(const jet::Database& db, const jet::TableDef& table) {
    uint64_t n = 0;
    for (jet::RowCursor rows = db.scan(table); rows.next();) ++n;
    return n;
  }

  void checkLayout(const jet::TableDef& table, const std::vector<FieldShape>& fields,
                   const std::vector<std::string>& indexes) const {
    const std::string where = "tabela " + table.name;
    if (table.columns.size() != fields.size()) {
      fail("liczba pól tabeli " + table.name + ": " + std::to_string(table.columns.size()) +
           " zamiast " + std::to_string(fields.size()));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      const jet::ColumnDef& c = table.columns[i];
      const FieldShape& f = fields[i];
      if (c.name != f.name)
        fail(where + ": pole nr " + std::to_string(i + 1) + " to " + c.name + " zamiast " + f.name);
      bool sameSize = f.type != jet::ColumnType::kText || c.textLength() == f.length;
      if (c.type != f.type || !sameSize) {
        fail(where + ": pole " + c.name + " jest typu " + polishTypeName(c) + " zamiast " +
             polishTypeName(f));
      }
    }
    if (table.logicalIndexes.size() != indexes.size()) {
      fail("liczba indeksów tabeli " + table.name + ": " +
           std::to_string(table.logicalIndexes.size()) + " zamiast " +
           std::to_string(indexes.size()));
    }
    for (const std::string& name : indexes) checkIndex(table, name);
  }

  void checkIndexTrees(const jet::Database& db, const jet::TableDef& table) const {
    const jet::IndexCheckReport report = jet::checkTableIndexes(db, table);
    // The engine's finding, in its own words, for whoever looks into it.
    if (!report.consistent()) {
      fail("indeksy tabeli " + table.name + " nie zgadzają się z jej wierszami (" +
           report.problems.front() + ")");
    }
  }

  // A plain index named as its one field, neither primary nor unique.
  void checkIndex(const jet::TableDef& table, const std::string& name) const {
    const std::string where = "tabela " + table.name + ", indeks " + name;
    const jet::LogicalIndex* index = table.findIndex(name);
    if (index == nullptr || index->name != name) fail(where + " nie istnieje");
    const jet::RealIndex* real = nullptr;
    for (const auto& r : table.realIndexes) {
      if (r.number == index->realIndex) real = &r;
    }
    if (real == nullptr || real->columns.size() != 1)
      fail(where + " nie jest indeksem jednego pola");
    const jet::ColumnDef* column = table.columnByNumber(real->columns[0].columnNumber);
    if (column == nullptr || column->name != name) fail(where + " nie obejmuje pola " + name);
    if (index->kind != jet::IndexKind::kOrdinary || real->isUnique()) {
      fail(where + " jest kluczem lub indeksem unikatowym");
    }
  }

  // The carried values of the new films in the runs of pages `nextRun` hands out, checking the
  // three new fields of every film. Threads that share one `nextRun` read every film once.
  RowSetDigest newFilmsDigest(const jet::TableDef& films, std::atomic<uint32_t>& nextRun) const {
    const jet::Database db = jet::Database::open(workPath_, jet::OpenMode::kReadOnly);
    const uint64_t pages = db.pages().pageCount();
    RowSetDigest digest;
    const size_t url = cat::kUrlField, episode = cat::kEpisodeField, series = cat::kNewSerIdField;
    jet::RowCursor rows = db.scan(films);
    for (uint64_t first; (first = uint64_t(nextRun++) * kDigestRunPages) < pages;) {
      rows.limitPages(uint32_t(first), uint32_t(std::min(first + kDigestRunPages, pages)));
      while (rows.next()) {
        const auto& v = rows.values();
        digest.add(v, kCarriedFields);
        const auto where = [&] {
          return "filmu na stronie " + std::to_string(rows.rowId().page) + ", w wierszu " +
                 std::to_string(rows.rowId().row) + ",";
        };
        if (!v[url].is<std::string>() || !v[url].as<std::string>().empty()) {
          fail("pole URL " + where() + " nie jest pustym tekstem");
        }
        if (!v[episode].isNull() || !v[series].isNull()) {
          fail("pola EPISODE i SER_ID " + where() + " nie są puste (NULL)");
        }
      }
    }
    return digest;
  }

  void checkFilms(const jet::TableDef& oldFilms, const jet::TableDef& films) const {
    if (oldFilms.columns.size() < kCarriedFields) {
      fail("dawna tabela " + oldFilms.name + " ma mniej niż " + std::to_string(kCarriedFields) +
           " pól");
    }
    // Two long reads side by side: the new films' rows on another thread, their index trees on
    // this one, which then helps with the rows left. Each row scan opens database objects of
    // its own and drops them when done.
    std::atomic<uint32_t> nextRun = 0;
    auto theirs = std::async(std::launch::async, [&] { return newFilmsDigest(films, nextRun); });
    RowSetDigest after;
    try {
      checkIndexTrees(work_, films);
      after = newFilmsDigest(films, nextRun);
    } catch (...) {
      nextRun = kNoMoreRuns;  // the other thread finishes the run it is on, and stops
      throw;
    }
    after.merge(theirs.get());
    const RowSetDigest oldDigest = originalDigest_.get();
    if (after.rows() != oldDigest.rows()) {
      fail("liczba filmów w tabeli " + films.name + ": " + std::to_string(after.rows()) +
           " zamiast " + std::to_string(oldDigest.rows()));
    }
    if (films.rowCount != after.rows()) {
      fail("tabela " + films.name + " podaje liczbę wierszy " + std::to_string(films.rowCount) +
           " zamiast " + std::to_string(after.rows()));
    }
    if (!(oldDigest == after)) fail("wartości pól przeniesionych filmów różnią się od dawnych");
  }

  static std::set<std::string> tablesOf(const jet::Database& db, jet::TableKind kind) {
    std::set<std::string> names;
    for (const jet::TableInfo& t : db.tables()) {
      if (t.kind == kind && t.tdefPage != 0) names.insert(t.name);
    }
    return names;
  }
  static std::set<std::string> userTables(const jet::Database& db) {
    return tablesOf(db, jet::TableKind::kTable);
  }

  // The digest of the rows of `table`, but for those `leftOut` picks.
  template <class LeftOut>
  static RowSetDigest digestOf(const jet::Database& db, const jet::TableDef& table,
                               LeftOut&& leftOut) {
    RowSetDigest digest;
    for (jet::RowCursor rows = db.scan(table); rows.next();) {
      if (!leftOut(rows.values())) digest.add(rows.values(), rows.values().size());
    }
    return digest;
  }
  static RowSetDigest digestOf(const jet::Database& db, const jet::TableDef& table) {
    return digestOf(db, table, [](const std::vector<jet::Value>&) { return false; });
  }

  void checkOtherTables(const std::string& filmsName) const {
    std::set<std::string> expected = userTables(original_);
    expected.insert(kSeriesTable);
    if (userTables(work_) != expected) fail("zmienił się spis tabel bazy");
    for (const std::string& name : expected) {
      if (name == filmsName || name == kSeriesTable) continue;
      const jet::TableDef before = original_.tableDef(name), after = work_.tableDef(name);
      bool sameColumns = before.columns.size() == after.columns.size();
      for (size_t i = 0; sameColumns && i < before.columns.size(); ++i) {
        sameColumns = before.columns[i].name == after.columns[i].name &&
                      before.columns[i].type == after.columns[i].type &&
                      before.columns[i].size == after.columns[i].size;
      }
      if (!sameColumns || before.logicalIndexes.size() != after.logicalIndexes.size()) {
        fail("zmienił się układ tabeli " + name);
      }
      if (!(digestOf(original_, before) == digestOf(work_, after))) {
        fail("zmieniły się wiersze tabeli " + name);
      }
      checkIndexTrees(work_, after);
    }
  }

  // The patch changes two system tables: the catalogue (MSysObjects) gains Seriale and the new
  // fields' properties, and the rights (MSysACEs) gain Seriale's. The rest of the rights and
  // every other system table (saved queries, relationships, the forms Access keeps) must come
  // through as they were, and every system table's indexes must agree with its rows: a page of
  // theirs that a damaged map let the patch take shows here.
  void checkSystemTables(uint32_t seriesId) const {
    if (tablesOf(work_, jet::TableKind::kSystemTable) !=
        tablesOf(original_, jet::TableKind::kSystemTable)) {
      fail("zmienił się spis tabel systemowych bazy");
    }
    for (const std::string& name : tablesOf(work_, jet::TableKind::kSystemTable)) {
      const jet::TableDef before = original_.tableDef(name), after = work_.tableDef(name);
      if (name != "MSysObjects") {
        const jet::ColumnDef* object = after.findColumn("ObjectId");
        const bool rights = name == "MSysACEs" && object != nullptr;
        const size_t objectAt = rights ? size_t(object - after.columns.data()) : 0;
        const RowSetDigest found = digestOf(work_, after, [&](const std::vector<jet::Value>& v) {
          return rights && v[objectAt].is<int32_t>() &&
                 v[objectAt].as<int32_t>() == int32_t(seriesId);
        });
        if (!(digestOf(original_, before) == found)) {
          fail("zmieniły się wiersze tabeli systemowej " + name);
        }
      }
      checkIndexTrees(work_, after);
    }
  }

  std::shared_future<RowSetDigest> originalDigest_;  // the original's carried film values
  std::string originalPath_;
  std::string workPath_;
  // For the definitions and the small tables; the films are scanned on objects of their own.
  jet::Database original_;
  jet::Database work_;
  std::string database_;
  std::string filmsTable_;
};

// Whether the folder takes the longest name the patch makes beside the original: a file of a
// name that long (never one a run uses) is made and removed again. File systems count their
// limit in bytes (ext4) or in characters (exFAT, NTFS), so only trying tells.
bool takesNamesBeside(const PatchFiles& files, bool hardLinks) {
  size_t longest =
      std::max(files.work.filename().string().size(), files.backup.filename().string().size());
  if (!hardLinks) longest = std::max(longest, backupCopyPart(files).filename().string().size());
  const size_t added = longest - std::min(longest, files.original.filename().string().size());
  // mkstemp wants six X's at the end; the rest of the ending is ASCII like the real ones.
  constexpr size_t kRandom = 6;
  const std::string ending = std::string(".mvxpatch-bak-probe").substr(0, added - kRandom);
  std::string name = files.original.string() + ending + std::string(kRandom, 'X');
  Fd fd(::mkstemp(name.data()));
  if (fd.get() < 0) return errno != ENAMETOOLONG;  // other reasons are the other checks'
  fd.close();
  ::unlink(name.c_str());
  return true;
}

}  // namespace

PatchFiles patchFilesFor(const fs::path& found) {
  // Replacing a link by the patched file would leave the catalogue it led to unconverted, a
  // second catalogue beside the converted one. A link that leads nowhere stays as found: opening
  // it fails with its own reason.
  std::error_code ec;
  fs::path original = found;
  if (fs::is_symlink(fs::symlink_status(found, ec))) {
    fs::path target = fs::canonical(found, ec);
    if (!ec) original = std::move(target);
  }
  PatchFiles files{original, original, original, found};
  files.work += ".mvxpatch";
  files.backup += ".bak";
  // A name too long for the folder reads as free here; the pre-check refuses it.
  for (int n = 1; fs::exists(fs::symlink_status(files.backup, ec)); ++n) {
    files.backup = original;
    files.backup += ".bak." + std::to_string(n);
  }
  return files;
}

namespace {

// Whether the Jet lock file beside `database` (name.ldb) belongs to a program that has the
// database open.
bool hasLiveLockFile(const fs::path& database) {
  for (const fs::path& lock : lockFileNames(database)) {
    std::error_code ec;
    const auto written = fs::last_write_time(lock, ec);
    if (ec) continue;
    if (lockHeld(lock)) return true;
    if (fs::file_time_type::clock::now() - written < kLockFileFreshness) return true;
  }
  return false;
}

// Whether another program has the database open. Jet puts its lock file beside the name it was
// given, which may be the link the search found.
bool heldOpen(const PatchFiles& files) {
  return hasLiveLockFile(files.original) || lockHeld(files.original) ||
         (files.found != files.original && hasLiveLockFile(files.found));
}

// Refuses a patched copy that would pass to another owner or group, or whose names are too long.
std::optional<std::string> copyRefusal(const PatchFiles& files, const std::string& database,
                                       const struct stat& original, const FolderProbe& probe) {
  // The patched file is a copy made by this user, which then takes the original's name: it
  // must not pass to another owner or group, who could then no longer use it.
  if (probe.copyOwner != original.st_uid) {
    return "Plik bazy " + database + " należy do użytkownika " + userName(original.st_uid) +
           ", a po konwersji należałby do użytkownika " + userName(probe.copyOwner) +
           ": patch zapisuje bazę na nowo jako użytkownik, który go uruchomił. Uruchom patch "
           "jako właściciel pliku.";
  }
  if (probe.copyGroup != original.st_gid) {
    return "Plik bazy " + database + " należy do grupy " + groupName(original.st_gid) +
           ", do której użytkownik " + userName(probe.copyOwner) +
           " nie należy, a po konwersji należałby do grupy " + groupName(probe.copyGroup) +
           ": patch zapisuje bazę na nowo. Uruchom patch jako członek grupy " +
           groupName(original.st_gid) + " albo jako administrator.";
  }
  if (!takesNamesBeside(files, probe.hardLinks)) {
    return "Nazwa pliku bazy " + database +
           " jest za długa: obok bazy patch tworzy pliki o tej nazwie z dodaną końcówką "
           "(.mvxpatch, .bak), a system plików nie przyjmuje tak długich nazw. Skróć nazwę bazy "
           "i uruchom patch ponownie.";
  }
  return std::nullopt;
}

// The bytes the patch may take in `folder`: its free space and what an interrupted run left.
std::optional<uintmax_t> spaceForPatch(const PatchFiles& files, const fs::path& folder) {
  struct statvfs fsInfo {};
  if (::statvfs(folder.c_str(), &fsInfo) != 0) return std::nullopt;
  const std::optional<uintmax_t> free =
      knownFreeSpace(fsInfo.f_blocks, fsInfo.f_bavail, fsInfo.f_frsize);
  if (!free) return std::nullopt;
  uintmax_t available = *free;
  // What an interrupted run left is removed before the new work copy is made.
  std::error_code ec;
  for (const fs::path& leftover : {files.work, backupCopyPart(files)}) {
    const uintmax_t bytes = fs::file_size(leftover, ec);
    if (!ec) available += bytes;
  }
  return available;
}

// Refuses a folder with less room than the patch of a file of `size` bytes needs, where known.
std::optional<std::string> freeSpaceRefusal(const PatchFiles& files, const std::string& database,
                                            const fs::path& folder, uintmax_t size,
                                            bool backupIsCopy) {
  // Where the free space cannot be known, the patch goes ahead: a disk that fills up on the way
  // leaves the original as it was, and the user is told.
  const std::optional<uintmax_t> available = spaceForPatch(files, folder);
  if (!available) return std::nullopt;
  const uintmax_t required = requiredFreeSpace(size, backupIsCopy);
  if (*available >= required) return std::nullopt;
  return "Za mało miejsca na dysku dla bazy " + database + ": potrzeba " + megabytesUp(required) +
         " MB, a wolnego miejsca jest " + megabytesDown(*available) + " MB.";
}

}  // namespace

std::optional<std::string> readOnlyRefusal(const fs::path& database) {
  if (writable(database)) return std::nullopt;
  return "Plik bazy " + nameOf(database) +
         " jest tylko do odczytu. Zezwól na zapis do tego pliku i uruchom patch ponownie.";
}

std::string characters(size_t n) {
  const size_t units = n % 10, tens = n % 100;
  const bool few = units >= 2 && units <= 4 && (tens < 12 || tens > 14);
  return std::to_string(n) + (n == 1 ? " znak" : few ? " znaki" : " znaków");
}

uintmax_t requiredFreeSpace(uintmax_t fileSize, bool backupIsCopy) {
  return kSpaceFactor * fileSize + fileSize / kSpillDivisor + kSpaceMargin +
         (backupIsCopy ? fileSize : 0);
}

std::optional<uintmax_t> knownFreeSpace(uint64_t totalBlocks, uint64_t availableBlocks,
                                        uint64_t blockSize) {
  if (totalBlocks == 0 || blockSize == 0) return std::nullopt;
  return uintmax_t(availableBlocks) * blockSize;
}

std::optional<std::string> precheck(const PatchFiles& files, std::string_view filmsTable) {
  const std::string database = nameOf(files.original);
  const fs::path folder = folderOf(files.original);
  if (heldOpen(files)) {
    return "Baza " + database +
           " jest otwarta w innym programie (plik blokady .ldb). Zamknij ten program i "
           "uruchom patch ponownie.";
  }
  if (auto why = readOnlyRefusal(files.original)) return why;
  struct stat original {};
  if (::stat(files.original.c_str(), &original) != 0) {
    return "Nie można odczytać pliku bazy " + database + ": " + systemError(errno) + ".";
  }
  const std::optional<FolderProbe> probe = probeFolder(folder, original);
  if (!writable(folder) || !probe) {
    return "W folderze bazy " + database +
           " nie można zapisywać, a patch tworzy tam kopię roboczą. Zezwól na zapis w tym "
           "folderze i uruchom patch ponownie.";
  }
  if (auto why = copyRefusal(files, database, original, *probe)) return why;
  const uintmax_t size = uintmax_t(original.st_size);
  if (auto why = freeSpaceRefusal(files, database, folder, size, !probe->hardLinks)) return why;
  const jet::Database db = jet::Database::open(files.original.string(), jet::OpenMode::kReadOnly);
  if (auto why = checkSortOrder(db.header(), database)) return why;
  return checkCarriedFields(db, db.tableDef(filmsTable), database);
}

jet::TableDef rebuiltFilms(jet::TableDef films, const jet::Header& header) {
  films.logicalIndexes.clear();
  films.realIndexes.clear();
  while (!films.columns.empty()) jet::removeColumn(films, films.columns.back().name);
  for (const FieldShape& field : newFilmsLayout()) {
    jet::ColumnSpec column;
    column.name = field.name;
    column.type = field.type;
    column.length = field.length;
    jet::appendColumn(films, column, header.sortOrder, header.sortVersion);
  }
  return films;
}

std::vector<std::string> fieldsTheRebuildKeeps(const jet::TableDef& films) {
  // The columns of an index's key that the table has, in key order.
  const auto keyOf = [&](const jet::LogicalIndex& index) {
    std::vector<const jet::ColumnDef*> key;
    if (index.realIndex < films.realIndexes.size()) {
      for (const jet::IndexColumn& c : films.realIndexes[index.realIndex].columns)
        if (const jet::ColumnDef* column = films.columnByNumber(c.columnNumber))
          key.push_back(column);
    }
    return key;
  };
  std::vector<jet::LogicalIndex> left = films.logicalIndexes;
  for (std::string_view field : cat::kDroppedIndexFields) {
    for (auto it = left.begin(); it != left.end();) {
      const std::vector<const jet::ColumnDef*> key = keyOf(*it);
      if (key.empty()) break;  // its first field cannot be read: the component gives up here
      if (key.front()->name != field) {
        ++it;
        continue;
      }
      if (it->kind == jet::IndexKind::kForeignKey) break;  // a relationship's: not dropped alone
      left.erase(it);
      it = left.begin();  // the component looks again from the first index
    }
  }
  std::vector<std::string> kept;
  for (const jet::ColumnDef& column : films.columns) {
    const bool indexed = std::any_of(left.begin(), left.end(), [&](const jet::LogicalIndex& ix) {
      const std::vector<const jet::ColumnDef*> key = keyOf(ix);
      return std::find(key.begin(), key.end(), &column) != key.end();
    });
    if (indexed) kept.push_back(column.name);
  }
  return kept;
}

std::vector<std::string> fieldsTheRebuildKeeps(const PatchFiles& files,
                                               std::string_view filmsTable) {
  const jet::Database db = jet::Database::open(files.original.string(), jet::OpenMode::kReadOnly);
  return fieldsTheRebuildKeeps(db.tableDef(filmsTable));
}

std::optional<std::string> damageOf(const fs::path& database, std::string_view rebuiltTable) {
  try {
    const jet::Database db = jet::Database::open(database.string(), jet::OpenMode::kReadOnly);
    for (const jet::TableInfo& info : db.tables()) {
      if (info.tdefPage == 0) continue;  // views and linked tables keep no rows here
      const bool rebuilt = !rebuiltTable.empty() && info.kind == jet::TableKind::kTable &&
                           jet::sameName(info.name, rebuiltTable);
      const jet::TableCheckReport report = jet::checkTable(
          db, info, rebuilt ? jet::CheckIndexes::kTreesOnly : jet::CheckIndexes::kAgainstRows);
      if (!report.consistent()) return info.name + ": " + report.problems.front();
    }
    const std::vector<std::string> claims = jet::checkPageClaims(db, rebuiltTable);
    if (!claims.empty()) return claims.front();
  } catch (const jet::Error& e) {
    if (e.code() != jet::ErrorCode::kCorrupt) throw;
    return e.what();
  }
  return std::nullopt;
}

std::optional<PatchClaim> PatchClaim::take(const fs::path& original) {
  // The name may pass to another file between the open and the lock (a run that has just put
  // its patched copy in place): the claim is then made again on the file the name now gives.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Anything but a file then fails to open as a database.
    if (!isRegularFile(original)) return PatchClaim(-1);
    Fd fd(::open(original.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return PatchClaim(-1);
    struct flock claim {};
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = kClaimOffset;
    claim.l_len = 1;
    if (::fcntl(fd.get(), F_OFD_SETLK, &claim) != 0) {
      if (errno == EAGAIN || errno == EACCES) return std::nullopt;
      return PatchClaim(-1);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(original.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return PatchClaim(fd.release());
    }
  }
  return PatchClaim(-1);
}

PatchClaim::PatchClaim(PatchClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PatchClaim& PatchClaim::operator=(PatchClaim&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PatchClaim::~PatchClaim() {
  if (fd_ >= 0) ::close(fd_);
}

FileStamp makeWorkCopy(const PatchFiles& files) {
  discardWorkCopy(files);
  // Not synced here: commitPatch syncs the copy before it takes the original's name. Until then
  // a lost copy costs nothing.
  return copyFile(files.original, files.work, CopyKind::kWork);
}

// --- The original's films ---

// Rows go from the reading thread to the clone in batches, so that the two threads meet once a
// batch rather than once a row, packed (packed_rows.h) so that the clone's thread reads them
// front to back; at most a few batches wait, so memory stays flat. A batch is handed over early
// once its texts take this much room, and batches wait only while their texts take less than
// kWaitingTextBytes in all (one always may): films with memos of megabytes then go one or two at
// a time, however long the memos are.
constexpr size_t kBatchRows = 256;
constexpr size_t kBatchTextBytes = size_t(1) << 20;
constexpr size_t kWaitingBatches = 8;
constexpr size_t kWaitingTextBytes = 8 * kBatchTextBytes;

using RowBatch = jet::PackedRows;

struct OriginalFilms::Reading {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<RowBatch> waiting;         // for the reader of the rows, oldest first
  std::vector<RowBatch> spare;          // batches the reader is done with, kept for their capacity
  bool feeding = true;                  // false once the reader let the rows go
  std::atomic<bool> rowsWanted = true;  // the same, read without the lock
  bool ended = false;                   // every row handed over, or the reading failed or stopped
  std::exception_ptr failure;
  std::atomic<bool> stop = false;
  std::shared_future<RowSetDigest> digest;

  // The digest of the carried values (fields 0–37), every row on its way to the reader as long
  // as one reads. `stop` ends the read early, with a digest nobody looks at.
  RowSetDigest read(const std::string& path, const std::string& filmsTable) {
    try {
      const jet::Database db = jet::Database::open(path, jet::OpenMode::kReadOnly);
      const jet::TableDef films = db.tableDef(filmsTable);
      const bool carried = films.columns.size() >= kCarriedFields;  // else verification says so
      RowSetDigest digest;
      RowBatch batch;
      for (jet::RowCursor rows = db.scan(films); !stop && rows.next();) {
        if (carried) digest.add(rows.values(), kCarriedFields);
        if (!rowsWanted.load(std::memory_order_relaxed)) continue;
        batch.add(rows.values());
        if (batch.rows() == kBatchRows || batch.textBytes() >= kBatchTextBytes) handOver(batch);
      }
      handOver(batch);
      end(nullptr);
      return digest;
    } catch (...) {
      end(std::current_exception());
      throw;
    }
  }

  // Queues `batch` for the reader, if there is one and it holds rows, waiting while enough are
  // queued; `batch` comes back empty, a spare if there is one.
  void handOver(RowBatch& batch) {
    if (batch.rows() == 0) return;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return roomToWait() || !feeding || stop; });
    if (feeding && !stop) {
      waiting.push_back(std::move(batch));
      batch = RowBatch();
      if (!spare.empty()) {
        batch = std::move(spare.back());
        spare.pop_back();
      }
      changed.notify_all();
    }
    batch.clear();
  }

  // Under the lock.
  bool roomToWait() const {
    if (waiting.empty()) return true;
    if (waiting.size() >= kWaitingBatches) return false;
    size_t textBytes = 0;
    for (const RowBatch& b : waiting) textBytes += b.textBytes();
    return textBytes < kWaitingTextBytes;
  }

  void end(std::exception_ptr why) {
    std::lock_guard lock(mutex);
    ended = true;
    failure = std::move(why);
    changed.notify_all();
  }

  // Nobody reads the rows any more: the queued ones go, further ones are only digested.
  void letRowsGo() {
    std::lock_guard lock(mutex);
    feeding = false;
    rowsWanted = false;
    waiting.clear();
    spare.clear();
    changed.notify_all();
  }
};

// The reader's end: takes a batch at a time, shows its rows one by one in variants of its own,
// and gives the batch back for the reading thread to fill again, with the room it took.
class OriginalFilms::Rows : public ado::RowFeed {
 public:
  explicit Rows(std::shared_ptr<Reading> reading) : reading_(std::move(reading)) {}
  ~Rows() override { reading_->letRowsGo(); }

  const std::vector<automation::Variant>* next() override {
    if (at_ == batch_.rows() && !nextBatch()) return nullptr;
    ++at_;
    row_.resize(batch_.fields());
    batch_.readNext([&](size_t i, std::string_view text) { row_[i].assignWide(text); },
                    [&](size_t i, const jet::Value& value) { ado::assignVariant(row_[i], value); });
    return &row_;
  }

 private:
  bool nextBatch() {
    Reading& r = *reading_;
    std::unique_lock lock(r.mutex);
    if (batch_.rows() != 0 && r.feeding) {
      batch_.clear();  // a spare keeps no more room than an ordinary batch takes
      r.spare.push_back(std::move(batch_));
    }
    batch_ = RowBatch();
    at_ = 0;
    r.changed.wait(lock, [&] { return !r.waiting.empty() || r.ended || !r.feeding; });
    if (!r.feeding) {
      throw jet::Error(jet::ErrorCode::kInvalidArgument,
                       "the original's films are no longer read for the clone");
    }
    if (r.waiting.empty()) {
      if (r.failure) std::rethrow_exception(r.failure);
      if (r.stop) {
        throw jet::Error(jet::ErrorCode::kInvalidArgument,
                         "the reading of the original's films was stopped");
      }
      return false;
    }
    batch_ = std::move(r.waiting.front());
    r.waiting.pop_front();
    r.changed.notify_all();
    return true;
  }

  std::shared_ptr<Reading> reading_;
  RowBatch batch_;
  size_t at_ = 0;
  std::vector<automation::Variant> row_;
};

OriginalFilms::OriginalFilms(const PatchFiles& files, std::string_view filmsTable)
    : reading_(std::make_shared<Reading>()) {
  reading_->digest = std::async(std::launch::async, &Reading::read, reading_.get(),
                                files.original.string(), std::string(filmsTable))
                         .share();
}

OriginalFilms::~OriginalFilms() {
  {
    std::lock_guard lock(reading_->mutex);
    reading_->stop = true;
    reading_->changed.notify_all();
  }
  reading_->digest.wait();
}

std::shared_ptr<ado::RowFeed> OriginalFilms::takeRows() {
  if (rowsTaken_) return nullptr;
  rowsTaken_ = true;
  return std::make_shared<Rows>(reading_);
}

void verifyPatched(const PatchFiles& files, std::string_view filmsTable) {
  OriginalFilms original(files, filmsTable);
  verifyPatched(files, filmsTable, original);
}

void verifyPatched(const PatchFiles& files, std::string_view filmsTable,
                   const OriginalFilms& original) {
  faultPoint("verify");
  // The patch is over; rows nobody took or read to the end would hold the reading up.
  original.reading_->letRowsGo();
  // The copy is final: it is synced while it is read, mostly waiting for the disk, so that
  // commitPatch's sync finds nothing left to wait for.
  auto synced =
      std::async(std::launch::async, fsyncPath, files.work, false, nameOf(files.original));
  try {
    Verifier(files, filmsTable, original.reading_->digest).run();
  } catch (const jet::Error& e) {
    throw PatchError("Sprawdzenie bazy " + nameOf(files.original) +
                     " po konwersji wykazało błąd: " + e.what() + ". Baza pozostała bez zmian.");
  }
  synced.get();
}

void commitPatch(const PatchFiles& files, const FileStamp& copied) {
  const fs::path folder = folderOf(files.original);
  fsyncPath(files.work, false, nameOf(files.original));
  // The replace would drop whatever another program wrote since the copy. A hard link to the
  // original changes its time of last change, and only that.
  const std::string database = nameOf(files.original);
  const auto refuseIfTouched = [&](bool linked) {
    if (heldOpen(files)) {
      throw PatchError("W trakcie konwersji bazę " + database +
                       " otworzył inny program (plik blokady .ldb), więc kopia po konwersji nie "
                       "zastąpiła bazy. Zamknij ten program i uruchom patch ponownie.");
    }
    struct stat now {};
    FileStamp stamp;
    if (::stat(files.original.c_str(), &now) == 0) stamp = stampOf(now);
    if (linked) {
      stamp.changedSec = copied.changedSec;
      stamp.changedNsec = copied.changedNsec;
    }
    if (!(stamp == copied)) {
      throw PatchError("W trakcie konwersji inny program zmienił bazę " + database +
                       ", więc kopia po konwersji nie zastąpiła bazy. Uruchom patch ponownie.");
    }
  };
  refuseIfTouched(false);
  const std::string backupExists =
      "Kopia zapasowa " + nameOf(files.backup) +
      " już istnieje. Przenieś ją lub usuń i uruchom patch ponownie. Baza pozostała bez zmian.";
  const bool linked = ::link(files.original.c_str(), files.backup.c_str()) == 0;
  if (!linked) {
    if (errno == EEXIST) throw PatchError(backupExists);
    // File systems without hard links get a copy, which takes the backup's name only once it is
    // whole and on disk: a run that dies half-way leaves no half backup to be restored from. The
    // original stays where it is either way.
    const fs::path part = backupCopyPart(files);
    copyFile(files.original, part, CopyKind::kBackup);
    try {
      if (!renameNoReplace(part, files.backup)) throw PatchError(backupExists);
    } catch (...) {
      ::unlink(part.c_str());
      throw;
    }
  }
  try {
    faultPoint("commit.backup");
    // Last look: making the backup took a moment, a copy's much longer, and a write meanwhile
    // would be in neither file, or only half in the backup.
    refuseIfTouched(linked);
    fsyncPath(folder, true, nameOf(files.original));
    faultPoint("commit.rename");
    if (::rename(files.work.c_str(), files.original.c_str()) != 0) {
      throw PatchError("Nie udało się podmienić bazy " + nameOf(files.original) + ": " +
                       systemError(errno) + ". Baza pozostała bez zmian.");
    }
  } catch (...) {
    ::unlink(files.backup.c_str());
    throw;
  }
  // The rename is done: the patched file is in place whether or not this reaches the disk now.
  try {
    fsyncPath(folder, true, nameOf(files.original));
  } catch (const PatchError&) {
    // Deliberately silent: the folder will reach the disk with the next sync of the system, and
    // until then a crash brings back the original, which is also a whole file.
  }
}

void discardWorkCopy(const PatchFiles& files) noexcept {
  ::unlink(files.work.c_str());
  ::unlink(backupCopyPart(files).c_str());
}

void setFaultHook(FaultHook hook) {
  faultHook() = std::move(hook);
}

void faultPoint(std::string_view step) {
  if (faultHook()) faultHook()(step);
}

}  // namespace app
