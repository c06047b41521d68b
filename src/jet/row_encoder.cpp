#include "jet/row_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/row_reader.h"
#include "jet/text_encoder.h"

namespace jet {

namespace {

constexpr size_t kSlotCountSize = 2;
constexpr size_t kVarEndSize = 2;
constexpr size_t kVarSlotSize = 2;

const char* kindOf(const Value& v) {
  static constexpr const char* kNames[] = {"NULL",     "Yes/No", "Byte",   "Integer", "Long",
                                           "Currency", "Single", "Double", "Date",    "Text",
                                           "Binary",   "GUID",   "Decimal"};
  return kNames[v.storage().index()];
}

}  // namespace

RowEncoder::RowEncoder(const TableDef& table, std::string path, LongValueWriter& longValues)
    : RowEncoder(table, std::move(path)) {
  longValues_ = &longValues;
}

RowEncoder::RowEncoder(const TableDef& table, std::string path)
    : table_(table), path_(std::move(path)), longValues_(nullptr) {
  for (const ColumnDef& c : table.columns) {
    size_t size = c.isFixed() ? fixedSize(c.type, c.size) : 0;
    columns_.push_back({&c, size});
    if (c.isFixed()) fixedEnd_ = std::max(fixedEnd_, size_t(c.fixedOffset) + size);
    if (!c.isFixed() && c.varIndex >= table.variableSlots) {
      throw Error(ErrorCode::kCorrupt, path_ + ": table " + table.name + ", column " + c.name +
                                           " has var index " + std::to_string(c.varIndex) +
                                           " of only " + std::to_string(table.variableSlots));
    }
    if (c.number >= table.maxColumns) {
      throw Error(ErrorCode::kCorrupt, path_ + ": table " + table.name + ", column " + c.name +
                                           " has number " + std::to_string(c.number) + " of only " +
                                           std::to_string(table.maxColumns));
    }
  }
  cells_.resize(table.variableSlots);
}

void RowEncoder::fail(ErrorCode code, const ColumnDef& c, const std::string& problem) const {
  throw Error(code, path_ + ": table " + table_.name + ", column " + c.name + ": " + problem);
}

std::span<const uint8_t> RowEncoder::encode(const std::vector<Value>& values) {
  // The length with every long value out of line must fit; then long values of at most 64
  // bytes go inline, in column order, while the row still fits.
  size_t length = measure(values);
  if (length > kMaxEncodedRowLength) {
    throw Error(ErrorCode::kTooLarge, path_ + ": table " + table_.name + ": the row needs " +
                                          std::to_string(length) + " bytes, more than the " +
                                          std::to_string(kMaxEncodedRowLength) +
                                          " a data page holds");
  }
  for (const Column& c : columns_) {
    if (c.def->isFixed() || !isLongValueType(c.def->type)) continue;
    Cell& cell = cells_[c.def->varIndex];
    if (!cell.present || cell.bytes.size() > kMaxInlineLongValue) continue;
    if (length + cell.bytes.size() > kMaxEncodedRowLength) continue;
    cell.inlined = true;
    length += cell.bytes.size();
  }

  // Variable data in var-index order, then the offsets (last slot first) and the mask.
  const size_t slots = table_.variableSlots;
  std::vector<uint16_t>& offsets = offsets_;
  offsets.resize(slots);
  for (size_t s = 0; s < slots; ++s) {
    Cell& cell = cells_[s];
    offsets[s] = uint16_t(row_.size());
    if (!cell.present) continue;
    if (!cell.longValue) {
      row_.insert(row_.end(), cell.bytes.begin(), cell.bytes.end());
      continue;
    }
    LongValueField field = cell.inlined ? inlineLongValueField(cell.bytes.size())
                                        : longValues_->write(cell.columnNumber, cell.bytes);
    row_.insert(row_.end(), field.begin(), field.end());
    if (cell.inlined) row_.insert(row_.end(), cell.bytes.begin(), cell.bytes.end());
  }
  if (slots > 0) {
    size_t at = row_.size();
    row_.resize(at + kVarEndSize + kVarSlotSize * slots + kSlotCountSize);
    encodeU16(&row_[at], uint16_t(at));
    for (size_t s = 0; s < slots; ++s) {
      encodeU16(&row_[at + kVarEndSize + kVarSlotSize * (slots - 1 - s)], offsets[s]);
    }
    encodeU16(&row_[row_.size() - kSlotCountSize], uint16_t(slots));
  }
  row_.insert(row_.end(), mask_.begin(), mask_.end());
  encodeU16(row_.data(), table_.maxColumns);
  return row_;
}

// Checks and encodes every value into row_, mask_ and cells_ (long values only prepared), for
// encode() to finish the row.
size_t RowEncoder::measure(const std::vector<Value>& values) {
  if (values.size() != columns_.size()) {
    throw Error(ErrorCode::kInvalidArgument,
                path_ + ": table " + table_.name + " has " + std::to_string(columns_.size()) +
                    " columns, a row of " + std::to_string(values.size()) + " values was given");
  }
  const size_t maskSize = (size_t(table_.maxColumns) + 7) / 8;
  const size_t slots = table_.variableSlots;
  row_.assign(kRowColumnCountSize + fixedEnd_, 0);
  std::vector<uint8_t>& mask = mask_;
  mask.assign(maskSize, 0);
  for (Cell& cell : cells_) cell.present = cell.longValue = cell.inlined = false;

  // Checks and encodes every value; long values are only prepared.
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    const Value& v = values[i];
    uint16_t number = c.def->number;
    if (c.def->type == ColumnType::kBoolean) {
      if (!v.isNull() && !v.is<bool>()) {
        fail(ErrorCode::kInvalidArgument, *c.def,
             std::string("a Yes/No column takes no ") + kindOf(v));
      }
      if (!v.isNull() && v.as<bool>()) mask[number / 8] |= uint8_t(1u << (number % 8));
      continue;
    }
    if (v.isNull()) continue;
    if (c.def->isFixed()) {
      encodeFixed(c, v, row_.data() + kRowColumnCountSize + c.def->fixedOffset);
    } else {
      prepareVariable(c, v, cells_[c.def->varIndex]);
    }
    mask[number / 8] |= uint8_t(1u << (number % 8));
  }

