// The structure operations of Database: new tables, added and dropped columns and indexes,
// column properties, emptying a table.
//
// Each operation checks everything it can refuse first (names, sizes, duplicates, whether the
// keys of its indexes can be encoded, uniqueness of a new index's keys) and only then touches
// pages, in an order that keeps the file readable at every step: new pages are written before
// anything points to them, the definition before the catalogue row that names it.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "jet/catalog_writer.h"
#include "jet/coding.h"
#include "jet/data_page_writer.h"
#include "jet/database.h"
#include "jet/database_state.h"
#include "jet/error.h"
#include "jet/index_key.h"
#include "jet/index_writer.h"
#include "jet/page_allocator.h"
#include "jet/properties.h"
#include "jet/property_writer.h"
#include "jet/table_rows.h"
#include "jet/table_scan.h"
#include "jet/tdef_writer.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

// Maps put on one usage-map page. An inline map grows with the file (one bit per page from its
// start page), so maps that share a page run out of room together: a table of 40 MB needs
// about 1.3 KB per map, and a films table has over twenty maps. Each map gets a page of its
// own, where it can reach 32 000 pages.
constexpr size_t kUsageMapRowsPerPage = 1;

// A primary or required index takes no row that leaves one of its columns NULL (a Yes/No
// column is never NULL).
void requireKeyValues(const std::string& path, const TableDef& t, const RealIndex& ix,
                      const std::string& indexName, const std::vector<Value>& row) {
  for (const IndexColumn& ic : ix.columns) {
    size_t at = columnPosition(t, ic.columnNumber);
    if (t.columns[at].type == ColumnType::kBoolean || (at < row.size() && !row[at].isNull()))
      continue;
    throw Error(ErrorCode::kInvalidArgument, path + ": table " + t.name + ": index " + indexName +
                                                 " does not allow NULL but a row has no " +
                                                 t.columns[at].name);
  }
}

// Places the usage maps of one table on usage-map pages (data pages owned by no table).
class UsageMapRows {
 public:
  UsageMapRows(PageFile& file, PageAllocator& pages, std::optional<uint32_t> current)
      : file_(file), pages_(pages) {
    if (current) page_ = *current;
  }

  UsageMapRef add() {
    if (page_ == 0 || !fits()) newPage();
    std::array<uint8_t, kNewInlineMapLength> empty{};
    Page& page = file_.modify(page_, "usage map page");
    uint16_t row = insertRow(page, empty, {file_.path(), page_, "usage map page"});
    return {page_, uint8_t(row)};
  }

 private:
  bool fits() {
    const Page& page = *file_.read(page_, "usage map page");
    return decodeU16(&page[kDataPageRowCountOffset]) < kUsageMapRowsPerPage &&
           hasRoomForRow(page, kNewInlineMapLength);
  }
  void newPage() {
    page_ = pages_.allocate();
    initZeroedDataPage(file_.modify(page_, "usage map page"), 0);
  }

  PageFile& file_;
  PageAllocator& pages_;
  uint32_t page_ = 0;
};

// Deletes the map row at `ref`. A map of the reference form gives its bitmap pages back to the
// global map: nothing else lists them.
void deleteUsageMapRow(PageFile& file, PageAllocator& pages, const UsageMapRef& ref,
                       const std::string& what) {
  const std::vector<uint32_t> bitmapPages = UsageMap::read(file, ref, what).bitmapPages();
  Page& page = file.modify(ref.page, "usage map page");
  deleteRow(page, ref.row, {file.path(), ref.page, "usage map page"});
  pages.release(bitmapPages);
}

// Every page a usage map lists goes back to the global free map.
void releaseMapPages(PageFile& file, PageAllocator& pages, const UsageMapRef& ref,
                     const std::string& what) {
  const std::vector<uint32_t> listed = UsageMap::read(file, ref, what).pages();
  clearUsageMap(file, ref);
  pages.release(listed);
}

void checkKeysEncodable(const TableDef& t, const RealIndex& ix, const std::string& path) {
  for (const IndexColumn& ic : ix.columns) {
    const ColumnDef* c = t.columnByNumber(ic.columnNumber);
    if (c == nullptr) continue;
    if (std::optional<std::string> why = keyUnsupportedReason(*c)) {
      throw Error(ErrorCode::kUnsupported,
                  path + ": table " + t.name + ", column " + c->name + ": " + *why);
    }
  }
}

