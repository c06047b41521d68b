// Checking a whole table: its definition, its page maps and every row read with all its values,
// as a copy of the table would read them, then every index against the rows (index_check.h);
// and checking which map holds which page of the file.
//
// What the dump tool's check reports, and what tells a damaged database apart from a
// conversion that went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

class Database;
struct TableInfo;

struct TableCheckReport {
  uint64_t rowsRead = 0;
  bool readWhole = false;  // every row was read: rowsRead counts the table's rows
  // The row count the table's definition gives; the dump tool holds user tables to it (Access
  // leaves the counts of its own system tables behind).
  uint64_t rowsCounted = 0;
  std::vector<std::string> problems;  // damage: what could not be read, indexes that disagree
  std::vector<std::string> notes;     // what could not be checked, and why
  bool consistent() const { return problems.empty(); }
};

// kAgainstRows checks every index's entries against the rows. kTreesOnly only walks each tree
// as emptying the table or dropping the index walks it: for a table whose indexes are to be
// made anew from its rows, where wrong entries do no harm but a tree that cannot be walked does.
enum class CheckIndexes : bool { kTreesOnly, kAgainstRows };

// Bytes that contradict the format end the table's check with one problem; a table of a kind
// this engine does not handle is a note. Other failures (a read the system refused) are thrown
// as jet::Error.
TableCheckReport checkTable(const Database& db, const TableInfo& table,
                            CheckIndexes indexes = CheckIndexes::kAgainstRows);

// The pages of the file as a whole: no page is held by two of the maps of pages in use (a
// table's pages, a long-value column's pages, an index's pages), nor given as free by the
// global page-usage map, and neither is a table's definition page. Either lets a change of one
// table take a page that another still holds. The indexes of `rebuiltTable` are left out, as
// checkTable's kTreesOnly leaves them. The problems, none for a sound file; failures that are
// not damage are thrown as jet::Error.
std::vector<std::string> checkPageClaims(const Database& db, std::string_view rebuiltTable = {});

}  // namespace jet
