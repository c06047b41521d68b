// Structure operations and row writing on copies of Access files, checked by reading back with
// our reader, by the index check, and by mdbtools (mdb-export, mdb-schema) as an independent
// reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "jet/catalog.h"
#include "jet/catalog_writer.h"
#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_node.h"
#include "jet/page_allocator.h"
#include "jet/properties.h"
#include "jet/property_writer.h"
#include "jet/tdef_reader.h"
#include "jet/tdef_writer.h"
#include "jet/usage_map.h"
#include "support/file_system.h"
#include "support/fixtures.h"
#include "support/table_layout.h"

namespace jet {
namespace {

// `fixture` is a path such as "access/emptyJet4.mdb", its folder included, and `test` is the name
// passed on for the copy. The tests here write to the path they get back, so none of them works on
// the fixture's own path.
std::filesystem::path scratchCopy(const std::string& fixture, const std::string& test) {
  return testsupport::writableCopy(testsupport::fixture(fixture), test);
}

using testsupport::col;
using testsupport::idx;
using testsupport::readBytes;

// Runs a program with its arguments as they are (no shell) and returns its standard output,
// or nothing when it cannot run or fails.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  // The child writes to out[1] and the parent reads from out[0]. Each side has to close the end it
  // does not use, or the parent's read loop would not see the end of the output.
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    // Descriptor 1 is standard output, so the program that replaces this process prints into the
    // pipe. Standard error is left as it was and still shows in the test's own output.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    // execvp takes non-const pointers, hence the cast. The pointers lead into `argv`, which lives
    // on in the child's copy of memory until the new program takes over.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument list has to end with a null pointer, since execvp gets no count.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, for instance because the program is not installed. _exit
    // skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or print twice; 127 is non-zero, so the parent reports nothing.
    _exit(127);
  }
  // Must come before the reading loop: while the parent itself holds a write end, read would block
  // forever instead of returning 0 after the child ends.
  close(out[1]);
  std::string text;
  char buf[4096];
  // The output is drained before the wait below. The other way round, a child with more output
  // than the pipe holds would block on its write while the parent waits for it to finish.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal and a non-zero exit both give nullopt, so an empty string means the program
  // ran well and printed nothing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Judged by the exit status of a real run, so each call starts a process. Tests ask this before
// their mdbtools part and leave that part out when the answer is no.
bool haveMdbTools() {
  return run({"mdb-export", "--version"}).has_value();
}

// mdb-export's rows as cells: no quotes, tab between cells, one row a line, no header.
std::vector<std::vector<std::string>> mdbExport(const std::filesystem::path& file,
                                                const std::string& table) {
  // NULL is printed as the word NULL, which keeps it apart from an empty text but not from a text
  // that reads "NULL". Binary values come as hex, so their bytes cannot bring a tab or a line
  // break into the output.
  std::optional<std::string> text =
      run({"mdb-export", "-H", "-Q", "-b", "hex", "-d", "\t", "-0", "NULL", file.string(), table});
  // A failed run is recorded here, and the function then returns no rows. Callers that index into
  // the result therefore check its size first.
  EXPECT_TRUE(text.has_value()) << "mdb-export failed on " << table;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text.value_or(""));
  // Rows are split at line breaks and cells at tabs, so a value holding either would come apart.
  // Compare cell by cell only for tables whose values are known to hold neither.
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream parts(line);
    for (std::string cell; std::getline(parts, cell, '\t');) cells.push_back(cell);
    // getline reports no cell after a closing tab: "7\tabc\t" gives "7" and "abc", and the empty
    // third cell is added here. Without it, a row with an empty last column would come out one
    // cell short.
    if (!line.empty() && line.back() == '\t') cells.push_back("");
    rows.push_back(std::move(cells));
  }
  return rows;
}

// A table whose first column, "id", is an autonumber with the primary key, then `columns` and
// `indexes`.
TableSpec numberedTable(std::string name, std::vector<ColumnSpec> columns,
                        std::vector<IndexSpec> indexes) {
  // The id is put first, so a row for this table starts with it and the caller's columns follow
  // from position 1. Tests pass a NULL there to have the number assigned.
  TableSpec table;
  table.name = std::move(name);
  ColumnSpec id = col("id", ColumnType::kLong);
  id.autoNumber = true;
  table.columns.push_back(id);
  table.columns.insert(table.columns.end(), columns.begin(), columns.end());
  IndexSpec pk = idx("PrimaryKey", {{"id"}});
  pk.primary = true;
  table.indexes.push_back(pk);
  table.indexes.insert(table.indexes.end(), indexes.begin(), indexes.end());
  return table;
}

// The problems are joined into one text and compared with an empty one, so a failure prints all of
// them at once with the table's name.
void expectIndexesClean(Database& db, const std::string& table) {
  IndexCheckReport report = checkTableIndexes(db, db.tableDef(table));
  std::string problems;
  for (const auto& p : report.problems) problems += p + "\n";
  EXPECT_EQ(problems, "") << table;
}

// Gives the code of the Error that `f` throws, or -1 when it throws nothing, which then fails the
// caller's comparison with the code it expects. Exceptions of other types pass through and end the
// test.
ErrorCode codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.code();
  }
  return ErrorCode(-1);
}

// findColumn returns a pointer into t.columns, so the distance from its start is the column's
// position, which is also its position in a scanned row. The column must exist: for an unknown
// name the pointer is null and the subtraction means nothing.
size_t position(const TableDef& t, const char* column) {
  return size_t(t.findColumn(column) - t.columns.data());
}

// The catalogue row of the table at `tdefPage` is a local table's, owned by the database's
// owner, and its rights are those its container hands down.
void expectCatalogRows(Database& db, uint32_t tdefPage) {
  // The catalogue is reached by the page of its definition, 2, and the table of rights below by
  // page 3, so neither lookup depends on finding a table by name.
  TableDef objects = db.tableDefAt(2);
  // One pass collects three things, because the rows may come in any order: the new table's row,
  // the MSysDb row that gives the owner, and the id of the "Tables" container.
  std::vector<Value> row, database;
  int32_t tablesId = 0;
  for (RowCursor rows = db.scan(objects); rows.next();) {
    const auto& v = rows.values();
    const std::string name = v[position(objects, "Name")].as<std::string>();
    // A table's Id in the catalogue is the number of its definition page, held as a signed 32-bit
    // value.
    if (v[position(objects, "Id")] == Value(int32_t(tdefPage))) row = v;
    if (name == "MSysDb") database = v;
    if (name == "Tables") tablesId = v[position(objects, "Id")].as<int32_t>();
  }
  // The checks below index into `row`, so an absent row has to stop here. ASSERT leaves only this
  // function; the calling test goes on.
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row[position(objects, "ParentId")], Value(tablesId));
  EXPECT_EQ(row[position(objects, "Type")], Value(int16_t(1)));
  EXPECT_EQ(row[position(objects, "Flags")], Value(int32_t(0)));
  EXPECT_EQ(row[position(objects, "Owner")], database[position(objects, "Owner")]);
  EXPECT_EQ(row[position(objects, "DateCreate")], row[position(objects, "DateUpdate")]);

  TableDef aces = db.tableDefAt(3);
  std::vector<Value> handedDown, given;
  for (RowCursor rows = db.scan(aces); rows.next();) {
    const auto& v = rows.values();
    int32_t object = v[position(aces, "ObjectId")].as<int32_t>();
    bool inheritable = v[position(aces, "FInheritable")] == Value(true);
    // Inheritable entries of the container are what a new table should receive, except those with
    // this one access mask, which are not expected to be copied.
    if (object == tablesId && inheritable &&
        v[position(aces, "ACM")] != Value(int32_t(0x000F00FE))) {
      handedDown.push_back(v[position(aces, "SID")]);
    }
    if (object == int32_t(tdefPage)) {
      // The copied entry applies to the table alone, so it must have lost the inheritable mark its
      // source carries.
      EXPECT_FALSE(inheritable);
      given.push_back(v[position(aces, "SID")]);
    }
  }
  // Without this, two empty lists would compare equal and the check below would pass with no
  // rights written. That check compares order as well: the entries must come in the order of the
  // container's own.
  EXPECT_FALSE(given.empty());
  EXPECT_EQ(given, handedDown);
}

