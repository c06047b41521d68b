#include "jet/new_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "jet/catalog.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/header.h"
#include "jet/index_check.h"
#include "jet/usage_map.h"
#include "support/fixtures.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Rows stay in scan order and are not sorted, so comparing two results also compares the order in
// which the rows are stored.
std::vector<std::vector<Value>> allRows(const Database& db, const TableDef& table) {
  std::vector<std::vector<Value>> rows;
  for (RowCursor c = db.scan(table); c.next();) rows.push_back(c.values());
  return rows;
}

// A column as the definition shows it, block order and storage included (a variable column's
// fixed offset is left-over memory in Jet's files, so it is left out).
std::string describe(const ColumnDef& c) {
  return c.name + " type=" + std::to_string(int(c.type)) + " no=" + std::to_string(c.number) +
         " var=" + std::to_string(c.varIndex) +
         " off=" + (c.isFixed() ? std::to_string(c.fixedOffset) : "-") +
         " size=" + std::to_string(c.size) + " flags=" + std::to_string(c.flags) +
         " extra=" + std::to_string(c.extraFlags) + " sort=" + std::to_string(c.sortOrder) + "/" +
         std::to_string(c.sortVersion) + " pos=" + std::to_string(c.displayPosition);
}

// One line per column and index, so a failed comparison prints which one differs. The definition's
// page is not part of the text; callers that care compare tdefPage separately. Columns and indexes
// appear in the order the definition holds them, so a different order counts as a difference.
std::string describe(const TableDef& t) {
  std::string out = t.name + (t.isSystem ? " system" : " user") +
                    " rows=" + std::to_string(t.rowCount) + " max=" + std::to_string(t.maxColumns) +
                    " var=" + std::to_string(t.variableSlots) + "\n";
  for (const ColumnDef& c : t.columns) out += "  " + describe(c) + "\n";
  for (const RealIndex& ix : t.realIndexes) {
    out += "  real " + std::to_string(ix.number) + " flags=" + std::to_string(ix.flags) +
           " distinct=" + std::to_string(ix.distinctKeys) + " cols=";
    for (const IndexColumn& c : ix.columns) {
      out += std::to_string(c.columnNumber) + (c.ascending ? "+" : "-");
    }
    out += "\n";
  }
  for (const LogicalIndex& ix : t.logicalIndexes) {
    out += "  index " + ix.name + " no=" + std::to_string(ix.number) +
           " real=" + std::to_string(ix.realIndex) + " kind=" + std::to_string(int(ix.kind)) +
           " cascade=" + std::to_string(ix.cascadeUpdate) + "/" + std::to_string(ix.cascadeDelete) +
           "\n";
  }
  out += "  long-value maps=" + std::to_string(t.longValueMaps.size()) + "\n";
  return out;
}

std::vector<uint32_t> mapPages(const Database& db, const UsageMapRef& ref) {
  return UsageMap::read(db.pages(), ref, "map").pages();
}

