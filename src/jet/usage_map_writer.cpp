// Changing usage maps in place (forms in usage_map.h).
//
// An inline map that does not reach a page first tries to lengthen its row, keeping its start
// page unless the page lies below it (then the start moves down to a multiple of 8 below the
// page); when its map page has no room left, it is rebased so that its window starts at its
// lowest page, and when even that window cannot hold its pages, it turns into the reference form. A
// reference map gets new bitmap pages from the allocator as pages beyond its ranges join it.
// Removing a page a map does not list changes nothing.
#include <algorithm>
#include <vector>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/data_page_writer.h"
#include "jet/error.h"
#include "jet/page_allocator.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

// Bitmap bytes added beyond the need when an inline map grows, so that a table adding pages
// one by one does not move the rows of its map page every time: 512 pages.
constexpr size_t kGrowthBytes = 64;

PagePlace mapPlace(const PageFile& file, const UsageMapRef& ref) {
  return {file.path(), ref.page, "usage map page"};
}

[[noreturn]] void failMap(const PageFile& file, const UsageMapRef& ref, ErrorCode code,
                          const std::string& problem) {
  throw Error(code, file.path() + ": usage map (page " + std::to_string(ref.page) + " row " +
                        std::to_string(ref.row) + ") " + problem);
}

std::span<uint8_t> mapRow(PageFile& file, const UsageMapRef& ref) {
  std::span<uint8_t> row =
      rowBytes(file.modify(ref.page, "usage map page"), ref.row, mapPlace(file, ref));
  if (row.empty() || (row[0] == kUsageMapInline && row.size() < kUsageMapBitmapOffset)) {
    failMap(file, ref, ErrorCode::kCorrupt, "is too short");
  }
  if (row[0] != kUsageMapInline && row[0] != kUsageMapReference) {
    failMap(file, ref, ErrorCode::kCorrupt, "has unknown type " + std::to_string(row[0]));
  }
  return row;
}

bool testBit(std::span<const uint8_t> bits, uint64_t bit) {
  return bit / 8 < bits.size() && ((bits[bit / 8] >> (bit % 8)) & 1);
}
void setBit(std::span<uint8_t> bits, uint64_t bit, bool on) {
  uint8_t mask = uint8_t(1u << (bit % 8));
  bits[bit / 8] = on ? uint8_t(bits[bit / 8] | mask) : uint8_t(bits[bit / 8] & ~mask);
}

// --- inline maps ---

std::vector<uint32_t> inlinePages(uint32_t start, std::span<const uint8_t> bits) {
  std::vector<uint32_t> pages;
  for (size_t byte = 0; byte < bits.size(); ++byte) {
    if (bits[byte] == 0) continue;
    for (unsigned b = 0; b < 8; ++b) {
      if ((bits[byte] >> b) & 1) pages.push_back(uint32_t(start + byte * 8 + b));
    }
  }
  return pages;
}

// Rewrites the map with `start` and a bitmap of `bytes` bytes listing `pages`.
void rewriteInline(PageFile& file, const UsageMapRef& ref, uint32_t start, size_t bytes,
                   const std::vector<uint32_t>& pages) {
  Page& page = file.modify(ref.page, "usage map page");
  resizeRow(page, ref.row, kUsageMapBitmapOffset + bytes, mapPlace(file, ref));
  std::span<uint8_t> row = rowBytes(page, ref.row, mapPlace(file, ref));
  encodeU32(&row[kUsageMapStartOffset], start);
  std::span<uint8_t> bits = row.subspan(kUsageMapBitmapOffset);
  std::fill(bits.begin(), bits.end(), uint8_t(0));
  for (uint32_t p : pages) setBit(bits, p - start, true);
}

uint32_t floor8(uint32_t page) {
  return page & ~uint32_t(7);
}
size_t bytesFor(uint32_t start, uint32_t last) {
  return size_t(last - start) / 8 + 1;
}

void toReference(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
                 const std::vector<uint32_t>& pages);

