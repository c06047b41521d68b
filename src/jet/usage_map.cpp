#include "jet/usage_map.h"

#include <algorithm>
#include <bit>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/error.h"

namespace jet {

UsageMap::UsageMap(std::span<const uint8_t> row, PageFile& file, std::string context)
    : file_(&file), context_(std::move(context)) {
  ByteReader r(row, context_);
  type_ = r.u8(0, "usage map type");
  if (type_ == kUsageMapInline) {
    start_ = r.u32(kUsageMapStartOffset, "usage map start page");
    auto bits =
        r.slice(kUsageMapBitmapOffset, row.size() - std::min(row.size(), kUsageMapBitmapOffset),
                "usage map bitmap");
    bitmap_.assign(bits.begin(), bits.end());
  } else if (type_ == kUsageMapReference) {
    bitmapPages_ = referenceEntries(row, file.pageCount(), context_ + ": usage map");
  } else {
    r.fail("usage map has unknown type " + std::to_string(type_));
  }
}

std::vector<uint32_t> referenceEntries(std::span<const uint8_t> row, uint32_t pageCount,
                                       const std::string& context) {
  std::vector<uint32_t> pages;
  for (size_t at = kReferenceEntriesOffset;
       at + kReferenceEntrySize <= row.size() && pages.size() < kReferenceRanges;
       at += kReferenceEntrySize) {
    const uint32_t page = decodeU32(&row[at]);
    if (page != 0 && page >= pageCount) {
      throw Error(ErrorCode::kCorrupt, context + " refers to bitmap page " + std::to_string(page) +
                                           " past the end of the file");
    }
    if (page != 0 && std::find(pages.begin(), pages.end(), page) != pages.end()) {
      throw Error(ErrorCode::kCorrupt,
                  context + " names bitmap page " + std::to_string(page) + " for two ranges");
    }
    pages.push_back(page);
  }
  return pages;
}

UsageMap UsageMap::read(PageFile& file, const UsageMapRef& ref, const std::string& context) {
  DataPage page(file.read(ref.page, "usage map page"), ref.page, file.path(), "usage map page");
  if (page.isDeleted(ref.row))
    page.fail("usage map row " + std::to_string(ref.row) + " is deleted");
  return UsageMap(
      page.row(ref.row), file,
      context + " (page " + std::to_string(ref.page) + " row " + std::to_string(ref.row) + ")");
}

std::vector<uint32_t> UsageMap::bitmapPages() const {
  std::vector<uint32_t> pages;
  for (uint32_t page : bitmapPages_)
    if (page != 0) pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  return pages;
}

uint32_t UsageMap::checked(uint64_t page) const {
  if (page >= file_->pageCount()) {
    throw Error(ErrorCode::kCorrupt, context_ + ": lists page " + std::to_string(page) +
                                         " past the end of the file (" +
                                         std::to_string(file_->pageCount()) + " pages)");
  }
  return uint32_t(page);
}

std::optional<uint32_t> UsageMap::next(uint32_t from) const {
  return type_ == kUsageMapInline ? nextInline(from) : nextReference(from);
}

std::optional<uint32_t> UsageMap::nextInline(uint32_t from) const {
  uint64_t bit = from > start_ ? uint64_t(from - start_) : 0;
  for (size_t byte = bit / 8; byte < bitmap_.size(); ++byte) {
    unsigned bits = bitmap_[byte];
    if (byte == bit / 8) bits &= 0xFFu << (bit % 8);
    if (bits != 0) return checked(start_ + uint64_t(byte) * 8 + std::countr_zero(bits));
  }
  return std::nullopt;
}

std::optional<uint32_t> UsageMap::nextReference(uint32_t from) const {
  for (size_t k = from / kPagesPerBitmapPage; k < bitmapPages_.size(); ++k) {
    if (bitmapPages_[k] == 0) continue;
    PageRef page = file_->read(bitmapPages_[k], "usage bitmap page");
    if ((*page)[0] != kPageTypeUsageBitmap) {
      throw Error(ErrorCode::kCorrupt, context_ + ": bitmap page " +
                                           std::to_string(bitmapPages_[k]) +
                                           " is not a usage bitmap page");
    }
    uint64_t first = uint64_t(k) * kPagesPerBitmapPage;
    uint64_t bit = from > first ? from - first : 0;
    for (size_t byte = bit / 8; byte < kPageSize - kUsageBitmapPageHeader; ++byte) {
      unsigned bits = (*page)[kUsageBitmapPageHeader + byte];
      if (byte == bit / 8) bits &= 0xFFu << (bit % 8);
      if (bits != 0) return checked(first + uint64_t(byte) * 8 + std::countr_zero(bits));
    }
  }
  return std::nullopt;
}

std::vector<uint32_t> UsageMap::pages() const {
  std::vector<uint32_t> out;
  for (auto p = next(0); p; p = *p == UINT32_MAX ? std::nullopt : next(*p + 1)) out.push_back(*p);
  return out;
}

}  // namespace jet
