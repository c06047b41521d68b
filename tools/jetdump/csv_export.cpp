/*
 * Turns the rows of a table into CSV text. exportCsv writes the column names, then pulls rows from
 * a cursor and sends each value through csvCell, which chooses the text form by the type the value
 * holds. Numbers go out bare, while text, dates, binary data and GUIDs pass through the quoting
 * helper. One line buffer is reused for the header and all rows, so memory does not grow with the
 * table.
 */
#include "jetdump/csv_export.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

namespace jetdump {
namespace {

// Inner quotes are doubled, so a"b becomes "a""b". The reserve covers the outer pair only; the
// string grows by itself for the doubled ones.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string hex(const jet::Value::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: the byte 0x1F gives 1 and then F.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// The shortest fixed-point text that reads back as the same number: no exponent, no lost digits.
template <class Float>
std::string floatText(Float value) {
  // Fixed notation can be long: the largest double takes 309 digits, and 5e-324 takes 326
  // characters. The buffer holds both with room for a sign.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

}  // namespace

std::string csvCell(const jet::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, jet::Null>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
                             std::is_same_v<T, int32_t>) {
          // to_string promotes uint8_t to int, so 65 is written as 65; appending the byte itself
          // would write the letter A.
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, jet::Currency>) {
          return jet::formatCurrency(v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return floatText(v);
        } else if constexpr (std::is_same_v<T, jet::DateTime>) {
          return quoted(jet::formatDateTime(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return quoted(v);
        } else if constexpr (std::is_same_v<T, jet::Value::Bytes>) {
          return quoted(hex(v));
        } else if constexpr (std::is_same_v<T, jet::Guid>) {
          return quoted(jet::guidText(v));
        } else {
          // A type added to the value's variant without a branch here stops the build instead of
          // being formatted as a decimal.
          static_assert(std::is_same_v<T, jet::Decimal>);
          return jet::formatDecimal(v);
        }
      },
      value.storage());
}

uint64_t exportCsv(const jet::Database& db, const jet::TableDef& table, std::ostream& out) {
  std::string line;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i) line += ',';
    line += table.columns[i].name;
  }
  line += '\n';
  out << line;

  uint64_t rows = 0;
  for (jet::RowCursor cursor = db.scan(table); cursor.next();) {
    line.clear();
    const auto& values = cursor.values();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) line += ',';
      line += csvCell(values[i]);
    }
    line += '\n';
    out << line;
    ++rows;
  }
  return rows;
}

}  // namespace jetdump