// A table with a column of every type this engine writes and an index of every kind.
TableSpec everyTypeSpec() {
  // everyTypeRow fills values by position, from id at 0 to obiekt at 14, so a column added or
  // moved here needs the same change there.
  TableSpec wanted;
  wanted.name = "Wszystko";
  ColumnSpec id = col("id", ColumnType::kLong);
  id.autoNumber = true;
  wanted.columns = {id,
                    col("tytul", ColumnType::kText, 80),
                    col("kod", ColumnType::kText, 10),
                    col("opis", ColumnType::kMemo),
                    col("tak", ColumnType::kBoolean),
                    col("bajt", ColumnType::kByte),
                    col("liczba", ColumnType::kInteger),
                    col("dlugi", ColumnType::kLong),
                    col("pieniadze", ColumnType::kCurrency),
                    col("pojedyncza", ColumnType::kSingle),
                    col("podwojna", ColumnType::kDouble),
                    col("kiedy", ColumnType::kDateTime),
                    col("guid", ColumnType::kGuid),
                    col("bajty", ColumnType::kBinary, 16),
                    col("obiekt", ColumnType::kOle)};
  // Position 1 is tytul. The create test reads this property back after reopening the file.
  wanted.columns[1].allowZeroLength = true;
  IndexSpec pk = idx("PrimaryKey", {{"id"}});
  pk.primary = true;
  IndexSpec unique = idx("kod", {{"kod"}});
  // Each row has its own kod, "K" and the row number, so the load passes this index and inserting
  // row 1 a second time clashes on it.
  unique.unique = true;
  IndexSpec sparse = idx("liczba", {{"liczba"}});
  // liczba is NULL in every fourth row, so this index meets rows that it has to leave out.
  sparse.ignoreNulls = true;
  // `false` after a column's name makes it descending. In tytul_rok the first column ascends and
  // the second descends, so both directions meet in one key.
  wanted.indexes = {pk,
                    unique,
                    sparse,
                    idx("kiedy", {{"kiedy", false}}),
                    idx("tytul_rok", {{"tytul"}, {"dlugi", false}}),
                    idx("pieniadze", {{"pieniadze"}}),
                    idx("podwojna", {{"podwojna"}}),
                    idx("guid", {{"guid"}}),
                    idx("tak", {{"tak"}})};
  return wanted;
}

// Polish, Cyrillic and Japanese letters stand beside plain ASCII, so both the stored text and the
// index keys cover several scripts. everyTypeRow adds a space and the row number, so the empty
// title becomes " 2" in row 2 and no title is zero-length.
const std::vector<std::string> kTitles = {"Zażółć gęślą jaźń",
                                          "Dzień świra",
                                          "",
                                          "Ogniem i mieczem",
                                          "Пётр",
                                          "東京物語",
                                          "Rejs",  // short: stored plain
                                          "Café ó",
                                          "Seksmisja"};

// The values of row `i` (id left NULL: the autonumber gives i + 1).
std::vector<Value> everyTypeRow(int i) {
  // All fifteen values start as NULL, so a column skipped by a condition below stays NULL in that
  // row.
  std::vector<Value> v(15);
  v[1] = i % 11 == 5 ? Value()
                     : Value::text(kTitles[size_t(i) % kTitles.size()] + " " + std::to_string(i));
  v[2] = Value::text("K" + std::to_string(i));
  // The remainder is taken before 50 is added, so lengths run from 50 to below 9050 and go past
  // the size of a page. Row 300 gets 50 + 11100 % 9000 = 2150 letters.
  if (i % 3 == 0) v[3] = Value::text(std::string(size_t(50 + i * 37 % 9000), char('a' + i % 26)));
  v[4] = Value(i % 2 == 0);
  v[5] = Value(uint8_t(i % 256));
  v[6] = i % 4 == 0 ? Value() : Value(int16_t(i % 500 - 250));
  // Scatters the values over -500 to 499 so that index order differs from insert order: row 1
  // gives 7919 % 1000 - 500 = 419. No value repeats within the 700 rows.
  v[7] = Value(int32_t(i * 7919 % 1000 - 500));
  // Starts negative and turns positive between rows 48 (-7440) and 49 (4905), so the index on this
  // column has to order both signs.
  v[8] = Value(Currency{int64_t(i) * 12345 - 600000});
  // Eighths are exact in binary, as are the whole multiples of 1250 and the half days below, so
  // the values read back can be compared for plain equality.
  v[9] = Value(float(i) / 8.0f);
  v[10] = Value(double(i) * -1.25e3);
  v[11] = Value(DateTime{27293.0 + i * 0.5});
  Guid g;
  for (size_t k = 0; k < 16; ++k) g.bytes[k] = uint8_t(i * 13 + int(k));
  v[12] = Value(g);
  // Holds a zero byte and 0xFF in the middle, so a reader that stops at a zero is caught. Row 300
  // gives 44, 0, 255, 1.
  v[13] = Value::bytes({uint8_t(i), 0, 0xFF, uint8_t(i >> 8)});
  // Every fifth row has a value, with lengths from 0 in row 0 up to below 6000 bytes, so some are
  // longer than a page.
  if (i % 5 == 0) v[14] = Value::bytes(std::vector<uint8_t>(size_t(i * 53 % 6000), uint8_t(i)));
  return v;
}

TEST(TableOps, CreatesATableOfEveryTypeAndIndexThatReadersAgreeOn) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_create");
  constexpr int kRows = 700;  // several data pages and index splits
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable(everyTypeSpec());
    TableWriter w = db.openTable("wszystko");  // letter case ignored
    for (int i = 0; i < kRows; ++i) {
      RowId id = w.insert(everyTypeRow(i));
      (void)id;
    }
    // A repeated unique key is refused in bulk mode and row by row, leaving no row behind.
    std::vector<Value> repeated = everyTypeRow(1);
    EXPECT_EQ(codeOf([&] { w.insert(repeated); }), ErrorCode::kDuplicateKey);
    w.finish();
    TableWriter again = db.openTable("Wszystko");
    EXPECT_EQ(codeOf([&] { again.insert(repeated); }), ErrorCode::kDuplicateKey);
    again.finish();
    db.flush();
  }
  Database db = Database::open(path.string());
  TableDef t = db.tableDef("Wszystko");
  expectCatalogRows(db, t.tdefPage);
  EXPECT_EQ(t.rowCount, uint32_t(kRows));
  EXPECT_EQ(t.lastAutoNumber, uint32_t(kRows));
  int i = 0;
  for (RowCursor rows = db.scan(t); rows.next(); ++i) {
    std::vector<Value> want = everyTypeRow(i);
    want[0] = Value(int32_t(i + 1));
    want[4] = Value(i % 2 == 0);
    ASSERT_EQ(rows.values().size(), want.size());
    for (size_t c = 0; c < want.size(); ++c) {
      EXPECT_EQ(rows.values()[c], want[c]) << "row " << i << " column " << t.columns[c].name;
    }
  }
  EXPECT_EQ(i, kRows);
  EXPECT_EQ(t.findColumn("tytul")->properties.allowZeroLength, true);
  for (const char* table : {"Wszystko", "MSysObjects", "MSysACEs"}) expectIndexesClean(db, table);

  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  auto exported = mdbExport(path, "Wszystko");
  ASSERT_EQ(exported.size(), size_t(kRows));
  for (int r = 0; r < kRows; ++r) {
    std::vector<Value> want = everyTypeRow(r);
    ASSERT_GE(exported[size_t(r)].size(), 3u);
    EXPECT_EQ(exported[size_t(r)][0], std::to_string(r + 1));
    EXPECT_EQ(exported[size_t(r)][1], want[1].isNull() ? "NULL" : want[1].as<std::string>());
    EXPECT_EQ(exported[size_t(r)][2], want[2].as<std::string>());
    // Whole numbers and money, sub-cent digits included, as the independent reader sees them.
    ASSERT_GE(exported[size_t(r)].size(), 9u);
    EXPECT_EQ(exported[size_t(r)][5], std::to_string(want[5].as<uint8_t>()));
    EXPECT_EQ(exported[size_t(r)][6],
              want[6].isNull() ? "NULL" : std::to_string(want[6].as<int16_t>()));
    EXPECT_EQ(exported[size_t(r)][7], std::to_string(want[7].as<int32_t>()));
    EXPECT_EQ(exported[size_t(r)][8], jet::formatCurrency(want[8].as<Currency>()));
  }
  std::optional<std::string> schema = run({"mdb-schema", path.string()});
  ASSERT_TRUE(schema);
  EXPECT_NE(schema->find("CREATE TABLE [Wszystko]"), std::string::npos);
  EXPECT_NE(schema->find("[tytul]\t\t\tText (80)"), std::string::npos) << *schema;
  std::optional<std::string> tables = run({"mdb-tables", "-1", path.string()});
  ASSERT_TRUE(tables);
  EXPECT_NE(tables->find("Wszystko"), std::string::npos);
}

// A row a unique index refuses is taken back from the indexes before it, except from one that
// ignores NULLs and so holds no entry for a row whose key there is NULL.
TEST(TableOps, ARowAUniqueIndexRefusesLeavesNoEntryInTheIndexesBeforeIt) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_refused_row");
  IndexSpec sparse = idx("liczba", {{"liczba"}});
  sparse.ignoreNulls = true;
  IndexSpec unique = idx("kod", {{"kod"}});
  unique.unique = true;
  const TableSpec wanted =
      numberedTable("Kody", {col("liczba", ColumnType::kLong), col("kod", ColumnType::kText, 10)},
                    {sparse, unique});
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable(wanted);
    TableWriter w = db.openTable("Kody");
    w.insert({Value(), Value(int32_t(1)), Value::text("A")});
    w.finish();  // from here rows go into the trees one by one
    for (const Value& liczba : {Value(), Value(int32_t(2))}) {
      EXPECT_EQ(codeOf([&] {
                  w.insert({Value(), liczba, Value::text("A")});
                }),
                ErrorCode::kDuplicateKey);
    }
    w.insert({Value(), Value(), Value::text("B")});
    db.flush();
  }
  Database db = Database::open(path.string());
  EXPECT_EQ(db.tableDef("Kody").rowCount, 2u);
  expectIndexesClean(db, "Kody");
}

