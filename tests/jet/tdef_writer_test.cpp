#include "jet/tdef_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "jet/catalog.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/properties.h"
#include "jet/tdef_reader.h"
#include "jet/usage_map.h"
#include "support/fixtures.h"
#include "support/table_layout.h"

namespace jet {
namespace {

// Every Jet 4 database among the shared fixtures.
std::vector<std::filesystem::path> jet4Fixtures() {
  std::vector<std::filesystem::path> out;
  for (const char* folder : {"access", "catalogues"}) {
    for (const auto& f : testsupport::fixtureFiles(folder)) {
      if (f.filename() != "testV1997.mdb") out.push_back(f);
    }
  }
  return out;
}

// Offsets of a stored definition where Access leaves whatever was in its buffer; the writer
// puts zeros there, so they are not compared:
//   2–7        page header: free space and next page belong to the pages, not the definition
//   28–39      header bytes after the 01 00 00 00 word
//   21–22      of a variable column's block: a fixed offset, meaningless for such a column
//   slot+2     of an unused column slot of a real-index block: the order byte
//   42–45      of a real-index block
std::set<size_t> leftOverOffsets(const TableDef& t) {
  std::set<size_t> out;
  for (size_t i = 2; i < 8; ++i) out.insert(i);
  for (size_t i = 28; i < 40; ++i) out.insert(i);
  // The first column block follows the 63-byte header and 12 bytes for each real index, so with
  // two real indexes it starts at 87. From here on `at` must advance over every part in stored
  // order, or the later masks land on the wrong bytes.
  size_t at = 63 + 12 * t.realIndexes.size();
  for (const ColumnDef& c : t.columns) {
    if (!c.isFixed()) {
      out.insert(at + 21);
      out.insert(at + 22);
    }
    at += 25;
  }
  // Names vary in length: a two-byte prefix, then two bytes for each UTF-16 unit, so "id" takes 6
  // bytes. The UTF-8 size would give a wrong offset for non-ASCII names.
  for (const ColumnDef& c : t.columns) at += 2 + utf8ToUtf16(c.name).size() * 2;
  for (const RealIndex& ix : t.realIndexes) {
    // A block has ten slots of three bytes starting at offset 4. With one indexed column the
    // masked bytes are 9, 12 and so on up to 33; the other two bytes of an unused slot are still
    // compared.
    for (size_t slot = ix.columns.size(); slot < 10; ++slot) out.insert(at + 4 + 3 * slot + 2);
    for (size_t i = 42; i < 46; ++i) out.insert(at + i);
    at += 52;
  }
  return out;
}

// Where the logical-index blocks and their names lie in a definition.
struct Span {
  size_t begin = 0, end = 0;
};
// Adds up the sizes of all the parts that come before the logical blocks. For columns "id" and
// "value", one real index and one logical index "id": 63 + 12 + 50 + 18 for the column names + 52
// gives begin 195, and 28 + 6 more gives end 229.
Span logicalRegion(const TableDef& t) {
  size_t at = 63 + 12 * t.realIndexes.size() + 25 * t.columns.size();
  for (const ColumnDef& c : t.columns) at += 2 + utf8ToUtf16(c.name).size() * 2;
  at += 52 * t.realIndexes.size();
  size_t end = at + 28 * t.logicalIndexes.size();
  for (const LogicalIndex& ix : t.logicalIndexes) end += 2 + utf8ToUtf16(ix.name).size() * 2;
  return {at, end};
}

// The logical blocks of a definition, each with its name, in stored order.
std::vector<std::vector<uint8_t>> logicalEntries(const std::vector<uint8_t>& bytes, Span region,
                                                 size_t count) {
  std::vector<std::vector<uint8_t>> out(count);
  // The names are stored together after the last block, in block order, so a second position walks
  // them while the blocks are reached by index.
  size_t names = region.begin + 28 * count;
  for (size_t i = 0; i < count; ++i) {
    auto block = bytes.begin() + ptrdiff_t(region.begin + 28 * i);
    out[i].assign(block, block + 28);
    // The prefix counts bytes, not characters, and is kept in the entry along with the name.
    size_t length = 2 + decodeU16(&bytes[names]);
    out[i].insert(out[i].end(), bytes.begin() + ptrdiff_t(names),
                  bytes.begin() + ptrdiff_t(names + length));
    names += length;
  }
  return out;
}

// One definition in both forms: `stored` is the expected result and `table` is the input to the
// encoder.
struct TableBytes {
  std::string where;
  bool byAccess = true;  // false: written by another program, logical blocks in creation order
  std::vector<uint8_t> stored;
  TableDef table;
};

// Every table definition (system ones included) of every Jet 4 fixture.
std::vector<TableBytes> everyDefinition() {
  std::vector<TableBytes> out;
  for (const auto& path : jet4Fixtures()) {
    PageFile file(path.string(), OpenMode::kReadOnly);
    Catalog catalog(file);
    std::set<uint32_t> seen;
    for (const CatalogEntry& e : catalog.entries()) {
      if (e.type != int16_t(ObjectType::kTable)) continue;
      uint32_t page = uint32_t(e.id) & kTdefPageMask;
      // Entries that lead to the same definition page are taken once, under the first name met.
      if (!seen.insert(page).second) continue;
      out.push_back({path.filename().string() + " " + e.name,
                     path.parent_path().filename() == "access",
                     readTableDefBytes(file, page, e.name), readTableDef(file, page, e.name)});
    }
  }
  return out;
}

TEST(TableDefEncode, ReproducesEveryDefinitionAccessWrote) {
  REQUIRE_FIXTURE(testsupport::fixture("access"));
  std::vector<TableBytes> all = everyDefinition();
  // Without a minimum count the loop below would pass on an empty list.
  ASSERT_GT(all.size(), 100u);
  size_t multiPage = 0;
  for (const TableBytes& d : all) {
    SCOPED_TRACE(d.where);
    std::vector<uint8_t> encoded = encodeTableDef(d.table);
    // Must stop the test on a mismatch, since the loop below uses one index for both buffers.
    ASSERT_EQ(encoded.size(), d.stored.size());
    std::set<size_t> masked = leftOverOffsets(d.table);
    if (!d.byAccess) {
      // The other writer keeps creation order; the same blocks must be there, in any order.
      Span region = logicalRegion(d.table);
      // One region serves both buffers: reordering the blocks changes neither where the region
      // starts nor its total length. Sorting whole entries keeps each name tied to its block, so a
      // swapped name still shows up.
      auto want = logicalEntries(d.stored, region, d.table.logicalIndexes.size());
      auto got = logicalEntries(encoded, region, d.table.logicalIndexes.size());
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      // The region was just compared as a sorted set, so the positional comparison below has to
      // skip it.
      for (size_t i = region.begin; i < region.end; ++i) masked.insert(i);
    }
    // Differences are collected into one string so that a single failure lists every wrong offset.
    // An entry needs at most 30 characters with its terminator, even for a 20-digit offset.
    std::string diffs;
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] != d.stored[i] && !masked.count(i)) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " @%zu %02x!=%02x", i, encoded[i], d.stored[i]);
        diffs += buf;
      }
    }
    EXPECT_EQ(diffs, "");
    if (encoded.size() > kPageSize) ++multiPage;
  }
  EXPECT_GT(multiPage, 0u);  // the multi-page layout is among them
}

