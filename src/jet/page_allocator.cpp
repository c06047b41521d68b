// The global map is row 0 of page 1: an inline usage map whose set bits are free pages, covering
// the file and, with set bits, the pages past its end up to the end of the bitmap. Appending a
// page beyond the bitmap lengthens the row (row 1 of page 1 moves down); the new bytes are all
// set, since pages that do not exist yet count as free. Maps written elsewhere may start past
// page 0 (1024, say); changing a page below the start moves the start down to it.
//
// A global map of the reference form (seen in Access files too) lists bitmap pages; a range
// without one has no free page. Allocating clears a bit where one is set; releasing a page of
// such a range first gives the range a bitmap page.
#include "jet/page_allocator.h"

#include <algorithm>
#include <vector>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/data_page_writer.h"
#include "jet/error.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

constexpr uint8_t kGlobalMapRow = 0;
// Pages 0 (header) and 1 (this map) are never handed out nor given back.
constexpr uint32_t kFirstAllocatablePage = 2;
// Bitmap bytes added beyond the need when the map grows, so that it does not grow on every
// appended page: 512 pages (2 MB of file).
constexpr size_t kGrowthBytes = 64;

struct GlobalMap {
  uint32_t start = 0;
  std::span<uint8_t> bitmap;

  bool covers(uint32_t page) const {
    return page >= start && uint64_t(page - start) < uint64_t(bitmap.size()) * 8;
  }
  bool isFree(uint32_t page) const {
    uint32_t bit = page - start;
    return (bitmap[bit / 8] >> (bit % 8)) & 1;
  }
  void set(uint32_t page, bool free) {
    uint32_t bit = page - start;
    uint8_t mask = uint8_t(1u << (bit % 8));
    bitmap[bit / 8] = free ? uint8_t(bitmap[bit / 8] | mask) : uint8_t(bitmap[bit / 8] & ~mask);
  }
};

PagePlace place(const PageFile& file) {
  return {file.path(), kGlobalUsageMapPage, "global page-usage map page"};
}

constexpr UsageMapRef kGlobalMap{kGlobalUsageMapPage, kGlobalMapRow};

// The global map's row, read only.
std::span<const uint8_t> readRow(PageFile& file, PageRef& held) {
  held = file.read(kGlobalUsageMapPage, "global page-usage map page");
  DataPage page(held, kGlobalUsageMapPage, file.path(), "global page-usage map page");
  if (page.rowCount() == 0 || page.isDeleted(kGlobalMapRow)) {
    page.fail("has no global page-usage map");
  }
  return page.row(kGlobalMapRow);
}

uint8_t mapType(PageFile& file) {
  PageRef held;
  std::span<const uint8_t> row = readRow(file, held);
  if (row.empty() || (row[0] != kUsageMapInline && row[0] != kUsageMapReference)) {
    throw Error(ErrorCode::kCorrupt,
                file.path() + ": the global page-usage map (page 1) has an unknown form");
  }
  return row[0];
}

// The inline map on a page being changed.
GlobalMap decode(PageFile& file, Page& page) {
  std::span<uint8_t> row = rowBytes(page, kGlobalMapRow, place(file));
  if (row.size() < kUsageMapBitmapOffset) {
    throw Error(ErrorCode::kCorrupt, file.path() + ": the global page-usage map is too short");
  }
  return {decodeU32(&row[kUsageMapStartOffset]), row.subspan(kUsageMapBitmapOffset)};
}

[[noreturn]] void failReference(PageFile& file, uint32_t number, const char* problem) {
  throw Error(ErrorCode::kCorrupt, file.path() + ": the global page-usage map refers to page " +
                                       std::to_string(number) + ", " + problem);
}

// The bitmap page `number` that an entry of a reference map names.
PageRef readBitmapPage(PageFile& file, uint32_t number) {
  if (number >= file.pageCount()) failReference(file, number, "past the end of the file");
  PageRef bits = file.read(number, "usage bitmap page");
  if ((*bits)[0] != kPageTypeUsageBitmap) failReference(file, number, "no usage bitmap page");
  return bits;
}

// The bitmap pages of a reference map, checked (see referenceEntries).
std::vector<uint32_t> referenceEntriesOf(PageFile& file) {
  PageRef held;
  return referenceEntries(readRow(file, held), file.pageCount(),
                          file.path() + ": the global page-usage map");
}