// The order matters: the catalogue test expects entry i at definition page i + 2, so MSysObjects
// is on page 2 and MSysRelationships on page 5.
const char* const kSystemTables[] = {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"};

// path_ is built from dir_, and members are initialised in declaration order, so dir_ must stay
// first.
class NewDatabaseTest : public ::testing::Test {
 protected:
  fs::path dir_ = testsupport::scratchDir("new_database");
  std::string path_ = (dir_ / "new.mdb").string();
};

TEST_F(NewDatabaseTest, HeaderAndPagesOfANewFile) {
  {
    // The inner scope closes the database before the file's size is measured and the file is
    // opened again.
    Database db = Database::create(path_);
    EXPECT_EQ(db.header().formatCode, 1u);
    EXPECT_EQ(db.header().codePage, 1252);
    EXPECT_EQ(db.header().sortOrder, 0x0409);
    EXPECT_EQ(db.header().sortVersion, 0);
    EXPECT_EQ(db.header().databaseKey, 0u);
    EXPECT_FALSE(db.header().hasPassword);
    EXPECT_GT(db.header().creationDate, 0);
  }
  EXPECT_EQ(fs::file_size(path_), 16u * 4096);
  // Page 1 lists every page past the file's end as free and none inside it.
  Database db = Database::open(path_, OpenMode::kReadWrite);
  PageRef map = db.pages().read(1);
  EXPECT_EQ((*map)[0], 0x01);
  // Row 0 is the last 69 bytes of the page: type, start page 0, bitmap.
  const uint8_t* row = map->data() + 4096 - 69;
  EXPECT_EQ(row[0], 0);
  // The 69 bytes are 1 for the type, 4 for the start page and 64 of bitmap, which covers 512
  // pages. Page n is a bit in byte 5 + n / 8, set when the page is free. The file has pages 0-15,
  // so bytes 5 and 6 are clear and byte 7 is the first one full of set bits.
  EXPECT_EQ(row[5], 0x00);  // pages 0-7 used
  EXPECT_EQ(row[6], 0x00);  // pages 8-15 used
  EXPECT_EQ(row[7], 0xFF);  // pages 16-23 free
  EXPECT_EQ(row[68], 0xFF);
}

// Page 0 of a new file, compared as stored (masked) with page 0 of every Jet 4 file Access
// wrote. Access' files differ from each other only in the creation date, the word at 0x6A, the
// low half of each password word (its mask is the creation day) and the trailer's first
// words; every other byte, the masked area's end included, must be theirs. The password area,
// unmasked, holds its own mask alone (no password): the creation day ten times, to its last word.
TEST_F(NewDatabaseTest, PageZeroIsStoredAsAccessStoresIt) {
  auto expectNoPassword = [](const std::string& stored, const std::string& name) {
    std::vector<uint8_t> page(stored.begin(), stored.end());
    rc4Apply(page0::kMaskKey, std::span(page).subspan(0x18, 128));
    uint32_t days = uint32_t(int64_t(std::floor(decodeDouble(&page[0x72]))));
    for (size_t at = 0x42; at < 0x42 + 40; at += 4) {
      EXPECT_EQ(decodeU32(&page[at]), days) << name << ": password word at 0x" << std::hex << at;
    }
  };
  auto varies = [](size_t at) {
    return (at >= 0x42 && at < 0x6A && (at - 0x42) % 4 < 2) || (at >= 0x6A && at < 0x6E) ||
           (at >= 0x72 && at < 0x7A) || (at >= 0xE00 && at < 0xE04);
  };
  Database::create(path_);
  std::string ours = testsupport::readBytes(path_).substr(0, kPageSize);
  ASSERT_EQ(ours.size(), kPageSize);
  expectNoPassword(ours, "new file");
  int compared = 0;
  for (const fs::path& file : testsupport::fixtureFiles("access")) {
    std::string theirs = testsupport::readBytes(file).substr(0, kPageSize);
    if (theirs.size() < kPageSize || theirs[0x14] != 1) continue;  // not Jet 4
    ++compared;
    expectNoPassword(theirs, file.filename().string());
    for (size_t at = 0; at < kPageSize; ++at) {
      if (varies(at)) continue;
      EXPECT_EQ(uint8_t(ours[at]), uint8_t(theirs[at]))
          << "page 0 byte 0x" << std::hex << at << " differs from " << file.filename();
    }
  }
  if (compared == 0) GTEST_SKIP() << "no Access-written Jet 4 fixture found under ../shared";
}

TEST_F(NewDatabaseTest, CatalogueHoldsContainersDatabaseAndSystemTables) {
  Database db = Database::create(path_);
  struct Expected {
    const char* name;
    int32_t id;
    int32_t parent;
    int16_t type;
  };
  const Expected expected[] = {
      {"Tables", kTablesContainerId, kContainerRootId, 3},
      {"Databases", kDatabasesContainerId, kContainerRootId, 3},
      {"Relationships", kRelationshipsContainerId, kContainerRootId, 3},
      {"MSysDb", kDatabaseObjectId, kDatabasesContainerId, 2},
      {"MSysObjects", 2, kTablesContainerId, 1},
      {"MSysACEs", 3, kTablesContainerId, 1},
      {"MSysQueries", 4, kTablesContainerId, 1},
      {"MSysRelationships", 5, kTablesContainerId, 1},
  };
  // An ASSERT, because the loop indexes the catalogue by position and must not run past a shorter
  // one.
  ASSERT_EQ(db.catalog().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const CatalogEntry& e = db.catalog()[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.id, expected[i].id) << e.name;
    EXPECT_EQ(e.parentId, expected[i].parent) << e.name;
    EXPECT_EQ(e.type, expected[i].type) << e.name;
    EXPECT_EQ(e.flags, 0x80000000u) << e.name;
  }
  std::vector<TableInfo> tables = db.tables();
  ASSERT_EQ(tables.size(), 4u);
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i].name, kSystemTables[i]);
    EXPECT_EQ(tables[i].kind, TableKind::kSystemTable);
    // The same number is the table's id in the catalogue: 2 to 5 in the expected rows above.
    EXPECT_EQ(tables[i].tdefPage, i + 2);
  }
}