using testsupport::col;

std::string diffOutside(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                        const std::set<size_t>& masked) {
  // An empty result means equal. Differing lengths are reported at once, because the loop indexes
  // both buffers up to the size of `got`.
  if (got.size() != want.size()) {
    return "length " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  }
  std::string diffs;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i] && !masked.count(i)) {
      char buf[48];
      std::snprintf(buf, sizeof buf, " @%zu %02x!=%02x", i, got[i], want[i]);
      diffs += buf;
    }
  }
  return diffs;
}

// The pages a stored definition names, taken over into one built from a TableSpec.
void takePages(TableDef& built, const TableDef& stored) {
  built.tdefPage = stored.tdefPage;
  built.ownedPages = stored.ownedPages;
  built.freeSpacePages = stored.freeSpacePages;
  for (size_t i = 0; i < built.realIndexes.size(); ++i) {
    // at() throws if the stored table has fewer real indexes than the built one, which keeps the
    // plain indexing on the next two lines in range.
    built.realIndexes[i].rootPage = stored.realIndexes.at(i).rootPage;
    built.realIndexes[i].usageMapPage = stored.realIndexes[i].usageMapPage;
    built.realIndexes[i].usageMapRow = stored.realIndexes[i].usageMapRow;
  }
}

// What a table creation would be asked for to make `t`: its columns in number order, its indexes
// in the order of their real indexes (foreign keys are not made by a creation).
TableSpec creationRequestFor(const TableDef& t) {
  TableSpec wanted{t.name, {}, {}};
  std::vector<const ColumnDef*> columns;
  for (const ColumnDef& c : t.columns) columns.push_back(&c);
  std::sort(columns.begin(), columns.end(), [](auto a, auto b) { return a->number < b->number; });
  for (const ColumnDef* c : columns) {
    ColumnSpec column;
    column.name = c->name;
    column.type = c->type;
    if (c->type == ColumnType::kText) column.length = uint16_t(c->size / 2);
    if (c->type == ColumnType::kBinary) column.length = c->size;
    column.autoNumber = c->isAutoNumber();
    column.compressedUnicode = c->isCompressedUnicode();
    column.precision = c->precision;
    column.scale = c->scale;
    wanted.columns.push_back(column);
  }
  std::vector<const LogicalIndex*> logical;
  for (const LogicalIndex& ix : t.logicalIndexes) {
    if (ix.kind != IndexKind::kForeignKey) logical.push_back(&ix);
  }
  std::stable_sort(logical.begin(), logical.end(),
                   [](auto a, auto b) { return a->realIndex < b->realIndex; });
  for (const LogicalIndex* ix : logical) {
    const RealIndex& real = t.realIndexes.at(ix->realIndex);
    IndexSpec index;
    index.name = ix->name;
    for (const IndexColumn& c : real.columns) {
      index.columns.push_back({t.columnByNumber(c.columnNumber)->name, c.ascending});
    }
    index.primary = ix->kind == IndexKind::kPrimaryKey;
    index.unique = real.isUnique() && !index.primary;
    index.ignoreNulls = real.ignoresNulls();
    index.required = real.isRequired() && !index.primary;
    wanted.indexes.push_back(index);
  }
  return wanted;
}

