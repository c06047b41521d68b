#include "app/conversion_run.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <utility>

#include "app/catalogue_schema.h"
#include "app/my_proc.h"
#include "app/patch_guard.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/header.h"
#include "jet/table_def.h"

namespace app {

namespace {

namespace cat = catalogue;

const char* const kConnectionPrefix =
    "Provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite;Data Source=";
const char* const kInformation = "Informacja";

// A failure whose cause is known and said to the user in its own words; the file is as it was.
class KnownFailure : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// A stop asked for while rows were copied.
class StopRequested : public std::exception {};

std::string unknownFailureText(const std::string& name) {
  return "Wystąpił nieznany błąd konwersji dla bazy: " + name;
}

const char* const kDamagedFileCause =
    "\nPlik bazy jest uszkodzony; można go naprawić w programie Access (Kompaktuj i napraw bazę "
    "danych). Baza pozostała bez zmian.";

// The engine's error behind `failure`, however many layers wrapped it on its way up; nullopt
// when the failure did not come from the engine.
std::optional<jet::Error> engineCause(std::exception_ptr failure) {
  while (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const jet::Error& e) {
      return e;
    } catch (const std::nested_exception& wrapper) {
      failure = wrapper.nested_ptr();
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The line that says why an unexpected failure happened, when the cause is one users can
// remedy; empty otherwise.
std::string failureCause(std::exception_ptr failure) {
  const std::optional<jet::Error> cause = engineCause(failure);
  if (cause && cause->code() == jet::ErrorCode::kCorrupt) return kDamagedFileCause;
  const int system = cause ? cause->systemError() : 0;
  if (system == ENOSPC || system == EDQUOT)
    return "\nZa mało miejsca na dysku. Baza pozostała bez zmian.";
  if (system == EIO || system == ENXIO || system == ENODEV) {
    return "\nBłąd odczytu lub zapisu dysku; nośnik mógł zostać odłączony lub może być uszkodzony. "
           "Baza pozostała bez zmian.";
  }
  if (system == EFBIG) {
    return "\nPo konwersji baza przekroczyłaby 2 GB, największy rozmiar bazy programu Access. "
           "Baza pozostała bez zmian.";
  }
  return {};
}

// The line that names the Access version of a file the engine does not read because it is not
// an Access 2000–2003 (Jet 4) database; empty for any other file.
std::string foreignFormatCause(const std::string& path) {
  namespace page0 = jet::page0;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return {};  // a folder or a named pipe: nothing to read
  std::ifstream in(path, std::ios::binary);
  char head[page0::kMaskedOffset] = {};
  if (!in.read(head, sizeof head)) return {};
  const std::string_view signature(head + page0::kSignatureOffset, 16);
  const uint8_t format = uint8_t(head[page0::kFormatOffset]);
  const char* version = nullptr;
  if (signature == std::string_view("Standard Jet DB\0", 16) && format == jet::kFormatJet3)
    version = "programu Access 97 (Jet 3)";
  if (signature == std::string_view("Standard ACE DB\0", 16))
    version = "programu Access 2007 lub nowszego (ACE)";
  if (version == nullptr) return {};
  return std::string("\nBaza ma format ") + version +
         ", a patch obsługuje tylko bazy programu Access 2000–2003 (Jet 4). Baza pozostała bez "
         "zmian.";
}

std::string refusalText(const std::string& name, const std::string& why) {
  return "Nie można przekonwertować bazy: " + name + "\n" + why + "\nBaza pozostała bez zmian.";
}

// The connection string names the file up to the next ";", so a path holding one would open
// another file than the one meant: such a path is refused instead.
void requireNameablePath(const std::string& path, const std::string& name) {
  if (path.find(';') != std::string::npos)
    throw KnownFailure(
        refusalText(name,
                    "Ścieżka pliku zawiera średnik (;), a patch nie potrafi otworzyć bazy o takiej "
                    "ścieżce. Zmień nazwę pliku lub folderu i uruchom patch ponownie."));
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// "pola KRAJ" or "pól KRAJ, UWAGI": fields named after a verb that takes the genitive.
std::string fieldsNamed(const std::vector<std::string>& names) {
  return (names.size() == 1 ? "pola " : "pól ") + joined(names);
}

// Why the rebuilt films table is not the new layout, in the user's words.
std::string layoutFailureText(const std::string& name, const std::string& films,
                              const std::vector<std::string>& undroppable,
                              const std::vector<std::string>& unaddable,
                              const std::string& difference) {
  std::string why = "Po przebudowie tabela " + films + " nie ma nowego układu pól";
  if (!undroppable.empty())
    why += ", bo nie udało się usunąć " + fieldsNamed(undroppable) +
           (undroppable.size() == 1 ? " (być może ma indeks, którego patch nie usuwa)."
                                    : " (być może mają indeksy, których patch nie usuwa).");
  else if (!unaddable.empty())
    why += ", bo nie udało się dodać " + fieldsNamed(unaddable) + ".";
  else
    why += ": " + difference + ".";
  return refusalText(name, why);
}

// What a check run foresees for a films table whose rebuild would keep old fields.
std::string foreseenLayoutFailureText(const std::string& name, const std::string& films,
                                      const std::vector<std::string>& kept) {
  return refusalText(name, "Po przebudowie tabela " + films +
                               " nie będzie miała nowego układu pól, bo nie da się usunąć " +
                               fieldsNamed(kept) +
                               (kept.size() == 1 ? " (ma indeks, którego patch nie usuwa)."
                                                 : " (mają indeksy, których patch nie usuwa)."));
}

const std::string* findTable(const std::vector<std::string>& tables, std::string_view wanted) {
  const auto it = std::find_if(tables.begin(), tables.end(),
                               [&](const std::string& t) { return jet::sameName(t, wanted); });
  return it == tables.end() ? nullptr : &*it;
}

}  // namespace

bool RunReport::anyFailed() const {
  return std::any_of(databases.begin(), databases.end(), [](const DatabaseReport& d) {
    return d.outcome == DatabaseOutcome::kFailed || d.outcome == DatabaseOutcome::kRefused ||
           d.outcome == DatabaseOutcome::kRunEnded;
  });
}

ConversionRun::ConversionRun(RunView& view, std::string programFolder,
                             automation::Registry& registry)
    : ProgramFolder(std::move(programFolder)),
      dbFilm(nullptr, registry),
      mdbFilmy(nullptr),
      mdbClone(nullptr),
      view_(view),
      clock_([] { return std::chrono::steady_clock::now(); }) {
  // What the window's stored layout sets on its components.
  dbFilm.setName("dbFilm");
  dbFilm.LoginPrompt = false;
  dbFilm.Mode = "cmReadWrite";
  dbFilm.Provider = "Microsoft.Jet.OLEDB.4.0";
  dbFilm.setLoading(true);
  dbFilm.setVersion("3.6");
  dbFilm.setLoading(false);
  mdbFilmy.setName("mdbFilmy");
  mdbFilmy.setConnection(&dbFilm);
  mdbFilmy.setCursorType(ado::CursorType::ctStatic);
  // The layout's four index definitions; the patch clears them before it uses any.
  for (const char* field : {"DATA_W", "DATA_Z", "FILM_ID", "ID_OSOBY"})
    mdbFilmy.IndexDefs().Add(field, field, 0);
  mdbClone.setName("mdbClone");
  mdbClone.setCursorType(ado::CursorType::ctStatic);
}

ConversionRun::~ConversionRun() {
  closeTablesQuietly();
  closeBaseQuietly();
}

void ConversionRun::ConvertDatabases() {
  run(false);
}

void ConversionRun::CheckDatabases() {
  run(true);
}

void ConversionRun::run(bool checkOnly) {
  if (running_) return;
  running_ = true;
  checkOnly_ = checkOnly;
  report_ = {};
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};

  detail_.clear();
  const std::vector<std::string> names = discover();
  if (names.empty()) {
    report_.detail = detail_;
    return;
  }
  for (const std::string& name : names)
    report_.databases.push_back({name, DatabaseOutcome::kNotProcessed, {}});

  tables_.clear();
  view_.setProgressMax(static_cast<int>(names.size()));
  view_.setProgressPosition(0);
  struct Closing {
    ConversionRun& run;
    ~Closing() {
      run.tables_.clear();
      run.closeBaseQuietly();
    }
  } closing{*this};

  for (size_t i = 0; i < names.size(); ++i) {
    if (view_.stopRequested()) {
      report_.endedEarly = true;
      break;
    }
    detail_.clear();
    const DatabaseOutcome outcome = processDatabase(static_cast<int>(i), names[i]);
    report_.databases[i].outcome = outcome;
    report_.databases[i].detail = detail_;
    view_.databaseDone(static_cast<int>(i), outcome);
    if (outcome == DatabaseOutcome::kRunEnded || outcome == DatabaseOutcome::kStopped) {
      report_.endedEarly = true;
      break;
    }
  }
}

std::vector<std::string> ConversionRun::discover() {
  const std::string text = ListFiles(ProgramFolder, "*.mdb", false);
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;  // every name ends with CR LF
    names.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  view_.setDatabases(names);
  if (names.empty())
    tellUser(kMessageInformation, kInformation, "Nie odnaleziono żadnej bazy *.mdb do konwersji.",
             false);
  return names;
}

DatabaseOutcome ConversionRun::processDatabase(int index, const std::string& name) {
  const PatchFiles files = patchFilesFor(ProgramFolder + name);
  bool copyMade = false, verifying = false;
  // Held until the database is done with: converted, or its work copy gone.
  std::optional<PatchClaim> claim;
  try {
    if (!checkOnly_) {
      claim = PatchClaim::take(files.original);
      if (!claim) {
        throw KnownFailure(
            refusalText(name, "Bazę " + name + " konwertuje właśnie inny uruchomiony patch."));
      }
    }
    std::string films;
    if (const std::optional<DatabaseOutcome> found = inspect(files, name, films)) return *found;

    // From here on the original is only read, by the checks and by the copy.
    std::optional<std::string> refusal, damage;
    std::vector<std::string> kept;
    whileBreathing([&] {
      refusal = precheck(files, films);
      if (refusal || !checkOnly_) return;
      // The run reads every row and checks the indexes it keeps: on a damaged file it fails on
      // the way, and the check, which does neither, reads the whole file instead.
      damage = damageOf(files.original, films);
      if (!damage) kept = fieldsTheRebuildKeeps(files, films);
    });
    if (refusal) throw KnownFailure(refusalText(name, *refusal));
    if (checkOnly_) return checkOutcome(files, name, films, damage, kept);
    requireNameablePath(files.work.string(), name);

    FileStamp copied;
    whileBreathing([&] { copied = makeWorkCopy(files); });
    copyMade = true;
    OriginalFilms originalFilms(files, films);
    cloneRows_ = originalFilms.takeRows();
    dbFilm.setConnectionString(kConnectionPrefix + files.work.string());
    dbFilm.OpenBase();
    const DatabaseOutcome patched = PatchDatabase(name, films);
    cloneRows_.reset();
    if (patched != DatabaseOutcome::kConverted) {
      closeBaseQuietly();
      discardWorkCopy(files);
      return patched;
    }
    dbFilm.CloseBase();  // every change in the copy; commitPatch syncs it before the rename
    verifying = true;
    whileBreathing([&] {
      verifyPatched(files, films, originalFilms);
      verifying = false;
      commitPatch(files, copied);
    });
    view_.checkDatabase(index);
    return DatabaseOutcome::kConverted;
  } catch (...) {
    const auto [text, outcome] = whatFailed(files, name, verifying);
    return failDatabase(files, copyMade, text, outcome);
  }
}

// The text and outcome of the failure being handled: a refusal, or a failure and its cause.
std::pair<std::string, DatabaseOutcome> ConversionRun::whatFailed(const PatchFiles& files,
                                                                  const std::string& name,
                                                                  bool verifying) {
  try {
    throw;
  } catch (const KnownFailure& failure) {
    return {failure.what(), DatabaseOutcome::kRefused};
  } catch (const PatchError& failure) {
    // A table the patch leaves alone fails the check of the copy as it failed in the original.
    const std::string why = verifying && originalDamaged(name) ? std::string(kDamagedFileCause)
                                                               : "\n" + std::string(failure.what());
    return {unknownFailureText(name) + why, DatabaseOutcome::kFailed};
  } catch (...) {
    return {unknownFailureText(name) + failureCause(std::current_exception()) +
                foreignFormatCause(files.original.string()),
            DatabaseOutcome::kFailed};
  }
}

// The check run's verdict on a database the pre-check passed: failed, or that it would convert.
DatabaseOutcome ConversionRun::checkOutcome(const PatchFiles& files, const std::string& name,
                                            const std::string& films,
                                            const std::optional<std::string>& damage,
                                            const std::vector<std::string>& kept) {
  if (damage)
    return failDatabase(files, false, unknownFailureText(name) + kDamagedFileCause,
                        DatabaseOutcome::kFailed);
  // The run would refuse such a table once rebuilt; the check says so in the same outcome.
  if (!kept.empty())
    return failDatabase(files, false, foreseenLayoutFailureText(name, films, kept),
                        DatabaseOutcome::kFailed);
  return DatabaseOutcome::kWouldConvert;
}

// The per-database handler: the warning sound and the dialog, then the tables and the
// connection closed; the copy goes, so the original stays as it was whatever went wrong.
DatabaseOutcome ConversionRun::failDatabase(const PatchFiles& files, bool copyMade,
                                            const std::string& text, DatabaseOutcome outcome) {
  cloneRows_.reset();
  tellUser(kMessageInformation, kInformation, text, true);
  closeTablesQuietly();
  closeBaseQuietly();
  if (copyMade) discardWorkCopy(files);
  return outcome;
}

// Whether the database needs the patch (nothing) or what becomes of it, also when it is unwritable.
std::optional<DatabaseOutcome> ConversionRun::inspect(const PatchFiles& files,
                                                      const std::string& name, std::string& films) {
  try {
    return inspectOriginal(name, films);
  } catch (...) {
    const std::optional<std::string> readOnly = readOnlyRefusal(files.original);
    if (!readOnly) throw;
    return inspectUnwritable(name, *readOnly, std::current_exception());
  }
}

// Opens the original and decides whether it needs the patch: nothing when it does, with `films`
// set to the films table's name as the database spells it, else what becomes of it. The file is
// not changed.
std::optional<DatabaseOutcome> ConversionRun::inspectOriginal(const std::string& name,
                                                              std::string& films) {
  tables_.clear();
  dbFilm.CloseBase();
  const std::string path = ProgramFolder + name;
  requireNameablePath(path, name);
  dbFilm.setConnectionString(kConnectionPrefix + path);
  dbFilm.OpenBase();
  dbFilm.GetTableNames(tables_, false);

  const bool patched = findTable(tables_, cat::kSeriesTable) != nullptr;
  const std::string* filmsTable = findTable(tables_, cat::kFilmsTable);
  if (patched || !filmsTable) {
    mdbFilmy.Close();
    mdbClone.Close();
    dbFilm.setConnected(false);
    return patched ? DatabaseOutcome::kPatchedAlready : DatabaseOutcome::kNotCatalogue;
  }
  films = *filmsTable;

  mdbFilmy.setTableName(films);
  bool hasSerId = false;
  try {
    mdbFilmy.Open();
    hasSerId = mdbFilmy.FindField(cat::kSerIdField) != nullptr;
  } catch (...) {
    mdbFilmy.Close();
    throw;
  }
  if (!hasSerId) {
    dbFilm.CloseBase();
    mdbFilmy.Close();
    return needsEarlierPatch(films);
  }
  mdbFilmy.Close();
  dbFilm.CloseBase();
  return std::nullopt;
}

// The connection opens the original for writing, which fails for a file this user may not
// write. Read by the engine alone, such a file is judged as a writable one would be: left alone
// when it needs no patch, told to take the earlier patch first when it lacks SER_ID; one that
// needs this patch is refused with `why`. A file the engine cannot read either fails with
// `failure`, as it did.
DatabaseOutcome ConversionRun::inspectUnwritable(const std::string& name, const std::string& why,
                                                 std::exception_ptr failure) {
  std::optional<jet::Database> db;
  std::vector<std::string> tables;
  try {
    db.emplace(jet::Database::open(ProgramFolder + name, jet::OpenMode::kReadOnly));
    for (const jet::TableInfo& table : db->tables())
      if (table.kind == jet::TableKind::kTable) tables.push_back(table.name);
  } catch (const jet::Error&) {
    std::rethrow_exception(failure);
  }
  if (findTable(tables, cat::kSeriesTable)) return DatabaseOutcome::kPatchedAlready;
  const std::string* films = findTable(tables, cat::kFilmsTable);
  if (!films) return DatabaseOutcome::kNotCatalogue;
  const jet::TableDef table = db->tableDef(*films);
  const bool hasSerId = std::any_of(table.columns.begin(), table.columns.end(), [](const auto& c) {
    return jet::sameName(c.name, cat::kSerIdField);
  });
  if (!hasSerId) return needsEarlierPatch(*films);
  throw KnownFailure(refusalText(name, why));
}

// The plain message of a films table without SER_ID: the earlier patch comes first.
DatabaseOutcome ConversionRun::needsEarlierPatch(const std::string& films) {
  const std::string text = "Tabela " + films + " wymaga patcha mvx_1.2.6.2-02_k.";
  detail_ = text;
  if (!checkOnly_) {
    view_.defaultBeep();
    view_.showMessage(text);
  }
  return DatabaseOutcome::kNeedsEarlierPatch;
}

DatabaseOutcome ConversionRun::PatchDatabase(const std::string& name, const std::string& films) {
  try {
    createSeriale();
  } catch (...) {
    // Nothing of it reaches the user's file: the run stops on the work copy. A damaged file,
    // a full disk or the size limit is named, as for the films table below.
    std::string cause = failureCause(std::current_exception());
    if (cause.empty() && originalDamaged(name)) cause = kDamagedFileCause;
    tellUser(kMessageError, "Błąd", "Nieznany błąd w trakcie tworzenia nowej tabeli." + cause,
             false);
    return DatabaseOutcome::kRunEnded;
  }

  mdbFilmy.setTableName(films);

  try {
    rebuildAndRefill(name);
    return DatabaseOutcome::kConverted;
  } catch (const StopRequested&) {
    closeTablesQuietly();
    return DatabaseOutcome::kStopped;
  } catch (const KnownFailure& failure) {
    // On a damaged file the rebuild fails to drop fields whose indexes it cannot read: the
    // damage is the cause to name, not the fields.
    const std::string text =
        originalDamaged(name) ? unknownFailureText(name) + " tabela: " + films + kDamagedFileCause
                              : std::string(failure.what());
    tellUser(kMessageInformation, kInformation, text, true);
    closeTablesQuietly();
    return DatabaseOutcome::kFailed;
  } catch (...) {
    std::string cause = failureCause(std::current_exception());
    if (cause.empty() && originalDamaged(name)) cause = kDamagedFileCause;
    tellUser(kMessageInformation, kInformation,
             unknownFailureText(name) + " tabela: " + films + cause, true);
    closeTablesQuietly();
    return DatabaseOutcome::kFailed;
  }
}

void ConversionRun::createSeriale() {
  faultPoint("patch.seriale");
  mdbFilmy.FieldDefs().Clear();
  mdbFilmy.IndexDefs().Clear();
  mdbFilmy.setTableName(std::string(cat::kSeriesTable));
  for (const cat::SeriesField& field : cat::kSeriesFields) {
    ado::FieldDef& def =
        mdbFilmy.FieldDefs().Add(std::string(field.name), field.type, field.size, false);
    if (field.fixed) def.Attributes = ado::faFixed;
  }
  for (std::string_view index : cat::kSeriesIndexes)
    mdbFilmy.IndexDefs().Add(std::string(index), std::string(index), 0);
  mdbFilmy.CreateTable();
}

void ConversionRun::rebuildAndRefill(const std::string& name) {
  faultPoint("patch.open");
  mdbFilmy.Open();
  faultPoint("patch.clone");
  if (cloneRows_) {
    mdbClone.Clone(mdbFilmy, std::move(cloneRows_));
  } else {
    mdbClone.Clone(mdbFilmy);
  }
  faultPoint("patch.empty");
  mdbFilmy.EmptyTable();
  view_.setProgressMax(mdbClone.RecordCount());
  view_.setProgressPosition(0);
  mdbFilmy.Close();
  mdbFilmy.IndexDefs().Clear();  // FieldDefs still describe the old table

  faultPoint("patch.drop-indexes");
  for (std::string_view field : cat::kDroppedIndexFields)
    mdbFilmy.DropFieldIndexes(std::string(field));

  faultPoint("patch.drop-fields");
  // A field that cannot go stays, and the layout check below refuses the table.
  std::vector<std::string> undroppable;
  for (int32_t i = 0; i < mdbFilmy.FieldDefs().Count(); ++i) {
    const std::string field = mdbFilmy.FieldDefs()[i].Name;
    if (!mdbFilmy.DropField(field)) undroppable.push_back(field);
  }

  faultPoint("patch.add-fields");
  std::vector<std::string> unaddable;
  for (const cat::FilmField& field : cat::kFilmFields)
    if (!mdbFilmy.AddField(std::string(field.name), field.daoType, field.size, false,
                           cat::allowsZeroLength(field.daoType), false))
      unaddable.emplace_back(field.name);
  // A field left over or missing already rules the new layout out; its indexes would not even
  // be created over a leftover of the same name.
  if (!undroppable.empty() || !unaddable.empty())
    throw KnownFailure(layoutFailureText(name, mdbFilmy.TableName(), undroppable, unaddable, {}));

  faultPoint("patch.indexes");
  for (std::string_view index : cat::kFilmIndexes)
    mdbFilmy.IndexDefs().Add(std::string(index), std::string(index), 0);
  mdbFilmy.CreateIndexes();

  mdbFilmy.Open();
  faultPoint("patch.layout");
  checkNewLayout(name);

  mdbClone.First();
  lastBreath_ = clock_();
  while (!mdbClone.Eof()) {
    faultPoint("patch.append");
    mdbFilmy.AppendRecord(cat::carryRow(
        [this](int i) -> const automation::Variant& { return mdbClone.Fields(i).Value(); }));
    view_.stepProgress();
    mdbClone.Next();
    breathe();
  }
  faultPoint("patch.close");
  mdbClone.Close();
  mdbFilmy.Close();
  view_.processMessages();  // the full bar shows before the next database begins
}

// No row may go into a layout other than the new one: the values go by position.
void ConversionRun::checkNewLayout(const std::string& name) {
  std::vector<cat::OpenedField> fields;
  for (int32_t i = 0; i < mdbFilmy.FieldCount(); ++i) {
    ado::Field& field = mdbFilmy.Fields(i);
    fields.push_back({field.Name(), field.DataType(), field.Size()});
  }
  if (const auto difference = cat::filmsLayoutDifference(fields))
    throw KnownFailure(layoutFailureText(name, mdbFilmy.TableName(), {}, {}, *difference));
}

// Whether the original reads as damaged, read whole; asked only once the patch failed, to name
// the cause. A read that fails for another reason says nothing about it.
bool ConversionRun::originalDamaged(const std::string& name) {
  bool damaged = false;
  try {
    whileBreathing([&] { damaged = damageOf(ProgramFolder + name).has_value(); });
  } catch (...) {
  }
  return damaged;
}

void ConversionRun::breathe() {
  const auto now = clock_();
  if (now - lastBreath_ < kBreathInterval) return;
  lastBreath_ = now;
  view_.processMessages();
  if (view_.stopRequested()) throw StopRequested();
}

// Runs one of the guard's steps, which read, copy and sync the whole file (seconds for a big
// catalogue on a slow disk), on a helper thread while the window keeps its messages flowing;
// the step's failure comes out here. A stop asked for meanwhile is seen before the next
// database, as the step itself leaves either the original or the verified patch.
void ConversionRun::whileBreathing(const std::function<void()>& step) {
  auto done = std::async(std::launch::async, step);
  while (done.wait_for(kBreathInterval) != std::future_status::ready) view_.processMessages();
  done.get();
}

// The run's dialogs: an unexpected failure is announced by the warning sound first. A check
// run only records what it would have said.
void ConversionRun::tellUser(uint8_t kind, const std::string& title, const std::string& text,
                             bool warning) {
  detail_ = text;
  if (checkOnly_) return;
  if (warning) view_.warningBeep();
  view_.messageBox(kind, title, text);
}

void ConversionRun::closeTablesQuietly() noexcept {
  // On the way out of a failure: the copy these tables worked on is discarded anyway.
  try {
    mdbFilmy.Close();
  } catch (...) {
  }
  try {
    mdbClone.Close();
  } catch (...) {
  }
}

// Nothing is lost when closing fails: the patch closed and checked the work copy itself, a
// failed copy is discarded, and an original was only read.
void ConversionRun::closeBaseQuietly() noexcept {
  try {
    dbFilm.CloseBase();
  } catch (...) {
  }
}

}  // namespace app
