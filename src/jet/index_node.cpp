/*
 * Turns the bytes of an index page into one buffer of whole entries and back again. decode checks
 * the bitmap, the free space and the prefix, then puts the shared prefix in front of the entries
 * that were stored without it; encode works out a new prefix from the entries present and leaves
 * it out again. In between, insert, erase and appendRange change data_ and the end offsets
 * together, so offsets never refer to page positions after decoding. None of them checks sort
 * order or room, so callers must keep entries sorted and have fits() hold before encode.
 */
#include "jet/index_node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jet/coding.h"
#include "jet/error.h"

namespace jet {

namespace {

using namespace index_page;

// When one string begins the other, the shorter sorts first: 7F 41 comes before 7F 41 00.
int compareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Copies `n` bytes in 16-byte steps; entries are short, and a call of memcpy per entry costs more
// than the copy. `out` has 16 bytes of room beyond `n`; the source is read past `n` only where it
// stays before `sourceEnd`.
inline void copyEntryBytes(uint8_t* out, const uint8_t* from, size_t n, const uint8_t* sourceEnd) {
  constexpr size_t kStep = 16;
  for (; n >= kStep; n -= kStep, out += kStep, from += kStep) std::memcpy(out, from, kStep);
  if (n == 0) return;
  // The surplus bytes of a full step do no harm: for n = 20 the second step writes 16 bytes for
  // the last 4, and the other 12 are overwritten by the next copy or cut off with the slack.
  if (sourceEnd - from >= ptrdiff_t(kStep)) {
    std::memcpy(out, from, kStep);
  } else {
    std::memcpy(out, from, n);
  }
}

[[noreturn]] void fail(const std::string& context, uint32_t number, const std::string& what) {
  throw Error(ErrorCode::kCorrupt,
              context + ", index page " + std::to_string(number) + ": " + what);
}

}  // namespace

size_t commonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::vector<uint8_t> intermediateEntry(std::span<const uint8_t> sortBytes, uint32_t child) {
  std::vector<uint8_t> out(sortBytes.begin(), sortBytes.end());
  // Big-endian, unlike the page numbers in the header: child 0x00012345 becomes 00 01 23 45, which
  // child() reads back.
  out.push_back(uint8_t(child >> 24));
  out.push_back(uint8_t(child >> 16));
  out.push_back(uint8_t(child >> 8));
  out.push_back(uint8_t(child));
  return out;
}

IndexNode IndexNode::decode(std::span<const uint8_t> page, uint32_t number,
                            const std::string& context) {
  // Must come first, since all reads below use fixed offsets into a full page.
  if (page.size() != kPageSize) fail(context, number, "the page is cut short");
  IndexNode node(page[kType], number, decodeU32(&page[kTablePage]));
  if (node.type != kIndexLeafPage && node.type != kIndexIntermediatePage) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "page type 0x%02X is not an index page (0x03 or 0x04)",
                  unsigned(node.type));
    fail(context, number, buf);
  }
  node.prevPage = decodeU32(&page[kPrevPage]);
  node.nextPage = decodeU32(&page[kNextPage]);
  node.tailPage = node.isLeaf() ? 0 : decodeU32(&page[kTailPage]);
  const size_t prefixLength = decodeU16(&page[kPrefixLength]);
  const size_t pointers = kRowPointerSize + node.pointerTail();

  // First where the stored entries end, then one buffer of the right size for the whole entries:
  // this runs on every page an insert passes, so it allocates twice, not once per entry.
  std::vector<uint32_t>& ends = node.ends_;
  // Taking the lowest set bit first yields the ends in rising order: 0x12 in bitmap byte 1 gives
  // ends 9 and 12.
  for (size_t byte = 0; byte < kEntries - kBitmap; ++byte) {
    uint8_t bits = page[kBitmap + byte];
    while (bits) {
      size_t end = byte * 8 + size_t(__builtin_ctz(bits));
      bits &= uint8_t(bits - 1);
      if (end == 0) fail(context, number, "the entry bitmap marks an empty entry");
      // The bitmap has 453 * 8 = 3624 bits but the entry area only 3616 bytes, so its last bits
      // can name ends beyond the page.
      if (end > kIndexPageCapacity) {
        fail(context, number,
             "the entry bitmap marks an entry ending past the page (" + std::to_string(end) +
                 " bytes of entry data, at most " + std::to_string(kIndexPageCapacity) + ")");
      }
      ends.push_back(uint32_t(end));
    }
  }
  // Access keeps the count exact; a page whose count and entries disagree is damaged, and a
  // change laid out from either would build on the damage.
  const size_t free = decodeU16(&page[kFreeSpace]);
  if (free != kIndexPageCapacity - (ends.empty() ? 0 : ends.back())) {
    fail(context, number,
         "the page says " + std::to_string(free) + " bytes are free, its entries leave " +
             std::to_string(kIndexPageCapacity - (ends.empty() ? 0 : ends.back())));
  }
  if (ends.empty()) {
    if (prefixLength != 0) fail(context, number, "a page without entries has a shared prefix");
    return node;
  }
  // The first entry is stored whole, so ends[0] is its length and the prefix can be read from its
  // beginning.
  if (prefixLength > ends[0]) {
    fail(context, number,
         "the shared prefix (" + std::to_string(prefixLength) +
             " bytes) is longer than the first entry (" + std::to_string(ends[0]) + " bytes)");
  }
  constexpr size_t kSlack = 16;
  // Each entry but the first gets the prefix back: stored ends 10, 16, 22 with a prefix of 4 make
  // 22 + 4 * 2 = 30 bytes.
  const size_t total = ends.back() + prefixLength * (ends.size() - 1);
  node.data_.resize(total + kSlack);
  uint8_t* out = node.data_.data();
  const uint8_t* stored = &page[kEntries];
  const uint8_t* pageEnd = page.data() + page.size();
  size_t start = 0;
  size_t minKey = SIZE_MAX;
  // Rewrites ends in place from stored to whole offsets (10, 16, 22 become 10, 20, 30). `start`
  // keeps the stored end of the entry before, which is already overwritten in ends.
  for (size_t i = 0; i < ends.size(); ++i) {
    size_t storedLength = ends[i] - start;
    size_t whole = storedLength + (i ? prefixLength : 0);
    // Demands at least one key byte, and keeps the subtraction for minKey from wrapping.
    if (whole <= pointers) {
      fail(context, number,
           "entry " + std::to_string(i) + " has " + std::to_string(whole) +
               " bytes, too short for a key and its pointers");
    }
    minKey = std::min(minKey, whole - pointers);
    if (i) {
      // The prefix is the first entry's beginning, so it is copied from the page itself.
      copyEntryBytes(out, stored, prefixLength, pageEnd);
      out += prefixLength;
    }
    copyEntryBytes(out, stored + start, storedLength, pageEnd);
    out += storedLength;
    start = ends[i];
    ends[i] = uint32_t(out - node.data_.data());
  }
  // Without the slack data_.size() equals the last end, which encode() and storedBytes() count on.
  node.data_.resize(total);
  node.minKeyLength_ = minKey;
  return node;
}

