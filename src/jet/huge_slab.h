// Large blocks of memory that the system may back with huge pages.
//
// On some virtual machines the first touch of every fresh 4 KB page costs more than reading a
// page from the file, so the memory that a long load fills anew (page buffers, pending index
// entries) is taken in 2 MB slabs that the kernel can map as one huge page each. Without huge
// pages they are ordinary memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace jet {

inline constexpr size_t kHugeSlabBytes = size_t(2) << 20;

struct FreeHugeSlab {
  void operator()(uint8_t* slab) const noexcept { std::free(slab); }
};
using HugeSlab = std::unique_ptr<uint8_t[], FreeHugeSlab>;

// A new slab of kHugeSlabBytes, aligned to its size; throws std::bad_alloc.
inline HugeSlab newHugeSlab() {
  void* slab = nullptr;
  if (::posix_memalign(&slab, kHugeSlabBytes, kHugeSlabBytes) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  ::madvise(slab, kHugeSlabBytes, MADV_HUGEPAGE);  // a hint; refused, the pages stay ordinary
#endif
  return HugeSlab(static_cast<uint8_t*>(slab));
}

}  // namespace jet
