// Page allocation through the global map, usage-map changes and data-page rows, on copies of
// Access-written files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/data_page_writer.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_writer.h"
#include "jet/page_allocator.h"
#include "jet/table_rows.h"
#include "jet/usage_map.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using jet::Page;
using jet::PageFile;
using jet::UsageMapRef;

fs::path writableCopy(const std::string& fixtureName, const std::string& test,
                      const std::string& folder = "access") {
  return testsupport::writableCopy(testsupport::fixture(folder + "/" + fixtureName), test);
}

// The pages the global map calls free, inside the file.
std::vector<uint32_t> freePages(PageFile& file) {
  std::vector<uint32_t> out;
  jet::UsageMap map = jet::UsageMap::read(file, {1, 0}, "global map");
  if (map.type() == jet::kUsageMapInline) {
    // Bits past the end of the file are set by convention; UsageMap refuses to list those, so
    // look at the raw row.
    jet::DataPage page(file.read(1), 1, file.path(), "page");
    auto row = page.row(0);
    uint32_t start = jet::decodeU32(&row[1]);
    for (size_t bit = 0; bit < (row.size() - 5) * 8; ++bit) {
      uint32_t p = start + uint32_t(bit);
      if (p < file.pageCount() && ((row[5 + bit / 8] >> (bit % 8)) & 1)) out.push_back(p);
    }
    return out;
  }
  return map.pages();
}

std::vector<uint8_t> rowOf(PageFile& file, uint32_t page, uint16_t row) {
  jet::DataPage p(file.read(page), page, file.path(), "page");
  auto bytes = p.row(row);
  return {bytes.begin(), bytes.end()};
}

// Takes the room left on page 1 with a row of its own, so that the global map cannot grow there.
void fillPageOne(PageFile& file) {
  Page& page1 = file.modify(1);
  std::vector<uint8_t> filler(jet::decodeU16(&page1[2]) - 2, 0);
  jet::insertRow(page1, filler, {file.path(), 1, "page"});
}

// Makes row `row` of page `page` an empty map of the reference form: no bitmap page yet.
void makeEmptyReferenceMap(PageFile& file, uint32_t page, uint16_t row) {
  Page& bytes = file.modify(page);
  jet::PagePlace place{file.path(), page, "page"};
  jet::resizeRow(bytes, row, 5, place);
  auto map = jet::rowBytes(bytes, row, place);
  std::fill(map.begin(), map.end(), 0);
  map[0] = jet::kUsageMapReference;
}

// Free space must always equal what the layout leaves, and rows stay packed in slot order.
void expectConsistentDataPage(PageFile& file, uint32_t number) {
  jet::DataPage page(file.read(number), number, file.path(), "page");
  size_t end = jet::kPageSize, bytes = 0;
  for (uint16_t i = 0; i < page.rowCount(); ++i) {
    size_t start = page.slotWord(i) & jet::kRowOffsetMask;
    ASSERT_LE(start, end) << "page " << number << " row " << i;
    bytes += end - start;
    end = start;
  }
  EXPECT_EQ(jet::decodeU16(&page.bytes()[2]), jet::kPageSize - 14 - 2 * page.rowCount() - bytes)
      << "page " << number;
}

// --- PageAllocator ---

TEST(PageAllocator, ReusesFreePagesInsideTheFileInOrderThenAppends) {
  fs::path path = writableCopy("indexTestV2000.mdb", "alloc_reuse");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  ASSERT_EQ(freePages(file), (std::vector<uint32_t>{38, 39, 59}));  // left by dropped indexes
  uint32_t end = file.pageCount();
  jet::PageAllocator pages(file);
  EXPECT_EQ(pages.allocate(), 38u);
  EXPECT_EQ(std::count(file.read(38)->begin(), file.read(38)->end(), 0), long(jet::kPageSize))
      << "a reused page must come zero-filled";
  EXPECT_EQ(pages.allocate(), 39u);
  EXPECT_EQ(pages.allocate(), 59u);
  EXPECT_EQ(pages.allocate(), end);
  EXPECT_EQ(file.pageCount(), end + 1);
  EXPECT_TRUE(freePages(file).empty());
  pages.release(39);
  EXPECT_EQ(freePages(file), (std::vector<uint32_t>{39}));
  EXPECT_EQ(pages.allocate(), 39u);
  EXPECT_THROW(pages.release(1), jet::Error);
  EXPECT_THROW(pages.release(file.pageCount()), jet::Error);
}

// emptyJet4's map covers 512 pages; appending past them lengthens row 0 and moves row 1, which
// must keep its bytes; pages past the end stay marked free, allocated ones not.
TEST(PageAllocator, GrowsTheGlobalMapWhenTheFileOutgrowsIt) {
  fs::path path = writableCopy("emptyJet4.mdb", "alloc_grow");
  REQUIRE_FIXTURE(path);
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    std::vector<uint8_t> row1 = rowOf(file, 1, 1);
    ASSERT_EQ(rowOf(file, 1, 0).size(), 69u);
    jet::PageAllocator pages(file);
    for (uint32_t expected = file.pageCount(); expected < 600; ++expected) {
      ASSERT_EQ(pages.allocate(), expected);
    }
    EXPECT_GT(rowOf(file, 1, 0).size(), 69u);
    EXPECT_EQ(rowOf(file, 1, 1), row1);
    expectConsistentDataPage(file, 1);
    EXPECT_TRUE(freePages(file).empty());
    auto row0 = rowOf(file, 1, 0);
    for (size_t byte = 600 / 8 + 1; byte < row0.size() - 5; ++byte) {
      ASSERT_EQ(row0[5 + byte], 0xFF) << "pages past the end must read as free";
    }
    pages.release(550);
    file.flush();
  }
  PageFile again(path.string(), jet::OpenMode::kReadOnly);
  EXPECT_EQ(again.pageCount(), 600u);
  EXPECT_EQ(freePages(again), (std::vector<uint32_t>{550}));
}

// Whether each page below `end` is free by the raw global map (inline form); pages the map does
// not reach read as not free, past the end of the file included.
std::vector<bool> globalStates(PageFile& file, uint32_t end) {
  std::vector<uint8_t> row = rowOf(file, 1, 0);
  EXPECT_EQ(row[0], jet::kUsageMapInline);
  uint32_t start = jet::decodeU32(&row[1]);
  std::vector<bool> out(end, false);
  for (uint32_t p = start; p < end && p - start < (row.size() - 5) * 8; ++p) {
    out[p] = (row[5 + (p - start) / 8] >> ((p - start) % 8)) & 1;
  }
  return out;
}

