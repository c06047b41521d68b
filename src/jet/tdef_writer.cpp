#include "jet/tdef_writer.h"

#include <algorithm>
#include <string>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/tdef_layout.h"
#include "jet/index_key.h"
#include "jet/tdef_reader.h"
#include "jet/value.h"

namespace jet {

namespace {

using namespace tdef;  // the layout constants

// Bytes of definition a continuation page carries after its own header.
constexpr size_t kContinuationCapacity = kPageSize - kPageHeaderSize;

uint32_t mapWord(const UsageMapRef& ref) {
  return ref.row | (ref.page << 8);
}

[[noreturn]] void tooLarge(const TableDef& t, const std::string& what) {
  throw Error(ErrorCode::kTooLarge, "table " + t.name + ": " + what);
}

class Encoder {
 public:
  explicit Encoder(const TableDef& table) : t_(table) {}

  std::vector<uint8_t> run() {
    header();
    for (const ColumnDef& c : t_.columns) column(c);
    for (const ColumnDef& c : t_.columns) name(c.name);
    for (const RealIndex& ix : t_.realIndexes) realIndex(ix);
    std::vector<const LogicalIndex*> logical = logicalIndexesInStoredOrder(t_);
    for (const LogicalIndex* ix : logical) logicalIndex(*ix);
    for (const LogicalIndex* ix : logical) name(ix->name);
    for (const LongValueMaps& m : t_.longValueMaps) longValueMaps(m);
    uint8_t* end = grow(2);
    encodeU16(end, kListEnd);
    if (out_.size() > UINT32_MAX) tooLarge(t_, "the definition is too long");
    encodeU32(&out_[kLengthOffset], uint32_t(out_.size()));
    return std::move(out_);
  }

 private:
  uint8_t* grow(size_t n) {
    size_t at = out_.size();
    out_.resize(at + n, 0);
    return out_.data() + at;
  }

  void header() {
    if (t_.columns.size() > UINT16_MAX) tooLarge(t_, "too many columns");
    uint8_t* h = grow(kHeaderSize);
    h[0] = kPageTypeTableDef;
    h[1] = 0x01;
    encodeU32(h + kConstantOffset, kTableDefConstant);
    encodeU32(h + kRowCountOffset, t_.rowCount);
    encodeU32(h + kAutoNumberOffset, t_.lastAutoNumber);
    encodeU32(h + kOneOffset, 1);
    h[kTableTypeOffset] = t_.isSystem ? kTableTypeSystem : kTableTypeUser;
    encodeU16(h + kMaxColumnsOffset, t_.maxColumns);
    encodeU16(h + kVariableSlotsOffset, t_.variableSlots);
    encodeU16(h + kColumnCountOffset, uint16_t(t_.columns.size()));
    encodeU32(h + kLogicalCountOffset, uint32_t(t_.logicalIndexes.size()));
    encodeU32(h + kRealCountOffset, uint32_t(t_.realIndexes.size()));
    encodeU32(h + kOwnedMapOffset, mapWord(t_.ownedPages));
    encodeU32(h + kFreeMapOffset, mapWord(t_.freeSpacePages));
    for (const RealIndex& ix : t_.realIndexes) {
      uint8_t* counters = grow(kRealCountersSize);
      encodeU32(counters, ix.statRows);
      encodeU32(counters + kCounterDistinctKeys, ix.distinctKeys);
    }
  }

  void column(const ColumnDef& c) {
    uint8_t* b = grow(kColumnBlockSize);
    b[kColType] = uint8_t(c.type);
    encodeU32(b + kColConstant, kTableDefConstant);
    encodeU16(b + kColNumber, c.number);
    encodeU16(b + kColVarIndex, c.varIndex);
    encodeU16(b + kColDisplayPosition, c.displayPosition);
    if (c.type == ColumnType::kNumeric) {
      b[kColPrecision] = c.precision;
      b[kColScale] = c.scale;
    } else {
      encodeU16(b + kColSortOrder, c.sortOrder);
      b[kColSortVersion] = c.sortVersion;
    }
    b[kColFlags] = c.flags;
    b[kColExtraFlags] = c.extraFlags;
    // A variable column's fixed offset means nothing; Access leaves stale bytes there.
    encodeU16(b + kColFixedOffset, c.isFixed() ? c.fixedOffset : 0);
    encodeU16(b + kColSize, c.size);
  }

