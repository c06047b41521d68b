#include "jet/row_reader.h"

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/text_codec.h"

namespace jet {

namespace {

template <class T>
T& slot(Value& v) {
  Value::Storage& s = v.storage();
  if (!std::holds_alternative<T>(s)) s.emplace<T>();
  return std::get<T>(s);
}

}  // namespace

size_t fixedSize(ColumnType type, uint16_t declared) {
  switch (type) {
    case ColumnType::kBoolean:
      return 0;
    case ColumnType::kByte:
      return 1;
    case ColumnType::kInteger:
      return 2;
    case ColumnType::kLong:
    case ColumnType::kSingle:
      return 4;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
      return 8;
    case ColumnType::kGuid:
      return 16;
    case ColumnType::kNumeric:
      return kNumericSize;
    default:
      return declared;  // fixed-length text and binary, types unknown here
  }
}

// Where the parts of one row lie; every offset is checked against the row before use.
struct RowDecoder::Layout {
  uint16_t columnCount = 0;
  const uint8_t* nullMask = nullptr;
  size_t slotCount = 0;
  const uint8_t* slotTable = nullptr;  // entry i (2 bytes) at slotTable − 2 i
  size_t varEnd = 0;                   // end of variable data
  size_t fixedEnd = 0;                 // where the fixed area must end at the latest

  bool present(uint16_t number) const {
    return number < columnCount && (nullMask[number / 8] >> (number % 8)) & 1;
  }
  size_t slotOffset(size_t i) const { return decodeU16(slotTable - 2 * i); }
};

RowDecoder::RowDecoder(const TableDef& table, PageFile& file)
    : table_(table), file_(file), longValues_(file) {
  columns_.reserve(table.columns.size());
  for (const ColumnDef& c : table.columns) {
    columns_.push_back({c.type, c.number, c.varIndex, c.fixedOffset, c.size, c.precision, c.scale,
                        c.isFixed(), false});
  }
}

std::string RowDecoder::context(RowId where) const {
  return file_.path() + ": table " + table_.name + ", page " + std::to_string(where.page) +
         " row " + std::to_string(where.row);
}

void RowDecoder::fail(RowId where, const std::string& problem) const {
  throw Error(ErrorCode::kCorrupt, context(where) + ": " + problem);
}

void RowDecoder::decode(std::span<const uint8_t> row, RowId where, std::vector<Value>& values) {
  const size_t n = row.size();
  if (n < kRowColumnCountSize) fail(where, "row of " + std::to_string(n) + " bytes is too short");
  Layout l;
  l.columnCount = decodeU16(row.data());
  size_t maskSize = (size_t(l.columnCount) + 7) / 8;
  if (l.columnCount > table_.maxColumns || kRowColumnCountSize + maskSize > n) {
    fail(where, "row claims " + std::to_string(l.columnCount) + " columns in " + std::to_string(n) +
                    " bytes (the table has had at most " + std::to_string(table_.maxColumns) + ")");
  }
  l.nullMask = row.data() + n - maskSize;
  l.fixedEnd = n - maskSize;
  l.varEnd = kRowColumnCountSize;
  if (table_.variableSlots > 0) {
    size_t countAt = n - maskSize - 2;
    if (countAt < kRowColumnCountSize) fail(where, "row has no room for its variable slots");
    l.slotCount = decodeU16(row.data() + countAt);
    size_t trailer = 2 * (l.slotCount + 1);  // the slots and the end offset
    if (l.slotCount > table_.variableSlots || countAt < kRowColumnCountSize + trailer) {
      fail(where, "row claims " + std::to_string(l.slotCount) + " variable slots in " +
                      std::to_string(n) + " bytes");
    }
    l.slotTable = row.data() + countAt - 2;
    size_t endAt = countAt - trailer;
    l.varEnd = decodeU16(row.data() + endAt);
    if (l.varEnd < kRowColumnCountSize || l.varEnd > endAt) {
      fail(where, "end of variable data " + std::to_string(l.varEnd) + " lies outside the row");
    }
    l.fixedEnd = endAt;
  }

  values.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    Value& out = values[i];
    if (c.skipped) {
      out.storage() = Null{};
    } else if (c.type == ColumnType::kBoolean) {
      out.storage() = l.present(c.number);
    } else if (!l.present(c.number)) {
      out.storage() = Null{};
    } else if (c.fixed) {
      decodeValue(c, fixedBytes(c, row, l.fixedEnd, where), out, where);
    } else if (c.varIndex >= l.slotCount) {
      out.storage() = Null{};  // a slot the row was written without
    } else {
      size_t start = l.slotOffset(c.varIndex);
      size_t end = c.varIndex + 1u < l.slotCount ? l.slotOffset(c.varIndex + 1u) : l.varEnd;
      if (start < kRowColumnCountSize || start > end || end > l.varEnd) {
        fail(where, "column " + table_.columns[i].name + " has impossible bounds " +
                        std::to_string(start) + ".." + std::to_string(end));
      }
      decodeValue(c, row.subspan(start, end - start), out, where);
    }
  }
}