// Another writer's catalogue whose global map starts at page 1024, with no free page inside the
// file: releasing pages below the start moves it down, each time keeping every page's state,
// and allocation hands the released pages back lowest first.
TEST(PageAllocator, ReleasesPagesBelowTheStartOfTheGlobalMap) {
  fs::path path = writableCopy("default-2000.mdb", "alloc_below_start", "catalogues");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  ASSERT_EQ(jet::decodeU32(&rowOf(file, 1, 0)[1]), 1024u);
  ASSERT_TRUE(freePages(file).empty());
  std::vector<uint8_t> row1 = rowOf(file, 1, 1);
  uint32_t end = file.pageCount();
  // Past the end of the file, up to the end of the original bitmap, everything reads free.
  const uint32_t mapEnd = 1024 + uint32_t(rowOf(file, 1, 0).size() - 5) * 8;
  std::vector<bool> expected = globalStates(file, mapEnd);
  jet::PageAllocator pages(file);
  // Inside the old window, just below it, far below it, the lowest page that can be released.
  for (uint32_t released : {1100u, 1023u, 570u, 2u}) {
    SCOPED_TRACE("page " + std::to_string(released));
    pages.release(released);
    expected[released] = true;
    EXPECT_EQ(globalStates(file, mapEnd), expected);
    EXPECT_LE(jet::decodeU32(&rowOf(file, 1, 0)[1]), released);
    EXPECT_EQ(jet::UsageMap::read(file, {1, 0}, "global map").next(0), released);
  }
  EXPECT_EQ(freePages(file), (std::vector<uint32_t>{2, 570, 1023, 1100}));
  EXPECT_EQ(rowOf(file, 1, 1), row1);
  expectConsistentDataPage(file, 1);
  for (uint32_t again : {2u, 570u, 1023u, 1100u}) EXPECT_EQ(pages.allocate(), again);
  EXPECT_EQ(pages.allocate(), end);
  EXPECT_TRUE(freePages(file).empty());
  file.flush();
}

// With no room on page 1 to move the start down, the map turns into the reference form instead.
TEST(PageAllocator, ReleaseBelowTheStartOfAFullMapPageTurnsToReferenceForm) {
  fs::path path = writableCopy("default-2000.mdb", "alloc_below_start_full", "catalogues");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  fillPageOne(file);
  jet::PageAllocator pages(file);
  pages.release(570);
  ASSERT_EQ(jet::UsageMap::read(file, {1, 0}, "global").type(), jet::kUsageMapReference);
  EXPECT_EQ(freePages(file), (std::vector<uint32_t>{570}));
  EXPECT_EQ(pages.allocate(), 570u);
}

// Deleting every row gives each map's pages back at once. The file must come out as when the
// pages go back one at a time, the way any single page is given back: tables with inline maps
// and with reference maps (the independent writer's catalogue), data and long-value pages,
// indexes of several levels; and the catalogue once more with no room left on page 1, so that
// its global map, which starts above the table's first pages, turns into the reference form as
// they go back and takes the rest in that form.
TEST(PageAllocator, DeletingAllRowsWritesWhatGivingEachPageBackWrites) {
  struct Case {
    std::string folder, fixture;
    bool fullPageOne;
  };
  const std::vector<Case> cases{
      {"catalogues", "default-2000.mdb", false},   {"catalogues", "default-2000.mdb", true},
      {"access", "compIndexTestV2000.mdb", false}, {"access", "indexTestV2000.mdb", false},
      {"access", "overflowTestV2000.mdb", false},  {"access", "testV2000.mdb", false}};
  auto pageByPage = [](jet::Database& db, const std::string& name) {
    PageFile& file = db.pages();
    jet::TableDef t = db.tableDef(name);
    jet::PageAllocator pages(file);
    for (const jet::RealIndex& ix : t.realIndexes) jet::IndexWriter(file, pages, t, ix).clear();
    auto giveBack = [&](const UsageMapRef& map, bool release) {
      for (uint32_t page : jet::UsageMap::read(file, map, name).pages()) {
        jet::removeFromUsageMap(file, map, page);
        if (release) pages.release(page);
      }
    };
    for (const jet::LongValueMaps& lv : t.longValueMaps) {
      giveBack(lv.free, false);
      giveBack(lv.owned, true);
    }
    giveBack(t.freeSpacePages, false);
    giveBack(t.ownedPages, true);
    t.rowCount = 0;
    jet::storeTableCounters(file, t);
  };
  auto fillPageOneOf = [](const fs::path& path) {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    fillPageOne(file);
    file.flush();
  };
  int compared = 0;
  for (const Case& c : cases) {
    const fs::path source = testsupport::fixture(c.folder + "/" + c.fixture);
    REQUIRE_FIXTURE(source);
    std::vector<std::string> tables;
    {
      const jet::Database db = jet::Database::open(source.string());
      for (const jet::TableInfo& t : db.tables()) {
        if (t.kind == jet::TableKind::kTable && db.tableDef(t.name).rowCount > 0) {
          tables.push_back(t.name);
        }
      }
    }
    for (const std::string& table : tables) {
      SCOPED_TRACE(c.fixture + ", table " + table + (c.fullPageOne ? ", page 1 full" : ""));
      const fs::path atOnce = writableCopy(c.fixture, "delete_all_at_once", c.folder);
      const fs::path oneByOne = writableCopy(c.fixture, "delete_all_one_by_one", c.folder);
      if (c.fullPageOne) {
        fillPageOneOf(atOnce);
        fillPageOneOf(oneByOne);
      }
      {
        jet::Database db = jet::Database::open(atOnce.string(), jet::OpenMode::kReadWrite);
        db.deleteAllRows(table);
        db.flush();
      }
      {
        jet::Database db = jet::Database::open(oneByOne.string(), jet::OpenMode::kReadWrite);
        pageByPage(db, table);
        db.flush();
      }
      EXPECT_TRUE(testsupport::readBytes(atOnce) == testsupport::readBytes(oneByOne));
      if (c.fullPageOne && table == "FILMY") {
        PageFile file(atOnce.string(), jet::OpenMode::kReadOnly);
        EXPECT_EQ(jet::UsageMap::read(file, {1, 0}, "global").type(), jet::kUsageMapReference);
      }
      ++compared;
    }
  }
  EXPECT_GE(compared, 8);
}

