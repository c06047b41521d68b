// Table definitions (TDEF pages): reading one into a TableDef.
//
// A definition may span several type-02 pages linked through bytes 4–7 of each; the definition
// bytes continue at offset 8 of every continuation page. The pieces are joined into one buffer
// first, so every structure below is read with plain offsets, whatever page it fell on.
//
// Layout of the joined definition (offsets from the start of the first page):
//   0  page header (type 02, 01, free space, next page)   41 max columns ever (next number)
//   8  definition length                                 43 variable slots ever (next var index)
//   16 row count                                         45 current columns
//   20 last automatic number                             47 logical indexes
//   40 table type: 4E user, 53 system                    51 real indexes
//   55 owned-pages map (row 1, page 3)                   59 free-space map (row 1, page 3)
//   63 12 bytes of counters per real index
//   then: 25-byte column blocks, column names, 52-byte real-index blocks, 28-byte logical-index
//   blocks, logical-index names, the long-value map list ending in FF FF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr uint8_t kPageTypeTableDef = 0x02;
inline constexpr uint8_t kTableTypeUser = 0x4E;
inline constexpr uint8_t kTableTypeSystem = 0x53;

// The definition bytes of the TDEF starting at `page`, continuation pages joined (their
// headers dropped), cut to the stored length. `what` names the table for error texts.
std::vector<uint8_t> readTableDefBytes(PageFile& file, uint32_t page, const std::string& what);

// Reads and checks the definition of the table at TDEF page `page`. `name` is the table's name
// as the catalogue gives it (the TDEF does not store it). Throws kCorrupt naming the file, the
// table and the problem. A column of a type this engine does not know is kept with its code,
// its values read as raw bytes.
TableDef readTableDef(PageFile& file, uint32_t page, const std::string& name);

}  // namespace jet
