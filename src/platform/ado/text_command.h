// The text commands the connection understands, parsed into the statement and the table they
// name: no text is ever executed as such.
//
//   DELETE FROM name      a plain name: letters, digits, "_" and non-ASCII letters, not
//                         starting with a digit
//   DELETE FROM [name]    any characters but "]", blanks included; not empty
//
// Keywords in any letter case, blanks (spaces, tabs, line breaks) free between the tokens, and
// nothing after the name: no ";", no second statement, no WHERE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ado {

// The table of a "delete every row" statement; nullopt for any other text.
std::optional<std::string> parseDeleteAll(std::string_view statement);

}  // namespace ado
