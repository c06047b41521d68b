// The conversion run over a folder of catalogues, driven through a recording view, on copies of
// the shared catalogue fixtures and on generated catalogues. What a patched file holds is read
// back with the engine's reader and with mdbtools, which shares no code with us.
#include "app/conversion_run.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/catalogue_schema.h"
#include "app/patch_guard.h"
#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/header.h"
#include "jet/index_check.h"
#include "jet/usage_map.h"
#include "jetdump/check.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"
#include "support/file_system.h"
#include "support/fixtures.h"
#include "support/page_damage.h"
#include "tools/csv.h"
#include "tools/mkcatalog/catalogue.h"
#include "tools/mkcatalog/film_data.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
namespace cat = app::catalogue;
using app::ConversionRun;
using app::DatabaseOutcome;

// Everything the run asks of its window, in order, as short lines.
class RecordingView : public app::RunView {
 public:
  std::vector<std::string> events;
  std::vector<std::string> items;
  std::vector<bool> checked;
  int max = 100, position = 0, steps = 0, breaths = 0;
  std::function<void()> onBreath;  // runs inside processMessages
  std::function<bool()> stop = [] { return false; };

  void setDatabases(const std::vector<std::string>& names) override {
    items = names;
    checked.assign(names.size(), false);
    events.push_back("items " + std::to_string(names.size()));
  }
  void checkDatabase(int index) override {
    checked.at(static_cast<size_t>(index)) = true;
    events.push_back("check " + items.at(static_cast<size_t>(index)));
  }
  void setProgressMax(int m) override { max = m; }
  void setProgressPosition(int p) override { position = p; }
  void stepProgress() override {
    ++position;
    ++steps;
  }
  void messageBox(uint8_t kind, const std::string& title, const std::string& text) override {
    events.push_back("box " + std::to_string(kind) + " " + title + ": " + text);
  }
  void showMessage(const std::string& text) override { events.push_back("plain " + text); }
  void warningBeep() override { events.push_back("warning beep"); }
  void defaultBeep() override { events.push_back("default beep"); }
  void processMessages() override {
    ++breaths;
    if (onBreath) onBreath();
  }
  bool stopRequested() override { return stop(); }

  // The dialogs and sounds only, without list and progress.
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind("items", 0) != 0 && e.rfind("check", 0) != 0) out.push_back(e);
    return out;
  }
};

// The DAO engine the connection component looks for, registered once for the whole program.
const bool kEnginesRegistered = [] {
  dao::registerEngines(automation::Registry::system());
  return true;
}();

using testsupport::readBytes;

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder the program was copied into, holding the given catalogues under the given names.
struct Folder {
  fs::path dir;
  std::map<std::string, std::string> before;  // name → bytes before the run

  explicit Folder(const std::string& scratch) : dir(testsupport::scratchDir(scratch)) {}
  // A fresh folder `name` in `parent`, outside the scratch tree.
  static Folder in(const fs::path& parent, const std::string& name) {
    Folder folder;
    folder.dir = parent / name;
    fs::remove_all(folder.dir);
    fs::create_directories(folder.dir);
    return folder;
  }
  fs::path add(const std::string& name, const fs::path& source) {
    fs::copy_file(source, dir / name);
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
    before[name] = readBytes(dir / name);
    return dir / name;
  }
  fs::path generate(const std::string& name, uint32_t films, uint64_t seed = 3,
                    mkcatalog::Variant variant = mkcatalog::Variant::kDefault) {
    mkcatalog::writeCatalogue((dir / name).string(), {films, seed, variant});
    before[name] = readBytes(dir / name);
    return dir / name;
  }
  fs::path path(const std::string& name) const { return dir / name; }
  bool unchanged(const std::string& name) const { return readBytes(dir / name) == before.at(name); }
  std::string program() const { return dir.string() + "/"; }

 private:
  Folder() = default;
};

const app::DatabaseReport* reportOf(const ConversionRun& run, const std::string& name) {
  for (const auto& d : run.report().databases)
    if (d.name == name) return &d;
  return nullptr;
}

DatabaseOutcome outcomeOf(const ConversionRun& run, const std::string& name) {
  const auto* d = reportOf(run, name);
  return d ? d->outcome : DatabaseOutcome::kNotProcessed;
}

fs::path catalogueFixture(const std::string& name) {
  return testsupport::fixture("catalogues/" + name);
}

// --- What a patched file holds, read with the engine ---

void expectNewLayout(const fs::path& file, const std::string& films) {
  jet::Database db = jet::Database::open(file.string());
  const jet::TableDef series = db.tableDef("Seriale");
  EXPECT_EQ(series.name, "Seriale");
  ASSERT_EQ(series.columns.size(), cat::kSeriesFields.size());
  for (size_t i = 0; i < cat::kSeriesFields.size(); ++i) {
    EXPECT_EQ(series.columns[i].name, cat::kSeriesFields[i].name);
    // The series' texts take an empty text, as the films' do.
    EXPECT_EQ(series.columns[i].properties.allowZeroLength.value_or(false),
              cat::kSeriesFields[i].fixed)
        << cat::kSeriesFields[i].name;
  }
  EXPECT_EQ(series.rowCount, 0u);
  std::vector<std::string> seriesIndexes;
  for (const auto& index : series.logicalIndexes) seriesIndexes.push_back(index.name);
  EXPECT_EQ(seriesIndexes.size(), cat::kSeriesIndexes.size());
  for (std::string_view name : cat::kSeriesIndexes)
    EXPECT_NE(series.findIndex(name), nullptr) << name;

  const jet::TableDef table = db.tableDef(films);
  ASSERT_EQ(table.columns.size(), cat::kFilmFields.size());
  for (size_t i = 0; i < cat::kFilmFields.size(); ++i) {
    const auto& want = cat::kFilmFields[i];
    const auto& got = table.columns[i];
    EXPECT_EQ(got.name, want.name) << i;
    EXPECT_EQ(static_cast<int>(got.type), want.daoType) << want.name;
    if (want.daoType == cat::kDbText) {
      EXPECT_EQ(got.textLength(), want.size) << want.name;
    }
  }
  EXPECT_EQ(table.logicalIndexes.size(), cat::kFilmIndexes.size());
  for (std::string_view name : cat::kFilmIndexes) {
    const jet::LogicalIndex* index = table.findIndex(name);
    ASSERT_NE(index, nullptr) << name;
    EXPECT_EQ(index->kind, jet::IndexKind::kOrdinary) << name;
  }
  EXPECT_TRUE(jet::checkTableIndexes(db, table).consistent());
  EXPECT_TRUE(jet::checkTableIndexes(db, series).consistent());

  for (jet::RowCursor rows = db.scan(table); rows.next();) {
    const auto& values = rows.values();
    ASSERT_TRUE(values[cat::kUrlField].is<std::string>());
    EXPECT_EQ(values[cat::kUrlField].as<std::string>(), "");
    EXPECT_TRUE(values[cat::kEpisodeField].isNull());
    EXPECT_TRUE(values[cat::kNewSerIdField].isNull());
  }
}

// --- What mdbtools reads from the files ---

std::vector<toolstest::CsvRow> exportTable(const fs::path& file, const std::string& table) {
  const auto result =
      toolstest::runProcess({"mdb-export", "-T", "%Y-%m-%d %H:%M:%S", file.string(), table});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return toolstest::parseCsv(result.out);
}

// The rows' first `columns` cells, header first, the rows sorted (mdb-export lists a moved row
// where its data lies now, which a rewrite changes).
std::vector<toolstest::CsvRow> firstColumns(std::vector<toolstest::CsvRow> rows, size_t columns) {
  for (auto& row : rows) row.resize(std::min(row.size(), columns));
  if (!rows.empty()) std::sort(rows.begin() + 1, rows.end());
  return rows;
}

std::vector<std::string> schemaTables(const fs::path& file) {
  const auto result = toolstest::runProcess({"mdb-tables", "-1", file.string()});
  std::vector<std::string> tables;
  std::string line;
  for (char c : result.out) {
    if (c == '\n') {
      if (!line.empty()) tables.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Every old value at positions 0–37 is in the new field there, the rest of the file is as it
// was: compared through mdb-export between the original (kept as the backup) and the patch.
void expectCarriedAsMdbtoolsSeesIt(const fs::path& original, const fs::path& patched,
                                   const std::string& films) {
  if (!toolstest::findProgram("mdb-export")) return;
  auto before = exportTable(original, films);
  auto after = exportTable(patched, films);
  ASSERT_FALSE(after.empty());
  ASSERT_EQ(after[0].size(), cat::kFilmFields.size());
  for (size_t i = 0; i < cat::kFilmFields.size(); ++i)
    EXPECT_EQ(after[0][i].text, cat::kFilmFields[i].name);
  // The header names the old fields; the values must agree cell for cell.
  auto oldCells = firstColumns(before, cat::kCarriedFields);
  auto newCells = firstColumns(after, cat::kCarriedFields);
  ASSERT_EQ(oldCells.size(), newCells.size());
  for (size_t r = 1; r < oldCells.size(); ++r) ASSERT_EQ(oldCells[r], newCells[r]) << "row " << r;
  for (size_t r = 1; r < after.size(); ++r)
    for (int c : {cat::kUrlField, cat::kEpisodeField, cat::kNewSerIdField})
      EXPECT_TRUE(after[r][static_cast<size_t>(c)].text.empty()) << "row " << r;

  EXPECT_EQ(exportTable(original, "OSOBY"), exportTable(patched, "OSOBY"));
  auto tablesBefore = schemaTables(original);
  tablesBefore.push_back("Seriale");
  std::sort(tablesBefore.begin(), tablesBefore.end());
  EXPECT_EQ(schemaTables(patched), tablesBefore);
  EXPECT_EQ(exportTable(patched, "Seriale").size(), 1u);  // the header alone

  const auto schema = toolstest::runProcess({"mdb-schema", "--indexes", patched.string()});
  EXPECT_EQ(schema.exitCode, 0);
  EXPECT_NE(schema.out.find("[Seriale]"), std::string::npos);
}

// Checks a converted catalogue as the user's folder holds it after the run.
// The films table the run made is the one the pre-check measured rows against: column numbers,
// var slots and fixed offsets decide how long a row is.
void expectRebuiltAsForeseen(const fs::path& original, const fs::path& patched,
                             const std::string& films) {
  const jet::Database before = jet::Database::open(original.string());
  const jet::TableDef foreseen = app::rebuiltFilms(before.tableDef(films), before.header());
  const jet::TableDef made = jet::Database::open(patched.string()).tableDef(films);
  EXPECT_EQ(made.maxColumns, foreseen.maxColumns);
  EXPECT_EQ(made.variableSlots, foreseen.variableSlots);
  ASSERT_EQ(made.columns.size(), foreseen.columns.size());
  for (size_t i = 0; i < made.columns.size(); ++i) {
    const jet::ColumnDef &m = made.columns[i], &f = foreseen.columns[i];
    SCOPED_TRACE(m.name);
    EXPECT_EQ(std::tie(m.name, m.type, m.number, m.varIndex, m.fixedOffset, m.size, m.flags,
                       m.extraFlags),
              std::tie(f.name, f.type, f.number, f.varIndex, f.fixedOffset, f.size, f.flags,
                       f.extraFlags));
  }
}

void expectConverted(const Folder& folder, const std::string& name, const std::string& films) {
  const app::PatchFiles files = app::patchFilesFor(folder.path(name));
  const fs::path backup = folder.path(name + ".bak");
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(readBytes(backup), folder.before.at(name)) << "the backup is the original";
  EXPECT_FALSE(fs::exists(files.work));
  expectNewLayout(folder.path(name), films);
  expectCarriedAsMdbtoolsSeesIt(backup, folder.path(name), films);
  expectRebuiltAsForeseen(backup, folder.path(name), films);
}

// After a run that failed or refused the database `name`, alone in its folder: the file is byte
// for byte as it was with nothing left beside it, and a later run converts it.
void expectUntouchedThenConverted(const Folder& folder, const std::string& name) {
  EXPECT_TRUE(folder.unchanged(name));
  EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{name});
  RecordingView again;
  ConversionRun later(again, folder.program());
  later.ConvertDatabases();
  EXPECT_EQ(outcomeOf(later, name), DatabaseOutcome::kConverted);
  expectConverted(folder, name, "FILMY");
}

// A run over `folder` converts the database `name` without a word.
void expectConvertedByARun(const Folder& folder, const std::string& name) {
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_TRUE(view.said().empty()) << view.said().front();
  ASSERT_EQ(outcomeOf(run, name), DatabaseOutcome::kConverted);
  expectConverted(folder, name, "FILMY");
}

// A run over `folder` refuses the database `name` before any change, saying `why`.
void expectRefused(const Folder& folder, const std::string& name, const std::string& why) {
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_EQ(outcomeOf(run, name), DatabaseOutcome::kRefused);
  const auto said = view.said();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1].rfind("box 0 Informacja: Nie można przekonwertować bazy: " + name + "\n", 0),
            0u)
      << said[1];
  EXPECT_NE(said[1].find(why), std::string::npos) << said[1];
  EXPECT_TRUE(folder.unchanged(name));
}