  size_t length = row_.size() + maskSize;
  if (slots > 0) length += kVarEndSize + kVarSlotSize * slots + kSlotCountSize;
  for (const Cell& cell : cells_) {
    if (cell.present) length += cell.longValue ? kLongValueFieldSize : cell.bytes.size();
  }
  return length;
}

void RowEncoder::encodeFixed(const Column& c, const Value& v, uint8_t* at) {
  const ColumnDef& def = *c.def;
  auto wrongType = [&] {
    fail(ErrorCode::kInvalidArgument, def,
         "a " + typeName(def.type) + " column takes no " + kindOf(v) + " value");
  };
  auto integer = [&](int64_t lo, int64_t hi) {
    int64_t n = 0;
    if (!integerOf(v, n)) wrongType();
    if (n < lo || n > hi) {
      fail(ErrorCode::kTooLarge, def,
           std::to_string(n) + " is outside the range of a " + typeName(def.type) + " column");
    }
    return n;
  };
  switch (def.type) {
    case ColumnType::kByte:
      *at = uint8_t(integer(0, 255));
      break;
    case ColumnType::kInteger:
      encodeU16(at, uint16_t(integer(INT16_MIN, INT16_MAX)));
      break;
    case ColumnType::kLong:
      encodeU32(at, uint32_t(integer(INT32_MIN, INT32_MAX)));
      break;
    case ColumnType::kCurrency:
      if (!v.is<Currency>()) wrongType();
      encodeU64(at, uint64_t(v.as<Currency>().scaled));
      break;
    case ColumnType::kSingle:
      if (!v.is<float>()) wrongType();
      encodeFloat(at, v.as<float>());
      break;
    case ColumnType::kDouble:
      if (v.is<double>()) {
        encodeDouble(at, v.as<double>());
      } else if (v.is<float>()) {
        encodeDouble(at, v.as<float>());
      } else {
        encodeDouble(at, double(integer(INT64_MIN, INT64_MAX)));
      }
      break;
    case ColumnType::kDateTime:
      if (v.is<DateTime>()) {
        encodeDouble(at, v.as<DateTime>().days);
      } else if (v.is<double>()) {
        encodeDouble(at, v.as<double>());
      } else {
        wrongType();
      }
      break;
    case ColumnType::kGuid:
      if (!v.is<Guid>()) wrongType();
      std::memcpy(at, v.as<Guid>().bytes.data(), 16);
      break;
    case ColumnType::kNumeric: {
      if (!v.is<Decimal>()) wrongType();
      const Decimal& d = v.as<Decimal>();
      at[0] = d.negative ? kNumericNegative : 0;
      for (size_t w = 0; w < 4; ++w) encodeU32(at + 1 + 4 * w, d.words[w]);
      break;
    }
    case ColumnType::kText: {
      // Fixed-length text: plain UTF-16 padded with spaces to the column's size.
      if (!v.is<std::string>()) wrongType();
      std::vector<uint8_t> bytes;
      encodeStoredText(v.as<std::string>(), false, kNoCompressedLimit, bytes);
      if (bytes.size() > c.fixedSize) {
        fail(ErrorCode::kTooLarge, def,
             "text of " + std::to_string(bytes.size() / 2) + " characters is longer than the " +
                 std::to_string(def.textLength()) + " the column holds");
      }
      std::memcpy(at, bytes.data(), bytes.size());
      for (size_t i = bytes.size(); i + 1 < c.fixedSize; i += 2) at[i] = ' ';
      break;
    }
    default: {
      // Binary, and types this engine does not know, which the reader returns as their bytes.
      if (!v.is<Value::Bytes>()) wrongType();
      const Value::Bytes& b = v.as<Value::Bytes>();
      if (b.size() > c.fixedSize) {
        fail(ErrorCode::kTooLarge, def,
             "binary value of " + std::to_string(b.size()) + " bytes is longer than the column's " +
                 std::to_string(c.fixedSize));
      }
      std::memcpy(at, b.data(), b.size());
      break;
    }
  }
}

