// A small JSON reader for the fixture descriptions (NAME.inspect.json). Not a general library:
// it reads what those files hold (objects, arrays, strings with \u escapes, numbers, booleans,
// null) and throws std::runtime_error on anything else.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace toolstest {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json, std::less<>>;

  static Json parse(std::string_view text);

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool has(std::string_view key) const;
  // Typed access; throws std::runtime_error naming the key or type when it does not fit.
  const Json& operator[](std::string_view key) const;
  const Array& array() const;
  const std::string& str() const;
  double number() const;
  bool boolean() const;

  std::variant<std::monostate, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      v_;
};

}  // namespace toolstest
