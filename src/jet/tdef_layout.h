// Byte layout of a table definition (TDEF), shared by its reader and its writer.
//
// Offsets of the header are from the start of the first TDEF page; offsets of the blocks are
// from the start of each block. The order of the parts after the header is described in
// tdef_reader.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet::tdef {

// Page header of every TDEF page: type 02, 01, free space (2), next TDEF page (4).
inline constexpr size_t kFreeSpaceOffset = 2;
inline constexpr size_t kNextPageOffset = 4;
inline constexpr size_t kPageHeaderSize = 8;

// Table header.
inline constexpr size_t kLengthOffset = 8;
inline constexpr size_t kConstantOffset = 12;
inline constexpr size_t kRowCountOffset = 16;
inline constexpr size_t kAutoNumberOffset = 20;
inline constexpr size_t kOneOffset = 24;  // 01 00 00 00 in every definition
inline constexpr size_t kTableTypeOffset = 40;
inline constexpr size_t kMaxColumnsOffset = 41;
inline constexpr size_t kVariableSlotsOffset = 43;
inline constexpr size_t kColumnCountOffset = 45;
inline constexpr size_t kLogicalCountOffset = 47;
inline constexpr size_t kRealCountOffset = 51;
inline constexpr size_t kOwnedMapOffset = 55;
inline constexpr size_t kFreeMapOffset = 59;
inline constexpr size_t kHeaderSize = 63;        // where the real-index counters begin
inline constexpr size_t kRealCountersSize = 12;  // statistic rows, distinct keys, 0
inline constexpr size_t kCounterDistinctKeys = 4;

// Column block.
inline constexpr size_t kColumnBlockSize = 25;
inline constexpr size_t kColType = 0;
inline constexpr size_t kColConstant = 1;
inline constexpr size_t kColNumber = 5;
inline constexpr size_t kColVarIndex = 7;
inline constexpr size_t kColDisplayPosition = 9;
inline constexpr size_t kColSortOrder = 11;  // text and memo
inline constexpr size_t kColPrecision = 11;  // numeric
inline constexpr size_t kColScale = 12;      // numeric
inline constexpr size_t kColSortVersion = 14;
inline constexpr size_t kColFlags = 15;
inline constexpr size_t kColExtraFlags = 16;
inline constexpr size_t kColFixedOffset = 21;
inline constexpr size_t kColSize = 23;

// Real-index block.
inline constexpr size_t kRealBlockSize = 52;
inline constexpr size_t kRealColumns = 4;  // ten slots of (column number 2, order 1)
inline constexpr size_t kRealColumnSlots = 10;
inline constexpr size_t kRealColumnSlotSize = 3;
inline constexpr size_t kRealColumnOrder = 2;  // inside a slot
inline constexpr uint16_t kRealColumnUnused = 0xFFFF;
inline constexpr uint8_t kRealColumnAscending = 0x01;
inline constexpr size_t kRealUsageMap = 34;  // row 1, page 3
inline constexpr size_t kRealRootPage = 38;
inline constexpr size_t kRealFlags = 46;

// Logical-index block.
inline constexpr size_t kLogicalBlockSize = 28;
inline constexpr size_t kLogNumber = 4;
inline constexpr size_t kLogRealIndex = 8;
inline constexpr size_t kLogRelatedKind = 12;
inline constexpr size_t kLogRelatedIndex = 13;
inline constexpr size_t kLogRelatedTable = 17;
inline constexpr size_t kLogCascadeUpdate = 21;
inline constexpr size_t kLogCascadeDelete = 22;
inline constexpr size_t kLogKind = 23;
// Both cascade bytes of an index that belongs to no relation, as Access writes them.
inline constexpr uint8_t kCascadeOnOrdinaryIndex = 0x04;

// Long-value map list entry: column number (2), owned map (4), free map (4); FF FF ends the list.
inline constexpr size_t kLongValueEntrySize = 10;
inline constexpr size_t kLongValueOwnedMap = 2;
inline constexpr size_t kLongValueFreeMap = 6;
inline constexpr uint16_t kListEnd = 0xFFFF;

}  // namespace jet::tdef
