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
#include <optional>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint32_t kTableDefConstant = 0x00000659;
inline constexpr uint32_t kRealIndexConstant = 0x00000783;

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

// The pages the stored definition at `first` occupies, in chain order, as far as its length
// reaches. A page that is not yet a TDEF page (a table being created) is a chain of one; a
// damaged chain ends where it goes wrong.
std::vector<uint32_t> tableDefChain(PageFile& file, uint32_t first);

// --- Changing a definition in memory (no pages are touched) ---
// Every function checks its request first and throws before changing `table`: kInvalidArgument
// for names Jet refuses and impossible specs, kExists for a name in use, kNotFound for a name
// that is not there, kTooLarge past the format's counts.

inline constexpr size_t kMaxNameLength = 64;  // characters of a table, column or index name
inline constexpr size_t kMaxColumns = 255;    // column numbers ever handed out
inline constexpr size_t kMaxIndexes = 32;     // logical indexes of one table
inline constexpr uint8_t kIndexWrittenByAccess = 0x80;  // set on every real index

// kInvalidArgument unless `name` is a name Jet accepts for a table, column or index: 1 to 64
// characters, no leading space, no control characters, none of . ! ` [ ]. `what` says which
// kind of name it is, for the error text.
void checkObjectName(std::string_view name, const char* what);

// The definition of a new table: columns numbered in the order given (display positions the
// same), variable columns in slots of that order, fixed ones packed in that order; indexes
// with the same columns and flags share one real index. Text columns take `sortOrder`/
// `sortVersion`, and so, without meaning, do the other non-numeric ones, as Access does.
// Pages (TDEF, usage maps, index roots) are left 0 for the caller to assign.
TableDef buildTableDef(const TableSpec& wanted, uint16_t sortOrder, uint8_t sortVersion);

// Appends a column with the next column number (and var slot), after the current columns.
// Old rows keep reading: their column count is below the new number, so they read NULL.
const ColumnDef& appendColumn(TableDef& table, const ColumnSpec& wanted, uint16_t sortOrder,
                              uint8_t sortVersion);
// Removes a column's block; numbers, var slots and offsets of the others stay. kInvalidArgument
// while an index uses the column. Its long-value maps entry goes too; the removed column is
// returned (its maps, if any, are in the returned entry).
std::pair<ColumnDef, std::optional<LongValueMaps>> removeColumn(TableDef& table,
                                                                std::string_view name);

// What adding an index did: the logical index, and whether its real index is new (its root
// page and usage map are then still to be assigned).
struct AddedIndex {
  uint32_t logicalNumber = 0;
  uint32_t realIndex = 0;
  bool newRealIndex = false;
};
AddedIndex addIndex(TableDef& table, const IndexSpec& wanted);
// Removes a logical index; its real index too unless another logical index shares it (then
// the returned value is empty). Real and logical numbers are closed up.
std::optional<RealIndex> removeIndex(TableDef& table, std::string_view name);

// The real-index flags an index definition asks for.
uint8_t realIndexFlags(const IndexSpec& wanted);

}  // namespace jet
