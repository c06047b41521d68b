// Storing memo and OLE values (the 12-byte field is described in long_value.h).
//
// A value goes, by size:
//   inline         in the row after its field, when it has at most 64 bytes and the row has
//                  room (the row encoder decides);
//   one LVAL row   when it fits one row of a long-value page (kMaxSingleRowValue);
//   a chain        otherwise: pieces of a 4-byte link (row, page of the next piece; 0 at the
//                  end) and at most 4072 bytes. Every full piece fills a page of its own, as
//                  Access lays chains out; the last piece shares a page like any row.
// LVAL pages belong to one memo/OLE column: they are listed in its owned map and, while they
// have room, in its free-space map (TableDef::longValueMaps).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "jet/data_page_writer.h"
#include "jet/long_value.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr size_t kMaxInlineLongValue = 64;
inline constexpr size_t kMaxChainPiece = 4072;
inline constexpr size_t kMaxSingleRowValue = kMaxChainPiece + kLongValueChainLink;  // 4076

using LongValueField = std::array<uint8_t, kLongValueFieldSize>;

// The field of an inline value; its bytes follow it in the row.
LongValueField inlineLongValueField(size_t length);

class LongValueWriter {
 public:
  // `table` must outlive the writer.
  LongValueWriter(PageFile& file, PageAllocator& pages, const TableDef& table);
  ~LongValueWriter();

  // Stores `value` of the memo/OLE column `columnNumber` on LVAL pages and returns the field
  // for the row.
  LongValueField write(uint16_t columnNumber, std::span<const uint8_t> value);

  // Deletes the LVAL rows of a stored cell (field plus inline bytes, as found in a row). Inline
  // and empty cells have none.
  void free(uint16_t columnNumber, std::span<const uint8_t> cell);

  // Deletes the LVAL rows of every memo/OLE cell of a stored row of the table: what a row delete
  // must do before the row goes.
  void freeRow(std::span<const uint8_t> row);

 private:
  RowPlacer& placer(uint16_t columnNumber);
  RowId writePiece(RowPlacer& placer, RowPointer next, std::span<const uint8_t> data);
  void writeFullPiece(uint16_t columnNumber, uint32_t page, RowPointer next,
                      std::span<const uint8_t> data);

  PageFile& file_;
  PageAllocator& pages_;
  const TableDef& table_;
  std::map<uint16_t, std::unique_ptr<RowPlacer>> placers_;
  std::vector<uint8_t> piece_;
};

}  // namespace jet
