#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/catalog.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "support/fixtures.h"
#include "support/page_damage.h"

namespace {

using jet::ColumnType;
using jet::Database;
using jet::TableDef;
using jet::TableKind;
using jet::Value;

std::string access(const char* name) {
  return testsupport::fixture(std::string("access/") + name).string();
}
std::string catalogue(const char* name) {
  return testsupport::fixture(std::string("catalogues/") + name).string();
}

// A fixture's path as text, or the test is skipped when the shared fixtures are absent.
#define REQUIRE_FILE(file)                   \
  do {                                       \
    std::filesystem::path fixturePath(file); \
    REQUIRE_FIXTURE(fixturePath);            \
  } while (0)

// A whole table in memory. values[r] and ids[r] belong to the same row, and values[r][i] to
// table.columns[i]; the lookups below depend on these positions staying in step.
struct Rows {
  TableDef table;
  std::vector<std::vector<Value>> values;
  std::vector<jet::RowId> ids;

  // Finds the column by name, ignoring letter case. An unknown column or a row past the end throws
  // std::out_of_range, which fails the test instead of reading a wrong cell.
  const Value& at(size_t row, const char* column) const {
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (jet::sameName(table.columns[i].name, column)) return values.at(row)[i];
    }
    throw std::out_of_range(std::string("no column ") + column);
  }
  // The row whose `column` holds the Long `id`.
  size_t find(const char* column, int32_t id) const {
    // Takes the first match. The type is tested before the value is read, so a NULL or a number of
    // another type is passed over.
    for (size_t r = 0; r < values.size(); ++r) {
      const Value& v = at(r, column);
      if (v.is<int32_t>() && v.as<int32_t>() == id) return r;
    }
    throw std::out_of_range("no row " + std::to_string(id));
  }
};

// The scan runs over the same definition that is kept in the result, so the column positions used
// by Rows::at fit the values collected here. Values and ids are copied out before the cursor moves
// on.
Rows readAll(const Database& db, const char* table) {
  Rows rows{db.tableDef(table), {}, {}};
  for (jet::RowCursor c = db.scan(rows.table); c.next();) {
    rows.values.push_back(c.values());
    rows.ids.push_back(c.rowId());
  }
  return rows;
}

