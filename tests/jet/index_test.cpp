#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "jet/catalog.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_key.h"
#include "jet/index_page.h"
#include "jet/index_reader.h"
#include "jet/index_writer.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_scan.h"
#include "jet/tdef_reader.h"
#include "support/fixtures.h"
#include "support/page_damage.h"
#include "support/table_layout.h"

namespace jet {
namespace {

using testsupport::col;
using testsupport::idx;

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", unsigned(b));
    out += buf;
  }
  return out;
}

constexpr uint32_t kTablePage = 15;

// An index page holding `stored` entries (as stored: later ones without the shared prefix).
Page indexPage(const std::vector<std::vector<uint8_t>>& stored, uint16_t prefix = 0,
               uint8_t type = kIndexLeafPage) {
  Page p{};
  p[index_page::kType] = type;
  p[1] = 0x01;
  encodeU32(p.data() + index_page::kTablePage, kTablePage);
  size_t used = 0;
  for (const auto& e : stored) {
    std::memcpy(p.data() + index_page::kEntries + used, e.data(), e.size());
    used += e.size();
    p[index_page::kBitmap + used / 8] |= uint8_t(1u << (used % 8));
  }
  encodeU16(p.data() + index_page::kFreeSpace, uint16_t(kPageSize - index_page::kEntries - used));
  encodeU16(p.data() + index_page::kPrefixLength, prefix);
  return p;
}

TEST(IndexPageDecode, RestoresTheSharedPrefixAndSplitsRowPointers) {
  // A leaf of compIndexTestV2000.mdb (descending long index), prefix 3.
  Page p = indexPage({{0x80, 0x7F, 0xFF, 0xED, 0x32, 0x00, 0x00, 0x14, 0x38},
                      {0xED, 0x33, 0x00, 0x00, 0x14, 0x37}},
                     3);
  encodeU32(p.data() + index_page::kNextPage, 33);
  IndexPage page = decodeIndexPage(p, 32, "t.mdb");
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(hex(page.entries[0].key), "807fffed32");
  EXPECT_EQ(page.entries[0].row, (RowId{20, 0x38}));
  EXPECT_EQ(hex(page.entries[1].key), "807fffed33");
  EXPECT_EQ(page.entries[1].row, (RowId{20, 0x37}));
  EXPECT_EQ(page.nextPage, 33u);
  EXPECT_EQ(page.tablePage, kTablePage);
  EXPECT_EQ(page.entryBytes, 15u);

  // Intermediate entries end with the child page, big-endian.
  Page mid =
      indexPage({{0x7F, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x20}}, 0,
                kIndexIntermediatePage);
  IndexPage intermediate = decodeIndexPage(mid, 29, "t.mdb");
  ASSERT_EQ(intermediate.entries.size(), 1u);
  EXPECT_EQ(hex(intermediate.entries[0].key), "7f80000001");
  EXPECT_EQ(intermediate.entries[0].row, (RowId{17, 0}));
  EXPECT_EQ(intermediate.entries[0].child, 0x120u);
}

TEST(IndexPageDecode, RefusesPagesThatContradictTheLayout) {
  std::vector<uint8_t> entry = {0x7F, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x11, 0x00};
  struct Case {
    const char* name;
    Page page;
    const char* mentions;
  };
  Page pastEnd = indexPage({entry});
  pastEnd[index_page::kBitmap + 3617 / 8] |= uint8_t(1u << (3617 % 8));
  Page emptyEntry = indexPage({entry});
  emptyEntry[index_page::kBitmap] |= 1;
  Case cases[] = {
      {"data page", indexPage({entry}, 0, 0x01), "page type 0x01"},
      {"prefix longer than the first entry", indexPage({entry}, 10), "prefix"},
      {"entry shorter than its row pointer", indexPage({{0x7F, 0x01, 0x02, 0x03}}), "too short"},
      {"intermediate entry without a key",
       indexPage({{0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x20}}, 0, kIndexIntermediatePage),
       "too short"},
      {"entry ending past the page", pastEnd, "past the page"},
      {"empty entry", emptyEntry, "empty entry"},
      {"prefix on an empty page", indexPage({}, 2), "prefix"},
  };
  for (const auto& c : cases) {
    try {
      decodeIndexPage(c.page, 77, "t.mdb: table T, index 'I'");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kCorrupt) << c.name;
      std::string text = e.what();
      EXPECT_NE(text.find("t.mdb: table T, index 'I', index page 77"), std::string::npos) << text;
      EXPECT_NE(text.find(c.mentions), std::string::npos) << c.name << ": " << text;
    }
  }
}

// Every table of a file, system tables included: their indexes are Access-written too.
std::vector<TableDef> allTables(const Database& db) {
  std::vector<TableDef> tables;
  for (const CatalogEntry& e : db.catalog()) {
    if (e.type == int16_t(ObjectType::kTable)) {
      tables.push_back(db.tableDefAt(uint32_t(e.id) & kTdefPageMask));
    }
  }
  return tables;
}

std::vector<std::filesystem::path> accessFixtures() {
  std::vector<std::filesystem::path> files;
  for (const auto& f : testsupport::fixtureFiles("access")) {
    std::string name = f.filename().string();
    if (name.ends_with("V2000.mdb") || name == "testUnicodeCompV2003.mdb") files.push_back(f);
  }
  return files;
}

const RealIndex& indexWithRoot(const TableDef& table, uint32_t root) {
  for (const RealIndex& index : table.realIndexes) {
    if (index.rootPage == root) return index;
  }
  throw Error(ErrorCode::kNotFound, "no index with root " + std::to_string(root));
}