TEST(TableOps, RefusesBadNamesAndNamesInUseWithoutTouchingTheFile) {
  REQUIRE_FIXTURE(testsupport::fixture("access/testV2000.mdb"));
  auto path = scratchCopy("access/testV2000.mdb", "table_ops_names");
  // The whole file is kept, to be compared byte for byte after the refused calls.
  std::string before = readBytes(path);
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    struct Case {
      std::string name;
      ErrorCode code;
    };
    // One case for a name in use and three for bad names: a dot, a leading space, and 65
    // characters, one more than Access allows.
    for (const Case& c :
         {Case{"table1", ErrorCode::kExists}, Case{"a.b", ErrorCode::kInvalidArgument},
          Case{" x", ErrorCode::kInvalidArgument},
          Case{std::string(65, 'n'), ErrorCode::kInvalidArgument}}) {
      TableSpec wanted{c.name, {col("a", ColumnType::kLong)}, {}};
      try {
        db.createTable(wanted);
        ADD_FAILURE() << c.name << " accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
      }
    }
    // Flushed although each call failed: a page changed before the refusal would be written now
    // and show up in the comparison below.
    db.flush();
  }
  EXPECT_TRUE(readBytes(path) == before);
}

// An index whose keys the engine cannot write is refused before the table reaches the file.
TEST(TableOps, RefusesATableWithKeysItCannotWriteWithoutTouchingTheFile) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_unwritable_keys");
  std::string before = readBytes(path);
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    EXPECT_EQ(codeOf([&] {
                db.createTable({"Okladki",
                                {col("nr", ColumnType::kLong), col("obraz", ColumnType::kOle)},
                                {idx("nr", {{"nr"}}), idx("obraz", {{"obraz"}})}});
              }),
              ErrorCode::kUnsupported);
    db.flush();
  }
  EXPECT_TRUE(readBytes(path) == before);
}

TEST(TableOps, ColumnsAndIndexesChangeOnATableWithRows) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_alter");
  TableSpec wanted{"Filmy",
                   {col("nr", ColumnType::kLong), col("tytul", ColumnType::kText, 50),
                    col("rok", ColumnType::kInteger)},
                   {idx("rok", {{"rok"}})}};
  const std::string memo(9000, 'm');
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable(wanted);
    TableWriter w = db.openTable("Filmy");
    for (int i = 0; i < 40; ++i) {
      w.insert({Value(int32_t(i)), Value::text("Film " + std::to_string(i % 20)),
                Value(int16_t(1950 + i))});
    }
    w.finish();
    db.addColumn("Filmy", col("opis", ColumnType::kMemo));
    db.addColumn("Filmy", col("kraj", ColumnType::kText, 30));
    EXPECT_EQ(codeOf([&] { db.dropColumn("Filmy", "rok"); }), ErrorCode::kInvalidArgument);
    TableWriter more = db.openTable("Filmy");
    more.insert({Value(int32_t(40)), Value::text("Nowy"), Value(int16_t(2000)), Value::text(memo),
                 Value::text("Polska")});
    more.finish();
    db.dropIndex("Filmy", "rok");
    db.dropColumn("Filmy", "rok");
    db.createIndex("Filmy", idx("tytul", {{"tytul"}}));

    // A unique index over repeated titles is refused and leaves the file as it was.
    db.flush();
    std::string before = readBytes(path);
    IndexSpec unique = idx("tytul_u", {{"tytul"}});
    unique.unique = true;
    EXPECT_EQ(codeOf([&] { db.createIndex("Filmy", unique); }), ErrorCode::kDuplicateKey);
    db.flush();
    EXPECT_TRUE(readBytes(path) == before);
    // So is a primary key or a required index over a column some rows leave NULL, even when
    // the key's other column has a value in every row.
    IndexSpec nullKey = idx("PrimaryKey", {{"nr"}, {"kraj"}});
    nullKey.primary = true;
    IndexSpec requiredKey = idx("kraj", {{"kraj"}});
    requiredKey.required = true;
    for (const IndexSpec& refused : {nullKey, requiredKey}) {
      EXPECT_EQ(codeOf([&] { db.createIndex("Filmy", refused); }), ErrorCode::kInvalidArgument)
          << refused.name;
      db.flush();
      EXPECT_TRUE(readBytes(path) == before) << refused.name;
    }

    // A unique index takes the NULL of the 40 rows written before the column existed 40 times.
    IndexSpec uniqueCountry = idx("kraj_u", {{"kraj"}});
    uniqueCountry.unique = true;
    db.createIndex("Filmy", uniqueCountry);
    db.dropIndex("Filmy", "kraj_u");

    IndexSpec pk = idx("PrimaryKey", {{"nr"}});
    pk.primary = true;
    db.createIndex("Filmy", pk);
    ColumnProperties props;
    props.required = true;
    props.description = "Tytuł oryginalny";
    db.setColumnProperties("Filmy", "TYTUL", props);
    db.flush();
  }
  {
    Database db = Database::open(path.string());
    TableDef t = db.tableDef("Filmy");
    ASSERT_EQ(t.columns.size(), 4u);
    EXPECT_EQ(t.findColumn("tytul")->properties.required, true);
    EXPECT_EQ(t.findColumn("tytul")->properties.description, "Tytuł oryginalny");
    EXPECT_EQ(t.findColumn("nr")->properties.required, false);
    EXPECT_EQ(t.findColumn("rok"), nullptr);
    EXPECT_EQ(t.logicalIndexes.size(), 2u);
    int i = 0;
    for (RowCursor rows = db.scan(t); rows.next(); ++i) {
      const auto& v = rows.values();
      EXPECT_EQ(v[0], Value(int32_t(i)));
      if (i < 40) {
        EXPECT_TRUE(v[2].isNull() && v[3].isNull()) << i;  // written before the columns existed
      } else {
        EXPECT_EQ(v[2], Value::text(memo));
        EXPECT_EQ(v[3], Value::text("Polska"));
      }
    }
    EXPECT_EQ(i, 41);
    expectIndexesClean(db, "Filmy");
    expectIndexesClean(db, "MSysObjects");
    if (haveMdbTools()) {
      auto exported = mdbExport(path, "Filmy");
      ASSERT_EQ(exported.size(), 41u);
      EXPECT_EQ(exported[0], (std::vector<std::string>{"0", "Film 0", "NULL", "NULL"}));
      EXPECT_EQ(exported[40], (std::vector<std::string>{"40", "Nowy", memo, "Polska"}));
    }
  }
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.deleteAllRows("Filmy");
    TableDef t = db.tableDef("Filmy");
    EXPECT_EQ(t.rowCount, 0u);
    EXPECT_FALSE(db.scan(t).next());
    expectIndexesClean(db, "Filmy");
    TableWriter w = db.openTable("Filmy");
    w.insert({Value(int32_t(7)), Value::text("Znowu"), Value(), Value()});
    w.finish();
    db.flush();
    expectIndexesClean(db, "Filmy");
    EXPECT_EQ(db.tableDef("Filmy").rowCount, 1u);
  }
}

// A value as text for failure messages: its kind and, for text, the text.
std::string describe(const Value& v) {
  // Equal descriptions do not prove equal values: text counts by its first 60 bytes, and a kind
  // without a line of its own only by its position in the variant. The films test compares rows
  // this way.
  if (v.isNull()) return "NULL";
  if (v.is<std::string>()) return "text '" + v.as<std::string>().substr(0, 60) + "'";
  if (v.is<int32_t>()) return "long " + std::to_string(v.as<int32_t>());
  if (v.is<bool>()) return v.as<bool>() ? "true" : "false";
  if (v.is<DateTime>()) return "date " + std::to_string(v.as<DateTime>().days);
  return "kind " + std::to_string(v.storage().index());
}

// What a definition says that a change may alter, as text, so that two reads compare whole.
std::string definitionText(const TableDef& t) {
  std::ostringstream out;
  out << t.name << " rows " << t.rowCount << " last " << t.lastAutoNumber << "\n";
  for (const ColumnDef& c : t.columns) {
    // A property that is not stored prints as its default (not required, zero length allowed, "-"
    // for no default value), so an unset property and one set to that default look the same. The
    // description is not included.
    const ColumnProperties& p = c.properties;
    out << c.name << " " << int(c.type) << " #" << c.number << " size " << c.size << " req "
        << p.required.value_or(false) << " zero " << p.allowZeroLength.value_or(true) << " def "
        << p.defaultValue.value_or("-") << "\n";
  }
  for (const LogicalIndex& ix : t.logicalIndexes) out << "index " << ix.name << "\n";
  return out.str();
}

