/*
 * Turns JSON text into a tree of Json values and gives checked access to it. Parsing is one
 * forward pass by recursive descent: parseValue picks a branch by the next character, and objects
 * and arrays call it again for their contents. All steps share one read position. Objects and
 * arrays are held through shared pointers, so copies of a Json share them. Malformed text, a
 * missing key or a value of another kind throws std::runtime_error, so callers need no error
 * checks of their own.
 */
#include "json.h"

#include <cstdlib>
#include <stdexcept>

namespace toolstest {
namespace {

// Good for one document, since the position isn't reset. It keeps a view of the text, which must
// outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // One value with optional space around it is the whole document; {} {} is refused at the second
  // brace.
  Json document() {
    Json value = parseValue();
    skipSpace();
    if (pos_ != text_.size()) fail("text after the document");
    return value;
  }

 private:
  // The offset is the current read position, which may lie just past the offending character, as
  // after a bad hex digit.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
  }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // Moves on only after a full match, so a failed attempt costs nothing and the next word can be
  // tried. Near the end substr gives a shorter piece, which doesn't match. Leading space is the
  // caller's concern.
  bool consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void expect(char c) {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  Json parseValue() {
    skipSpace();
    if (pos_ >= text_.size()) fail("unexpected end");
    Json out;
    char c = text_[pos_];
    if (c == '{') {
      out.v_ = parseObject();
    } else if (c == '[') {
      out.v_ = parseArray();
    } else if (c == '"') {
      out.v_ = parseString();
    } else if (consume("true")) {
      out.v_ = true;
    } else if (consume("false")) {
      out.v_ = false;
    } else if (consume("null")) {
      out.v_ = std::monostate();
    } else {
      // Whatever matched nothing above is tried as a number, so a stray character is reported from
      // there.
      out.v_ = parseNumber();
    }
    return out;
  }

  std::shared_ptr<Json::Object> parseObject() {
    auto object = std::make_shared<Json::Object>();
    expect('{');
    skipSpace();
    // The empty object is recognised before the loop. After a comma a key is required, so {"a":1,}
    // fails with "expected a string".
    if (consume("}")) return object;
    for (;;) {
      skipSpace();
      // Doesn't skip space itself, hence the call before it. If a key occurs twice, the later
      // value replaces the earlier one.
      std::string key = parseString();
      expect(':');
      (*object)[key] = parseValue();
      skipSpace();
      if (consume("}")) return object;
      expect(',');
    }
  }

  std::shared_ptr<Json::Array> parseArray() {
    auto array = std::make_shared<Json::Array>();
    expect('[');
    skipSpace();
    // As with objects, the closing bracket is accepted here or after a value but not after a
    // comma: [1,] ends in parseNumber with "unexpected character".
    if (consume("]")) return array;
    for (;;) {
      array->push_back(parseValue());
      skipSpace();
      if (consume("]")) return array;
      expect(',');
    }
  }

  double parseNumber() {
    // Copied because strtod needs a terminating zero, which a string_view doesn't promise.
    std::string digits;
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      digits += text_[pos_++];
    }
    if (digits.empty()) fail("unexpected character");
    char* end = nullptr;
    double value = std::strtod(digits.c_str(), &end);
    // The loop above gathers characters without regard to their order. strtod must use them all:
    // for 1-2 it stops after the 1, which is an error.
    if (end != digits.c_str() + digits.size()) fail("bad number");
    return value;
  }

  uint32_t hex4() {
    if (pos_ + 4 > text_.size()) fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      // Each digit shifts the earlier ones up by four bits, so 00e9 gives 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        fail("bad \\u escape");
    }
    return v;
  }

  // Encodes one code point in one to four bytes, six bits in each byte after the first. 0xE9 gives
  // C3 A9, and 0x20AC gives E2 82 AC.
  static void appendUtf8(std::string& out, uint32_t cp) {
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

  std::string parseString() {
    if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a string");
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        // Bytes outside escapes are copied unchanged, so UTF-8 in the input stays UTF-8.
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated escape");
      char e = text_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t cp = hex4();
          // Code points above 0xFFFF come as two escapes, joined before encoding: D83D and DE00
          // give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            uint32_t low = hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          out += e;  // \" \\ \/
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Json Json::parse(std::string_view text) {
  return Parser(text).document();
}

// False for a missing key and also for a value that isn't an object; a key whose value is null
// counts as present.
bool Json::has(std::string_view key) const {
  auto* object = std::get_if<std::shared_ptr<Object>>(&v_);
  return object && (*object)->find(key) != (*object)->end();
}

// Throws where has() would return false, so optional keys need has() first. The reference points
// into the shared object and is valid while that lives.
const Json& Json::operator[](std::string_view key) const {
  auto* object = std::get_if<std::shared_ptr<Object>>(&v_);
  if (!object) throw std::runtime_error("JSON: not an object when looking up " + std::string(key));
  auto it = (*object)->find(key);
  if (it == (*object)->end()) throw std::runtime_error("JSON: no key " + std::string(key));
  return it->second;
}

const Json::Array& Json::array() const {
  auto* array = std::get_if<std::shared_ptr<Array>>(&v_);
  if (!array) throw std::runtime_error("JSON: not an array");
  return **array;
}

const std::string& Json::str() const {
  auto* s = std::get_if<std::string>(&v_);
  if (!s) throw std::runtime_error("JSON: not a string");
  return *s;
}

// No conversion takes place: "5" in quotes is a string and throws here. Every number is a double,
// including the counts and sizes the tests compare with integers.
double Json::number() const {
  auto* d = std::get_if<double>(&v_);
  if (!d) throw std::runtime_error("JSON: not a number");
  return *d;
}

bool Json::boolean() const {
  auto* b = std::get_if<bool>(&v_);
  if (!b) throw std::runtime_error("JSON: not a boolean");
  return *b;
}

}  // namespace toolstest
