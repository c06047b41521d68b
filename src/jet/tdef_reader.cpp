#include "jet/tdef_reader.h"

#include <unordered_set>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/tdef_layout.h"
#include "jet/text_codec.h"

namespace jet {

namespace {

using namespace tdef;  // the layout constants

// Far more than any table can have (255 columns, 32 indexes), small enough that a corrupt
// count cannot make the reader allocate or loop without bound.
constexpr uint32_t kMaxIndexCountRead = 1000;

UsageMapRef decodeMapRef(const ByteReader& r, size_t at, const char* what) {
  uint32_t word = r.u32(at, what);
  return {word >> 8, uint8_t(word & 0xFF)};
}

class Parser {
 public:
  Parser(const ByteReader& r, PageFile& file) : r_(r), file_(file) {}

  void header(TableDef& t) {
    uint8_t type = r_.u8(kTableTypeOffset, "table type");
    if (type != kTableTypeUser && type != kTableTypeSystem) {
      r_.fail("unknown table type " + std::to_string(type));
    }
    t.isSystem = type == kTableTypeSystem;
    t.rowCount = r_.u32(kRowCountOffset, "row count");
    t.lastAutoNumber = r_.u32(kAutoNumberOffset, "last automatic number");
    t.maxColumns = r_.u16(kMaxColumnsOffset, "column count");
    t.variableSlots = r_.u16(kVariableSlotsOffset, "variable column count");
    columnCount_ = r_.u16(kColumnCountOffset, "column count");
    logicalCount_ = r_.u32(kLogicalCountOffset, "logical index count");
    realCount_ = r_.u32(kRealCountOffset, "real index count");
    if (columnCount_ > t.maxColumns) {
      r_.fail(std::to_string(columnCount_) + " columns exceed the column count ever used (" +
              std::to_string(t.maxColumns) + ")");
    }
    if (logicalCount_ > kMaxIndexCountRead || realCount_ > kMaxIndexCountRead) {
      r_.fail("impossible index counts " + std::to_string(logicalCount_) + "/" +
              std::to_string(realCount_));
    }
    t.ownedPages = pageRef(kOwnedMapOffset, "owned-pages map");
    t.freeSpacePages = pageRef(kFreeMapOffset, "free-space map");
    at_ = kHeaderSize + kRealCountersSize * size_t(realCount_);
  }

  void columns(TableDef& t) {
    std::unordered_set<uint16_t> numbers;
    t.columns.resize(columnCount_);
    for (ColumnDef& c : t.columns) {
      column(r_.slice(at_, kColumnBlockSize, "column block"), t, c);
      if (!numbers.insert(c.number).second) {
        r_.fail("column number " + std::to_string(c.number) + " is used twice");
      }
      at_ += kColumnBlockSize;
    }
    for (ColumnDef& c : t.columns) c.name = name("column name");
  }

  void realIndexes(TableDef& t) {
    t.realIndexes.resize(realCount_);
    for (uint32_t i = 0; i < realCount_; ++i) {
      realIndex(ByteReader(r_.slice(at_, kRealBlockSize, "real index block"), r_.context()), t,
                t.realIndexes[i]);
      t.realIndexes[i].number = i;
      size_t counters = kHeaderSize + kRealCountersSize * i;
      t.realIndexes[i].statRows = r_.u32(counters, "index statistics");
      t.realIndexes[i].distinctKeys = r_.u32(counters + kCounterDistinctKeys, "index statistics");
      at_ += kRealBlockSize;
    }
  }

