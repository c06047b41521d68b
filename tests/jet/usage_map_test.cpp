#include "jet/usage_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "jet/coding.h"
#include "jet/error.h"
#include "support/fixtures.h"

namespace {

// A sparse file of `pages` zero pages with type-05 bitmap pages: for each (page, set) the page
// `page` with the bits of `set`. Large files cost no more than small ones.
std::filesystem::path sparseBitmapFile(
    uint32_t pages, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& bitmaps) {
  auto path = testsupport::scratchDir("usage_map") / "maps.mdb";
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary);
  out.seekp(std::streamoff(pages) * jet::kPageSize - 1);
  out.put(0);
  for (const auto& [number, set] : bitmaps) {
    std::vector<uint8_t> page(jet::kPageSize, 0);
    page[0] = jet::kPageTypeUsageBitmap;
    page[1] = 0x01;
    for (uint32_t p : set) page[jet::kUsageBitmapPageHeader + p / 8] |= uint8_t(1 << (p % 8));
    out.seekp(std::streamoff(number) * jet::kPageSize);
    out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
  }
  return path;
}

// The same with one bitmap page, page 3, with the bits of `set`.
std::filesystem::path bitmapFile(uint32_t pages, const std::vector<uint32_t>& set) {
  return sparseBitmapFile(pages, {{3, set}});
}

TEST(UsageMap, InlineMapListsPagesFromItsStart) {
  jet::PageFile file(bitmapFile(40, {}).string(), jet::OpenMode::kReadOnly);
  // The bitmap starts at the sixth byte. Bits 0 and 5 there give 16 and 21; bit 7 of the third
  // bitmap byte gives 16 + 23 = 39, the last page of the file.
  std::vector<uint8_t> row = {jet::kUsageMapInline, 0, 0, 0, 0, 0b00100001, 0, 0b10000000};
  jet::encodeU32(&row[1], 16);  // start page
  jet::UsageMap map(row, file, "test map");
  EXPECT_EQ(map.pages(), (std::vector<uint32_t>{16, 21, 39}));
  EXPECT_EQ(map.next(17), 21u);
  EXPECT_EQ(map.next(40), std::nullopt);
}

TEST(UsageMap, ReferenceMapReadsItsBitmapPages) {
  jet::PageFile file(bitmapFile(40, {1, 5, 33}).string(), jet::OpenMode::kReadOnly);
  // One type byte and two four-byte page numbers; the second stays 0.
  std::vector<uint8_t> row(1 + 4 * 2, 0);
  row[0] = jet::kUsageMapReference;
  jet::encodeU32(&row[1], 3);  // pages 0 … 32 735; the second range has no bitmap page
  jet::UsageMap map(row, file, "test map");
  EXPECT_EQ(map.pages(), (std::vector<uint32_t>{1, 5, 33}));
}

// Entries past the 17 ranges a 2 GB file can have stand for no page, whatever they hold.
TEST(UsageMap, ReferenceEntriesNoFileReachesAreIgnored) {
  jet::PageFile file(bitmapFile(40, {1, 5, 33}).string(), jet::OpenMode::kReadOnly);
  std::vector<uint8_t> row(1 + 4 * 25, 0);
  row[0] = jet::kUsageMapReference;
  jet::encodeU32(&row[1], 3);
  jet::encodeU32(&row[1 + 4 * 17], 3);           // the first range past 2 GB
  jet::encodeU32(&row[1 + 4 * 24], 0xFFFFFF80);  // and the last one
  jet::UsageMap map(row, file, "test map");
  EXPECT_EQ(map.pages(), (std::vector<uint32_t>{1, 5, 33}));
  EXPECT_EQ(map.bitmapPages(), (std::vector<uint32_t>{3}));
}

// In a file past 128 MB a table can have pages in the second range only, and the last pages of
// a range are the bits of its bitmap page's last byte.
TEST(UsageMap, ReferenceMapListsThePagesOfEveryRangeToItsLastBit) {
  constexpr uint32_t kRange = jet::kPagesPerBitmapPage;
  jet::PageFile file(
      sparseBitmapFile(kRange + 40, {{3, {1, kRange - 1}}, {4, {5, 39}}, {5, {1, 10}}}).string(),
      jet::OpenMode::kReadOnly);
  struct Case {
    const char* name;
    uint32_t first, second;  // the bitmap pages of the two ranges, 0 = none
    std::vector<uint32_t> pages;
  } cases[] = {
      {"both ranges", 3, 4, {1, kRange - 1, kRange + 5, kRange + 39}},
      {"the second range only", 0, 4, {kRange + 5, kRange + 39}},
      {"the first range only", 3, 0, {1, kRange - 1}},
      // The search goes on from page 11: the second range is still read from its first bit.
      {"a first range ending early", 5, 4, {1, 10, kRange + 5, kRange + 39}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row(1 + 4 * 2, 0);
    row[0] = jet::kUsageMapReference;
    jet::encodeU32(&row[1], c.first);
    jet::encodeU32(&row[5], c.second);
    EXPECT_EQ(jet::UsageMap(row, file, "test map").pages(), c.pages) << c.name;
  }
}

TEST(UsageMap, MapsPromisingMissingPagesAreCorrupt) {
  jet::PageFile file(bitmapFile(40, {45}).string(), jet::OpenMode::kReadOnly);
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    const char* mentions;
  };
  const std::vector<Case> cases = {
      {"inline past the end", {0, 38, 0, 0, 0, 0b00000100}, "lists page 40 past the end"},
      {"reference past the end", {1, 0x50, 0, 0, 0}, "bitmap page 80 past the end"},
      {"reference to the page after the last", {1, 40, 0, 0, 0}, "bitmap page 40 past the end"},
      {"reference to a non-bitmap page", {1, 2, 0, 0, 0}, "is not a usage bitmap page"},
      {"bitmap bit past the end", {1, 3, 0, 0, 0}, "lists page 45 past the end"},
      {"a range not reached yet, past the end",
       {1, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF},
       "bitmap page 4294967168 past the end"},
      {"two ranges, one bitmap page", {1, 3, 0, 0, 0, 3, 0, 0, 0}, "bitmap page 3 for two ranges"},
      {"unknown type", {9, 0, 0, 0, 0}, "unknown type 9"},
      {"cut short", {0, 1}, "lies outside its structure"},
  };
  for (const Case& c : cases) {
    try {
      jet::UsageMap(c.row, file, "test map").pages();
      ADD_FAILURE() << c.name;
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kCorrupt) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

}  // namespace
