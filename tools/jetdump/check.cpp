#include "jetdump/check.h"

#include <string>
#include <vector>

#include "jet/error.h"
#include "jet/table_check.h"

namespace jetdump {

size_t checkDatabase(const jet::Database& db, std::ostream& out) {
  size_t problems = 0;
  for (const auto& info : db.tables()) {
    if (info.tdefPage == 0) continue;  // views and linked tables keep no rows here
    jet::TableCheckReport found;
    try {
      found = jet::checkTable(db, info);
    } catch (const jet::Error& e) {
      found.problems.push_back(e.what());
    }
    // Access leaves the counts of its own system tables behind (MSysACEs of the Access-written
    // fixtures counts fewer rows than it holds, as mdb-export also reads), so only user tables'
    // counts are held to their rows.
    if (found.readWhole && info.kind == jet::TableKind::kTable &&
        found.rowsRead != found.rowsCounted) {
      found.problems.push_back("the definition counts " + std::to_string(found.rowsCounted) +
                               " rows, the data pages hold " + std::to_string(found.rowsRead));
    }
    if (found.problems.empty()) out << info.name << ": ok\n";
    for (const auto& line : found.problems) out << info.name << ": " << line << '\n';
    for (const auto& line : found.notes) out << info.name << ": note: " << line << '\n';
    problems += found.problems.size();
  }
  std::vector<std::string> claims;
  try {
    claims = jet::checkPageClaims(db);
  } catch (const jet::Error& e) {
    claims.push_back(e.what());
  }
  for (const auto& line : claims) out << "pages: " << line << '\n';
  return problems + claims.size();
}

}  // namespace jetdump