// ---------------------------------------------------------------------------------------------

TEST(ConversionRun, OfThreeDatabasesOnlyTheOldCatalogueIsChangedAndChecked) {
  Folder folder("three");
  REQUIRE_FIXTURE(catalogueFixture("patched.mdb"));
  folder.add("patched.mdb", catalogueFixture("patched.mdb"));
  folder.add("no-filmy.mdb", catalogueFixture("no-filmy.mdb"));
  folder.generate("kino.mdb", 10);

  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();

  EXPECT_TRUE(view.said().empty()) << view.said().front();
  std::vector<std::string> items = view.items;
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"kino.mdb", "no-filmy.mdb", "patched.mdb"}));
  for (size_t i = 0; i < view.items.size(); ++i)
    EXPECT_EQ(view.checked[i], view.items[i] == "kino.mdb") << view.items[i];
  EXPECT_EQ(view.max, 10);
  EXPECT_EQ(view.position, 10);
  EXPECT_EQ(view.steps, 10);

  EXPECT_EQ(outcomeOf(run, "patched.mdb"), DatabaseOutcome::kPatchedAlready);
  EXPECT_EQ(outcomeOf(run, "no-filmy.mdb"), DatabaseOutcome::kNotCatalogue);
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
  EXPECT_TRUE(folder.unchanged("patched.mdb"));
  EXPECT_TRUE(folder.unchanged("no-filmy.mdb"));
  expectConverted(folder, "kino.mdb", "FILMY");
  EXPECT_EQ(folderEntries(folder.dir),
            (std::vector<std::string>{"kino.mdb", "kino.mdb.bak", "no-filmy.mdb", "patched.mdb"}));
  EXPECT_FALSE(run.report().endedEarly);
  EXPECT_FALSE(run.report().anyFailed());
}

// Each catalogue variant alone in a folder, as the shared fixture (written by another Jet
// writer) and as generated here: its outcome, what the user is told, and the file afterwards.
TEST(ConversionRun, EachCatalogueVariantEndsAsItsDescriptionSays) {
  using mkcatalog::Variant;
  struct Case {
    std::string file;
    Variant variant;
    uint32_t films;
    DatabaseOutcome outcome;
    std::string filmsTable;         // as the file spells it
    std::vector<std::string> said;  // exact dialogs and sounds; empty: none
    std::string messageHas;         // for refusals and failures: a part of the dialog's text
  };
  const std::vector<Case> cases = {
      {"default.mdb", Variant::kDefault, 12, DatabaseOutcome::kConverted, "FILMY", {}, ""},
      // The index ser_id is not named exactly as a field whose indexes go, so it stays, and
      // with it the field: the films table cannot take the new layout.
      {"lowercase-name.mdb",
       Variant::kLowercaseName,
       12,
       DatabaseOutcome::kFailed,
       "",
       {},
       "ser_id"},
      {"default-0.mdb", Variant::kDefault, 0, DatabaseOutcome::kConverted, "FILMY", {}, ""},
      {"default-2000.mdb", Variant::kDefault, 2000, DatabaseOutcome::kConverted, "FILMY", {}, ""},
      {"patched.mdb", Variant::kPatched, 12, DatabaseOutcome::kPatchedAlready, "", {}, ""},
      {"no-filmy.mdb", Variant::kNoFilmy, 12, DatabaseOutcome::kNotCatalogue, "", {}, ""},
      {"no-serid.mdb",
       Variant::kNoSerId,
       12,
       DatabaseOutcome::kNeedsEarlierPatch,
       "",
       {"default beep", "plain Tabela FILMY wymaga patcha mvx_1.2.6.2-02_k."},
       ""},
      {"short.mdb", Variant::kShort, 12, DatabaseOutcome::kRefused, "", {}, "38"},
      {"extra-index.mdb", Variant::kExtraIndex, 12, DatabaseOutcome::kFailed, "", {}, "KRAJ"},
  };
  for (const bool generated : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE((generated ? "generated " : "shared ") + c.file);
      Folder folder(std::string(generated ? "generated-" : "shared-") + c.file);
      if (generated) {
        folder.generate(c.file, c.films, 1, c.variant);
      } else {
        if (!fs::exists(catalogueFixture(c.file))) continue;
        folder.add(c.file, catalogueFixture(c.file));
      }
      RecordingView view;
      ConversionRun run(view, folder.program());
      run.ConvertDatabases();

      EXPECT_EQ(outcomeOf(run, c.file), c.outcome);
      ASSERT_EQ(view.checked.size(), 1u);
      EXPECT_EQ(view.checked[0], c.outcome == DatabaseOutcome::kConverted);
      if (!c.messageHas.empty()) {
        // Said in the run's dialog style, after the warning sound, naming the database.
        const auto said = view.said();
        ASSERT_EQ(said.size(), 2u);
        EXPECT_EQ(said[0], "warning beep");
        EXPECT_EQ(said[1].rfind("box 0 Informacja: ", 0), 0u) << said[1];
        EXPECT_NE(said[1].find(c.file), std::string::npos) << said[1];
        EXPECT_NE(said[1].find(c.messageHas), std::string::npos) << said[1];
      } else {
        EXPECT_EQ(view.said(), c.said);
      }
      if (c.outcome == DatabaseOutcome::kConverted) {
        expectConverted(folder, c.file, c.filmsTable);
      } else {
        EXPECT_TRUE(folder.unchanged(c.file));
        EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{c.file});
      }
    }
  }
}

// The catalogue program's database was made by Access: the old tables written into databases
// Access made, empty or holding tables of every kind Access writes (memos, deleted rows and
// columns, overflow rows, many indexes, saved queries, a global map of the reference form),
// convert like any other, and the verification finds every other table unchanged.
TEST(ConversionRun, ACatalogueInADatabaseAccessMadeIsConverted) {
  const char* const databases[] = {"empty2000.mdb",
                                   "emptyJet4.mdb",
                                   "adox_jet4.mdb",
                                   "testV2000.mdb",
                                   "test2V2000.mdb",
                                   "testUnicodeCompV2003.mdb",
                                   "delTestV2000.mdb",
                                   "delColTestV2000.mdb",
                                   "overflowTestV2000.mdb",
                                   "indexTestV2000.mdb",
                                   "compIndexTestV2000.mdb",
                                   "bigIndexTestV2000.mdb",
                                   "indexCursorTestV2000.mdb",
                                   "testIndexPropertiesV2000.mdb",
                                   "queryTestV2000.mdb",
                                   "fixedNumericTestV2000.mdb",
                                   "fixedTextTestV2000.mdb",
                                   "testPromotionV2000.mdb",
                                   "testRefGlobalV2000.mdb"};
  for (const std::string database : databases) {
    SCOPED_TRACE(database);
    const fs::path source = testsupport::fixture("access/" + database);
    REQUIRE_FIXTURE(source);
    Folder folder("access-" + database);
    const fs::path file = folder.add("kino.mdb", source);
    {
      jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadWrite);
      mkcatalog::fillCatalogue(db, {.films = 300, .seed = 5});
    }
    folder.before["kino.mdb"] = readBytes(file);
    expectConvertedByARun(folder, "kino.mdb");
  }
}