// Gives a new real index its root leaf and usage map.
void placeIndex(PageFile& file, PageAllocator& pages, UsageMapRows& maps, uint32_t tdefPage,
                RealIndex& ix) {
  ix.rootPage = pages.allocate();
  writeEmptyIndexLeaf(file, tdefPage, ix.rootPage);
  UsageMapRef map = maps.add();
  addToUsageMap(file, pages, map, ix.rootPage);
  ix.usageMapPage = map.page;
  ix.usageMapRow = map.row;
}

}  // namespace

void requireWritable(const PageFile& file) {
  if (file.mode() != OpenMode::kReadWrite) {
    throw Error(ErrorCode::kReadOnly, file.path() + " is open for reading only");
  }
}

void Database::createTable(const TableSpec& wanted) {
  PageFile& file = *state_->file;
  requireWritable(file);
  checkObjectName(wanted.name, "table");
  int32_t tablesId = 0;
  for (const CatalogEntry& e : catalog()) {
    if (e.parentId == kContainerRootId && e.name == "Tables") tablesId = e.id;
  }
  for (const CatalogEntry& e : catalog()) {
    if (e.parentId == tablesId && sameName(e.name, wanted.name)) {
      throw Error(ErrorCode::kExists, path() + ": there is an object named " + e.name + " already");
    }
  }
  TableDef t = buildTableDef(wanted, state_->header.sortOrder, state_->header.sortVersion);
  for (const RealIndex& ix : t.realIndexes) checkKeysEncodable(t, ix, path());

  PageAllocator pages(file);
  t.tdefPage = pages.allocate();
  UsageMapRows maps(file, pages, std::nullopt);
  t.ownedPages = maps.add();
  t.freeSpacePages = maps.add();
  for (RealIndex& ix : t.realIndexes) placeIndex(file, pages, maps, t.tdefPage, ix);
  for (LongValueMaps& lv : t.longValueMaps) {
    lv.owned = maps.add();
    lv.free = maps.add();
  }
  writeTableDef(file, pages, t);
  CatalogWriter(file, pages).addTable(t.name, t.tdefPage, columnPropertyBlob(t));
  state_->catalog.emplace(file);
}

void Database::addColumn(std::string_view table, const ColumnSpec& column) {
  PageFile& file = *state_->file;
  requireWritable(file);
  TableDef t = tableDef(table);
  const ColumnDef& added =
      appendColumn(t, column, state_->header.sortOrder, state_->header.sortVersion);
  uint16_t number = added.number;
  PageAllocator pages(file);
  if (isLongValueType(added.type)) {
    UsageMapRows maps(file, pages, t.ownedPages.page);
    LongValueMaps& lv = t.longValueMaps.back();
    lv.owned = maps.add();
    lv.free = maps.add();
  }
  writeTableDef(file, pages, t);
  const ColumnDef* c = t.columnByNumber(number);
  std::optional<PropertyBlob> blob =
      state_->catalog->properties(file, *state_->catalog->findTableAt(t.tdefPage));
  PropertyBlob props = blob.value_or(PropertyBlob{});
  removeColumnChunk(props, c->name);  // a stale chunk of a dropped namesake
  jet::setColumnProperties(props, c->name, c->properties);
  CatalogWriter(file, pages).updateTable(t.tdefPage, encodePropertyBlob(props));
  state_->catalog.emplace(file);
}

void Database::dropColumn(std::string_view table, std::string_view column) {
  PageFile& file = *state_->file;
  requireWritable(file);
  TableDef t = tableDef(table);
  auto [removed, maps] = removeColumn(t, column);
  PageAllocator pages(file);
  if (maps) {
    // The column's long values go with it: no row can reach them any more.
    const std::string what = t.name + "." + removed.name;
    releaseMapPages(file, pages, maps->owned, what);
    deleteUsageMapRow(file, pages, maps->free, what);
    deleteUsageMapRow(file, pages, maps->owned, what);
  }
  writeTableDef(file, pages, t);
  std::optional<PropertyBlob> blob =
      state_->catalog->properties(file, *state_->catalog->findTableAt(t.tdefPage));
  std::optional<std::vector<uint8_t>> bytes;
  if (blob && blob->columnChunk(removed.name)) {
    removeColumnChunk(*blob, removed.name);
    bytes = blob->chunks.empty() ? std::vector<uint8_t>{} : encodePropertyBlob(*blob);
  }
  CatalogWriter(file, pages).updateTable(t.tdefPage, std::move(bytes));
  state_->catalog.emplace(file);
}