// A handle hands out the definitions it decoded until something changes the file; every kind of
// change must show in the very next definition it gives, as in a freshly opened handle's.
TEST(TableOps, EveryChangeShowsInTheNextDefinitionOfTheSameHandle) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_definitions");
  Database db = Database::open(path.string(), OpenMode::kReadWrite);
  db.createTable(numberedTable("Filmy", {col("tytul", ColumnType::kText, 50)}, {}));
  ColumnProperties required;
  required.required = true;
  // The order matters, since each step builds on those before it: the index needs the column rok,
  // has to be dropped before that column, and the final deletion needs the rows added first.
  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"rows added",
       [&] {
         TableWriter w = db.openTable("Filmy");
         for (int i = 0; i < 3; ++i) w.insert({Value(), Value::text("Film")});
         w.finish();
       }},
      {"column added", [&] { db.addColumn("Filmy", col("rok", ColumnType::kInteger)); }},
      {"properties set", [&] { db.setColumnProperties("Filmy", "tytul", required); }},
      {"index created", [&] { db.createIndex("Filmy", idx("rok", {{"rok"}})); }},
      {"index dropped", [&] { db.dropIndex("Filmy", "rok"); }},
      {"column dropped", [&] { db.dropColumn("Filmy", "rok"); }},
      {"rows deleted", [&] { db.deleteAllRows("Filmy"); }},
  };
  for (const auto& [what, change] : changes) {
    // Read through the same handle just before the change, so the handle has a decoded definition
    // that the change must make it give up.
    const std::string before = definitionText(db.tableDef("Filmy"));
    change();
    const std::string after = definitionText(db.tableDef("Filmy"));
    // Guards the comparison below: a change that altered nothing in this text would let a stale
    // definition pass as a fresh one.
    EXPECT_NE(after, before) << what;
    // The second handle reads the file, so the change has to be written before it is opened.
    db.flush();
    const Database fresh = Database::open(path.string(), OpenMode::kReadOnly);
    EXPECT_EQ(after, definitionText(fresh.tableDef("Filmy"))) << what;
  }
}

// Setting a column's properties to what is stored already writes nothing; a real change still
// reaches the file.
TEST(TableOps, PropertiesSetToTheirStoredValuesChangeNoByte) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_same_properties");
  Database db = Database::open(path.string(), OpenMode::kReadWrite);
  db.createTable(numberedTable("Filmy", {col("tytul", ColumnType::kText, 50)}, {}));
  ColumnProperties stored;
  stored.required = true;
  stored.allowZeroLength = false;
  stored.description = "Tytuł";
  db.setColumnProperties("Filmy", "tytul", stored);
  db.flush();
  const auto before = readBytes(path);

  // allowZeroLength is left unset here, and a field without a value keeps what is stored. The call
  // after it, with no field set at all, must therefore change nothing either.
  ColumnProperties same;
  same.required = true;
  same.description = "Tytuł";
  db.setColumnProperties("Filmy", "TYTUL", same);
  db.setColumnProperties("Filmy", "tytul", ColumnProperties{});
  db.flush();
  EXPECT_TRUE(readBytes(path) == before);

  // Only this field is given, so the checks at the end also show that required and the description
  // survive a change to their neighbour.
  ColumnProperties changed;
  changed.allowZeroLength = true;
  db.setColumnProperties("Filmy", "tytul", changed);
  db.flush();
  EXPECT_FALSE(readBytes(path) == before);
  const Database fresh = Database::open(path.string(), OpenMode::kReadOnly);
  const TableDef t = fresh.tableDef("Filmy");
  const ColumnProperties& now = t.findColumn("tytul")->properties;
  EXPECT_EQ(now.required, true);
  EXPECT_EQ(now.allowZeroLength, true);
  EXPECT_EQ(now.description, "Tytuł");
}

// The files this process holds open in `folder` other than `database`: the temporary files a
// bulk load keeps there, which have no name in the folder.
size_t temporaryFilesOpenIn(const std::filesystem::path& folder,
                            const std::filesystem::path& database) {
  size_t count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ec);
    if (ec || target.parent_path() != folder || target == database) continue;
    ++count;
  }
  return count;
}

// A bulk load far larger than the writer's internal runs and blocks of pending entries: long
// keys in scrambled order, ASCII and other texts, repeated keys, NULLs, a descending index, a key
// of two columns, an index that leaves nulls out, keys that rise and fall again (ordered stretches
// that overlap) and a column null in every row must come out as trees in index order, one entry
// per row: with every entry held in memory, with some moved to a temporary file once, and with
// every row's entries moved there as they come. With a primary key the keys are made as each row
// comes, and a repeated key after the load is refused while the load goes on; without a unique
// index they are made beside the inserts.
TEST(TableOps, ALargeBulkLoadBuildsEveryIndexInOrder) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  const std::vector<ColumnSpec> columns{
      col("nazwa", ColumnType::kText, 255), col("liczba", ColumnType::kLong),
      col("fala", ColumnType::kLong), col("pusta", ColumnType::kLong)};
  IndexSpec withoutNulls = idx("liczba_bez", {{"liczba"}});
  withoutNulls.ignoreNulls = true;
  const std::vector<IndexSpec> indexes{
      idx("nazwa", {{"nazwa"}}), idx("liczba", {{"liczba", false}}),
      idx("fala_nazwa", {{"fala"}, {"nazwa", false}}), withoutNulls, idx("pusta", {{"pusta"}})};
  TableSpec withoutKey = numberedTable("Duza", columns, indexes);
  std::erase_if(withoutKey.indexes, [](const IndexSpec& index) { return index.primary; });
  const std::vector<std::pair<std::string, TableSpec>> shapes{
      {"primary key", numberedTable("Duza", columns, indexes)}, {"no unique index", withoutKey}};
  constexpr int kRows = 20000;
  const std::vector<std::pair<std::string, size_t>> limits{
      {"held", size_t(64) << 20}, {"spilled_once", size_t(3) << 20}, {"spilled_per_row", 1}};
  for (const auto& [shape, wanted] : shapes) {
    const bool unique = wanted.indexes.front().primary;
    for (const auto& [name, limit] : limits) {
      SCOPED_TRACE(shape + ", " + name);
      auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_bulk_" + name);
      {
        Database db = Database::open(path.string(), OpenMode::kReadWrite);
        db.createTable(wanted);
        TableWriter bulk = db.openTable("Duza");
        bulk.setBulkMemoryLimit(limit);
        for (int i = 0; i < kRows; ++i) {
          const int scrambled = int((uint32_t(i) * 2654435761u) % 7919u);
          const std::string title =
              i % 2 ? "Film " + std::to_string(scrambled)
                    : std::string(150, 'z') + "ółw " + std::to_string(scrambled);
          bulk.insert({Value(), Value::text(title),
                       i % 10 == 0 ? Value() : Value(int32_t(scrambled)), Value(int32_t(i % 3000)),
                       Value()});
        }
        if (unique) {
          // Entries past the limit went to the temporary file as the rows came.
          EXPECT_EQ(temporaryFilesOpenIn(path.parent_path(), path), name == "held" ? 0u : 1u);
          const std::vector<Value> repeated{Value(int32_t(kRows / 2)), Value::text("powtórka"),
                                            Value(), Value(), Value()};
          EXPECT_EQ(codeOf([&] { bulk.insert(repeated); }), ErrorCode::kDuplicateKey);
          bulk.insert({Value(), Value::text("po powtórce"), Value(), Value(), Value()});
        }
        bulk.finish();
        db.flush();
      }
      // The temporary file went with the load.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                              std::filesystem::directory_iterator()),
                1);
      Database db = Database::open(path.string());
      const TableDef table = db.tableDef("Duza");
      const uint32_t rows = uint32_t(kRows + (unique ? 1 : 0));
      EXPECT_EQ(table.rowCount, rows);
      EXPECT_EQ(table.lastAutoNumber, rows);
      expectIndexesClean(db, "Duza");
    }
  }
}

// The keys made beside the inserts go to a temporary file that here runs into the file size
// limit: the load fails with that error, at an insert or at its end, and stays failed.
TEST(TableOps, ABulkLoadWhoseKeysFindNoRoomFailsForGood) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_bulk_no_room");
  TableSpec wanted;
  wanted.name = "Klucze";
  wanted.columns = {col("nazwa", ColumnType::kText, 255), col("x", ColumnType::kByte)};
  // Four keys of every title: the temporary file grows four times as fast as the database.
  wanted.indexes = {idx("a", {{"nazwa"}}), idx("b", {{"nazwa", false}}),
                    idx("c", {{"nazwa"}, {"x"}}), idx("d", {{"nazwa", false}, {"x"}})};
  Database db = Database::open(path.string(), OpenMode::kReadWrite);
  db.createTable(wanted);
  db.flush();
  const auto databaseBytes = std::filesystem::file_size(path);
  std::pair<ErrorCode, int> failure{ErrorCode::kCorrupt, 0};
  {
    testsupport::FileSizeLimit limit(databaseBytes + (size_t(4) << 20));
    TableWriter bulk = db.openTable("Klucze");
    bulk.setBulkMemoryLimit(1);
    constexpr int kRows = 10000;
    int inserted = 0;
    try {
      for (; inserted < kRows; ++inserted) {
        // Keys that differ early: the file keeps what follows the prefix a key shares.
        const std::string title = std::to_string(inserted * 7919 % 10007) + std::string(200, 'k');
        bulk.insert({Value::text(title), Value()});
      }
      bulk.finish();
      ADD_FAILURE() << "the load went through";
    } catch (const Error& e) {
      failure = {e.code(), e.systemError()};
    }
    // The file is full about half-way; the inserts hear of it a few batches of rows later.
    EXPECT_LT(inserted, kRows);
    EXPECT_EQ(failure, std::make_pair(ErrorCode::kIo, EFBIG));
    for (const std::function<void()>& step :
         std::vector<std::function<void()>>{[&] {
                                              bulk.insert({Value::text("jeszcze"), Value()});
                                            },
                                            [&] { bulk.finish(); }}) {
      try {
        step();
        ADD_FAILURE() << "a failed load went on";
      } catch (const Error& e) {
        EXPECT_EQ(std::make_pair(e.code(), e.systemError()), failure);
      }
    }
  }
  // Only the database is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A table another writer made may have an index whose keys this engine cannot make (here a text