// A table created with the columns and indexes of one Access made lays out its columns (numbers, var indexes,
// fixed offsets, flags, sort order) and its indexes as Access did, over one page or two. The
// display position, Access's column order in its designer, is not something a creation asks for.
TEST(TableDefBuild, ATableCreatedLikeOneAccessMadeIsWhatAccessStored) {
  const std::pair<const char*, const char*> tables[] = {
      {"indexCursorTestV2000.mdb", "test"},
      {"testV2000.mdb", "Table1"},
      {"testV2000.mdb", "Table2"},  // a definition over two pages
      {"compIndexTestV2000.mdb", "Table1"},
      {"test2V2000.mdb", "MSP_PROJECTS"},  // two pages, ten memo and OLE columns
  };
  for (const auto& [fixture, name] : tables) {
    SCOPED_TRACE(std::string(fixture) + " " + name);
    auto path = testsupport::fixture(std::string("access/") + fixture);
    REQUIRE_FIXTURE(path);
    PageFile file(path.string(), OpenMode::kReadOnly);
    Catalog catalog(file);
    uint32_t page = uint32_t(catalog.findTable(name)->id) & kTdefPageMask;
    TableDef stored = readTableDef(file, page, name);

    TableDef built = buildTableDef(creationRequestFor(stored), 0x0409, 0);
    takePages(built, stored);
    // What the rows gave the stored table, and where its memo and OLE maps are.
    built.rowCount = stored.rowCount;
    for (size_t i = 0; i < built.realIndexes.size(); ++i) {
      built.realIndexes[i].statRows = stored.realIndexes[i].statRows;
      built.realIndexes[i].distinctKeys = stored.realIndexes[i].distinctKeys;
    }
    ASSERT_EQ(built.longValueMaps.size(), stored.longValueMaps.size());
    for (size_t i = 0; i < built.longValueMaps.size(); ++i) {
      EXPECT_EQ(built.longValueMaps[i].columnNumber, stored.longValueMaps[i].columnNumber);
      built.longValueMaps[i].owned = stored.longValueMaps[i].owned;
      built.longValueMaps[i].free = stored.longValueMaps[i].free;
    }
    for (ColumnDef& c : built.columns) {
      c.displayPosition = stored.columnByNumber(c.number)->displayPosition;
    }
    EXPECT_EQ(diffOutside(encodeTableDef(built), readTableDefBytes(file, page, name),
                          leftOverOffsets(built)),
              "");
  }
}

