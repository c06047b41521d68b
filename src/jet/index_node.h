// An index page in the form the writer changes it: entries whole, back to back, in one buffer.
//
// The page layout is described once, in index_page.h. Here an entry is the bytes its page would
// hold without a shared prefix: key, row pointer (3 bytes big-endian page, 1 byte row) and, on
// intermediate pages, the child page (4 bytes big-endian). The "sort bytes" of an entry are key and
// row pointer, the part entries are ordered by. One buffer and a list of end offsets keep a page of
// several hundred entries at two allocations, which matters on the insert path: every insert
// decodes the pages on its way down.
//
// Encoding chooses the longest prefix that every entry shares and that stays inside the key bytes
// of every entry (a prefix reaching into a row or child pointer is legal but not what Access
// writes). An entry shorter than that never occurs, so decoding any page we write restores the
// same entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/index_page.h"
#include "jet/page_file.h"

namespace jet {

// Bytes of entry data one index page holds.
inline constexpr size_t kIndexPageCapacity = kPageSize - index_page::kEntries;

class IndexNode {
 public:
  IndexNode() = default;
  IndexNode(uint8_t type, uint32_t number, uint32_t tablePage)
      : type(type), number(number), tablePage(tablePage) {}

  // Decodes a leaf or intermediate page; kCorrupt naming `context` and the page when the bytes
  // contradict the layout (the reader's checks in decodeIndexPage, and also that the free-space
  // field matches the entries).
  static IndexNode decode(std::span<const uint8_t> page, uint32_t number,
                          const std::string& context);
  // The whole page: header, entry-end bitmap, entries. The entries must fit (fits()).
  void encode(Page& out) const;

  uint8_t type = kIndexLeafPage;
  uint32_t number = 0;
  uint32_t tablePage = 0;
  uint32_t prevPage = 0;
  uint32_t nextPage = 0;
  uint32_t tailPage = 0;  // intermediate pages only

  bool isLeaf() const { return type == kIndexLeafPage; }
  // Bytes after the sort bytes: the child pointer on intermediate pages.
  size_t pointerTail() const { return isLeaf() ? 0 : index_page::kChildPointerSize; }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::span<const uint8_t> entry(size_t i) const {
    size_t begin = i ? ends_[i - 1] : 0;
    return {data_.data() + begin, ends_[i] - begin};
  }
  std::span<const uint8_t> sortBytes(size_t i) const {
    auto e = entry(i);
    return e.first(e.size() - pointerTail());
  }
  uint32_t child(size_t i) const;

  // The first entry whose sort bytes are not below `probe`; size() when there is none.
  size_t lowerBound(std::span<const uint8_t> probe) const;

  void insert(size_t i, std::span<const uint8_t> entry);
  void append(std::span<const uint8_t> entry) { insert(size(), entry); }
  void erase(size_t i);
  void clearEntries() {
    data_.clear();
    ends_.clear();
    minKeyLength_ = kUnknown;
  }
  // Entries [from, to) of `other` appended here.
  void appendRange(const IndexNode& other, size_t from, size_t to);

  // The shared prefix encode() writes, and the bytes of entry data the page then holds.
  size_t prefixLength() const;
  size_t storedBytes() const {
    return ends_.empty() ? 0 : data_.size() - prefixLength() * (ends_.size() - 1);
  }
  bool fits() const { return storedBytes() <= kIndexPageCapacity; }

 private:
  static constexpr size_t kUnknown = SIZE_MAX;

  std::vector<uint8_t> data_;
  std::vector<uint32_t> ends_;
  // The shortest key, which bounds the prefix; kept across inserts, found again after removals.
  mutable size_t minKeyLength_ = kUnknown;
};

// An intermediate entry: `sortBytes` (a child's last entry) followed by the child page.
std::vector<uint8_t> intermediateEntry(std::span<const uint8_t> sortBytes, uint32_t child);

// The length of the common beginning of two byte strings.
size_t commonPrefix(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace jet