// Values at the edges of what their fields hold are carried as they are: the smallest and
// largest numbers, dates far before 1899 and at the end of 9999, texts of characters outside
// the Basic Multilingual Plane (two UTF-16 units each) up to the field's length, and memos of
// more than a megabyte, which fill long chains of long-value pages.
TEST(ConversionRun, ValuesAtTheEdgesOfTheirFieldsAreCarried) {
  Folder folder("edges");
  const fs::path file = folder.generate("kino.mdb", 3);
  {
    jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadWrite);
    jet::TableWriter films = db.openTable("FILMY");
    const jet::TableDef& def = films.definition();
    const auto at = [&](std::string_view name) {
      const jet::ColumnDef* column = def.findColumn(name);
      EXPECT_NE(column, nullptr) << name;
      return size_t(column - def.columns.data());
    };
    std::string astral;  // 50 characters, 100 UTF-16 units: T_ORG's length
    while (astral.size() < 50 * 4) astral += "\U0001F3AC";
    std::string longMemo;
    while (longMemo.size() < (size_t(1) << 20)) longMemo += "Łódź 🎞 żółć – ";
    const std::pair<double, double> dates[] = {{-657434.0, 2958465.999988426},  // 0100-01-01 …
                                               {-1.5, 0.25}};  // before 1899-12-30, and 06:00
    for (const auto& [early, late] : dates) {
      std::vector<jet::Value> row(def.columns.size());
      row[at("ROK_PROD")] = jet::Value(std::numeric_limits<int32_t>::min());
      row[at("JEST")] = jet::Value(std::numeric_limits<int32_t>::max());
      row[at("ILOSC_CD")] = jet::Value(std::numeric_limits<int16_t>::min());
      row[at("SER_ID")] = jet::Value(std::numeric_limits<int32_t>::max());
      row[at("DATA_DOD")] = jet::Value(jet::DateTime{early});
      row[at("OBEJRZAN")] = jet::Value(true);
      row[at("T_ORG")] = jet::Value::text(astral);
      row[at("T_PL")] = jet::Value::text("ĄĘŚ \U0001D11E");
      row[at("AKTORZY")] = jet::Value::text(longMemo);
      row[at("OPIS")] = jet::Value::text(astral + astral + astral);
      films.insert(row);
      row[at("ILOSC_CD")] = jet::Value(std::numeric_limits<int16_t>::max());
      row[at("DATA_DOD")] = jet::Value(jet::DateTime{late});
      row[at("OBEJRZAN")] = jet::Value(false);
      films.insert(row);
    }
    films.finish();
    db.flush();
  }
  folder.before["kino.mdb"] = readBytes(file);
  expectConvertedByARun(folder, "kino.mdb");

  // mdb-export cuts long memos short; the engine reads them whole. The films by FILM_ID.
  const auto films = [](const fs::path& path, bool old) {
    std::map<int32_t, std::vector<jet::Value>> rows;
    const jet::Database db = jet::Database::open(path.string());
    for (jet::RowCursor cursor = db.scan(db.tableDef("FILMY")); cursor.next();) {
      const auto& values = cursor.values();
      rows[values[0].as<int32_t>()] = old ? mkcatalog::toNewLayout(values) : values;
    }
    return rows;
  };
  const auto before = films(folder.path("kino.mdb.bak"), true);
  EXPECT_EQ(before.size(), 7u);
  EXPECT_TRUE(films(folder.path("kino.mdb"), false) == before);
}

TEST(ConversionRun, ProgressGoesOneStepPerRowFromZeroToTheRowCount) {
  for (uint32_t films : {0u, 10u, 2000u}) {
    SCOPED_TRACE(films);
    Folder folder("films-" + std::to_string(films));
    folder.generate("kino.mdb", films, films + 11);
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
    EXPECT_EQ(view.max, static_cast<int>(films));
    EXPECT_EQ(view.position, static_cast<int>(films));
    EXPECT_EQ(view.steps, static_cast<int>(films));
    expectConverted(folder, "kino.mdb", "FILMY");
  }
}

// Whatever a listed name turns out to be, it is a failed database and the run goes on; a named
// pipe must not hold the run up waiting for a writer.
TEST(ConversionRun, AFileThatIsNoDatabaseIsReportedAndTheNextOneProcessed) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a text file", [](const fs::path& at) { std::ofstream(at) << "this is not a database"; }},
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      // Listed: its attributes are not those of a plain folder (16) but read-only too.
      {"a read-only folder",
       [](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms(0555));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder("broken");
    c.make(folder.path("broken.mdb"));
    const fs::file_type kind = fs::symlink_status(folder.path("broken.mdb")).type();
    folder.generate("default.mdb", 12);

    for (const bool check : {true, false}) {
      RecordingView view;
      ConversionRun run(view, folder.program());
      check ? run.CheckDatabases() : run.ConvertDatabases();

      if (!check) {
        EXPECT_EQ(view.said(), (std::vector<std::string>{
                                   "warning beep",
                                   "box 0 Informacja: Wystąpił nieznany błąd konwersji dla bazy: "
                                   "broken.mdb"}));
      }
      EXPECT_EQ(outcomeOf(run, "broken.mdb"), DatabaseOutcome::kFailed);
      EXPECT_EQ(outcomeOf(run, "default.mdb"),
                check ? DatabaseOutcome::kWouldConvert : DatabaseOutcome::kConverted);
    }
    expectConverted(folder, "default.mdb", "FILMY");
    EXPECT_EQ(fs::symlink_status(folder.path("broken.mdb")).type(), kind);
    if (kind == fs::file_type::regular) {
      EXPECT_EQ(readBytes(folder.path("broken.mdb")), "this is not a database");
    }
    fs::permissions(folder.path("broken.mdb"), fs::perms(0755));
  }
}

// An Access database of another version than 2000–2003, which the engine does not read, is
// reported with the version it has, and the next one is processed.
TEST(ConversionRun, ADatabaseOfAnotherAccessVersionIsReportedWithItsVersion) {
  const fs::path jet3 = testsupport::fixture("access/testV1997.mdb");
  REQUIRE_FIXTURE(jet3);
  Folder folder("other-versions");
  folder.add("access97.mdb", jet3);
  // The page 0 of a file written by Access 2007 or later: its signature and format code.
  const fs::path ace = folder.generate("access2010.mdb", 1);
  {
    std::fstream file(ace, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(jet::page0::kSignatureOffset);
    file.write("Standard ACE DB", 16);
    file.seekp(jet::page0::kFormatOffset);
    file.put(char(jet::kFormatAce14));
  }
  folder.before["access2010.mdb"] = readBytes(ace);
  folder.generate("kino.mdb", 12);

  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();

  const struct {
    const char* name;
    const char* version;
  } cases[] = {{"access97.mdb", "programu Access 97 (Jet 3)"},
               {"access2010.mdb", "programu Access 2007 lub nowszego (ACE)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcomeOf(run, c.name), DatabaseOutcome::kFailed);
    const std::string said =
        "box 0 Informacja: Wystąpił nieznany błąd konwersji dla bazy: " + std::string(c.name) +
        "\nBaza ma format " + c.version +
        ", a patch obsługuje tylko bazy programu Access 2000–2003 (Jet 4). Baza "
        "pozostała bez zmian.";
    EXPECT_NE(std::find(view.events.begin(), view.events.end(), said), view.events.end()) << said;
    EXPECT_TRUE(folder.unchanged(c.name));
  }
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
}

TEST(ConversionRun, ASecondRunFindsTheConvertedFilePatchedAndLeavesItAlone) {
  Folder folder("second");
  folder.generate("kino.mdb", 10);
  RecordingView first;
  ConversionRun(first, folder.program()).ConvertDatabases();
  const std::string patched = readBytes(folder.path("kino.mdb"));
  const auto entries = folderEntries(folder.dir);

  RecordingView second;
  ConversionRun run(second, folder.program());
  run.ConvertDatabases();
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kPatchedAlready);
  EXPECT_TRUE(second.said().empty());
  EXPECT_EQ(second.checked, std::vector<bool>{false});
  EXPECT_EQ(readBytes(folder.path("kino.mdb")), patched);
  EXPECT_EQ(folderEntries(folder.dir), entries);
}

TEST(ConversionRun, NoCatalogueInTheFolderIsSaidAndNothingElseHappens) {
  Folder folder("empty");
  fs::create_directory(folder.path("old.mdb"));
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_EQ(view.events,
            (std::vector<std::string>{
                "items 0", "box 0 Informacja: Nie odnaleziono żadnej bazy *.mdb do konwersji."}));
  EXPECT_TRUE(run.report().databases.empty());
  EXPECT_EQ(view.max, 100);
}

// A failure at any step of the patch, the run's own and the guard's: the original stays byte for
// byte, nothing is left that a later run would misjudge, and that later run converts it.
TEST(ConversionRun, AFailureAtAnyStepLeavesTheOriginalAndALaterRunConverts) {
  std::vector<std::string> steps(app::kPatchSteps.begin(), app::kPatchSteps.end());
  for (const char* guardStep : {"copy", "verify", "commit.backup", "commit.rename"})
    steps.push_back(guardStep);
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    Folder folder("fault-" + step);
    folder.generate("kino.mdb", 10);
    // In the copy of the rows, the failure comes half-way.
    int passes = 0;
    app::setFaultHook([&](std::string_view at) {
      if (at == step && ++passes == (step == "patch.append" ? 5 : 1))
        throw std::runtime_error("injected at " + step);
    });
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    app::setFaultHook(nullptr);

    EXPECT_GT(passes, 0) << "the step was never passed";
    const DatabaseOutcome outcome = outcomeOf(run, "kino.mdb");
    if (step == "patch.seriale") {
      EXPECT_EQ(outcome, DatabaseOutcome::kRunEnded);
      EXPECT_EQ(view.said(), (std::vector<std::string>{"box 3 Błąd: Nieznany błąd w trakcie "
                                                       "tworzenia nowej tabeli."}));
    } else {
      EXPECT_EQ(outcome, DatabaseOutcome::kFailed);
      const auto said = view.said();
      ASSERT_EQ(said.size(), 2u);
      EXPECT_EQ(said[0], "warning beep");
      EXPECT_EQ(said[1].rfind("box 0 Informacja: Wystąpił nieznany błąd konwersji dla bazy: "
                              "kino.mdb",
                              0),
                0u)
          << said[1];
    }
    EXPECT_EQ(view.checked, std::vector<bool>{false});
    expectUntouchedThenConverted(folder, "kino.mdb");
  }
}

// A catalogue the program's folder holds as a link to a file elsewhere: that file is converted
// where it lies, with its backup beside it, and the link leads to the converted catalogue. A
// lock file beside the link (another program opened the catalogue by the link's name) refuses
// it first.
TEST(ConversionRun, ALinkedCatalogueIsConvertedWhereItLiesAndTheLinkKept) {
  Folder data("linked-data");
  Folder program("linked-program");
  const fs::path target = data.generate("filmy.mdb", 20);
  fs::create_symlink(target, program.path("kino.mdb"));
  {
    SCOPED_TRACE("opened by the link's name");
    std::ofstream(program.path("kino.ldb")) << "held";
    RecordingView view;
    ConversionRun run(view, program.program());
    run.ConvertDatabases();
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kRefused);
    ASSERT_EQ(view.said().size(), 2u);
    EXPECT_NE(view.said()[1].find("plik blokady .ldb"), std::string::npos) << view.said()[1];
    EXPECT_TRUE(data.unchanged("filmy.mdb"));
    EXPECT_EQ(folderEntries(data.dir), std::vector<std::string>{"filmy.mdb"});
    fs::remove(program.path("kino.ldb"));
  }
  RecordingView view;
  ConversionRun run(view, program.program());
  run.ConvertDatabases();
  EXPECT_TRUE(view.said().empty()) << view.said().front();
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
  EXPECT_EQ(folderEntries(program.dir), std::vector<std::string>{"kino.mdb"});
  EXPECT_TRUE(fs::is_symlink(program.path("kino.mdb")));
  EXPECT_EQ(fs::read_symlink(program.path("kino.mdb")), target);
  expectConverted(data, "filmy.mdb", "FILMY");

  RecordingView again;
  ConversionRun later(again, program.program());
  later.ConvertDatabases();
  EXPECT_EQ(outcomeOf(later, "kino.mdb"), DatabaseOutcome::kPatchedAlready);
}

