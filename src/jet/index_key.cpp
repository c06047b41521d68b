#include "jet/index_key.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "jet/error.h"

namespace jet {

namespace {

// ---------------------------------------------------------------------------------------------
// General sort order: what one UTF-16 code unit contributes to a text key.

enum SortKind : uint8_t {
  kPlain,        // inline bytes only
  kAccented,     // inline bytes of the base letter plus bytes in the extra (accent) part
  kUnprintable,  // no inline bytes; a record in the unprintable part
  kModifier,     // no inline bytes; adds its code to the last byte of the extra part
  kIgnored,      // contributes nothing
  kKana2,        // like kAccented, plus a kana mark of value 2
  kKana3,        // like kAccented, plus a kana mark of value 3
};

// A run of consecutive code units of one kind and the same extra bytes whose inline code stays
// the same (step 0) or counts up by one per unit (step 1).
struct SortRun {
  uint16_t first;
  uint16_t count;
  SortKind kind;
  uint8_t step;
  uint8_t inlineLength;  // bytes, big-endian
  uint32_t inlineCode;
  uint8_t extraLength;  // bytes, big-endian; for kUnprintable and kModifier the one code byte
  uint16_t extra;
};

#include "jet/general_sort_table.inc"

struct SortCode {
  SortKind kind = kIgnored;
  uint8_t inlineLength = 0;
  uint32_t inlineCode = 0;
  uint8_t extraLength = 0;
  uint16_t extra = 0;
};

constexpr uint8_t kSurrogateExtra = 0x3F;

// Surrogates have no line in the code tables: each half of a pair gets a two-byte code computed
// from its value, and the extra byte 3F.
SortCode surrogateCode(char16_t unit) {
  uint32_t u = unit;
  uint32_t code;
  if (u < 0xDC00) {
    code = u - 10238;
  } else {
    uint32_t r = (u - 0xDC00) % 1024;
    code = u - (r < 8 ? 9992 : r < 262 ? 9990 : r < 516 ? 9988 : r < 770 ? 9986 : 9984);
  }
  return {kAccented, 2, code, 1, kSurrogateExtra};
}

SortCode searchSortCode(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return surrogateCode(unit);
  const SortRun* end = std::end(kGeneralSortRuns);
  const SortRun* run = std::upper_bound(std::begin(kGeneralSortRuns), end, unit,
                                        [](char16_t u, const SortRun& r) { return u < r.first; });
  if (run == std::begin(kGeneralSortRuns)) return {};
  --run;
  uint32_t offset = uint32_t(unit - run->first);
  if (offset >= run->count) return {};
  return {run->kind, run->inlineLength, run->inlineCode + run->step * offset, run->extraLength,
          run->extra};
}

// The Latin letters of most titles (Latin-1 and Latin Extended-A and B) straight from a table,
// without the search.
constexpr char16_t kDirectCodes = 0x250;

SortCode lookUpSortCode(char16_t unit) {
  static const auto direct = [] {
    std::array<SortCode, kDirectCodes> codes;
    for (char16_t u = 0; u < kDirectCodes; ++u) codes[u] = searchSortCode(u);
    return codes;
  }();
  return unit < kDirectCodes ? direct[unit] : searchSortCode(unit);
}

void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, unsigned length) {
  for (unsigned i = length; i-- > 0;) out.push_back(uint8_t(value >> (8 * i)));
}

// The longest text column holds 255 characters; longer memo values are keyed on their start.
constexpr size_t kMaxKeyCharacters = 255;

constexpr uint8_t kInlineEnd = 0x01;
constexpr uint8_t kExtraPlaceholder = 0x02;
constexpr uint8_t kValueEnd = 0x00;
constexpr uint8_t kUnprintableTag = 0x06;
constexpr uint16_t kUnprintableBase = 0x8000 + 7;
constexpr uint8_t kKanaTrailer[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};

// Builds the four parts of a text key character by character.
class TextKeyBuilder {
 public:
  void add(char16_t unit) {
    SortCode code = lookUpSortCode(unit);
    switch (code.kind) {
      case kPlain:
        appendInline(code);
        break;
      case kAccented:
      case kKana2:
      case kKana3: {
        size_t at = position_;
        appendInline(code);
        if (code.extraLength > 0) {
          extendExtraTo(at);
          appendBigEndian(extra_, code.extra, code.extraLength);
          ++extraCovered_;
        }
        if (code.kind != kAccented) kanaMarks_.push_back(code.kind == kKana2 ? 2 : 3);
        hasKana_ = hasKana_ || code.kind != kAccented;
        break;
      }
      case kUnprintable:
        addUnprintable(uint8_t(code.extra));
        break;
      case kModifier:
        extendExtraTo(position_);
        if (extra_.empty()) {
          extra_.push_back(uint8_t(code.extra));
          extraStartsWithModifier_ = true;
        } else {
          extra_.back() = uint8_t(extra_.back() + code.extra);
        }
        break;
      case kIgnored:
        break;
    }
  }