void IndexNode::encode(Page& out) const {
  out.fill(0);
  const size_t prefix = prefixLength();
  // The reverse of the sum in decode: 30 whole bytes, prefix 4 and three entries give 22 stored
  // bytes.
  const size_t stored = ends_.empty() ? 0 : data_.size() - prefix * (ends_.size() - 1);
  out[kType] = type;
  out[kType + 1] = 0x01;
  encodeU16(&out[kFreeSpace], uint16_t(kIndexPageCapacity - stored));
  encodeU32(&out[kTablePage], tablePage);
  encodeU32(&out[kPrevPage], prevPage);
  encodeU32(&out[kNextPage], nextPage);
  encodeU32(&out[kTailPage], isLeaf() ? 0 : tailPage);
  encodeU16(&out[kPrefixLength], uint16_t(prefix));
  out[kIntermediateMark] = isLeaf() ? 0 : 1;
  size_t at = 0;
  for (size_t i = 0; i < ends_.size(); ++i) {
    auto e = entry(i);
    size_t skip = i ? prefix : 0;
    std::memcpy(&out[kEntries + at], e.data() + skip, e.size() - skip);
    at += e.size() - skip;
    // `at` has already moved past the entry, so the bit marks its end: a first entry of 10 bytes
    // sets bit 2 of bitmap byte 1.
    out[kBitmap + at / 8] |= uint8_t(1u << (at % 8));
  }
}