// Two runs at once over the same folder (two windows, or the window and the console): while one
// patches a database, the other refuses it and leaves the first one's work copy alone; once the
// first is done, a run goes on as usual.
TEST(ConversionRun, ADatabaseAnotherRunIsPatchingIsRefusedAndItsWorkCopyLeftAlone) {
  Folder folder("claimed");
  const fs::path file = folder.generate("kino.mdb", 10);
  const std::string othersCopy = "the other run's work copy";
  std::ofstream(folder.path("kino.mdb.mvxpatch"), std::ios::binary) << othersCopy;
  {
    std::optional<app::PatchClaim> other = app::PatchClaim::take(file);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(app::PatchClaim::take(file).has_value()) << "a second claim was granted";

    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kRefused);
    ASSERT_EQ(view.said().size(), 2u);
    EXPECT_EQ(view.said()[1],
              "box 0 Informacja: Nie można przekonwertować bazy: kino.mdb\nBazę kino.mdb "
              "konwertuje właśnie inny uruchomiony patch.\nBaza pozostała bez zmian.");
    EXPECT_TRUE(folder.unchanged("kino.mdb"));
    EXPECT_EQ(readBytes(folder.path("kino.mdb.mvxpatch")), othersCopy);
  }
  // The claim went with its holder: the leftover copy is taken away and the catalogue converted.
  expectConvertedByARun(folder, "kino.mdb");
  EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"kino.mdb", "kino.mdb.bak"}));
}

// --- Damage, as a crash or a failing disk leaves it in a file ---

using testsupport::damageIndexEntry;
using testsupport::overwrite;
using testsupport::pageOf;
using testsupport::setUsageMapBit;
using testsupport::zeroIndexRoot;

// The offset of the first row of the films table's first data page points into the page header.
void damageFirstFilmsRow(const fs::path& file) {
  const uint32_t films = jet::Database::open(file.string()).tableDef("FILMY").tdefPage;
  const uint32_t pages = uint32_t(fs::file_size(file) / jet::kPageSize);
  for (uint32_t number = 1; number < pages; ++number) {
    const std::vector<uint8_t> page = pageOf(file, number);
    if (page[0] != jet::kPageTypeData ||
        jet::decodeU32(page.data() + jet::kDataPageOwnerOffset) != films)
      continue;
    overwrite(file, uint64_t(number) * jet::kPageSize + jet::kDataPageSlotsOffset, "\x05\x00");
    return;
  }
  FAIL() << "no data page of the films table in " << file;
}

// The global page-usage map gives the first page of the people table as free: the next page
// the patch takes would be that one.
void freePeoplePage(const fs::path& file) {
  const jet::Database db = jet::Database::open(file.string());
  const jet::TableDef people = db.tableDef("OSOBY");
  const jet::UsageMap owned = jet::UsageMap::read(db.pages(), people.ownedPages, "OSOBY");
  const std::optional<uint32_t> first = owned.next(0);
  ASSERT_TRUE(first.has_value());
  setUsageMapBit(file, 1, 0, *first);  // the global map: row 0 of page 1
}

// The pages of a films memo column include a long-value page of the system catalogue (which
// holds the tables' properties): emptying the films table would give that page away.
void shareCataloguePage(const fs::path& file, const std::string& column) {
  jet::UsageMapRef films{};
  uint32_t page = 0;
  {
    const jet::Database db = jet::Database::open(file.string());
    const jet::TableDef objects = db.tableDef("MSysObjects"), def = db.tableDef("FILMY");
    for (const jet::LongValueMaps& maps : objects.longValueMaps) {
      const std::optional<uint32_t> first =
          jet::UsageMap::read(db.pages(), maps.owned, "MSysObjects").next(0);
      if (first) page = *first;
    }
    for (const jet::LongValueMaps& maps : def.longValueMaps) {
      if (maps.columnNumber == def.findColumn(column)->number) films = maps.owned;
    }
  }
  ASSERT_NE(page, 0u) << "no long value in the catalogue";
  ASSERT_NE(films.page, 0u) << column;
  setUsageMapBit(file, films.page, films.row, page);
}

// The map of the pages with room for long values of a films column lists a page far past the
// end of the file. Reading the films does not show it; emptying the table reads the map.
void damageLongValueMap(const fs::path& file, const std::string& column) {
  const jet::TableDef films = jet::Database::open(file.string()).tableDef("FILMY");
  const jet::ColumnDef* def = films.findColumn(column);
  ASSERT_NE(def, nullptr) << column;
  for (const jet::LongValueMaps& maps : films.longValueMaps) {
    if (maps.columnNumber != def->number) continue;
    const std::vector<uint8_t> page = pageOf(file, maps.free.page);
    const uint16_t at =
        jet::decodeU16(page.data() + jet::kDataPageSlotsOffset + 2 * maps.free.row) &
        jet::kRowOffsetMask;
    ASSERT_EQ(page[at], 0x00) << "an inline map";
    // Start page 0x00100000, and the bitmap's first page in the map.
    overwrite(file, uint64_t(maps.free.page) * jet::kPageSize + at + 1,
              std::string("\x00\x00\x10\x00\x01", 5));
    return;
  }
  FAIL() << "no long-value maps of " << column;
}

// The map of the pages of a films index, or of the films table's pages with room, is of a type
// no map has. Reading the films and walking the index does not show it; dropping the index or
// emptying the table reads the map.
void damageFilmsMap(const fs::path& file, const std::string& index) {
  const jet::TableDef films = jet::Database::open(file.string()).tableDef("FILMY");
  jet::UsageMapRef map = films.freeSpacePages;
  if (!index.empty()) {
    const jet::LogicalIndex* logical = films.findIndex(index);
    ASSERT_NE(logical, nullptr) << index;
    for (const jet::RealIndex& real : films.realIndexes) {
      if (real.number == logical->realIndex) map = {real.usageMapPage, real.usageMapRow};
    }
  }
  const std::vector<uint8_t> page = pageOf(file, map.page);
  const uint16_t at =
      jet::decodeU16(page.data() + jet::kDataPageSlotsOffset + 2 * map.row) & jet::kRowOffsetMask;
  overwrite(file, uint64_t(map.page) * jet::kPageSize + at, "\x07");
}

// A catalogue with a damaged films page: the user is told the file is damaged and how it can be
// mended, and the file stays as it was.
TEST(ConversionRun, ADamagedCatalogueIsLeftAsItWasAndTheUserToldItIsDamaged) {
  Folder folder("damaged");
  const fs::path file = folder.generate("kino.mdb", 10);
  damageFirstFilmsRow(file);
  folder.before["kino.mdb"] = readBytes(file);

  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kFailed);
  const auto said = view.said();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(
      said[1].rfind("box 0 Informacja: Wystąpił nieznany błąd konwersji dla bazy: kino.mdb", 0), 0u)
      << said[1];
  EXPECT_NE(said[1].find("\nPlik bazy jest uszkodzony; można go naprawić w programie Access "
                         "(Kompaktuj i napraw bazę danych). Baza pozostała bez zmian."),
            std::string::npos)
      << said[1];
  EXPECT_TRUE(folder.unchanged("kino.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
}

// A catalogue whose system catalogue is damaged where the new table must be entered: creating
// Seriale fails and the run ends as described, and the user is also told the file is damaged.
TEST(ConversionRun, ADamagedSystemCatalogueEndsTheRunAndTheUserIsToldItIsDamaged) {
  Folder folder("damaged-catalogue");
  const fs::path file = folder.generate("kino.mdb", 10);
  testsupport::damageCatalogueIndex(file);
  if (::testing::Test::HasFatalFailure()) return;
  folder.before["kino.mdb"] = readBytes(file);

  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kRunEnded);
  EXPECT_EQ(view.said(), (std::vector<std::string>{
                             "box 3 Błąd: Nieznany błąd w trakcie tworzenia nowej tabeli.\nPlik "
                             "bazy jest uszkodzony; można go naprawić w programie Access "
                             "(Kompaktuj i napraw bazę danych). Baza pozostała bez zmian."}));
  EXPECT_TRUE(folder.unchanged("kino.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
}

// The tables in which the engine's consistency walk finds a problem.
std::set<std::string> tablesWithProblems(const fs::path& file) {
  std::ostringstream out;
  try {
    jetdump::checkDatabase(jet::Database::open(file.string()), out);
  } catch (const jet::Error& e) {
    return {std::string("(the file: ") + e.what() + ")"};
  }
  std::set<std::string> tables;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string rest = line.substr(colon + 2);
    if (rest != "ok" && rest.rfind("note: ", 0) != 0) tables.insert(line.substr(0, colon));
  }
  return tables;
}

// Catalogues damaged at random, a few bytes of a page, a page in another's place or a run of
// zeros: whatever the damage, the run ends normally and the file is either left byte for byte as
// it was, with nothing beside it, or converted with the original as its backup and no table
// damaged that was sound before. A failure names the damage as its cause.
TEST(ConversionRun, ACatalogueDamagedAnywhereIsLeftAsItWasOrConvertedWithoutNewDamage) {
  Folder source("damaged-anywhere-source");
  const std::string sound = readBytes(source.generate("kino.mdb", 40));
  const size_t pages = sound.size() / jet::kPageSize;
  std::mt19937 random(20261215);
  std::map<DatabaseOutcome, int> outcomes;
  for (int trial = 0; trial < 90; ++trial) {
    std::string damaged = sound;
    const size_t page = 1 + random() % (pages - 1);
    char* at = damaged.data() + page * jet::kPageSize;
    std::string how;
    switch (trial % 3) {
      case 0:
        how = "bytes";
        for (int n = 1 + int(random() % 8); n > 0; --n)
          at[random() % jet::kPageSize] = char(random());
        break;
      case 1: {
        how = "a page in another's place";
        const size_t other = 1 + random() % (pages - 1);
        std::copy_n(sound.data() + other * jet::kPageSize, jet::kPageSize, at);
        break;
      }
      default:
        how = "zeros";
        std::fill_n(at + random() % (jet::kPageSize - 64), 1 + random() % 64, '\0');
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + how + " on page " +
                 std::to_string(page));
    Folder folder("damaged-anywhere");
    std::ofstream(folder.path("kino.mdb"), std::ios::binary) << damaged;
    folder.before["kino.mdb"] = damaged;

    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    const DatabaseOutcome outcome = outcomeOf(run, "kino.mdb");
    ++outcomes[outcome];
    if (outcome != DatabaseOutcome::kConverted) {
      EXPECT_TRUE(folder.unchanged("kino.mdb"));
      EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
      // A failure on a damaged file names the damage as its cause.
      const std::string& detail = reportOf(run, "kino.mdb")->detail;
      if (outcome == DatabaseOutcome::kFailed && app::damageOf(folder.path("kino.mdb"))) {
        EXPECT_NE(detail.find("\nPlik bazy jest uszkodzony"), std::string::npos) << detail;
      }
      continue;
    }
    EXPECT_EQ(readBytes(folder.path("kino.mdb.bak")), damaged);
    EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"kino.mdb", "kino.mdb.bak"}));
    const std::set<std::string> before = tablesWithProblems(folder.path("kino.mdb.bak"));
    for (const std::string& table : tablesWithProblems(folder.path("kino.mdb")))
      EXPECT_TRUE(before.count(table)) << table << " was damaged by the conversion";
  }
  // The damage is meant to reach both ends.
  EXPECT_GT(outcomes[DatabaseOutcome::kConverted], 0);
  EXPECT_GT(outcomes[DatabaseOutcome::kFailed], 0);
}

