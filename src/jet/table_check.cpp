#include "jet/table_check.h"

#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_writer.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

// Every page a map lists must lie in the file; the pages themselves are not read. A map at
// page 0, the file's header, is none: Access leaves the long-value free-space maps of some of
// its system tables so.
void readWhole(PageFile& file, const UsageMapRef& ref, const std::string& what) {
  if (ref.page == 0) return;
  const UsageMap map = UsageMap::read(file, ref, file.path() + ": " + what);
  for (std::optional<uint32_t> page = map.next(0); page; page = map.next(*page + 1)) {
  }
}

// The maps of the table's pages and of its long values: the rows do not show them, but every
// change of the table reads them.
void readPageMaps(PageFile& file, const TableDef& table) {
  const std::string what = "table " + table.name;
  readWhole(file, table.ownedPages, what + ", owned-pages map");
  readWhole(file, table.freeSpacePages, what + ", free-space map");
  for (const LongValueMaps& maps : table.longValueMaps) {
    const ColumnDef* column = table.columnByNumber(maps.columnNumber);
    const std::string of = what + ", column " + (column ? column->name : "?");
    readWhole(file, maps.owned, of + ", long-value pages map");
    readWhole(file, maps.free, of + ", long-value free-space map");
  }
}

}  // namespace

TableCheckReport checkTable(const Database& db, const TableInfo& info, CheckIndexes indexes) {
  TableCheckReport report;
  try {
    const TableDef table = db.tableDefAt(info.tdefPage);
    report.rowsCounted = table.rowCount;
    readPageMaps(db.pages(), table);
    for (RowCursor rows = db.scan(table); rows.next();) ++report.rowsRead;
    report.readWhole = true;
    if (indexes == CheckIndexes::kAgainstRows) {
      IndexCheckReport found = checkTableIndexes(db.pages(), table);
      report.problems = std::move(found.problems);
      report.notes = std::move(found.notes);
    } else {
      for (const RealIndex& index : table.realIndexes) indexTreePages(db.pages(), table, index);
    }
  } catch (const Error& e) {
    if (e.code() == ErrorCode::kCorrupt) {
      report.problems.push_back(e.what());
    } else if (e.code() == ErrorCode::kUnsupported) {
      report.notes.push_back(std::string("not checked: ") + e.what());
    } else {
      throw;
    }
  }
  return report;
}

}  // namespace jet
