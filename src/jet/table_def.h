// A table's definition as the engine reads it from its TDEF pages.
//
// Columns keep the order of their blocks in the definition; `number` is the column number that
// rows (null mask) and indexes refer to, which keeps gaps where columns were dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jet/value.h"

namespace jet {

// Column flags, byte 15 of a column block.
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnNullable = 0x02;  // set on all ordinary columns
inline constexpr uint8_t kColumnAutoLong = 0x04;
inline constexpr uint8_t kColumnAutoGuid = 0x40;
inline constexpr uint8_t kColumnHyperlink = 0x80;
// Extra flags, byte 16.
inline constexpr uint8_t kColumnCompressedUnicode = 0x01;

// Column properties kept in the table's LvProp blob, where present.
struct ColumnProperties {
  std::optional<bool> required;
  std::optional<bool> allowZeroLength;
  std::optional<std::string> defaultValue;
  std::optional<std::string> description;
};

struct ColumnDef {
  std::string name;
  ColumnType type = ColumnType::kText;
  uint16_t number = 0;       // position in the null mask; identity for indexes
  uint16_t varIndex = 0;     // variable columns: slot in the row's offset table
  uint16_t fixedOffset = 0;  // fixed columns: offset inside the fixed area
  uint16_t size = 0;         // bytes (text: 2 × characters; memo/OLE: 0)
  uint8_t flags = 0;
  uint8_t extraFlags = 0;
  // Text and memo: locale id and version of the sort order. Other types except numeric carry a
  // locale too, without meaning (Access writes the database's); it is kept so a definition
  // is written back as it was.
  uint16_t sortOrder = 0;
  uint8_t sortVersion = 0;
  uint8_t precision = 0;     // numeric only
  uint8_t scale = 0;         // numeric only
  uint16_t displayPosition = 0;
  ColumnProperties properties;

  bool isFixed() const { return flags & kColumnFixed; }
  bool isAutoNumber() const { return flags & kColumnAutoLong; }
  bool isCompressedUnicode() const { return extraFlags & kColumnCompressedUnicode; }
  // Maximum length in characters of a text column.
  uint16_t textLength() const { return size / 2; }
};

// Real-index flags, byte 46 of a real-index block.
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;

struct IndexColumn {
  uint16_t columnNumber = 0;
  bool ascending = true;
};

// The index tree that holds entries; several logical indexes may share one.
struct RealIndex {
  uint32_t number = 0;
  std::vector<IndexColumn> columns;  // at most 10
  uint32_t usageMapPage = 0;
  uint8_t usageMapRow = 0;
  uint32_t rootPage = 0;
  uint8_t flags = 0;
  // Statistics Access keeps in the table header (an earlier row count and the number of
  // distinct keys); kept so a rewritten definition does not lose them.
  uint32_t statRows = 0;
  uint32_t distinctKeys = 0;
  bool isUnique() const { return flags & kIndexUnique; }
  bool ignoresNulls() const { return flags & kIndexIgnoreNulls; }
  bool isRequired() const { return flags & kIndexRequired; }
};

enum class IndexKind : uint8_t { kOrdinary = 0, kPrimaryKey = 1, kForeignKey = 2 };

// An index as users see it: a name over a real index.
struct LogicalIndex {
  std::string name;
  uint32_t number = 0;
  uint32_t realIndex = 0;
  IndexKind kind = IndexKind::kOrdinary;
  uint8_t relatedTableKind = 0;  // foreign keys: the other table's kind, 0 otherwise
  int32_t relatedIndex = -1;     // foreign keys: the other table's logical index
  uint32_t relatedTablePage = 0; // foreign keys: the other table's TDEF page
  uint8_t cascadeUpdate = 0;
  uint8_t cascadeDelete = 0;
};

// Where a usage map lives: a row of a data page.
struct UsageMapRef {
  uint32_t page = 0;
  uint8_t row = 0;
};

struct LongValueMaps {
  uint16_t columnNumber = 0;
  UsageMapRef owned;
  UsageMapRef free;
};

struct TableDef {
  std::string name;
  uint32_t tdefPage = 0;
  bool isSystem = false;          // table type byte 0x53
  uint32_t rowCount = 0;
  uint32_t lastAutoNumber = 0;
  uint16_t maxColumns = 0;        // next column number ever handed out
  uint16_t variableSlots = 0;     // next var index ever handed out
  std::vector<ColumnDef> columns;
  std::vector<RealIndex> realIndexes;
  std::vector<LogicalIndex> logicalIndexes;
  UsageMapRef ownedPages;
  UsageMapRef freeSpacePages;
  std::vector<LongValueMaps> longValueMaps;

  // Look-ups ignore letter case, as Jet does. nullptr when there is none.
  const ColumnDef* findColumn(std::string_view name) const;
  const ColumnDef* columnByNumber(uint16_t number) const;
  const LogicalIndex* findIndex(std::string_view name) const;
};

// Letter-case-insensitive comparison of names (ASCII and Latin letters as Jet folds them).
bool sameName(std::string_view a, std::string_view b);

}  // namespace jet
