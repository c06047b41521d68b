// One page of an index tree, decoded.
//
// Layout (all numbers little-endian except inside entries):
//
//   offset  size  content
//   0x00    1     page type: 0x04 leaf, 0x03 intermediate
//   0x01    1     0x01
//   0x02    2     free space = 4096 - 0x1E0 - bytes of entry data
//   0x04    4     TDEF page of the table the index belongs to
//   0x0C    4     previous page on this level (0 = none)
//   0x10    4     next page on this level (0 = none)
//   0x14    4     intermediate pages: the last child, which has no entry of its own (0 = none)
//   0x18    2     length of the prefix every entry after the first shares with the first
//   0x1A    1     1 on intermediate pages, 0 on leaves (meaning unknown; we write what Access does)
//   0x1B    453   entry-end bitmap: bit n set = an entry ends n bytes after 0x1E0
//   0x1E0         entries, back to back
//
// An entry is its key, the row pointer (data page 3 bytes big-endian, row 1 byte) and, on
// intermediate pages, the child page (4 bytes big-endian). Entries are stored without the shared
// prefix, except the first. Everything read is bounds-checked; a page that contradicts the layout
// is a kCorrupt error naming the page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/database.h"

namespace jet {

inline constexpr uint8_t kIndexLeafPage = 0x04;
inline constexpr uint8_t kIndexIntermediatePage = 0x03;

namespace index_page {
inline constexpr size_t kType = 0x00;
inline constexpr size_t kFreeSpace = 0x02;
inline constexpr size_t kTablePage = 0x04;
inline constexpr size_t kPrevPage = 0x0C;
inline constexpr size_t kNextPage = 0x10;
inline constexpr size_t kTailPage = 0x14;
inline constexpr size_t kPrefixLength = 0x18;
inline constexpr size_t kIntermediateMark = 0x1A;
inline constexpr size_t kBitmap = 0x1B;
inline constexpr size_t kEntries = 0x1E0;
inline constexpr size_t kRowPointerSize = 4;
inline constexpr size_t kChildPointerSize = 4;
}  // namespace index_page

struct IndexEntry {
  std::vector<uint8_t> key;  // without the row pointer
  RowId row;
  uint32_t child = 0;  // intermediate pages only
};

struct IndexPage {
  uint32_t number = 0;
  uint8_t type = 0;
  uint16_t freeSpace = 0;
  uint32_t tablePage = 0;
  uint32_t prevPage = 0;
  uint32_t nextPage = 0;
  uint32_t tailPage = 0;
  uint16_t prefixLength = 0;
  size_t entryBytes = 0;  // stored bytes of entry data, prefixes left out
  std::vector<IndexEntry> entries;

  bool isLeaf() const { return type == kIndexLeafPage; }
};

// Decodes a leaf or intermediate page. `context` names the file, table and index for errors.
IndexPage decodeIndexPage(std::span<const uint8_t> bytes, uint32_t number,
                          const std::string& context);
// The same into `out`, whose entries keep the room of their keys for the pages read after.
void decodeIndexPage(std::span<const uint8_t> bytes, uint32_t number, const std::string& context,
                     IndexPage& out);

// The row pointer as an entry stores it; entries sort by key, then by these bytes.
void appendRowPointer(std::vector<uint8_t>& out, RowId row);
// The same four bytes written at `out`.
void writeRowPointer(uint8_t* out, RowId row);
// The row named by the four bytes of a row pointer at `in`.
RowId readRowPointer(const uint8_t* in);
// Byte order of whole entries (key then row pointer), the order an index keeps.
int compareEntries(std::span<const uint8_t> keyA, RowId rowA, std::span<const uint8_t> keyB,
                   RowId rowB);

}  // namespace jet
