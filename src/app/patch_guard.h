// The guard around the patch of one catalogue: the patch never touches the user's file.
//
// The run patches a work copy beside the original (`kino.mdb.mvxpatch`), the guard checks the
// result with the engine's own reader, and only then puts the copy in the original's place with
// one atomic rename, keeping the original under a backup name (`kino.mdb.bak`). Neither name
// matches "*.mdb", so no leftover is ever taken for a catalogue by a later run.
//
// What the guard promises: whatever fails, at whatever moment the process dies (an exception,
// a full disk, SIGKILL, a power cut after the fsyncs), the original's name holds either the
// original bytes or a patched file that passed verifyPatched.
//
// Order of use by the run, per database:
//   PatchClaim::take → precheck → makeWorkCopy → OriginalFilms → (the patch on files.work) →
//   verifyPatched → commitPatch,
// and discardWorkCopy on any failure, all while the claim is held.
//
// Another program that opens or changes the original while the patch works on the copy makes
// commitPatch refuse, so that its changes are never replaced by a copy made before them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ado {
class RowFeed;
}
namespace jet {
struct Header;
struct TableDef;
}

namespace app {

struct PatchFiles {
  std::filesystem::path original;  // kino.mdb
  std::filesystem::path work;      // kino.mdb.mvxpatch — never matches *.mdb
  std::filesystem::path backup;    // kino.mdb.bak (or .bak.1, .bak.2 … never overwriting one)
  std::filesystem::path found;     // the name the search found: `original`, or a link to it
};

// The work and backup names for the database found as `found`; the backup is the first of
// kino.mdb.bak, kino.mdb.bak.1, … that does not exist yet. A symbolic link is followed: the
// file it leads to is patched in its own folder, and the link keeps leading to it.
PatchFiles patchFilesFor(const std::filesystem::path& found);

// A failure of the guard, with the Polish text the run shows.
class PatchError : public std::runtime_error {
  using runtime_error::runtime_error;
};

// Before any change: empty when the database can be patched, otherwise the Polish text to show.
// Refused: a database another program holds open (a live Jet lock file beside it, or locks on
// the file itself), a file or folder that cannot be written, a file whose patched copy would
// belong to another owner or group (another user's file), a name too long for the work copy's
// and the backup's names beside it, too little free space, a text sort order other than Access's
// General one, a films table with fewer than 38 fields, a field 0–37 whose values do not all fit
// into the new field at its position, a film whose carried texts make a row longer than a data
// page holds. Reads the
// original read-only through the engine; a file the engine cannot read throws jet::Error (the
// run reports that as a failure).
std::optional<std::string> precheck(const PatchFiles& files, std::string_view filmsTable);

// The films table as the rebuild leaves it, from the original's definition: every old index and
// field gone (their column numbers and var slots stay taken, as in any table Access has not
// compacted), the new fields after them. The pre-check measures the carried rows against it.
jet::TableDef rebuiltFilms(jet::TableDef films, const jet::Header& header);

// The fields of the films table that the rebuild will fail to drop, in table order: those an
// index still covers after the indexes of the fields in kDroppedIndexFields went. The table
// component drops those indexes through DAO as this follows them: per listed field, in index
// order, every index whose first field has exactly that name (letter case counts), giving up on
// that field at the first index it cannot drop (one of a relationship, or one it cannot read).
// The run finds such fields only after it changed the work copy, and refuses the table then; a
// check run foresees it with this.
std::vector<std::string> fieldsTheRebuildKeeps(const jet::TableDef& films);
// The same for the films table of the original, read read-only.
std::vector<std::string> fieldsTheRebuildKeeps(const PatchFiles& files,
                                               std::string_view filmsTable);

// The first sign of damage in the database, in the engine's words: a table whose definition,
// page maps or rows cannot be read, an index that disagrees with its rows, or a page that two
// maps hold or that is held yet free (jet::checkPageClaims); nullopt for a sound file. Of the
// indexes of `rebuiltTable`, when it is given (the films table, whose indexes the patch
// empties, drops and builds anew from the rows), only the trees are walked, as emptying them
// walks them: their entries do not matter. Reads the whole file, read-only. A failure that is
// not damage (a read the system refused) is thrown as jet::Error. Meant for a check run, and
// for telling a conversion that failed on a damaged original apart from one that failed on its
// own.
std::optional<std::string> damageOf(const std::filesystem::path& database,
                                    std::string_view rebuiltTable = {});

// What shows that a file is still the one a copy was made of: a write, a replacement or a
// truncation by another program changes at least one of these.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// A run's claim on a database while it patches it, so that two runs at once (two windows, or the
// window and the console) never patch the same file: the second is refused instead of taking the
// first one's work copy away from under it. The claim is an advisory lock on a byte of the
// original far past its end, which no reader or writer of the file touches and which the check
// for other programs leaves out; the system lets it go when the run ends, however it ends.
class PatchClaim {
 public:
  // nullopt when another run holds the claim. The claim is empty where the original cannot be
  // opened for writing (the checks refuse such a database anyway) or its file system keeps no
  // locks.
  static std::optional<PatchClaim> take(const std::filesystem::path& original);
  PatchClaim(PatchClaim&& other) noexcept;
  PatchClaim& operator=(PatchClaim&& other) noexcept;
  ~PatchClaim();