// column of another sort order than General). A load into it, even into the empty table where
// the keys are made beside the inserts, refuses each row before placing it.
TEST(TableOps, ARowWhoseKeyCannotBeMadeIsRefusedBeforeItIsPlaced) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_unmade_key");
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable({"Tytuly",
                    {col("tytul", ColumnType::kText, 50), col("rok", ColumnType::kLong)},
                    {idx("tytul", {{"tytul"}}), idx("rok", {{"rok"}})}});
    db.flush();
  }
  {
    PageFile file(path.string(), OpenMode::kReadWrite);
    PageAllocator pages(file);
    Catalog catalog(file);
    const uint32_t page = uint32_t(catalog.findTable("Tytuly")->id) & kTdefPageMask;
    TableDef t = readTableDef(file, page, "Tytuly");
    for (ColumnDef& c : t.columns) {
      if (c.type == ColumnType::kText) c.sortOrder = 0x0415;  // Polish
    }
    writeTableDef(file, pages, t);
    file.flush();
  }
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    TableWriter w = db.openTable("Tytuly");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(codeOf([&] {
                  w.insert({Value::text("Rejs"), Value(int32_t(1970 + i))});
                }),
                ErrorCode::kUnsupported);
    }
    EXPECT_EQ(codeOf([&] { w.finish(); }), ErrorCode(-1));
    db.flush();
  }
  Database db = Database::open(path.string());
  const TableDef t = db.tableDef("Tytuly");
  EXPECT_EQ(t.rowCount, 0u);
  EXPECT_FALSE(db.scan(t).next());
}

TEST(TableOps, RemovedRowsLeaveEveryIndexAndInsertsGoOnAfterThem) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_remove");
  const TableSpec wanted = numberedTable(
      "Lista", {col("nazwa", ColumnType::kText, 60), col("notatka", ColumnType::kMemo)},
      {idx("nazwa", {{"nazwa", false}})});
  // Row i can be rebuilt from its id, i + 1, which the checks at the end use. Names repeat after
  // 1000 rows, so rows 0 and 1000 are both "Pozycja 0": removing row 0 has to take out its own
  // index entry and leave the other's.
  auto row = [](int i) {
    return std::vector<Value>{
        Value(), Value::text("Pozycja " + std::to_string(i * 37 % 1000)),
        i % 4 == 0 ? Value::text(std::string(size_t(100 + i), 'n')) : Value()};
  };
  std::set<int32_t> live;
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable(wanted);
    std::vector<RowId> ids;
    TableWriter bulk = db.openTable("Lista");
    for (int i = 0; i < 2000; ++i) ids.push_back(bulk.insert(row(i)));
    // The load is finished before a second writer opens the table and removes rows by the ids
    // collected here.
    bulk.finish();
    TableWriter w = db.openTable("Lista");
    for (int i = 0; i < 2000; ++i) {
      if (i % 3 == 0) {
        w.remove(ids[size_t(i)]);
      } else {
        live.insert(i + 1);
      }
    }
    // Numbering goes on after the removals: row 2000 gets id 2001, and the numbers of removed rows
    // are not given out again.
    for (int i = 2000; i < 2300; ++i) {
      w.insert(row(i));
      live.insert(i + 1);
    }
    w.finish();
    db.flush();
  }
  Database db = Database::open(path.string());
  TableDef t = db.tableDef("Lista");
  EXPECT_EQ(t.rowCount, live.size());
  // Collected in a set, so the check does not depend on where in the file the later rows were
  // placed.
  std::set<int32_t> seen;
  for (RowCursor rows = db.scan(t); rows.next();) {
    int32_t n = rows.values()[0].as<int32_t>();
    seen.insert(n);
    EXPECT_EQ(rows.values()[1], row(n - 1)[1]) << n;
    EXPECT_EQ(rows.values()[2], row(n - 1)[2]) << n;
  }
  EXPECT_EQ(seen, live);
  expectIndexesClean(db, "Lista");
  if (haveMdbTools()) {
    EXPECT_EQ(mdbExport(path, "Lista").size(), live.size());
  }
}

// The live rows of the pages `maps` owns, for the memo/OLE column's values.
size_t liveLongValueRows(Database& db, const LongValueMaps& maps) {
  size_t live = 0;
  for (uint32_t p : UsageMap::read(db.pages(), maps.owned, "memo pages").pages()) {
    DataPage page(db.pages().read(p), p, db.path(), "memo page");
    for (uint16_t r = 0; r < page.rowCount(); ++r) live += page.isDeleted(r) ? 0 : 1;
  }
  return live;
}

// Removing rows takes their memos with them, as does a row a unique index refuses, whatever form
// the memo has (one row of a memo page, a chain of them); once every row is gone the table counts
// none. A table of fixed columns alone has rows without variable-column offsets: whatever their
// last bytes hold, they are removed.
TEST(TableOps, RemovedAndRefusedRowsLeaveNoMemoAndEveryRowCanGo) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_remove_every_row");
  IndexSpec unique = idx("nazwa", {{"nazwa"}});
  unique.unique = true;
  const TableSpec notes = numberedTable(
      "Notatki", {col("nazwa", ColumnType::kText, 20), col("notatka", ColumnType::kMemo)},
      {unique});
  const TableSpec numbers = numberedTable("Liczby", {col("duza", ColumnType::kLong)}, {});
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable(notes);
    db.createTable(numbers);
    for (bool bulk : {true, false}) {
      SCOPED_TRACE(bulk ? "into the empty table" : "into a table with rows");
      std::vector<RowId> ids;
      if (!bulk) {
        TableWriter first = db.openTable("Notatki");
        ids.push_back(first.insert({Value(), Value::text("pierwsza"), Value()}));
        first.finish();
      }
      {
        TableWriter w = db.openTable("Notatki");
        for (size_t length : {10, 300, 9000}) {
          ids.push_back(w.insert({Value(), Value::text("n" + std::to_string(length)),
                                  Value::text(std::string(length, 'm'))}));
        }
        w.finish();
        EXPECT_EQ(codeOf([&] {
                    w.insert({Value(), Value::text("n300"), Value::text(std::string(7000, 'r'))});
                  }),
                  ErrorCode::kDuplicateKey);
        for (RowId id : ids) w.remove(id);
      }
      const TableDef t = db.tableDef("Notatki");
      EXPECT_EQ(t.rowCount, 0u);
      ASSERT_EQ(t.longValueMaps.size(), 1u);
      EXPECT_EQ(liveLongValueRows(db, t.longValueMaps[0]), 0u);
    }
    TableWriter w = db.openTable("Liczby");
    // The high half of the last column lies where a slot count would be.
    const RowId id = w.insert({Value(), Value(int32_t(0x7FFF0000))});
    w.finish();
    w.remove(id);
    db.flush();
  }
  Database db = Database::open(path.string());
  for (const char* table : {"Notatki", "Liczby"}) {
    EXPECT_EQ(db.tableDef(table).rowCount, 0u) << table;
    EXPECT_FALSE(db.scan(db.tableDef(table)).next()) << table;
    expectIndexesClean(db, table);
  }
}

// An autonumber given in a row counts like one the table handed out: the rows left NULL after it
// are numbered on from the highest number the table has seen, given or made, in a bulk load
// into the empty table and row by row into a table with rows alike, and the table's definition
// keeps that number for the next writer (Access among them). With no unique index, where the
// keys are made beside the inserts, and with the primary key on the autonumber, which refuses a
// number handed out twice.
TEST(TableOps, AutonumbersGoOnFromTheHighestNumberGivenOrMade) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  struct Step {
    Value given;  // NULL, for the table to number; a number of any integer kind
    int32_t id;
  };
  const Value none;
  const std::vector<std::vector<Step>> loads{// bulk, into the empty table
                                             {{none, 1},
                                              {Value(int32_t(5)), 5},
                                              {none, 6},
                                              {Value(uint8_t(3)), 3},
                                              {none, 7},
                                              {Value(int16_t(100)), 100}},
                                             // row by row
                                             {{none, 101},
                                              {Value(int16_t(150)), 150},
                                              {none, 151},
                                              {Value(int32_t(120)), 120},
                                              {none, 152},
                                              {Value(int32_t(153)), 153},  // the next one itself
                                              {none, 154}}};
  const TableSpec withKey =
      numberedTable("Numery", {col("nazwa", ColumnType::kText, 20)}, {idx("nazwa", {{"nazwa"}})});
  TableSpec withoutKey = withKey;
  std::erase_if(withoutKey.indexes, [](const IndexSpec& index) { return index.primary; });
  for (const auto& [shape, table] :
       {std::pair<std::string, TableSpec>{"no unique index", withoutKey},
        std::pair<std::string, TableSpec>{"primary key", withKey}}) {
    SCOPED_TRACE(shape);
    auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_autonumber");
    std::map<std::string, int32_t> wanted;
    {
      Database db = Database::open(path.string(), OpenMode::kReadWrite);
      db.createTable(table);
      int n = 0;
      for (const std::vector<Step>& load : loads) {
        TableWriter w = db.openTable("Numery");
        for (const Step& s : load) {
          const std::string name = "wiersz " + std::to_string(n++);
          w.insert({s.given, Value::text(name)});
          wanted[name] = s.id;
        }
        w.finish();
      }
      db.flush();
    }
    Database db = Database::open(path.string());
    const TableDef t = db.tableDef("Numery");
    EXPECT_EQ(t.lastAutoNumber, 154u);
    EXPECT_EQ(t.rowCount, uint32_t(wanted.size()));
    std::map<std::string, int32_t> seen;
    for (RowCursor rows = db.scan(t); rows.next();) {
      seen[rows.values()[1].as<std::string>()] = rows.values()[0].as<int32_t>();
    }
    EXPECT_EQ(seen, wanted);
    expectIndexesClean(db, "Numery");
    if (haveMdbTools()) {
      std::map<std::string, int32_t> exported;
      for (const auto& cells : mdbExport(path, "Numery")) {
        ASSERT_EQ(cells.size(), 2u);
        exported[cells[1]] = std::stoi(cells[0]);
      }
      EXPECT_EQ(exported, wanted);
    }
  }
}