  // Ready for the next text, keeping the buffers.
  void reset() {
    inline_.clear();
    extra_.clear();
    unprintable_.clear();
    kanaMarks_.clear();
    position_ = 0;
    extraCovered_ = 0;
    extraStartsWithModifier_ = false;
    hasKana_ = false;
  }

  // Appends the value bytes in ascending order, ending with the 00 terminator.
  void finish(std::vector<uint8_t>& out) {
    out.insert(out.end(), inline_.begin(), inline_.end());
    out.push_back(kInlineEnd);
    while (!extra_.empty() && extra_.back() <= kExtraPlaceholder) extra_.pop_back();
    out.insert(out.end(), extra_.begin(), extra_.end());
    bool hasUnprintable = !unprintable_.empty();
    if (hasKana_ || hasUnprintable) {
      out.push_back(0x01);
      out.push_back(0x01);
    }
    if (hasKana_) {
      appendKanaMarks(out);
      out.insert(out.end(), std::begin(kKanaTrailer), std::end(kKanaTrailer));
      if (hasUnprintable) out.push_back(0xFF);
    }
    if (hasUnprintable) {
      out.push_back(0x01);
      out.insert(out.end(), unprintable_.begin(), unprintable_.end());
    }
    out.push_back(kValueEnd);
  }

 private:
  void appendInline(const SortCode& code) {
    appendBigEndian(inline_, code.inlineCode, code.inlineLength);
    ++position_;
  }

  // Characters without accent bytes before an accented one are held by placeholders.
  void extendExtraTo(size_t position) {
    while (extraCovered_ < position) {
      extra_.push_back(kExtraPlaceholder);
      ++extraCovered_;
    }
  }

  // The record says where the character stood, counted in the extra part once that has begun.
  void addUnprintable(uint8_t code) {
    size_t where = position_;
    if (!extra_.empty()) {
      where = extra_.size() + (position_ - extraCovered_) - (extraStartsWithModifier_ ? 1 : 0);
    }
    appendBigEndian(unprintable_, kUnprintableBase + 4 * where, 2);
    unprintable_.push_back(kUnprintableTag);
    unprintable_.push_back(code);
  }

  // Marks of value 3 at the end say nothing; the rest go three to a byte.
  void appendKanaMarks(std::vector<uint8_t>& out) {
    while (!kanaMarks_.empty() && kanaMarks_.back() == 3) kanaMarks_.pop_back();
    for (size_t i = 0; i < kanaMarks_.size(); i += 3) {
      uint8_t b = 0x80;
      for (size_t k = 0; k < 3 && i + k < kanaMarks_.size(); ++k) {
        b |= uint8_t(kanaMarks_[i + k] << (4 - 2 * k));
      }
      out.push_back(b);
    }
  }