RealIndex& realIndexNamed(TableDef& table, std::string_view name) {
  for (RealIndex& index : table.realIndexes) {
    if (index.number == table.findIndex(name)->realIndex) return index;
  }
  throw Error(ErrorCode::kNotFound, "no real index for " + std::string(name));
}

struct Patch {
  uint32_t page;
  size_t offset;
  std::vector<uint8_t> bytes;
};

// A scratch copy of a fixture with some bytes overwritten.
std::filesystem::path patchedCopy(const std::filesystem::path& source, const std::string& name,
                                  const std::vector<Patch>& patches) {
  auto path = testsupport::writableCopy(source, "index_" + name);
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const Patch& p : patches) {
    out.seekp(std::streamoff(p.page) * kPageSize + std::streamoff(p.offset));
    out.write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
  }
  return path;
}

std::vector<uint8_t> u32le(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// compIndexTestV2000.mdb, Table1 (TDEF page 15): a descending long index whose root 29 is an
// intermediate page over the leaves 32 and 33 (tail). The first entry of leaf 32 is
// 80 7F FF ED 32 + page 20 row 0x38; the page shares a 3-byte prefix.
constexpr uint32_t kRoot = 29, kFirstLeaf = 32, kLastLeaf = 33;

TEST(IndexReading, WalksATwoLevelTreeInKeyOrder) {
  auto path = testsupport::fixture("access/compIndexTestV2000.mdb");
  REQUIRE_FIXTURE(path);
  Database db = Database::open(path.string());
  PageFile& file = db.pages();
  TableDef table = db.tableDef("Table1");
  IndexReader reader(file, table, indexWithRoot(table, kRoot));
  std::vector<std::vector<uint8_t>> entries;
  while (reader.next()) {
    std::vector<uint8_t> whole = reader.key();
    appendRowPointer(whole, reader.rowId());
    if (!entries.empty()) {
      EXPECT_LT(entries.back(), whole) << "entry " << entries.size();
    }
    entries.push_back(whole);
  }
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(hex(entries.front()), "807fffed3200001438");
  EXPECT_EQ(entries.back().front(), kKeyNullDescending);  // nulls sort last when descending
  EXPECT_EQ(reader.pagesRead(), (std::vector<uint32_t>{kRoot, kFirstLeaf, kLastLeaf}));
  size_t tableRows = 0;
  for (TableScan scan(file, table); scan.next();) ++tableRows;
  EXPECT_EQ(entries.size(), tableRows);
}

TEST(IndexReading, RefusesBrokenTreesNamingFileTableIndexAndPage) {
  auto source = testsupport::fixture("access/compIndexTestV2000.mdb");
  REQUIRE_FIXTURE(source);
  const uint32_t pages = uint32_t(std::filesystem::file_size(source) / kPageSize);
  struct Case {
    const char* name;
    Patch patch;
    const char* mentions;
    std::vector<Patch> more = {};
  } cases[] = {
      {"leaf-loop",
       {kLastLeaf, index_page::kNextPage, u32le(kLastLeaf)},
       "page 33 was reached twice"},
      {"leaf-to-root",
       {kFirstLeaf, index_page::kNextPage, u32le(kRoot)},
       "page 29 was reached twice"},
      {"leaf-to-data",
       {kFirstLeaf, index_page::kNextPage, u32le(20)},
       "page 20 is not an index page"},
      {"other-table",
       {kFirstLeaf, index_page::kTablePage, u32le(2)},
       "belongs to the table with TDEF page 2"},
      {"child-outside", {kRoot, 0x1E0 + 9, {0x00, 0xFF, 0xFF, 0xFF}}, "lies outside the file"},
      {"child-just-past-the-end",
       {kRoot,
        0x1E0 + 9,
        {uint8_t(pages >> 24), uint8_t(pages >> 16), uint8_t(pages >> 8), uint8_t(pages)}},
       "lies outside the file"},
      // Page 27, a leaf of another table's index, made an intermediate page of this table.
      {"leaf-to-intermediate",
       {kLastLeaf, index_page::kNextPage, u32le(27)},
       "links to page 27, which is not a leaf",
       {{27, index_page::kType, {kIndexIntermediatePage}},
        {27, index_page::kTablePage, u32le(kTablePage)}}},
      {"root-type", {kRoot, index_page::kType, {0x01}}, "page 29 is not an index page"},
  };
  for (const auto& c : cases) {
    std::vector<Patch> patches = {c.patch};
    patches.insert(patches.end(), c.more.begin(), c.more.end());
    auto path = patchedCopy(source, c.name, patches);
    Database db = Database::open(path.string());
    PageFile& file = db.pages();
    TableDef table = db.tableDef("Table1");
    try {
      for (IndexReader reader(file, table, indexWithRoot(table, kRoot)); reader.next();) {
      }
      ADD_FAILURE() << c.name << ": read without error";
    } catch (const Error& e) {
      std::string text = e.what();
      EXPECT_EQ(e.code(), ErrorCode::kCorrupt) << c.name;
      EXPECT_NE(text.find(path.string() + ": table Table1, index '"), std::string::npos) << text;
      EXPECT_NE(text.find(c.mentions), std::string::npos) << c.name << ": " << text;
    }
  }
}

// The entries of the index, key and row pointer, in the order the reader gives them.
std::vector<std::vector<uint8_t>> entriesRead(Database& db, const TableDef& table,
                                              const RealIndex& index) {
  std::vector<std::vector<uint8_t>> entries;
  for (IndexReader reader(db.pages(), table, index); reader.next();) {
    entries.push_back(reader.key());
    appendRowPointer(entries.back(), reader.rowId());
  }
  return entries;
}

// A leaf left without entries in the chain (as deletions may leave one) holds nothing: the
// reader passes on to the next leaf. Page 27, another table's leaf, is made an empty leaf of
// Table1 between the leaves 32 and 33.
TEST(IndexReading, PassesOverAnEmptyLeafInTheChain) {
  auto source = testsupport::fixture("access/compIndexTestV2000.mdb");
  REQUIRE_FIXTURE(source);
  std::vector<std::vector<uint8_t>> whole;
  {
    Database db = Database::open(source.string());
    TableDef table = db.tableDef("Table1");
    whole = entriesRead(db, table, indexWithRoot(table, kRoot));
  }
  ASSERT_FALSE(whole.empty());
  const uint16_t capacity = uint16_t(kPageSize - index_page::kEntries);
  auto path = patchedCopy(
      source, "empty_leaf",
      {{27, index_page::kType, {kIndexLeafPage}},
       {27, index_page::kFreeSpace, {uint8_t(capacity), uint8_t(capacity >> 8)}},
       {27, index_page::kTablePage, u32le(kTablePage)},
       {27, index_page::kPrevPage, u32le(kFirstLeaf)},
       {27, index_page::kNextPage, u32le(kLastLeaf)},
       {27, index_page::kPrefixLength, {0, 0}},
       {27, index_page::kBitmap, std::vector<uint8_t>(index_page::kEntries - index_page::kBitmap)},
       {kFirstLeaf, index_page::kNextPage, u32le(27)},
       {kLastLeaf, index_page::kPrevPage, u32le(27)}});
  Database db = Database::open(path.string());
  TableDef table = db.tableDef("Table1");
  EXPECT_EQ(entriesRead(db, table, indexWithRoot(table, kRoot)), whole);
  IndexReader reader(db.pages(), table, indexWithRoot(table, kRoot));
  while (reader.next()) {
  }
  EXPECT_EQ(reader.pagesRead(), (std::vector<uint32_t>{kRoot, kFirstLeaf, 27, kLastLeaf}));
}

// An intermediate page left with its tail only (its other children gone) leads to the tail: the
// root 29 is emptied of its entries, and the tree is leaf 33 alone.
TEST(IndexReading, AnIntermediatePageWithOnlyItsTailLeadsThere) {
  auto source = testsupport::fixture("access/compIndexTestV2000.mdb");
  REQUIRE_FIXTURE(source);
  const uint16_t capacity = uint16_t(kPageSize - index_page::kEntries);
  auto path =
      patchedCopy(source, "tail_only",
                  {{kRoot, index_page::kFreeSpace, {uint8_t(capacity), uint8_t(capacity >> 8)}},
                   {kRoot, index_page::kPrefixLength, {0, 0}},
                   {kRoot, index_page::kBitmap,
                    std::vector<uint8_t>(index_page::kEntries - index_page::kBitmap)}});
  Database db = Database::open(path.string());
  TableDef table = db.tableDef("Table1");
  const IndexPage tail = readIndexPage(db.pages(), table, kLastLeaf, "test", "tail");
  ASSERT_FALSE(tail.entries.empty());
  std::vector<std::vector<uint8_t>> expected;
  for (const IndexEntry& e : tail.entries) {
    expected.push_back(e.key);
    appendRowPointer(expected.back(), e.row);
  }
  EXPECT_EQ(entriesRead(db, table, indexWithRoot(table, kRoot)), expected);
  IndexReader reader(db.pages(), table, indexWithRoot(table, kRoot));
  EXPECT_EQ(reader.pagesRead(), (std::vector<uint32_t>{kRoot, kLastLeaf}));
}

// Entries sort by key, then by row pointer: page (three bytes, high first), then row. A key
// ends where the row pointer begins, so a shorter key sorts by its pointer's bytes against the
// longer key's.
TEST(IndexEntryOrder, ComparesKeyThenEveryByteOfTheRowPointer) {
  const std::vector<uint8_t> key = {0x7F, 0x4A, 0x01, 0x00};
  const std::vector<uint8_t> longer = {0x7F, 0x4A, 0x01, 0x00, 0x05};
  const struct {
    const char* name;
    std::vector<uint8_t> keyA;
    RowId rowA;
    std::vector<uint8_t> keyB;
    RowId rowB;
    int order;
  } cases[] = {
      {"the same entry", key, {300, 2}, key, {300, 2}, 0},
      {"rows of one page", key, {300, 2}, key, {300, 3}, -1},
      {"the low page byte", key, {0x0101, 0}, key, {0x0100, 9}, 1},
      {"the middle page byte", key, {0x0100, 0}, key, {0x00FF, 9}, 1},
      // Pages past 65 535, in a file past 256 MB, differ in the first pointer byte.
      {"the high page byte", key, {0x10000, 0}, key, {0x0FFFF, 9}, 1},
      {"the high page byte, the other way", key, {0x0FFFF, 9}, key, {0x10000, 0}, -1},
      {"keys before pointers", {0x7F, 0x4A}, {0xFFFFFF, 255}, {0x7F, 0x4B}, {1, 0}, -1},
      {"a pointer below the longer key's byte", key, {0x040000, 0}, longer, {1, 0}, -1},
      {"a pointer above the longer key's byte", key, {0x060000, 0}, longer, {1, 0}, 1},
      {"a pointer equal to the longer key's bytes", key, {0x050000, 1}, longer, {0x0001, 0}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareEntries(c.keyA, c.rowA, c.keyB, c.rowB), c.order) << c.name;
    EXPECT_EQ(compareEntries(c.keyB, c.rowB, c.keyA, c.rowA), -c.order) << c.name << ", swapped";
  }
}

// The entries the index must hold for the table's rows, in index order.
std::vector<std::vector<uint8_t>> entriesOfRows(const Database& db, const TableDef& table,
                                                const RealIndex& index) {
  std::vector<std::vector<uint8_t>> entries;
  for (RowCursor rows = db.scan(table); rows.next();) {
    entries.push_back(encodeIndexKey(table, index, rows.values()));
    appendRowPointer(entries.back(), rows.rowId());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The leaf laid out again with `prefix` bytes shared instead of its own, as a writer may that
// takes the prefix over whole entries, row pointers included.
Page withPrefix(const Page& leaf, uint32_t number, size_t prefix) {
  const IndexPage decoded = decodeIndexPage(leaf, number, "leaf");
  Page out = leaf;
  std::fill(out.begin() + index_page::kBitmap, out.end(), 0);
  size_t used = 0;
  std::vector<uint8_t> first;
  for (const IndexEntry& entry : decoded.entries) {
    std::vector<uint8_t> whole = entry.key;
    appendRowPointer(whole, entry.row);
    if (first.empty()) first = whole;
    EXPECT_TRUE(whole.size() > prefix &&
                std::equal(first.begin(), first.begin() + ptrdiff_t(prefix), whole.begin()))
        << "an entry does not begin with the prefix";
    const size_t skip = used ? prefix : 0;
    std::memcpy(&out[index_page::kEntries + used], whole.data() + skip, whole.size() - skip);
    used += whole.size() - skip;
    out[index_page::kBitmap + used / 8] |= uint8_t(1u << (used % 8));
  }
  encodeU16(&out[index_page::kFreeSpace], uint16_t(kPageSize - index_page::kEntries - used));
  encodeU16(&out[index_page::kPrefixLength], uint16_t(prefix));
  return out;
}

// Entries stored under a shared prefix, where one key is shorter than what the others share:
// "A" beside "ABCDE", "ABCDF" and "ABCDG", which share five bytes of key and "A" only two of
// them. Ascending, the short key is the page's first entry, stored whole; descending, it is the
// last. Either way the page shares only the bytes every entry has, and each key reads back whole.
// The prefix may also reach past a key into the row pointers that follow it: the leaf of an index
// whose rows all hold "A" on one data page is laid out again with the key and the page bytes of
// the pointers shared, as the format allows; such a page reads and changes as any other.
TEST(IndexReading, AKeyShorterThanThePrefixTheOthersShareReadsWhole) {
  const auto path = testsupport::scratchDir("index_short_key") / "keys.mdb";
  std::filesystem::remove(path);
  {
    Database db = Database::create(path.string());
    TableSpec layout;
    layout.name = "T";
    layout.columns = {col("id", ColumnType::kLong), col("t", ColumnType::kText, 20),
                      col("same", ColumnType::kText, 20)};
    layout.indexes = {idx("up", {{"t"}}), idx("down", {{"t", false}}), idx("same", {{"same"}})};
    db.createTable(layout);
    TableWriter rows = db.openTable("T");
    int32_t id = 0;
    for (const char* text : {"ABCDE", "A", "ABCDF", "ABCDG"})
      rows.insert({Value(++id), Value::text(text), Value::text("A")});
    rows.finish();
    db.flush();
  }
  const struct {
    const char* index;
    uint16_t prefix;  // what our writer shares on the page
    uint16_t relaid;  // shared when laid out again; 0: as written
  } cases[] = {
      {"up", 2, 0},  // 7F 4A: the flag and the weight of "A"
      {"down", 2, 0},
      {"same", 4, 0},  // the whole key 7F 4A 01 00, no byte of the row pointers
      {"same", 4, 7},  // the key and the three page bytes of every row pointer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.index) + (c.relaid ? " laid out again" : ""));
    const auto copy = testsupport::writableCopy(
        path, "index_short_key_" + std::string(c.index) + std::to_string(c.relaid));
    const uint32_t root = testsupport::indexRoot(copy, "T", c.index);
    const std::vector<uint8_t> bytes = testsupport::pageOf(copy, root);
    ASSERT_EQ(bytes[index_page::kType], kIndexLeafPage);
    ASSERT_EQ(decodeU16(&bytes[index_page::kPrefixLength]), c.prefix);
    if (c.relaid) {
      Page leaf;
      std::copy(bytes.begin(), bytes.end(), leaf.begin());
      const Page relaid = withPrefix(leaf, root, c.relaid);
      testsupport::overwrite(copy, uint64_t(root) * kPageSize,
                             std::string(relaid.begin(), relaid.end()));
    }
    {
      Database db = Database::open(copy.string());
      const TableDef table = db.tableDef("T");
      const RealIndex& index = indexWithRoot(table, root);
      try {
        EXPECT_EQ(entriesRead(db, table, index), entriesOfRows(db, table, index));
      } catch (const Error& e) {
        ADD_FAILURE() << e.what();
      }
      const IndexCheckReport report = checkTableIndexes(db, table);
      EXPECT_TRUE(report.consistent()) << report.problems.front();
    }
    // More rows go in under every index; the one laid out again is read by the writer first.
    try {
      Database db = Database::open(copy.string(), OpenMode::kReadWrite);
      TableWriter rows = db.openTable("T");
      rows.insert({Value(int32_t(5)), Value::text("AB"), Value::text("A")});
      rows.insert({Value(int32_t(6)), Value::text("ABCDEF"), Value::text("A")});
      rows.finish();
      db.flush();
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    Database db = Database::open(copy.string());
    const TableDef table = db.tableDef("T");
    const RealIndex& index = indexWithRoot(table, root);
    EXPECT_EQ(entriesRead(db, table, index).size(), 6u);
    EXPECT_EQ(entriesRead(db, table, index), entriesOfRows(db, table, index));
    const IndexCheckReport report = checkTableIndexes(db, table);
    EXPECT_TRUE(report.consistent()) << report.problems.front();
  }
}

// A patch that flips the bit of `page` in the inline usage map of the index with root kRoot.
Patch flipUsageMapBit(const std::filesystem::path& source, uint32_t page) {
  Database db = Database::open(source.string());
  TableDef table = db.tableDef("Table1");
  const RealIndex& index = indexWithRoot(table, kRoot);
  PageRef map = db.pages().read(index.usageMapPage);
  size_t row = decodeU16(map->data() + 14 + 2 * index.usageMapRow) & 0x1FFF;
  EXPECT_EQ((*map)[row], 0x00) << "an inline map";
  uint32_t bit = page - decodeU32(map->data() + row + 1);
  size_t at = row + 5 + bit / 8;
  return {index.usageMapPage, at, {uint8_t((*map)[at] ^ (1u << (bit % 8)))}};
}

TEST(IndexChecking, FindsAPatchedEntry) {
  auto source = testsupport::fixture("access/compIndexTestV2000.mdb");
  REQUIRE_FIXTURE(source);
  const size_t first = index_page::kEntries;
  // The root's one entry, for leaf 32: that leaf's last key, its row pointer (page 17 row 0)
  // and the child page.
  const size_t rootEntryRow = first + 8;
  // Leaf 32 with no entries left, its room all free.
  const std::vector<Patch> emptiedFirstLeaf = {
      {kFirstLeaf, index_page::kFreeSpace, {0x20, 0x0E}},
      {kFirstLeaf, index_page::kPrefixLength, {0x00, 0x00}},
      {kFirstLeaf, index_page::kBitmap, std::vector<uint8_t>(first - index_page::kBitmap, 0)}};
  // A stale copy of the last leaf past the file's end, which the first leaf's next link names
  // instead of the last leaf: a chain of as many leaves, each link answered by the next.
  const uint32_t staleCopy = uint32_t(std::filesystem::file_size(source) / kPageSize);
  const std::vector<uint8_t> lastLeaf = testsupport::pageOf(source, kLastLeaf);
  // Past the file's end, a chain of intermediate pages without entries, each the tail of the one
  // before, that the root's tail leads into: the tree goes on below the deepest level walked.
  std::vector<Patch> deepChain = {{kRoot, index_page::kTailPage, u32le(staleCopy)}};
  for (uint32_t depth = 1; depth <= 16; ++depth) {
    Page page = indexPage({}, 0, kIndexIntermediatePage);
    encodeU32(page.data() + index_page::kTailPage, staleCopy + depth);
    deepChain.push_back({staleCopy + depth - 1, 0, std::vector<uint8_t>(page.begin(), page.end())});
  }
  const std::string tooDeep =
      "the tree is deeper than 16 levels at page " + std::to_string(staleCopy + 16);
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::vector<const char*> mentions;  // each must appear in some problem line
  } cases[] = {
      {"intact", {}, {}},
      {"key-byte",
       {{kFirstLeaf, first + 4, {0x31}}},
       {"the entry for page 20 row 56 has key 80 7F FF ED 31; the row's values give 80 7F FF ED "
        "32"}},
      {"row-byte",
       {{kFirstLeaf, first + 8, {0xF0}}},
       {"points to page 20 row 240, which holds no live row", "page 20 row 56 has no entry"}},
      {"order",
       {{kFirstLeaf, first + 3, {0xEE}}},
       {"does not sort after (80 7F FF EE 32, page 20 row 56)"}},
      {"free-space",
       {{kLastLeaf, index_page::kFreeSpace, {0x00, 0x00}}},
       {"page 33 says 0 bytes are free"}},
      // One byte more than the entries leave: a writer would put an entry where there is no room.
      {"free-space-over",
       {{kLastLeaf, index_page::kFreeSpace, {0x17, 0x0E}}},
       {"page 33 says 3607 bytes are free, its entries leave 3606"}},
      {"prev-link",
       {{kLastLeaf, index_page::kPrevPage, u32le(31)}},
       {"names 31 as its previous page"}},
      {"first-prev-link",
       {{kFirstLeaf, index_page::kPrevPage, u32le(kLastLeaf)}},
       {"leaf page 32 names 33 as its previous page, not 0"}},
      {"tail-dropped",
       {{kRoot, index_page::kTailPage, u32le(0)}},
       {"the leaf chain (32 33) differs from the leaves the tree names (32)"}},
      {"chain-to-stale-copy",
       {{kFirstLeaf, index_page::kNextPage, u32le(staleCopy)}, {staleCopy, 0, lastLeaf}},
       {"the leaf chain (32 35) differs from the leaves the tree names (32 33)"}},
      // The root's entry for leaf 32 keeps that leaf's last key but not its row: a search for
      // that entry goes past the leaf that holds it.
      {"root-entry-row",
       {{kRoot, rootEntryRow, {0x01}}},
       {"intermediate page 29: the entry for child 32 (80 7F FF FF EC, page 17 row 1) is not "
        "that page's last entry"}},
      // Its key changed while its row is kept: a search for a key between the two goes to the
      // wrong leaf.
      {"root-entry-key",
       {{kRoot, first + 4, {0xED}}},
       {"intermediate page 29: the entry for child 32 (80 7F FF FF ED, page 17 row 0) is not "
        "that page's last entry"}},
      {"root-entry-for-empty-leaf",
       emptiedFirstLeaf,
       {"intermediate page 29: the entry for child 32 (80 7F FF FF EC, page 17 row 0) is not "
        "that page's last entry"}},
      {"tree-loop", {{kRoot, index_page::kTailPage, u32le(kRoot)}}, {"page 29 is reached twice"}},
      {"tree-too-deep", deepChain, {tooDeep.c_str()}},
      {"map-missing",
       {flipUsageMapBit(source, kLastLeaf)},
       {"page 33 of the tree is missing from the index's usage map"}},
      {"map-extra", {flipUsageMapBit(source, 34)}, {"usage map lists page 34, which is not"}},
  };
  for (const auto& c : cases) {
    auto path = patchedCopy(source, c.name, c.patches);
    Database db = Database::open(path.string());
    TableDef table = db.tableDef("Table1");
    IndexCheckReport report = checkTableIndexes(db, table);
    std::string all;
    for (const auto& line : report.problems) all += line + "\n";
    if (c.mentions.empty()) {
      EXPECT_TRUE(report.consistent()) << all;
    }
    for (const char* m : c.mentions) {
      EXPECT_NE(all.find(m), std::string::npos) << c.name << ": expected \"" << m << "\" in\n"
                                                << all;
    }
    for (const auto& line : report.problems) {
      EXPECT_EQ(line.rfind("table Table1, index '", 0), 0u) << line;
    }
  }
}

// The empty root leaf of an empty table's index, its type byte turned to that of an intermediate
// page: the tree has no leaf and no row misses an entry, so only the page itself shows it.
TEST(IndexChecking, FindsAnIntermediatePageWithoutChildrenInAnEmptyTable) {
  const auto path = testsupport::scratchDir("index_check_childless") / "empty.mdb";
  std::filesystem::remove(path);
  {
    Database db = Database::create(path.string());
    TableSpec layout;
    layout.name = "T";
    layout.columns = {col("id", ColumnType::kLong)};
    layout.indexes = {idx("i", {{"id"}})};
    db.createTable(layout);
    db.flush();
  }
  const uint32_t root = testsupport::indexRoot(path, "T", "i");
  ASSERT_NE(root, 0u);
  ASSERT_EQ(testsupport::pageOf(path, root)[index_page::kType], kIndexLeafPage);
  testsupport::overwrite(path, uint64_t(root) * kPageSize,
                         std::string(1, char(kIndexIntermediatePage)));
  Database db = Database::open(path.string());
  IndexCheckReport report = checkTableIndexes(db, db.tableDef("T"));
  std::string all;
  for (const auto& line : report.problems) all += line + "\n";
  EXPECT_NE(all.find("intermediate page " + std::to_string(root) + " has no children"),
            std::string::npos)
      << all;
}

// Trees in good order whose entries disagree with the rows: what only matching entries with
// rows finds. Table T: rows (1, "a"), (2, "b"), (3, NULL); "u" is a unique index on the text,
// "n" one that ignores nulls.
TEST(IndexChecking, FindsEntriesThatDisagreeWithTheRows) {
  const auto path = testsupport::scratchDir("index_check_rows") / "rows.mdb";
  std::filesystem::remove(path);
  {
    Database db = Database::create(path.string());
    TableSpec layout;
    layout.name = "T";
    layout.columns = {col("id", ColumnType::kLong), col("t", ColumnType::kText, 10)};
    layout.indexes = {idx("u", {{"t"}}, {.unique = true}),
                      idx("n", {{"t"}}, {.ignoreNulls = true})};
    db.createTable(layout);
    TableWriter rows = db.openTable("T");
    rows.insert({Value(int32_t(1)), Value::text("a")});
    rows.insert({Value(int32_t(2)), Value::text("b")});
    rows.insert({Value(int32_t(3)), Value::null()});
    rows.finish();
    db.flush();
  }
  struct Case {
    const char* name;
    const char* index;
    std::vector<std::pair<int, int>> entries;  // the key of one row for another row, by id
    std::vector<const char*> mentions;         // each must appear in some problem line
  } cases[] = {
      {"intact-u", "u", {{1, 1}, {2, 2}, {3, 3}}, {}},
      {"intact-n", "n", {{1, 1}, {2, 2}}, {}},
      {"key-twice", "u", {{1, 1}, {1, 2}, {3, 3}}, {"holds key ", " twice (", "has key "}},
      {"two-entries", "n", {{1, 1}, {2, 1}, {2, 2}}, {"row 0 has 2 entries"}},
      {"null-entry", "n", {{1, 1}, {2, 2}, {3, 3}}, {"has all index columns null but has an"}},
      {"missing", "u", {{1, 1}, {3, 3}}, {"row 1 has no entry"}},
      // As many entries as rows, so only the digests tell these apart from sound trees.
      {"keys-swapped", "u", {{2, 1}, {1, 2}, {3, 3}}, {"row 0 has key ", "row 1 has key "}},
      {"other-row", "u", {{1, 1}, {2, 1}, {3, 3}}, {"row 0 has 2 entries", "row 1 has no entry"}},
      {"null-key", "n", {{1, 1}, {3, 2}}, {"row 1 has key 00;"}},
      // The all-null row needs its entry where nulls are not ignored.
      {"null-missing", "u", {{1, 1}, {2, 2}}, {"row 2 has no entry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = path.parent_path() / (std::string(c.name) + ".mdb");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    {
      Database db = Database::open(copy.string(), OpenMode::kReadWrite);
      TableDef table = db.tableDef("T");
      std::map<int, std::pair<std::vector<Value>, RowId>> byId;
      for (RowCursor rows = db.scan(table); rows.next();) {
        byId[rows.values()[0].as<int32_t>()] = {rows.values(), rows.rowId()};
      }
      const RealIndex* index = nullptr;
      for (const RealIndex& r : table.realIndexes) {
        if (r.number == table.findIndex(c.index)->realIndex) index = &r;
      }
      ASSERT_NE(index, nullptr);
      std::vector<IndexEntry> entries;
      for (auto [keyOf, rowOf] : c.entries) {
        entries.push_back({encodeIndexKey(table, *index, byId.at(keyOf).first),
                           byId.at(rowOf).second});
      }
      std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return compareEntries(a.key, a.row, b.key, b.row) < 0;
      });
      // The writer refuses a key twice in a unique index; the flag is dropped for it only.
      RealIndex lenient = *index;
      lenient.flags &= uint8_t(~kIndexUnique);
      PageAllocator pages(db.pages());
      IndexWriter(db.pages(), pages, table, lenient).rebuild(entries);
      db.flush();
    }
    Database db = Database::open(copy.string());
    IndexCheckReport report = checkTableIndexes(db, db.tableDef("T"));
    std::string all;
    for (const auto& line : report.problems) all += line + "\n";
    if (c.mentions.empty()) {
      EXPECT_TRUE(report.consistent()) << all;
    }
    for (const char* m : c.mentions) {
      EXPECT_NE(all.find(m), std::string::npos) << "expected \"" << m << "\" in\n" << all;
    }
    for (const auto& line : report.problems) {
      EXPECT_EQ(line.rfind(std::string("table T, index '") + c.index, 0), 0u) << line;
    }
    // Rows are matched with entries one by one only when the digests tell they disagree.
    EXPECT_EQ(report.comparedRowByRow, !c.mentions.empty()) << all;
  }
}

// A unique index takes any number of rows whose index columns are all null, whichever order
// its columns sort in: a descending column's null sorts last, so that key is not the ascending
// one's.
TEST(IndexChecking, AUniqueIndexOfEitherOrderHoldsTheAllNullKeyManyTimes) {
  const auto path = testsupport::scratchDir("index_check_nulls") / "nulls.mdb";
  std::filesystem::remove(path);
  {
    Database db = Database::create(path.string());
    TableSpec layout;
    layout.name = "T";
    layout.columns = {col("id", ColumnType::kLong), col("t", ColumnType::kText, 10),
                      col("n", ColumnType::kLong)};
    layout.indexes = {idx("down", {{"t", false}}, {.unique = true}),
                      idx("mixed", {{"t"}, {"n", false}}, {.unique = true})};
    db.createTable(layout);
    TableWriter rows = db.openTable("T");
    rows.insert({Value(int32_t(1)), Value::text("a"), Value(int32_t(5))});
    for (int32_t id = 2; id <= 4; ++id) rows.insert({Value(id), Value::null(), Value::null()});
    rows.finish();
    db.flush();
  }
  Database db = Database::open(path.string());
  IndexCheckReport report = checkTableIndexes(db, db.tableDef("T"));
  EXPECT_TRUE(report.consistent()) << report.problems.front();
}

// Some thousands of rows, a tenth of them removed again, under an index of each kind whose rules
// the digests must follow: a unique one; a unique one on a column null in every row, so holding
// the all-null key thousands of times; one that ignores nulls, on a column null in every third
// row; one of two columns, one of them descending. Such a table is confirmed by digests alone.
// Marked unique, the last index holds some keys many times: rows and entries still agree, so
// only comparing each entry with the one before finds them. Then one entry of the all-null index
// is pointed at a removed row: as many entries, all with the same key, and only the row pointer
// of one differs.
TEST(IndexChecking, ComparesABigTableByDigests) {
  const auto path = testsupport::scratchDir("index_check_big") / "big.mdb";
  std::filesystem::remove(path);
  std::vector<RowId> removed;
  {
    Database db = Database::create(path.string());
    TableSpec layout;
    layout.name = "Films";
    layout.columns = {col("id", ColumnType::kLong), col("title", ColumnType::kText, 40),
                      col("year", ColumnType::kLong), col("note", ColumnType::kText, 10)};
    layout.indexes = {idx("id", {{"id"}}, {.unique = true}),
                      idx("note", {{"note"}}, {.unique = true}),
                      idx("title", {{"title"}}, {.ignoreNulls = true}),
                      idx("year", {{"year"}, {"title", false}})};
    db.createTable(layout);
    TableWriter rows = db.openTable("Films");
    for (int32_t i = 0; i < 4000; ++i) {
      Value text = i % 3 ? Value::text("Film " + std::to_string(i * 7919 % 4000)) : Value::null();
      RowId row = rows.insert({Value(i), text, Value(int32_t(1950 + i % 60)), Value::null()});
      if (i % 10 == 4) removed.push_back(row);
    }
    for (RowId row : removed) rows.remove(row);
    rows.finish();
    db.flush();
  }
  {
    Database db = Database::open(path.string());
    TableDef table = db.tableDef("Films");
    ASSERT_EQ(table.realIndexes.size(), 4u);
    IndexCheckReport report = checkTableIndexes(db, table);
    EXPECT_TRUE(report.consistent()) << report.problems.front();
    EXPECT_FALSE(report.comparedRowByRow);

    // The rows without a title share their key with the others of their year.
    std::map<int32_t, size_t> untitled;
    for (RowCursor rows = db.scan(table); rows.next();) {
      if (rows.values()[1].isNull()) ++untitled[rows.values()[2].as<int32_t>()];
    }
    size_t twice = 0;
    for (auto [year, count] : untitled) twice += count - 1;
    ASSERT_GT(twice, kMaxProblemsPerIndex);
    realIndexNamed(table, "year").flags |= kIndexUnique;
    report = checkTableIndexes(db, table);
    ASSERT_EQ(report.problems.size(), kMaxProblemsPerIndex + 1);
    for (size_t i = 0; i < kMaxProblemsPerIndex; ++i) {
      EXPECT_EQ(
          report.problems[i].rfind("table Films, index 'year': the unique index holds key ", 0), 0u)
          << report.problems[i];
    }
    EXPECT_EQ(report.problems.back(), "table Films, index 'year': … and " +
                                          std::to_string(twice - kMaxProblemsPerIndex) +
                                          " more problems");
    EXPECT_FALSE(report.comparedRowByRow);
  }
  RowId dropped;
  {
    Database db = Database::open(path.string(), OpenMode::kReadWrite);
    TableDef table = db.tableDef("Films");
    const RealIndex& index = realIndexNamed(table, "note");
    std::vector<IndexEntry> entries;
    for (RowCursor rows = db.scan(table); rows.next();) {
      entries.push_back({encodeIndexKey(table, index, rows.values()), rows.rowId()});
    }
    ASSERT_EQ(entries.size(), 3600u);
    dropped = entries[1234].row;
    entries[1234].row = removed[56];
    std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
      return compareEntries(a.key, a.row, b.key, b.row) < 0;
    });
    PageAllocator pages(db.pages());
    IndexWriter(db.pages(), pages, table, index).rebuild(entries);
    db.flush();
  }
  {
    Database db = Database::open(path.string());
    IndexCheckReport report = checkTableIndexes(db, db.tableDef("Films"));
    const std::string prefix = "table Films, index 'note'";
    EXPECT_EQ(report.problems,
              (std::vector<std::string>{
                  prefix + ": an entry (00) points to page " + std::to_string(removed[56].page) +
                      " row " + std::to_string(removed[56].row) +
                      ", which holds no live row of the table",
                  prefix + ": page " + std::to_string(dropped.page) + " row " +
                      std::to_string(dropped.row) + " has no entry"}));
    EXPECT_TRUE(report.comparedRowByRow);
  }
}

