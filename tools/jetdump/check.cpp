#include "jetdump/check.h"

#include <string>
#include <vector>

#include "jet/error.h"
#include "jet/index_check.h"

namespace jetdump {
namespace {

struct TableFindings {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

TableFindings checkTable(const jet::Database& db, const jet::TableInfo& info) {
  TableFindings found;
  jet::TableDef table = db.tableDefAt(info.tdefPage);
  uint64_t rows = 0;
  for (jet::RowCursor cursor = db.scan(table); cursor.next();) ++rows;
  // Access leaves the counts of its own system tables behind (MSysACEs of the Access-written
  // fixtures counts fewer rows than it holds, as mdb-export also reads), so only user tables'
  // counts are held to their rows.
  if (info.kind == jet::TableKind::kTable && rows != table.rowCount) {
    found.problems.push_back("the definition counts " + std::to_string(table.rowCount) +
                             " rows, the data pages hold " + std::to_string(rows));
  }
  jet::IndexCheckReport report = jet::checkTableIndexes(db.pages(), table);
  found.problems.insert(found.problems.end(), report.problems.begin(), report.problems.end());
  found.notes = std::move(report.notes);
  return found;
}

}  // namespace

size_t checkDatabase(const jet::Database& db, std::ostream& out) {
  size_t problems = 0;
  for (const auto& info : db.tables()) {
    if (info.tdefPage == 0) continue;  // views and linked tables keep no rows here
    TableFindings found;
    try {
      found = checkTable(db, info);
    } catch (const jet::Error& e) {
      // A table this engine does not handle is not damage; it is said, not counted.
      if (e.code() == jet::ErrorCode::kUnsupported) {
        found.notes.push_back(std::string("not checked: ") + e.what());
      } else {
        found.problems.push_back(e.what());
      }
    }
    if (found.problems.empty()) out << info.name << ": ok\n";
    for (const auto& line : found.problems) out << info.name << ": " << line << '\n';
    for (const auto& line : found.notes) out << info.name << ": note: " << line << '\n';
    problems += found.problems.size();
  }
  return problems;
}

}  // namespace jetdump