// The first free page inside the file at or after `from` listed by a reference map, or 0.
uint32_t firstFreeReferenced(PageFile& file, uint32_t from) {
  const std::vector<uint32_t> entries = referenceEntriesOf(file);
  for (size_t k = 0; k < entries.size(); ++k) {
    const uint32_t number = entries[k];
    if (number == 0) continue;
    if (uint64_t(k + 1) * kPagesPerBitmapPage <= from) continue;
    const PageRef bits = readBitmapPage(file, number);
    uint64_t first = uint64_t(k) * kPagesPerBitmapPage;
    size_t firstByte = from > first ? size_t((from - first) / 8) : 0;
    for (size_t byte = firstByte; byte < kPageSize - kUsageBitmapPageHeader; ++byte) {
      uint8_t b = (*bits)[kUsageBitmapPageHeader + byte];
      for (unsigned i = 0; b != 0 && i < 8; ++i) {
        uint64_t page = first + byte * 8 + i;
        if (((b >> i) & 1) && page >= std::max(kFirstAllocatablePage, from) &&
            page < file.pageCount()) {
          return uint32_t(page);
        }
      }
    }
  }
  return 0;
}

// Lengthens the map so that it covers `needed`, marking every new page past its end as free.
// A page below the start moves the start down to a multiple of 8 at or below it; the pages
// between the new and the old start were not free, since the map did not list them. An empty
// map when page 1 has no room for that.
GlobalMap grow(PageFile& file, Page& page, const GlobalMap& map, uint32_t needed) {
  uint32_t start = std::min(map.start, needed & ~uint32_t(7));
  uint64_t below = map.start - start;  // bits put in front of the old bitmap
  size_t oldBytes = map.bitmap.size();
  size_t needBytes = std::max<size_t>(size_t(needed - start) / 8 + 1,
                                      size_t((below + uint64_t(oldBytes) * 8 + 7) / 8));
  size_t room = decodeU16(&page[kDataPageFreeSpaceOffset]);
  if (needBytes - oldBytes > room) return {};  // no room: the caller changes the form
  size_t newBytes = std::min(needBytes + kGrowthBytes, oldBytes + room);
  // Resizing moves the row's bytes, so the old bitmap is copied first.
  std::vector<uint8_t> old(map.bitmap.begin(), map.bitmap.end());
  resizeRow(page, kGlobalMapRow, kUsageMapBitmapOffset + newBytes, place(file));
  encodeU32(&rowBytes(page, kGlobalMapRow, place(file))[kUsageMapStartOffset], start);
  GlobalMap grown = decode(file, page);
  std::fill(grown.bitmap.begin(), grown.bitmap.end(), uint8_t(0xFF));
  for (uint32_t p = start; p < map.start; ++p) grown.set(p, false);
  for (size_t bit = 0; bit < oldBytes * 8; ++bit) {
    grown.set(uint32_t(map.start + bit), (old[bit / 8] >> (bit % 8)) & 1);
  }
  return grown;
}

// Turns the inline map, which cannot grow any more on page 1, into the reference form: one
// bitmap page for each range of 32 736 pages that has free pages inside the file. The row gets
// entries for every range a 2 GB file can have, so that it never needs to grow again. Pages of
// ranges without a bitmap page, the new bitmap pages included, are in use.
void toReference(PageFile& file, uint32_t appended) {
  std::vector<uint32_t> freeInside;
  {
    GlobalMap map = decode(file, file.modify(kGlobalUsageMapPage, "global page-usage map page"));
    for (uint32_t p = std::max(map.start, kFirstAllocatablePage); p < appended && map.covers(p);
         ++p) {
      if (map.isFree(p)) freeInside.push_back(p);
    }
  }
  size_t ranges = std::max<size_t>(kReferenceRanges, file.pageCount() / kPagesPerBitmapPage + 2);
  std::vector<uint32_t> bitmapPages(ranges, 0);
  for (uint32_t p : freeInside) {
    uint32_t& number = bitmapPages[p / kPagesPerBitmapPage];
    if (number == 0) {
      number = file.append();
      initBitmapPage(file.modify(number, "usage bitmap page"));
    }
    Page& bits = file.modify(number, "usage bitmap page");
    uint32_t bit = p % kPagesPerBitmapPage;
    bits[kUsageBitmapPageHeader + bit / 8] |= uint8_t(1u << (bit % 8));
  }
  Page& page = file.modify(kGlobalUsageMapPage, "global page-usage map page");
  resizeRow(page, kGlobalMapRow, kReferenceEntriesOffset + kReferenceEntrySize * ranges,
            place(file));
  std::span<uint8_t> row = rowBytes(page, kGlobalMapRow, place(file));
  row[0] = kUsageMapReference;
  for (size_t k = 0; k < ranges; ++k) {
    encodeU32(&row[kReferenceEntriesOffset + kReferenceEntrySize * k], bitmapPages[k]);
  }
}

}  // namespace

