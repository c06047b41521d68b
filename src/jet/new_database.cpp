#include "jet/new_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <string>

#include "jet/catalog.h"
#include "jet/catalog_writer.h"
#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/data_page_writer.h"
#include "jet/error.h"
#include "jet/header.h"
#include "jet/index_key.h"
#include "jet/index_node.h"
#include "jet/row_reader.h"
#include "jet/tdef_layout.h"
#include "jet/tdef_writer.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

// --- Page 0 -----------------------------------------------------------------------------------
using namespace page0;  // the layout constants

constexpr char kVersionText[] = "4.0";
// Bytes every Jet 4 header holds; their meaning is not known, readers do not need them, but a
// header without them would not be one Jet wrote.
constexpr std::array<uint8_t, 24> kMaskedPrologue = {
    0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
constexpr uint32_t kUnmaskedWord = 0x0654;
constexpr uint16_t kFirstTrailerWord = 0x0101;
constexpr uint16_t kTrailerWord = 0x0100;

// --- The identity of a new database ---
// The security ids in MSysACEs and MSysObjects.Owner are two-byte values that differ from file
// to file while their differences stay the same: Jet keeps them in a per-database form. Every
// Access file whose header carries the same creation date holds the same ids, so the form is
// tied to the header, and its rule is not known. A new database therefore takes a complete set
// from one engine-made empty database: the ids, the creation date they belong to and the engine
// build that wrote them. Inventing ids instead could leave the Admin user without rights to
// its own tables. Tables created later carry their own, real creation times.
constexpr uint16_t kEngineBuild = 0x261C;
constexpr uint64_t kCreationDateBits = 0x40E4AB3E3BD3853Eull;   // 2015-11-21 22:40:31
constexpr uint64_t kCatalogueDateBits = 0x40E4AB3E3BD3FB4Eull;  // the same second, as rows hold it
using Sid = std::array<uint8_t, 2>;
// Owner of the system objects (the engine).
constexpr Sid kEngineSid = {0x65, 0x89};
// Owner of MSysDb, the user who created the database (Admin); owner of every user table.
constexpr Sid kAdminSid = {0x64, 0x8B};
// The "creator" placeholder of the containers' inheritable rights.
constexpr Sid kCreatorSid = {0x65, 0x8E};
// The Users group.
constexpr Sid kUsersSid = {0x65, 0x8B};

// --- System tables ---

// Column flag 0x10 marks the columns of system tables; 0x20 is set by Jet on the two columns
// that hold security ids (MSysObjects.Owner, MSysACEs.SID), meaning unknown.
constexpr uint8_t kColumnSystem = 0x10;
constexpr uint8_t kColumnSecurityId = 0x20;
constexpr uint8_t kIndexPlain = kIndexWrittenByAccess;
constexpr uint16_t kLongTextBytes = 510;  // Text(255) and Binary(255) of the catalogue

// MSysObjects: the object types and flags of its own rows.
constexpr int16_t kTypeTable = int16_t(ObjectType::kTable);
constexpr int16_t kTypeDatabase = int16_t(ObjectType::kDatabase);
constexpr int16_t kTypeContainer = int16_t(ObjectType::kContainer);
constexpr uint32_t kFlagSystemObject = 0x80000000;

struct ColumnDesc {
  const char* name;
  ColumnType type;
  uint8_t moreFlags = 0;  // column flags beside system and nullable: kColumnSecurityId
};

struct IndexDesc {
  const char* name;
  std::vector<uint16_t> columns;  // column numbers, all ascending
  uint8_t flags;
  IndexKind kind = IndexKind::kOrdinary;
};

struct TableDesc {
  const char* name;
  std::vector<ColumnDesc> columns;  // in column-number order
  std::vector<IndexDesc> indexes;   // real index i holds logical index i
};

const std::vector<TableDesc>& systemTables() {
  using T = ColumnType;
  static const std::vector<TableDesc> tables = {
      {"MSysObjects",
       {{"Id", T::kLong},
        {"ParentId", T::kLong},
        {"Name", T::kText},
        {"Type", T::kInteger},
        {"DateCreate", T::kDateTime},
        {"DateUpdate", T::kDateTime},
        {"Owner", T::kBinary, kColumnSecurityId},
        {"Flags", T::kLong},
        {"Database", T::kMemo},
        {"Connect", T::kMemo},
        {"ForeignName", T::kText},
        {"RmtInfoShort", T::kBinary},
        {"RmtInfoLong", T::kOle},
        {"Lv", T::kOle},
        {"LvProp", T::kOle},
        {"LvModule", T::kOle},
        {"LvExtra", T::kOle}},
       {{"ParentIdName", {1, 2}, kIndexPlain | kIndexUnique},
        {"Id", {0}, kIndexPlain | kIndexUnique, IndexKind::kPrimaryKey}}},
      {"MSysACEs",
       {{"ObjectId", T::kLong},
        {"SID", T::kBinary, kColumnSecurityId},
        {"ACM", T::kLong},
        {"FInheritable", T::kBoolean}},
       {{"ObjectId", {0}, kIndexPlain | kIndexRequired}}},
      {"MSysQueries",
       {{"ObjectId", T::kLong},
        {"Attribute", T::kByte},
        {"Order", T::kBinary},
        {"Name1", T::kText},
        {"Name2", T::kText},
        {"Expression", T::kMemo},
        {"Flag", T::kInteger},
        {"LvExtra", T::kLong}},
       {{"ObjectIdAttribute", {0, 1, 2}, kIndexPlain | kIndexUnique, IndexKind::kPrimaryKey}}},
      {"MSysRelationships",
       {{"szRelationship", T::kText},
        {"grbit", T::kLong},
        {"ccolumn", T::kLong},
        {"icolumn", T::kLong},
        {"szObject", T::kText},
        {"szColumn", T::kText},
        {"szReferencedObject", T::kText},
        {"szReferencedColumn", T::kText}},
       {{"szRelationship", {0}, kIndexPlain | kIndexIgnoreNulls},
        {"szObject", {4}, kIndexPlain | kIndexIgnoreNulls},
        {"szReferencedObject", {6}, kIndexPlain | kIndexIgnoreNulls}}},
  };
  return tables;
}

// Rows of MSysObjects: the three containers, the database object and the system tables, in
// the order Jet inserts them.
struct ObjectRow {
  int32_t id;
  int32_t parentId;
  const char* name;
  int16_t type;
  Sid owner;
};

const std::vector<ObjectRow>& objectRows() {
  static const std::vector<ObjectRow> rows = {
      {kTablesContainerId, kContainerRootId, "Tables", kTypeContainer, kEngineSid},
      {kDatabasesContainerId, kContainerRootId, "Databases", kTypeContainer, kEngineSid},
      {kRelationshipsContainerId, kContainerRootId, "Relationships", kTypeContainer, kEngineSid},
      {kDatabaseObjectId, kDatabasesContainerId, "MSysDb", kTypeDatabase, kAdminSid},
  };
  return rows;
}

// Rights (MSysACEs): who may do what with each object. The containers' inheritable rows are
// what later tables copy (MSysObjects' new rows take those of "Tables").
struct AceRow {
  int32_t objectId;
  Sid sid;
  uint32_t rights;
  bool inheritable;
};

std::vector<AceRow> aceRows(const std::vector<uint32_t>& tdefPages) {
  auto table = [&](size_t i) { return int32_t(tdefPages[i]); };
  return {
      {table(0), kAdminSid, 0x00060000, false},
      {table(1), kAdminSid, 0x00060000, false},
      {table(2), kAdminSid, 0x00060000, false},
      {table(3), kAdminSid, 0x000E0000, false},
      {kTablesContainerId, kCreatorSid, kCreatorPlaceholderRights, true},
      {kTablesContainerId, kAdminSid, 0x00060001, false},
      {kRelationshipsContainerId, kCreatorSid, kCreatorPlaceholderRights, true},
      {kRelationshipsContainerId, kAdminSid, 0x00060001, false},
      {kDatabasesContainerId, kAdminSid, 0x00060000, false},
      {kDatabaseObjectId, kAdminSid, 0x0006000E, false},
      {kDatabaseObjectId, kUsersSid, 0x0000000E, false},
      {table(2), kUsersSid, 0x00000014, false},
      {table(3), kUsersSid, 0x00000014, false},
      {table(0), kUsersSid, 0x00000014, false},
      {kTablesContainerId, kUsersSid, 0x000FFEFF, true},
      {kRelationshipsContainerId, kUsersSid, 0x000FFFFF, true},
  };
}

// --- Building blocks ---

constexpr size_t kInlineMapPages = (kNewInlineMapLength - kUsageMapBitmapOffset) * 8;
const std::string kPlaceName = "new database";

uint16_t declaredSize(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
      return 1;
    case ColumnType::kInteger:
      return 2;
    case ColumnType::kLong:
      return 4;
    case ColumnType::kDateTime:
      return 8;
    default:
      return 0;
  }
}