// The operations that give pages back work on such a catalogue: every row deleted, the file
// reopens with an empty table and clean indexes, and rows go in again.
TEST(PageAllocator, DeletesAllRowsOfACatalogueWhoseGlobalMapStartsLate) {
  fs::path path = writableCopy("default-2000.mdb", "alloc_below_start_db", "catalogues");
  REQUIRE_FIXTURE(path);
  auto expectClean = [](const jet::Database& db) {
    jet::IndexCheckReport report = jet::checkTableIndexes(db, db.tableDef("FILMY"));
    EXPECT_TRUE(report.consistent()) << ::testing::PrintToString(report.problems);
  };
  std::vector<std::vector<jet::Value>> kept;
  {
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    jet::TableDef films = db.tableDef("FILMY");
    ASSERT_GT(films.rowCount, 3u);
    for (jet::RowCursor rows = db.scan(films); kept.size() < 3 && rows.next();) {
      kept.push_back(rows.values());
    }
    db.deleteAllRows("FILMY");
    db.flush();
  }
  {
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    jet::TableDef films = db.tableDef("FILMY");
    EXPECT_EQ(films.rowCount, 0u);
    EXPECT_FALSE(db.scan(films).next());
    expectClean(db);
    jet::TableWriter writer = db.openTable("FILMY");
    for (std::vector<jet::Value> row : kept) writer.insert(row);
    writer.finish();
    db.flush();
  }
  jet::Database db = jet::Database::open(path.string());
  jet::TableDef films = db.tableDef("FILMY");
  EXPECT_EQ(films.rowCount, kept.size());
  size_t count = 0;
  for (jet::RowCursor rows = db.scan(films); rows.next();) ++count;
  EXPECT_EQ(count, kept.size());
  expectClean(db);
}

// When page 1 has no room left for a longer map, the map turns into the reference form: free
// pages stay free, allocated ones stay allocated, and allocation goes on.
TEST(PageAllocator, TurnsTheGlobalMapIntoReferenceFormWhenPage1IsFull) {
  fs::path path = writableCopy("emptyJet4.mdb", "alloc_to_ref");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  jet::PageAllocator pages(file);
  fillPageOne(file);
  std::vector<uint8_t> row1 = rowOf(file, 1, 1);
  std::vector<uint32_t> got;
  while (file.pageCount() < 530) got.push_back(pages.allocate());
  pages.release(got[5]);
  ASSERT_EQ(jet::UsageMap::read(file, {1, 0}, "global").type(), jet::kUsageMapReference);
  EXPECT_EQ(freePages(file), (std::vector<uint32_t>{got[5]}));
  EXPECT_EQ(rowOf(file, 1, 1), row1);
  expectConsistentDataPage(file, 1);
  EXPECT_EQ(pages.allocate(), got[5]);
  uint32_t end = file.pageCount();
  EXPECT_EQ(pages.allocate(), end);
  EXPECT_TRUE(freePages(file).empty());
  std::sort(got.begin(), got.end());
  EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a page given twice";
}

// A bitmap page of a reference map begins 05 01 00 00, as in the catalogues written by another
// writer: the pages made when the global map turns into that form begin so too.
TEST(PageAllocator, NewBitmapPagesBeginAsTheCataloguesOnes) {
  fs::path path = writableCopy("emptyJet4.mdb", "alloc_bitmap_head");
  REQUIRE_FIXTURE(path);
  std::string catalogue = testsupport::readBytes(testsupport::fixture("catalogues/default.mdb"));
  if (catalogue.empty()) GTEST_SKIP() << "shared fixture catalogues/default.mdb not found";
  const std::string head("\x05\x01\x00\x00", 4);
  size_t theirs = 0;
  for (size_t at = 0; at < catalogue.size(); at += jet::kPageSize) {
    if (catalogue[at] != 0x05) continue;
    ++theirs;
    EXPECT_EQ(catalogue.substr(at, 4), head) << "catalogue page " << at / jet::kPageSize;
  }
  ASSERT_GT(theirs, 0u) << "the catalogue has no bitmap page";

  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  jet::PageAllocator pages(file);
  fillPageOne(file);
  uint32_t last = 0;
  while (file.pageCount() < 530) last = pages.allocate();
  pages.release(last);  // a free page: its range gets a bitmap page
  jet::UsageMap global = jet::UsageMap::read(file, {1, 0}, "global");
  ASSERT_EQ(global.type(), jet::kUsageMapReference);
  ASSERT_FALSE(global.bitmapPages().empty());
  for (uint32_t number : global.bitmapPages()) {
    jet::PageRef page = file.read(number);
    EXPECT_EQ(std::string(page->begin(), page->begin() + 4), head) << "bitmap page " << number;
  }
}

// The reference form of the global map (a list of bitmap pages; a range without one has no free
// page): releasing a page gives its range a bitmap page, allocating takes the page back.
TEST(PageAllocator, WorksWithAReferenceFormGlobalMap) {
  fs::path path = writableCopy("testV2000.mdb", "alloc_ref");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  makeEmptyReferenceMap(file, 1, 0);  // the global map
  jet::PageAllocator pages(file);
  uint32_t end = file.pageCount();
  EXPECT_EQ(pages.allocate(), end);
  pages.release(100);
  EXPECT_EQ(freePages(file), (std::vector<uint32_t>{100}));
  EXPECT_EQ(file.pageCount(), end + 2) << "one page for the new bitmap page";
  EXPECT_EQ(pages.allocate(), 100u);
  EXPECT_TRUE(freePages(file).empty());
}

