// Changing data pages: rows of tables, long values and usage maps (layout in data_page.h).
//
// The functions keep the invariants readers rely on: rows packed downwards from the page end in
// slot order, the free-space field equal to 4096 − 14 − 2 × slots − the bytes of all rows, at
// most 255 slots (row numbers are one byte). A deleted row is marked 0xC000 and, as Access does
// it, shortened to zero length with the rows below it moved up, so the page regains its bytes.
// Every function checks the layout it is about to move first and throws kCorrupt (naming the
// file and page) rather than shifting bytes of a page whose offsets contradict each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr size_t kDataPageMaxRows = 255;
// Room on an empty data page: everything after the 14-byte header.
inline constexpr size_t kEmptyDataPageFree = kPageSize - kDataPageSlotsOffset;
// The longest row a data page takes, not counting its slot (kRowSlotSize more).
inline constexpr size_t kMaxRowLength = kEmptyDataPageFree - kRowSlotSize;
// Pages a placer of long values fills at once: more pack rows of mixed sizes tighter but cost a
// look at each of them per row.
inline constexpr size_t kLongValueOpenPages = 16;

// Where a page comes from, for error texts: the file's path and what the page is.
struct PagePlace {
  const std::string& path;
  uint32_t number;
  const char* what;  // e.g. "data page", "usage map page"
};

// Formats `page` as an empty data page of `owner` (a TDEF page, kLongValueOwner, or 0 for a
// usage-map page).
void initDataPage(Page& page, uint32_t owner);
// The same for a page that is all zeros already, as PageAllocator::allocate hands them out.
void initZeroedDataPage(Page& page, uint32_t owner);

// Whether a row of `length` bytes (and its slot) fits on the page.
bool hasRoomForRow(const Page& page, size_t length);

// Appends a row in a new slot and returns the slot's number. kTooLarge when it does not fit.
uint16_t insertRow(Page& page, std::span<const uint8_t> row, const PagePlace& place);

// Marks the row deleted (0xC000) and shortens it to zero length, moving the rows below it up.
void deleteRow(Page& page, uint16_t row, const PagePlace& place);

// Changes a live row's length, keeping its first bytes: a longer row gets zero bytes at its
// end, the rows below it move down (kTooLarge when the page has no room); a shorter one loses
// its last bytes and the rows below move up.
void resizeRow(Page& page, uint16_t row, size_t newLength, const PagePlace& place);

// Deletes one of the two slots of a row another writer moved when it grew: the pointer slot
// (`flags` kRowPointerFlag) or its new home (kRowDeletedFlag alone). kCorrupt unless the slot
// carries exactly those flags.
void deleteMovedRowSlot(Page& page, uint16_t row, uint16_t flags, const PagePlace& place);

// The bytes of a row of a page being changed (the span points into `page`).
std::span<uint8_t> rowBytes(Page& page, uint16_t row, const PagePlace& place);

// Puts rows of one owner (a table, or the long values of one memo/OLE column) on its data pages.
//
// Rows go to the fullest of the open pages that still takes them (at first the last pages of the
// free-space map), else to a new page that joins both maps. With one open page, rows follow each
// other in the order they came, which a table's rows keep: a scan returns them as inserted. With
// several, rows of mixed sizes fill the pages well (a large row that does not fit leaves the page
// open for the smaller ones that come), which suits long values, whose order nobody sees. A page
// closes when a row does not fit it and little room is left, or when a new page pushes the
// fullest one out; a closed page leaves the free-space map, and rejoins it when a row on it is
// deleted.
class RowPlacer {
 public:
  // `what` names the owner for error texts ("table FILMY", "long values of FILMY.Opis").
  RowPlacer(PageFile& file, PageAllocator& pages, uint32_t owner, UsageMapRef owned,
            UsageMapRef freeSpace, std::string what, size_t openPages = 1);

  // Stores the row and says where. kTooLarge when it is longer than a page can hold.
  RowId insert(std::span<const uint8_t> row);
  // Deletes a row this owner holds (kCorrupt when the page is not one of its data pages); a
  // moved row loses its pointer slot and its new home.
  void remove(RowId row);

 private:
  uint32_t pageWithRoom(size_t length);
  void openListedPages();
  void close(size_t position);
  uint32_t newPage();
  std::optional<RowId> checkOwnRow(RowId row);
  void noteRoom(uint32_t page);

  PageFile& file_;
  PageAllocator& pages_;
  uint32_t owner_;
  UsageMapRef owned_;
  UsageMapRef free_;
  std::string what_;
  size_t openPages_;
  std::vector<uint32_t> open_;  // pages rows may go to, all in the free-space map
  bool listed_ = false;         // the free-space map has been looked at
};

}  // namespace jet