// The definition of a system table as Jet lays it out: columns numbered in the description's
// order, variable ones in slots of that order, fixed ones packed in that order (Yes/No in the
// null mask only), blocks stored by name. Pages are assigned by the caller.
TableDef systemTableDef(const TableDesc& desc, uint16_t sortOrder) {
  TableDef t;
  t.name = desc.name;
  t.isSystem = true;
  uint16_t fixedEnd = 0;
  for (const ColumnDesc& cd : desc.columns) {
    ColumnDef c;
    c.name = cd.name;
    c.type = cd.type;
    c.number = t.maxColumns++;
    c.sortOrder = sortOrder;
    c.extraFlags = 0;
    c.flags = uint8_t(kColumnSystem | kColumnNullable | cd.moreFlags);
    if (isVariableType(cd.type)) {
      c.varIndex = t.variableSlots++;
      c.size = isLongValueType(cd.type) ? 0 : kLongTextBytes;
    } else {
      // A fixed column's var-index field counts the variable columns before it.
      c.varIndex = t.variableSlots;
      c.flags |= kColumnFixed;
      c.size = declaredSize(cd.type);
      if (cd.type != ColumnType::kBoolean) {
        c.fixedOffset = fixedEnd;
        fixedEnd = uint16_t(fixedEnd + c.size);
      }
    }
    t.columns.push_back(std::move(c));
  }
  std::stable_sort(t.columns.begin(), t.columns.end(), [](const ColumnDef& a, const ColumnDef& b) {
    return generalSortTextKey(utf8ToUtf16(a.name), true) <
           generalSortTextKey(utf8ToUtf16(b.name), true);
  });
  for (size_t i = 0; i < desc.indexes.size(); ++i) {
    const IndexDesc& id = desc.indexes[i];
    RealIndex real;
    real.number = uint32_t(i);
    for (uint16_t column : id.columns) real.columns.push_back({column, true});
    real.flags = id.flags;
    t.realIndexes.push_back(real);
    LogicalIndex logical;
    logical.name = id.name;
    logical.number = uint32_t(i);
    logical.realIndex = uint32_t(i);
    logical.kind = id.kind;
    logical.cascadeUpdate = tdef::kCascadeOnOrdinaryIndex;
    logical.cascadeDelete = tdef::kCascadeOnOrdinaryIndex;
    t.logicalIndexes.push_back(std::move(logical));
  }
  return t;
}

