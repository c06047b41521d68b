#include "platform/ado/value_convert.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "jet/error.h"

namespace ado {
namespace {

using automation::Variant;
using automation::VarType;

constexpr int32_t kGuidTextLength = 38;

double decimalToDouble(const jet::Decimal& d) {
  double magnitude = 0;
  for (uint32_t word : d.words) magnitude = magnitude * 4294967296.0 + word;
  double value = magnitude / std::pow(10.0, d.scale);
  return d.negative ? -value : value;
}

[[noreturn]] void doesNotFit(const jet::ColumnDef& column, const std::string& what) {
  throw jet::Error(jet::ErrorCode::kInvalidArgument, "the value " + what +
                                                         " does not fit the field " + column.name +
                                                         " (" + jet::typeName(column.type) + ")");
}

std::string describe(const Variant& v) {
  switch (v.type()) {
    case VarType::kString:
    case VarType::kWString:
      return "\"" + v.toString() + "\"";
    case VarType::kBytes:
      return "of " + std::to_string(v.asBytes().size()) + " bytes";
    case VarType::kObject:
      return "(an object)";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.toDouble());
      return buf;
    }
  }
}

int64_t wholeNumber(const Variant& v, const jet::ColumnDef& column, int64_t low, int64_t high) {
  double d = v.type() == VarType::kI2 || v.type() == VarType::kI4 || v.type() == VarType::kBool
                 ? double(v.toInt())
                 : v.toDouble();
  // Automation rounds half to even when it turns a real into an integer.
  double rounded = std::nearbyint(d);
  if (!(rounded >= double(low) && rounded <= double(high))) doesNotFit(column, describe(v));
  return int64_t(rounded);
}

jet::Currency currencyOf(const Variant& v, const jet::ColumnDef& column) {
  if (v.type() == VarType::kCurrency) return {v.asCurrency()};
  double scaled = std::nearbyint(v.toDouble() * 10000.0);
  // 2^63 as a double; the largest int64 is not representable.
  if (!(std::fabs(scaled) < 9223372036854775808.0)) doesNotFit(column, describe(v));
  return {int64_t(scaled)};
}

double dateOf(const Variant& v) {
  return v.type() == VarType::kDate ? v.asDate() : v.toDouble();
}

jet::Decimal decimalOf(const Variant& v, const jet::ColumnDef& column) {
  double d = v.toDouble();
  jet::Decimal out;
  out.precision = column.precision;
  out.scale = column.scale;
  out.negative = d < 0;
  double magnitude = std::nearbyint(std::fabs(d) * std::pow(10.0, column.scale));
  if (!(magnitude < std::pow(10.0, column.precision)) || !(magnitude < 18446744073709551616.0)) {
    doesNotFit(column, describe(v));
  }
  uint64_t m = uint64_t(magnitude);
  out.words = {0, 0, uint32_t(m >> 32), uint32_t(m)};
  if (m == 0) out.negative = false;
  return out;
}

jet::Value::Bytes bytesOf(const Variant& v, const jet::ColumnDef& column) {
  if (v.type() == VarType::kBytes) return v.asBytes();
  if (v.type() == VarType::kString || v.type() == VarType::kWString) {
    std::string s = v.toString();
    return jet::Value::Bytes(s.begin(), s.end());
  }
  doesNotFit(column, describe(v));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Variant toVariant(const jet::Value& value) {
  Variant out;
  assignVariant(out, value);
  return out;
}

void assignVariant(Variant& out, const jet::Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, jet::Null>) {
          out.assignNull();
        } else if constexpr (std::is_same_v<T, bool>) {
          out.assign(v);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          out.assign(int16_t(v));
        } else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) {
          out.assign(v);
        } else if constexpr (std::is_same_v<T, jet::Currency>) {
          out.assignCurrency(v.scaled);
        } else if constexpr (std::is_same_v<T, float>) {
          out.assign(double(v));
        } else if constexpr (std::is_same_v<T, double>) {
          out.assign(v);
        } else if constexpr (std::is_same_v<T, jet::DateTime>) {
          out.assignDate(v.days);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.assignWide(v);
        } else if constexpr (std::is_same_v<T, jet::Value::Bytes>) {
          out = Variant::bytes(v);
        } else if constexpr (std::is_same_v<T, jet::Guid>) {
          out.assignWide(guidText(v));
        } else {
          static_assert(std::is_same_v<T, jet::Decimal>);
          out.assign(decimalToDouble(v));
        }
      },
      value.storage());
}

Variant takeVariant(jet::Value& value) {
  if (auto* text = std::get_if<std::string>(&value.storage())) {
    return Variant::wide(std::move(*text));
  }
  if (auto* bytes = std::get_if<jet::Value::Bytes>(&value.storage())) {
    return Variant::bytes(std::move(*bytes));
  }
  return toVariant(value);
}

jet::Value fromVariant(Variant&& value, const jet::ColumnDef& column) {
  const bool text = column.type == jet::ColumnType::kText || column.type == jet::ColumnType::kMemo;
  if (text && !value.isNull() && !value.isEmpty() && value.type() != VarType::kObject)
    return jet::Value::Storage(std::move(value).toString());
  return fromVariant(std::as_const(value), column);
}