  void name(const std::string& utf8) {
    std::u16string text = utf8ToUtf16(utf8);
    if (text.size() * 2 > UINT16_MAX) tooLarge(t_, "a name is too long");
    uint8_t* p = grow(2 + text.size() * 2);
    encodeU16(p, uint16_t(text.size() * 2));
    for (size_t i = 0; i < text.size(); ++i) encodeU16(p + 2 + 2 * i, uint16_t(text[i]));
  }

  void realIndex(const RealIndex& ix) {
    if (ix.columns.size() > kRealColumnSlots) tooLarge(t_, "an index has over ten columns");
    uint8_t* b = grow(kRealBlockSize);
    encodeU32(b, kRealIndexConstant);
    for (size_t slot = 0; slot < kRealColumnSlots; ++slot) {
      uint8_t* s = b + kRealColumns + kRealColumnSlotSize * slot;
      if (slot < ix.columns.size()) {
        encodeU16(s, ix.columns[slot].columnNumber);
        s[kRealColumnOrder] = ix.columns[slot].ascending ? kRealColumnAscending : 0;
      } else {
        encodeU16(s, kRealColumnUnused);
      }
    }
    encodeU32(b + kRealUsageMap, mapWord({ix.usageMapPage, ix.usageMapRow}));
    encodeU32(b + kRealRootPage, ix.rootPage);
    b[kRealFlags] = ix.flags;
  }

  void logicalIndex(const LogicalIndex& ix) {
    uint8_t* b = grow(kLogicalBlockSize);
    encodeU32(b, kTableDefConstant);
    encodeU32(b + kLogNumber, ix.number);
    encodeU32(b + kLogRealIndex, ix.realIndex);
    b[kLogRelatedKind] = ix.relatedTableKind;
    encodeU32(b + kLogRelatedIndex, uint32_t(ix.relatedIndex));
    encodeU32(b + kLogRelatedTable, ix.relatedTablePage);
    b[kLogCascadeUpdate] = ix.cascadeUpdate;
    b[kLogCascadeDelete] = ix.cascadeDelete;
    b[kLogKind] = uint8_t(ix.kind);
  }

  void longValueMaps(const LongValueMaps& m) {
    uint8_t* b = grow(kLongValueEntrySize);
    encodeU16(b, m.columnNumber);
    encodeU32(b + kLongValueOwnedMap, mapWord(m.owned));
    encodeU32(b + kLongValueFreeMap, mapWord(m.free));
  }