// A row of a table whose values are given by column number. Only what the catalogue holds is
// needed: numbers, dates, Yes/No, and text and binary stored as they are (the catalogue's
// text columns are not compressed).
std::vector<uint8_t> encodeRow(const TableDef& t, const std::vector<Value>& byNumber) {
  size_t fixedEnd = 0;
  for (const ColumnDef& c : t.columns) {
    if (c.isFixed() && c.type != ColumnType::kBoolean) {
      fixedEnd = std::max<size_t>(fixedEnd, c.fixedOffset + c.size);
    }
  }
  std::vector<uint8_t> row(kRowColumnCountSize + fixedEnd, 0);
  encodeU16(row.data(), t.maxColumns);
  std::vector<uint8_t> mask((t.maxColumns + 7) / 8, 0);
  std::vector<std::vector<uint8_t>> slots(t.variableSlots);
  for (const ColumnDef& c : t.columns) {
    const Value& v = byNumber.at(c.number);
    if (v.isNull()) continue;
    bool present = true;
    uint8_t* at = row.data() + kRowColumnCountSize + c.fixedOffset;
    if (v.is<bool>()) {
      present = v.as<bool>();
    } else if (v.is<uint8_t>()) {
      *at = v.as<uint8_t>();
    } else if (v.is<int16_t>()) {
      encodeU16(at, uint16_t(v.as<int16_t>()));
    } else if (v.is<int32_t>()) {
      encodeU32(at, uint32_t(v.as<int32_t>()));
    } else if (v.is<DateTime>()) {
      encodeDouble(at, v.as<DateTime>().days);
    } else if (v.is<std::string>()) {
      for (char16_t ch : utf8ToUtf16(v.as<std::string>())) {
        slots[c.varIndex].push_back(uint8_t(ch));
        slots[c.varIndex].push_back(uint8_t(ch >> 8));
      }
    } else {
      slots[c.varIndex] = v.as<Value::Bytes>();
    }
    if (present) mask[c.number / 8] |= uint8_t(1u << (c.number % 8));
  }
  if (t.variableSlots > 0) {
    std::vector<uint16_t> starts;
    for (const auto& bytes : slots) {
      starts.push_back(uint16_t(row.size()));
      row.insert(row.end(), bytes.begin(), bytes.end());
    }
    auto put16 = [&row](size_t v) {
      row.push_back(uint8_t(v));
      row.push_back(uint8_t(v >> 8));
    };
    put16(row.size());  // end of the variable data
    for (size_t i = starts.size(); i-- > 0;) put16(starts[i]);
    put16(t.variableSlots);
  }
  row.insert(row.end(), mask.begin(), mask.end());
  return row;
}