 private:
  explicit PatchClaim(int fd) : fd_(fd) {}
  int fd_;
};

// Removes a work copy left by an interrupted run, then copies the original to `work` (same
// permission bits, owner and group as far as this user may give them; the pre-check refuses a
// database whose copy would change hands). The copy is not fsynced: it matters only once verified,
// and commitPatch syncs it before it takes the original's name. Throws PatchError, leaving no
// partial copy. Returns the original's stamp as the copy began.
FileStamp makeWorkCopy(const PatchFiles& files);

// The original's films, read on a thread of their own from construction on, so that the
// verification after the patch has only the copy left to read. The original is only ever read,
// so reading it while the patch works on the copy gives what reading it afterwards would. The
// destructor stops the reading and waits for it.
//
// The same reading hands the rows, in table order, to the clone that carries them into the
// patched table: until the patch changes it, the copy's films table holds exactly these rows, so
// the clone needs no copy of its own and the rows are decoded once for both uses.
class OriginalFilms {
 public:
  OriginalFilms(const PatchFiles& files, std::string_view filmsTable);
  ~OriginalFilms();
  OriginalFilms(const OriginalFilms&) = delete;
  OriginalFilms& operator=(const OriginalFilms&) = delete;

  // The rows, for one reader; nullptr once taken. Rows wait for the reader a few batches at a
  // time; once it lets them go (or the verification begins) the rest are only digested.
  std::shared_ptr<ado::RowFeed> takeRows();

 private:
  struct Reading;
  class Rows;
  friend void verifyPatched(const PatchFiles&, std::string_view, const OriginalFilms&);
  std::shared_ptr<Reading> reading_;
  bool rowsTaken_ = false;
};

// Throws PatchError unless the work copy is the original, patched: Seriale with its 8 fields
// and 6 indexes, empty; the films table with the 41 fields (names, order, types, sizes) and 7
// indexes; as many films as the original; the values of fields 0–37 equal (an order-independent
// digest over every row, values normalised to the new types); URL "", EPISODE and SER_ID NULL;
// every index of every table consistent; the other tables and their rows unchanged.
void verifyPatched(const PatchFiles& files, std::string_view filmsTable,
                   const OriginalFilms& original);
// The same, reading the original's films now.
void verifyPatched(const PatchFiles& files, std::string_view filmsTable);

// Keeps the original as the backup (a hard link; where links are not possible, a copy made as
// kino.mdb.mvxpatch-bak and renamed once it is whole and on disk) and puts the work copy in its
// place with one rename, fsyncing the file and the folder. Refuses, first, an original that is no
// longer `copied` (makeWorkCopy's stamp) or that another program now holds open. Throws PatchError,
// leaving the original under its name and no new backup.
void commitPatch(const PatchFiles& files, const FileStamp& copied);

// Removes the work copy and a backup copy not yet named as the backup, if any; never fails.
void discardWorkCopy(const PatchFiles& files) noexcept;

// Test hook: called at each named step of the guard ("copy", "verify", "commit.backup-copy"
// where the backup is a copy, "commit.backup", "commit.rename") and of the run; a hook that
// throws simulates a failure there.
using FaultHook = std::function<void(std::string_view step)>;
void setFaultHook(FaultHook hook);
void faultPoint(std::string_view step);

// --- Pieces of the pre-check that the run and the tests use ---

// The refusal of a database file this user may not write (or that was made read-only on
// purpose); empty when it can be written.
std::optional<std::string> readOnlyRefusal(const std::filesystem::path& database);
// Bytes of free space the patch of a file of `fileSize` bytes needs in its folder;
// `backupIsCopy` where the file system has no hard links, so the backup takes room too.
uintmax_t requiredFreeSpace(uintmax_t fileSize, bool backupIsCopy);
// Bytes free to an ordinary user on the file system that statvfs() described; nothing when it
// does not tell its size (some FUSE file systems report 0 blocks in all).
std::optional<uintmax_t> knownFreeSpace(uint64_t totalBlocks, uint64_t availableBlocks,
                                        uint64_t blockSize);
// "1 znak", "3 znaki", "12 znaków", "254 znaki": a count of characters with the noun in the form
// Polish gives it after that number.
std::string characters(size_t n);

}  // namespace app