TEST(TableDefBuild, NamesJetRefuses) {
  // Names with `ok` false must raise Error with kInvalidArgument. The cases fix the length limit
  // between 64 and 65, and show that a space is refused at the front but accepted inside a name.
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"FILMY", true},
      {"Filmy ąę 2", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {" lead", false},
      {"a.b", false},
      {"a!b", false},
      {"a`b", false},
      {"a[b", false},
      {"a]b", false},
      {"a\tb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      EXPECT_NO_THROW(checkObjectName(c.name, "table"));
    } else {
      // Written as try/catch because the error code matters too; ADD_FAILURE covers the case where
      // nothing is thrown.
      try {
        checkObjectName(c.name, "table");
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::kInvalidArgument);
      }
    }
  }
}

// Turns a call into the code of the Error it throws. If nothing is thrown the result is -1 cast to
// ErrorCode, which matches none of the expected codes, so a call that wrongly succeeds fails its
// check. Other exception types pass through.
ErrorCode codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.code();
  }
  return ErrorCode(-1);
}

TEST(TableDefBuild, RefusesBadSpecsBeforeChangingTheDefinition) {
  TableSpec ok{"T", {col("id", ColumnType::kLong), col("name", ColumnType::kText, 20)}, {}};
  TableDef t = buildTableDef(ok, 0x0409, 0);
  TableDef before = t;
  // "ID" clashes with the existing "id": column names are compared without regard to case.
  EXPECT_EQ(codeOf([&] { appendColumn(t, col("ID", ColumnType::kLong), 0x0409, 0); }),
            ErrorCode::kExists);
  EXPECT_EQ(codeOf([&] { appendColumn(t, col("t", ColumnType::kText, 256), 0x0409, 0); }),
            ErrorCode::kInvalidArgument);
  EXPECT_EQ(codeOf([&] { appendColumn(t, col("n", ColumnType::kText, 0, true), 0x0409, 0); }),
            ErrorCode::kInvalidArgument);
  EXPECT_EQ(codeOf([&] { addIndex(t, {"i", {{"nope"}}}); }), ErrorCode::kNotFound);
  // The same column twice in one index, again differing only in case.
  EXPECT_EQ(codeOf([&] { addIndex(t, {"i", {{"id"}, {"ID"}}}); }), ErrorCode::kInvalidArgument);
  EXPECT_EQ(codeOf([&] { addIndex(t, {"i", {}}); }), ErrorCode::kInvalidArgument);
  EXPECT_EQ(codeOf([&] { removeIndex(t, "none"); }), ErrorCode::kNotFound);
  // Every refused call above worked on the same `t`, so a change applied before the throw would
  // show in the encoded bytes.
  EXPECT_EQ(encodeTableDef(t), encodeTableDef(before));

  // This one succeeds and changes `t`, so it has to come after the comparison with `before`. The
  // next three checks depend on it: "PK" repeats its name, "pk2" sets the same flag a second time,
  // and "id" is now an indexed column.
  addIndex(t, {"pk", {{"id"}}, true});
  EXPECT_EQ(codeOf([&] { addIndex(t, {"PK", {{"name"}}}); }), ErrorCode::kExists);
  EXPECT_EQ(codeOf([&] { addIndex(t, {"pk2", {{"name"}}, true}); }), ErrorCode::kInvalidArgument);
  EXPECT_EQ(codeOf([&] { removeColumn(t, "id"); }), ErrorCode::kInvalidArgument);

  TableSpec wide{"W", {}, {}};
  for (int i = 0; i < 256; ++i)
    wide.columns.push_back(col("c" + std::to_string(i), ColumnType::kLong));
  EXPECT_EQ(codeOf([&] { buildTableDef(wide, 0x0409, 0); }), ErrorCode::kTooLarge);
}

