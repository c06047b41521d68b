// Allocation of pages through the global page-usage map (row 0 of page 1, a set bit = free).
//
// A page is taken from the free ones inside the file when there is one, else appended at the
// end; either way its bit ends up clear and inside the map, which grows when the file outgrows
// it. A released page is only marked free: its bytes stay as they are, as Access leaves them.
//
// The allocator remembers below which page it found no free one, so that a long series of
// allocations does not search the whole map again each time. Pages freed through another
// allocator of the same file meanwhile are taken again only by a later allocator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/page_file.h"

namespace jet {

inline constexpr uint32_t kGlobalUsageMapPage = 1;

// Whether each page of the file is one the global map gives as free, that is one an allocator
// may hand out. Every entry of a reference-form map is checked, those of ranges past the end of
// the file included: each must name a bitmap page of the file. Only reads.
std::vector<bool> freePagesOf(PageFile& file);

class PageAllocator {
 public:
  explicit PageAllocator(PageFile& file) : file_(file) {}

  // A page for new content, zero-filled and dirty in the file's cache.
  uint32_t allocate();
  void release(uint32_t page);
  // The same for many pages, in increasing order, as releasing them one after the other would.
  void release(std::span<const uint32_t> pages);

 private:
  void markFree(uint32_t page);

  PageFile& file_;
  uint32_t searchFrom_ = 0;  // no free page below this one, as far as this allocator knows
};

}  // namespace jet
