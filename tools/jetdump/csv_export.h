// Rows of a table as CSV, in the dialect of `mdb-export -T '%Y-%m-%d %H:%M:%S' -b hex`.
//
// Matching that dialect lets a test compare our reader with an independent one cell by cell:
// text-like cells (text, memo, dates, binary as hex, GUIDs) are double-quoted with inner quotes
// doubled, NULL is an empty unquoted cell, so an empty string ("") and NULL stay apart. Line
// breaks inside a cell are written as they are, as mdb-export does.
#pragma once

#include <ostream>
#include <string>

#include "jet/database.h"

namespace jetdump {

// One cell as it appears in the CSV, quotes included.
std::string csvCell(const jet::Value& value);

// The header row and every row of `table`, streamed: one row in memory at a time.
// Returns the number of rows written; throws jet::Error on corrupt data.
uint64_t exportCsv(const jet::Database& db, const jet::TableDef& table, std::ostream& out);

}  // namespace jetdump