void addInline(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
               std::span<uint8_t> row, uint32_t page) {
  uint32_t start = decodeU32(&row[kUsageMapStartOffset]);
  std::span<uint8_t> bits = row.subspan(kUsageMapBitmapOffset);
  if (page >= start && uint64_t(page - start) < uint64_t(bits.size()) * 8) {
    setBit(bits, page - start, true);
    return;
  }
  // `row` lies in this page, which the caller's modify() has cached: reading it loads nothing,
  // so `row` and `bits` stay valid.
  size_t room = decodeU16(&file.read(ref.page)->at(kDataPageFreeSpaceOffset));
  if (page >= start && bytesFor(start, page) - bits.size() <= room) {
    // Past the end of the bitmap, with room to lengthen the row: the bytes added are zero.
    const size_t bytes = std::min(bytesFor(start, page) + kGrowthBytes, bits.size() + room);
    Page& mapPage = file.modify(ref.page, "usage map page");
    resizeRow(mapPage, ref.row, kUsageMapBitmapOffset + bytes, mapPlace(file, ref));
    setBit(rowBytes(mapPage, ref.row, mapPlace(file, ref)).subspan(kUsageMapBitmapOffset),
           page - start, true);
    return;
  }
  std::vector<uint32_t> pages = inlinePages(start, bits);
  pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  uint32_t newStart = page < start ? floor8(page) : start;
  size_t need = bytesFor(newStart, pages.back());
  size_t have = bits.size();
  if (need <= have) {
    rewriteInline(file, ref, newStart, have, pages);
  } else if (need - have <= room) {
    rewriteInline(file, ref, newStart, std::min(need + kGrowthBytes, have + room), pages);
  } else if (bytesFor(floor8(pages.front()), pages.back()) <= have) {
    rewriteInline(file, ref, floor8(pages.front()), have, pages);
  } else {
    toReference(file, allocator, ref, pages);
  }
}

// --- reference maps ---

uint32_t referenceEntry(std::span<const uint8_t> row, size_t k) {
  size_t at = kReferenceEntriesOffset + k * kReferenceEntrySize;
  return at + kReferenceEntrySize <= row.size() ? decodeU32(&row[at]) : 0;
}

Page& bitmapPage(PageFile& file, const UsageMapRef& ref, uint32_t number) {
  if (number >= file.pageCount()) {
    failMap(file, ref, ErrorCode::kCorrupt,
            "refers to bitmap page " + std::to_string(number) + " past the end of the file");
  }
  Page& page = file.modify(number, "usage bitmap page");
  if (page[0] != kPageTypeUsageBitmap) {
    failMap(file, ref, ErrorCode::kCorrupt,
            "refers to page " + std::to_string(number) + ", which is not a usage bitmap page");
  }
  return page;
}

void addReference(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
                  std::span<uint8_t> row, uint32_t page) {
  size_t k = page / kPagesPerBitmapPage;
  uint32_t number = referenceEntry(row, k);
  if (number == 0) {
    size_t entries = (row.size() - kReferenceEntriesOffset) / kReferenceEntrySize;
    if (k >= entries) {
      resizeRow(file.modify(ref.page, "usage map page"), ref.row,
                kReferenceEntriesOffset + (k + 1) * kReferenceEntrySize, mapPlace(file, ref));
    }
    number = allocator.allocate();
    initBitmapPage(file.modify(number, "usage bitmap page"));
    // The allocation may have changed pages: the row is looked up again.
    std::span<uint8_t> again = mapRow(file, ref);
    encodeU32(&again[kReferenceEntriesOffset + k * kReferenceEntrySize], number);
  }
  Page& bits = bitmapPage(file, ref, number);
  setBit(std::span<uint8_t>(bits).subspan(kUsageBitmapPageHeader), page % kPagesPerBitmapPage,
         true);
}

// Rewrites an inline map that cannot reach its pages any more in the reference form: one bitmap
// page per range of 32 736 pages that holds any of them. The row then needs 4 bytes per range.
void toReference(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
                 const std::vector<uint32_t>& pages) {
  // Entries for every range a 2 GB file can have, so that the row never grows again.
  size_t ranges = std::max<size_t>(kReferenceRanges, pages.back() / kPagesPerBitmapPage + 1);
  size_t length = kReferenceEntriesOffset + ranges * kReferenceEntrySize;
  size_t have =
      rowBytes(file.modify(ref.page, "usage map page"), ref.row, mapPlace(file, ref)).size();
  size_t room = decodeU16(&file.read(ref.page)->at(kDataPageFreeSpaceOffset));
  if (length > have + room) {
    failMap(file, ref, ErrorCode::kTooLarge,
            "cannot reach page " + std::to_string(pages.back()) +
                ": its page has no room left for the map in either form");
  }
  std::vector<uint32_t> bitmapPages(ranges, 0);
  for (uint32_t p : pages) {
    uint32_t& number = bitmapPages[p / kPagesPerBitmapPage];
    if (number == 0) {
      number = allocator.allocate();
      initBitmapPage(file.modify(number, "usage bitmap page"));
    }
    Page& bits = file.modify(number, "usage bitmap page");
    setBit(std::span<uint8_t>(bits).subspan(kUsageBitmapPageHeader), p % kPagesPerBitmapPage, true);
  }
  Page& page = file.modify(ref.page, "usage map page");
  resizeRow(page, ref.row, length, mapPlace(file, ref));
  std::span<uint8_t> row = rowBytes(page, ref.row, mapPlace(file, ref));
  row[0] = kUsageMapReference;
  for (size_t k = 0; k < ranges; ++k) {
    encodeU32(&row[kReferenceEntriesOffset + k * kReferenceEntrySize], bitmapPages[k]);
  }
}

}  // namespace

