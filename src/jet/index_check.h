// Checking a table's indexes against its rows.
//
// Access trusts index entries blindly, so an index that disagrees with its table is silent
// corruption. For every real index of a table the check verifies that
//   - the entries are in strictly increasing byte order (key, then row pointer);
//   - every entry points to a live row of the table, and its key is that row's key;
//   - every live row has exactly one entry (rows whose index columns are all null have none in
//     an index that ignores nulls, and may have one otherwise);
//   - a unique index holds no non-null key twice;
//   - the tree is well formed: the leaves the upper levels name are the leaf chain, in order, an
//     intermediate entry repeats the last entry of its leaf, links run both ways, free-space
//     fields add up, and the index's usage map lists exactly the pages of the tree.
// Findings are readable lines, not exceptions, so a dump tool can print them all.
//
// Rows and entries are first compared by digests, in memory that does not grow with the table;
// only when they disagree, or a row's key cannot be computed, is the table read again and every
// row's key and every entry kept to name the rows at fault.
#pragma once

#include <string>
#include <vector>

#include "jet/table_def.h"

namespace jet {

class Database;
class PageFile;

struct IndexCheckReport {
  std::vector<std::string> problems;  // each names the table, the index and what is wrong
  std::vector<std::string> notes;     // what could not be checked, and why
  // The rows were matched with the entries one by one, in memory that grows with the table,
  // because the digests disagreed or some row's key could not be computed.
  bool comparedRowByRow = false;
  bool consistent() const { return problems.empty(); }
};

// At most this many problem lines per index; the rest are counted in one more line.
inline constexpr size_t kMaxProblemsPerIndex = 20;

IndexCheckReport checkTableIndexes(PageFile& file, const TableDef& table);
IndexCheckReport checkTableIndexes(const Database& db, const TableDef& table);

}  // namespace jet
