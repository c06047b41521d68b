#include "jet/index_node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jet/coding.h"
#include "jet/error.h"

namespace jet {

namespace {

using namespace index_page;

// Byte 0x1A of the header is 1 on the intermediate pages Access wrote and 0 on its leaves; its
// meaning is not known, so we write what Access writes.
constexpr size_t kIntermediateMark = 0x1A;

int compareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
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
  out.push_back(uint8_t(child >> 24));
  out.push_back(uint8_t(child >> 16));
  out.push_back(uint8_t(child >> 8));
  out.push_back(uint8_t(child));
  return out;
}

IndexNode IndexNode::decode(std::span<const uint8_t> page, uint32_t number,
                            const std::string& context) {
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

  size_t start = 0;
  for (size_t byte = 0; byte < kEntries - kBitmap; ++byte) {
    uint8_t bits = page[kBitmap + byte];
    while (bits) {
      size_t end = byte * 8 + size_t(__builtin_ctz(bits));
      bits &= uint8_t(bits - 1);
      if (end == 0) fail(context, number, "the entry bitmap marks an empty entry");
      if (end > kIndexPageCapacity) {
        fail(context, number,
             "the entry bitmap marks an entry ending past the page (" + std::to_string(end) +
                 " bytes of entry data, at most " + std::to_string(kIndexPageCapacity) + ")");
      }
      const uint8_t* stored = &page[kEntries + start];
      size_t storedLength = end - start;
      if (node.ends_.empty()) {
        if (prefixLength > storedLength) {
          fail(context, number,
               "the shared prefix (" + std::to_string(prefixLength) +
                   " bytes) is longer than the first entry (" + std::to_string(storedLength) +
                   " bytes)");
        }
      } else {
        // The prefix is the first entry's beginning, so it is copied from the page itself.
        node.data_.insert(node.data_.end(), &page[kEntries], &page[kEntries] + prefixLength);
      }
      node.data_.insert(node.data_.end(), stored, stored + storedLength);
      size_t whole = node.data_.size() - (node.ends_.empty() ? 0 : node.ends_.back());
      if (whole <= pointers) {
        fail(context, number,
             "entry " + std::to_string(node.ends_.size()) + " has " + std::to_string(whole) +
                 " bytes, too short for a key and its pointers");
      }
      node.ends_.push_back(uint32_t(node.data_.size()));
      start = end;
    }
  }
  if (node.ends_.empty() && prefixLength != 0) {
    fail(context, number, "a page without entries has a shared prefix");
  }
  return node;
}

void IndexNode::encode(Page& out) const {
  out.fill(0);
  const size_t prefix = prefixLength();
  const size_t stored = storedBytes();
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
    out[kBitmap + at / 8] |= uint8_t(1u << (at % 8));
  }
}

uint32_t IndexNode::child(size_t i) const {
  auto e = entry(i);
  const uint8_t* p = e.data() + e.size() - index_page::kChildPointerSize;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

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

void IndexNode::insert(size_t i, std::span<const uint8_t> entry) {
  size_t at = i ? ends_[i - 1] : 0;
  data_.insert(data_.begin() + ptrdiff_t(at), entry.begin(), entry.end());
  ends_.insert(ends_.begin() + ptrdiff_t(i), uint32_t(at));
  for (size_t j = i; j < ends_.size(); ++j) ends_[j] += uint32_t(entry.size());
}

void IndexNode::erase(size_t i) {
  size_t begin = i ? ends_[i - 1] : 0;
  size_t length = ends_[i] - begin;
  data_.erase(data_.begin() + ptrdiff_t(begin), data_.begin() + ptrdiff_t(begin + length));
  ends_.erase(ends_.begin() + ptrdiff_t(i));
  for (size_t j = i; j < ends_.size(); ++j) ends_[j] -= uint32_t(length);
}

void IndexNode::appendRange(const IndexNode& other, size_t from, size_t to) {
  if (from >= to) return;
  size_t begin = from ? other.ends_[from - 1] : 0;
  size_t base = data_.size();
  data_.insert(data_.end(), other.data_.begin() + ptrdiff_t(begin),
               other.data_.begin() + ptrdiff_t(other.ends_[to - 1]));
  for (size_t j = from; j < to; ++j) ends_.push_back(uint32_t(base + other.ends_[j] - begin));
}

size_t IndexNode::prefixLength() const {
  if (ends_.size() < 2) return 0;
  // Entries are sorted, so what the first and the last share, every entry between shares.
  size_t prefix = commonPrefix(sortBytes(0), sortBytes(ends_.size() - 1));
  const size_t pointers = kRowPointerSize + pointerTail();
  size_t begin = 0;
  for (uint32_t end : ends_) {
    prefix = std::min(prefix, end - begin - pointers);
    begin = end;
  }
  return std::min<size_t>(prefix, 0xFFFF);
}

}  // namespace jet