TEST_F(NewDatabaseTest, EveryIndexAgreesWithItsRows) {
  Database db = Database::create(path_);
  for (const char* name : kSystemTables) {
    IndexCheckReport report = checkTableIndexes(db, db.tableDef(name));
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on the empty problem list of a consistent report.
    EXPECT_TRUE(report.consistent()) << name << ": " << report.problems.front();
  }
}

// The description the pages are built from must say what Jet says: definitions, catalogue
// rows and rights equal those of a database the engine created, apart from the values that
// identify a database (its pages, ids of its tables).
TEST_F(NewDatabaseTest, SameSystemTablesAndRowsAsAnEngineMadeDatabase) {
  fs::path reference = testsupport::fixture("access/adox_jet4.mdb");
  REQUIRE_FIXTURE(reference);
  Database ours = Database::create(path_);
  Database jet = Database::open(reference.string());
  for (const char* name : kSystemTables) {
    TableDef mine = ours.tableDef(name);
    TableDef theirs = jet.tableDef(name);
    EXPECT_EQ(describe(mine), describe(theirs));
    EXPECT_EQ(mine.tdefPage, theirs.tdefPage) << name;
    EXPECT_EQ(allRows(ours, mine), allRows(jet, theirs)) << name;
    // A page with rows is listed as having room, so that the next row goes there too; each
    // index's map lists its root.
    EXPECT_EQ(mapPages(ours, mine.ownedPages), mapPages(jet, theirs.ownedPages)) << name;
    EXPECT_EQ(mapPages(ours, mine.freeSpacePages), mapPages(jet, theirs.freeSpacePages)) << name;
    ASSERT_EQ(mine.realIndexes.size(), theirs.realIndexes.size()) << name;
    for (size_t i = 0; i < mine.realIndexes.size(); ++i) {
      const RealIndex &a = mine.realIndexes[i], &b = theirs.realIndexes[i];
      EXPECT_EQ(mapPages(ours, {a.usageMapPage, a.usageMapRow}),
                mapPages(jet, {b.usageMapPage, b.usageMapRow}))
          << name << " index " << i;
    }
  }
}

