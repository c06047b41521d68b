// mkcatalog as a program: the catalogues it writes hold what each variant promises, the rows its
// generator made (edge rows, NULLs, empty strings, long memos, gaps left by deleted films), and
// they read the same through our reader and through mdbtools, with every index consistent.
// A new empty database from Database::create is checked against mdbtools here as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "csv.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "support/fixtures.h"
#include "tool_paths.h"
#include "tools/mkcatalog/film_data.h"

namespace toolstest {
namespace {

namespace fs = std::filesystem;

// Exit code for a run whose arguments are fine but whose output cannot be made, such as a path
// that already exists; bad arguments give kUsage.
constexpr int kFailure = 1;
constexpr int kUsage = 2;

std::string mkcatalogPath() {
  return MKCATALOG_PATH;
}

// The program's path goes in front because runProcess takes argv[0] as the program to start; args
// therefore holds only what follows it on a command line, and may be empty.
ProcessResult runMkcatalog(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {mkcatalogPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

// The test name becomes part of the scratch directory's name, so two calls that must not share a
// file need different names. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value: after a failed run the caller still gets the path.
fs::path makeCatalogue(const std::string& testName, uint32_t films, uint64_t seed,
                       const std::string& variant) {
  fs::path out = testsupport::scratchDir("mkcatalog_" + testName) / "catalogue.mdb";
  ProcessResult r = runMkcatalog({out.string(), "--films", std::to_string(films), "--seed",
                                  std::to_string(seed), "--variant", variant});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return out;
}

// Keeps the order of db.tables(), which the variant cases compare against, and leaves out entries
// of other kinds such as the system tables.
std::vector<std::string> userTables(const jet::Database& db) {
  std::vector<std::string> names;
  for (const auto& t : db.tables()) {
    if (t.kind == jet::TableKind::kTable) names.push_back(t.name);
  }
  return names;
}

// The cursor starts before the first row, so next() has to succeed before values() is read; an
// empty table gives an empty result.
std::vector<std::vector<jet::Value>> rowsOf(const jet::Database& db, const jet::TableDef& t) {
  std::vector<std::vector<jet::Value>> rows;
  for (jet::RowCursor c = db.scan(t); c.next();) rows.push_back(c.values());
  return rows;
}

std::set<std::string> indexNames(const jet::TableDef& t) {
  std::set<std::string> names;
  for (const auto& ix : t.logicalIndexes) names.insert(ix.name);
  return names;
}

// The live films the generator makes for these arguments, as the table's columns hold them:
// FILM_ID is the film's place in the order of insertion, deleted films included.
std::vector<std::vector<jet::Value>> expectedFilms(const jet::TableDef& table, uint32_t films,
                                                   uint64_t seed) {
  // The map starts from the default variant's layout whatever variant the table came from, because
  // the generator's values are in that order; arrange then puts them in the order of the table at
  // hand. This lets one generator serve tables of 43, 42 and 21 columns.
  mkcatalog::ColumnMap map(table, mkcatalog::oldFilmsTable(mkcatalog::Variant::kDefault));
  mkcatalog::FilmGenerator generator(seed, films);
  std::vector<std::vector<jet::Value>> rows;
  int32_t number = 0;
  for (mkcatalog::Film film; generator.next(film);) {
    // Counted before the deleted films are skipped, so a deleted film uses up its number: with the
    // fifth one deleted the ids run 1, 2, 3, 4, 6.
    ++number;
    if (film.deleted) continue;
    film.values[0] = jet::Value(number);
    rows.push_back(map.arrange(film.values));
  }
  return rows;
}

// Fills column 0 with 1, 2, 3 and so on, for rows of a table without deletions. The rows come in
// by value, so the caller's copy keeps its first column; each row needs at least one value.
std::vector<std::vector<jet::Value>> numbered(std::vector<std::vector<jet::Value>> rows) {
  for (size_t i = 0; i < rows.size(); ++i) rows[i][0] = jet::Value(int32_t(i + 1));
  return rows;
}

// Goes through db.tables() unfiltered, so system tables are checked along with the user tables.
void expectIndexesConsistent(const jet::Database& db) {
  for (const auto& info : db.tables()) {
    jet::IndexCheckReport report = jet::checkTableIndexes(db, db.tableDefAt(info.tdefPage));
    // The message is built only when the expectation fails, so front() is not called on the empty
    // problem list of a consistent table.
    EXPECT_TRUE(report.consistent()) << info.name << ": " << report.problems.front();
  }
}

// mdb-export and `jetdump export` of one table, cell by cell. Formatting is aligned where
// mdb-export is known to differ: it prints an empty string like NULL, and dates are asked for
// in ISO form. Columns of the tables mkcatalog makes are stored in column-number order, which is
// mdb-export's order too.
void expectSameExport(const fs::path& file, const std::string& table) {
  ProcessResult ours = runProcess({jetdumpPath(), "export", file.string(), table});
  ProcessResult theirs =
      runProcess({"mdb-export", "-T", "%Y-%m-%d %H:%M:%S", file.string(), table});
  ASSERT_EQ(ours.exitCode, 0) << ours.err;
  ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
  // mdb-export can complain and still exit with 0, so anything on its error stream fails the
  // comparison too.
  EXPECT_EQ(theirs.err, "");
  std::vector<CsvRow> a = parseCsv(ours.out);
  std::vector<CsvRow> b = parseCsv(theirs.out);
  // A quoted empty cell and a bare one differ only in the quoted flag. Clearing it on both sides
  // makes an empty string and a NULL equal here; the tests that read rows through our own reader
  // still tell them apart.
  auto normalise = [](std::vector<CsvRow>& rows) {
    for (CsvRow& row : rows) {
      for (CsvCell& cell : row) {
        if (cell.text.empty()) cell.quoted = false;
      }
    }
  };
  normalise(a);
  normalise(b);
  // The row counts must match before the loop, which indexes b with a's range. Row 0 is the
  // header, so the column names are compared as well. A failed ASSERT leaves only this helper, and
  // the caller goes on to its next table.
  ASSERT_EQ(a.size(), b.size()) << table;
  for (size_t r = 0; r < a.size(); ++r) {
    ASSERT_EQ(a[r], b[r]) << table << " row " << r;
  }
}

// mdb-schema writes table names in square brackets and `mdb-tables -1` writes one name to a line,
// hence the two search forms. Only our user tables are looked up; a table that mdbtools alone
// reported would not show here.
void expectMdbtoolsAgree(const fs::path& file, const jet::Database& db) {
  ProcessResult schema = runProcess({"mdb-schema", file.string()});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_EQ(schema.err, "");
  ProcessResult tables = runProcess({"mdb-tables", "-1", file.string()});
  EXPECT_EQ(tables.exitCode, 0) << tables.err;
  for (const std::string& name : userTables(db)) {
    EXPECT_NE(schema.out.find("[" + name + "]"), std::string::npos) << name;
    EXPECT_NE(tables.out.find(name + "\n"), std::string::npos) << name;
    expectSameExport(file, name);
  }
}

// The arguments of one mkcatalog run and what its catalogue must hold. When filmFields is not 0,
// tables[0] must be the films table, since the test opens it by that position.
struct VariantCase {
  const char* variant;
  uint32_t films;
  uint64_t seed;
  std::vector<std::string> tables;  // user tables in catalogue order
  size_t filmFields;                // 0 when there is no films table
  std::set<std::string> filmIndexes;
};

const std::set<std::string> kAllOldIndexes = {"PrimaryKey", "T_ORG",  "T_PL",    "GATUNEK",
                                              "ID_CD",      "SER_ID", "T_ORG_S", "T_PL_S",
                                              "SERIA",      "ODCINEK"};

// Adds first and removes second, so a name given in both places ends up absent; an empty add
// inserts nothing. For "lowercase-name" the ten old names gain ser_id and lose SER_ID, which
// leaves ten; "no-serid" only loses one and has nine.
std::set<std::string> with(std::set<std::string> s, const std::string& add,
                           const std::set<std::string>& remove = {}) {
  if (!add.empty()) s.insert(add);
  for (const auto& r : remove) s.erase(r);
  return s;
}

// The variant and the film count together form the test's name and its scratch directory, so that
// pair must be unique: "default" may appear three times because its counts are 0, 10 and 2000.
const VariantCase kCases[] = {
    {"default", 0, 1, {"FILMY", "OSOBY"}, 43, kAllOldIndexes},
    {"default", 10, 1, {"FILMY", "OSOBY"}, 43, kAllOldIndexes},
    {"default", 2000, 7, {"FILMY", "OSOBY"}, 43, kAllOldIndexes},
    {"lowercase-name", 10, 2, {"Filmy", "OSOBY"}, 43, with(kAllOldIndexes, "ser_id", {"SER_ID"})},
    {"no-serid", 10, 3, {"FILMY", "OSOBY"}, 42, with(kAllOldIndexes, "", {"SER_ID"})},
    {"patched", 10, 4, {"FILMY", "OSOBY", "Seriale"}, 43, kAllOldIndexes},
    {"no-filmy", 10, 5, {"Inne", "OSOBY"}, 0, {}},
    {"short", 10, 6, {"FILMY", "OSOBY"}, 21, {"PrimaryKey", "T_ORG", "T_PL", "GATUNEK", "SER_ID"}},
    {"extra-index", 10, 8, {"FILMY", "OSOBY"}, 43, with(kAllOldIndexes, "KRAJ")},
};

class MkcatalogVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(MkcatalogVariant, HoldsTheVariantsTablesAndTheGeneratedRows) {
  const VariantCase& c = GetParam();
  std::string name = std::string(c.variant) + "_" + std::to_string(c.films);
  fs::path file = makeCatalogue(name, c.films, c.seed, c.variant);
  jet::Database db = jet::Database::open(file.string());
  // Stops the test on a mismatch, because the steps below open tables by these names and
  // positions.
  ASSERT_EQ(userTables(db), c.tables);

  if (c.filmFields > 0) {
    jet::TableDef films = db.tableDef(c.tables[0]);
    EXPECT_EQ(films.columns.size(), c.filmFields);
    EXPECT_EQ(indexNames(films), c.filmIndexes);
    EXPECT_EQ(films.columns[0].name, "FILM_ID");
    EXPECT_TRUE(films.columns[0].isAutoNumber());
    std::vector<std::vector<jet::Value>> rows = rowsOf(db, films);
    EXPECT_EQ(rows.size(), c.films);
    // Compares values and order together: the scan must return the films in the order they were
    // inserted. The count above holds because deleted films come on top of the number asked for,
    // so 10 films means 10 live rows.
    EXPECT_EQ(rows, expectedFilms(films, c.films, c.seed));
  } else {
    jet::TableDef other = db.tableDef("Inne");
    EXPECT_EQ(rowsOf(db, other), numbered(mkcatalog::otherRows(c.seed)));
  }
  jet::TableDef people = db.tableDef("OSOBY");
  EXPECT_FALSE(people.columns[1].isCompressedUnicode());
  EXPECT_EQ(rowsOf(db, people), mkcatalog::people(c.seed));
  // Converted to std::string because comparing a const char* with a literal would compare
  // addresses.
  if (std::string(c.variant) == "patched") {
    jet::TableDef series = db.tableDef("Seriale");
    EXPECT_EQ(series.columns.size(), 8u);
    EXPECT_EQ(indexNames(series),
              (std::set<std::string>{"SER_ID", "T_ORG_S", "T_PL_S", "SEASON", "GENRE", "YEAR"}));
    EXPECT_EQ(series.rowCount, 0u);
  }
  expectIndexesConsistent(db);
  // GTEST_SKIP returns from the test, so every check that needs only our own reader has to stand
  // above it.
  if (!findProgram("mdb-export")) GTEST_SKIP() << "mdbtools not installed; comparison skipped";
  expectMdbtoolsAgree(file, db);
}

INSTANTIATE_TEST_SUITE_P(Variants, MkcatalogVariant, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = std::string(info.param.variant) + "_" +
                                           std::to_string(info.param.films);
                           // gtest accepts only letters, digits and underscores in a parameter's
                           // name, so "no-serid" with 10 films becomes no_serid_10.
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The three edge rows, the gap of the deleted fifth film, and memos both inline and on chains
// of long-value pages: what the catalogues exist to cover.
TEST(Mkcatalog, EdgeRowsGapsAndLongMemos) {
  fs::path file = makeCatalogue("edges", 300, 11, "default");
  jet::Database db = jet::Database::open(file.string());
  jet::TableDef films = db.tableDef("FILMY");
  std::vector<std::vector<jet::Value>> rows = rowsOf(db, films);
  // The edge rows are taken as rows 0 to 2 and the first four ids are copied below, so fewer rows
  // would read past the end.
  ASSERT_GE(rows.size(), 4u);
  std::vector<int32_t> ids;
  for (const auto& r : rows) ids.push_back(r[0].as<int32_t>());
  EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 4), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 5), 0) << "the fifth film is deleted";
  // Without gaps the last id would equal the row count; each deleted film before it raises it by
  // one.
  EXPECT_GT(ids.back(), int32_t(rows.size())) << "deleted films leave gaps";

  size_t inlineMemos = 0, chainedMemos = 0;
  for (size_t i = 0; i < films.columns.size(); ++i) {
    const jet::ColumnDef& col = films.columns[i];
    const jet::Value& longest = rows[0][i];
    const jet::Value& nulls = rows[1][i];
    const jet::Value& empties = rows[2][i];
    bool textual = col.type == jet::ColumnType::kText || col.type == jet::ColumnType::kMemo;
    if (col.type == jet::ColumnType::kText) {
      // The column's length counts UTF-16 units, while as<std::string>() gives UTF-8, where a
      // letter such as "ż" takes two bytes but is one unit. Comparing byte sizes would fail on
      // such text.
      EXPECT_EQ(jet::utf8ToUtf16(longest.as<std::string>()).size(), col.textLength()) << col.name;
    }
    if (col.type == jet::ColumnType::kBoolean) {
      // A Jet boolean cannot be NULL, so the row of NULLs reads false there. Column 0 is exempt
      // below because the autonumber has a value in every row.
      EXPECT_EQ(nulls, jet::Value(false));
    } else if (i > 0) {
      EXPECT_TRUE(nulls.isNull()) << col.name;
    }
    if (textual) {
      EXPECT_EQ(empties, jet::Value::text("")) << col.name;
    }
    if (col.type != jet::ColumnType::kMemo) continue;
    for (const auto& r : rows) {
      if (!r[i].is<std::string>() || r[i].as<std::string>().empty()) continue;
      size_t bytes = r[i].as<std::string>().size();
      // The comparison adds 1 or 0. Memos from 64 to 8192 bytes count for neither side, so each
      // total rests on clear cases: a short text, or one far too long for a single 4096-byte page.
      inlineMemos += bytes < 64;
      chainedMemos += bytes > 2 * 4096;
    }
  }
  EXPECT_GT(inlineMemos, 0u);
  EXPECT_GT(chainedMemos, 0u);
}

TEST(Mkcatalog, SameArgumentsSameRowsOtherSeedOtherRows) {
  auto exportOf = [](const fs::path& f) {
    return runProcess({jetdumpPath(), "export", f.string(), "FILMY"}).out;
  };
  fs::path a = makeCatalogue("seed_a", 40, 3, "default");
  fs::path b = makeCatalogue("seed_b", 40, 3, "default");
  fs::path c = makeCatalogue("seed_c", 40, 4, "default");
  EXPECT_EQ(exportOf(a), exportOf(b));
  // Only the seed differs here. This also backs the equality above: if the exports failed and
  // printed nothing, the first comparison would pass and this one would not.
  EXPECT_NE(exportOf(a), exportOf(c));
}

TEST(Mkcatalog, BadArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"out.mdb"},
      {"out.mdb", "--films"},
      {"out.mdb", "--films", "-3"},
      {"out.mdb", "--films", "12x"},
      {"out.mdb", "--films", "10", "--variant", "upside-down"},
      {"out.mdb", "--films", "10", "--seed"},
      {"out.mdb", "--films", "10", "--colour", "red"},
      {"out.mdb", "other.mdb", "--films", "10"},
  };
  fs::path dir = testsupport::scratchDir("mkcatalog_usage");
  // Takes each case by value because the output names are rewritten to lie in the scratch
  // directory. A run that created its file before rejecting the arguments would leave it there,
  // and the emptiness check after the loop would catch it.
  for (auto args : cases) {
    for (auto& a : args) {
      if (a.ends_with(".mdb")) a = (dir / a).string();
    }
    ProcessResult r = runMkcatalog(args);
    EXPECT_EQ(r.exitCode, kUsage) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: mkcatalog"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Mkcatalog, ExistingOutputIsLeftAlone) {
  fs::path out = testsupport::scratchDir("mkcatalog_exists") / "kept.mdb";
  { std::ofstream(out) << "someone's file"; }
  ProcessResult r = runMkcatalog({out.string(), "--films", "3"});
  // The arguments are valid, so this is a failure and not a usage error, and the message has to
  // name the path that was in the way.
  EXPECT_EQ(r.exitCode, kFailure);
  EXPECT_NE(r.err.find(out.string()), std::string::npos) << r.err;
  EXPECT_EQ(readFile(out), "someone's file");
}

// A new database with no tables of its own: mdbtools lists its system tables and reads its
// catalogue and rights rows as we do.
TEST(NewDatabase, MdbtoolsReadTheSystemTables) {
  // Has to stand in the test body itself, since the skip works by returning from the enclosing
  // function.
  REQUIRE_PROGRAM("mdb-export");
  fs::path file = testsupport::scratchDir("new_database_mdbtools") / "empty.mdb";
  jet::Database::create(file.string());
  ProcessResult tables = runProcess({"mdb-tables", "-S", "-1", file.string()});
  EXPECT_EQ(tables.exitCode, 0);
  EXPECT_EQ(tables.out, "MSysObjects\nMSysACEs\nMSysQueries\nMSysRelationships\n");
  ProcessResult ver = runProcess({"mdb-ver", file.string()});
  EXPECT_EQ(ver.out, "JET4\n");
  jet::Database db = jet::Database::open(file.string());
  for (const char* name : {"MSysObjects", "MSysACEs"}) {
    // Our export lists the columns in their blocks' order (by name in system tables), mdbtools
    // by column number: compare each row as a set of header=value cells.
    ProcessResult ours = runProcess({jetdumpPath(), "export", file.string(), name});
    ProcessResult theirs =
        runProcess({"mdb-export", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex", file.string(), name});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    // Each cell becomes "header=VALUE" and each row a set of them, which removes column order; the
    // outer multiset removes row order yet still counts identical rows. Row 0 supplies the
    // headers, so the loop starts at 1.
    auto cells = [](const std::string& csv) {
      std::vector<CsvRow> rows = parseCsv(csv);
      std::multiset<std::set<std::string>> out;
      for (size_t r = 1; r < rows.size(); ++r) {
        std::set<std::string> row;
        for (size_t i = 0; i < rows[r].size(); ++i) {
          std::string text = rows[r][i].text;
          // Hex digits may come in either letter case, so 0a and 0A must compare equal. Both sides
          // are folded alike, which means a difference in case alone goes unnoticed in text cells
          // too.
          std::transform(text.begin(), text.end(), text.begin(), ::toupper);
          row.insert(rows[0][i].text + "=" + text);
        }
        out.insert(row);
      }
      return out;
    };
    EXPECT_EQ(cells(ours.out), cells(theirs.out)) << name;
  }
}

}  // namespace
}  // namespace toolstest