// The values of a row in TableDef::columns order, as index keys take them.
std::vector<Value> inBlockOrder(const TableDef& t, const std::vector<Value>& byNumber) {
  std::vector<Value> out;
  for (const ColumnDef& c : t.columns) out.push_back(byNumber.at(c.number));
  return out;
}

Value date(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return Value(DateTime{d});
}

Value sid(const Sid& s) {
  return Value::bytes(Value::Bytes(s.begin(), s.end()));
}

std::vector<uint8_t> inlineMap(const std::vector<uint32_t>& pages) {
  std::vector<uint8_t> row(kNewInlineMapLength, 0);
  row[0] = kUsageMapInline;
  for (uint32_t p : pages) row[kUsageMapBitmapOffset + p / 8] |= uint8_t(1u << (p % 8));
  return row;
}

// The file being put together: pages in number order, handed out as they are needed.
class Builder {
 public:
  explicit Builder(const CreateOptions& options) : options_(options) {}

  std::vector<Page> build();

 private:
  uint32_t takePage() {
    pages_.emplace_back();
    pages_.back().fill(0);
    return uint32_t(pages_.size() - 1);
  }
  UsageMapRef takeMapRow() { return {mapPage_, mapRows_++}; }

  void header();
  void assignPages();
  void addRows();
  void writeIndexes(TableDef& t, const std::vector<std::vector<Value>>& rows,
                    const std::vector<RowId>& ids);
  void writeDefinition(const TableDef& t);
  void writeMaps();
  void globalMap();

  CreateOptions options_;
  std::vector<Page> pages_;
  std::vector<TableDef> tables_;
  uint32_t mapPage_ = 0;
  uint8_t mapRows_ = 0;
  // What each usage-map row of the map page lists, in row order.
  std::vector<std::vector<uint32_t>> mapContents_;
};

std::vector<Page> Builder::build() {
  takePage();  // page 0, the header: filled in last
  takePage();  // global usage map
  for (const TableDesc& desc : systemTables()) {
    tables_.push_back(systemTableDef(desc, options_.sortOrder));
    tables_.back().tdefPage = takePage();
  }
  mapPage_ = takePage();
  assignPages();
  addRows();
  for (const TableDef& t : tables_) writeDefinition(t);
  writeMaps();
  globalMap();
  header();
  return std::move(pages_);
}

// Usage-map rows in the order Jet gives them (per table: owned, free space, the two maps of
// each memo/OLE column, one per index) and a root leaf per index.
void Builder::assignPages() {
  for (TableDef& t : tables_) {
    t.ownedPages = takeMapRow();
    t.freeSpacePages = takeMapRow();
    std::vector<const ColumnDef*> longValues;
    for (const ColumnDef& c : t.columns) {
      if (isLongValueType(c.type)) longValues.push_back(&c);
    }
    std::vector<LongValueMaps> byNumber;
    for (const ColumnDef* c : longValues) byNumber.push_back({c->number, {}, {}});
    std::sort(byNumber.begin(), byNumber.end(),
              [](const auto& a, const auto& b) { return a.columnNumber < b.columnNumber; });
    for (LongValueMaps& m : byNumber) {
      m.owned = takeMapRow();
      m.free = takeMapRow();
    }
    // The definition lists them in column-block order.
    for (const ColumnDef* c : longValues) {
      auto it = std::find_if(byNumber.begin(), byNumber.end(),
                             [&](const auto& m) { return m.columnNumber == c->number; });
      t.longValueMaps.push_back(*it);
    }
    for (RealIndex& ix : t.realIndexes) {
      UsageMapRef ref = takeMapRow();
      ix.usageMapPage = ref.page;
      ix.usageMapRow = ref.row;
    }
  }
  mapContents_.resize(mapRows_);
  for (TableDef& t : tables_) {
    for (RealIndex& ix : t.realIndexes) {
      ix.rootPage = takePage();
      mapContents_[ix.usageMapRow].push_back(ix.rootPage);
    }
  }
}