TEST(TableDefBuild, ColumnChangesKeepNumbersSlotsAndOffsetsAsAccessDoes) {
  TableSpec wanted{
      "T",
      {col("a", ColumnType::kLong), col("b", ColumnType::kText, 10), col("c", ColumnType::kBoolean),
       col("d", ColumnType::kDouble), col("m", ColumnType::kMemo)},
      {{"ix", {{"d", false}}}, {"ix2", {{"d", false}}}, {"u", {{"a"}}, false, true}}};
  // Columns a, b, c, d, m get numbers 0 to 4. The variable ones, b and m, take slots 0 and 1, and
  // the memo column accounts for the single long-value map.
  TableDef t = buildTableDef(wanted, 0x0409, 0);
  EXPECT_EQ(t.realIndexes.size(), 2u);     // ix and ix2 share one
  EXPECT_EQ(t.columns[3].fixedOffset, 4);  // after a; the Yes/No takes no room
  EXPECT_EQ(t.columns[3].varIndex, 1);     // one variable column before it
  ASSERT_EQ(t.longValueMaps.size(), 1u);

  removeIndex(t, "ix");
  EXPECT_EQ(t.realIndexes.size(), 2u);  // still used by ix2
  removeIndex(t, "ix2");
  ASSERT_EQ(t.realIndexes.size(), 1u);
  // Removing the shared real index shifts the list, so the surviving "u" must now refer to entry 0
  // and be numbered 0 itself.
  EXPECT_EQ(t.logicalIndexes.at(0).realIndex, 0u);
  EXPECT_EQ(t.logicalIndexes.at(0).number, 0u);

  // The name matches column "m" despite its case. The second part of the result holds the
  // long-value maps of the removed column, which leave the definition with it.
  auto [gone, maps] = removeColumn(t, "M");
  EXPECT_TRUE(maps.has_value());
  removeColumn(t, "b");
  EXPECT_TRUE(t.longValueMaps.empty());
  const ColumnDef& e = appendColumn(t, col("e", ColumnType::kText, 5), 0x0409, 0);
  EXPECT_EQ(e.number, 5);    // numbers are never reused
  EXPECT_EQ(e.varIndex, 2);  // nor are variable slots
  const ColumnDef& f = appendColumn(t, col("f", ColumnType::kInteger), 0x0409, 0);
  EXPECT_EQ(f.fixedOffset, 12);  // after d (4 + 8)
  // Counts every number ever given out: five original columns plus e and f, although only five
  // columns remain.
  EXPECT_EQ(t.maxColumns, 7);
  // Slots of b, m and e; those of the removed columns still count.
  EXPECT_EQ(t.variableSlots, 3);
}

// A Yes/No column takes no room in the fixed area, also when it comes first: the next fixed
// column begins the area. Unicode compression is a flag of text and memo columns alone.
TEST(TableDefBuild, AYesNoTakesNoFixedRoomAndTextAndMemoAloneAreCompressed) {
  TableSpec wanted{"T",
                   {col("tak", ColumnType::kBoolean), col("a", ColumnType::kLong),
                    col("t", ColumnType::kText, 10), col("m", ColumnType::kMemo),
                    col("n", ColumnType::kLong), col("o", ColumnType::kOle)},
                   {}};
  for (ColumnSpec& c : wanted.columns) c.compressedUnicode = true;
  TableDef t = buildTableDef(wanted, 0x0409, 0);
  EXPECT_EQ(t.findColumn("a")->fixedOffset, 0);
  EXPECT_EQ(t.findColumn("n")->fixedOffset, 4);
  for (const auto& [name, compressed] : std::vector<std::pair<const char*, bool>>{
           {"tak", false}, {"a", false}, {"t", true}, {"m", true}, {"n", false}, {"o", false}}) {
    EXPECT_EQ(t.findColumn(name)->isCompressedUnicode(), compressed) << name;
  }
}