// Rows written again into the pages their table had give the pages Access wrote: header, row
// offsets, rows packed down from the end of the page, filled to the last bytes with no reserve;
// the owned map lists every data page and the free-space map only the last one. The index built
// at the end of the load has Access's root (an entry for the first leaf, the last one in the tail
// field) and Access's first leaf (510 entries under a prefix of 3), up to the end of their entry
// data, after which Access leaves old bytes. compIndexTest's Table1: 512 rows on pages 17 to 20,
// 151 to a page; its index's root is page 29, its first leaf page 32.
TEST(TableOps, RowsWrittenAgainGiveTheDataPagesAccessWrote) {
  REQUIRE_FIXTURE(testsupport::fixture("access/compIndexTestV2000.mdb"));
  auto path = scratchCopy("access/compIndexTestV2000.mdb", "table_ops_access_pages");
  const std::vector<uint32_t> dataPages{17, 18, 19, 20}, indexPages{29, 32};
  std::map<uint32_t, std::string> accessPages;
  {
    const std::string bytes = readBytes(path);
    for (uint32_t page : dataPages)
      accessPages[page] = bytes.substr(size_t(page) * kPageSize, kPageSize);
    for (uint32_t page : indexPages)
      accessPages[page] = bytes.substr(size_t(page) * kPageSize, kPageSize);
  }
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    const TableDef before = db.tableDef("Table1");
    std::vector<std::vector<Value>> rows;
    for (RowCursor c = db.scan(before); c.next();) rows.push_back(c.values());
    ASSERT_EQ(rows.size(), 512u);
    db.deleteAllRows("Table1");
    TableWriter w = db.openTable("Table1");
    for (const auto& row : rows) w.insert(row);
    w.finish();
    db.flush();
  }
  const std::string bytes = readBytes(path);
  for (uint32_t page : dataPages) {
    EXPECT_TRUE(bytes.compare(size_t(page) * kPageSize, kPageSize, accessPages[page]) == 0)
        << "data page " << page;
  }
  for (uint32_t page : indexPages) {
    const std::string& access = accessPages[page];
    const size_t used = index_page::kEntries + kIndexPageCapacity -
                        decodeU16(reinterpret_cast<const uint8_t*>(access.data()) + 2);
    EXPECT_TRUE(bytes.compare(size_t(page) * kPageSize, used, access, 0, used) == 0)
        << "index page " << page;
  }
  Database db = Database::open(path.string());
  const TableDef t = db.tableDef("Table1");
  PageFile& file = db.pages();
  EXPECT_EQ(UsageMap::read(file, t.ownedPages, "owned").pages(), dataPages);
  EXPECT_EQ(UsageMap::read(file, t.freeSpacePages, "free space").pages(),
            std::vector<uint32_t>{20});
  expectIndexesClean(db, "Table1");
}

// The films table in the catalogue's new 41-field layout, with its seven indexes.
TableSpec newFilmsLayout(const std::string& name) {
  struct Field {
    const char* name;
    ColumnType type;
    uint16_t size;
  };
  const ColumnType L = ColumnType::kLong, T = ColumnType::kText, M = ColumnType::kMemo;
  const Field fields[] = {{"FILM_ID", L, 0},
                          {"T_ORG", T, 150},
                          {"T_PL", T, 150},
                          {"GATUNEK", T, 100},
                          {"ROK_PROD", L, 0},
                          {"KRAJ", T, 100},
                          {"REZYSER", T, 254},
                          {"SCENARIU", T, 254},
                          {"ZDJECIA", T, 254},
                          {"AKTORZY", M, 0},
                          {"MUZYKA", T, 254},
                          {"ILOSC_CD", L, 0},
                          {"ROZMIAR", T, 254},
                          {"CVIDEO", T, 150},
                          {"ROZDZIEL", T, 20},
                          {"FPS", T, 20},
                          {"CZAS", T, 10},
                          {"VBITRATE", T, 20},
                          {"CAUDIO", T, 150},
                          {"SAMPLE_R", T, 20},
                          {"ABITRATE", T, 20},
                          {"KANALY", T, 50},
                          {"UWAGI", T, 254},
                          {"TLUMACZ", T, 50},
                          {"OPIS", M, 0},
                          {"DATA_DOD", ColumnType::kDateTime, 0},
                          {"OBEJRZAN", ColumnType::kBoolean, 0},
                          {"OCENA", T, 5},
                          {"OKLADKA", T, 3},
                          {"FOTO", T, 255},
                          {"JEST", L, 0},
                          {"AKA", M, 0},
                          {"SUBTYPE", T, 50},
                          {"LOCATION", T, 100},
                          {"VideoDVD", M, 0},
                          {"AudioDVD", M, 0},
                          {"LangSubTitles", M, 0},
                          {"ID_CD", L, 0},
                          {"URL", T, 250},
                          {"EPISODE", L, 0},
                          {"SER_ID", L, 0}};
  TableSpec wanted;
  wanted.name = name;
  for (const Field& f : fields) {
    ColumnSpec c = col(f.name, f.type, f.size);
    // Needed for the rows that `carried` builds: they hold an empty text, not NULL, in URL.
    c.allowZeroLength = f.type == T || f.type == M;
    wanted.columns.push_back(c);
  }
  // Each index covers one column and takes its name. None is unique or primary, so repeated and
  // NULL values are accepted.
  for (const char* ix : {"FILM_ID", "T_ORG", "T_PL", "GATUNEK", "ID_CD", "SER_ID", "EPISODE"}) {
    wanted.indexes.push_back(idx(ix, {{ix}}));
  }
  return wanted;
}

// An old row carried into the new layout: fields 0-37 by position, then "", NULL, NULL.
std::vector<Value> carried(const std::vector<Value>& old) {
  // The old row must have at least 38 values. The last one taken, at position 37, lands in ID_CD.
  std::vector<Value> row(old.begin(), old.begin() + 38);
  // The old layout has an Integer where the new one has a Long (ILOSC_CD); the value widens.
  for (Value& v : row) {
    // Goes by the value's type and not its position, so any Integer among the 38 fields becomes a
    // Long.
    if (v.is<int16_t>()) v = Value(int32_t(v.as<int16_t>()));
  }
  // These three fill URL, EPISODE and SER_ID, which brings the row to the 41 values of the new
  // layout.
  row.push_back(Value::text(""));
  row.push_back(Value());
  row.push_back(Value());
  return row;
}

