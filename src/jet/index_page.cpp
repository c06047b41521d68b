#include "jet/index_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jet/coding.h"
#include "jet/page_file.h"

namespace jet {

namespace {

using namespace index_page;

uint32_t decodeBigEndian(std::span<const uint8_t> bytes) {
  uint32_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

// Where each entry ends, counted from the start of the entry data.
std::vector<size_t> entryEnds(const ByteReader& page) {
  std::vector<size_t> ends;
  auto bitmap = page.slice(kBitmap, kEntries - kBitmap, "entry bitmap");
  const size_t capacity = kPageSize - kEntries;
  for (size_t n = 0; n < bitmap.size() * 8; ++n) {
    if (!(bitmap[n / 8] & (1u << (n % 8)))) continue;
    if (n == 0) page.fail("the entry bitmap marks an empty entry");
    if (n > capacity) {
      page.fail("the entry bitmap marks an entry ending past the page (" + std::to_string(n) +
                " bytes of entry data, at most " + std::to_string(capacity) + ")");
    }
    ends.push_back(n);
  }
  return ends;
}

}  // namespace

IndexPage decodeIndexPage(std::span<const uint8_t> bytes, uint32_t number,
                          const std::string& context) {
  IndexPage out;
  decodeIndexPage(bytes, number, context, out);
  return out;
}

void decodeIndexPage(std::span<const uint8_t> bytes, uint32_t number, const std::string& context,
                     IndexPage& out) {
  ByteReader page(bytes, context + ", index page " + std::to_string(number));
  out.number = number;
  out.type = page.u8(kType, "page type");
  if (out.type != kIndexLeafPage && out.type != kIndexIntermediatePage) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "page type 0x%02X is not an index page (0x03 or 0x04)",
                  unsigned(out.type));
    page.fail(buf);
  }
  out.freeSpace = page.u16(kFreeSpace, "free space");
  out.tablePage = page.u32(kTablePage, "table page");
  out.prevPage = page.u32(kPrevPage, "previous page");
  out.nextPage = page.u32(kNextPage, "next page");
  out.tailPage = page.u32(kTailPage, "tail page");
  out.prefixLength = page.u16(kPrefixLength, "prefix length");

  const size_t pointerSize = kRowPointerSize + (out.isLeaf() ? 0 : kChildPointerSize);
  std::span<const uint8_t> prefix;
  size_t start = 0, count = 0;
  for (size_t end : entryEnds(page)) {
    auto stored = page.slice(kEntries + start, end - start, "index entry");
    if (count == 0) {
      if (out.prefixLength > stored.size()) {
        page.fail("the shared prefix (" + std::to_string(out.prefixLength) +
                  " bytes) is longer than the first entry (" + std::to_string(stored.size()) +
                  " bytes)");
      }
      prefix = stored.first(out.prefixLength);
    }
    if (count == out.entries.size()) out.entries.emplace_back();
    IndexEntry& e = out.entries[count];
    std::vector<uint8_t>& entry = e.key;
    entry.clear();
    if (count > 0) entry.assign(prefix.begin(), prefix.end());
    entry.insert(entry.end(), stored.begin(), stored.end());
    if (entry.size() <= pointerSize) {
      page.fail("entry " + std::to_string(count) + " has " + std::to_string(entry.size()) +
                " bytes, too short for a key and its pointers");
    }
    size_t keyLength = entry.size() - pointerSize;
    std::span<const uint8_t> all(entry);
    e.row = readRowPointer(all.data() + keyLength);
    e.child = out.isLeaf()
                  ? 0
                  : decodeBigEndian(all.subspan(keyLength + kRowPointerSize, kChildPointerSize));
    entry.resize(keyLength);
    ++count;
    start = end;
  }
  out.entries.resize(count);
  out.entryBytes = start;
  if (out.entries.empty() && out.prefixLength != 0) {
    page.fail("a page without entries has a shared prefix");
  }
}

void appendRowPointer(std::vector<uint8_t>& out, RowId row) {
  const size_t at = out.size();
  out.resize(at + kRowPointerSize);
  writeRowPointer(out.data() + at, row);
}

void writeRowPointer(uint8_t* out, RowId row) {
  out[0] = uint8_t(row.page >> 16);
  out[1] = uint8_t(row.page >> 8);
  out[2] = uint8_t(row.page);
  out[3] = uint8_t(row.row);
}

RowId readRowPointer(const uint8_t* in) {
  return RowId{uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2], in[3]};
}

int compareEntries(std::span<const uint8_t> keyA, RowId rowA, std::span<const uint8_t> keyB,
                   RowId rowB) {
  // The order of key + row pointer, without building either.
  const size_t common = std::min(keyA.size(), keyB.size());
  if (common > 0) {
    if (int c = std::memcmp(keyA.data(), keyB.data(), common)) return c < 0 ? -1 : 1;
  }
  uint8_t pointerA[kRowPointerSize], pointerB[kRowPointerSize];
  writeRowPointer(pointerA, rowA);
  writeRowPointer(pointerB, rowB);
  auto byteOf = [](std::span<const uint8_t> key, const uint8_t* pointer, size_t i) {
    return i < key.size() ? key[i] : pointer[i - key.size()];
  };
  const size_t lengthA = keyA.size() + kRowPointerSize, lengthB = keyB.size() + kRowPointerSize;
  for (size_t i = common; i < std::min(lengthA, lengthB); ++i) {
    const uint8_t a = byteOf(keyA, pointerA, i), b = byteOf(keyB, pointerB, i);
    if (a != b) return a < b ? -1 : 1;
  }
  return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
}

}  // namespace jet
