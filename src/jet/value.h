// Column types of Jet 4 and the value of one cell.
//
// Value is the small variant every layer above the engine reuses. Text is held as UTF-8; Jet
// stores UTF-16, and a lone surrogate (possible in a file, never produced by us) survives the
// round trip as its generalised UTF-8 form. Dates are Jet's own double: days since 1899-12-30,
// the fraction being the time of day.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace jet {

// Type codes as stored in a column block of a table definition.
enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,   // 16-bit
  kLong = 0x04,      // 32-bit
  kCurrency = 0x05,  // 64-bit, scaled by 10 000
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,
  kMemo = 0x0C,
  kGuid = 0x0F,
  kNumeric = 0x10,  // decimal: 17 bytes
};

// True for the types whose value is kept in the variable part of a row or on long-value pages.
bool isVariableType(ColumnType type);
bool isLongValueType(ColumnType type);  // memo and OLE
// "Text", "Long Integer", ... as Access names the types; "Unknown(0x..)" for other codes.
std::string typeName(ColumnType type);
// Whether a stored type byte is one of the codes above.
bool isKnownType(uint8_t code);

struct Currency {
  int64_t scaled = 0;  // value × 10 000
  bool operator==(const Currency&) const = default;
};

struct DateTime {
  double days = 0;  // since 1899-12-30; negative before it
  bool operator==(const DateTime&) const = default;
};

struct Guid {
  std::array<uint8_t, 16> bytes{};  // as stored
  bool operator==(const Guid&) const = default;
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the first three groups are little-endian numbers
// in the stored bytes, the rest is printed as stored.
std::string guidText(const Guid& guid);

struct Decimal {
  uint8_t precision = 18;
  uint8_t scale = 0;
  bool negative = false;
  // Magnitude as four 32-bit words, most significant first (as Jet stores them).
  std::array<uint32_t, 4> words{};
  bool operator==(const Decimal&) const = default;
};

struct Null {
  bool operator==(const Null&) const = default;
};

class Value {
 public:
  using Bytes = std::vector<uint8_t>;
  using Storage = std::variant<Null, bool, uint8_t, int16_t, int32_t, Currency, float, double,
                               DateTime, std::string, Bytes, Guid, Decimal>;

  Value() = default;
  Value(Storage storage) : v_(std::move(storage)) {}
  static Value null() { return Value(); }
  static Value text(std::string_view utf8) { return Value(Storage(std::string(utf8))); }
  static Value bytes(Bytes b) { return Value(Storage(std::move(b))); }

  bool isNull() const { return std::holds_alternative<Null>(v_); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(v_);
  }
  const Storage& storage() const { return v_; }
  // Mutable access, so a reader can reuse a cell's string or byte buffer from row to row.
  Storage& storage() { return v_; }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// The number a Byte, Integer or Long value holds, in `out`; false for any other kind.
inline bool integerOf(const Value& v, int64_t& out) {
  if (v.is<uint8_t>()) return out = v.as<uint8_t>(), true;
  if (v.is<int16_t>()) return out = v.as<int16_t>(), true;
  if (v.is<int32_t>()) return out = v.as<int32_t>(), true;
  return false;
}

// UTF-16 code units to UTF-8 (lone surrogates kept as generalised UTF-8) and back.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
void appendUtf16(std::string_view text, std::u16string& out);  // the same, added to `out`
// The code point of the UTF-8 sequence at `i` (U+FFFD for a broken sequence or one past
// U+10FFFF); `i` moves past it.
uint32_t nextCodePoint(std::string_view text, size_t& i);

// "YYYY-MM-DD HH:MM:SS" for a Jet date, rounded to the second the way Access displays it.
std::string formatDateTime(DateTime date);
// Decimal digits of a Decimal with its scale applied, e.g. "-12.3400".
std::string formatDecimal(const Decimal& value);
// Currency as a plain decimal with four places, e.g. "-12.3400".
std::string formatCurrency(Currency value);

}  // namespace jet
