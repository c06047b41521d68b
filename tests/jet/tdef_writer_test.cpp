#include "jet/tdef_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "jet/catalog.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "jet/properties.h"
#include "jet/tdef_reader.h"
#include "support/fixtures.h"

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
  size_t at = 63 + 12 * t.realIndexes.size();
  for (const ColumnDef& c : t.columns) {
    if (!c.isFixed()) {
      out.insert(at + 21);
      out.insert(at + 22);
    }
    at += 25;
  }
  for (const ColumnDef& c : t.columns) at += 2 + utf8ToUtf16(c.name).size() * 2;
  for (const RealIndex& ix : t.realIndexes) {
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
  size_t names = region.begin + 28 * count;
  for (size_t i = 0; i < count; ++i) {
    auto block = bytes.begin() + ptrdiff_t(region.begin + 28 * i);
    out[i].assign(block, block + 28);
    size_t length = 2 + decodeU16(&bytes[names]);
    out[i].insert(out[i].end(), bytes.begin() + ptrdiff_t(names),
                  bytes.begin() + ptrdiff_t(names + length));
    names += length;
  }
  return out;
}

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
  ASSERT_GT(all.size(), 100u);
  size_t multiPage = 0;
  for (const TableBytes& d : all) {
    SCOPED_TRACE(d.where);
    std::vector<uint8_t> encoded = encodeTableDef(d.table);
    ASSERT_EQ(encoded.size(), d.stored.size());
    std::set<size_t> masked = leftOverOffsets(d.table);
    if (!d.byAccess) {
      // The other writer keeps creation order; the same blocks must be there, in any order.
      Span region = logicalRegion(d.table);
      auto want = logicalEntries(d.stored, region, d.table.logicalIndexes.size());
      auto got = logicalEntries(encoded, region, d.table.logicalIndexes.size());
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      for (size_t i = region.begin; i < region.end; ++i) masked.insert(i);
    }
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

}  // namespace
}  // namespace jet
