#include "jet/data_page_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

[[noreturn]] void fail(const PagePlace& place, ErrorCode code, const std::string& problem) {
  throw Error(code,
              place.path + ": " + place.what + " " + std::to_string(place.number) + " " + problem);
}

uint16_t slotCount(const Page& page) {
  return decodeU16(&page[kDataPageRowCountOffset]);
}
uint16_t slotWord(const Page& page, uint16_t row) {
  return decodeU16(&page[kDataPageSlotsOffset + kRowSlotSize * size_t(row)]);
}
void setSlotWord(Page& page, uint16_t row, uint16_t word) {
  encodeU16(&page[kDataPageSlotsOffset + kRowSlotSize * size_t(row)], word);
}
size_t slotOffset(const Page& page, uint16_t row) {
  return slotWord(page, row) & kRowOffsetMask;
}
// Where row `row` ends: where the previous slot begins, or the page end for slot 0.
size_t rowEnd(const Page& page, uint16_t row) {
  return row == 0 ? kPageSize : slotOffset(page, uint16_t(row - 1));
}

// Checks that the slots are packed downwards in slot order and returns where the lowest row
// begins. Also checks the page type, so nothing is moved on a page of another kind.
size_t checkedRowsStart(const Page& page, const PagePlace& place) {
  if (page[0] != kPageTypeData) {
    fail(place, ErrorCode::kCorrupt,
         "is not a data page (page type " + std::to_string(page[0]) + ")");
  }
  uint16_t n = slotCount(page);
  size_t slotsEnd = kDataPageSlotsOffset + kRowSlotSize * size_t(n);
  size_t end = kPageSize;
  for (uint16_t i = 0; i < n; ++i) {
    size_t start = slotOffset(page, i);
    if (start > end || start < slotsEnd) {
      fail(place, ErrorCode::kCorrupt,
           "has rows out of order (row " + std::to_string(i) + " at " + std::to_string(start) +
               "), so it cannot be changed safely");
    }
    end = start;
  }
  return end;
}

// The free-space field follows from the layout; it is rewritten after every change.
void updateFreeSpace(Page& page, size_t rowsStart) {
  size_t slotsEnd = kDataPageSlotsOffset + kRowSlotSize * size_t(slotCount(page));
  encodeU16(&page[kDataPageFreeSpaceOffset], uint16_t(rowsStart - slotsEnd));
}

// Moves the bytes [rowsStart, from) by `delta` (negative: down, towards the slot table) and the
// offsets of the rows `firstRow`… with them, keeping each slot's flags.
void shiftRows(Page& page, size_t rowsStart, size_t from, uint16_t firstRow, long delta) {
  std::memmove(&page[size_t(long(rowsStart) + delta)], &page[rowsStart], from - rowsStart);
  for (uint16_t i = firstRow; i < slotCount(page); ++i) {
    uint16_t word = slotWord(page, i);
    uint16_t offset = uint16_t(long(word & kRowOffsetMask) + delta);
    setSlotWord(page, i, uint16_t((word & ~kRowOffsetMask) | offset));
  }
}

void checkRow(const Page& page, uint16_t row, const PagePlace& place) {
  if (row >= slotCount(page)) {
    fail(place, ErrorCode::kCorrupt,
         "has no row " + std::to_string(row) + " (it has " + std::to_string(slotCount(page)) + ")");
  }
  if (slotWord(page, row) & (kRowDeletedFlag | kRowPointerFlag)) {
    fail(place, ErrorCode::kCorrupt, "row " + std::to_string(row) + " is deleted or moved");
  }
}

}  // namespace

void initDataPage(Page& page, uint32_t owner) {
  page.fill(0);
  initZeroedDataPage(page, owner);
}

void initZeroedDataPage(Page& page, uint32_t owner) {
  page[0] = kPageTypeData;
  page[1] = 0x01;
  encodeU16(&page[kDataPageFreeSpaceOffset], uint16_t(kEmptyDataPageFree));
  encodeU32(&page[kDataPageOwnerOffset], owner);
}

bool hasRoomForRow(const Page& page, size_t length) {
  return slotCount(page) < kDataPageMaxRows &&
         decodeU16(&page[kDataPageFreeSpaceOffset]) >= length + kRowSlotSize;
}