void Database::createIndex(std::string_view table, const IndexSpec& index) {
  PageFile& file = *state_->file;
  requireWritable(file);
  TableDef t = tableDef(table);
  AddedIndex added = addIndex(t, index);
  PageAllocator pages(file);
  if (added.newRealIndex) {
    RealIndex& ix = t.realIndexes[added.realIndex];
    checkKeysEncodable(t, ix, path());
    // Entries of the rows there are, sorted; a unique index over duplicates fails here,
    // before any page changes.
    struct Found {
      IndexEntry entry;
      bool mayRepeat;  // an all-NULL key, which a unique index takes more than once
    };
    std::vector<Found> found;
    for (TableScan scan(file, t); scan.next();) {
      if (ix.isRequired()) requireKeyValues(path(), t, ix, index.name, scan.values());
      if (ix.ignoresNulls() && isAllNullKey(t, ix, scan.values())) continue;
      found.push_back({{encodeIndexKey(t, ix, scan.values()), scan.rowId(), 0},
                       ix.isUnique() && isAllNullKey(t, ix, scan.values())});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      if (a.entry.key != b.entry.key) return a.entry.key < b.entry.key;
      return a.entry.row < b.entry.row;
    });
    if (ix.isUnique()) {
      for (size_t i = 1; i < found.size(); ++i) {
        if (found[i - 1].entry.key == found[i].entry.key && !found[i].mayRepeat) {
          throw Error(ErrorCode::kDuplicateKey, path() + ": table " + t.name + ": index " +
                                                    index.name +
                                                    " is unique but rows repeat a key");
        }
      }
    }
    std::vector<IndexEntry> entries;
    entries.reserve(found.size());
    for (Found& f : found) entries.push_back(std::move(f.entry));
    UsageMapRows maps(file, pages, t.ownedPages.page);
    placeIndex(file, pages, maps, t.tdefPage, ix);
    if (!entries.empty()) IndexWriter(file, pages, t, ix).rebuild(entries);
  }
  writeTableDef(file, pages, t);
  CatalogWriter(file, pages).updateTable(t.tdefPage, std::nullopt);
  state_->catalog.emplace(file);
}

void Database::dropIndex(std::string_view table, std::string_view index) {
  PageFile& file = *state_->file;
  requireWritable(file);
  TableDef before = tableDef(table);
  TableDef t = before;
  std::optional<RealIndex> removed = removeIndex(t, index);
  PageAllocator pages(file);
  if (removed) {
    const RealIndex& old = before.realIndexes[removed->number];
    IndexWriter(file, pages, before, old).releaseAll();
    deleteUsageMapRow(file, pages, {old.usageMapPage, old.usageMapRow},
                      before.name + ", index " + std::to_string(old.number));
  }
  writeTableDef(file, pages, t);
  CatalogWriter(file, pages).updateTable(t.tdefPage, std::nullopt);
  state_->catalog.emplace(file);
}

void Database::setColumnProperties(std::string_view table, std::string_view column,
                                   const ColumnProperties& properties) {
  PageFile& file = *state_->file;
  requireWritable(file);
  TableDef t = tableDef(table);
  const ColumnDef* c = t.findColumn(column);
  if (c == nullptr) {
    throw Error(ErrorCode::kNotFound,
                path() + ": table " + t.name + " has no column " + std::string(column));
  }
  std::optional<PropertyBlob> blob =
      state_->catalog->properties(file, *state_->catalog->findTableAt(t.tdefPage));
  PropertyBlob props = blob.value_or(PropertyBlob{});
  jet::setColumnProperties(props, c->name, properties);
  std::vector<uint8_t> bytes = encodePropertyBlob(props);
  // Setting what is stored already changes nothing, not even the catalogue row's update time;
  // the table's definition stays as it was read.
  if (blob && encodePropertyBlob(*blob) == bytes) return;
  PageAllocator pages(file);
  CatalogWriter(file, pages).updateTable(t.tdefPage, std::move(bytes));
  state_->catalog.emplace(file);
}

void Database::deleteAllRows(std::string_view table) {
  PageFile& file = *state_->file;
  requireWritable(file);
  TableDef t = tableDef(table);
  PageAllocator pages(file);
  for (const RealIndex& ix : t.realIndexes) IndexWriter(file, pages, t, ix).clear();
  for (const LongValueMaps& lv : t.longValueMaps) {
    UsageMap::read(file, lv.free, t.name).pages();  // a map past the file's end is refused
    clearUsageMap(file, lv.free);
    releaseMapPages(file, pages, lv.owned, t.name);
  }
  UsageMap::read(file, t.freeSpacePages, t.name).pages();
  clearUsageMap(file, t.freeSpacePages);
  releaseMapPages(file, pages, t.ownedPages, t.name);
  t.rowCount = 0;
  storeTableCounters(file, t);
}

void Database::writeBack() {
  state_->file->writeBack();
}

void Database::writeOut() {
  state_->file->writeOut();
}

void Database::flush() {
  state_->file->flush();
}

}  // namespace jet