TEST(IndexFixtures, AccessEntriesEqualTheKeysOfTheirRows) {
  auto files = accessFixtures();
  if (files.empty()) GTEST_SKIP() << "shared Access fixtures not found";
  size_t compared = 0, textCompared = 0;
  for (const auto& path : files) {
    Database db = Database::open(path.string());
    PageFile& file = db.pages();
    for (const TableDef& table : allTables(db)) {
      for (const RealIndex& index : table.realIndexes) {
        bool encodable = true, hasText = false;
        for (const IndexColumn& ic : index.columns) {
          const ColumnDef& c = table.columns[columnPosition(table, ic.columnNumber)];
          encodable = encodable && !keyUnsupportedReason(c);
          hasText = hasText || c.type == ColumnType::kText || c.type == ColumnType::kMemo;
        }
        if (!encodable) continue;
        for (IndexReader entries(file, table, index); entries.next();) {
          std::vector<Value> row;
          try {
            row = readRow(file, table, entries.rowId());
          } catch (const Error&) {
            continue;  // a stale entry is the checker's business, tested below
          }
          ASSERT_EQ(encodeIndexKey(table, index, row), entries.key())
              << path.filename() << " table " << table.name << " " << describeIndex(table, index)
              << " row " << entries.rowId().page << ":" << entries.rowId().row;
          ++compared;
          if (hasText) ++textCompared;
        }
      }
    }
  }
  // The fixtures hold about 2 700 entries of readable rows, some 500 of them with text; fewer
  // means rows or indexes were silently skipped.
  EXPECT_GT(compared, 2500u);
  EXPECT_GT(textCompared, 400u);
}

void expectConsistent(const std::vector<std::filesystem::path>& files) {
  for (const auto& path : files) {
    Database db = Database::open(path.string());
    for (const TableDef& table : allTables(db)) {
      IndexCheckReport report = checkTableIndexes(db, table);
      for (const auto& line : report.problems) ADD_FAILURE() << path.filename() << ": " << line;
      // Sound rows and entries must agree by their digests, with no need to match them one by one.
      EXPECT_FALSE(report.comparedRowByRow) << path.filename() << " table " << table.name;
      for (const auto& line : report.notes) std::cout << path.filename() << ": " << line << "\n";
    }
  }
}

TEST(IndexFixtures, EveryAccessIndexIsConsistent) {
  auto files = accessFixtures();
  if (files.empty()) GTEST_SKIP() << "shared Access fixtures not found";
  expectConsistent(files);
}

TEST(IndexFixtures, EveryCatalogueIndexIsConsistent) {
  auto files = testsupport::fixtureFiles("catalogues");
  if (files.empty()) GTEST_SKIP() << "shared catalogue fixtures not found";
  expectConsistent(files);
}

}  // namespace
}  // namespace jet
