/*
 * Splits CSV text in one pass: characters gather in a cell, a comma moves the cell into the row,
 * and a line break also moves the row into the result.
 */
#include "csv.h"

#include <stdexcept>

namespace toolstest {

std::vector<CsvRow> parseCsv(std::string_view text) {
  std::vector<CsvRow> rows;
  CsvRow row;
  CsvCell cell;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A quote opens a quoted cell only at its very start; in a"b it is ordinary text.
    if (c == '"' && cell.text.empty() && !cell.quoted) {
      cell.quoted = true;
      size_t end = ++i;
      for (;; ++end) {
        if (end >= text.size()) throw std::runtime_error("unterminated quoted cell");
        if (text[end] != '"') {
          cell.text += text[end];
        } else if (end + 1 < text.size() && text[end + 1] == '"') {
          cell.text += '"';
          ++end;
        } else {
          break;
        }
      }
      i = end + 1;
      if (i < text.size() && text[i] != ',' && text[i] != '\n') {
        throw std::runtime_error("text after a closing quote");
      }
      // The separator is left for the next pass, which ends the cell.
      continue;
    }
    if (c == ',' || c == '\n') {
      row.push_back(std::move(cell));
      cell = CsvCell();
      if (c == '\n') {
        rows.push_back(std::move(row));
        row.clear();
      }
    } else {
      if (cell.quoted) throw std::runtime_error("text after a closing quote");
      cell.text += c;
    }
    ++i;
  }
  // Keeps a last row without a line break, even one ending in a comma or "".
  if (!row.empty() || !cell.text.empty() || cell.quoted) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace toolstest
