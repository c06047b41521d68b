#include "jet/catalog_writer.h"

#include <ctime>

#include "jet/catalog.h"
#include "jet/error.h"
#include "jet/property_writer.h"
#include "jet/table_rows.h"
#include "jet/table_scan.h"
#include "jet/tdef_reader.h"

namespace jet {

namespace {

constexpr double kUnixEpochInJetDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
constexpr double kSecondsPerDay = 86400.0;
constexpr char kTablesContainer[] = "Tables";
constexpr char kDatabaseObject[] = "MSysDb";

size_t column(const TableDef& t, const char* name, const std::string& path) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (sameName(t.columns[i].name, name)) return i;
  }
  throw Error(ErrorCode::kCorrupt, path + ": system table " + t.name + " has no column " + name);
}

int32_t intOf(const Value& v) {
  if (v.is<int32_t>()) return v.as<int32_t>();
  if (v.is<int16_t>()) return v.as<int16_t>();
  return 0;
}

// MSysObjects column positions by name.
struct ObjectColumns {
  size_t id, parentId, name, type, dateCreate, dateUpdate, owner, flags, lvProp;
  ObjectColumns(const TableDef& t, const std::string& path)
      : id(column(t, "Id", path)),
        parentId(column(t, "ParentId", path)),
        name(column(t, "Name", path)),
        type(column(t, "Type", path)),
        dateCreate(column(t, "DateCreate", path)),
        dateUpdate(column(t, "DateUpdate", path)),
        owner(column(t, "Owner", path)),
        flags(column(t, "Flags", path)),
        lvProp(column(t, "LvProp", path)) {}
};

}  // namespace

double jetNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The local wall-clock time counted as if it were UTC gives local days directly.
  std::time_t wall = timegm(&local);
  return kUnixEpochInJetDays + double(wall) / kSecondsPerDay;
}

std::optional<std::vector<uint8_t>> columnPropertyBlob(const TableDef& table) {
  PropertyBlob blob;
  for (const ColumnDef& c : table.columns) {
    const ColumnProperties& p = c.properties;
    if (p.required || p.allowZeroLength || p.defaultValue || p.description) {
      setColumnProperties(blob, c.name, p);
    }
  }
  if (blob.chunks.empty()) return std::nullopt;
  return encodePropertyBlob(blob);
}

CatalogWriter::CatalogWriter(PageFile& file, PageAllocator& pages) : file_(file), pages_(pages) {}

void CatalogWriter::addTable(const std::string& name, uint32_t tdefPage,
                             const std::optional<std::vector<uint8_t>>& properties) {
  const std::string& path = file_.path();
  TableDef objects = readTableDef(file_, kCatalogPage, "MSysObjects");
  ObjectColumns c(objects, path);
  std::optional<int32_t> tablesId;
  Value owner;
  for (TableScan scan(file_, objects); scan.next();) {
    const std::vector<Value>& v = scan.values();
    if (!v[c.name].is<std::string>()) continue;
    const std::string& n = v[c.name].as<std::string>();
    if (n == kTablesContainer && intOf(v[c.parentId]) == kContainerRootId)
      tablesId = intOf(v[c.id]);
    if (n == kDatabaseObject) owner = v[c.owner];
  }
  if (!tablesId) {
    throw Error(ErrorCode::kCorrupt, path + ": the system catalogue has no \"Tables\" container");
  }
  double now = jetNow();
  std::vector<Value> row(objects.columns.size());
  row[c.id] = Value(int32_t(tdefPage));
  row[c.parentId] = Value(*tablesId);
  row[c.name] = Value::text(name);
  row[c.type] = Value(int16_t(ObjectType::kTable));
  row[c.dateCreate] = Value(DateTime{now});
  row[c.dateUpdate] = Value(DateTime{now});
  row[c.owner] = owner;
  row[c.flags] = Value(int32_t(0));
  if (properties) row[c.lvProp] = Value::bytes(*properties);

  // The rights the container hands down, gathered before any row is added.
  TableDef aces = readTableDef(file_, kAceTdefPage, "MSysACEs");
  size_t objectId = column(aces, "ObjectId", path), sid = column(aces, "SID", path),
         acm = column(aces, "ACM", path), inheritable = column(aces, "FInheritable", path);
  std::vector<std::vector<Value>> rights;
  for (TableScan scan(file_, aces); scan.next();) {
    const std::vector<Value>& v = scan.values();
    bool inherited = v[inheritable].is<bool>() && v[inheritable].as<bool>();
    if (intOf(v[objectId]) != *tablesId || !inherited) continue;
    if (uint32_t(intOf(v[acm])) == kCreatorPlaceholderRights) continue;
    std::vector<Value> ace(aces.columns.size());
    ace[objectId] = Value(int32_t(tdefPage));
    ace[sid] = v[sid];
    ace[acm] = v[acm];
    ace[inheritable] = Value(false);
    rights.push_back(std::move(ace));
  }

  TableRows(file_, pages_, std::move(objects), false).insert(row);
  TableRows aceRows(file_, pages_, std::move(aces), false);
  for (const auto& ace : rights) aceRows.insert(ace);
}

void CatalogWriter::updateTable(uint32_t tdefPage,
                                const std::optional<std::vector<uint8_t>>& properties) {
  TableDef objects = readTableDef(file_, kCatalogPage, "MSysObjects");
  ObjectColumns c(objects, file_.path());
  std::optional<RowId> where;
  std::vector<Value> row;
  for (TableScan scan(file_, objects); scan.next();) {
    const std::vector<Value>& v = scan.values();
    if (intOf(v[c.type]) == int16_t(ObjectType::kTable) &&
        (uint32_t(intOf(v[c.id])) & kTdefPageMask) == tdefPage) {
      where = scan.rowId();
      row = v;
      break;
    }
  }
  if (!where) {
    throw Error(ErrorCode::kCorrupt, file_.path() + ": the table at definition page " +
                                         std::to_string(tdefPage) + " has no catalogue row");
  }
  row[c.dateUpdate] = Value(DateTime{jetNow()});
  if (properties) {
    row[c.lvProp] = properties->empty() ? Value() : Value::bytes(*properties);
  }
  // The row changes length with its properties: it is replaced, index entries included.
  TableRows rows(file_, pages_, std::move(objects), false);
  rows.remove(*where);
  rows.insert(row);
}

}  // namespace jet