// Columns keep the order they were made in, as Access' designer stores it: display positions
// rising with the column numbers, a column added after a drop placed after every other. With
// equal positions, DAO and ADO would list the columns by name.
TEST(TableDefBuild, ColumnsAreShownInTheOrderTheyWereMade) {
  TableSpec wanted{"T",
                   {col("zeta", ColumnType::kLong), col("alfa", ColumnType::kText, 10),
                    col("mi", ColumnType::kMemo), col("beta", ColumnType::kDouble)},
                   {}};
  TableDef t = buildTableDef(wanted, 0x0409, 0);
  removeColumn(t, "beta");
  appendColumn(t, col("gamma", ColumnType::kBoolean), 0x0409, 0);
  appendColumn(t, col("delta", ColumnType::kLong), 0x0409, 0);
  std::vector<std::string> byPosition;
  std::vector<const ColumnDef*> columns;
  for (const ColumnDef& c : t.columns) columns.push_back(&c);
  std::sort(columns.begin(), columns.end(),
            [](auto a, auto b) { return a->displayPosition < b->displayPosition; });
  for (size_t i = 0; i < columns.size(); ++i) {
    byPosition.push_back(columns[i]->name);
    if (i > 0) {
      EXPECT_LT(columns[i - 1]->displayPosition, columns[i]->displayPosition);
    }
  }
  EXPECT_EQ(byPosition, (std::vector<std::string>{"zeta", "alfa", "mi", "gamma", "delta"}));
}

// Jet allows 255 column numbers, used ones included (a dropped column's is not given again), and
// 32 indexes.
TEST(TableDefBuild, RefusesThe256thColumnNumberAndThe33rdIndex) {
  TableSpec wide{"W", {}, {}};
  for (int i = 0; i < 255; ++i) {
    wide.columns.push_back(col("c" + std::to_string(i), ColumnType::kLong));
  }
  for (int i = 0; i < 32; ++i) {
    wide.indexes.push_back({"i" + std::to_string(i), {{"c" + std::to_string(i)}}});
  }
  TableDef t = buildTableDef(wide, 0x0409, 0);
  removeColumn(t, "c254");
  TableDef before = t;
  EXPECT_EQ(codeOf([&] { appendColumn(t, col("d", ColumnType::kLong), 0x0409, 0); }),
            ErrorCode::kTooLarge);
  EXPECT_EQ(codeOf([&] { addIndex(t, {"i32", {{"c40"}}}); }), ErrorCode::kTooLarge);
  EXPECT_EQ(encodeTableDef(t), encodeTableDef(before));
}

std::filesystem::path scratchCopy(const std::string& fixture, const std::string& test) {
  return testsupport::writableCopy(testsupport::fixture(fixture), test);
}

// Follows the next-page number at offset 4 of each page header until it is 0. The result includes
// `first` itself.
std::vector<uint32_t> chainOf(PageFile& file, uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t p = first; p != 0; p = decodeU32(&(*file.read(p))[4])) chain.push_back(p);
  return chain;
}

// A page present in the global usage map is a free one, so a page in use must be absent from it.
bool isFree(PageFile& file, uint32_t page) {
  return usageMapContains(file, {kGlobalUsageMapPage, 0}, page);
}

