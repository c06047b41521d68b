#include "jet/data_page.h"

#include "jet/coding.h"
#include "jet/error.h"

namespace jet {

DataPage::DataPage(PageRef page, uint32_t number, const std::string& path, const char* what)
    : page_(std::move(page)), number_(number), path_(path), what_(what) {
  const Page& p = *page_;
  if (p[0] != kPageTypeData) {
    fail("is not a data page (page type " + std::to_string(p[0]) + ")");
  }
  rowCount_ = decodeU16(&p[kDataPageRowCountOffset]);
  if (kDataPageSlotsOffset + kRowSlotSize * size_t(rowCount_) > kPageSize) {
    fail("has a slot table of " + std::to_string(rowCount_) + " rows that does not fit the page");
  }
}

uint32_t DataPage::owner() const {
  return decodeU32(&(*page_)[kDataPageOwnerOffset]);
}

uint16_t DataPage::slotWord(uint16_t row) const {
  if (row >= rowCount_) {
    fail("has no row " + std::to_string(row) + " (it has " + std::to_string(rowCount_) + ")");
  }
  return decodeU16(&(*page_)[kDataPageSlotsOffset + kRowSlotSize * size_t(row)]);
}

std::span<const uint8_t> DataPage::row(uint16_t row) const {
  size_t start = slotWord(row) & kRowOffsetMask;
  size_t end = row == 0 ? kPageSize : (slotWord(uint16_t(row - 1)) & kRowOffsetMask);
  size_t slotsEnd = kDataPageSlotsOffset + kRowSlotSize * size_t(rowCount_);
  if (start < slotsEnd || start > end || end > kPageSize) {
    fail("row " + std::to_string(row) + " has impossible bounds " + std::to_string(start) + ".." +
         std::to_string(end));
  }
  return {page_->data() + start, end - start};
}

std::string DataPage::context() const {
  return path_ + ": " + what_ + " " + std::to_string(number_);
}

void DataPage::fail(const std::string& problem) const {
  throw Error(ErrorCode::kCorrupt, context() + " " + problem);
}

}  // namespace jet
