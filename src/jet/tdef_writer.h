// Table definitions (TDEF pages): laying a TableDef out as definition bytes and storing them.
//
// The bytes follow the layout tdef_reader.h describes, in this order: header and per-index
// counters, 25-byte column blocks in TableDef::columns order, column names, 52-byte real-index
// blocks, 28-byte logical-index blocks sorted by name without regard to case (Access' own
// order), their names, the long-value map list, FF FF. Fields Access fills with left-over
// memory (header bytes 28–39, the fixed offset of variable columns, unused index-column slots'
// order byte, real-index bytes 42–45) are written as zero.
//
// A definition longer than one page continues on further TDEF pages linked through bytes 4–7;
// the bytes simply continue at offset 8 of each continuation page, splitting any structure.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint32_t kTableDefConstant = 0x00000659;
inline constexpr uint32_t kRealIndexConstant = 0x00000783;
inline constexpr size_t kTableDefPageHeader = 8;

// The definition bytes of `table` as readTableDefBytes returns them: the first page's 8-byte
// header (type, 01, free space 0 and next page 0 here; writeTableDef fills them), the length
// at offset 8, then everything else. kTooLarge when a name or count exceeds the format.
std::vector<uint8_t> encodeTableDef(const TableDef& table);

// Logical indexes in the order their blocks are stored: by name, letter case ignored.
std::vector<const LogicalIndex*> logicalIndexesInStoredOrder(const TableDef& table);

// Writes the definition of `table` to its TDEF page (table.tdefPage) and, when it needs more,
// continuation pages: the pages of the old chain are reused in order, further pages are
// allocated, and pages the definition no longer needs are released.
void writeTableDef(PageFile& file, PageAllocator& allocator, const TableDef& table);

}  // namespace jet
