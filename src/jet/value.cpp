#include "jet/value.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "jet/utf8_decoder.h"

namespace jet {

bool isKnownType(uint8_t code) {
  return (code >= 0x01 && code <= 0x0C) || code == 0x0F || code == 0x10;
}

bool isLongValueType(ColumnType type) {
  return type == ColumnType::kMemo || type == ColumnType::kOle;
}

bool isVariableType(ColumnType type) {
  return type == ColumnType::kText || type == ColumnType::kBinary || isLongValueType(type);
}

std::string typeName(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
      return "Boolean";
    case ColumnType::kByte:
      return "Byte";
    case ColumnType::kInteger:
      return "Integer";
    case ColumnType::kLong:
      return "Long Integer";
    case ColumnType::kCurrency:
      return "Currency";
    case ColumnType::kSingle:
      return "Single";
    case ColumnType::kDouble:
      return "Double";
    case ColumnType::kDateTime:
      return "DateTime";
    case ColumnType::kBinary:
      return "Binary";
    case ColumnType::kText:
      return "Text";
    case ColumnType::kOle:
      return "OLE";
    case ColumnType::kMemo:
      return "Memo";
    case ColumnType::kGuid:
      return "Replication ID";
    case ColumnType::kNumeric:
      return "Numeric";
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "Unknown(0x%02x)", unsigned(type));
  return buf;
}

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool isHighSurrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string guidText(const Guid& guid) {
  const auto& b = guid.bytes;
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return buf;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, u);  // a lone surrogate becomes its three-byte generalised form
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  appendUtf16(text, out);
  return out;
}

uint32_t nextCodePoint(std::string_view text, size_t& i) {
  const uint8_t b = uint8_t(text[i++]);
  uint32_t cp;
  size_t extra;
  if (b < 0x80) {
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F, extra = 1;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F, extra = 2;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07, extra = 3;
  } else {
    return 0xFFFD;  // stray continuation byte
  }
  for (size_t k = 0; k < extra; ++k, ++i) {
    if (i >= text.size() || (uint8_t(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (uint8_t(text[i]) & 0x3F);
  }
  return cp >= 0x110000 ? 0xFFFD : cp;  // past Unicode, as the stored text has it
}

void appendUtf16(std::string_view text, std::u16string& out) {
  const size_t start = out.size();
  out.resize(start + text.size() + kUtf8DecodeSlack);
  char16_t* const units = out.data() + start;
  const size_t count = decodeUtf8(text, reinterpret_cast<uint8_t*>(units));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t k = 0; k < count; ++k) units[k] = char16_t(units[k] << 8 | units[k] >> 8);
  }
  out.resize(start + count);
}

namespace {

// Proleptic Gregorian date of a day count relative to 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
}

constexpr int64_t kJetEpochFromUnixDays = -25569;  // 1899-12-30

}  // namespace

std::string formatDateTime(DateTime date) {
  if (!std::isfinite(date.days) || std::fabs(date.days) > 3e6) return "invalid date";
  // The integer part counts days; the fraction is the time of day even for negative values.
  double whole = std::trunc(date.days);
  int64_t day = int64_t(whole);
  int64_t seconds = std::llround(std::fabs(date.days - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    day += 1;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(day + kJetEpochFromUnixDays, y, m, d);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", (long long)y, m, d,
                int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  return buf;
}

namespace {

// Digits of a magnitude held in big-endian 32-bit words.
std::string magnitudeDigits(std::array<uint32_t, 4> words) {
  std::string digits;
  bool nonzero = true;
  while (nonzero) {
    uint64_t rem = 0;
    nonzero = false;
    for (auto& w : words) {
      uint64_t cur = (rem << 32) | w;
      w = uint32_t(cur / 10);
      rem = cur % 10;
      if (w) nonzero = true;
    }
    digits.insert(digits.begin(), char('0' + rem));
  }
  return digits;
}

std::string withScale(std::string digits, unsigned scale, bool negative) {
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, ".");
  }
  if (negative) digits.insert(0, "-");
  return digits;
}

}  // namespace

std::string formatDecimal(const Decimal& value) {
  return withScale(magnitudeDigits(value.words), value.scale, value.negative);
}

std::string formatCurrency(Currency value) {
  bool negative = value.scaled < 0;
  uint64_t magnitude = negative ? 0 - uint64_t(value.scaled) : uint64_t(value.scaled);
  return withScale(std::to_string(magnitude), 4, negative);
}

}  // namespace jet