// testRefGlobalV2000 carries a global map marked as reference form whose only entry, the last,
// names no page of the file; its range begins past what a 2 GB file can hold, so it lists none of
// the file's pages and allocation goes on as in any reference map without free pages. An entry of
// a range a file can reach that names no bitmap page of its own is damage, also where the file has
// not reached the range yet (it would, growing): allocation and the free-page list refuse it,
// naming the file, and change nothing.
TEST(PageAllocator, IgnoresReferenceEntriesNoFileReachesAndRefusesBadOnes) {
  const auto setEntry = [](PageFile& file, size_t k, uint32_t page) {
    auto row = jet::rowBytes(file.modify(1), 0, {file.path(), 1, "page"});
    jet::encodeU32(&row[1 + 4 * k], page);
  };
  const auto entry = [](PageFile& file, size_t k) {
    return jet::decodeU32(&rowOf(file, 1, 0)[1 + 4 * k]);
  };
  struct Case {
    const char* what;
    std::function<void(PageFile&)> damage;  // nothing: the fixture's map
  };
  const Case cases[] = {
      {"the fixture's map, its last entry past 2 GB", nullptr},
      {"range 0 names a page past the end of the file",
       [&](PageFile& file) { setEntry(file, 0, 0x00FFFFFF); }},
      {"range 0 names a table definition", [&](PageFile& file) { setEntry(file, 0, 2); }},
      {"range 1, not reached yet, names a page past the end of the file",
       [&](PageFile& file) { setEntry(file, 1, 0xFFFFFF80); }},
      {"range 1, not reached yet, names the bitmap page of range 0",
       [&](PageFile& file) {
         jet::PageAllocator(file).release(100);  // gives range 0 a bitmap page
         setEntry(file, 1, entry(file, 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path path = writableCopy("testRefGlobalV2000.mdb", "alloc_ref_entries");
    REQUIRE_FIXTURE(path);
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    if (c.damage) c.damage(file);
    jet::PageAllocator pages(file);
    const uint32_t end = file.pageCount();
    const Page page1 = *file.read(1);
    if (!c.damage) {
      EXPECT_TRUE(freePages(file).empty());
      EXPECT_EQ(pages.allocate(), end);
      pages.release(100);
      EXPECT_EQ(freePages(file), (std::vector<uint32_t>{100}));
      EXPECT_EQ(pages.allocate(), 100u);
      EXPECT_TRUE(freePages(file).empty());
      continue;
    }
    const auto expectRefused = [&](const char* what, const std::function<void()>& action) {
      try {
        action();
        ADD_FAILURE() << what << " through a damaged map";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::ErrorCode::kCorrupt) << what;
        EXPECT_NE(std::string(e.what()).find("testRefGlobalV2000.mdb"), std::string::npos)
            << e.what();
      }
    };
    expectRefused("allocated", [&] { pages.allocate(); });
    expectRefused("listed the free pages", [&] { jet::freePagesOf(file); });
    EXPECT_EQ(file.pageCount(), end);
    EXPECT_EQ(*file.read(1), page1);
  }
}

// A global map whose row 0 is deleted, or whose form is neither inline nor reference, is damage:
// taking a page, giving one back and listing the free pages refuse it, naming the file, and
// change nothing. Read as an inline map, its bytes would hand out pages that are in use.
TEST(PageAllocator, RefusesAGlobalMapThatIsDeletedOrOfNoKnownForm) {
  const struct {
    const char* what;
    std::function<void(Page&)> damage;
  } cases[] = {
      {"row 0 deleted",
       [](Page& page1) {
         const size_t slot = jet::kDataPageSlotsOffset;
         jet::encodeU16(&page1[slot],
                        uint16_t(jet::decodeU16(&page1[slot]) | jet::kRowDeletedFlag));
       }},
      {"a form byte of 2",
       [](Page& page1) { page1[jet::decodeU16(&page1[jet::kDataPageSlotsOffset])] = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path path = writableCopy("emptyJet4.mdb", "alloc_bad_global");
    REQUIRE_FIXTURE(path);
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    c.damage(file.modify(1));
    const uint32_t end = file.pageCount();
    const Page page1 = *file.read(1);
    jet::PageAllocator pages(file);
    for (const auto& [action, run] :
         std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"allocated", [&] { pages.allocate(); }},
             {"released", [&] { pages.release(end - 1); }},
             {"listed the free pages", [&] { jet::freePagesOf(file); }}}) {
      try {
        run();
        ADD_FAILURE() << action << " through a damaged map";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::ErrorCode::kCorrupt) << action;
        EXPECT_NE(std::string(e.what()).find("emptyJet4.mdb"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(file.pageCount(), end);
    EXPECT_EQ(*file.read(1), page1);
  }
}

// The pages a reference map's bitmap page gives as free, those of the header and of page 1 and
// those past the end of the file aside: only pages inside the file are listed and handed out,
// and once they are taken the file grows. The page added is in use: the map lists it no more,
// and no allocator hands it out again. The allocator that gave page 100 back searches from there;
// one made afresh, as on the next opening, searches from page 0.
TEST(PageAllocator, AReferenceMapHandsOutOnlyFreePagesInsideTheFile) {
  for (const bool afresh : {false, true}) {
    SCOPED_TRACE(afresh ? "an allocator made afresh" : "the allocator that gave page 100 back");
    fs::path path = writableCopy("testV2000.mdb", "alloc_ref_outside");
    REQUIRE_FIXTURE(path);
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    makeEmptyReferenceMap(file, 1, 0);  // the global map
    jet::PageAllocator pages(file);
    pages.release(100);  // gives range 0 a bitmap page
    const uint32_t bitmap = jet::decodeU32(&rowOf(file, 1, 0)[1]);
    const uint32_t end = file.pageCount();
    {
      Page& bits = file.modify(bitmap);
      for (uint32_t p : {0u, 1u}) {
        bits[jet::kUsageBitmapPageHeader + p / 8] |= uint8_t(1u << (p % 8));
      }
      for (uint32_t p = end; p < end + 100; ++p) {
        bits[jet::kUsageBitmapPageHeader + p / 8] |= uint8_t(1u << (p % 8));
      }
    }
    std::vector<uint32_t> listed;
    const std::vector<bool> free = jet::freePagesOf(file);
    for (uint32_t p = 0; p < free.size(); ++p) {
      if (free[p]) listed.push_back(p);
    }
    EXPECT_EQ(listed, (std::vector<uint32_t>{100}));
    jet::PageAllocator fresh(file);
    jet::PageAllocator& taking = afresh ? fresh : pages;
    EXPECT_EQ(taking.allocate(), 100u);
    EXPECT_EQ(taking.allocate(), end);
    EXPECT_EQ(file.pageCount(), end + 1);
    EXPECT_FALSE(jet::freePagesOf(file)[end]);
    EXPECT_EQ(jet::PageAllocator(file).allocate(), end + 1);
  }
}

// In a file past 128 MB, pages given back are taken again before the file grows: near the end
// of the first range, the last of them in the last byte of its bitmap page; and in the second
// range while the first has no bitmap page at all.
TEST(PageAllocator, AReferenceMapHandsOutTheFreePagesOfEveryRange) {
  constexpr uint32_t kRange = jet::kPagesPerBitmapPage;
  const struct {
    const char* name;
    std::vector<uint32_t> given;
  } cases[] = {
      {"the last pages of the first range", {kRange - 9, kRange - 8, kRange - 1}},
      {"pages of the second range only", {kRange + 5, kRange + 39}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = writableCopy("testV2000.mdb", "alloc_ref_ranges");
    REQUIRE_FIXTURE(path);
    fs::resize_file(path, uint64_t(kRange + 40) * jet::kPageSize);  // sparse: costs no disk
    {
      PageFile file(path.string(), jet::OpenMode::kReadWrite);
      makeEmptyReferenceMap(file, 1, 0);  // the global map
      jet::PageAllocator pages(file);
      for (uint32_t page : c.given) pages.release(page);
      const uint32_t end = file.pageCount();
      for (uint32_t page : c.given) EXPECT_EQ(pages.allocate(), page);
      EXPECT_EQ(pages.allocate(), end);
    }
    fs::remove(path);
  }
}

// Pages given back together to a reference map, below pages taken since, are the next ones
// taken, lowest first.
TEST(PageAllocator, PagesGivenBackTogetherToAReferenceMapAreTakenAgainFirst) {
  fs::path path = writableCopy("testRefGlobalV2000.mdb", "alloc_ref_together");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  jet::PageAllocator pages(file);
  for (int i = 0; i < 3; ++i) pages.allocate();
  const std::vector<uint32_t> given = {200, 201, 300};
  pages.release(given);  // gives range 0 a bitmap page at the end
  for (uint32_t page : given) EXPECT_EQ(pages.allocate(), page);
  const uint32_t end = file.pageCount();
  EXPECT_EQ(pages.allocate(), end);
}

// The inline map turning into the reference form keeps the pages it gave as free: here another
// writer's catalogue with no room left on page 1, a page free inside the map's window and one
// given back below its start, which makes the change.
TEST(PageAllocator, TurningIntoReferenceFormKeepsTheFreePages) {
  fs::path path = writableCopy("default-2000.mdb", "alloc_to_ref_keeps", "catalogues");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  fillPageOne(file);
  const uint32_t end = file.pageCount();
  jet::PageAllocator pages(file);
  pages.release(1100);
  ASSERT_EQ(jet::UsageMap::read(file, {1, 0}, "global").type(), jet::kUsageMapInline);
  pages.release(570);
  ASSERT_EQ(jet::UsageMap::read(file, {1, 0}, "global").type(), jet::kUsageMapReference);
  EXPECT_EQ(freePages(file), (std::vector<uint32_t>{570, 1100}));
  EXPECT_EQ(pages.allocate(), 570u);
  EXPECT_EQ(pages.allocate(), 1100u);
  EXPECT_GE(pages.allocate(), end);
}

// Free pages behind bytes of the map without a free page are found: the search skips such a
// byte whole, and no further.
TEST(PageAllocator, FindsEveryFreePageBehindBytesWithoutOne) {
  fs::path path = writableCopy("emptyJet4.mdb", "alloc_skip_bytes");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  jet::PageAllocator pages(file);
  while (file.pageCount() < 80) pages.allocate();
  const std::vector<uint32_t> given = {20, 25, 40, 47, 48, 64};
  for (uint32_t page : given) pages.release(page);
  for (uint32_t page : given) EXPECT_EQ(pages.allocate(), page);
  EXPECT_EQ(pages.allocate(), 80u);
}

// A global map that grows into the last free bytes of page 1, or finds none left, changes no
// page but page 1 and those it hands out. Every page is read first, so that page 2 lies beside
// page 1 in the cache's memory, where a bit set past the end of the map would land.
TEST(PageAllocator, AGlobalMapFillingPage1ChangesNoOtherPage) {
  for (const size_t room : {size_t(0), size_t(1)}) {
    SCOPED_TRACE("room left on page 1: " + std::to_string(room));
    fs::path path = writableCopy("emptyJet4.mdb", "alloc_fill_page1");
    REQUIRE_FIXTURE(path);
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    const uint32_t end = file.pageCount();
    std::vector<Page> before;
    for (uint32_t n = 0; n < end; ++n) before.push_back(*file.read(n));
    {
      Page& page1 = file.modify(1);
      std::vector<uint8_t> filler(jet::decodeU16(&page1[2]) - 2 - room, 0);
      jet::insertRow(page1, filler, {file.path(), 1, "page"});
    }
    jet::PageAllocator pages(file);
    std::vector<uint32_t> got;
    while (file.pageCount() < 530) got.push_back(pages.allocate());
    ASSERT_EQ(jet::UsageMap::read(file, {1, 0}, "global").type(), jet::kUsageMapReference);
    expectConsistentDataPage(file, 1);
    for (uint32_t n = 0; n < end; ++n) {
      if (n == 1 || std::find(got.begin(), got.end(), n) != got.end()) continue;
      EXPECT_EQ(*file.read(n), before[n]) << "page " << n;
    }
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a page given twice";
  }
}

// --- Usage maps ---

class UsageMapWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = writableCopy("testV2000.mdb", "usage_map_write");
    if (!fs::exists(path_)) GTEST_SKIP() << "shared fixture not found";
    file_ = std::make_unique<PageFile>(path_.string(), jet::OpenMode::kReadWrite);
    pages_ = std::make_unique<jet::PageAllocator>(*file_);
    // A usage-map page of our own: three empty 69-byte inline maps starting at page 0.
    mapPage_ = pages_->allocate();
    Page& page = file_->modify(mapPage_);
    jet::initDataPage(page, 0);
    std::vector<uint8_t> empty(69, 0);
    for (int i = 0; i < 3; ++i) jet::insertRow(page, empty, place());
  }
  jet::PagePlace place() { return {file_->path(), mapPage_, "usage map page"}; }
  std::vector<uint32_t> pagesOf(uint8_t row) {
    return jet::UsageMap::read(*file_, {mapPage_, row}, "map").pages();
  }
  void add(uint8_t row, uint32_t page) {
    jet::addToUsageMap(*file_, *pages_, {mapPage_, row}, page);
  }

  fs::path path_;
  std::unique_ptr<PageFile> file_;
  std::unique_ptr<jet::PageAllocator> pages_;
  uint32_t mapPage_ = 0;
};

TEST_F(UsageMapWrite, AddRemoveAndContains) {
  for (uint32_t p : {3u, 17u, 511u}) add(1, p);
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{3, 17, 511}));
  EXPECT_TRUE(jet::usageMapContains(*file_, {mapPage_, 1}, 17));
  EXPECT_FALSE(jet::usageMapContains(*file_, {mapPage_, 1}, 18));
  EXPECT_FALSE(jet::usageMapContains(*file_, {mapPage_, 1}, 100000));
  jet::removeFromUsageMap(*file_, {mapPage_, 1}, 17);
  jet::removeFromUsageMap(*file_, {mapPage_, 1}, 600);  // not listed: nothing to do
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{3, 511}));
  EXPECT_TRUE(pagesOf(0).empty());
  EXPECT_TRUE(pagesOf(2).empty());
}

// A page past the bitmap lengthens the row; the rows after it on the page move but keep their
// content, and the page's free space follows.
TEST_F(UsageMapWrite, GrowsARowAndMovesTheOthers) {
  add(2, 5);
  add(0, 9);
  add(1, 3);
  add(1, 700);
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{3, 700}));
  EXPECT_EQ(pagesOf(0), (std::vector<uint32_t>{9}));
  EXPECT_EQ(pagesOf(2), (std::vector<uint32_t>{5}));
  EXPECT_GT(rowOf(*file_, mapPage_, 1).size(), 69u);
  expectConsistentDataPage(*file_, mapPage_);
}