void assignFromVariant(jet::Value& cell, const Variant& value, const jet::ColumnDef& column) {
  const bool text = column.type == jet::ColumnType::kText || column.type == jet::ColumnType::kMemo;
  if (const std::string* string = text ? value.stringIf() : nullptr) {
    if (auto* held = std::get_if<std::string>(&cell.storage())) {
      *held = *string;
    } else {
      cell = jet::Value::Storage(*string);
    }
    return;
  }
  cell = fromVariant(value, column);
}

jet::Value fromVariant(const Variant& value, const jet::ColumnDef& column) {
  if (value.isNull() || value.isEmpty()) return jet::Value::null();
  if (value.type() == VarType::kObject) doesNotFit(column, describe(value));
  using S = jet::Value::Storage;
  switch (column.type) {
    case jet::ColumnType::kBoolean:
      return S(value.toBool());
    case jet::ColumnType::kByte:
      return S(uint8_t(wholeNumber(value, column, 0, 255)));
    case jet::ColumnType::kInteger:
      return S(int16_t(wholeNumber(value, column, INT16_MIN, INT16_MAX)));
    case jet::ColumnType::kLong:
      return S(int32_t(wholeNumber(value, column, INT32_MIN, INT32_MAX)));
    case jet::ColumnType::kCurrency:
      return S(currencyOf(value, column));
    case jet::ColumnType::kSingle: {
      double d = value.toDouble();
      if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())) {
        doesNotFit(column, describe(value));
      }
      return S(float(d));
    }
    case jet::ColumnType::kDouble:
      return S(value.toDouble());
    case jet::ColumnType::kDateTime:
      return S(jet::DateTime{dateOf(value)});
    case jet::ColumnType::kText:
    case jet::ColumnType::kMemo:
      return S(value.toString());
    case jet::ColumnType::kBinary:
    case jet::ColumnType::kOle:
      return S(bytesOf(value, column));
    case jet::ColumnType::kGuid: {
      jet::Guid guid;
      if (value.type() != VarType::kString && value.type() != VarType::kWString) {
        doesNotFit(column, describe(value));
      }
      if (!parseGuid(value.toString(), guid)) doesNotFit(column, describe(value));
      return S(guid);
    }
    case jet::ColumnType::kNumeric:
      return S(decimalOf(value, column));
  }
  doesNotFit(column, describe(value));
}

bool parseGuid(std::string_view text, jet::Guid& guid) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  // Digits in text order; bytes of the first three groups are stored in reverse.
  static constexpr int kStoredAt[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  int digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    int high = hexDigit(text[i]);
    int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    guid.bytes[size_t(kStoredAt[digit++])] = uint8_t(high * 16 + low);
    ++i;
  }
  return digit == 16;
}

FieldType fieldTypeOf(const jet::ColumnDef& column, bool enableBcd) {
  if (column.isAutoNumber() && column.type == jet::ColumnType::kLong) return FieldType::ftAutoInc;
  switch (column.type) {
    case jet::ColumnType::kBoolean:
      return FieldType::ftBoolean;
    case jet::ColumnType::kByte:
      return FieldType::ftWord;
    case jet::ColumnType::kInteger:
      return FieldType::ftSmallint;
    case jet::ColumnType::kLong:
      return FieldType::ftInteger;
    case jet::ColumnType::kCurrency:
      return enableBcd ? FieldType::ftBCD : FieldType::ftCurrency;
    case jet::ColumnType::kSingle:
    case jet::ColumnType::kDouble:
      return FieldType::ftFloat;
    case jet::ColumnType::kDateTime:
      return FieldType::ftDateTime;
    case jet::ColumnType::kBinary:
      return FieldType::ftVarBytes;
    case jet::ColumnType::kText:
      return FieldType::ftWideString;
    case jet::ColumnType::kOle:
      return FieldType::ftBlob;
    case jet::ColumnType::kMemo:
      return FieldType::ftMemo;
    case jet::ColumnType::kGuid:
      return FieldType::ftGuid;
    case jet::ColumnType::kNumeric:
      return enableBcd ? FieldType::ftFMTBcd : FieldType::ftFloat;
  }
  return FieldType::ftUnknown;
}

int32_t fieldSizeOf(const jet::ColumnDef& column, FieldType type) {
  switch (type) {
    case FieldType::ftWideString:
      return column.textLength();
    case FieldType::ftVarBytes:
      return column.size;
    case FieldType::ftGuid:
      return kGuidTextLength;
    case FieldType::ftBCD:
      return 4;
    case FieldType::ftFMTBcd:
      return column.scale;
    default:
      return 0;
  }
}

uint32_t fieldAttributesOf(const jet::ColumnDef& column) {
  uint32_t attributes = 0;
  if (column.properties.required.value_or(false)) attributes |= faRequired;
  if (column.isFixed()) attributes |= faFixed;
  return attributes;
}

}  // namespace ado