void Builder::addRows() {
  const TableDef& objects = tables_[0];
  std::vector<std::vector<Value>> objectValues;
  auto objectRow = [&](int32_t id, int32_t parent, const std::string& name, int16_t type,
                       const Sid& owner) {
    std::vector<Value> v(objects.maxColumns);
    v[0] = Value(id);
    v[1] = Value(parent);
    v[2] = Value::text(name);
    v[3] = Value(type);
    v[4] = date(kCatalogueDateBits);
    v[5] = date(kCatalogueDateBits);
    v[6] = sid(owner);
    v[7] = Value(int32_t(kFlagSystemObject));
    objectValues.push_back(std::move(v));
  };
  for (const ObjectRow& r : objectRows()) objectRow(r.id, r.parentId, r.name, r.type, r.owner);
  std::vector<uint32_t> tdefPages;
  for (const TableDef& t : tables_) {
    objectRow(int32_t(t.tdefPage), kTablesContainerId, t.name, kTypeTable, kEngineSid);
    tdefPages.push_back(t.tdefPage);
  }

  const TableDef& aces = tables_[1];
  std::vector<std::vector<Value>> aceValues;
  for (const AceRow& r : aceRows(tdefPages)) {
    std::vector<Value> v(aces.maxColumns);
    v[0] = Value(r.objectId);
    v[1] = sid(r.sid);
    v[2] = Value(int32_t(r.rights));
    v[3] = Value(r.inheritable);
    aceValues.push_back(std::move(v));
  }

  std::vector<std::vector<std::vector<Value>>> rowsOf(tables_.size());
  rowsOf[0] = std::move(objectValues);
  rowsOf[1] = std::move(aceValues);
  for (size_t i = 0; i < tables_.size(); ++i) {
    TableDef& t = tables_[i];
    std::vector<RowId> ids;
    if (!rowsOf[i].empty()) {
      uint32_t number = takePage();
      Page& page = pages_[number];
      initDataPage(page, t.tdefPage);
      PagePlace place{kPlaceName, number, "data page"};
      for (const auto& values : rowsOf[i]) {
        ids.push_back({number, insertRow(page, encodeRow(t, values), place)});
      }
      mapContents_[t.ownedPages.row].push_back(number);
      mapContents_[t.freeSpacePages.row].push_back(number);
    }
    t.rowCount = uint32_t(rowsOf[i].size());
    writeIndexes(t, rowsOf[i], ids);
  }
}

void Builder::writeIndexes(TableDef& t, const std::vector<std::vector<Value>>& rows,
                           const std::vector<RowId>& ids) {
  for (RealIndex& ix : t.realIndexes) {
    std::vector<std::vector<uint8_t>> entries;
    std::set<std::vector<uint8_t>> keys;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<Value> values = inBlockOrder(t, rows[r]);
      if (ix.ignoresNulls() && isAllNullKey(t, ix, values)) continue;
      std::vector<uint8_t> entry = encodeIndexKey(t, ix, values);
      keys.insert(entry);
      appendRowPointer(entry, ids[r]);
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end());
    IndexNode leaf(kIndexLeafPage, ix.rootPage, t.tdefPage);
    for (const auto& e : entries) leaf.append(e);
    if (!leaf.fits()) {
      throw Error(ErrorCode::kTooLarge,
                  "new database: the entries of an index of " + t.name + " do not fit one page");
    }
    leaf.encode(pages_[ix.rootPage]);
    ix.distinctKeys = uint32_t(keys.size());
  }
}

void Builder::writeDefinition(const TableDef& t) {
  std::vector<uint8_t> bytes = encodeTableDef(t);
  if (bytes.size() > kPageSize - tdef::kPageHeaderSize) {
    throw Error(ErrorCode::kTooLarge,
                "new database: the definition of " + t.name + " does not fit one page");
  }
  Page& page = pages_[t.tdefPage];
  std::copy(bytes.begin(), bytes.end(), page.begin());
  encodeU16(&page[tdef::kFreeSpaceOffset],
            uint16_t(kPageSize - bytes.size() - tdef::kPageHeaderSize));
  encodeU32(&page[tdef::kNextPageOffset], 0);  // no continuation page
}