// A table whose property blob (MSysObjects.LvProp) is there but zero bytes long has no
// properties: it is neither refused as damaged nor read as a blob. Its catalogue row is written
// again by our writer with the empty value in place of the blob, for the films table and for
// the people table beside it; the file then reads, checks clean, and converts.
TEST(ConversionRun, ACatalogueWhoseTablesHaveEmptyPropertyBlobsIsReadCheckedAndConverted) {
  const fs::path source = catalogueFixture("default.mdb");
  REQUIRE_FIXTURE(source);
  Folder folder("empty-property-blobs");
  const fs::path file = folder.add("kino.mdb", source);
  const std::set<std::string> emptied = {"FILMY", "OSOBY"};
  const auto hasProperties = [](const jet::ColumnDef& column) {
    const jet::ColumnProperties& p = column.properties;
    return p.required || p.allowZeroLength || p.defaultValue || p.description;
  };
  size_t rowsBefore = 0;
  {
    jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadWrite);
    const jet::TableDef films = db.tableDef("FILMY");
    rowsBefore = size_t(films.rowCount);
    ASSERT_TRUE(std::any_of(films.columns.begin(), films.columns.end(), hasProperties))
        << "the films table has no property to lose";
    jet::TableWriter objects = db.openTable("MSysObjects");
    const jet::TableDef& def = objects.definition();
    const size_t name = size_t(def.findColumn("Name") - def.columns.data());
    const size_t lvProp = size_t(def.findColumn("LvProp") - def.columns.data());
    std::vector<std::pair<jet::RowId, std::vector<jet::Value>>> rows;
    for (jet::RowCursor scan = db.scan(def); scan.next();) {
      const std::vector<jet::Value>& values = scan.values();
      if (!values[name].is<std::string>() || !emptied.count(values[name].as<std::string>()))
        continue;
      ASSERT_TRUE(values[lvProp].is<jet::Value::Bytes>()) << values[name].as<std::string>();
      ASSERT_FALSE(values[lvProp].as<jet::Value::Bytes>().empty());
      rows.emplace_back(scan.rowId(), values);
    }
    ASSERT_EQ(rows.size(), emptied.size());
    for (auto& [row, values] : rows) {
      objects.remove(row);
      values[lvProp] = jet::Value::bytes({});
      objects.insert(values);
    }
    objects.finish();
    db.flush();
  }
  folder.before["kino.mdb"] = readBytes(file);
  {
    const jet::Database db = jet::Database::open(file.string());
    const jet::TableDef objects = db.tableDef("MSysObjects");
    const size_t name = size_t(objects.findColumn("Name") - objects.columns.data());
    const size_t lvProp = size_t(objects.findColumn("LvProp") - objects.columns.data());
    size_t seen = 0;
    for (jet::RowCursor scan = db.scan(objects); scan.next();) {
      const jet::Value& blob = scan.values()[lvProp];
      const jet::Value& named = scan.values()[name];
      if (!named.is<std::string>() || !emptied.count(named.as<std::string>())) continue;
      ++seen;
      EXPECT_TRUE(blob.is<jet::Value::Bytes>() && blob.as<jet::Value::Bytes>().empty())
          << "the blob is not there and empty";
    }
    EXPECT_EQ(seen, emptied.size());
    for (const std::string& table : emptied) {
      SCOPED_TRACE(table);
      jet::TableDef def;
      try {
        def = db.tableDef(table);
      } catch (const jet::Error& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      for (const jet::ColumnDef& column : def.columns)
        EXPECT_FALSE(hasProperties(column)) << column.name;
      size_t rows = 0;
      for (jet::RowCursor scan = db.scan(def); scan.next();) ++rows;
      EXPECT_EQ(rows, def.rowCount);
      if (table == "FILMY") {
        EXPECT_EQ(rows, rowsBefore);
      }
    }
  }
  EXPECT_EQ(tablesWithProblems(file), std::set<std::string>{});
  // Converted as any catalogue, checked with our reader alone: mdb-export does not take an empty
  // blob for no properties (it says "Unrecognized format." and writes lines of blanks among or
  // instead of the table's rows).
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_TRUE(view.said().empty()) << view.said().front();
  ASSERT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
  const fs::path backup = folder.path("kino.mdb.bak");
  EXPECT_EQ(readBytes(backup), folder.before.at("kino.mdb")) << "the backup is the original";
  expectNewLayout(file, "FILMY");
  expectRebuiltAsForeseen(backup, file, "FILMY");
  EXPECT_EQ(tablesWithProblems(file), std::set<std::string>{});
}

// A system failure while the rows are copied: a catalogue that would pass Access's 2 GB, a disk
// that fills up, a medium that fails or goes away. The engine's error is wrapped by the layers it
// passes on its way up; the user is told what happened, and the original stays as it was.
TEST(ConversionRun, ASystemFailureWhileCopyingRowsIsNamedAndLeavesTheOriginal) {
  struct Case {
    jet::ErrorCode code;
    int systemError;
    const char* cause;
  };
  const Case cases[] = {
      {jet::ErrorCode::kTooLarge, EFBIG,
       "Po konwersji baza przekroczyłaby 2 GB, największy rozmiar bazy programu Access. Baza "
       "pozostała bez zmian."},
      {jet::ErrorCode::kIo, ENOSPC, "Za mało miejsca na dysku. Baza pozostała bez zmian."},
      {jet::ErrorCode::kIo, EIO,
       "Błąd odczytu lub zapisu dysku; nośnik mógł zostać odłączony lub może być uszkodzony. "
       "Baza pozostała bez zmian."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Folder folder("system-failure");
    folder.generate("kino.mdb", 10);
    int passes = 0;
    app::setFaultHook([&](std::string_view at) {
      if (at != "patch.append" || ++passes != 5) return;
      try {
        throw jet::Error(c.code, "kino.mdb.mvxpatch: cannot write page 90", c.systemError);
      } catch (const jet::Error&) {
        std::throw_with_nested(std::runtime_error("AppendRecord failed"));
      }
    });
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    app::setFaultHook(nullptr);

    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kFailed);
    EXPECT_EQ(view.said(),
              (std::vector<std::string>{"warning beep",
                                        "box 0 Informacja: Wystąpił nieznany błąd konwersji dla "
                                        "bazy: kino.mdb tabela: FILMY\n" +
                                            std::string(c.cause)}));
    expectUntouchedThenConverted(folder, "kino.mdb");
  }
}

// The same on a real disk that fills up at each step: whatever write meets the full disk, the
// original stays byte for byte, the user is told, and once there is room again a later run
// converts it. A step after which nothing more needs room may still end in a converted file.
TEST(ConversionRun, ADiskFillingUpAtAnyStepLeavesTheOriginalAndALaterRunConverts) {
  testsupport::SmallDisk disk("disk", 48 << 20);
  REQUIRE_AVAILABLE(disk);
  std::vector<std::string> steps(app::kPatchSteps.begin(), app::kPatchSteps.end());
  for (const char* guardStep : {"copy", "verify", "commit.backup", "commit.rename"})
    steps.push_back(guardStep);
  std::vector<std::string> failedAt;
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    Folder folder = Folder::in(disk.root(), "catalogues");
    folder.generate("kino.mdb", 2000);
    int passes = 0;
    app::setFaultHook([&](std::string_view at) {
      if (at == step && ++passes == (step == "patch.append" ? 500 : 1)) disk.fill();
    });
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    app::setFaultHook(nullptr);
    disk.makeRoom();

    EXPECT_GT(passes, 0) << "the step was never passed";
    if (outcomeOf(run, "kino.mdb") == DatabaseOutcome::kConverted) {
      expectConverted(folder, "kino.mdb", "FILMY");
      continue;
    }
    failedAt.push_back(step);
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kFailed);
    const auto said = view.said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], "warning beep");
    EXPECT_NE(said[1].find("Za mało miejsca na dysku"), std::string::npos) << said[1];
    expectUntouchedThenConverted(folder, "kino.mdb");
  }
  // The new table's pages come first: a disk full from the start must be met.
  EXPECT_NE(std::find(failedAt.begin(), failedAt.end(), "patch.seriale"), failedAt.end());
}

