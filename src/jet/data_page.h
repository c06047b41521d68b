// Data pages: the pages that hold rows of tables, long values and usage maps.
//
//   offset  size  content
//   0       1     page type 0x01
//   1       1     0x01
//   2       2     free space
//   4       4     owner: TDEF page of the table, "LVAL" on long-value pages, 0 on usage-map pages
//   8       4     0 (except on long-value pages)
//   12      2     number of row slots
//   14      2×n   slot words: low 13 bits the row's offset, 0x4000 pointer row, 0x8000 deleted
//
// Rows are packed downwards from the end of the page in slot order, so slot i ends where slot
// i−1 begins (slot 0 at the page end). A deleted slot may keep its bytes or have none.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/coding.h"
#include "jet/page_file.h"

namespace jet {

inline constexpr uint8_t kPageTypeData = 0x01;
inline constexpr size_t kDataPageFreeSpaceOffset = 2;
inline constexpr size_t kDataPageOwnerOffset = 4;
inline constexpr size_t kDataPageRowCountOffset = 12;
inline constexpr size_t kDataPageSlotsOffset = 14;
inline constexpr size_t kRowSlotSize = 2;
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr uint16_t kRowPointerFlag = 0x4000;
inline constexpr uint16_t kRowDeletedFlag = 0x8000;
// Owner word of a long-value page: "LVAL".
inline constexpr uint32_t kLongValueOwner = 0x4C41564C;

// The row numbers of a pointer row: row (1 byte) and page (3 bytes), the same four bytes that
// long-value fields and usage-map references use.
struct RowPointer {
  static constexpr size_t kSize = 4;
  uint32_t page = 0;
  uint8_t row = 0;
  static RowPointer decode(const uint8_t* p) { return {decodeU24(p + 1), p[0]}; }
  void encode(uint8_t* p) const {
    p[0] = row;
    encodeU24(p + 1, page);
  }
};

// A checked view of one data page. Holding it keeps the page's bytes alive.
class DataPage {
 public:
  // Throws kCorrupt (naming the file, page and `what`) unless the page is a data page whose slot
  // table fits. `what` says what the page was read as, e.g. "table FILMY, data page".
  DataPage(PageRef page, uint32_t number, const std::string& path, const char* what);

  uint32_t number() const { return number_; }
  uint32_t owner() const;
  uint16_t rowCount() const { return rowCount_; }
  uint16_t slotWord(uint16_t row) const;
  bool isDeleted(uint16_t row) const { return slotWord(row) & kRowDeletedFlag; }
  bool isPointer(uint16_t row) const { return slotWord(row) & kRowPointerFlag; }
  // The row's bytes, from its offset to the previous slot's offset (or the page end). Throws
  // kCorrupt when the slot does not exist or its bounds are inconsistent.
  std::span<const uint8_t> row(uint16_t row) const;
  const Page& bytes() const { return *page_; }
  const PageRef& page() const { return page_; }
  std::string context() const;  // "path: what N" for error texts

  [[noreturn]] void fail(const std::string& problem) const;

 private:
  PageRef page_;
  uint32_t number_;
  uint16_t rowCount_ = 0;
  const std::string& path_;  // the PageFile's, which outlives every page view
  const char* what_;
};

}  // namespace jet