// A page below the start moves the start down; when the row cannot grow any more, the window
// moves to start at the lowest page listed; when even that cannot hold the pages, the map turns
// into the reference form, keeping every page and the other rows.
TEST_F(UsageMapWrite, RebasesWhenThePageLiesBelowOrTheRowCannotGrow) {
  {
    auto row = jet::rowBytes(file_->modify(mapPage_), 0, place());
    jet::encodeU32(&row[1], 600);
  }
  add(0, 700);
  add(0, 130);
  EXPECT_EQ(pagesOf(0), (std::vector<uint32_t>{130, 700}));
  EXPECT_EQ(jet::decodeU32(&rowOf(*file_, mapPage_, 0)[1]), 128u);

  // Fill the page so that no row can grow, then ask for a page beyond row 2's window.
  std::vector<uint8_t> filler(jet::decodeU16(&file_->read(mapPage_)->at(2)) - 2, 0);
  jet::insertRow(file_->modify(mapPage_), filler, place());
  add(2, 600);
  add(2, 700);  // 600..700 fits 64 bytes once the window starts at 600
  EXPECT_EQ(pagesOf(2), (std::vector<uint32_t>{600, 700}));
  EXPECT_EQ(rowOf(*file_, mapPage_, 2).size(), 69u);
  std::vector<uint8_t> row0 = rowOf(*file_, mapPage_, 0);
  uint32_t pagesBefore = file_->pageCount();
  add(2, 5);
  EXPECT_EQ(jet::UsageMap::read(*file_, {mapPage_, 2}, "map").type(), jet::kUsageMapReference);
  EXPECT_EQ(pagesOf(2), (std::vector<uint32_t>{5, 600, 700}));
  EXPECT_EQ(rowOf(*file_, mapPage_, 2).size(), 1u + 4 * 17) << "room for every range of 2 GB";
  EXPECT_EQ(file_->pageCount(), pagesBefore + 1) << "one bitmap page";
  EXPECT_EQ(rowOf(*file_, mapPage_, 0), row0);
  expectConsistentDataPage(*file_, mapPage_);
}

