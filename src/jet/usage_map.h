// Usage maps: the bitmaps that say which pages belong to a table, an index or a long-value
// column (and, on page 1, which pages are free).
//
// A map is a row of a data page, in one of two forms:
//   type 0 (inline):    00, start page (4), bitmap; bit i of byte j = page start + 8j + i
//   type 1 (reference): 01, then 4-byte numbers of type-05 pages; the k-th covers the pages
//                       from k × 32 736, each a page `05 01 00 00` + a 4092-byte bitmap
// Pages are listed in increasing order. Decoding keeps only the bitmap (inline) or the list of
// bitmap pages (reference), so walking the map of a huge table takes no memory per page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint8_t kUsageMapInline = 0x00;
inline constexpr uint8_t kUsageMapReference = 0x01;
inline constexpr size_t kUsageMapStartOffset = 1;   // inline: start page
inline constexpr size_t kUsageMapBitmapOffset = 5;  // inline: first bitmap byte
// A new inline map as Access lays it out: a 64-byte bitmap.
inline constexpr size_t kNewInlineMapLength = kUsageMapBitmapOffset + 64;
inline constexpr size_t kReferenceEntriesOffset = 1;  // reference: the first bitmap page number
inline constexpr size_t kReferenceEntrySize = 4;
inline constexpr uint8_t kPageTypeUsageBitmap = 0x05;
inline constexpr size_t kUsageBitmapPageHeader = 4;  // 05 01 00 00
inline constexpr uint32_t kPagesPerBitmapPage = (kPageSize - kUsageBitmapPageHeader) * 8;
// The ranges of a reference map that a file can reach: 17 cover the largest Jet 4 file (2 GB).
// Entries after them stand for no page, whatever bytes they hold.
inline constexpr size_t kReferenceRanges =
    (size_t(kMaxPages) + kPagesPerBitmapPage - 1) / kPagesPerBitmapPage;

// Formats `page` as a bitmap page of a reference map, no page set.
inline void initBitmapPage(Page& page) {
  page.fill(0);
  page[0] = kPageTypeUsageBitmap;
  page[1] = 0x01;
}

// The bitmap page of each range a reference map's row can name (0: none), checked: each lies
// inside the file and serves one range only. Otherwise a kCorrupt error "`context` ...".
std::vector<uint32_t> referenceEntries(std::span<const uint8_t> row, uint32_t pageCount,
                                       const std::string& context);

class UsageMap {
 public:
  // Decodes the bytes of a map row. `context` names the map for error texts.
  UsageMap(std::span<const uint8_t> row, PageFile& file, std::string context);

  // The map stored at `ref` (a row of a data page).
  static UsageMap read(PageFile& file, const UsageMapRef& ref, const std::string& context);

  // The first page in the map that is ≥ `from`, or nothing. Pages past the end of the file are
  // an error (a map must not promise pages that are not there).
  std::optional<uint32_t> next(uint32_t from) const;
  // Every page of the map, in increasing order.
  std::vector<uint32_t> pages() const;

  uint8_t type() const { return type_; }
  // The bitmap pages a reference map keeps (none for an inline one), in increasing order.
  std::vector<uint32_t> bitmapPages() const;

 private:
  std::optional<uint32_t> nextInline(uint32_t from) const;
  std::optional<uint32_t> nextReference(uint32_t from) const;
  uint32_t checked(uint64_t page) const;

  PageFile* file_;
  std::string context_;
  uint8_t type_ = kUsageMapInline;
  uint32_t start_ = 0;
  std::vector<uint8_t> bitmap_;        // inline
  std::vector<uint32_t> bitmapPages_;  // reference; 0 = no pages in that range
};

// --- Changing maps (the writer) ---
// Adds `page` to / removes it from the map stored at `ref`. An inline map whose bitmap does not
// reach the page grows (its row is lengthened, the other rows of that page move) or is rebased
// to a lower start page, and becomes a reference map when neither can reach the page;
// kTooLarge only when its page has no room even for that.
// `allocator` is used only when a reference map needs a new bitmap page.
class PageAllocator;
void addToUsageMap(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref, uint32_t page);
// The same for many pages at once, in increasing order: a reference map sets the bits of each
// bitmap page's range in one go.
void addToUsageMap(PageFile& file, PageAllocator& allocator, const UsageMapRef& ref,
                   std::span<const uint32_t> pages);
void removeFromUsageMap(PageFile& file, const UsageMapRef& ref, uint32_t page);
// Removes every page from the map at `ref`, which keeps its form and bitmap pages.
void clearUsageMap(PageFile& file, const UsageMapRef& ref);
// Whether `page` is in the map at `ref`.
bool usageMapContains(PageFile& file, const UsageMapRef& ref, uint32_t page);

}  // namespace jet