  std::vector<uint8_t> inline_;
  std::vector<uint8_t> extra_;
  std::vector<uint8_t> unprintable_;
  std::vector<uint8_t> kanaMarks_;
  size_t position_ = 0;      // characters that gave inline bytes
  size_t extraCovered_ = 0;  // positions the extra part accounts for
  bool extraStartsWithModifier_ = false;
  bool hasKana_ = false;
};

// ---------------------------------------------------------------------------------------------
// Fixed-size values.

void invert(std::vector<uint8_t>& bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) bytes[i] = uint8_t(~bytes[i]);
}

// Two's complement big-endian with the sign bit flipped sorts as unsigned bytes.
void appendSigned(std::vector<uint8_t>& out, int64_t value, unsigned length) {
  uint64_t bits = uint64_t(value) ^ (uint64_t(1) << (8 * length - 1));
  appendBigEndian(out, bits, length);
}

// IEEE numbers sort as unsigned bytes once positives get the sign bit set and negatives have
// every bit flipped.
void appendFloatBits(std::vector<uint8_t>& out, uint64_t bits, unsigned length) {
  uint64_t sign = uint64_t(1) << (8 * length - 1);
  uint64_t all = length == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * length)) - 1;
  appendBigEndian(out, (bits & sign) ? (~bits & all) : (bits | sign), length);
}

void appendDouble(std::vector<uint8_t>& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  appendFloatBits(out, bits, 8);
}

void appendSingle(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  appendFloatBits(out, bits, 4);
}

// Yes/No sorts true first.
constexpr uint8_t kBooleanTrue = 0x00;
constexpr uint8_t kBooleanFalse = 0xFF;

// A GUID is keyed in its written order (the first three groups big-endian, while rows store them
// little-endian) in two 8-byte pieces, each followed by a length byte.
constexpr uint8_t kGuidPieceContinues = 0x09;
constexpr uint8_t kGuidLastPieceLength = 0x08;

void appendGuid(std::vector<uint8_t>& out, const Guid& guid, bool ascending) {
  const auto& b = guid.bytes;
  const uint8_t written[16] = {b[3], b[2], b[1],  b[0],  b[5],  b[4],  b[7],  b[6],
                               b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
  uint8_t flip = ascending ? 0x00 : 0xFF;
  for (int i = 0; i < 8; ++i) out.push_back(written[i] ^ flip);
  out.push_back(kGuidPieceContinues);  // never inverted
  for (int i = 8; i < 16; ++i) out.push_back(written[i] ^ flip);
  out.push_back(kGuidLastPieceLength ^ flip);
}

[[noreturn]] void wrongValue(const ColumnDef& column) {
  throw Error(ErrorCode::kInvalidArgument, "column '" + column.name + "' (" +
                                               typeName(column.type) +
                                               "): the value given for its key has another type");
}

template <class T>
const T& valueAs(const ColumnDef& column, const Value& value) {
  if (!value.is<T>()) wrongValue(column);
  return value.as<T>();
}

// A number of any integer kind, as a row takes it; one outside the column's range is refused as
// the row refuses it.
int64_t integerAs(const ColumnDef& column, const Value& value, int64_t lo, int64_t hi) {
  int64_t n = 0;
  if (!integerOf(value, n)) wrongValue(column);
  if (n < lo || n > hi) {
    throw Error(ErrorCode::kTooLarge, "column '" + column.name + "' (" + typeName(column.type) +
                                          "): " + std::to_string(n) + " is outside its range");
  }
  return n;
}

bool isTextType(ColumnType type) {
  return type == ColumnType::kText || type == ColumnType::kMemo;
}

// The characters a text key is made of, in `text`.
void keyText(const ColumnDef& column, const Value& value, std::u16string& text) {
  text.clear();
  appendUtf16(valueAs<std::string>(column, value), text);
  if (text.size() > kMaxKeyCharacters) text.resize(kMaxKeyCharacters);
  while (!text.empty() && text.back() == u' ') text.pop_back();
}

// The key of an ASCII text whose characters all have inline bytes only (letters, digits, space
// and most punctuation), straight from its UTF-8: those bytes, the end of the inline part and
// the end of the value, the characters and trailing spaces cut as keyText cuts them. False,
// with `out` as it was, for any other text.
bool appendPlainAsciiKey(std::vector<uint8_t>& out, std::string_view utf8, bool ascending) {
  struct Inline {
    uint8_t length = 0;  // 0: not ASCII with inline bytes only
    uint8_t bytes[2] = {};
  };
  static const auto codes = [] {
    std::array<Inline, 128> table;
    for (char16_t unit = 0; unit < 128; ++unit) {
      const SortCode code = lookUpSortCode(unit);
      if (code.kind != kPlain || code.inlineLength < 1 || code.inlineLength > 2) continue;
      Inline& entry = table[unit];
      entry.length = code.inlineLength;
      for (unsigned i = 0; i < entry.length; ++i) {
        entry.bytes[i] = uint8_t(code.inlineCode >> (8 * (entry.length - 1 - i)));
      }
    }
    return table;
  }();
  std::string_view text = utf8.substr(0, kMaxKeyCharacters);  // one unit a byte, if ASCII
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const size_t start = out.size();
  out.resize(start + 2 * text.size() + 2);
  uint8_t* w = out.data() + start;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const Inline& code = codes[byte & 0x7F];
    if (byte >= 0x80 || code.length == 0) {
      out.resize(start);
      return false;
    }
    w[0] = code.bytes[0];
    w[1] = code.bytes[1];
    w += code.length;
  }
  *w++ = kInlineEnd;
  *w++ = kValueEnd;
  out.resize(size_t(w - out.data()));
  if (!ascending) {
    invert(out, start);
    out.push_back(kValueEnd);
  }
  return true;
}