  const TableDef& t_;
  std::vector<uint8_t> out_;
};

}  // namespace

std::vector<const LogicalIndex*> logicalIndexesInStoredOrder(const TableDef& table) {
  // Access orders the blocks as its General sort order compares the names (punctuation before
  // letters, letter case ignored), which is the order of their text index keys.
  std::vector<std::pair<std::vector<uint8_t>, const LogicalIndex*>> named;
  for (const LogicalIndex& ix : table.logicalIndexes) {
    named.emplace_back(generalSortTextKey(utf8ToUtf16(ix.name), true), &ix);
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const LogicalIndex*> out;
  for (const auto& n : named) out.push_back(n.second);
  return out;
}

std::vector<uint8_t> encodeTableDef(const TableDef& table) {
  return Encoder(table).run();
}

namespace {

size_t pagesFor(size_t length) {
  if (length <= kPageSize) return 1;
  return 1 + (length - kPageSize + kContinuationCapacity - 1) / kContinuationCapacity;
}

}  // namespace

std::vector<uint32_t> tableDefChain(PageFile& file, uint32_t first) {
  std::vector<uint32_t> chain{first};
  PageRef p = file.read(first, "table definition page");
  if ((*p)[0] != kPageTypeTableDef) return chain;
  size_t needed = pagesFor(decodeU32(&(*p)[kLengthOffset]));
  while (chain.size() < needed) {
    uint32_t next = decodeU32(&(*p)[kNextPageOffset]);
    if (next == 0 || next >= file.pageCount() ||
        std::find(chain.begin(), chain.end(), next) != chain.end()) {
      break;  // a damaged chain: what is left of it is not followed
    }
    p = file.read(next, "table definition page");
    if ((*p)[0] != kPageTypeTableDef) break;
    chain.push_back(next);
  }
  return chain;
}

void writeTableDef(PageFile& file, PageAllocator& allocator, const TableDef& table) {
  std::vector<uint8_t> bytes = encodeTableDef(table);
  std::vector<uint32_t> chain = tableDefChain(file, table.tdefPage);
  size_t needed = pagesFor(bytes.size());
  std::vector<uint32_t> surplus;
  if (chain.size() > needed) {
    surplus.assign(chain.begin() + ptrdiff_t(needed), chain.end());
    chain.resize(needed);
  }
  while (chain.size() < needed) chain.push_back(allocator.allocate());

  size_t at = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    Page& page = file.modify(chain[i], "table definition page");
    page.fill(0);
    size_t start = i == 0 ? 0 : kPageHeaderSize;
    size_t n = std::min(kPageSize - start, bytes.size() - at);
    std::copy_n(bytes.begin() + ptrdiff_t(at), n, page.begin() + ptrdiff_t(start));
    at += n;
    page[0] = kPageTypeTableDef;
    page[1] = 0x01;
    // A page the definition fills (the first of several) reports no free space.
    size_t used = start + n + kPageHeaderSize;
    encodeU16(&page[kFreeSpaceOffset], uint16_t(used < kPageSize ? kPageSize - used : 0));
    encodeU32(&page[kNextPageOffset], i + 1 < chain.size() ? chain[i + 1] : 0);
  }
  for (uint32_t page : surplus) allocator.release(page);
}

}  // namespace jet

// --- Changing a definition in memory ---