TEST(TableDefWrite, RewritesGrowsAndShrinksAMultiPageDefinition) {
  REQUIRE_FIXTURE(testsupport::fixture("access/test2V2000.mdb"));
  auto path = scratchCopy("access/test2V2000.mdb", "tdef_write");
  PageFile file(path.string(), OpenMode::kReadWrite);
  PageAllocator allocator(file);
  Catalog catalog(file);
  const CatalogEntry* big = nullptr;
  for (const CatalogEntry& e : catalog.entries()) {
    if (e.type != int16_t(ObjectType::kTable)) continue;
    uint32_t page = uint32_t(e.id) & kTdefPageMask;
    // No early exit, so the last table whose definition is longer than a page is the one used.
    if (readTableDefBytes(file, page, e.name).size() > kPageSize) big = &e;
  }
  ASSERT_NE(big, nullptr);
  uint32_t first = uint32_t(big->id) & kTdefPageMask;
  std::vector<uint32_t> chain = chainOf(file, first);
  // Exactly two pages are needed: the growth check below compares the first two pages of the
  // longer chain with this one.
  ASSERT_EQ(chain.size(), 2u);
  std::vector<Page> before;
  // Copies the pages, since the writes below replace their contents.
  for (uint32_t p : chain) before.push_back(*file.read(p));
  TableDef table = readTableDef(file, first, big->name);
  std::vector<uint8_t> stored = readTableDefBytes(file, first, big->name);

  // Unchanged: the same pages with the same headers (free space, links), the same bytes.
  writeTableDef(file, allocator, table);
  EXPECT_EQ(chainOf(file, first), chain);
  for (size_t i = 0; i < chain.size(); ++i) {
    const Page& now = *file.read(chain[i]);
    // Bytes 2 to 7 are masked in the definition comparison that follows, so the header of each
    // page is checked here instead.
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 8, before[i].begin())) << chain[i];
  }
  EXPECT_EQ(diffOutside(readTableDefBytes(file, first, big->name), stored, leftOverOffsets(table)),
            "");

  // Grown past two pages: a third page joins the chain and everything reads back.
  TableDef grown = table;
  // Stays under the column limit that 256 columns exceed. The long names do much of the growing:
  // "Dodatkowa kolumna numer 10" adds 25 bytes of column block and 54 of name.
  for (int i = 0; grown.columns.size() < 250 && i < 250; ++i) {
    appendColumn(grown, col("Dodatkowa kolumna numer " + std::to_string(i), ColumnType::kText, 40),
                 0x0409, 0);
  }
  writeTableDef(file, allocator, grown);
  std::vector<uint32_t> longer = chainOf(file, first);
  ASSERT_GT(longer.size(), 2u);
  // The existing pages are kept in order and new ones go at the end. The first page must not move,
  // because the catalog entry's id leads to it.
  EXPECT_EQ(std::vector<uint32_t>(longer.begin(), longer.begin() + 2), chain);
  for (uint32_t p : longer) EXPECT_FALSE(isFree(file, p)) << p;
  TableDef reread = readTableDef(file, first, big->name);
  // Both sides go through the encoder, so no mask is needed.
  EXPECT_EQ(encodeTableDef(reread), encodeTableDef(grown));

  // Shrunk to one page: the other pages go back to the free map.
  TableDef small = grown;
  small.columns.resize(3);
  // Indexes and long-value maps can refer to columns that were just cut off, so they are cleared
  // together with them.
  small.realIndexes.clear();
  small.logicalIndexes.clear();
  small.longValueMaps.clear();
  writeTableDef(file, allocator, small);
  EXPECT_EQ(chainOf(file, first), std::vector<uint32_t>{first});
  // Starts at 1 because the first page stays in use; both the original second page and those added
  // by the growth must be free.
  for (size_t i = 1; i < longer.size(); ++i) EXPECT_TRUE(isFree(file, longer[i])) << longer[i];
  EXPECT_EQ(encodeTableDef(readTableDef(file, first, big->name)), encodeTableDef(small));
  const Page& one = *file.read(first);
  // The free-space word at offset 2 has to be recomputed for the shorter definition.
  EXPECT_EQ(decodeU16(&one[2]), kPageSize - 8 - encodeTableDef(small).size());
}

// A definition whose first page links to a page that is no definition page, or back to itself,
// is written to pages of its own: the chain is not followed onto the other page, nor round to the
// first one again.
TEST(TableDefWrite, ADamagedChainIsNotFollowedOntoOtherPages) {
  REQUIRE_FIXTURE(testsupport::fixture("access/testV2000.mdb"));
  for (const bool toItself : {false, true}) {
    SCOPED_TRACE(toItself ? "linked to itself" : "linked to a data page of another table");
    auto path = scratchCopy("access/testV2000.mdb", "tdef_write_damaged_chain");
    PageFile file(path.string(), OpenMode::kReadWrite);
    PageAllocator allocator(file);
    Catalog catalog(file);
    const uint32_t first = uint32_t(catalog.findTable("Table2")->id) & kTdefPageMask;
    ASSERT_EQ(chainOf(file, first).size(), 2u);
    const TableDef table = readTableDef(file, first, "Table2");
    const TableDef other =
        readTableDef(file, uint32_t(catalog.findTable("Table1")->id) & kTdefPageMask, "Table1");
    const uint32_t rows = UsageMap::read(file, other.ownedPages, "Table1").pages().at(0);
    encodeU32(&file.modify(first)[4], toItself ? first : rows);
    const Page before = *file.read(rows);

    writeTableDef(file, allocator, table);
    EXPECT_EQ(*file.read(rows), before);
    const std::vector<uint32_t> chain = chainOf(file, first);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NE(chain[1], first);
    EXPECT_NE(chain[1], rows);
    EXPECT_EQ(encodeTableDef(readTableDef(file, first, "Table2")), encodeTableDef(table));
  }
}

}  // namespace
}  // namespace jet