void appendGeneralSortTextKey(std::vector<uint8_t>& out, std::u16string_view text, bool ascending) {
  // One builder per thread, its buffers kept from key to key.
  thread_local TextKeyBuilder builder;
  builder.reset();
  for (char16_t unit : text) builder.add(unit);
  const size_t start = out.size();
  builder.finish(out);
  if (!ascending) {
    invert(out, start);
    out.push_back(kValueEnd);  // a descending text ends with a plain 00 after its inverted bytes
  }
}

// The value part of a non-null segment, in ascending order.
void appendAscendingValue(std::vector<uint8_t>& out, const ColumnDef& column, const Value& value) {
  switch (column.type) {
    case ColumnType::kByte:
      out.push_back(uint8_t(integerAs(column, value, 0, UINT8_MAX)));
      return;
    case ColumnType::kInteger:
      appendSigned(out, integerAs(column, value, INT16_MIN, INT16_MAX), 2);
      return;
    case ColumnType::kLong:
      appendSigned(out, integerAs(column, value, INT32_MIN, INT32_MAX), 4);
      return;
    case ColumnType::kCurrency:
      appendSigned(out, valueAs<Currency>(column, value).scaled, 8);
      return;
    case ColumnType::kSingle:
      appendSingle(out, valueAs<float>(column, value));
      return;
    case ColumnType::kDouble:
      appendDouble(out, valueAs<double>(column, value));
      return;
    case ColumnType::kDateTime:
      appendDouble(out, valueAs<DateTime>(column, value).days);
      return;
    default:
      wrongValue(column);  // the callers handle every other type
  }
}

}  // namespace

std::vector<uint8_t> generalSortTextKey(std::u16string_view text, bool ascending) {
  std::vector<uint8_t> bytes;
  appendGeneralSortTextKey(bytes, text, ascending);
  return bytes;
}