namespace jet {

namespace {

constexpr uint16_t kMaxTextCharacters = 255;
constexpr uint16_t kMaxBinaryBytes = 255;
constexpr uint8_t kMaxPrecision = 28;
constexpr size_t kMaxIndexColumns = 10;

[[noreturn]] void fail(ErrorCode code, const std::string& text) {
  throw Error(code, text);
}

// A name as it may appear in a one-line error text.
std::string printable(std::string_view name) {
  std::string out(name.substr(0, 80));
  for (char& c : out) {
    if (uint8_t(c) < 0x20) c = '?';
  }
  return out;
}

struct TypeStorage {
  uint16_t size;
  bool fixed;
};

TypeStorage storageOf(const TableDef& t, const ColumnSpec& wanted) {
  auto where = [&] { return "table " + t.name + ", column " + wanted.name; };
  switch (wanted.type) {
    case ColumnType::kBoolean:
      return {1, true};
    case ColumnType::kByte:
      return {1, true};
    case ColumnType::kInteger:
      return {2, true};
    case ColumnType::kLong:
      return {4, true};
    case ColumnType::kCurrency:
      return {8, true};
    case ColumnType::kSingle:
      return {4, true};
    case ColumnType::kDouble:
      return {8, true};
    case ColumnType::kDateTime:
      return {8, true};
    case ColumnType::kGuid:
      return {16, true};
    case ColumnType::kNumeric:
      return {17, true};
    case ColumnType::kMemo:
    case ColumnType::kOle:
      return {0, false};
    case ColumnType::kText:
      if (wanted.length < 1 || wanted.length > kMaxTextCharacters) {
        fail(ErrorCode::kInvalidArgument, where() +
                                              ": a text length must be 1 to 255 characters, not " +
                                              std::to_string(wanted.length));
      }
      return {uint16_t(wanted.length * 2), false};
    case ColumnType::kBinary:
      if (wanted.length < 1 || wanted.length > kMaxBinaryBytes) {
        fail(ErrorCode::kInvalidArgument, where() +
                                              ": a binary length must be 1 to 255 bytes, not " +
                                              std::to_string(wanted.length));
      }
      return {wanted.length, false};
  }
  fail(ErrorCode::kInvalidArgument,
       where() + ": type code " + std::to_string(unsigned(wanted.type)) + " cannot be created");
}

uint16_t fixedAreaEnd(const TableDef& t) {
  uint16_t end = 0;
  for (const ColumnDef& c : t.columns) {
    if (c.isFixed() && c.type != ColumnType::kBoolean) {
      end = std::max<uint16_t>(end, uint16_t(c.fixedOffset + c.size));
    }
  }
  return end;
}

}  // namespace

void checkObjectName(std::string_view name, const char* what) {
  auto bad = [&](const std::string& why) {
    fail(ErrorCode::kInvalidArgument,
         std::string(what) + " name \"" + printable(name) + "\" " + why);
  };
  std::u16string text = utf8ToUtf16(name);
  if (text.empty()) bad("is empty");
  if (text.size() > kMaxNameLength) bad("is longer than 64 characters");
  if (text[0] == u' ') bad("starts with a space");
  for (char16_t c : text) {
    if (c < 0x20) bad("contains a control character");
    if (c == u'.' || c == u'!' || c == u'`' || c == u'[' || c == u']') {
      bad(std::string("contains the character ") + char(c) + ", which Jet does not allow");
    }
  }
}

uint8_t realIndexFlags(const IndexSpec& wanted) {
  uint8_t flags = kIndexWrittenByAccess;
  if (wanted.primary || wanted.unique) flags |= kIndexUnique;
  if (wanted.ignoreNulls) flags |= kIndexIgnoreNulls;
  if (wanted.primary || wanted.required) flags |= kIndexRequired;
  return flags;
}

const ColumnDef& appendColumn(TableDef& t, const ColumnSpec& wanted, uint16_t sortOrder,
                              uint8_t sortVersion) {
  checkObjectName(wanted.name, "column");
  if (t.findColumn(wanted.name) != nullptr) {
    fail(ErrorCode::kExists, "table " + t.name + " has a column " + wanted.name + " already");
  }
  if (t.maxColumns >= kMaxColumns) {
    fail(ErrorCode::kTooLarge, "table " + t.name + " has used all 255 column numbers");
  }
  TypeStorage storage = storageOf(t, wanted);
  if (wanted.autoNumber && wanted.type != ColumnType::kLong) {
    fail(ErrorCode::kInvalidArgument,
         "table " + t.name + ", column " + wanted.name + ": only a Long column can be an autonumber");
  }
  ColumnDef c;
  c.name = wanted.name;
  c.type = wanted.type;
  c.number = t.maxColumns;
  c.size = storage.size;
  c.flags = kColumnNullable | (storage.fixed ? kColumnFixed : 0) |
            (wanted.autoNumber ? kColumnAutoLong : 0);
  bool text = wanted.type == ColumnType::kText || wanted.type == ColumnType::kMemo;
  if (text && wanted.compressedUnicode) c.extraFlags = kColumnCompressedUnicode;
  if (wanted.type == ColumnType::kNumeric) {
    if (wanted.precision < 1 || wanted.precision > kMaxPrecision || wanted.scale > wanted.precision) {
      fail(ErrorCode::kInvalidArgument, "table " + t.name + ", column " + wanted.name +
                                            ": precision must be 1 to 28 and scale at most it");
    }
    c.precision = wanted.precision;
    c.scale = wanted.scale;
  } else {
    c.sortOrder = sortOrder;
    c.sortVersion = sortVersion;
  }
  if (storage.fixed) {
    // Access records how many variable columns come before a fixed one; readers ignore it.
    c.varIndex = uint16_t(std::count_if(t.columns.begin(), t.columns.end(),
                                        [](const ColumnDef& o) { return !o.isFixed(); }));
    c.fixedOffset = wanted.type == ColumnType::kBoolean ? 0 : fixedAreaEnd(t);
  } else {
    c.varIndex = t.variableSlots++;
  }
  for (const ColumnDef& o : t.columns) {
    c.displayPosition = std::max<uint16_t>(c.displayPosition, uint16_t(o.displayPosition + 1));
  }
  c.properties.required = wanted.required;
  if (text) c.properties.allowZeroLength = wanted.allowZeroLength;
  c.properties.defaultValue = wanted.defaultValue;
  c.properties.description = wanted.description;
  ++t.maxColumns;
  if (isLongValueType(c.type)) t.longValueMaps.push_back({c.number, {}, {}});
  t.columns.push_back(std::move(c));
  return t.columns.back();
}

std::pair<ColumnDef, std::optional<LongValueMaps>> removeColumn(TableDef& t,
                                                                std::string_view name) {
  const ColumnDef* found = t.findColumn(name);
  if (found == nullptr) {
    fail(ErrorCode::kNotFound, "table " + t.name + " has no column " + printable(name));
  }
  for (const LogicalIndex& ix : t.logicalIndexes) {
    for (const IndexColumn& ic : t.realIndexes.at(ix.realIndex).columns) {
      if (ic.columnNumber == found->number) {
        fail(ErrorCode::kInvalidArgument, "table " + t.name + ": column " + found->name +
                                              " is used by index " + ix.name +
                                              "; drop the index first");
      }
    }
  }
  ColumnDef removed = *found;
  t.columns.erase(t.columns.begin() + (found - t.columns.data()));
  std::optional<LongValueMaps> maps;
  for (auto it = t.longValueMaps.begin(); it != t.longValueMaps.end(); ++it) {
    if (it->columnNumber == removed.number) {
      maps = *it;
      t.longValueMaps.erase(it);
      break;
    }
  }
  return {std::move(removed), maps};
}

AddedIndex addIndex(TableDef& t, const IndexSpec& wanted) {
  checkObjectName(wanted.name, "index");
  if (t.findIndex(wanted.name) != nullptr) {
    fail(ErrorCode::kExists, "table " + t.name + " has an index " + wanted.name + " already");
  }
  if (t.logicalIndexes.size() >= kMaxIndexes) {
    fail(ErrorCode::kTooLarge, "table " + t.name + " has 32 indexes, the most Jet allows");
  }
  if (wanted.columns.empty() || wanted.columns.size() > kMaxIndexColumns) {
    fail(ErrorCode::kInvalidArgument, "index " + wanted.name + " must have 1 to 10 columns, not " +
                                          std::to_string(wanted.columns.size()));
  }
  std::vector<IndexColumn> columns;
  for (const IndexColumnSpec& ic : wanted.columns) {
    const ColumnDef* c = t.findColumn(ic.column);
    if (c == nullptr) {
      fail(ErrorCode::kNotFound,
           "index " + wanted.name + ": table " + t.name + " has no column " + printable(ic.column));
    }
    for (const IndexColumn& other : columns) {
      if (other.columnNumber == c->number) {
        fail(ErrorCode::kInvalidArgument,
             "index " + wanted.name + " names column " + c->name + " twice");
      }
    }
    columns.push_back({c->number, ic.ascending});
  }
  if (wanted.primary) {
    for (const LogicalIndex& ix : t.logicalIndexes) {
      if (ix.kind == IndexKind::kPrimaryKey) {
        fail(ErrorCode::kInvalidArgument,
             "table " + t.name + " has a primary key already (" + ix.name + ")");
      }
    }
  }
  uint8_t flags = realIndexFlags(wanted);
  AddedIndex added;
  auto same = [&](const RealIndex& r) {
    if (r.flags != flags || r.columns.size() != columns.size()) return false;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (r.columns[i].columnNumber != columns[i].columnNumber ||
          r.columns[i].ascending != columns[i].ascending) {
        return false;
      }
    }
    return true;
  };
  auto shared = std::find_if(t.realIndexes.begin(), t.realIndexes.end(), same);
  if (shared != t.realIndexes.end()) {
    added.realIndex = shared->number;
  } else {
    RealIndex r;
    r.number = uint32_t(t.realIndexes.size());
    r.columns = std::move(columns);
    r.flags = flags;
    t.realIndexes.push_back(std::move(r));
    added.realIndex = t.realIndexes.back().number;
    added.newRealIndex = true;
  }
  LogicalIndex ix;
  ix.name = wanted.name;
  ix.number = uint32_t(t.logicalIndexes.size());
  ix.realIndex = added.realIndex;
  ix.kind = wanted.primary ? IndexKind::kPrimaryKey : IndexKind::kOrdinary;
  ix.cascadeUpdate = kCascadeOnOrdinaryIndex;
  ix.cascadeDelete = kCascadeOnOrdinaryIndex;
  added.logicalNumber = ix.number;
  t.logicalIndexes.push_back(std::move(ix));
  return added;
}