TEST(TableOps, BuildsTheNewFilmsLayoutFromACataloguesRows) {
  struct Case {
    const char* fixture;
    bool indexesFirst;  // indexes in the new table's definition (bulk load) or created after the
                        // rows
  };
  for (const Case& c :
       {Case{"catalogues/default.mdb", false}, Case{"catalogues/default-2000.mdb", true}}) {
    SCOPED_TRACE(c.fixture);
    REQUIRE_FIXTURE(testsupport::fixture(c.fixture));
    auto path = scratchCopy(c.fixture, "table_ops_films");
    std::vector<std::vector<Value>> want;
    {
      Database db = Database::open(path.string(), OpenMode::kReadWrite);
      TableSpec wanted = newFilmsLayout("FILMY_NOWE");
      // Copied before the specification's own list may be cleared, because the later createIndex
      // calls still need them.
      std::vector<IndexSpec> indexes = wanted.indexes;
      if (!c.indexesFirst) wanted.indexes.clear();
      db.createTable(wanted);
      TableDef old = db.tableDef("FILMY");
      TableWriter w = db.openTable("FILMY_NOWE");
      // Reads the old table while the writer adds to the new one in the same file and through the
      // same handle.
      for (RowCursor rows = db.scan(old); rows.next();) {
        want.push_back(carried(rows.values()));
        w.insert(want.back());
      }
      w.finish();
      if (!c.indexesFirst) {
        // Each index is built here from the rows already stored, while the other case has all
        // seven in place when the first row arrives. Both ways must pass the same checks.
        for (const IndexSpec& ix : indexes) db.createIndex("FILMY_NOWE", ix);
      }
      db.flush();
    }
    Database db = Database::open(path.string());
    TableDef t = db.tableDef("FILMY_NOWE");
    ASSERT_EQ(t.columns.size(), 41u);
    EXPECT_EQ(t.logicalIndexes.size(), 7u);
    EXPECT_EQ(t.rowCount, want.size());
    // Rows come back in page order, which need not be the order of the inserts.
    std::map<int32_t, const std::vector<Value>*> byId;
    // The map holds pointers into `want`, which must not grow from here on. FILM_ID has to be
    // unique, or a later row would take the place of an earlier one.
    for (const auto& row : want) byId[row[0].as<int32_t>()] = &row;
    size_t seen = 0;
    for (RowCursor rows = db.scan(t); rows.next(); ++seen) {
      auto it = byId.find(rows.values()[0].as<int32_t>());
      ASSERT_NE(it, byId.end());
      for (size_t c = 0; c < t.columns.size(); ++c) {
        // Compared as text so that a failure shows readable values; see describe for what counts
        // as equal.
        EXPECT_EQ(describe(rows.values()[c]), describe((*it->second)[c]))
            << "FILM_ID " << it->first << " " << t.columns[c].name;
      }
    }
    // Together with the lookup above, this catches rows that were lost as well as rows that were
    // added.
    EXPECT_EQ(seen, want.size());
    expectIndexesClean(db, "FILMY_NOWE");
    expectIndexesClean(db, "MSysObjects");
    expectIndexesClean(db, "MSysACEs");
    if (haveMdbTools()) {
      // Only the counts are compared, against the old table's export. A line break inside a
      // carried value would split its row in both exports alike.
      EXPECT_EQ(mdbExport(path, "FILMY_NOWE").size(), mdbExport(path, "FILMY").size());
    }
  }
}

// The bitmap pages (type 05) of a file that no live usage map keeps and the global map does not
// give as free: lost to the file until Access compacts it.
std::vector<uint32_t> strayBitmapPages(const Database& db) {
  PageFile& file = db.pages();
  std::set<uint32_t> kept;
  const auto keep = [&](const UsageMapRef& ref, const std::string& what) {
    for (uint32_t page : UsageMap::read(file, ref, what).bitmapPages()) kept.insert(page);
  };
  keep({1, 0}, "global");
  for (const TableInfo& info : db.tables()) {
    if (info.tdefPage == 0) continue;
    const TableDef t = db.tableDefAt(info.tdefPage);
    keep(t.ownedPages, t.name);
    keep(t.freeSpacePages, t.name);
    for (const LongValueMaps& lv : t.longValueMaps) {
      keep(lv.owned, t.name);
      keep(lv.free, t.name);
    }
    for (const RealIndex& ix : t.realIndexes) keep({ix.usageMapPage, ix.usageMapRow}, t.name);
  }
  const std::vector<bool> free = freePagesOf(file);
  std::vector<uint32_t> stray;
  for (uint32_t page = 0; page < file.pageCount(); ++page) {
    if ((*file.read(page))[0] == kPageTypeUsageBitmap && !kept.count(page) &&
        !(page < free.size() && free[page]))
      stray.push_back(page);
  }
  return stray;
}

// A usage map of the reference form keeps bitmap pages that nothing else lists (the catalogue
// written by the independent writer has such maps for its films' memos and indexes): a dropped
// column or index gives them back to the free pages with the pages its maps listed.
TEST(TableOps, DroppingAColumnOrAnIndexGivesBackTheBitmapPagesOfItsMaps) {
  const struct {
    const char* name;
    std::function<void(Database&)> drop;
  } cases[] = {
      {"a memo column", [](Database& db) { db.dropColumn("FILMY", "OPIS"); }},
      {"an index", [](Database& db) { db.dropIndex("FILMY", "T_ORG"); }},
  };
  REQUIRE_FIXTURE(testsupport::fixture("catalogues/default-2000.mdb"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = scratchCopy("catalogues/default-2000.mdb", "table_ops_bitmaps");
    {
      Database db = Database::open(path.string(), OpenMode::kReadWrite);
      ASSERT_TRUE(strayBitmapPages(db).empty());
      c.drop(db);
      db.flush();
    }
    Database db = Database::open(path.string());
    EXPECT_EQ(strayBitmapPages(db), std::vector<uint32_t>{});
    expectIndexesClean(db, "FILMY");
    expectIndexesClean(db, "MSysObjects");
  }
}

// A dropped column's properties leave the table's property list with it, also when the
// column is not added again.
TEST(TableOps, ADroppedColumnTakesItsPropertiesWithIt) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_dropped_properties");
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    auto title = col("T_ORG_S", ColumnType::kText, 150);
    title.allowZeroLength = true;
    title.required = true;
    db.createTable({"FILMY", {col("FILM_ID", ColumnType::kLong), title}, {}});
    Catalog created(db.pages());
    std::optional<PropertyBlob> stored =
        created.properties(db.pages(), *created.findTable("FILMY"));
    ASSERT_TRUE(stored && stored->columnChunk("T_ORG_S") != nullptr);
    db.dropColumn("FILMY", "T_ORG_S");
    db.flush();
  }
  Database db = Database::open(path.string());
  Catalog catalog(db.pages());
  std::optional<PropertyBlob> props = catalog.properties(db.pages(), *catalog.findTable("FILMY"));
  EXPECT_TRUE(!props || props->columnChunk("T_ORG_S") == nullptr);
}

// A change of design dates the table's catalogue row as changed now; its creation date stays.
TEST(TableOps, ADesignChangeDatesTheCatalogueRow) {
  REQUIRE_FIXTURE(testsupport::fixture("access/testV2000.mdb"));
  auto path = scratchCopy("access/testV2000.mdb", "table_ops_date_update");
  const auto catalogueRow = [](Database& db, uint32_t tdefPage) {
    const TableDef objects = db.tableDefAt(2);
    for (RowCursor rows = db.scan(objects); rows.next();) {
      if (rows.values()[position(objects, "Id")] == Value(int32_t(tdefPage))) {
        return std::make_pair(rows.values()[position(objects, "DateCreate")].as<DateTime>().days,
                              rows.values()[position(objects, "DateUpdate")].as<DateTime>().days);
      }
    }
    ADD_FAILURE() << "no catalogue row";
    return std::make_pair(0.0, 0.0);
  };
  Database db = Database::open(path.string(), OpenMode::kReadWrite);
  const uint32_t tdefPage = db.tableDef("Table1").tdefPage;
  const auto [created, updated] = catalogueRow(db, tdefPage);
  db.addColumn("Table1", col("Nowa", ColumnType::kLong));
  const auto [createdNow, updatedNow] = catalogueRow(db, tdefPage);
  EXPECT_EQ(createdNow, created);
  EXPECT_GT(updatedNow, updated);
  EXPECT_NEAR(updatedNow, jetNow(), 1.0 / 24);
}

// Makes `table` in the database at `path` and leaves in its catalogue row, as another writer
// may leave it, properties for the one column `column`; gives the table's definition page.
uint32_t createWithPropertiesOf(const std::filesystem::path& path, const TableSpec& table,
                                const std::string& column, const ColumnProperties& properties) {
  uint32_t tdefPage = 0;
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable(table);
    tdefPage = db.tableDef(table.name).tdefPage;
    db.flush();
  }
  PageFile file(path.string(), OpenMode::kReadWrite);
  PageAllocator pages(file);
  PropertyBlob blob;
  setColumnProperties(blob, column, properties);
  CatalogWriter(file, pages).updateTable(tdefPage, encodePropertyBlob(blob));
  file.flush();
  return tdefPage;
}

// A table whose only properties were those of a dropped column keeps no property list at all in
// its catalogue row, as a table the engine made without properties has none: not an empty one.
TEST(TableOps, ATableLeftWithoutPropertiesHasNoPropertyList) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_no_properties_left");
  ColumnProperties zeroLength;
  zeroLength.allowZeroLength = true;
  const uint32_t tdefPage = createWithPropertiesOf(
      path,
      {"FILMY", {col("FILM_ID", ColumnType::kLong), col("T_ORG_S", ColumnType::kText, 150)}, {}},
      "T_ORG_S", zeroLength);
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.dropColumn("FILMY", "T_ORG_S");
    db.flush();
  }
  Database db = Database::open(path.string());
  const TableDef objects = db.tableDefAt(2);
  std::vector<Value> row;
  for (RowCursor rows = db.scan(objects); rows.next();) {
    if (rows.values()[position(objects, "Id")] == Value(int32_t(tdefPage))) row = rows.values();
  }
  ASSERT_FALSE(row.empty());
  EXPECT_TRUE(row[position(objects, "LvProp")].isNull());
  expectIndexesClean(db, "MSysObjects");
}

