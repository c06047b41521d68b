#include "jet/table_check.h"

#include <string_view>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_reader.h"
#include "jet/index_writer.h"
#include "jet/page_allocator.h"
#include "jet/tdef_writer.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

// Reads the map at `ref` whole: every page it lists must lie in the file, and a long-value map
// must list only long-value pages, since emptying the table gives back every page it lists. A
// map at page 0, the file's header, is none: Access leaves the long-value free-space maps of
// some of its system tables so.
void readWhole(PageFile& file, const UsageMapRef& ref, const std::string& what,
               bool longValuePages = false) {
  if (ref.page == 0) return;
  const UsageMap map = UsageMap::read(file, ref, file.path() + ": " + what);
  for (std::optional<uint32_t> page = map.next(0); page; page = map.next(*page + 1)) {
    if (!longValuePages) continue;
    const PageRef bytes = file.read(*page, "long-value page");
    if ((*bytes)[0] != kPageTypeData ||
        decodeU32(&(*bytes)[kDataPageOwnerOffset]) != kLongValueOwner) {
      throw Error(ErrorCode::kCorrupt, file.path() + ": " + what + ": page " +
                                           std::to_string(*page) + " is not a long-value page");
    }
  }
}

// The maps of the table's pages, of its long values and of its indexes: the rows do not show
// them, but every change of the table reads them. Of indexes whose entries do not matter
// (kTreesOnly), whose maps go with them or are emptied, only the form of the maps is read.
void readPageMaps(PageFile& file, const TableDef& table, CheckIndexes indexes) {
  const std::string what = "table " + table.name;
  readWhole(file, table.ownedPages, what + ", owned-pages map");
  readWhole(file, table.freeSpacePages, what + ", free-space map");
  for (const LongValueMaps& maps : table.longValueMaps) {
    const ColumnDef* column = table.columnByNumber(maps.columnNumber);
    const std::string of = what + ", column " + (column ? column->name : "?");
    readWhole(file, maps.owned, of + ", long-value pages map", true);
    readWhole(file, maps.free, of + ", long-value free-space map");
  }
  for (const RealIndex& index : table.realIndexes) {
    const UsageMapRef map{index.usageMapPage, index.usageMapRow};
    const std::string of = what + ", " + describeIndex(table, index) + ", usage map";
    if (indexes == CheckIndexes::kAgainstRows) {
      readWhole(file, map, of);
    } else if (map.page != 0) {
      UsageMap::read(file, map, file.path() + ": " + of);
    }
  }
}

// Who holds which page, as the maps of pages in use say: the first holder of each page.
class PageClaims {
 public:
  explicit PageClaims(PageFile& file)
      : file_(file),
        free_(freePagesOf(file)),
        freeMapPageTold_(free_.size()),
        holder_(file.pageCount(), kNobody) {}

  // Problems beyond these many say nothing new.
  static constexpr size_t kEnough = 20;

  // `what` holds `page`: a problem when another holds it too, or the global map gives it as free.
  void claim(uint32_t page, const std::string& what, std::vector<std::string>& problems) {
    if (page >= holder_.size() || problems.size() >= kEnough) return;  // past the end: see the map
    if (free_[page]) {
      problems.push_back(what + " holds page " + std::to_string(page) +
                         ", which the global page-usage map gives as free");
    }
    if (holder_[page] != kNobody && names_[holder_[page]] != what) {
      problems.push_back(what + " holds page " + std::to_string(page) + ", which " +
                         names_[holder_[page]] + " holds too");
    }
    if (holder_[page] == kNobody) holder_[page] = name(what);
  }
  void claimMap(const UsageMapRef& ref, const std::string& what,
                std::vector<std::string>& problems) {
    if (ref.page == 0) return;
    const UsageMap map = UsageMap::read(file_, ref, file_.path() + ": " + what);
    keepsMapOn(ref.page, what, problems);
    for (std::optional<uint32_t> page = map.next(0); page; page = map.next(*page + 1)) {
      claim(*page, what, problems);
    }
  }
  // The page of a map is in use too, though it holds the maps of other tables beside: a problem
  // only when the global map gives it as free, told for the first map found there.
  void keepsMapOn(uint32_t page, const std::string& what, std::vector<std::string>& problems) {
    if (page >= free_.size() || problems.size() >= kEnough) return;
    if (free_[page] && !freeMapPageTold_[page]) {
      freeMapPageTold_[page] = true;
      problems.push_back(what + " keeps its page map on page " + std::to_string(page) +
                         ", which the global page-usage map gives as free");
    }
  }

 private:
  static constexpr uint32_t kNobody = UINT32_MAX;
  uint32_t name(const std::string& what) {
    if (names_.empty() || names_.back() != what) names_.push_back(what);
    return uint32_t(names_.size() - 1);
  }

  PageFile& file_;
  std::vector<bool> free_;
  std::vector<bool> freeMapPageTold_;
  std::vector<uint32_t> holder_;  // an index into names_, or kNobody
  std::vector<std::string> names_;
};

}  // namespace

TableCheckReport checkTable(const Database& db, const TableInfo& info, CheckIndexes indexes) {
  TableCheckReport report;
  try {
    const TableDef table = db.tableDefAt(info.tdefPage);
    report.rowsCounted = table.rowCount;
    readPageMaps(db.pages(), table, indexes);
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

std::vector<std::string> checkPageClaims(const Database& db, std::string_view rebuiltTable) {
  std::vector<std::string> problems;
  try {
    PageClaims claims(db.pages());
    for (const TableInfo& info : db.tables()) {
      if (info.tdefPage == 0 || problems.size() >= PageClaims::kEnough) continue;
      const TableDef table = db.tableDefAt(info.tdefPage);
      const std::string what = "table " + table.name;
      for (uint32_t page : tableDefChain(db.pages(), table.tdefPage)) {
        claims.claim(page, what + " (its definition)", problems);
      }
      claims.claimMap(table.ownedPages, what, problems);
      for (const LongValueMaps& maps : table.longValueMaps) {
        const ColumnDef* column = table.columnByNumber(maps.columnNumber);
        claims.claimMap(maps.owned, what + ", column " + (column ? column->name : "?"), problems);
      }
      if (!rebuiltTable.empty() && info.kind == TableKind::kTable &&
          sameName(info.name, rebuiltTable)) {
        continue;
      }
      for (const RealIndex& index : table.realIndexes) {
        claims.claimMap({index.usageMapPage, index.usageMapRow},
                        what + ", " + describeIndex(table, index), problems);
      }
    }
  } catch (const Error& e) {
    if (e.code() != ErrorCode::kCorrupt) throw;
    problems.push_back(e.what());
  }
  return problems;
}

}  // namespace jet