void RowEncoder::prepareVariable(const Column& c, const Value& v, Cell& cell) {
  const ColumnDef& def = *c.def;
  auto wrongType = [&] {
    fail(ErrorCode::kInvalidArgument, def,
         "a " + typeName(def.type) + " column takes no " + kindOf(v) + " value");
  };
  cell.present = true;
  cell.columnNumber = def.number;
  if (!isVariableType(def.type) && isKnownType(uint8_t(def.type))) {
    // A number kept in the variable part (seen in system tables): its fixed form.
    cell.bytes.assign(fixedSize(def.type, def.size), 0);
    encodeFixed({&def, cell.bytes.size()}, v, cell.bytes.data());
    return;
  }
  switch (def.type) {
    case ColumnType::kText: {
      if (!v.is<std::string>()) wrongType();
      size_t chars;
      try {
        chars = encodeStoredText(v.as<std::string>(), def.isCompressedUnicode(), kNoCompressedLimit,
                                 cell.bytes);
      } catch (const Error& e) {
        fail(e.code(), def, e.what());
      }
      if (chars > def.textLength()) {
        fail(ErrorCode::kTooLarge, def,
             "text of " + std::to_string(chars) + " characters is longer than the " +
                 std::to_string(def.textLength()) + " the column holds");
      }
      break;
    }
    case ColumnType::kMemo:
      if (!v.is<std::string>()) wrongType();
      try {
        encodeStoredText(v.as<std::string>(), def.isCompressedUnicode(), kMemoCompressedLimit,
                         cell.bytes);
      } catch (const Error& e) {
        fail(e.code(), def, e.what());
      }
      cell.longValue = true;
      break;
    default: {
      // OLE, binary, and types this engine does not know, read as their bytes.
      if (!v.is<Value::Bytes>()) wrongType();
      const Value::Bytes& b = v.as<Value::Bytes>();
      if (def.type == ColumnType::kBinary && def.size > 0 && b.size() > def.size) {
        fail(ErrorCode::kTooLarge, def,
             "binary value of " + std::to_string(b.size()) + " bytes is longer than the column's " +
                 std::to_string(def.size));
      }
      cell.bytes.assign(b.begin(), b.end());
      cell.longValue = def.type == ColumnType::kOle;
      break;
    }
  }
}

}  // namespace jet