// What the engine adds later must fit the new file: a table created in it, with rows and
// indexes, reads back after the file is closed, and the table's owner and rights come from the
// catalogue the new file holds.
TEST_F(NewDatabaseTest, TableCreatedInANewDatabaseReadsBack) {
  auto column = [](const char* name, ColumnType type, uint16_t length = 0) {
    ColumnSpec c;
    c.name = name;
    c.type = type;
    c.length = length;
    return c;
  };
  TableSpec wanted;
  wanted.name = "Filmy";
  wanted.columns = {column("Id", ColumnType::kLong), column("Tytul", ColumnType::kText, 80),
                  column("Opis", ColumnType::kMemo), column("Obejrzany", ColumnType::kBoolean),
                  column("Dodany", ColumnType::kDateTime)};
  wanted.columns[0].autoNumber = true;
  IndexSpec key;
  key.name = "PrimaryKey";
  key.columns = {{"Id", true}};
  key.primary = key.unique = key.required = true;
  IndexSpec title;
  title.name = "Tytul";
  title.columns = {{"Tytul", true}};
  wanted.indexes = {key, title};
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 300; ++i) {
    // The 300 rows have only 37 different titles, so the non-unique title index holds each key 8
    // or 9 times. Every fifth memo is null; the others grow by 17 characters per row up to 5083 at
    // i = 299, more than one 4096-byte page holds.
    rows.push_back({Value(int32_t(i + 1)), Value::text("Żółty szalik " + std::to_string(i % 37)),
                    i % 5 ? Value::text(std::string(size_t(i * 17), 'x')) : Value(),
                    Value(i % 2 == 0), Value(DateTime{40000.5 + i})});
  }
  {
    Database db = Database::create(path_);
    db.createTable(wanted);
    TableWriter writer = db.openTable("Filmy");
    for (const auto& row : rows) writer.insert(row);
    // The writer is finished before the flush, and both come before the scope closes the database,
    // so the comparison below reads only what reached the file.
    writer.finish();
    db.flush();
  }
  Database db = Database::open(path_);
  // Created as "Filmy" and looked up as "FILMY": table names match regardless of case, while the
  // catalogue keeps the spelling given at creation.
  TableDef table = db.tableDef("FILMY");
  EXPECT_EQ(allRows(db, table), rows);
  for (const TableInfo& t : db.tables()) {
    IndexCheckReport report = checkTableIndexes(db, db.tableDefAt(t.tdefPage));
    EXPECT_TRUE(report.consistent()) << t.name << ": " << report.problems.front();
  }
  const CatalogEntry* entry = nullptr;
  for (const CatalogEntry& e : db.catalog()) {
    if (e.name == "Filmy") entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->parentId, kTablesContainerId);
  EXPECT_EQ(uint32_t(entry->id), table.tdefPage);
}

TEST_F(NewDatabaseTest, ExistingFileIsRefusedAndLeftAlone) {
  { std::ofstream(path_) << "not a database"; }
  try {
    Database::create(path_);
    // FAIL() records the failure and returns from the test without throwing, so the handler below
    // sees only errors from create().
    FAIL() << "created over an existing file";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kExists);
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
  // Still the 14 characters of "not a database", so the refused call neither truncated nor
  // extended the file.
  EXPECT_EQ(fs::file_size(path_), 14u);
}

TEST_F(NewDatabaseTest, UnknownSortOrderIsRefusedBeforeTheFileIsMade) {
  CreateOptions polish;
  polish.sortOrder = 0x0415;
  try {
    Database::create(path_, polish);
    FAIL() << "created a database whose text keys we cannot write";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kUnsupported);
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
  // The refusal must leave no empty or partial file behind, since a later create() at this path
  // would then fail with kExists.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(NewDatabaseTest, MissingFolderIsAnIoError) {
  // Only the subfolder is missing; dir_ itself comes from the fixture. create() is expected to
  // report this and not make the folder.
  std::string path = (dir_ / "no such folder" / "new.mdb").string();
  try {
    Database::create(path);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kIo);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST_F(NewDatabaseTest, CodePageIsWrittenAsAsked) {
  CreateOptions options;
  options.codePage = 1250;
  Database db = Database::create(path_, options);
  EXPECT_EQ(db.header().codePage, 1250);
  // The second open reads the file while db is still open and without a flush(), so create()
  // itself must already have written the header. 1250 differs from the default 1252, so an ignored
  // option would show.
  EXPECT_EQ(Database::open(path_).header().codePage, 1250);
}

}  // namespace
}  // namespace jet