void Builder::writeMaps() {
  Page& page = pages_[mapPage_];
  initDataPage(page, 0);
  PagePlace place{kPlaceName, mapPage_, "usage map page"};
  for (const auto& listed : mapContents_) insertRow(page, inlineMap(listed), place);
}

// Page 1: row 0 lists the free pages, which are all those past the end of the file; row 1 is
// an empty map, as Jet leaves it.
void Builder::globalMap() {
  std::vector<uint32_t> free;
  for (uint32_t p = uint32_t(pages_.size()); p < kInlineMapPages; ++p) free.push_back(p);
  Page& page = pages_[kGlobalUsageMapPage];
  initDataPage(page, kGlobalUsageMapPage);
  PagePlace place{kPlaceName, kGlobalUsageMapPage, "global usage map page"};
  insertRow(page, inlineMap(free), place);
  insertRow(page, inlineMap({}), place);
}

void Builder::header() {
  Page& page = pages_[0];
  std::copy(kMagic.begin(), kMagic.end(), page.begin() + kMagicOffset);
  std::memcpy(&page[kSignatureOffset], kJetSignature, sizeof kJetSignature);
  encodeU32(&page[kFormatOffset], kFormatJet4);
  std::copy(kMaskedPrologue.begin(), kMaskedPrologue.end(), page.begin() + kMaskedPrologueOffset);
  encodeU16(&page[kCodePageOffset], options_.codePage);
  encodeU32(&page[kDatabaseKeyOffset], 0);
  // No password: the area holds only its mask, the whole days of the creation date repeated.
  double created;
  std::memcpy(&created, &kCreationDateBits, sizeof created);
  uint32_t passwordMask = uint32_t(int64_t(std::floor(created)));
  for (size_t at = 0; at < kPasswordLength; at += 4) {
    encodeU32(&page[kPasswordOffset + at], passwordMask);
  }
  encodeU32(&page[kEngineBuildOffset], kEngineBuild);
  encodeU16(&page[kSortOrderOffset], options_.sortOrder);
  page[kSortOrderOffset + 3] = kGeneralSortVersion;
  encodeU64(&page[kCreationDateOffset], kCreationDateBits);
  rc4Apply(kMaskKey, std::span<uint8_t>(&page[kMaskedOffset], kHeaderMaskedLength));
  encodeU32(&page[kUnmaskedWordOffset], kUnmaskedWord);
  std::memcpy(&page[kVersionTextOffset], kVersionText, sizeof kVersionText);
  for (size_t at = kTrailerOffset; at < kPageSize; at += 2) {
    encodeU16(&page[at], at == kTrailerOffset ? kFirstTrailerWord : kTrailerWord);
  }
}

// Writes a file that must not exist yet; a half-written file is removed again.
void writeNewFile(const std::string& path, const std::vector<Page>& pages) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      throw Error(ErrorCode::kExists, path + ": cannot create the database: the file exists");
    }
    const int error = errno;
    throw Error(ErrorCode::kIo, path + ": cannot create the database: " + std::strerror(error),
                error);
  }
  auto fail = [&](const char* action) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw Error(ErrorCode::kIo, path + ": cannot " + action + ": " + std::strerror(error), error);
  };
  for (const Page& page : pages) {
    size_t done = 0;
    while (done < kPageSize) {
      ssize_t n = ::write(fd, page.data() + done, kPageSize - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write the new database");
      done += size_t(n);
    }
  }
  if (::fsync(fd) != 0) fail("sync the new database to disk");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw Error(ErrorCode::kIo,
                path + ": cannot close the new database: " + std::strerror(error), error);
  }
}

}  // namespace

std::vector<Page> emptyDatabasePages(const CreateOptions& options) {
  // The catalogue's own index on object names needs text keys in the database's sort order.
  if (options.sortOrder != kGeneralSortOrder) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", options.sortOrder);
    throw Error(ErrorCode::kUnsupported, std::string("cannot create a database with sort order ") +
                                             code +
                                             ": only the General sort order (0x0409) is supported");
  }
  return Builder(options).build();
}

Database Database::create(const std::string& path, const CreateOptions& options) {
  std::vector<Page> pages;
  try {
    pages = emptyDatabasePages(options);
  } catch (const Error& e) {
    throw Error(e.code(), path + ": " + e.what());
  }
  writeNewFile(path, pages);
  return open(path, OpenMode::kReadWrite);
}

}  // namespace jet
