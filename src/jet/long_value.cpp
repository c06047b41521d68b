/*
 * Turns the stored cell of a memo or OLE column into a span over the value's bytes. read decodes
 * the field's first word and takes one of three routes: inline bytes come straight from the cell,
 * a single row is returned in place on its page, and a chain is gathered into buffer_. The last
 * two get their rows from lvalRow, which checks the pointer and keeps the page in held_. Both
 * members are reused between calls.
 */
#include "jet/long_value.h"

#include <algorithm>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/error.h"

namespace jet {

namespace {

[[noreturn]] void fail(const LongValueReader::Context& context, const std::string& problem) {
  throw Error(ErrorCode::kCorrupt, context() + ": " + problem);
}

// Reserving the stated length up front would let one corrupt length allocate gigabytes; past
// this the buffer grows with the bytes really found.
constexpr size_t kMaxReserve = 1 << 20;

}  // namespace

std::span<const uint8_t> LongValueReader::lvalRow(uint32_t page, uint8_t row,
                                                  const Context& context) {
  if (page == 0 || page >= file_.pageCount()) {
    fail(context, "long value points at page " + std::to_string(page) + ", outside the file");
  }
  DataPage p(file_.read(page, "long value page"), page, file_.path(), "long value page");
  if (p.owner() != kLongValueOwner) {
    fail(context, "long value points at page " + std::to_string(page) + ", which is no LVAL page");
  }
  // isDeleted is asked only about rows below rowCount, so the range test must stay first.
  if (row >= p.rowCount() || p.isDeleted(row)) {
    fail(context, "long value points at " +
                      std::string(row >= p.rowCount() ? "missing" : "deleted") + " row " +
                      std::to_string(row) + " of page " + std::to_string(page));
  }
  // Replacing held_ can end the span of the previous call, so the chain loop copies each piece
  // before it asks for the next.
  held_ = p.page();  // the row's bytes live as long as the page is held
  return p.row(row);
}

std::span<const uint8_t> LongValueReader::read(std::span<const uint8_t> cell,
                                               const Context& context) {
  if (cell.empty()) return cell;
  if (cell.size() < kLongValueFieldSize) {
    fail(context, "memo/OLE field of " + std::to_string(cell.size()) + " bytes is too short");
  }
  uint32_t word = decodeU32(cell.data());
  // A word of 0x80000005 splits into length 5 and kind 0x80000000.
  size_t length = word & kLongValueLengthMask;
  uint32_t kind = word & ~kLongValueLengthMask;
  if (kind == kLongValueInline) {
    // The size test above keeps this subtraction from wrapping; a 20-byte cell has room for at
    // most 8 inline bytes.
    if (length > cell.size() - kLongValueFieldSize) {
      fail(context,
           "inline memo/OLE value of " + std::to_string(length) + " bytes exceeds its row");
    }
    return cell.subspan(kLongValueFieldSize, length);
  }
  RowPointer at = RowPointer::decode(cell.data() + kLongValuePointerOffset);
  if (kind == kLongValueSingleRow) {
    std::span<const uint8_t> row = lvalRow(at.page, at.row, context);
    if (row.size() < length) {
      fail(context, "long value of " + std::to_string(length) + " bytes has only " +
                        std::to_string(row.size()) + " in its row");
    }
    return row.first(length);
  }
  if (kind != 0) fail(context, "memo/OLE field has both storage flags set");
  // A chain: every piece must add bytes, so a loop in the links overruns the stated length and
  // is caught by the length check, whatever the number of pieces.
  buffer_.clear();
  buffer_.reserve(std::min(length, kMaxReserve));
  // A stated length of 0 skips the loop, so the pointer is not followed and the result is empty.
  while (buffer_.size() < length) {
    std::span<const uint8_t> piece = lvalRow(at.page, at.row, context);
    if (piece.size() <= kLongValueChainLink) {
      fail(context, "long value piece on page " + std::to_string(at.page) + " holds no data");
    }
    size_t data = piece.size() - kLongValueChainLink;
    if (buffer_.size() + data > length) {
      fail(context, "long value pieces hold more than the stated " + std::to_string(length) +
                        " bytes (a loop in the chain?)");
    }
    buffer_.insert(buffer_.end(), piece.begin() + kLongValueChainLink, piece.end());
    at = RowPointer::decode(piece.data());
    // Page 0 ends the chain; once the length is reached, the link is not followed whatever it
    // holds.
    if (at.page == 0 && buffer_.size() < length) {
      fail(context, "long value chain ends after " + std::to_string(buffer_.size()) + " of " +
                        std::to_string(length) + " bytes");
    }
  }
  return buffer_;
}

}  // namespace jet
