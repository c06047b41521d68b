/*
 * Implements a tagged value: type_ decides which of integer_, real_, text_, bytes_ or object_
 * carries the content. Booleans, integers and currency share integer_ (true is -1, currency is
 * counted in ten-thousandths); doubles and dates share real_. The conversions to bool, int, double
 * and string read Empty as 0, false or "", raise 94 for Null and raise 13 for bytes and objects.
 * Constructors and factories build fresh values, while the assign methods overwrite one in place
 * and reset the fields not in use, so a variant filled again and again can reuse its text buffer.
 */
#include "platform/automation/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "jet/value.h"
#include "platform/automation/error.h"

namespace automation {
namespace {

[[noreturn]] void typeMismatch() {
  throw Error(kTypeMismatch, "Type mismatch.", kAutomationSource);
}
[[noreturn]] void invalidUseOfNull() {
  throw Error(kInvalidUseOfNull, "Invalid use of Null.", kAutomationSource);
}
[[noreturn]] void overflow() {
  throw Error(kOverflow, "Overflow.", kAutomationSource);
}

// Folds only A to Z, so the outcome does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Text as the runtime reads it for a number or a boolean: "True"/"False" in any case, or a
// decimal number with surrounding blanks. Anything else is a type mismatch.
double numberFromText(const std::string& text) {
  std::string_view t = trimmed(text);
  // -1 matches how kBool holds true, so the text "True" and a true boolean give the same number.
  if (equalsIgnoringCase(t, "true")) return -1;
  if (equalsIgnoringCase(t, "false")) return 0;
  std::string digits(t);
  // On an empty string strtod leaves end at the start, which is also the end of the text, so the
  // length test below would let it through as 0.
  if (digits.empty()) typeMismatch();
  char* end = nullptr;
  // strtod sets errno on a range error but does not reset it on success, so a stale ERANGE has to
  // be cleared first.
  errno = 0;
  double value = std::strtod(digits.c_str(), &end);
  // The whole text must be consumed: "12abc" stops at the "a" and is refused.
  if (end != digits.c_str() + digits.size()) typeMismatch();
  // strtod also takes "inf", "nan" and hexadecimal forms, which the runtime does not.
  for (char c : digits) {
    bool allowed =
        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!allowed) typeMismatch();
  }
  // "1e999" becomes infinite and overflows. An underflow may set ERANGE too, but its tiny or zero
  // result is kept.
  if (errno == ERANGE && std::isinf(value)) overflow();
  return value;
}

// Halves go to the even neighbour, as the runtime rounds when it converts to an integer.
int32_t roundToInt(double value) {
  // NaN compares false with both limits below, so it needs its own test before the cast.
  if (std::isnan(value)) overflow();
  double r = std::nearbyint(value);  // the default rounding mode is to nearest, ties to even
  // The rounded value is what counts: 2147483647.4 rounds down and fits, while 2147483647.5 rounds
  // to 2147483648 and overflows.
  if (r < double(std::numeric_limits<int32_t>::min()) ||
      r > double(std::numeric_limits<int32_t>::max())) {
    overflow();
  }
  return int32_t(r);
}

std::string currencyText(int64_t scaled) {
  bool negative = scaled < 0;
  // Negating as unsigned also works for the smallest int64_t, whose positive counterpart no
  // int64_t can hold.
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
  std::string text = std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char buffer[8];
    // Leading zeros matter, trailing ones do not: 10050 leaves the fraction 50, padded to "0050"
    // and cut to "005", so the text is "1.005". The loop below ends because a nonzero fraction has
    // a nonzero digit.
    std::snprintf(buffer, sizeof buffer, "%04u", unsigned(fraction));
    std::string digits = buffer;
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return negative ? "-" + text : text;
}

std::string realText(double value) {
  char buffer[32];
  // Fifteen significant digits hide binary noise, 0.1 + 0.2 reading as "0.3", but the text may not
  // convert back to exactly the same double.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::string dateText(double days) {
  std::string text = jet::formatDateTime(jet::DateTime{days});
  // A date without a time of day reads as the date alone.
  constexpr std::string_view kMidnight = " 00:00:00";
  if (text.size() > kMidnight.size() &&
      text.compare(text.size() - kMidnight.size(), kMidnight.size(), kMidnight) == 0) {
    text.resize(text.size() - kMidnight.size());
  }
  return text;
}

}  // namespace

