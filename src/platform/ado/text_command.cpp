#include "platform/ado/text_command.h"

namespace ado {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }
  bool atEnd() {
    skipBlanks();
    return at_ == text_.size();
  }
  // The keyword in any letter case, not followed by more of a name ("FROM[x]" is fine).
  bool keyword(std::string_view word) {
    skipBlanks();
    if (text_.size() - at_ < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = text_[at_ + i];
      if (c >= 'a' && c <= 'z') c = char(c - 32);
      if (c != word[i]) return false;
    }
    size_t after = at_ + word.size();
    if (after < text_.size() && isNameChar(text_[after])) return false;
    at_ = after;
    return true;
  }
  std::optional<std::string> name() {
    skipBlanks();
    if (at_ == text_.size()) return std::nullopt;
    if (text_[at_] == '[') {
      size_t close = text_.find(']', at_ + 1);
      if (close == std::string_view::npos || close == at_ + 1) return std::nullopt;
      std::string out(text_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      return out;
    }
    if (text_[at_] >= '0' && text_[at_] <= '9') return std::nullopt;
    size_t start = at_;
    while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::string> parseDeleteAll(std::string_view statement) {
  Tokens tokens(statement);
  if (!tokens.keyword("DELETE") || !tokens.keyword("FROM")) return std::nullopt;
  std::optional<std::string> name = tokens.name();
  if (!name || !tokens.atEnd()) return std::nullopt;
  return name;
}

}  // namespace ado
