// Reading the CSV that mdb-export and `jetdump export` write.
//
// Comma-separated, one row per '\n' outside quotes; a quoted cell may hold commas, line breaks
// and doubled quotes. Whether a cell was quoted is kept: it tells an empty string from NULL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace toolstest {

struct CsvCell {
  std::string text;
  bool quoted = false;
  bool operator==(const CsvCell&) const = default;
  auto operator<=>(const CsvCell&) const = default;
};

using CsvRow = std::vector<CsvCell>;

// Throws std::runtime_error on an unterminated quote or text after a closing quote.
std::vector<CsvRow> parseCsv(std::string_view text);

}  // namespace toolstest