uint16_t insertRow(Page& page, std::span<const uint8_t> row, const PagePlace& place) {
  size_t rowsStart = checkedRowsStart(page, place);
  uint16_t n = slotCount(page);
  size_t slotsEnd = kDataPageSlotsOffset + kRowSlotSize * size_t(n);
  if (n >= kDataPageMaxRows || rowsStart < slotsEnd + kRowSlotSize + row.size()) {
    fail(place, ErrorCode::kTooLarge,
         "has no room for a row of " + std::to_string(row.size()) + " bytes");
  }
  size_t at = rowsStart - row.size();
  std::memcpy(&page[at], row.data(), row.size());
  encodeU16(&page[kDataPageRowCountOffset], uint16_t(n + 1));
  setSlotWord(page, n, uint16_t(at));
  updateFreeSpace(page, at);
  return n;
}

namespace {

// Gives row `row` the new length; the caller has checked the page and the slot.
void changeRowLength(Page& page, size_t rowsStart, uint16_t row, size_t newLength,
                     const PagePlace& place) {
  size_t start = slotOffset(page, row);
  size_t end = rowEnd(page, row);
  size_t length = end - start;
  if (newLength == length) return;
  if (newLength > length) {
    size_t grow = newLength - length;
    size_t slotsEnd = kDataPageSlotsOffset + kRowSlotSize * size_t(slotCount(page));
    if (rowsStart < slotsEnd + grow) {
      fail(place, ErrorCode::kTooLarge,
           "has no room to lengthen row " + std::to_string(row) + " by " + std::to_string(grow) +
               " bytes");
    }
    shiftRows(page, rowsStart, end, row, -long(grow));
    std::memset(&page[end - grow], 0, grow);
    updateFreeSpace(page, rowsStart - grow);
  } else {
    size_t shrink = length - newLength;
    shiftRows(page, rowsStart, start + newLength, row, long(shrink));
    updateFreeSpace(page, rowsStart + shrink);
  }
}

}  // namespace

void resizeRow(Page& page, uint16_t row, size_t newLength, const PagePlace& place) {
  size_t rowsStart = checkedRowsStart(page, place);
  checkRow(page, row, place);
  changeRowLength(page, rowsStart, row, newLength, place);
}

void deleteRow(Page& page, uint16_t row, const PagePlace& place) {
  resizeRow(page, row, 0, place);
  setSlotWord(page, row, uint16_t(slotWord(page, row) | kRowDeletedFlag | kRowPointerFlag));
}

void deleteMovedRowSlot(Page& page, uint16_t row, uint16_t flags, const PagePlace& place) {
  size_t rowsStart = checkedRowsStart(page, place);
  if (row >= slotCount(page)) {
    fail(place, ErrorCode::kCorrupt,
         "has no row " + std::to_string(row) + " (it has " + std::to_string(slotCount(page)) + ")");
  }
  if ((slotWord(page, row) & (kRowDeletedFlag | kRowPointerFlag)) != flags) {
    fail(place, ErrorCode::kCorrupt,
         "row " + std::to_string(row) + " is not the " +
             (flags == kRowPointerFlag ? "pointer" : "new home") + " of a moved row");
  }
  changeRowLength(page, rowsStart, row, 0, place);
  setSlotWord(page, row, uint16_t(slotWord(page, row) | kRowDeletedFlag | kRowPointerFlag));
}

std::span<uint8_t> rowBytes(Page& page, uint16_t row, const PagePlace& place) {
  checkedRowsStart(page, place);
  checkRow(page, row, place);
  size_t start = slotOffset(page, row);
  return {&page[start], rowEnd(page, row) - start};
}

// --- RowPlacer ---

namespace {

// A page that cannot take a row closes when it has less room than this left.
constexpr size_t kClosingRoom = 128;

}  // namespace

RowPlacer::RowPlacer(PageFile& file, PageAllocator& pages, uint32_t owner, UsageMapRef owned,
                     UsageMapRef freeSpace, std::string what, size_t openPages)
    : file_(file),
      pages_(pages),
      owner_(owner),
      owned_(owned),
      free_(freeSpace),
      what_(std::move(what)),
      openPages_(std::max<size_t>(openPages, 1)) {}

RowId RowPlacer::insert(std::span<const uint8_t> row) {
  if (row.size() > kMaxRowLength) {
    throw Error(ErrorCode::kTooLarge,
                file_.path() + ": " + what_ + ": a row of " + std::to_string(row.size()) +
                    " bytes does not fit a page (at most " + std::to_string(kMaxRowLength) + ")");
  }
  uint32_t number = pageWithRoom(row.size());
  Page& page = file_.modify(number, "data page");
  uint16_t slot = insertRow(page, row, {file_.path(), number, "data page"});
  return {number, slot};
}