std::vector<bool> freePagesOf(PageFile& file) {
  const uint32_t end = file.pageCount();
  std::vector<bool> free(end, false);
  PageRef held;
  std::span<const uint8_t> row = readRow(file, held);
  if (mapType(file) == kUsageMapReference) {
    // Every entry is checked, those of ranges the file has not reached yet included: the file
    // would take their pages as it grows.
    const std::vector<uint32_t> entries = referenceEntriesOf(file);
    for (size_t k = 0; k < entries.size(); ++k) {
      const uint32_t number = entries[k];
      if (number == 0) continue;
      const PageRef bits = readBitmapPage(file, number);
      const uint64_t first = uint64_t(k) * kPagesPerBitmapPage;
      for (uint64_t bit = 0; bit < kPagesPerBitmapPage && first + bit < end; ++bit) {
        const uint8_t byte = (*bits)[kUsageBitmapPageHeader + bit / 8];
        if (first + bit >= kFirstAllocatablePage && ((byte >> (bit % 8)) & 1)) {
          free[first + bit] = true;
        }
      }
    }
    return free;
  }
  if (row.size() < kUsageMapBitmapOffset) {
    throw Error(ErrorCode::kCorrupt, file.path() + ": the global page-usage map is too short");
  }
  const uint32_t start = decodeU32(&row[kUsageMapStartOffset]);
  const std::span<const uint8_t> bitmap = row.subspan(kUsageMapBitmapOffset);
  for (uint64_t bit = 0; bit < uint64_t(bitmap.size()) * 8 && start + bit < end; ++bit) {
    if (start + bit >= kFirstAllocatablePage && ((bitmap[bit / 8] >> (bit % 8)) & 1)) {
      free[start + bit] = true;
    }
  }
  return free;
}

uint32_t PageAllocator::allocate() {
  if (mapType(file_) == kUsageMapReference) {
    uint32_t number = firstFreeReferenced(file_, searchFrom_);
    if (number == 0) number = file_.append();
    searchFrom_ = number + 1;
    removeFromUsageMap(file_, kGlobalMap, number);
    file_.overwrite(number, "page");
    return number;
  }
  Page& page = file_.modify(kGlobalUsageMapPage, "global page-usage map page");
  GlobalMap map = decode(file_, page);
  uint32_t end = file_.pageCount();
  for (uint32_t p = std::max({map.start, kFirstAllocatablePage, searchFrom_});
       p < end && map.covers(p); ++p) {
    uint32_t bit = p - map.start;
    if (map.bitmap[bit / 8] == 0) {
      p = map.start + (bit | 7);  // no free page in this byte
      continue;
    }
    if (!map.isFree(p)) continue;
    map.set(p, false);
    file_.overwrite(p, "page");
    searchFrom_ = p + 1;
    return p;
  }
  uint32_t number = file_.append();
  searchFrom_ = number + 1;
  // The page reference may have moved: modify/append invalidate it.
  Page& again = file_.modify(kGlobalUsageMapPage, "global page-usage map page");
  map = decode(file_, again);
  if (!map.covers(number)) map = grow(file_, again, map, number);
  if (map.bitmap.empty()) {
    toReference(file_, number);
    return number;
  }
  map.set(number, false);
  return number;
}

void PageAllocator::release(uint32_t number) {
  if (number < kFirstAllocatablePage || number >= file_.pageCount()) {
    throw Error(ErrorCode::kInvalidArgument, file_.path() + ": page " + std::to_string(number) +
                                                 " cannot be released (the file has " +
                                                 std::to_string(file_.pageCount()) + " pages)");
  }
  markFree(number);
  // After the change: giving the range a bitmap page may itself have allocated a page.
  searchFrom_ = std::min(searchFrom_, number);
}

void PageAllocator::release(std::span<const uint32_t> numbers) {
  const auto inFile = [&](uint32_t n) {
    return n >= kFirstAllocatablePage && n < file_.pageCount();
  };
  for (size_t i = 0; i < numbers.size();) {
    // An inline map takes its pages one at a time: it may grow, move or turn into the reference
    // form on the way. A reference map takes those of one bitmap page's range together. A page
    // outside the file is refused as release(page) refuses it.
    if (!inFile(numbers[i]) || mapType(file_) != kUsageMapReference) {
      release(numbers[i++]);
      continue;
    }
    const uint32_t bitmap = numbers[i] / kPagesPerBitmapPage;
    size_t end = i + 1;
    while (end < numbers.size() && inFile(numbers[end]) &&
           numbers[end] / kPagesPerBitmapPage == bitmap) {
      ++end;
    }
    const std::span<const uint32_t> range = numbers.subspan(i, end - i);
    addToUsageMap(file_, *this, kGlobalMap, range);
    searchFrom_ = std::min(searchFrom_, *std::min_element(range.begin(), range.end()));
    i = end;
  }
}

void PageAllocator::markFree(uint32_t number) {
  if (mapType(file_) == kUsageMapReference) {
    addToUsageMap(file_, *this, kGlobalMap, number);
    return;
  }
  Page& page = file_.modify(kGlobalUsageMapPage, "global page-usage map page");
  GlobalMap map = decode(file_, page);
  if (!map.covers(number)) map = grow(file_, page, map, number);
  if (map.bitmap.empty()) {
    toReference(file_, file_.pageCount());
    addToUsageMap(file_, *this, kGlobalMap, number);
    return;
  }
  map.set(number, true);
}

}  // namespace jet