std::span<const uint8_t> RowDecoder::fixedBytes(const Column& c, std::span<const uint8_t> row,
                                                size_t fixedEnd, RowId where) const {
  size_t at = kRowColumnCountSize + c.fixedOffset;
  size_t size = fixedSize(c.type, c.size);
  if (at + size > fixedEnd) {
    fail(where, "fixed column number " + std::to_string(c.number) + " lies outside the row");
  }
  return row.subspan(at, size);
}

void RowDecoder::decodeValue(const Column& c, std::span<const uint8_t> bytes, Value& out,
                             RowId where) {
  size_t need = fixedSize(c.type, 0);
  if (bytes.size() < need) {
    fail(where, "column number " + std::to_string(c.number) + " of type " + typeName(c.type) +
                    " has only " + std::to_string(bytes.size()) + " bytes");
  }
  const uint8_t* p = bytes.data();
  switch (c.type) {
    case ColumnType::kByte:
      out.storage() = p[0];
      break;
    case ColumnType::kInteger:
      out.storage() = int16_t(decodeU16(p));
      break;
    case ColumnType::kLong:
      out.storage() = int32_t(decodeU32(p));
      break;
    case ColumnType::kCurrency:
      out.storage() = Currency{int64_t(decodeU64(p))};
      break;
    case ColumnType::kSingle:
      out.storage() = decodeFloat(p);
      break;
    case ColumnType::kDouble:
      out.storage() = decodeDouble(p);
      break;
    case ColumnType::kDateTime:
      out.storage() = DateTime{decodeDouble(p)};
      break;
    case ColumnType::kGuid: {
      Guid g;
      std::memcpy(g.bytes.data(), p, g.bytes.size());
      out.storage() = g;
      break;
    }
    case ColumnType::kNumeric: {
      Decimal d;
      d.precision = c.precision;
      d.scale = c.scale;
      d.negative = (p[0] & kNumericNegative) != 0;
      for (size_t w = 0; w < 4; ++w) d.words[w] = decodeU32(p + 1 + 4 * w);
      out.storage() = d;
      break;
    }
    case ColumnType::kText:
      decodeStoredText(bytes, slot<std::string>(out));
      break;
    case ColumnType::kMemo:
      decodeStoredText(longValues_.read(bytes, [&] { return context(where); }),
                       slot<std::string>(out));
      break;
    case ColumnType::kOle: {
      auto value = longValues_.read(bytes, [&] { return context(where); });
      slot<Value::Bytes>(out).assign(value.begin(), value.end());
      break;
    }
    default:
      slot<Value::Bytes>(out).assign(bytes.begin(), bytes.end());
      break;  // binary, unknown
  }
}

}  // namespace jet