uint32_t RowPlacer::pageWithRoom(size_t length) {
  if (!listed_) openListedPages();
  size_t best = open_.size();
  size_t bestRoom = SIZE_MAX;
  for (size_t i = 0; i < open_.size(); ++i) {
    PageRef page = file_.read(open_[i], "data page");
    if (!hasRoomForRow(*page, length)) continue;
    size_t room = decodeU16(&(*page)[kDataPageFreeSpaceOffset]);
    if (room < bestRoom) best = i, bestRoom = room;
  }
  if (best < open_.size()) return open_[best];
  // No open page takes the row: pages with little room left close, and the new page may push
  // the fullest one out.
  for (size_t i = open_.size(); i-- > 0;) {
    PageRef page = file_.read(open_[i], "data page");
    if (decodeU16(&(*page)[kDataPageFreeSpaceOffset]) < kClosingRoom) close(i);
  }
  if (open_.size() >= openPages_) {
    size_t fullest = 0;
    size_t least = SIZE_MAX;
    for (size_t i = 0; i < open_.size(); ++i) {
      size_t room = decodeU16(&(*file_.read(open_[i], "data page"))[kDataPageFreeSpaceOffset]);
      if (room < least) fullest = i, least = room;
    }
    close(fullest);
  }
  open_.push_back(newPage());
  return open_.back();
}

// The last pages of the free-space map, as a writer left them, are where rows go first.
void RowPlacer::openListedPages() {
  listed_ = true;
  std::vector<uint32_t> listed =
      UsageMap::read(file_, free_, file_.path() + ": " + what_ + " free-space map").pages();
  size_t from = listed.size() > openPages_ ? listed.size() - openPages_ : 0;
  for (size_t i = from; i < listed.size(); ++i) {
    DataPage page(file_.read(listed[i], "data page"), listed[i], file_.path(), "data page");
    if (page.owner() != owner_) {
      page.fail("is in the free-space map of " + what_ + " but belongs to another owner");
    }
    open_.push_back(listed[i]);
  }
}

void RowPlacer::close(size_t position) {
  removeFromUsageMap(file_, free_, open_[position]);
  open_.erase(open_.begin() + long(position));
}

uint32_t RowPlacer::newPage() {
  uint32_t number = pages_.allocate();
  initZeroedDataPage(file_.modify(number, "data page"), owner_);
  addToUsageMap(file_, pages_, owned_, number);
  addToUsageMap(file_, pages_, free_, number);
  return number;
}

void RowPlacer::remove(RowId row) {
  std::optional<RowId> movedTo = checkOwnRow(row);
  if (movedTo) {
    // A row another writer moved when it grew: its bytes lie in the pointer's target, a slot
    // marked deleted alone so that scans pass it by. Both slots go.
    PagePlace target{file_.path(), movedTo->page, "data page"};
    deleteMovedRowSlot(file_.modify(movedTo->page, "data page"), movedTo->row, kRowDeletedFlag,
                       target);
    deleteMovedRowSlot(file_.modify(row.page, "data page"), row.row, kRowPointerFlag,
                       {file_.path(), row.page, "data page"});
    noteRoom(movedTo->page);
  } else {
    deleteRow(file_.modify(row.page, "data page"), row.row, {file_.path(), row.page, "data page"});
  }
  noteRoom(row.page);
}

// Checks that `row` lies on a data page of this owner and, for a moved row, that its new home
// does too; returns the new home of a moved row.
std::optional<RowId> RowPlacer::checkOwnRow(RowId row) {
  DataPage page(file_.read(row.page, "data page"), row.page, file_.path(), "data page");
  if (page.owner() != owner_) page.fail("does not belong to " + what_);
  if (row.row >= page.rowCount() || page.isDeleted(row.row) || !page.isPointer(row.row)) {
    return std::nullopt;  // deleteRow names what is wrong with a missing or deleted row
  }
  std::span<const uint8_t> bytes = page.row(row.row);
  if (bytes.size() < RowPointer::kSize) page.fail("has a moved-row pointer that is cut short");
  RowPointer to = RowPointer::decode(bytes.data());
  if (to.page >= file_.pageCount()) {
    page.fail("row " + std::to_string(row.row) + " points at page " + std::to_string(to.page) +
              ", past the end of the file");
  }
  DataPage home(file_.read(to.page, "data page"), to.page, file_.path(), "data page");
  if (home.owner() != owner_)
    home.fail("holds a moved row of " + what_ + " but belongs to another owner");
  return RowId{to.page, to.row};
}

// A page that regained room takes rows again.
void RowPlacer::noteRoom(uint32_t page) {
  if (!usageMapContains(file_, free_, page)) addToUsageMap(file_, pages_, free_, page);
}

}  // namespace jet