TEST_F(UsageMapWrite, ReferenceFormGetsBitmapPagesAsNeeded) {
  makeEmptyReferenceMap(*file_, mapPage_, 1);
  uint32_t before = file_->pageCount();
  add(1, 42);
  add(1, 43);
  EXPECT_EQ(file_->pageCount(), before + 1) << "one bitmap page for the first range";
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{42, 43}));
  jet::removeFromUsageMap(*file_, {mapPage_, 1}, 42);
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{43}));
}

// --- Data pages ---

TEST(DataPageWriter, InsertsPackedRowsUpTo255AndRefusesMore) {
  std::string path = "mem";
  Page page;
  jet::initDataPage(page, 77);
  jet::PagePlace place{path, 5, "data page"};
  std::vector<uint8_t> row(10, 0xAB);
  for (int i = 0; i < 255; ++i) {
    ASSERT_TRUE(jet::hasRoomForRow(page, row.size()));
    ASSERT_EQ(jet::insertRow(page, row, place), i);
  }
  EXPECT_FALSE(jet::hasRoomForRow(page, row.size()));
  EXPECT_EQ(jet::decodeU16(&page[2]), jet::kPageSize - 14 - 255 * 12);
  try {
    jet::insertRow(page, row, place);
    FAIL();
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kTooLarge);
    EXPECT_NE(std::string(e.what()).find("mem: data page 5"), std::string::npos) << e.what();
  }
  Page big;
  jet::initDataPage(big, 77);
  std::vector<uint8_t> largest(jet::kMaxRowLength, 1);
  EXPECT_TRUE(jet::hasRoomForRow(big, largest.size()));
  jet::insertRow(big, largest, place);
  EXPECT_EQ(jet::decodeU16(&big[2]), 0);
}

// Like Access: a deleted row gets 0xC000 and no bytes, and the rows below it move up intact.
TEST(DataPageWriter, DeleteShortensTheRowAndMovesTheRestUp) {
  std::string path = "mem";
  Page page;
  jet::initDataPage(page, 77);
  jet::PagePlace place{path, 5, "data page"};
  for (uint8_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> row(20 + i, uint8_t(0x10 + i));
    jet::insertRow(page, row, place);
  }
  jet::deleteRow(page, 1, place);
  auto view = jet::DataPage(std::make_shared<Page>(page), 5, path, "data page");
  EXPECT_EQ(view.slotWord(1) & 0xC000, 0xC000);
  EXPECT_EQ(view.row(1).size(), 0u);
  for (uint16_t i : {0, 2, 3}) {
    auto r = view.row(i);
    EXPECT_EQ(r.size(), 20u + i);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [&](uint8_t b) { return b == 0x10 + i; }));
  }
  EXPECT_EQ(jet::decodeU16(&page[2]), jet::kPageSize - 14 - 8 - (20 + 22 + 23));
  EXPECT_THROW(jet::deleteRow(page, 1, place), jet::Error);  // already deleted
  EXPECT_THROW(jet::deleteRow(page, 9, place), jet::Error);
}

TEST(DataPageWriter, RefusesToMoveRowsOfAPageWithContradictoryOffsets) {
  std::string path = "mem";
  Page page;
  jet::initDataPage(page, 77);
  jet::PagePlace place{path, 5, "data page"};
  std::vector<uint8_t> row(20, 1);
  jet::insertRow(page, row, place);
  jet::insertRow(page, row, place);
  jet::encodeU16(&page[14 + 2], 4090);  // row 1 claims to start above row 0
  EXPECT_THROW(jet::deleteRow(page, 0, place), jet::Error);
  EXPECT_THROW(jet::insertRow(page, row, place), jet::Error);
}