void addToUsageMap(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
                   uint32_t page) {
  std::span<uint8_t> row = mapRow(file, ref);
  if (row[0] == kUsageMapInline) {
    addInline(file, allocator, ref, row, page);
  } else {
    addReference(file, allocator, ref, row, page);
  }
}

void addToUsageMap(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
                   std::span<const uint32_t> pages) {
  for (size_t i = 0; i < pages.size();) {
    std::span<uint8_t> row = mapRow(file, ref);
    const size_t k = pages[i] / kPagesPerBitmapPage;
    const uint32_t number = row[0] == kUsageMapReference ? referenceEntry(row, k) : 0;
    if (number == 0) {
      // Whatever the map must become to take the page.
      addToUsageMap(file, allocator, ref, pages[i++]);
      continue;
    }
    // The pages of one bitmap page's range, one after the other.
    std::span<uint8_t> bits =
        std::span<uint8_t>(bitmapPage(file, ref, number)).subspan(kUsageBitmapPageHeader);
    for (; i < pages.size() && pages[i] / kPagesPerBitmapPage == k; ++i) {
      setBit(bits, pages[i] % kPagesPerBitmapPage, true);
    }
  }
}

void clearUsageMap(PageFile& file, const UsageMapRef& ref) {
  std::span<uint8_t> row = mapRow(file, ref);
  if (row[0] == kUsageMapInline) {
    std::span<uint8_t> bits = row.subspan(kUsageMapBitmapOffset);
    std::fill(bits.begin(), bits.end(), uint8_t(0));
    return;
  }
  // The numbers first: bringing a bitmap page into the cache may move the map's page out.
  std::vector<uint32_t> bitmapPages;
  for (size_t k = 0; k < kReferenceRanges &&
                     kReferenceEntriesOffset + (k + 1) * kReferenceEntrySize <= row.size();
       ++k) {
    if (uint32_t number = referenceEntry(row, k)) bitmapPages.push_back(number);
  }
  for (uint32_t number : bitmapPages) {
    std::span<uint8_t> bits =
        std::span<uint8_t>(bitmapPage(file, ref, number)).subspan(kUsageBitmapPageHeader);
    std::fill(bits.begin(), bits.end(), uint8_t(0));
  }
}

void removeFromUsageMap(PageFile& file, const UsageMapRef& ref, uint32_t page) {
  if (!usageMapContains(file, ref, page)) return;
  std::span<uint8_t> row = mapRow(file, ref);
  if (row[0] == kUsageMapInline) {
    uint32_t start = decodeU32(&row[kUsageMapStartOffset]);
    setBit(row.subspan(kUsageMapBitmapOffset), page - start, false);
  } else {
    uint32_t number = referenceEntry(row, page / kPagesPerBitmapPage);
    Page& bits = bitmapPage(file, ref, number);
    setBit(std::span<uint8_t>(bits).subspan(kUsageBitmapPageHeader), page % kPagesPerBitmapPage,
           false);
  }
}

bool usageMapContains(PageFile& file, const UsageMapRef& ref, uint32_t page) {
  PageRef held = file.read(ref.page, "usage map page");
  DataPage map(held, ref.page, file.path(), "usage map page");
  if (ref.row >= map.rowCount() || map.isDeleted(ref.row)) {
    failMap(file, ref, ErrorCode::kCorrupt, "is missing or deleted");
  }
  std::span<const uint8_t> row = map.row(ref.row);
  if (row.empty()) failMap(file, ref, ErrorCode::kCorrupt, "is empty");
  if (row[0] == kUsageMapInline) {
    if (row.size() < kUsageMapBitmapOffset) failMap(file, ref, ErrorCode::kCorrupt, "is too short");
    uint32_t start = decodeU32(&row[kUsageMapStartOffset]);
    return page >= start && testBit(row.subspan(kUsageMapBitmapOffset), page - start);
  }
  if (row[0] != kUsageMapReference) {
    failMap(file, ref, ErrorCode::kCorrupt, "has unknown type " + std::to_string(row[0]));
  }
  uint32_t number = referenceEntry(row, page / kPagesPerBitmapPage);
  if (number == 0) return false;
  if (number >= file.pageCount()) {
    failMap(file, ref, ErrorCode::kCorrupt,
            "refers to bitmap page " + std::to_string(number) + " past the end of the file");
  }
  PageRef bits = file.read(number, "usage bitmap page");
  if ((*bits)[0] != kPageTypeUsageBitmap) {
    failMap(file, ref, ErrorCode::kCorrupt,
            "refers to page " + std::to_string(number) + ", which is not a usage bitmap page");
  }
  return testBit(std::span<const uint8_t>(*bits).subspan(kUsageBitmapPageHeader),
                 page % kPagesPerBitmapPage);
}

}  // namespace jet
