// ConversionRun: the run of the patch over the catalogue databases of the program's folder.
//
// For each "*.mdb" of the folder, in the order the file system lists them: open it, decide
// whether it needs the patch (a SERIALE table: patched already; no FILMY: not a catalogue; FILMY
// without SER_ID: needs the earlier patch), check that it can be patched at all, and patch it.
// The patch never touches the user's file: it runs on a work copy beside it, which the guard
// verifies with the engine's own reader and then puts in the original's place with one rename,
// keeping the original as a backup. Any failure discards the copy, so the original stays as it
// was, byte for byte, and a later run sees it exactly as this one did.
//
// The run talks to its window only through RunView. It works with three components named as
// on the program's main window: the connection dbFilm and the tables mdbFilmy and mdbClone.
#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/patch_guard.h"
#include "app/run_view.h"
#include "db/dorvan_adodb.h"

namespace app {

// The named steps of the patch of one database where a test may inject a failure (through the
// guard's fault hook), in the order the patch passes them. "patch.append" is passed once
// before every row.
inline constexpr std::array<std::string_view, 11> kPatchSteps{
    "patch.seriale",      "patch.open",        "patch.clone",      "patch.empty",
    "patch.drop-indexes", "patch.drop-fields", "patch.add-fields", "patch.indexes",
    "patch.layout",       "patch.append",      "patch.close"};

struct DatabaseReport {
  std::string name;
  DatabaseOutcome outcome = DatabaseOutcome::kNotProcessed;
  // Why it was refused or failed, or that it needs the earlier patch, in the words shown to the
  // user; empty otherwise.
  std::string detail;
};

struct RunReport {
  std::vector<DatabaseReport> databases;
  // The run stopped before the last database: creating Seriale failed, or a stop was asked for.
  bool endedEarly = false;
  // What the run said outside of any database (that it found none); a check run shows no
  // dialogs, so this is where its front end finds it.
  std::string detail;
  bool anyFailed() const;
};

class ConversionRun {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The window is given pending messages at most this often while rows are copied, and about
  // this often while the copy is made, checked and put in place: often enough to look alive,
  // rarely enough not to slow a big catalogue down.
  static constexpr std::chrono::milliseconds kBreathInterval{33};

  // `programFolder` ends with "/". Creating the connection finds a DAO engine in `registry`
  // and fails with the connection's error when there is none.
  ConversionRun(RunView& view, std::string programFolder,
                automation::Registry& registry = automation::Registry::system());
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  // The run over the folder's databases. A call while a run is under way (a click handled
  // while rows are copied) returns at once and changes nothing.
  void ConvertDatabases();
  // Decides for every database what the run would do, checks included, and reports it through
  // RunView::databaseDone and report(), without changing any file and without dialogs.
  void CheckDatabases();

  // The patch of one database while dbFilm is open on it and mdbFilmy is closed: kConverted,
  // kFailed (reported), kRunEnded (reported; no further database is processed) or kStopped.
  // Failures outside its two own regions go on to the caller.
  DatabaseOutcome PatchDatabase(const std::string& name, const std::string& films);

  bool running() const { return running_; }
  const RunReport& report() const { return report_; }
  // For tests: the clock that paces the window's breaths.
  void setClock(Clock clock) { clock_ = std::move(clock); }

  std::string ProgramFolder;
  db::TDorvanADOBase dbFilm;
  db::TDorvanADOTable mdbFilmy;
  db::TDorvanADOTable mdbClone;

 private:
  void run(bool checkOnly);
  std::vector<std::string> discover();
  DatabaseOutcome processDatabase(int index, const std::string& name);
  DatabaseOutcome checkOutcome(const PatchFiles& files, const std::string& name,
                               const std::string& films, const std::optional<std::string>& damage,
                               const std::vector<std::string>& kept);
  std::pair<std::string, DatabaseOutcome> whatFailed(const PatchFiles& files,
                                                     const std::string& name, bool verifying);
  DatabaseOutcome failDatabase(const PatchFiles& files, bool copyMade, const std::string& text,
                               DatabaseOutcome outcome);
  std::optional<DatabaseOutcome> inspect(const PatchFiles& files, const std::string& name,
                                         std::string& films);
  std::optional<DatabaseOutcome> inspectOriginal(const std::string& name, std::string& films);
  DatabaseOutcome inspectUnwritable(const std::string& name, const std::string& why,
                                    std::exception_ptr failure);
  DatabaseOutcome needsEarlierPatch(const std::string& films);
  void createSeriale();
  void rebuildAndRefill(const std::string& name);
  void checkNewLayout(const std::string& name);
  bool originalDamaged(const std::string& name);
  void breathe();
  void whileBreathing(const std::function<void()>& step);
  void tellUser(uint8_t kind, const std::string& title, const std::string& text, bool warning);
  void closeTablesQuietly() noexcept;
  void closeBaseQuietly() noexcept;

  RunView& view_;
  Clock clock_;
  std::chrono::steady_clock::time_point lastBreath_{};
  bool running_ = false;
  bool checkOnly_ = false;
  RunReport report_;
  // The table list: the table names of the current database.
  std::vector<std::string> tables_;
  // The original's films, which the clone reads instead of copying the work copy's: the same
  // rows until the patch changes them. Set while a database is patched, until the clone takes
  // them; without them the clone copies the rows.
  std::shared_ptr<ado::RowFeed> cloneRows_;
  std::string detail_;  // the detail of the current database's outcome
};

}  // namespace app