// Rows are moved only on a page whose slots say where each row lies: a row may not begin inside
// the slot table, and a slot of a moved row (a pointer) holds no row of its own to change. A row
// grows by at most the page's free space.
TEST(DataPageWriter, RefusesRowsInsideTheSlotTableAndPointerSlotsAndGrowsOnlyIntoFreeSpace) {
  std::string path = "mem";
  jet::PagePlace place{path, 5, "data page"};
  std::vector<uint8_t> row(20, 1);
  {
    Page page;
    jet::initDataPage(page, 77);
    jet::insertRow(page, row, place);
    jet::insertRow(page, row, place);
    jet::encodeU16(&page[14 + 2], 16);  // row 1 begins over the slot of row 1 itself
    Page before = page;
    EXPECT_THROW(jet::deleteRow(page, 0, place), jet::Error);
    EXPECT_THROW(jet::insertRow(page, row, place), jet::Error);
    EXPECT_EQ(page, before);
  }
  {
    Page page;
    jet::initDataPage(page, 77);
    jet::insertRow(page, row, place);
    jet::insertRow(page, row, place);
    jet::encodeU16(&page[14 + 2], uint16_t(jet::decodeU16(&page[14 + 2]) | jet::kRowPointerFlag));
    Page before = page;
    EXPECT_THROW(jet::resizeRow(page, 1, 30, place), jet::Error);
    EXPECT_THROW(jet::rowBytes(page, 1, place), jet::Error);
    EXPECT_THROW(jet::deleteRow(page, 1, place), jet::Error);
    EXPECT_EQ(page, before);
  }
  {
    Page page;
    jet::initDataPage(page, 77);
    jet::insertRow(page, row, place);
    jet::insertRow(page, row, place);
    const size_t room = jet::decodeU16(&page[2]);
    Page full = page;
    jet::resizeRow(full, 0, row.size() + room, place);
    EXPECT_EQ(jet::decodeU16(&full[2]), 0);
    EXPECT_EQ(jet::rowBytes(full, 1, place).size(), row.size());
    try {
      jet::resizeRow(page, 0, row.size() + room + 1, place);
      ADD_FAILURE() << "a row grew past the free space";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kTooLarge);
    }
  }
}

// RowPlacer fills the last page with room, then takes a new page and lists it in both maps;
// a page that cannot take the next row leaves the free-space map, and rejoins it on a delete.
TEST_F(UsageMapWrite, RowPlacerFillsPagesAndKeepsTheMapsInStep) {
  jet::RowPlacer placer(*file_, *pages_, 4242, {mapPage_, 0}, {mapPage_, 1}, "table T");
  std::vector<uint8_t> row(1000, 7);
  std::vector<jet::RowId> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(placer.insert(row));
  EXPECT_EQ(ids[0].page, ids[3].page);  // four 1000-byte rows to a page
  EXPECT_NE(ids[3].page, ids[4].page);
  std::vector<uint32_t> owned = {ids[0].page, ids[4].page, ids[8].page};
  EXPECT_EQ(pagesOf(0), owned);
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{ids[8].page}));
  for (uint32_t p : owned) expectConsistentDataPage(*file_, p);
  placer.remove(ids[1]);
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{ids[0].page, ids[8].page}));
  const uint32_t pagesBefore = file_->pageCount();
  for (size_t over : {1, 2}) {
    std::vector<uint8_t> tooLong(jet::kMaxRowLength + over, 1);
    EXPECT_THROW(placer.insert(tooLong), jet::Error);
  }
  EXPECT_EQ(file_->pageCount(), pagesBefore) << "a page taken for a row no page holds";
}

// With several open pages, a row that does not fit the newest page goes to an older one with
// room: large and small rows share pages instead of leaving gaps. With one, rows stay in the
// order they came. Either way every page is in the owned map, and the free-space map lists only
// open pages.
TEST_F(UsageMapWrite, RowPlacerWithSeveralOpenPagesFillsThemWithRowsOfMixedSizes) {
  const std::vector<size_t> sizes = {3000, 3000, 3000, 1000, 1000, 1000, 3000, 1000};
  struct Case {
    size_t openPages;
    size_t pagesUsed;
    uint8_t ownedRow, freeRow;  // maps of their own on the fixture's map page
  };
  for (int i = 0; i < 2; ++i)
    jet::insertRow(file_->modify(mapPage_), std::vector<uint8_t>(69, 0), place());
  for (Case c : {Case{1, 5, 0, 1}, Case{jet::kLongValueOpenPages, 4, 3, 4}}) {
    SCOPED_TRACE("open pages " + std::to_string(c.openPages));
    jet::RowPlacer placer(*file_, *pages_, 4242, {mapPage_, c.ownedRow}, {mapPage_, c.freeRow},
                          "table T", c.openPages);
    std::vector<jet::RowId> ids;
    for (size_t size : sizes) ids.push_back(placer.insert(std::vector<uint8_t>(size, 7)));
    std::vector<uint32_t> owned = pagesOf(c.ownedRow);
    EXPECT_EQ(owned.size(), c.pagesUsed);
    if (c.openPages == 1) {
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "rows out of insert order";
    }
    for (uint32_t p : owned) expectConsistentDataPage(*file_, p);
    for (uint32_t p : pagesOf(c.freeRow)) {
      EXPECT_TRUE(std::binary_search(owned.begin(), owned.end(), p)) << "page " << p;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      jet::PageRef page = file_->read(ids[i].page);
      jet::DataPage data(page, ids[i].page, file_->path(), "data page");
      EXPECT_EQ(data.row(ids[i].row).size(), sizes[i]);
    }
  }
}

// A page past the end of an inline map's bitmap is not in it, whatever bytes follow the row on its
// page, and removing it changes nothing there.
TEST_F(UsageMapWrite, APagePastTheBitmapIsNotListedWhateverFollowsTheRow) {
  // Row 0 lies just after row 1 on the page; its start page puts 0xFF there.
  {
    auto row = jet::rowBytes(file_->modify(mapPage_), 0, place());
    jet::encodeU32(&row[1], 0xFF);
  }
  const std::vector<uint8_t> row0 = rowOf(*file_, mapPage_, 0);
  const uint32_t past = 64 * 8 + 8;  // row 1's first byte past its bitmap
  EXPECT_FALSE(jet::usageMapContains(*file_, {mapPage_, 1}, past));
  jet::removeFromUsageMap(*file_, {mapPage_, 1}, past);
  EXPECT_EQ(rowOf(*file_, mapPage_, 0), row0);
  EXPECT_TRUE(pagesOf(1).empty());
}