  void logicalIndexes(TableDef& t) {
    t.logicalIndexes.resize(logicalCount_);
    for (LogicalIndex& ix : t.logicalIndexes) {
      ByteReader b(r_.slice(at_, kLogicalBlockSize, "logical index block"), r_.context());
      ix.number = b.u32(kLogNumber, "logical index number");
      ix.realIndex = b.u32(kLogRealIndex, "real index number");
      if (ix.realIndex >= realCount_) {
        r_.fail("logical index " + std::to_string(ix.number) + " refers to real index " +
                std::to_string(ix.realIndex) + " of " + std::to_string(realCount_));
      }
      uint8_t kind = b.u8(kLogKind, "index kind");
      if (kind > uint8_t(IndexKind::kForeignKey)) {
        r_.fail("unknown index kind " + std::to_string(kind));
      }
      ix.kind = IndexKind(kind);
      ix.relatedTableKind = b.u8(kLogRelatedKind, "related table kind");
      ix.relatedIndex = int32_t(b.u32(kLogRelatedIndex, "related index"));
      ix.relatedTablePage = b.u32(kLogRelatedTable, "related table");
      ix.cascadeUpdate = b.u8(kLogCascadeUpdate, "cascade flag");
      ix.cascadeDelete = b.u8(kLogCascadeDelete, "cascade flag");
      at_ += kLogicalBlockSize;
    }
    for (LogicalIndex& ix : t.logicalIndexes) ix.name = name("index name");
  }

  void longValueMaps(TableDef& t) {
    for (;;) {
      uint16_t column = r_.u16(at_, "long-value map list");
      if (column == kListEnd) break;
      const ColumnDef* c = t.columnByNumber(column);
      if (c == nullptr || !isLongValueType(c->type)) {
        r_.fail("long-value maps name column " + std::to_string(column) +
                ", which is no memo or OLE column");
      }
      if (t.longValueMaps.size() >= t.columns.size()) r_.fail("long-value map list never ends");
      t.longValueMaps.push_back({column, pageRef(at_ + kLongValueOwnedMap, "long-value map"),
                                 pageRef(at_ + kLongValueFreeMap, "long-value map")});
      at_ += kLongValueEntrySize;
    }
  }

 private:
  UsageMapRef pageRef(size_t at, const char* what) {
    UsageMapRef ref = decodeMapRef(r_, at, what);
    if (ref.page >= file_.pageCount()) {
      r_.fail(std::string(what) + " lies on page " + std::to_string(ref.page) +
              ", past the end of the file");
    }
    return ref;
  }

  void column(std::span<const uint8_t> bytes, const TableDef& t, ColumnDef& c) {
    ByteReader b(bytes, r_.context());
    uint8_t type = b.u8(kColType, "column type");
    c.number = b.u16(kColNumber, "column number");
    // Codes of later formats (0x11 and up) occur in Access' own system tables; such a column
    // is kept with its code and read as raw bytes rather than refusing the whole table.
    c.type = ColumnType(type);
    c.varIndex = b.u16(kColVarIndex, "variable column index");
    c.displayPosition = b.u16(kColDisplayPosition, "display position");
    c.flags = b.u8(kColFlags, "column flags");
    c.extraFlags = b.u8(kColExtraFlags, "column flags");
    c.fixedOffset = b.u16(kColFixedOffset, "fixed offset");
    c.size = b.u16(kColSize, "column length");
    if (c.type == ColumnType::kNumeric) {
      c.precision = b.u8(kColPrecision, "precision");
      c.scale = b.u8(kColScale, "scale");
    } else {
      c.sortOrder = b.u16(kColSortOrder, "sort order");
      c.sortVersion = b.u8(kColSortVersion, "sort order version");
    }
    if (c.number >= t.maxColumns) {
      r_.fail("column number " + std::to_string(c.number) + " is not below the column count " +
              std::to_string(t.maxColumns));
    }
    if (c.isFixed() && size_t(c.fixedOffset) + c.size > kPageSize) {
      r_.fail("fixed column number " + std::to_string(c.number) + " lies outside any row");
    }
    if (!c.isFixed() && c.varIndex >= t.variableSlots) {
      r_.fail("variable column number " + std::to_string(c.number) + " has slot " +
              std::to_string(c.varIndex) + " of " + std::to_string(t.variableSlots));
    }
    // The fixed flag decides where a value lies, whatever its type: Access' own system tables
    // keep Long columns among the variable ones. Only memo and OLE, whose cells are references
    // of varying length, cannot be fixed.
    if (c.isFixed() && isLongValueType(c.type)) {
      r_.fail("memo/OLE column number " + std::to_string(c.number) + " is marked fixed-length");
    }
  }

