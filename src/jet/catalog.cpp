/*
 * Reads every row of MSysObjects once, when a Catalog is constructed, and answers the table
 * lookups from that copy in memory. The constructor finds the columns by name, turns each row into
 * a CatalogEntry and notes the id of the "Tables" container on the way. entries_ and rows_ grow
 * together, so one index serves both. properties relies on this to get from an entry back to its
 * row, and is the one lookup that reads the file again.
 */
#include "jet/catalog.h"

#include "jet/error.h"
#include "jet/table_scan.h"
#include "jet/tdef_reader.h"

namespace jet {

namespace {

constexpr char kTablesContainer[] = "Tables";

// Columns of MSysObjects this engine reads, found by name: their numbers are the same in every
// file seen, but the names are what the engine itself relies on.
struct CatalogColumns {
  size_t id, parentId, name, type, flags, lvProp;
};

size_t columnIndex(const TableDef& t, const char* name, const std::string& path) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (sameName(t.columns[i].name, name)) return i;
  }
  throw Error(ErrorCode::kCorrupt,
              path + ": the system catalogue (MSysObjects) has no column " + name);
}

// Accepts either integer width; null or a value of another type gives the fallback. A negative
// 32-bit value read as uint32_t keeps its bits, so -2147483648 in Flags becomes 0x80000000 and the
// mask tests still work.
template <class T>
T numberOr(const Value& v, T fallback) {
  if (v.is<int32_t>()) return T(v.as<int32_t>());
  if (v.is<int16_t>()) return T(v.as<int16_t>());
  return fallback;
}

bool startsWithMSys(std::string_view name) {
  return name.size() >= 4 && sameName(name.substr(0, 4), "MSys");
}

}  // namespace

std::optional<TableKind> tableKindOf(const CatalogEntry& e) {
  bool system = (e.flags & kObjectSystemFlags) != 0;
  switch (ObjectType(e.type)) {
    case ObjectType::kTable:
      return system || startsWithMSys(e.name) ? TableKind::kSystemTable : TableKind::kTable;
    case ObjectType::kQuery:
      // Only saved select queries are views; action, crosstab, union, pass-through and
      // data-definition queries have their kind in these bits, and system queries (those
      // Access makes for forms and reports) are not listed.
      if (system || (e.flags & kQueryKindMask) != 0) return std::nullopt;
      return TableKind::kView;
    case ObjectType::kLinkedOdbc:
    case ObjectType::kLinkedTable:
      return TableKind::kLinked;
    default:
      return std::nullopt;
  }
}

Catalog::Catalog(PageFile& file) : definition_(readTableDef(file, kCatalogPage, "MSysObjects")) {
  const TableDef& t = definition_;
  CatalogColumns c{columnIndex(t, "Id", file.path()),    columnIndex(t, "ParentId", file.path()),
                   columnIndex(t, "Name", file.path()),  columnIndex(t, "Type", file.path()),
                   columnIndex(t, "Flags", file.path()), columnIndex(t, "LvProp", file.path())};
  TableScan scan(file, t);
  // The scan leaves the property blobs out; properties reads the blob of a single entry when
  // asked.
  scan.decoder().skipColumn(c.lvProp);
  while (scan.next()) {
    const std::vector<Value>& v = scan.values();
    CatalogEntry e;
    e.id = numberOr<int32_t>(v[c.id], 0);
    e.parentId = numberOr<int32_t>(v[c.parentId], 0);
    e.type = numberOr<int16_t>(v[c.type], 0);
    e.flags = numberOr<uint32_t>(v[c.flags], 0);
    if (v[c.name].is<std::string>()) e.name = v[c.name].as<std::string>();
    // An exact comparison, unlike the lookups of table names, which go through sameName. Should
    // several rows match, the last one's id stays.
    if (e.parentId == kContainerRootId && e.name == kTablesContainer) tablesId_ = e.id;
    entries_.push_back(std::move(e));
    rows_.push_back(scan.rowId());
  }
  if (!tablesId_) {
    throw Error(ErrorCode::kCorrupt,
                file.path() + ": the system catalogue has no \"Tables\" container");
  }
}

std::vector<TableInfo> Catalog::tables() const {
  std::vector<TableInfo> out;
  for (const CatalogEntry& e : entries_) {
    if (!isInTables(e)) continue;
    std::optional<TableKind> kind = tableKindOf(e);
    if (!kind) continue;
    // Views and linked tables get page 0; for the other kinds the definition page is the masked
    // part of the object's id.
    bool hasPages = *kind == TableKind::kTable || *kind == TableKind::kSystemTable;
    out.push_back({e.name, *kind, hasPages ? uint32_t(e.id) & kTdefPageMask : 0});
  }
  return out;
}

// Finds local tables only, system tables included: a view or linked table that tables() lists
// gives nullptr here.
const CatalogEntry* Catalog::findTable(std::string_view name) const {
  for (const CatalogEntry& e : entries_) {
    if (isInTables(e) && e.type == int16_t(ObjectType::kTable) && sameName(e.name, name)) {
      return &e;
    }
  }
  return nullptr;
}

// Expects a page number already reduced by kTdefPageMask, and looks at table entries in any
// container.
const CatalogEntry* Catalog::findTableAt(uint32_t tdefPage) const {
  for (const CatalogEntry& e : entries_) {
    if (e.type == int16_t(ObjectType::kTable) && (uint32_t(e.id) & kTdefPageMask) == tdefPage) {
      return &e;
    }
  }
  return nullptr;
}

// The entry must be the element inside entries_, as findTable returns it, not a copy, because its
// address gives the index into rows_. A null or empty LvProp gives nullopt.
std::optional<PropertyBlob> Catalog::properties(PageFile& file, const CatalogEntry& entry) const {
  size_t i = size_t(&entry - entries_.data());
  size_t lvProp = columnIndex(definition_, "LvProp", file.path());
  std::vector<Value> row = readRow(file, definition_, rows_.at(i));
  const Value& blob = row[lvProp];
  if (!blob.is<Value::Bytes>() || blob.as<Value::Bytes>().empty()) return std::nullopt;
  return parsePropertyBlob(blob.as<Value::Bytes>(), file.path() + ": object " + entry.name);
}

}  // namespace jet