// NULL and other types give a marker rather than an empty string, so a comparison with "" succeeds
// only for text that really is empty.
std::string text(const Value& v) {
  return v.is<std::string>() ? v.as<std::string>() : "<not text>";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
// character: "zażółć" has 10 bytes but 6 characters.
size_t characters(const std::string& utf8) {
  return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Every type of the row Access wrote in testV2000.mdb, decoded from the bytes the notes show.
TEST(Reader, DecodesEveryFixedAndVariableTypeOfAnAccessRow) {
  auto path = access("testV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "Table1");
  ASSERT_EQ(rows.values.size(), 2u);
  EXPECT_EQ(text(rows.at(0, "A")), "abcdefg");  // stored compressed
  EXPECT_EQ(text(rows.at(0, "B")), "hijklmnop");
  EXPECT_EQ(rows.at(0, "C"), Value(uint8_t(2)));
  EXPECT_EQ(rows.at(0, "D"), Value(int16_t(222)));
  EXPECT_EQ(rows.at(0, "E"), Value(int32_t(333333333)));
  EXPECT_EQ(rows.at(0, "F"), Value(444.555));
  // Dates are days counted from 1899-12-30, so 27293 is 1974-09-21 at midnight.
  EXPECT_EQ(rows.at(0, "G"), Value(jet::DateTime{27293.0}));
  // Currency holds ten-thousandths: 35000 stands for 3.5.
  EXPECT_EQ(rows.at(0, "H"), Value(jet::Currency{35000}));
  EXPECT_EQ(rows.at(0, "I"), Value(true));
  EXPECT_EQ(text(rows.at(1, "A")), "a");
  EXPECT_EQ(jet::formatDateTime(rows.at(1, "G").as<jet::DateTime>()), "1981-12-12 00:00:00");
  EXPECT_EQ(rows.at(1, "I"), Value(false));
}

TEST(Reader, DecodesNumericAndACompressedMemoInAColumnWithoutTheFlag) {
  auto path = access("fixedNumericTestV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "test");
  ASSERT_EQ(rows.values.size(), 1u);
  EXPECT_EQ(text(rows.at(0, "col1")), "some data");
  const char* columns[] = {"col2", "col3", "col4", "col5", "col6", "col7"};
  const char* expected[] = {"1", "0", "0", "4", "-1", "1"};
  for (size_t i = 0; i < 6; ++i) {
    const Value& v = rows.at(0, columns[i]);
    ASSERT_TRUE(v.is<jet::Decimal>()) << columns[i];
    EXPECT_EQ(v.as<jet::Decimal>().precision, 18);
    // Comparing the formatted text checks digits, sign and scale together.
    EXPECT_EQ(jet::formatDecimal(v.as<jet::Decimal>()), expected[i]) << columns[i];
  }
}

TEST(Reader, DecodesPlainAndCompressedUnicodeText) {
  auto path = access("testUnicodeCompV2003.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "Table");
  // Greek with polytonic accents (U+1F79 and U+1F7B, which look like the plain ones).
  const std::string greek =
      "\xCF\xB0\xCE\xB1\xE1\xBD\xB6 \xCF\x84\xE1\xBD\xB9\xCF\x84' \xE1\xBC\x90\xCE\xB3\xE1\xBD\xBC "
      "\xCE\x9A\xE1\xBD\xBB\xCF\xB0\xCE\xBB\xCF\x89\xCF\x80\xCE\xB1";
  // Rows are looked up by ID below, so their order in the scan does not matter. The Greek text
  // must stay written as byte escapes: U+1F79 and U+1F7B normalise to the plain accented letters,
  // and a tool that normalised the source would change what is expected.
  std::vector<std::pair<int32_t, std::string>> expected = {
      {1, "only ascii chars"}, {2, "ääkkösiä"}, {3, "Мир"}, {4, greek},
      {5, "漢字仮名交じり文"}, {7, "ümlaut"}};
  for (const auto& [id, value] : expected) {
    EXPECT_EQ(text(rows.at(rows.find("ID", id), "Unicode")), value) << id;
  }
}

// A definition spread over two TDEF pages, and a long value in a chain of LVAL pages.
TEST(Reader, ReadsMultiPageDefinitionsAndLongValueChains) {
  auto path = access("test2V2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "MSP_PROJECTS");
  EXPECT_EQ(rows.table.columns.size(), 74u);
  EXPECT_EQ(rows.table.longValueMaps.size(), 10u);
  ASSERT_EQ(rows.values.size(), 1u);
  EXPECT_EQ(text(rows.at(0, "PROJ_NAME")), "Project1");
  const Value& chain = rows.at(0, "RESERVED_BINARY_DATA");
  ASSERT_TRUE(chain.is<Value::Bytes>());
  // With pages of 4096 bytes this value needs at least six of them, so the full size is reached
  // only by following the chain to its end.
  EXPECT_EQ(chain.as<Value::Bytes>().size(), 22970u);
  EXPECT_EQ(chain.as<Value::Bytes>()[0], 0x15);
}

// A scan told to skip columns leaves them NULL (a long value chain among them, never followed)
// and reads the others as a full scan does.
TEST(Reader, SkippedColumnsReadAsNullTheOthersAsAlways) {
  auto path = access("test2V2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  const Rows all = readAll(db, "MSP_PROJECTS");
  std::vector<size_t> skipped;
  for (size_t i = 0; i < all.table.columns.size(); ++i) {
    // Every third column is skipped, which mixes skipped and read columns across the row; a
    // skipped one that upset the position of its neighbours would show. The long value is added by
    // name, wherever it lies.
    if (i % 3 == 0 || all.table.columns[i].name == "RESERVED_BINARY_DATA") skipped.push_back(i);
  }
  jet::RowCursor cursor = db.scan(all.table);
  // Columns are marked before the first next(), so the skipping holds for the whole scan.
  for (size_t i : skipped) cursor.skipColumn(i);
  size_t row = 0;
  for (; cursor.next(); ++row) {
    ASSERT_LT(row, all.values.size());
    for (size_t i = 0; i < all.table.columns.size(); ++i) {
      const bool isSkipped = std::find(skipped.begin(), skipped.end(), i) != skipped.end();
      EXPECT_EQ(cursor.values()[i], isSkipped ? Value() : all.values[row][i])
          << all.table.columns[i].name;
    }
  }
  // The loop compares only the rows it receives; this catches a scan that ends early.
  EXPECT_EQ(row, all.values.size());
}

TEST(Reader, SkipsDeletedRows) {
  auto path = access("delTestV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "Table");
  ASSERT_EQ(rows.values.size(), 2u);
  // Row numbers here count the rows returned, not the slots on the page.
  EXPECT_EQ(text(rows.at(0, "a")), "z");
  EXPECT_EQ(text(rows.at(1, "b")), "u");
}

// Columns were dropped: their numbers and variable slots stay gaps, and rows keep the dropped
// values, which must not shift the others.
TEST(Reader, ReadsTablesWithDroppedColumns) {
  auto path = access("delColTestV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "Table1");
  // Six column numbers are in use for four remaining columns, so two were dropped. Three variable
  // slots for two remaining text columns mean that one of the dropped columns was of variable
  // length.
  EXPECT_EQ(rows.table.maxColumns, 6);
  EXPECT_EQ(rows.table.variableSlots, 3);
  std::vector<std::string> names;
  for (const auto& c : rows.table.columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "id2", "data", "data2"}));
  // Were the remaining columns packed, id2 would follow the 4 bytes of id at offset 4. Offset 8
  // shows that the place of a dropped fixed column is kept, and reading at 4 would return its old
  // value.
  EXPECT_EQ(rows.table.findColumn("id2")->fixedOffset, 8);
  ASSERT_EQ(rows.values.size(), 2u);
  EXPECT_EQ(rows.values[0], (std::vector<Value>{Value(int32_t(0)), Value(int32_t(2)),
                                                Value::text("foo"), Value::text("foo2")}));
  EXPECT_EQ(rows.values[1], (std::vector<Value>{Value(int32_t(3)), Value(int32_t(5)),
                                                Value::text("bar"), Value::text("bar2")}));
}

// Rows written before columns were added read NULL there; rows Access moved are read where
// they lie now but come at their original slot, once.
TEST(Reader, ReadsShortRowsAndMovedRowsAtTheirSlot) {
  auto path = access("overflowTestV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "Table1");
  // Each list stops at the last column that has a value. An empty string marks a NULL between
  // values, and columns past the end of the list are expected to be NULL as well.
  std::vector<std::vector<std::string>> expected = {
      {"row1col1"},
      {"row2col1", "row2col3"},
      {"", "row3col3", "", "", "", "", "", "row3col9"},
      {"row4col1", "row4col2"},
      {"", "row5col2"},
      {"", "row6col2", "row6col3"},
      {"row7col1", "", "", "", "", "row7col7"}};
  ASSERT_EQ(rows.values.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    for (size_t c = 0; c < rows.table.columns.size(); ++c) {
      std::string want = c < expected[r].size() ? expected[r][c] : "";
      const Value& v = rows.values[r][c];
      // NULL is turned into an empty string to match the way the expected table writes it.
      EXPECT_EQ(v.isNull() ? "" : text(v), want) << "row " << r << " column " << c;
    }
  }
  // A moved row returned both at its pointer and at its new place would repeat an id and make the
  // set smaller than the list. The order check then shows that moved rows come in the sequence of
  // their original slots.
  std::set<jet::RowId> unique(rows.ids.begin(), rows.ids.end());
  EXPECT_EQ(unique.size(), rows.ids.size());
  EXPECT_TRUE(std::is_sorted(rows.ids.begin(), rows.ids.end()));
}

// A text column's sort order is its locale id at offset 11 of its block and the version byte at
// 14 (13 is always 0). The one column of another version that an index could meet must read as
// such, since its keys follow other rules: here the text column of indexCursorTestV2000.mdb
// (table "test", TDEF page 25, its block at 0x64) with version 1 put in.
TEST(Reader, ReadsTheSortOrderVersionOfATextColumn) {
  auto source = access("indexCursorTestV2000.mdb");
  REQUIRE_FILE(source);
  std::filesystem::path path = testsupport::writableCopy(source, "sort_version");
  testsupport::overwrite(path, 25 * jet::kPageSize + 0x64 + 14, "\x01");
  Database db = Database::open(path.string());
  TableDef t = db.tableDef("test");
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[1].name, "value");
  EXPECT_EQ(t.columns[1].sortOrder, 0x0409);
  EXPECT_EQ(int(t.columns[1].sortVersion), 1);
  EXPECT_EQ(int(Database::open(source).tableDef("test").columns[1].sortVersion), 0);
}

// The old films table of the catalogues, as the README describes it.
struct FieldSpec {
  const char* name;
  ColumnType type;
  uint16_t characters;  // text only
};

const std::vector<FieldSpec>& oldFilmyLayout() {
  using T = ColumnType;
  // The order matters: a field's position in this list is also the column number the definition
  // must give it. The list is built on the first call and lives until the program ends, so
  // returning a reference is fine.
  static const std::vector<FieldSpec> layout = {
      {"FILM_ID", T::kLong, 0},       {"T_ORG", T::kText, 100},      {"T_PL", T::kText, 100},
      {"GATUNEK", T::kText, 50},      {"ROK_PROD", T::kLong, 0},     {"KRAJ", T::kText, 50},
      {"REZYSER", T::kText, 100},     {"SCENARIU", T::kText, 100},   {"ZDJECIA", T::kText, 100},
      {"AKTORZY", T::kMemo, 0},       {"MUZYKA", T::kText, 100},     {"ILOSC_CD", T::kInteger, 0},
      {"ROZMIAR", T::kText, 50},      {"CVIDEO", T::kText, 50},      {"ROZDZIEL", T::kText, 20},
      {"FPS", T::kText, 20},          {"CZAS", T::kText, 10},        {"VBITRATE", T::kText, 20},
      {"CAUDIO", T::kText, 50},       {"SAMPLE_R", T::kText, 20},    {"ABITRATE", T::kText, 20},
      {"KANALY", T::kText, 50},       {"UWAGI", T::kText, 254},      {"TLUMACZ", T::kText, 50},
      {"OPIS", T::kMemo, 0},          {"DATA_DOD", T::kDateTime, 0}, {"OBEJRZAN", T::kBoolean, 0},
      {"OCENA", T::kText, 5},         {"OKLADKA", T::kText, 3},      {"FOTO", T::kText, 255},
      {"JEST", T::kLong, 0},          {"AKA", T::kMemo, 0},          {"SUBTYPE", T::kText, 50},
      {"LOCATION", T::kText, 100},    {"VideoDVD", T::kMemo, 0},     {"AudioDVD", T::kMemo, 0},
      {"LangSubTitles", T::kMemo, 0}, {"ID_CD", T::kLong, 0},        {"SER_ID", T::kLong, 0},
      {"T_ORG_S", T::kText, 150},     {"T_PL_S", T::kText, 150},     {"SERIA", T::kLong, 0},
      {"ODCINEK", T::kLong, 0}};
  return layout;
}

TEST(Catalogue, FilmsTableDefinitionMatchesTheOldLayout) {
  auto path = catalogue("default.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  TableDef t = db.tableDef("filmy");  // letter case ignored
  EXPECT_EQ(t.name, "FILMY");
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(t.columns.size(), oldFilmyLayout().size());
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const FieldSpec& want = oldFilmyLayout()[i];
    const jet::ColumnDef& c = t.columns[i];
    EXPECT_EQ(c.name, want.name);
    EXPECT_EQ(c.type, want.type) << want.name;
    EXPECT_EQ(c.number, i) << want.name;
    // The fallback is the opposite of the expected value, so a property that is absent fails the
    // check just as a wrong one does. The same holds for allowZeroLength below.
    EXPECT_FALSE(c.properties.required.value_or(true)) << want.name;
    if (want.type == ColumnType::kText) {
      EXPECT_EQ(c.textLength(), want.characters) << want.name;
      EXPECT_TRUE(c.isCompressedUnicode()) << want.name;
      EXPECT_EQ(c.sortOrder, 0x0409) << want.name;
    }
    if (want.type == ColumnType::kText || want.type == ColumnType::kMemo) {
      EXPECT_TRUE(c.properties.allowZeroLength.value_or(false)) << want.name;
    }
  }
  EXPECT_TRUE(t.columns[0].isAutoNumber());
  // One map for each of the six memo columns in the layout.
  EXPECT_EQ(t.longValueMaps.size(), 6u);

  ASSERT_EQ(t.logicalIndexes.size(), 10u);
  const jet::LogicalIndex* pk = t.findIndex("PrimaryKey");
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->kind, jet::IndexKind::kPrimaryKey);
  // A logical index holds no columns itself; it points by position into realIndexes, where
  // uniqueness and columns are found. Several steps below go through the same link, and at()
  // throws if the position is out of range.
  const jet::RealIndex& real = t.realIndexes.at(pk->realIndex);
  EXPECT_TRUE(real.isUnique());
  ASSERT_EQ(real.columns.size(), 1u);
  EXPECT_EQ(real.columns[0].columnNumber, 0);
  const jet::LogicalIndex* serId = t.findIndex("SER_ID");
  ASSERT_NE(serId, nullptr);
  // Index columns are named by column number, not by position in t.columns. The two can differ
  // once columns have been dropped, so the number is what gets compared.
  EXPECT_EQ(t.realIndexes.at(serId->realIndex).columns.at(0).columnNumber,
            t.findColumn("SER_ID")->number);
}

TEST(Catalogue, FilmsRowsKeepEdgeValuesDeletedAndMovedRows) {
  auto path = catalogue("default.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  Rows rows = readAll(db, "FILMY");
  std::vector<int32_t> ids;
  for (size_t r = 0; r < rows.values.size(); ++r)
    ids.push_back(rows.at(r, "FILM_ID").as<int32_t>());
  // Number 5 is missing because its row was deleted. Row 6 was moved, yet it still comes between 4
  // and 7.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13}));

  // Row 1: every text at its maximum size, long memos of Polish text.
  const auto& first = rows.values[rows.find("FILM_ID", 1)];
  for (size_t c = 0; c < rows.table.columns.size(); ++c) {
    const jet::ColumnDef& def = rows.table.columns[c];
    if (def.type == ColumnType::kText) {
      // Field sizes are in characters while the text is UTF-8, so its byte size would be too large
      // wherever a Polish letter occurs.
      EXPECT_EQ(characters(text(first[c])), def.textLength()) << def.name;
    }
    if (def.type == ColumnType::kMemo) {
      EXPECT_GE(characters(text(first[c])), 2500u) << def.name;
      EXPECT_NE(text(first[c]).find("ą"), std::string::npos) << def.name;
    }
  }
  // Row 2: every nullable cell NULL, the Yes/No false. Row 3: every text and memo empty.
  size_t two = rows.find("FILM_ID", 2), three = rows.find("FILM_ID", 3);
  // Starts after FILM_ID, the key, which has a value in both rows.
  for (size_t c = 1; c < rows.table.columns.size(); ++c) {
    const jet::ColumnDef& def = rows.table.columns[c];
    if (def.type == ColumnType::kBoolean) {
      // A Yes/No cell cannot be NULL; with nothing set it reads as false.
      EXPECT_EQ(rows.values[two][c], Value(false));
    } else {
      EXPECT_TRUE(rows.values[two][c].isNull()) << def.name;
    }
    if (def.type == ColumnType::kText || def.type == ColumnType::kMemo) {
      // An empty text must stay distinct from NULL: the same cells are NULL in row 2 and empty
      // strings here.
      EXPECT_EQ(rows.values[three][c], Value::text("")) << def.name;
    }
  }
  // Row 6 was moved: its slot holds a pointer, and it comes once, at that slot.
  jet::RowId moved = rows.ids[rows.find("FILM_ID", 6)];
  jet::PageFile& file = db.pages();
  // Reads the page named by the row id directly, past the cursor, to prove that the id leads to
  // the slot with the pointer and not to the place where the row's bytes now lie.
  jet::DataPage page(file.read(moved.page), moved.page, file.path(), "data page");
  EXPECT_TRUE(page.isPointer(moved.row));
  EXPECT_FALSE(page.isDeleted(moved.row));
  std::set<jet::RowId> unique(rows.ids.begin(), rows.ids.end());
  EXPECT_EQ(unique.size(), rows.ids.size());
}

TEST(Catalogue, ScanCountsMatchTheStoredRowCount) {
  for (const auto& path : testsupport::fixtureFiles("catalogues")) {
    Database db = Database::open(path.string());
    for (const jet::TableInfo& info : db.tables()) {
      if (info.kind != TableKind::kTable) continue;
      TableDef t = db.tableDef(info.name);
      size_t n = 0;
      for (jet::RowCursor c = db.scan(t); c.next();) ++n;
      // The expected number comes from the table's definition, not from a scan, so deleted rows
      // counted or moved rows returned twice would show up as a difference.
      EXPECT_EQ(n, t.rowCount) << path.filename() << " " << info.name;
    }
  }
}

// A scan in runs of pages, the runs covering the file, returns what one whole scan returns:
// every row once, moved rows at their slot.
TEST(Catalogue, ScansOfRunsOfPagesTogetherReturnEveryRowOnce) {
  const std::string path = catalogue("default-2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  const TableDef films = db.tableDef("FILMY");
  std::vector<std::pair<jet::RowId, std::vector<Value>>> whole;
  for (jet::RowCursor c = db.scan(films); c.next();) whole.emplace_back(c.rowId(), c.values());
  ASSERT_EQ(whole.size(), films.rowCount);
  const uint32_t pages = db.pages().pageCount();
  // Covers single pages, runs that do not divide the file evenly, long runs, and one run as large
  // as the file.
  for (uint32_t run : {1u, 7u, 256u, pages}) {
    SCOPED_TRACE("runs of " + std::to_string(run) + " pages");
    std::vector<std::pair<jet::RowId, std::vector<Value>>> inRuns;
    jet::RowCursor c = db.scan(films);
    // Out of order, as threads sharing the runs would take them.
    for (uint32_t k = (pages + run - 1) / run; k-- > 0;) {
      // The end of a run is exclusive. The number of runs is rounded up and the last one cut at
      // the end of the file: 10 pages in runs of 7 give 7 to 10, then 0 to 7. Setting new limits
      // also starts the cursor again after it has reached the end of the previous run.
      c.limitPages(k * run, std::min(k * run + run, pages));
      std::vector<std::pair<jet::RowId, std::vector<Value>>> part;
      while (c.next()) part.emplace_back(c.rowId(), c.values());
      // Runs are taken from the last to the first, so putting each one in front restores the order
      // of the whole scan.
      inRuns.insert(inRuns.begin(), part.begin(), part.end());
    }
    ASSERT_EQ(inRuns.size(), whole.size());
    EXPECT_TRUE(inRuns == whole);
  }
}

TEST(Catalogue, ListsTablesByKind) {
  auto path = access("queryTestV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  std::vector<std::string> user, views;
  bool systemSeen = false;
  for (const jet::TableInfo& t : db.tables()) {
    if (t.kind == TableKind::kTable) user.push_back(t.name);
    if (t.kind == TableKind::kView) views.push_back(t.name);
    if (t.kind == TableKind::kSystemTable && t.name == "MSysObjects") {
      systemSeen = true;
      EXPECT_EQ(t.tdefPage, 2u);
    }
    if (t.kind == TableKind::kTable) {
      // The page listed in the catalogue and the one in the loaded definition must agree for each
      // user table.
      EXPECT_EQ(db.tableDef(t.name).tdefPage, t.tdefPage);
    }
  }
  EXPECT_EQ(user, (std::vector<std::string>{"Table1", "Table2", "Table3"}));
  // Action, crosstab, union, pass-through and data-definition queries are no views.
  EXPECT_EQ(views, (std::vector<std::string>{"SelectQuery"}));
  // The page check above runs only if MSysObjects is met, so its presence is checked separately.
  EXPECT_TRUE(systemSeen);
}

TEST(Catalogue, MissingTableIsNotFoundNamingTheFile) {
  auto path = catalogue("no-filmy.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  // Another table in the same file can be read, so the error below concerns the missing table and
  // not the file.
  EXPECT_NO_THROW(db.tableDef("inne"));
  try {
    db.tableDef("FILMY");
    FAIL();
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kNotFound);
    EXPECT_EQ(std::string(e.what()), path + ": there is no table FILMY");
  }
}

// Queries share the names of tables but have no definition: asking for one as a table finds none.
TEST(Catalogue, AQueryIsNoTableByItsName) {
  auto path = access("queryTestV2000.mdb");
  REQUIRE_FILE(path);
  Database db = Database::open(path);
  for (const char* query : {"SelectQuery", "UpdateQuery", "DataDefinitionQuery"}) {
    try {
      db.tableDef(query);
      ADD_FAILURE() << query << " read as a table";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kNotFound) << query << ": " << e.what();
    }
  }
}

// A user's table may be called as the container of the tables; the container stays the one at
// the top of the catalogue.
TEST(Catalogue, ATableNamedTablesIsOneTableMore) {
  const auto path = testsupport::scratchDir("catalogue_tables_name") / "tables.mdb";
  std::filesystem::remove(path);
  {
    Database db = Database::create(path.string());
    for (const char* name : {"Tables", "FILMY"}) {
      jet::TableSpec layout;
      layout.name = name;
      jet::ColumnSpec id;
      id.name = "ID";
      id.type = ColumnType::kLong;
      layout.columns = {id};
      db.createTable(layout);
    }
    db.flush();
  }
  Database db = Database::open(path.string());
  std::vector<std::string> user;
  bool catalogueSeen = false;
  for (const jet::TableInfo& t : db.tables()) {
    if (t.kind == TableKind::kTable) user.push_back(t.name);
    if (t.kind == TableKind::kSystemTable && t.name == "MSysObjects") catalogueSeen = true;
  }
  EXPECT_EQ(user, (std::vector<std::string>{"Tables", "FILMY"}));
  EXPECT_TRUE(catalogueSeen);
  EXPECT_EQ(db.tableDef("FILMY").name, "FILMY");
}

// The kind of catalogue objects by the types and flags Access gives them.
TEST(Catalogue, KindOfEachObjectByItsTypeAndFlags) {
  struct Case {
    int16_t type;
    uint32_t flags;
    const char* name;
    std::optional<TableKind> kind;
  } cases[] = {
      {1, 0x80000000, "MSysObjects", TableKind::kSystemTable},
      {1, 10, "MSysNavPaneGroups", TableKind::kSystemTable},
      {1, 0x800A0000, "f_B2444F72C17C49C3B2E92EED7C2E6EF3_Data", TableKind::kSystemTable},
      // Access hides objects named MSys... whatever their flags.
      {1, 0, "MSysUserTable", TableKind::kSystemTable},
      {1, 0, "msysTemp", TableKind::kSystemTable},  // names are the same whatever their case
      {1, 0, "Table1", TableKind::kTable},
      {5, 0, "SelectQuery", TableKind::kView},
      {5, 48, "UpdateQuery", std::nullopt},
      // The query Access keeps for a form's or report's record source.
      {5, 3, "~sq_fFilmy", std::nullopt},
      {6, 0, "LinkedJetTable", TableKind::kLinked},
      {4, 0, "LinkedOdbcTable", TableKind::kLinked},
      {-32768, 0, "Form1", std::nullopt},
  };
  for (const Case& c : cases) {
    jet::CatalogEntry e;
    e.type = c.type;
    e.flags = c.flags;
    e.name = c.name;
    EXPECT_EQ(jet::tableKindOf(e), c.kind) << c.name;
  }
}

TEST(Catalogue, ReadsColumnPropertiesAsAccessWroteThem) {
  auto test = access("testV2000.mdb"), delCol = access("delColTestV2000.mdb");
  REQUIRE_FILE(test);
  // The database is a temporary that is gone after this statement; the definition is a value of
  // its own and stays usable.
  TableDef t = Database::open(test).tableDef("Table1");
  // The property is optional, and an unset one does not equal false. This therefore requires that
  // false was stored, unlike the default value below, which must be unset.
  EXPECT_EQ(t.findColumn("A")->properties.allowZeroLength, false);
  EXPECT_EQ(t.findColumn("A")->properties.required, false);
  EXPECT_FALSE(t.findColumn("A")->properties.defaultValue.has_value());
  TableDef d = Database::open(delCol).tableDef("Table1");
  // The default is kept as text, even for a numeric column.
  EXPECT_EQ(d.findColumn("id2")->properties.defaultValue, "0");
  EXPECT_FALSE(d.findColumn("data")->properties.defaultValue.has_value());
}

// A cursor keeps its file and definition: the database object may go first.
TEST(Reader, CursorOutlivesItsDatabase) {
  auto path = catalogue("default.mdb");
  REQUIRE_FILE(path);
  std::optional<jet::RowCursor> cursor;
  {
    Database db = Database::open(path);
    TableDef t = db.tableDef("OSOBY");
    // No row is read here. The first next() comes after both db and t have been destroyed, so the
    // whole scan runs on what the cursor holds itself.
    cursor.emplace(db.scan(t));
  }
  size_t n = 0;
  while (cursor->next()) ++n;
  EXPECT_EQ(n, 25u);
}

}  // namespace