// An index built over the rows a table has takes what its kind allows and no more: a unique one
// refuses a repeated key wherever it falls in the key order, also the lowest and the highest; one
// that leaves NULLs out has no entry for a row whose key is NULL.
TEST(TableOps, AnIndexBuiltOverRowsHoldsWhatItsKindAllows) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  IndexSpec unique = idx("kod_u", {{"kod"}});
  unique.unique = true;
  IndexSpec withoutNulls = idx("kod_bez", {{"kod"}});
  withoutNulls.ignoreNulls = true;
  const struct {
    const char* what;
    std::vector<std::optional<int32_t>> codes;
    IndexSpec index;
    bool refused;
  } cases[] = {
      {"unique, the lowest key repeated", {5, 1, 9, 1}, unique, true},
      {"unique, the highest key repeated", {9, 1, 5, 9}, unique, true},
      {"unique, a key in the middle repeated", {9, 5, 1, 5}, unique, true},
      {"unique, every key once", {9, 5, 1, std::nullopt, std::nullopt}, unique, false},
      {"without NULLs", {std::nullopt, 5, std::nullopt, 1, 5}, withoutNulls, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_index_over_rows");
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable({"Filmy", {col("nr", ColumnType::kLong), col("kod", ColumnType::kLong)}, {}});
    TableWriter w = db.openTable("Filmy");
    for (size_t i = 0; i < c.codes.size(); ++i) {
      w.insert({Value(int32_t(i)), c.codes[i] ? Value(*c.codes[i]) : Value()});
    }
    w.finish();
    db.flush();
    const std::string before = readBytes(path);
    if (c.refused) {
      EXPECT_EQ(codeOf([&] { db.createIndex("Filmy", c.index); }), ErrorCode::kDuplicateKey);
      db.flush();
      EXPECT_TRUE(readBytes(path) == before);
      EXPECT_EQ(db.tableDef("Filmy").findIndex(c.index.name), nullptr);
    } else {
      db.createIndex("Filmy", c.index);
      db.flush();
      expectIndexesClean(db, "Filmy");
    }
  }
}

// A second index over the same keys, of the same kind, shares the first one's tree: built over
// rows, the tree stays where it is, with the pages it has, and dropping one of the two keeps it.
TEST(TableOps, AnIndexOverTheKeysOfAnotherSharesItsTree) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_shared_index");
  Database db = Database::open(path.string(), OpenMode::kReadWrite);
  db.createTable({"Filmy",
                  {col("nr", ColumnType::kLong), col("rok", ColumnType::kInteger)},
                  {idx("rok", {{"rok"}})}});
  TableWriter w = db.openTable("Filmy");
  for (int i = 0; i < 300; ++i) w.insert({Value(int32_t(i)), Value(int16_t(1950 + i % 70))});
  w.finish();
  const TableDef before = db.tableDef("Filmy");
  ASSERT_EQ(before.realIndexes.size(), 1u);
  const std::vector<uint32_t> pagesBefore =
      UsageMap::read(db.pages(),
                     {before.realIndexes[0].usageMapPage, before.realIndexes[0].usageMapRow}, "rok")
          .pages();
  db.createIndex("Filmy", idx("rok_prod", {{"rok"}}));
  const TableDef after = db.tableDef("Filmy");
  ASSERT_EQ(after.logicalIndexes.size(), 2u);
  ASSERT_EQ(after.realIndexes.size(), 1u);
  EXPECT_EQ(after.findIndex("rok_prod")->realIndex, after.findIndex("rok")->realIndex);
  EXPECT_EQ(after.realIndexes[0].rootPage, before.realIndexes[0].rootPage);
  EXPECT_EQ(after.realIndexes[0].usageMapPage, before.realIndexes[0].usageMapPage);
  EXPECT_EQ(
      UsageMap::read(db.pages(),
                     {after.realIndexes[0].usageMapPage, after.realIndexes[0].usageMapRow}, "rok")
          .pages(),
      pagesBefore);
  db.dropIndex("Filmy", "rok");
  EXPECT_EQ(db.tableDef("Filmy").realIndexes.size(), 1u);
  db.flush();
  expectIndexesClean(db, "Filmy");
}

// A dropped memo column's long values go with it: every page its maps listed is free again.
TEST(TableOps, ADroppedMemoColumnGivesItsLongValuePagesBack) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_dropped_memo");
  std::vector<uint32_t> listed;
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    db.createTable({"Filmy", {col("nr", ColumnType::kLong), col("opis", ColumnType::kMemo)}, {}});
    TableWriter w = db.openTable("Filmy");
    for (int i = 0; i < 12; ++i) {
      std::string memo;
      for (int k = 0; memo.size() < 9000; ++k) memo += std::to_string(i * 7919 + k * 31) + " ";
      w.insert({Value(int32_t(i)), Value::text(memo)});
    }
    w.finish();
    const TableDef t = db.tableDef("Filmy");
    ASSERT_EQ(t.longValueMaps.size(), 1u);
    listed = UsageMap::read(db.pages(), t.longValueMaps.front().owned, "opis").pages();
    ASSERT_GT(listed.size(), 12u);
    db.dropColumn("Filmy", "opis");
    db.flush();
  }
  Database db = Database::open(path.string());
  const std::vector<bool> free = freePagesOf(db.pages());
  for (uint32_t page : listed) EXPECT_TRUE(page < free.size() && free[page]) << "page " << page;
  EXPECT_TRUE(db.tableDef("Filmy").longValueMaps.empty());
}

// A column added under the name of one another writer dropped, whose properties that writer
// left behind under the name in another letter case, has the properties it is given and none of
// the old ones.
TEST(TableOps, AnAddedColumnTakesNoPropertiesOfADroppedNamesake) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_stale_properties");
  ColumnProperties old;
  old.required = true;
  old.defaultValue = "7";
  old.description = "Seria";
  createWithPropertiesOf(path, {"FILMY", {col("FILM_ID", ColumnType::kLong)}, {}}, "ser_id", old);
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    Catalog catalog(db.pages());
    std::optional<PropertyBlob> left = catalog.properties(db.pages(), *catalog.findTable("FILMY"));
    ASSERT_TRUE(left && left->columnChunk("SER_ID") != nullptr);
    db.addColumn("FILMY", col("SER_ID", ColumnType::kLong));
    db.flush();
  }
  Database db = Database::open(path.string());
  const TableDef t = db.tableDef("FILMY");
  const ColumnDef* added = t.findColumn("SER_ID");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->properties.required, false);
  EXPECT_EQ(added->properties.defaultValue, std::nullopt);
  EXPECT_EQ(added->properties.description, std::nullopt);
}

// A property set on a column named in another letter case is stored under the column's own
// name, also for a column another writer left without properties.
TEST(TableOps, PropertiesSetUnderAnotherLetterCaseGoUnderTheColumnsName) {
  REQUIRE_FIXTURE(testsupport::fixture("access/emptyJet4.mdb"));
  auto path = scratchCopy("access/emptyJet4.mdb", "table_ops_property_name");
  ColumnProperties required;
  required.required = true;
  createWithPropertiesOf(
      path,
      {"FILMY", {col("FILM_ID", ColumnType::kLong), col("T_ORG_S", ColumnType::kText, 150)}, {}},
      "FILM_ID", required);
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    ColumnProperties zeroLength;
    zeroLength.allowZeroLength = true;
    db.setColumnProperties("FILMY", "t_org_s", zeroLength);
    db.flush();
  }
  Database db = Database::open(path.string());
  Catalog catalog(db.pages());
  std::optional<PropertyBlob> props = catalog.properties(db.pages(), *catalog.findTable("FILMY"));
  ASSERT_TRUE(props && props->columnChunk("T_ORG_S") != nullptr);
  EXPECT_EQ(props->columnChunk("T_ORG_S")->name, "T_ORG_S");
  const TableDef t = db.tableDef("FILMY");
  EXPECT_EQ(t.findColumn("T_ORG_S")->properties.allowZeroLength, true);
  if (haveMdbTools()) {
    const std::optional<std::string> printed = run({"mdb-prop", path.string(), "FILMY"});
    ASSERT_TRUE(printed.has_value());
    EXPECT_NE(printed->find("name: T_ORG_S\n\tAllowZeroLength: yes"), std::string::npos)
        << *printed;
  }
}

// Every change of design dates the table's catalogue row, not adding a column alone.
TEST(TableOps, EveryDesignChangeDatesTheCatalogueRow) {
  REQUIRE_FIXTURE(testsupport::fixture("access/testV2000.mdb"));
  ColumnProperties required;
  required.required = true;
  const struct {
    const char* what;
    std::function<void(Database&)> change;
  } cases[] = {
      {"column dropped", [](Database& db) { db.dropColumn("Table1", "G"); }},
      {"index created", [](Database& db) { db.createIndex("Table1", idx("C", {{"C"}})); }},
      {"index dropped", [](Database& db) { db.dropIndex("Table1", "B"); }},
      {"property set", [&](Database& db) { db.setColumnProperties("Table1", "C", required); }},
  };
  const auto dateUpdate = [](Database& db, uint32_t tdefPage) {
    const TableDef objects = db.tableDefAt(2);
    for (RowCursor rows = db.scan(objects); rows.next();) {
      if (rows.values()[position(objects, "Id")] == Value(int32_t(tdefPage))) {
        return rows.values()[position(objects, "DateUpdate")].as<DateTime>().days;
      }
    }
    ADD_FAILURE() << "no catalogue row";
    return 0.0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = scratchCopy("access/testV2000.mdb", "table_ops_dates_of_changes");
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    const uint32_t tdefPage = db.tableDef("Table1").tdefPage;
    const double updated = dateUpdate(db, tdefPage);
    c.change(db);
    EXPECT_GT(dateUpdate(db, tdefPage), updated);
  }
}

}  // namespace
}  // namespace jet