  void realIndex(const ByteReader& b, const TableDef& t, RealIndex& ix) {
    for (size_t slot = 0; slot < kRealColumnSlots; ++slot) {
      const size_t at = kRealColumns + kRealColumnSlotSize * slot;
      uint16_t number = b.u16(at, "index column");
      if (number == kRealColumnUnused) continue;
      if (t.columnByNumber(number) == nullptr) {
        r_.fail("an index refers to column number " + std::to_string(number) +
                ", which the table does not have");
      }
      ix.columns.push_back(
          {number, b.u8(at + kRealColumnOrder, "index order") == kRealColumnAscending});
    }
    UsageMapRef map = decodeMapRef(b, kRealUsageMap, "index usage map");
    ix.usageMapPage = map.page;
    ix.usageMapRow = map.row;
    ix.rootPage = b.u32(kRealRootPage, "index root page");
    ix.flags = b.u8(kRealFlags, "index flags");
    if (ix.rootPage >= file_.pageCount() || ix.usageMapPage >= file_.pageCount()) {
      r_.fail("an index lies past the end of the file (root page " + std::to_string(ix.rootPage) +
              ")");
    }
  }

  std::string name(const char* what) {
    uint16_t length = r_.u16(at_, what);
    std::string out;
    decodeUtf16Le(r_.slice(at_ + 2, length, what), out);
    at_ += 2 + size_t(length);
    return out;
  }

  const ByteReader& r_;
  PageFile& file_;
  size_t at_ = 0;
  uint16_t columnCount_ = 0;
  uint32_t logicalCount_ = 0;
  uint32_t realCount_ = 0;
};

}  // namespace

std::vector<uint8_t> readTableDefBytes(PageFile& file, uint32_t page, const std::string& what) {
  std::string context = file.path() + ": table " + what;
  std::vector<uint8_t> bytes;
  std::unordered_set<uint32_t> seen;
  uint32_t length = 0;
  for (uint32_t number = page; number != 0;) {
    if (!seen.insert(number).second) {
      throw Error(ErrorCode::kCorrupt,
                  context + ": definition pages form a loop at page " + std::to_string(number));
    }
    PageRef p = file.read(number, "table definition page");
    if ((*p)[0] != kPageTypeTableDef) {
      throw Error(ErrorCode::kCorrupt, context + ": page " + std::to_string(number) +
                                           " is not a table definition page (page type " +
                                           std::to_string((*p)[0]) + ")");
    }
    if (bytes.empty()) {
      bytes.assign(p->begin(), p->end());
      length = decodeU32(&(*p)[kLengthOffset]);
    } else {
      bytes.insert(bytes.end(), p->begin() + tdef::kPageHeaderSize, p->end());
    }
    if (bytes.size() >= length) break;
    number = decodeU32(&(*p)[kNextPageOffset]);
  }
  if (length > bytes.size()) {
    throw Error(ErrorCode::kCorrupt, context + ": definition length " + std::to_string(length) +
                                         " exceeds its pages (" + std::to_string(bytes.size()) +
                                         " bytes)");
  }
  bytes.resize(length);
  return bytes;
}

TableDef readTableDef(PageFile& file, uint32_t page, const std::string& name) {
  std::vector<uint8_t> bytes = readTableDefBytes(file, page, name);
  ByteReader r(bytes,
               file.path() + ": table " + name + " (definition page " + std::to_string(page) + ")");
  TableDef t;
  t.name = name;
  t.tdefPage = page;
  Parser parser(r, file);
  parser.header(t);
  parser.columns(t);
  parser.realIndexes(t);
  parser.logicalIndexes(t);
  parser.longValueMaps(t);
  return t;
}

}  // namespace jet
