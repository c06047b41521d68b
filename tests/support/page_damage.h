// Damage written straight into a database file's pages, as a crash or a failing disk leaves it:
// for tests of what notices it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/page_file.h"

namespace testsupport {

inline void overwrite(const std::filesystem::path& file, uint64_t offset, std::string_view bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(std::streamoff(offset));
  out.write(bytes.data(), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

inline std::vector<uint8_t> pageOf(const std::filesystem::path& file, uint32_t number) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> page(jet::kPageSize);
  in.seekg(std::streamoff(number) * jet::kPageSize);
  in.read(reinterpret_cast<char*>(page.data()), std::streamsize(page.size()));
  return page;
}

inline uint32_t indexRoot(const std::filesystem::path& file, const std::string& table,
                          const std::string& index) {
  const jet::TableDef def = jet::Database::open(file.string()).tableDef(table);
  const jet::LogicalIndex* logical = def.findIndex(index);
  if (logical == nullptr) return 0;
  for (const auto& real : def.realIndexes)
    if (real.number == logical->realIndex) return real.rootPage;
  return 0;
}

// Sets the bit of `page` in the inline usage map stored as row `row` of page `mapPage`.
inline void setUsageMapBit(const std::filesystem::path& file, uint32_t mapPage, uint8_t row,
                           uint32_t page) {
  const std::vector<uint8_t> bytes = pageOf(file, mapPage);
  const uint16_t at =
      jet::decodeU16(bytes.data() + jet::kDataPageSlotsOffset + 2 * row) & jet::kRowOffsetMask;
  ASSERT_EQ(bytes[at], 0x00) << "an inline map";
  const uint32_t start = jet::decodeU32(bytes.data() + at + 1);
  ASSERT_GE(page, start);
  const size_t byte = at + 5 + (page - start) / 8;
  ASSERT_LT(byte, jet::kPageSize);
  overwrite(file, uint64_t(mapPage) * jet::kPageSize + byte,
            std::string(1, char(bytes[byte] | (1u << ((page - start) % 8)))));
}

// One bit of the first key of an index whose root is its only leaf: the entry no longer matches
// its row.
inline void damageIndexEntry(const std::filesystem::path& file, const std::string& table,
                             const std::string& index) {
  constexpr uint8_t kLeafPage = 0x04;
  constexpr size_t kFirstEntry = 0x1E0;  // a flag byte, then the key
  const uint32_t root = indexRoot(file, table, index);
  ASSERT_NE(root, 0u) << table << "." << index;
  std::vector<uint8_t> page = pageOf(file, root);
  ASSERT_EQ(page[0], kLeafPage) << table << "." << index;
  overwrite(file, uint64_t(root) * jet::kPageSize + kFirstEntry + 1,
            std::string(1, char(page[kFirstEntry + 1] ^ 0x01)));
}

// The root page of an index is zeros.
inline void zeroIndexRoot(const std::filesystem::path& file, const std::string& table,
                          const std::string& index) {
  const uint32_t root = indexRoot(file, table, index);
  ASSERT_NE(root, 0u) << table << "." << index;
  overwrite(file, uint64_t(root) * jet::kPageSize, std::string(jet::kPageSize, '\0'));
}

// The root page of MSysObjects' last index is a copy of the catalogue's definition page: the
// file reads, but no table can be entered in the catalogue any more.
inline void damageCatalogueIndex(const std::filesystem::path& file) {
  uint32_t root = 0;
  {
    const jet::TableDef objects = jet::Database::open(file.string()).tableDefAt(2);  // MSysObjects
    ASSERT_FALSE(objects.realIndexes.empty());
    root = objects.realIndexes.back().rootPage;
  }
  const std::vector<uint8_t> definition = pageOf(file, 2);
  overwrite(file, uint64_t(root) * jet::kPageSize,
            std::string(definition.begin(), definition.end()));
}

}  // namespace testsupport