Variant Variant::null() {
  Variant v;
  v.type_ = VarType::kNull;
  return v;
}

Variant::Variant(bool b) : type_(VarType::kBool), integer_(b ? -1 : 0) {}
Variant::Variant(int16_t i) : type_(VarType::kI2), integer_(i) {}
Variant::Variant(int32_t i) : type_(VarType::kI4), integer_(i) {}
Variant::Variant(double d) : type_(VarType::kR8), real_(d) {}
// A null pointer is taken as the empty string, since constructing a std::string from one is not
// allowed.
Variant::Variant(const char* utf8) : type_(VarType::kString), text_(utf8 ? utf8 : "") {}
Variant::Variant(std::string utf8) : type_(VarType::kString), text_(std::move(utf8)) {}

Variant Variant::wide(std::string utf8) {
  Variant v(std::move(utf8));
  v.type_ = VarType::kWString;
  return v;
}

void Variant::assignWide(std::string_view utf8) {
  constexpr size_t kSpareRoom = 64;
  type_ = VarType::kWString;
  integer_ = 0;
  real_ = 0;
  // Room is kept unless it exceeds twice the need plus 64 bytes. For a text of 10 bytes the limit
  // is 84: a buffer of 80 is reused, one of 1000 is replaced, so a single long text does not tie
  // up its memory in a reused variant.
  if (text_.capacity() > 2 * utf8.size() + kSpareRoom) {
    std::string fitting(utf8);
    text_.swap(fitting);  // not a move: moving a short string keeps the old room
  } else {
    text_.assign(utf8);
  }
  bytes_.clear();
  object_.reset();
}

void Variant::assignNumber(VarType type, int64_t integer, double real) {
  type_ = type;
  integer_ = integer;
  real_ = real;
  text_.clear();
  bytes_.clear();
  // Drops this variant's share of an object it held before; without it the object would live on
  // behind a number.
  object_.reset();
}

void Variant::assignNull() {
  assignNumber(VarType::kNull, 0, 0);
}
void Variant::assign(bool b) {
  assignNumber(VarType::kBool, b ? -1 : 0, 0);
}
void Variant::assign(int16_t i) {
  assignNumber(VarType::kI2, i, 0);
}
void Variant::assign(int32_t i) {
  assignNumber(VarType::kI4, i, 0);
}
void Variant::assign(double d) {
  assignNumber(VarType::kR8, 0, d);
}
void Variant::assignCurrency(int64_t scaledBy10000) {
  assignNumber(VarType::kCurrency, scaledBy10000, 0);
}
void Variant::assignDate(double oleDate) {
  assignNumber(VarType::kDate, 0, oleDate);
}

Variant Variant::currency(int64_t scaledBy10000) {
  Variant v;
  v.type_ = VarType::kCurrency;
  v.integer_ = scaledBy10000;
  return v;
}

Variant Variant::date(double oleDate) {
  Variant v;
  v.type_ = VarType::kDate;
  v.real_ = oleDate;
  return v;
}

Variant Variant::bytes(std::vector<uint8_t> bytes) {
  Variant v;
  v.type_ = VarType::kBytes;
  v.bytes_ = std::move(bytes);
  return v;
}

Variant::Variant(std::shared_ptr<Object> object)
    : type_(VarType::kObject), object_(std::move(object)) {}

bool Variant::toBool() const {
  switch (type_) {
    case VarType::kEmpty:
      return false;
    case VarType::kNull:
      invalidUseOfNull();
    case VarType::kBool:
    case VarType::kI2:
    case VarType::kI4:
    case VarType::kCurrency:
      return integer_ != 0;
    case VarType::kR8:
    case VarType::kDate:
      return real_ != 0;
    case VarType::kString:
    case VarType::kWString:
      // Text is read as a number first: "0" and "False" are false, "2" is true, and "yes" or a
      // blank text is a type mismatch.
      return numberFromText(text_) != 0;
    case VarType::kBytes:
    case VarType::kObject:
      break;
  }
  typeMismatch();
}