// A catalogue on an exFAT stick: no hard links, so the backup is a copy of the original. Room
// for it is asked for before any change; the catalogue is converted like anywhere else; a run
// killed while the copy is made leaves no half backup; a failure after the backup was made takes
// it away with the work copy, and a disk that fills up before the backup is made leaves the
// original as it was and says why; a write to the original while the backup is copied keeps the
// original in place.
TEST(ConversionRun, OnADiskWithoutHardLinksTheBackupIsACopyThatNeedsRoomAndGoesWithAFailure) {
  testsupport::ExfatDisk disk("stick", 64 << 20);
  REQUIRE_AVAILABLE(disk);
  {
    // Room for the work copy, not for the backup as well: refused before any change.
    SCOPED_TRACE("refused");
    Folder folder = Folder::in(disk.root(), "refused");
    const fs::path big = folder.generate("kino.mdb", 4500);
    const uintmax_t size = fs::file_size(big);
    ASSERT_LE(app::requiredFreeSpace(size, false), disk.freeBytes());
    ASSERT_GT(app::requiredFreeSpace(size, true), disk.freeBytes());
    expectRefused(folder, "kino.mdb", "Za mało miejsca na dysku dla bazy kino.mdb");
    EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
    fs::remove_all(folder.dir);
  }
  {
    SCOPED_TRACE("converted");
    Folder folder = Folder::in(disk.root(), "converted");
    folder.generate("kino.mdb", 2000);
    expectConvertedByARun(folder, "kino.mdb");
  }
  {
    // The work copy a killed run left is removed before the new one is made: its room counts as
    // free, on a stick that has just enough with it and too little without.
    SCOPED_TRACE("a work copy left by a killed run");
    Folder folder = Folder::in(disk.root(), "leftover");
    const fs::path db = folder.generate("kino.mdb", 2000);
    const uintmax_t size = fs::file_size(db);
    fs::copy_file(db, db.string() + ".mvxpatch");
    const uintmax_t required = app::requiredFreeSpace(size, true);
    const fs::path ballast = disk.root() / "ballast";
    ASSERT_GT(disk.freeBytes() + size / 2, required);
    std::ofstream(ballast).close();
    fs::resize_file(ballast, disk.freeBytes() + size / 2 - required);
    ASSERT_LT(disk.freeBytes(), required);
    ASSERT_GE(disk.freeBytes() + size, required);
    expectConvertedByARun(folder, "kino.mdb");
    fs::remove(ballast);
    fs::remove_all(folder.dir);
  }
  {
    // Killed as the backup copy is written: no file bears a backup's name before the copy is
    // whole and on disk, and the next run clears what was left and converts.
    SCOPED_TRACE("killed");
    Folder folder = Folder::in(disk.root(), "killed");
    folder.generate("kino.mdb", 2000);
    const pid_t child = ::fork();
    if (child == 0) {
      app::setFaultHook([](std::string_view at) {
        if (at == "commit.backup-copy") ::raise(SIGKILL);
      });
      RecordingView view;
      ConversionRun(view, folder.program()).ConvertDatabases();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill never came";
    EXPECT_TRUE(folder.unchanged("kino.mdb"));
    for (const std::string& entry : folderEntries(folder.dir))
      EXPECT_EQ(entry.find("kino.mdb.bak"), std::string::npos) << entry;
    RecordingView view;
    ConversionRun later(view, folder.program());
    later.ConvertDatabases();
    EXPECT_EQ(outcomeOf(later, "kino.mdb"), DatabaseOutcome::kConverted);
    expectConverted(folder, "kino.mdb", "FILMY");
    EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"kino.mdb", "kino.mdb.bak"}));
    fs::remove_all(folder.dir);
  }
  for (const std::string step :
       {"commit.backup-copy", "commit.backup", "commit.rename", "no room for the backup"}) {
    SCOPED_TRACE(step);
    Folder folder = Folder::in(disk.root(), "failed");
    folder.generate("kino.mdb", 2000);
    // The disk fills up while the work copy is verified: the backup copy comes next.
    const bool full = step == "no room for the backup";
    app::setFaultHook([&](std::string_view at) {
      if (full && at == "verify") disk.fill();
      if (at == step) throw std::runtime_error("injected at " + step);
    });
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    app::setFaultHook(nullptr);
    disk.makeRoom();

    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kFailed);
    const auto said = view.said();
    ASSERT_EQ(said.size(), 2u);
    if (full) {
      EXPECT_NE(said[1].find("Za mało miejsca na dysku na kopię zapasową bazy kino.mdb. Baza "
                             "pozostała bez zmian."),
                std::string::npos)
          << said[1];
    }
    expectUntouchedThenConverted(folder, "kino.mdb");
  }
  {
    // Another program writes to the original while the backup copy is made, which takes a while
    // on a stick: the write is in the original, the backup would miss it, so nothing replaces it.
    SCOPED_TRACE("written to while the backup is copied");
    Folder folder = Folder::in(disk.root(), "written");
    folder.generate("kino.mdb", 2000);
    app::setFaultHook([&](std::string_view at) {
      if (at == "commit.backup-copy")
        std::ofstream(folder.path("kino.mdb"), std::ios::app | std::ios::binary)
            << std::string(jet::kPageSize, '\0');
    });
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    app::setFaultHook(nullptr);
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kFailed);
    const auto said = view.said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("inny program zmienił bazę kino.mdb"), std::string::npos) << said[1];
    EXPECT_EQ(fs::file_size(folder.path("kino.mdb")),
              folder.before.at("kino.mdb").size() + jet::kPageSize);
    EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
  }
}

// A folder that takes no new file (here immutable, which holds for root too) cannot hold the
// work copy: the database is refused before any change and converts once the folder allows it.
TEST(ConversionRun, AFolderThatTakesNoNewFileIsRefusedBeforeAnyChange) {
  Folder folder("sealed");
  folder.generate("kino.mdb", 10);
  {
    testsupport::Immutable seal(folder.dir);
    REQUIRE_AVAILABLE(seal);
    expectRefused(folder, "kino.mdb", "nie można zapisywać");
  }
  expectUntouchedThenConverted(folder, "kino.mdb");
}

// A file the user may not write (here immutable, which holds for root too, as a read-only file
// does for everyone else) cannot even be opened for the patch. It is judged as a writable one
// would be: an old catalogue is refused with the reason, not reported as an unknown failure, and
// converts once it may be written; one that needs the earlier patch is told so; one that needs
// no patch is left alone without a word.
TEST(ConversionRun, AFileThatCannotBeWrittenIsJudgedAsAWritableOneAndRefusedWithTheReason) {
  REQUIRE_FIXTURE(catalogueFixture("patched.mdb"));
  Folder folder("read-only");
  folder.generate("kino.mdb", 10);
  for (const char* other : {"patched.mdb", "no-filmy.mdb", "no-serid.mdb"})
    folder.add(other, catalogueFixture(other));
  {
    std::vector<std::unique_ptr<testsupport::Immutable>> seals;
    for (const char* name : {"kino.mdb", "patched.mdb", "no-filmy.mdb", "no-serid.mdb"}) {
      seals.push_back(std::make_unique<testsupport::Immutable>(folder.path(name)));
      REQUIRE_AVAILABLE(*seals.back());
    }
    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kRefused);
    EXPECT_EQ(outcomeOf(run, "patched.mdb"), DatabaseOutcome::kPatchedAlready);
    EXPECT_EQ(outcomeOf(run, "no-filmy.mdb"), DatabaseOutcome::kNotCatalogue);
    EXPECT_EQ(outcomeOf(run, "no-serid.mdb"), DatabaseOutcome::kNeedsEarlierPatch);
    std::vector<std::string> said = view.said();
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{"box 0 Informacja: Nie można przekonwertować bazy: "
                                              "kino.mdb\nPlik bazy kino.mdb jest tylko do "
                                              "odczytu. Zezwól na zapis do tego pliku i "
                                              "uruchom patch ponownie.\nBaza pozostała bez "
                                              "zmian.",
                                              "default beep",
                                              "plain Tabela FILMY wymaga patcha mvx_1.2.6.2-02_k.",
                                              "warning beep"}));
    for (const char* name : {"kino.mdb", "patched.mdb", "no-filmy.mdb", "no-serid.mdb"})
      EXPECT_TRUE(folder.unchanged(name)) << name;
  }
  for (const char* other : {"patched.mdb", "no-filmy.mdb", "no-serid.mdb"})
    fs::remove(folder.path(other));
  expectUntouchedThenConverted(folder, "kino.mdb");
}