std::optional<RealIndex> removeIndex(TableDef& t, std::string_view name) {
  const LogicalIndex* found = t.findIndex(name);
  if (found == nullptr) {
    fail(ErrorCode::kNotFound, "table " + t.name + " has no index " + printable(name));
  }
  if (found->kind == IndexKind::kForeignKey) {
    fail(ErrorCode::kInvalidArgument,
         "index " + found->name + " belongs to a relationship; it cannot be dropped alone");
  }
  uint32_t logical = found->number;
  uint32_t real = found->realIndex;
  t.logicalIndexes.erase(t.logicalIndexes.begin() + (found - t.logicalIndexes.data()));
  for (LogicalIndex& ix : t.logicalIndexes) {
    if (ix.number > logical) --ix.number;
  }
  bool stillUsed = std::any_of(t.logicalIndexes.begin(), t.logicalIndexes.end(),
                               [&](const LogicalIndex& ix) { return ix.realIndex == real; });
  if (stillUsed) return std::nullopt;
  RealIndex removed = t.realIndexes.at(real);
  t.realIndexes.erase(t.realIndexes.begin() + real);
  for (RealIndex& r : t.realIndexes) {
    if (r.number > real) --r.number;
  }
  for (LogicalIndex& ix : t.logicalIndexes) {
    if (ix.realIndex > real) --ix.realIndex;
  }
  return removed;
}

TableDef buildTableDef(const TableSpec& wanted, uint16_t sortOrder, uint8_t sortVersion) {
  checkObjectName(wanted.name, "table");
  TableDef t;
  t.name = wanted.name;
  if (wanted.columns.empty()) {
    fail(ErrorCode::kInvalidArgument, "table " + wanted.name + " must have at least one column");
  }
  if (wanted.columns.size() > kMaxColumns) {
    fail(ErrorCode::kTooLarge, "table " + wanted.name + " has over 255 columns");
  }
  if (wanted.indexes.size() > kMaxIndexes) {
    fail(ErrorCode::kTooLarge, "table " + wanted.name + " has over 32 indexes");
  }
  for (const ColumnSpec& c : wanted.columns) appendColumn(t, c, sortOrder, sortVersion);
  for (const IndexSpec& ix : wanted.indexes) addIndex(t, ix);
  return t;
}

}  // namespace jet
