#include "jet/tdef_writer.h"

#include <algorithm>
#include <string>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/index_key.h"
#include "jet/tdef_reader.h"
#include "jet/value.h"

namespace jet {

namespace {

// Table header.
constexpr size_t kFreeSpaceOffset = 2;
constexpr size_t kNextPageOffset = 4;
constexpr size_t kLengthOffset = 8;
constexpr size_t kConstantOffset = 12;
constexpr size_t kRowCountOffset = 16;
constexpr size_t kAutoNumberOffset = 20;
constexpr size_t kOneOffset = 24;  // 01 00 00 00 in every definition
constexpr size_t kTableTypeOffset = 40;
constexpr size_t kMaxColumnsOffset = 41;
constexpr size_t kVariableSlotsOffset = 43;
constexpr size_t kColumnCountOffset = 45;
constexpr size_t kLogicalCountOffset = 47;
constexpr size_t kRealCountOffset = 51;
constexpr size_t kOwnedMapOffset = 55;
constexpr size_t kFreeMapOffset = 59;
constexpr size_t kHeaderSize = 63;
constexpr size_t kRealCountersSize = 12;  // statistic rows, distinct keys, 0

// Column block.
constexpr size_t kColumnBlockSize = 25;
constexpr size_t kColType = 0;
constexpr size_t kColConstant = 1;
constexpr size_t kColNumber = 5;
constexpr size_t kColVarIndex = 7;
constexpr size_t kColDisplayPosition = 9;
constexpr size_t kColSortOrder = 11;
constexpr size_t kColPrecision = 11;
constexpr size_t kColScale = 12;
constexpr size_t kColSortVersion = 14;
constexpr size_t kColFlags = 15;
constexpr size_t kColExtraFlags = 16;
constexpr size_t kColFixedOffset = 21;
constexpr size_t kColSize = 23;

// Real-index block.
constexpr size_t kRealBlockSize = 52;
constexpr size_t kRealColumns = 4;
constexpr size_t kRealColumnSlots = 10;
constexpr size_t kRealColumnSlotSize = 3;
constexpr uint8_t kRealColumnAscending = 0x01;
constexpr size_t kRealUsageMap = 34;
constexpr size_t kRealRootPage = 38;
constexpr size_t kRealFlags = 46;

// Logical-index block.
constexpr size_t kLogicalBlockSize = 28;
constexpr size_t kLogNumber = 4;
constexpr size_t kLogRealIndex = 8;
constexpr size_t kLogRelatedKind = 12;
constexpr size_t kLogRelatedIndex = 13;
constexpr size_t kLogRelatedTable = 17;
constexpr size_t kLogCascadeUpdate = 21;
constexpr size_t kLogCascadeDelete = 22;
constexpr size_t kLogKind = 23;

constexpr size_t kLongValueEntrySize = 10;
constexpr uint16_t kListEnd = 0xFFFF;

// Bytes of definition a continuation page carries after its own header.
constexpr size_t kContinuationCapacity = kPageSize - kTableDefPageHeader;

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
      encodeU32(counters + 4, ix.distinctKeys);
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
        s[2] = ix.columns[slot].ascending ? kRealColumnAscending : 0;
      } else {
        encodeU16(s, 0xFFFF);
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
    encodeU32(b + 2, mapWord(m.owned));
    encodeU32(b + 6, mapWord(m.free));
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

}  // namespace jet