TEST(ConversionRun, CreatingSerialeFailingEndsTheRunBeforeTheNextDatabase) {
  Folder folder("seriale-fails");
  folder.generate("a.mdb", 10, 1);
  folder.generate("b.mdb", 10, 2);
  int passes = 0;
  app::setFaultHook([&](std::string_view at) {
    if (at == "patch.seriale" && ++passes == 1) throw std::runtime_error("injected");
  });
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  app::setFaultHook(nullptr);

  EXPECT_EQ(passes, 1);
  EXPECT_EQ(
      view.said(),
      (std::vector<std::string>{"box 3 Błąd: Nieznany błąd w trakcie tworzenia nowej tabeli."}));
  EXPECT_TRUE(run.report().endedEarly);
  EXPECT_TRUE(run.report().anyFailed());
  ASSERT_EQ(run.report().databases.size(), 2u);
  EXPECT_EQ(run.report().databases[0].outcome, DatabaseOutcome::kRunEnded);
  EXPECT_EQ(run.report().databases[1].outcome, DatabaseOutcome::kNotProcessed);
  EXPECT_TRUE(folder.unchanged("a.mdb"));
  EXPECT_TRUE(folder.unchanged("b.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"a.mdb", "b.mdb"}));
}

// Damage in the old films table's indexes does not keep the patch away (they are rebuilt). When
// creating Seriale then fails for a reason of its own, the user is still told the file is damaged.
TEST(ConversionRun, CreatingSerialeFailingOnADamagedFileNamesTheDamage) {
  Folder folder("seriale-fails-damaged");
  const fs::path db = folder.generate("kino.mdb", 20);
  damageIndexEntry(db, "FILMY", "T_ORG");
  folder.before["kino.mdb"] = readBytes(db);
  app::setFaultHook([](std::string_view at) {
    if (at == "patch.seriale") throw std::runtime_error("injected");
  });
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  app::setFaultHook(nullptr);

  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kRunEnded);
  EXPECT_EQ(view.said(), (std::vector<std::string>{
                             "box 3 Błąd: Nieznany błąd w trakcie tworzenia nowej tabeli.\nPlik "
                             "bazy jest uszkodzony; można go naprawić w programie Access "
                             "(Kompaktuj i napraw bazę danych). Baza pozostała bez zmian."}));
  EXPECT_TRUE(folder.unchanged("kino.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
}

// The window is let breathe by the clock, not by the row: a clock that stands still gives no
// breath while rows are copied, one that moves 10 ms per row gives one every fourth row.
TEST(ConversionRun, TheWindowBreathesAtMostThirtyTimesASecondWhileRowsAreCopied) {
  struct Case {
    std::chrono::milliseconds perCall;
    int films;
    int breathsWhileCopying;
  };
  for (const Case& c :
       {Case{std::chrono::milliseconds(0), 2000, 0}, Case{std::chrono::milliseconds(10), 2000, 500},
        Case{std::chrono::milliseconds(40), 10, 10}}) {
    SCOPED_TRACE(c.perCall.count());
    Folder folder("breath-" + std::to_string(c.perCall.count()));
    folder.generate("kino.mdb", static_cast<uint32_t>(c.films));
    RecordingView view;
    ConversionRun run(view, folder.program());
    auto now = std::chrono::steady_clock::time_point{};
    run.setClock([&] { return now += c.perCall; });
    // The breaths from the first row to the last; the copy, the check and the replace of the
    // file breathe by the wall clock, as long as they take.
    int atFirstRow = -1, afterLastRow = -1;
    app::setFaultHook([&](std::string_view step) {
      if (step == "patch.append" && atFirstRow < 0) atFirstRow = view.breaths;
      if (step == "patch.close") afterLastRow = view.breaths;
    });
    bool fullBarShown = false;
    view.onBreath = [&] {
      fullBarShown = fullBarShown || (afterLastRow >= 0 && view.position == c.films);
    };
    run.ConvertDatabases();
    app::setFaultHook(nullptr);
    EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
    EXPECT_EQ(view.steps, c.films);
    EXPECT_EQ(afterLastRow - atFirstRow, c.breathsWhileCopying);
    // One more breath after the last row shows the full bar.
    EXPECT_TRUE(fullBarShown);
  }
}

// The copy of the file, its check and its replace run while the window breathes: a big catalogue
// on a slow disk takes seconds there, with the bar full and nothing else to show.
TEST(ConversionRun, TheWindowBreathesWhileTheFileIsCopiedCheckedAndReplaced) {
  Folder folder("breath-guard");
  folder.generate("kino.mdb", 10);
  RecordingView view;
  ConversionRun run(view, folder.program());
  // Each step of the guard made slow; the hook runs where the step runs.
  std::atomic<int> slowSteps = 0;
  app::setFaultHook([&](std::string_view step) {
    if (step == "copy" || step == "verify" || step == "commit.rename") {
      ++slowSteps;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::vector<int> breathsAt;  // the slow steps begun at each breath
  view.onBreath = [&] { breathsAt.push_back(slowSteps); };
  run.ConvertDatabases();
  app::setFaultHook(nullptr);
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
  for (int step = 1; step <= 3; ++step) {
    EXPECT_GE(std::count(breathsAt.begin(), breathsAt.end(), step), 3)
        << "breaths while slow step " << step << " ran";
  }
}

TEST(ConversionRun, AStopAskedForWhileRowsAreCopiedLeavesTheOriginalAndEndsTheRun) {
  Folder folder("stop");
  folder.generate("a.mdb", 10, 1);
  folder.generate("b.mdb", 10, 2);
  RecordingView view;
  bool stop = false;
  view.onBreath = [&] { stop = true; };
  view.stop = [&] { return stop; };
  ConversionRun run(view, folder.program());
  auto now = std::chrono::steady_clock::time_point{};
  run.setClock([&] { return now += std::chrono::milliseconds(50); });
  run.ConvertDatabases();

  EXPECT_TRUE(run.report().endedEarly);
  ASSERT_EQ(run.report().databases.size(), 2u);
  EXPECT_EQ(run.report().databases[0].outcome, DatabaseOutcome::kStopped);
  EXPECT_EQ(run.report().databases[1].outcome, DatabaseOutcome::kNotProcessed);
  EXPECT_TRUE(view.said().empty());
  EXPECT_TRUE(folder.unchanged("a.mdb"));
  EXPECT_TRUE(folder.unchanged("b.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"a.mdb", "b.mdb"}));
}

// A stop asked for while the guard copies, checks or replaces a file lets that step finish, and
// the run ends before the next database.
TEST(ConversionRun, AStopAskedForWhileAFileIsReplacedEndsTheRunBeforeTheNextDatabase) {
  Folder folder("stop-commit");
  folder.generate("a.mdb", 10, 1);
  folder.generate("b.mdb", 10, 2);
  RecordingView view;
  std::atomic<bool> stop = false;
  view.stop = [&] { return stop.load(); };
  app::setFaultHook([&](std::string_view at) {
    if (at == "commit.rename") stop = true;
  });
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  app::setFaultHook(nullptr);

  EXPECT_TRUE(run.report().endedEarly);
  ASSERT_EQ(run.report().databases.size(), 2u);
  EXPECT_EQ(run.report().databases[0].outcome, DatabaseOutcome::kConverted);
  EXPECT_EQ(run.report().databases[1].outcome, DatabaseOutcome::kNotProcessed);
  EXPECT_TRUE(folder.unchanged("b.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"a.mdb", "a.mdb.bak", "b.mdb"}));
}

// The old films table's indexes are rebuilt, so damage in them does not keep the patch away;
// when the replace is then refused, the user is told why, not that the file is damaged.
TEST(ConversionRun, AReplaceRefusedAfterTheCheckIsNamedAsItIsOnAFileWithDamagedFilmsIndexes) {
  Folder folder("replace-refused");
  const fs::path db = folder.generate("kino.mdb", 20);
  damageIndexEntry(db, "FILMY", "T_ORG");
  folder.before["kino.mdb"] = readBytes(db);
  const fs::path lock = folder.path("kino.ldb");
  app::setFaultHook([&](std::string_view at) {
    if (at == "commit.backup") std::ofstream(lock).close();
  });
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  app::setFaultHook(nullptr);

  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kFailed);
  const auto said = view.said();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("otworzył inny program"), std::string::npos) << said[1];
  EXPECT_TRUE(folder.unchanged("kino.mdb"));
  EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{"kino.ldb", "kino.mdb"}));
}

TEST(ConversionRun, AStartWhileARunIsUnderWayChangesNothing) {
  Folder folder("reentry");
  folder.generate("kino.mdb", 10);
  RecordingView view;
  ConversionRun run(view, folder.program());
  int inner = 0;
  view.onBreath = [&] {
    if (!run.running()) return;
    const size_t events = view.events.size();
    run.ConvertDatabases();  // what a click on "&Start" does while rows are copied
    ++inner;
    EXPECT_EQ(view.events.size(), events);
    EXPECT_TRUE(run.running());
  };
  auto now = std::chrono::steady_clock::time_point{};
  run.setClock([&] { return now += std::chrono::milliseconds(50); });
  run.ConvertDatabases();
  EXPECT_GT(inner, 0);
  EXPECT_FALSE(run.running());
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kConverted);
  EXPECT_EQ(view.steps, 10);
}

// A path the connection string cannot name is refused before anything is opened: a ";" would
// end the file's name early and open another file.
TEST(ConversionRun, ANameHoldingASemicolonIsRefusedAndTheOtherFileUntouched) {
  Folder folder("semicolon");
  folder.generate("kino;x.mdb", 10);
  folder.generate("kino", 10, 5);  // what "Data Source=…/kino;x.mdb" would name
  RecordingView view;
  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  EXPECT_EQ(outcomeOf(run, "kino;x.mdb"), DatabaseOutcome::kRefused);
  EXPECT_TRUE(folder.unchanged("kino;x.mdb"));
  EXPECT_TRUE(folder.unchanged("kino"));
  const auto said = view.said();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("średnik (;)"), std::string::npos) << said[1];
}

// The same for a link whose name is plain but whose file lies in a folder whose name holds a
// ";": the work copy is made and opened there, and the file the cut name gives must not be
// patched in its stead.
TEST(ConversionRun, ALinkIntoAFolderWhoseNameHoldsASemicolonIsRefusedAndTheOtherFileUntouched) {
  Folder data("semicolon-data");
  fs::create_directory(data.path("a;b"));
  data.generate("a;b/kino.mdb", 10);
  data.generate("a", 10, 5);  // what "Data Source=…/a;b/kino.mdb.mvxpatch" would name
  Folder program("semicolon-program");
  fs::create_symlink(data.path("a;b/kino.mdb"), program.path("kino.mdb"));
  RecordingView view;
  ConversionRun run(view, program.program());
  run.ConvertDatabases();
  EXPECT_EQ(outcomeOf(run, "kino.mdb"), DatabaseOutcome::kRefused);
  EXPECT_TRUE(data.unchanged("a;b/kino.mdb"));
  EXPECT_TRUE(data.unchanged("a"));
  EXPECT_EQ(folderEntries(data.path("a;b")), std::vector<std::string>{"kino.mdb"});
  const auto said = view.said();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[1].find("średnik (;)"), std::string::npos) << said[1];
}

// The work copy and the backup are named after the catalogue with an ending added
// (".mvxpatch", ".bak"): a name too long to take the ending is refused before any change, by the
// check as by the run, and the run goes on with the next catalogue.
TEST(ConversionRun, ANameTooLongForTheCopiesBesideItIsRefusedAndTheRunGoesOn) {
  const size_t nameMax =
      size_t(::pathconf(testsupport::scratchDir("long-names").c_str(), _PC_NAME_MAX));
  ASSERT_GT(nameMax, 20u);
  const size_t work = std::string_view(".mvxpatch").size();
  for (const size_t length : {nameMax - work, nameMax - work + 1, nameMax - 3, nameMax}) {
    SCOPED_TRACE(length);
    Folder folder("long-name-" + std::to_string(length));
    const std::string name = std::string(length - 4, 'f') + ".mdb";
    folder.generate(name, 10);
    folder.generate("z.mdb", 10, 5);
    const bool fits = length + work <= nameMax;

    RecordingView checkView;
    ConversionRun check(checkView, folder.program());
    check.CheckDatabases();
    EXPECT_EQ(outcomeOf(check, name),
              fits ? DatabaseOutcome::kWouldConvert : DatabaseOutcome::kRefused);

    RecordingView view;
    ConversionRun run(view, folder.program());
    run.ConvertDatabases();
    EXPECT_EQ(outcomeOf(run, "z.mdb"), DatabaseOutcome::kConverted);
    if (fits) {
      EXPECT_EQ(outcomeOf(run, name), DatabaseOutcome::kConverted);
      expectConverted(folder, name, "FILMY");
      continue;
    }
    EXPECT_EQ(outcomeOf(run, name), DatabaseOutcome::kRefused);
    const std::vector<std::string> said = view.said();
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("jest za długa"), std::string::npos) << said.back();
    EXPECT_TRUE(folder.unchanged(name));
    EXPECT_EQ(folderEntries(folder.dir), (std::vector<std::string>{name, "z.mdb", "z.mdb.bak"}));
  }
}

// On an exFAT stick the limit is 255 characters, not bytes: a Polish name longer than 255 bytes
// with the endings converts there, and an ASCII one is refused once the name of the backup's
// copy in the making (".mvxpatch-bak", the longest ending, needed where there are no hard links)
// would pass 255 characters, by the check as by the run.
TEST(ConversionRun, OnAStickNamesAreAsLongAsItsCharacterLimitAllows) {
  testsupport::ExfatDisk disk("long-names-stick", 64 << 20);
  REQUIRE_AVAILABLE(disk);
  std::string polish;
  while (polish.size() < 240) polish += "ą";  // 120 characters, 240 bytes
  const struct {
    std::string name;
    bool converts;
  } cases[] = {{polish + ".mdb", true},
               {std::string(255 - 13 - 4, 'f') + ".mdb", true},
               {std::string(255 - 13 - 3, 'f') + ".mdb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder = Folder::in(disk.root(), "names");
    folder.generate(c.name, 10);
    RecordingView checkView;
    ConversionRun check(checkView, folder.program());
    check.CheckDatabases();
    EXPECT_EQ(outcomeOf(check, c.name),
              c.converts ? DatabaseOutcome::kWouldConvert : DatabaseOutcome::kRefused);
    if (c.converts) {
      expectConvertedByARun(folder, c.name);
    } else {
      expectRefused(folder, c.name, "jest za długa");
      EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{c.name});
    }
    fs::remove_all(folder.dir);
  }
}

// The patched file is a copy made by whoever runs the patch, and it takes the original's name.
// Run by another user than the file's owner (a shared folder, or a sticky one such as /tmp), it
// would hand the catalogue over to that user: refused before any change, as is a file whose
// group the user is not in. Where the user owns the file and belongs to its group, the group is
// kept.
TEST(ConversionRun, ACatalogueThatWouldChangeHandsIsRefusedAndTheGroupIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test needs root, to run the patch as other users";
  constexpr uid_t kOwner = 46101, kUser = 46102;
  constexpr gid_t kShared = 46201, kUsersOwn = 46202;
  const struct {
    const char* name;
    uid_t fileOwner;
    fs::perms folderMode;
    bool userInShared;
    const char* refusal;  // nullptr: converts
  } cases[] = {
      {"another user's file, shared folder", kOwner, fs::perms(0777), true,
       "a po konwersji należałby do użytkownika 46102"},
      {"another user's file, sticky folder", kOwner, fs::perms(01777), false,
       "a po konwersji należałby do użytkownika 46102"},
      {"own file, group the user is in", kUser, fs::perms(0777), true, nullptr},
      {"own file, group the user is not in", kUser, fs::perms(0777), false,
       "do której użytkownik 46102 nie należy, a po konwersji należałby do grupy 46202"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder("owners-" + std::to_string(n++));
    const fs::path file = folder.generate("kino.mdb", 10);
    if (::chown(file.c_str(), c.fileOwner, kShared) != 0)
      GTEST_SKIP() << "this root may not give files to other users (a user namespace?)";
    fs::permissions(file, fs::perms(0666));
    fs::permissions(folder.dir, c.folderMode);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      const gid_t groups[] = {kShared};
      if (::setgroups(c.userInShared ? 1 : 0, groups) != 0 ||
          ::setresgid(kUsersOwn, kUsersOwn, kUsersOwn) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0)
        ::_exit(100);
      RecordingView view;
      ConversionRun run(view, folder.program());
      run.ConvertDatabases();
      std::string said;
      for (const std::string& line : view.said()) said += line + "\n";
      if (::write(pipe[1], said.data(), said.size()) < 0) ::_exit(101);
      ::_exit(static_cast<int>(outcomeOf(run, "kino.mdb")));
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 101) << "the child could not report";
    if (WEXITSTATUS(status) == 100)
      GTEST_SKIP() << "this root may not take another user's identity (a user namespace?)";
    const auto outcome = static_cast<DatabaseOutcome>(WEXITSTATUS(status));

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (!c.refusal) {
      EXPECT_EQ(outcome, DatabaseOutcome::kConverted) << said;
      EXPECT_EQ(st.st_uid, kUser);
      EXPECT_EQ(st.st_gid, kShared);
      fs::permissions(folder.dir, fs::perms(0755));
      expectConverted(folder, "kino.mdb", "FILMY");
      continue;
    }
    EXPECT_EQ(outcome, DatabaseOutcome::kRefused) << said;
    EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    EXPECT_TRUE(folder.unchanged("kino.mdb"));
    EXPECT_EQ(st.st_uid, c.fileOwner);
    EXPECT_EQ(folderEntries(folder.dir), std::vector<std::string>{"kino.mdb"});
    fs::permissions(folder.dir, fs::perms(0755));
  }
}

// A sample catalogue with one more index on its films table, over `fields` in that order.
void addFilmsIndex(const fs::path& file, const std::string& name,
                   const std::vector<std::string>& fields) {
  jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadWrite);
  jet::IndexSpec index;
  index.name = name;
  for (const std::string& field : fields) index.columns.push_back({field});
  db.createIndex("FILMY", index);
  db.flush();
}

// The check says for every database what the run then does, and changes nothing. Among them
// tables whose rebuild keeps an old field: the run finds that only after it rebuilt the work
// copy, the check foresees it from the indexes. And damaged files, which the run finds only on
// its way (a row it cannot read, a page map it reads when it empties the films table, an index
// of another table that the check of the copy finds as it was in the original): the check reads
// the whole file, and both name the damage, not its effect.
TEST(ConversionRun, ACheckRunForeseesWhatTheRunDoesAndChangesNothing) {
  struct Case {
    std::string file;
    DatabaseOutcome check;
    DatabaseOutcome run;
    const char* detail;  // a part of both the check's and the run's detail; nullptr: none
  };
  const char* const kDamaged =
      "\nPlik bazy jest uszkodzony; można go naprawić w programie Access (Kompaktuj i napraw bazę "
      "danych). Baza pozostała bez zmian.";
  const std::vector<Case> cases = {
      {"default.mdb", DatabaseOutcome::kWouldConvert, DatabaseOutcome::kConverted, nullptr},
      {"patched.mdb", DatabaseOutcome::kPatchedAlready, DatabaseOutcome::kPatchedAlready, nullptr},
      {"no-filmy.mdb", DatabaseOutcome::kNotCatalogue, DatabaseOutcome::kNotCatalogue, nullptr},
      {"no-serid.mdb", DatabaseOutcome::kNeedsEarlierPatch, DatabaseOutcome::kNeedsEarlierPatch,
       "wymaga patcha"},
      {"short.mdb", DatabaseOutcome::kRefused, DatabaseOutcome::kRefused, "38"},
      {"extra-index.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, "usunąć pola KRAJ ("},
      {"lowercase-name.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed,
       "usunąć pola ser_id ("},
      // An index whose first field is a listed one goes, whatever else it covers.
      {"t_org-kraj.mdb", DatabaseOutcome::kWouldConvert, DatabaseOutcome::kConverted, nullptr},
      // One that begins with another field stays and keeps every field it covers.
      {"kraj-t_org.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed,
       "usunąć pól T_ORG, KRAJ ("},
      {"damaged-row.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      {"damaged-map.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      {"damaged-free-space-map.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      {"damaged-films-index-map.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      {"damaged-people-index.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      // The rebuild makes the films table's indexes anew from the rows, so a wrong entry there
      // does no harm; but emptying the table walks each tree, which a lost root page stops,
      // with films or without (the run names the damage, not the field it could not drop).
      {"damaged-films-index-entry.mdb", DatabaseOutcome::kWouldConvert, DatabaseOutcome::kConverted,
       nullptr},
      {"damaged-films-index.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      {"damaged-empty-films-index.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed,
       kDamaged},
      // Pages that a table holds and yet are free, or that two tables hold, come to light only
      // once the patch has taken or given them away: the check reads the maps for them.
      {"damaged-free-page.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
      {"damaged-shared-page.mdb", DatabaseOutcome::kFailed, DatabaseOutcome::kFailed, kDamaged},
  };
  REQUIRE_FIXTURE(catalogueFixture("default.mdb"));
  Folder folder("check");
  addFilmsIndex(folder.generate("t_org-kraj.mdb", 20), "TytulKraj", {"T_ORG", "KRAJ"});
  addFilmsIndex(folder.generate("kraj-t_org.mdb", 20), "KrajTytul", {"KRAJ", "T_ORG"});
  damageFirstFilmsRow(folder.generate("damaged-row.mdb", 20));
  damageLongValueMap(folder.generate("damaged-map.mdb", 20), "OPIS");
  damageFilmsMap(folder.generate("damaged-free-space-map.mdb", 20), "");
  damageFilmsMap(folder.generate("damaged-films-index-map.mdb", 20), "T_ORG");
  damageIndexEntry(folder.generate("damaged-people-index.mdb", 20), "OSOBY", "NAZWISKO");
  damageIndexEntry(folder.generate("damaged-films-index-entry.mdb", 20), "FILMY", "T_ORG");
  zeroIndexRoot(folder.generate("damaged-films-index.mdb", 20), "FILMY", "ODCINEK");
  zeroIndexRoot(folder.generate("damaged-empty-films-index.mdb", 0), "FILMY", "ODCINEK");
  freePeoplePage(folder.generate("damaged-free-page.mdb", 20));
  shareCataloguePage(folder.generate("damaged-shared-page.mdb", 20), "OPIS");
  for (const Case& c : cases) {
    if (fs::exists(folder.path(c.file)))
      folder.before[c.file] = readBytes(folder.path(c.file));
    else
      folder.add(c.file, catalogueFixture(c.file));  // the rest are the shared ones
  }

  const auto expectDetail = [](const ConversionRun& run, const Case& c) {
    if (!c.detail) return;
    const std::string& detail = reportOf(run, c.file)->detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << c.file << ": " << detail;
  };

  RecordingView view;
  ConversionRun check(view, folder.program());
  check.CheckDatabases();
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf(check, c.file), c.check) << c.file;
    expectDetail(check, c);
    EXPECT_TRUE(folder.unchanged(c.file)) << c.file;
  }
  EXPECT_TRUE(view.said().empty());
  EXPECT_EQ(view.steps, 0);
  EXPECT_EQ(folderEntries(folder.dir).size(), cases.size());

  ConversionRun run(view, folder.program());
  run.ConvertDatabases();
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf(run, c.file), c.run) << c.file;
    expectDetail(run, c);
    if (c.run != DatabaseOutcome::kConverted) {
      EXPECT_TRUE(folder.unchanged(c.file)) << c.file;
    }
  }
}

// --- The schema on its own ---

std::vector<cat::OpenedField> newLayout() {
  std::vector<cat::OpenedField> fields;
  for (const auto& f : cat::kFilmFields)
    fields.push_back({std::string(f.name), cat::openedTypeOf(f.daoType),
                      f.daoType == cat::kDbText ? f.size : 0});
  return fields;
}

TEST(CatalogueSchema, TheLayoutCheckAcceptsOnlyTheNewFilmsLayout) {
  using Change = std::function<void(std::vector<cat::OpenedField>&)>;
  const std::vector<std::pair<std::string, Change>> wrong = {
      {"a field missing at the end", [](auto& f) { f.pop_back(); }},
      {"an extra field at the end",
       [](auto& f) {
         f.push_back({"SERIA", {}, 0});
       }},
      {"an undroppable field in front",
       [](auto& f) {
         f.insert(f.begin(), {"KRAJ", ado::FieldType::ftWideString, 50});
         f.erase(f.begin() + 6);  // the new KRAJ could not be added beside it
       }},
      {"two fields swapped", [](auto& f) { std::swap(f[1], f[2]); }},
      {"a text too short", [](auto& f) { f[1].size = 100; }},
      {"a Long opened as Integer", [](auto& f) { f[11].type = ado::FieldType::ftSmallint; }},
      {"a memo opened as text", [](auto& f) { f[9].type = ado::FieldType::ftWideString; }},
      {"a name in other letters", [](auto& f) { f[34].name = "VIDEODVD"; }},
  };
  EXPECT_EQ(cat::filmsLayoutDifference(newLayout()), std::nullopt);
  for (const auto& [what, change] : wrong) {
    auto fields = newLayout();
    change(fields);
    EXPECT_NE(cat::filmsLayoutDifference(fields), std::nullopt) << what;
  }
}

TEST(CatalogueSchema, ACarriedRowKeepsPositionsZeroToThirtySevenAndEmptiesTheSeriesFields) {
  std::vector<automation::Variant> old;
  for (int i = 0; i < 43; ++i)
    old.push_back(i % 7 == 0 ? automation::Variant::null() : automation::Variant(int32_t(i)));
  const auto row = cat::carryRow([&](int i) -> const automation::Variant& { return old[i]; });
  ASSERT_EQ(row.size(), 41u);
  for (int i = 0; i < cat::kCarriedFields; ++i) EXPECT_EQ(row[i], &old[i]) << i;
  EXPECT_EQ(row[cat::kUrlField]->type(), automation::VarType::kString);
  EXPECT_EQ(row[cat::kUrlField]->toString(), "");
  EXPECT_TRUE(row[cat::kEpisodeField]->isNull());
  EXPECT_TRUE(row[cat::kNewSerIdField]->isNull());
  // The new fields take none of the old values, not even a NULL one.
  for (int field : {cat::kUrlField, cat::kEpisodeField, cat::kNewSerIdField}) {
    for (size_t i = 0; i < old.size(); ++i) EXPECT_NE(row[field], &old[i]) << field << " " << i;
  }
}

}  // namespace