uint32_t IndexNode::child(size_t i) const {
  auto e = entry(i);
  // Meaningful on intermediate pages only; the last four bytes of a leaf entry are its row
  // pointer.
  const uint8_t* p = e.data() + e.size() - index_page::kChildPointerSize;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Binary search, so the entries must be sorted. A probe that is a bare key sorts before the
// entries that begin with it and lands on the first of them.
size_t IndexNode::lowerBound(std::span<const uint8_t> probe) const {
  size_t lo = 0, hi = ends_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (compareBytes(sortBytes(mid), probe) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// `entry` must be longer than its pointers, or the key length wraps, and must not view this node's
// own data_, which the insertion moves.
void IndexNode::insert(size_t i, std::span<const uint8_t> entry) {
  if (minKeyLength_ != kUnknown) {
    // An insertion can only lower the minimum, so a known value stays exact without a rescan.
    minKeyLength_ = std::min(minKeyLength_, entry.size() - kRowPointerSize - pointerTail());
  }
  size_t at = i ? ends_[i - 1] : 0;
  data_.insert(data_.begin() + ptrdiff_t(at), entry.begin(), entry.end());
  // The new end starts as the entry's beginning and the loop adds the length to it and to those
  // after: 8 bytes inserted at 1 into ends 10, 20 give 10, 18, 28.
  ends_.insert(ends_.begin() + ptrdiff_t(i), uint32_t(at));
  for (size_t j = i; j < ends_.size(); ++j) ends_[j] += uint32_t(entry.size());
}

void IndexNode::erase(size_t i) {
  // The entry removed may have held the shortest key, so prefixLength() has to search again.
  minKeyLength_ = kUnknown;
  size_t begin = i ? ends_[i - 1] : 0;
  size_t length = ends_[i] - begin;
  data_.erase(data_.begin() + ptrdiff_t(begin), data_.begin() + ptrdiff_t(begin + length));
  ends_.erase(ends_.begin() + ptrdiff_t(i));
  for (size_t j = i; j < ends_.size(); ++j) ends_[j] -= uint32_t(length);
}

// `other` must be another node of the same kind, since entries are copied with their pointers as
// they are. The early return also keeps ends_[to - 1] from being read for to = 0.
void IndexNode::appendRange(const IndexNode& other, size_t from, size_t to) {
  if (from >= to) return;
  minKeyLength_ = kUnknown;
  size_t begin = from ? other.ends_[from - 1] : 0;
  size_t base = data_.size();
  data_.insert(data_.end(), other.data_.begin() + ptrdiff_t(begin),
               other.data_.begin() + ptrdiff_t(other.ends_[to - 1]));
  // Moves each end from the other buffer to this one: base 50, begin 20 and end 30 give 60.
  for (size_t j = from; j < to; ++j) ends_.push_back(uint32_t(base + other.ends_[j] - begin));
}

size_t IndexNode::prefixLength() const {
  if (ends_.size() < 2) return 0;
  // Entries are sorted, so what the first and the last share, every entry between shares.
  size_t prefix = commonPrefix(sortBytes(0), sortBytes(ends_.size() - 1));
  // kUnknown is the largest size_t, so it also serves as the starting value of the minimum.
  if (minKeyLength_ == kUnknown) {
    const size_t pointers = kRowPointerSize + pointerTail();
    size_t begin = 0;
    for (uint32_t end : ends_) {
      minKeyLength_ = std::min(minKeyLength_, end - begin - pointers);
      begin = end;
    }
  }
  // Sort bytes include the row pointer, so two rows of one data page with the same 5-byte key
  // share 8 bytes; the shortest key holds the prefix to 5. The last bound is what the 16-bit field
  // can store.
  return std::min<size_t>({prefix, minKeyLength_, 0xFFFF});
}

}  // namespace jet