std::optional<std::string> keyUnsupportedReason(const ColumnDef& column) {
  switch (column.type) {
    case ColumnType::kBinary:
    case ColumnType::kOle:
    case ColumnType::kNumeric:
      return "index keys of " + typeName(column.type) + " columns are not supported";
    case ColumnType::kText:
    case ColumnType::kMemo:
      if (column.sortOrder != kGeneralSortOrder || column.sortVersion != kGeneralSortVersion) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "its text sort order (locale 0x%04X, version %u) is not General; "
                      "only General text keys are supported",
                      unsigned(column.sortOrder), unsigned(column.sortVersion));
        return std::string(buf);
      }
      return std::nullopt;
    case ColumnType::kBoolean:
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kGuid:
      return std::nullopt;
  }
  return "index keys of " + typeName(column.type) + " columns are not supported";
}

void appendKeySegment(std::vector<uint8_t>& key, const ColumnDef& column, const Value& value,
                      bool ascending) {
  if (auto reason = keyUnsupportedReason(column)) {
    throw Error(ErrorCode::kUnsupported, "column '" + column.name + "': " + *reason);
  }
  if (column.type == ColumnType::kBoolean) {
    // Jet keeps Yes/No in the null mask, so it has no null: a missing value is false.
    bool truth = value.isNull() ? false : valueAs<bool>(column, value);
    uint8_t byte = truth ? kBooleanTrue : kBooleanFalse;
    key.push_back(ascending ? kKeyValueAscending : kKeyValueDescending);
    key.push_back(ascending ? byte : uint8_t(~byte));
    return;
  }
  if (value.isNull()) {
    key.push_back(ascending ? kKeyNullAscending : kKeyNullDescending);
    return;
  }
  key.push_back(ascending ? kKeyValueAscending : kKeyValueDescending);
  if (isTextType(column.type)) {
    if (appendPlainAsciiKey(key, valueAs<std::string>(column, value), ascending)) return;
    thread_local std::u16string text;
    keyText(column, value, text);
    appendGeneralSortTextKey(key, text, ascending);
  } else if (column.type == ColumnType::kGuid) {
    appendGuid(key, valueAs<Guid>(column, value), ascending);
  } else {
    size_t start = key.size();
    appendAscendingValue(key, column, value);
    if (!ascending) invert(key, start);
  }
}

size_t columnPosition(const TableDef& table, uint16_t number) {
  // Numbers mostly follow the columns' order, from 0 or, once columns were dropped and others
  // added, from a later number: the guess finds the column at once, and is checked.
  if (!table.columns.empty()) {
    const size_t guess = size_t(int(number) - int(table.columns.front().number));
    if (guess < table.columns.size() && table.columns[guess].number == number) return guess;
  }
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].number == number) return i;
  }
  throw Error(ErrorCode::kCorrupt, "table '" + table.name + "': an index refers to column number " +
                                       std::to_string(number) + ", which the table does not have");
}

std::vector<uint8_t> encodeIndexKey(const TableDef& table, const RealIndex& index,
                                    const std::vector<Value>& row) {
  std::vector<uint8_t> key;
  appendIndexKey(key, table, index, row);
  return key;
}

void appendIndexKey(std::vector<uint8_t>& key, const TableDef& table, const RealIndex& index,
                    const std::vector<Value>& row) {
  if (row.size() != table.columns.size()) {
    throw Error(ErrorCode::kInvalidArgument, "table '" + table.name + "': a row of " +
                                                 std::to_string(row.size()) + " values for " +
                                                 std::to_string(table.columns.size()) + " columns");
  }
  for (const IndexColumn& ic : index.columns) {
    size_t at = columnPosition(table, ic.columnNumber);
    try {
      appendKeySegment(key, table.columns[at], row[at], ic.ascending);
    } catch (const Error& e) {
      throw Error(e.code(), "table '" + table.name + "', " + e.what());
    }
  }
}

bool isAllNullKey(const TableDef& table, const RealIndex& index, const std::vector<Value>& row) {
  for (const IndexColumn& ic : index.columns) {
    size_t at = columnPosition(table, ic.columnNumber);
    if (table.columns[at].type == ColumnType::kBoolean) return false;
    if (at >= row.size() || !row[at].isNull()) return false;
  }
  return true;
}

}  // namespace jet