// Rows go first to the last page of the free-space map, as the writer before left it, not to a
// new page; a page that map lists, or a row to remove, on a page of another owner is refused
// before anything is written; removing a row another writer moved gives its new home back to the
// free-space map too.
TEST_F(UsageMapWrite, RowPlacerTakesTheLastListedPageAndOnlyPagesOfItsOwner) {
  auto dataPage = [&](uint32_t owner, uint8_t ownedRow, uint8_t freeRow) {
    uint32_t number = pages_->allocate();
    jet::initDataPage(file_->modify(number), owner);
    add(ownedRow, number);
    add(freeRow, number);
    return number;
  };
  for (int i = 0; i < 4; ++i)
    jet::insertRow(file_->modify(mapPage_), std::vector<uint8_t>(69, 0), place());
  {
    const uint32_t first = dataPage(4242, 0, 1), last = dataPage(4242, 0, 1);
    jet::RowPlacer placer(*file_, *pages_, 4242, {mapPage_, 0}, {mapPage_, 1}, "table T");
    const uint32_t pagesBefore = file_->pageCount();
    EXPECT_EQ(placer.insert(std::vector<uint8_t>(100, 7)), (jet::RowId{last, 0}));
    EXPECT_EQ(file_->pageCount(), pagesBefore);
    EXPECT_EQ(pagesOf(0), (std::vector<uint32_t>{first, last}));
  }
  {
    const uint32_t other = dataPage(999, 2, 3);
    jet::insertRow(file_->modify(other), std::vector<uint8_t>(50, 1), place());
    const Page before = *file_->read(other);
    jet::RowPlacer placer(*file_, *pages_, 4242, {mapPage_, 2}, {mapPage_, 3}, "table T");
    for (const std::function<void()>& step :
         std::vector<std::function<void()>>{[&] { placer.insert(std::vector<uint8_t>(10, 7)); },
                                            [&] {
                                              placer.remove({other, 0});
                                            }}) {
      try {
        step();
        ADD_FAILURE() << "a page of another owner was taken";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::ErrorCode::kCorrupt) << e.what();
      }
    }
    EXPECT_EQ(*file_->read(other), before);
  }
  {
    // Row 0 of `pointer` moved to `home`, which is full and so not in the free-space map.
    const uint32_t pointer = dataPage(4242, 4, 5), home = pages_->allocate();
    jet::initDataPage(file_->modify(home), 4242);
    add(4, home);
    std::vector<uint8_t> link(jet::RowPointer::kSize);
    jet::RowPointer{home, 0}.encode(link.data());
    Page& from = file_->modify(pointer);
    jet::insertRow(from, link, {file_->path(), pointer, "page"});
    jet::encodeU16(&from[14], uint16_t(jet::decodeU16(&from[14]) | jet::kRowPointerFlag));
    Page& to = file_->modify(home);
    jet::insertRow(to, std::vector<uint8_t>(3000, 5), {file_->path(), home, "page"});
    jet::encodeU16(&to[14], uint16_t(jet::decodeU16(&to[14]) | jet::kRowDeletedFlag));
    jet::RowPlacer placer(*file_, *pages_, 4242, {mapPage_, 4}, {mapPage_, 5}, "table T");
    placer.remove({pointer, 0});
    EXPECT_EQ(pagesOf(5), (std::vector<uint32_t>{pointer, home}));
    expectConsistentDataPage(*file_, home);
  }
}

// An inline map lengthens its row as far as its page has room, short of the growth it would
// like; on a full page its window moves to its lowest page when the 64 bytes from there reach its
// highest one, to the last bit and no further; past that, the map takes the reference form.
TEST_F(UsageMapWrite, AnInlineMapUsesTheLastByteItsPageOrItsWindowHolds) {
  std::vector<uint8_t> filler(jet::decodeU16(&file_->read(mapPage_)->at(2)) - 2 - 3, 0);
  jet::insertRow(file_->modify(mapPage_), filler, place());
  ASSERT_EQ(jet::decodeU16(&file_->read(mapPage_)->at(2)), 3);
  add(0, 64 * 8 + 1);  // one byte past the bitmap: three bytes of room, not 64
  EXPECT_EQ(pagesOf(0), (std::vector<uint32_t>{513}));
  ASSERT_EQ(jet::decodeU16(&file_->read(mapPage_)->at(2)), 0);

  add(1, 8);
  add(1, 8 + 511);
  EXPECT_EQ(jet::UsageMap::read(*file_, {mapPage_, 1}, "map").type(), jet::kUsageMapInline);
  EXPECT_EQ(jet::decodeU32(&rowOf(*file_, mapPage_, 1)[1]), 8u);
  EXPECT_EQ(pagesOf(1), (std::vector<uint32_t>{8, 519}));

  const std::vector<uint8_t> row0 = rowOf(*file_, mapPage_, 0), row1 = rowOf(*file_, mapPage_, 1);
  add(2, 8);
  add(2, 8 + 512);
  EXPECT_EQ(jet::UsageMap::read(*file_, {mapPage_, 2}, "map").type(), jet::kUsageMapReference);
  EXPECT_EQ(pagesOf(2), (std::vector<uint32_t>{8, 520}));
  EXPECT_EQ(rowOf(*file_, mapPage_, 0), row0);
  EXPECT_EQ(rowOf(*file_, mapPage_, 1), row1);
  expectConsistentDataPage(*file_, mapPage_);
}

// A reference map whose row holds fewer entries than the range of a page needs lengthens it, and
// pages given together that fall in two ranges each go to their range's bitmap page.
TEST_F(UsageMapWrite, AReferenceMapReachesRangesPastItsEntries) {
  makeEmptyReferenceMap(*file_, mapPage_, 1);  // one entry: the first range
  constexpr uint32_t kRange = jet::kPagesPerBitmapPage;
  add(1, 5);
  add(1, kRange + 9);
  EXPECT_EQ(rowOf(*file_, mapPage_, 1).size(), 1u + 4 * 2);
  EXPECT_TRUE(jet::usageMapContains(*file_, {mapPage_, 1}, kRange + 9));
  EXPECT_FALSE(jet::usageMapContains(*file_, {mapPage_, 1}, 9));
  const std::vector<uint32_t> together{7, kRange + 11};
  jet::addToUsageMap(*file_, *pages_, {mapPage_, 1}, std::span<const uint32_t>(together));
  for (uint32_t p : {5u, 7u, kRange + 9, kRange + 11}) {
    EXPECT_TRUE(jet::usageMapContains(*file_, {mapPage_, 1}, p)) << p;
  }
  for (uint32_t p : {11u, kRange + 7}) {
    EXPECT_FALSE(jet::usageMapContains(*file_, {mapPage_, 1}, p)) << p;
  }
  expectConsistentDataPage(*file_, mapPage_);
}

}  // namespace