int32_t Variant::toInt() const {
  switch (type_) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      invalidUseOfNull();
    case VarType::kBool:
    case VarType::kI2:
    case VarType::kI4:
      return int32_t(integer_);
    case VarType::kCurrency:
      // Halves go to the even neighbour here too: 25000 is 2.5 and gives 2, 35000 is 3.5 and gives
      // 4.
      return roundToInt(double(integer_) / 10000.0);
    case VarType::kR8:
    case VarType::kDate:
      return roundToInt(real_);
    case VarType::kString:
    case VarType::kWString:
      return roundToInt(numberFromText(text_));
    case VarType::kBytes:
    case VarType::kObject:
      break;
  }
  typeMismatch();
}

double Variant::toDouble() const {
  switch (type_) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      invalidUseOfNull();
    case VarType::kBool:
    case VarType::kI2:
    case VarType::kI4:
      return double(integer_);
    case VarType::kCurrency:
      return double(integer_) / 10000.0;
    case VarType::kR8:
    case VarType::kDate:
      return real_;
    case VarType::kString:
    case VarType::kWString:
      return numberFromText(text_);
    case VarType::kBytes:
    case VarType::kObject:
      break;
  }
  typeMismatch();
}

std::string Variant::toString() && {
  // The text is moved out while type_ stays a string type, so the variant should be assigned anew
  // before it is read again.
  if (type_ == VarType::kString || type_ == VarType::kWString) return std::move(text_);
  return std::as_const(*this).toString();
}

std::string Variant::toString() const& {
  switch (type_) {
    case VarType::kEmpty:
      return "";
    case VarType::kNull:
      invalidUseOfNull();
    case VarType::kBool:
      return integer_ != 0 ? "True" : "False";
    case VarType::kI2:
    case VarType::kI4:
      return std::to_string(integer_);
    case VarType::kCurrency:
      return currencyText(integer_);
    case VarType::kR8:
      return realText(real_);
    case VarType::kDate:
      return dateText(real_);
    case VarType::kString:
    case VarType::kWString:
      return text_;
    case VarType::kBytes:
    case VarType::kObject:
      break;
  }
  typeMismatch();
}

const std::vector<uint8_t>& Variant::asBytes() const {
  // No conversion is tried, not even from text. The reference returned points into this variant,
  // so it must not outlive it or a later assignment.
  if (type_ != VarType::kBytes) typeMismatch();
  return bytes_;
}

int64_t Variant::asCurrency() const {
  if (type_ == VarType::kCurrency) return integer_;
  double scaled = std::nearbyint(toDouble() * 10000.0);
  // 2^63 as a double; values at or beyond it do not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // The limits are uneven because -2^63 is a valid int64_t and 2^63 is not. NaN would slip past
  // both comparisons, hence its own test.
  if (std::isnan(scaled) || scaled >= kLimit || scaled < -kLimit) overflow();
  return int64_t(scaled);
}

double Variant::asDate() const {
  if (type_ == VarType::kDate) return real_;
  return toDouble();
}

std::shared_ptr<Object> Variant::toObject() const {
  // Other types give nullptr rather than an error, so the pointer has to be tested before use.
  return type_ == VarType::kObject ? object_ : nullptr;
}

bool Variant::operator==(const Variant& other) const {
  // No conversion takes place: an int16_t 5 differs from an int32_t 5, and a kString from a
  // kWString of the same text. Null equals Null here, although converting it throws.
  if (type_ != other.type_) return false;
  switch (type_) {
    case VarType::kEmpty:
    case VarType::kNull:
      return true;
    case VarType::kBool:
    case VarType::kI2:
    case VarType::kI4:
    case VarType::kCurrency:
      return integer_ == other.integer_;
    case VarType::kR8:
    case VarType::kDate:
      return real_ == other.real_;
    case VarType::kString:
    case VarType::kWString:
      return text_ == other.text_;
    case VarType::kBytes:
      return bytes_ == other.bytes_;
    case VarType::kObject:
      // Compares the pointers, so two objects are equal only when they are the same instance.
      return object_ == other.object_;
  }
  return false;
}

}  // namespace automation
