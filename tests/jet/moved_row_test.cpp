// Rows another writer moved when they grew (a pointer slot and the row's new home elsewhere):
// the catalogues' own MSysObjects rows of FILMY are such rows, and every structure change of
// FILMY rewrites that row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/page_file.h"
#include "jet/table_def.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Live pointer slots and their new homes (slots marked deleted alone) among the pages of `table`.
struct MovedSlots {
  int pointers = 0;
  int homes = 0;
};

MovedSlots movedSlots(const jet::Database& db, const std::string& table) {
  MovedSlots out;
  jet::TableDef def = db.tableDef(table);
  for (uint32_t n = 2; n < db.pages().pageCount(); ++n) {
    jet::PageRef ref = db.pages().read(n);
    if ((*ref)[0] != jet::kPageTypeData) continue;
    jet::DataPage page(ref, n, db.path(), "page");
    if (page.owner() != def.tdefPage) continue;
    for (uint16_t r = 0; r < page.rowCount(); ++r) {
      uint16_t flags = page.slotWord(r) & (jet::kRowDeletedFlag | jet::kRowPointerFlag);
      if (flags == jet::kRowPointerFlag) ++out.pointers;
      if (flags == jet::kRowDeletedFlag) ++out.homes;
    }
  }
  return out;
}

std::vector<std::string> tableNames(const jet::Database& db) {
  std::vector<std::string> names;
  for (const jet::TableInfo& t : db.tables()) names.push_back(t.name);
  std::sort(names.begin(), names.end());  // a rewritten catalogue row comes later in a scan
  return names;
}

void expectIndexesConsistent(const jet::Database& db) {
  for (const jet::TableInfo& t : db.tables()) {
    if (t.tdefPage == 0) continue;
    jet::IndexCheckReport report = jet::checkTableIndexes(db, db.tableDef(t.name));
    EXPECT_TRUE(report.consistent()) << t.name << ": " << report.problems.front();
  }
}

TEST(MovedRows, StructureChangesOfAFilmsTableWhoseCatalogueRowWasMoved) {
  fs::path path =
      testsupport::writableCopy(testsupport::fixture("catalogues/default.mdb"), "moved");
  REQUIRE_FIXTURE(path);
  std::vector<std::string> before;
  {
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    before = tableNames(db);
    ASSERT_GT(movedSlots(db, "MSysObjects").pointers, 0) << "the fixture no longer has moved rows";
    int homes = movedSlots(db, "MSysObjects").homes;

    jet::ColumnSpec added;
    added.name = "NOWA";
    added.type = jet::ColumnType::kLong;
    db.addColumn("FILMY", added);  // rewrites the moved catalogue row of FILMY
    MovedSlots after = movedSlots(db, "MSysObjects");
    EXPECT_EQ(after.homes, homes - 1) << "the moved row's new home must be freed with its pointer";

    jet::ColumnProperties required;
    required.required = true;
    db.setColumnProperties("FILMY", "NOWA", required);
    for (const jet::LogicalIndex& ix : db.tableDef("FILMY").logicalIndexes) {
      db.dropIndex("FILMY", ix.name);
    }
    db.dropColumn("FILMY", "KRAJ");
    db.deleteAllRows("FILMY");
    db.flush();
  }
  jet::Database db = jet::Database::open(path.string());
  EXPECT_EQ(tableNames(db), before);
  jet::TableDef films = db.tableDef("FILMY");
  ASSERT_NE(films.findColumn("NOWA"), nullptr);
  EXPECT_EQ(films.findColumn("NOWA")->properties.required, true);
  EXPECT_EQ(films.findColumn("KRAJ"), nullptr);
  EXPECT_TRUE(films.logicalIndexes.empty());
  expectIndexesConsistent(db);
}

}  // namespace
