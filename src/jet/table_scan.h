// Reading the rows of one table: in data-page order, through its owned-pages map.
//
// The scan holds the current data page, the table's page map (a bitmap, not a page list) and the
// values of one row, so its memory does not depend on the table's size. Deleted slots are
// skipped, and so are slots marked only 0x8000: they are the new homes of moved rows, which are
// returned at their original slot, where a pointer row (0x4000) leads to them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/row_reader.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {

// How many pointer rows may lead to one another before the chain is taken as a loop. Access
// moves a row at most once per update and compaction removes the pointers; a few hops suffice.
inline constexpr int kMaxPointerHops = 8;

class TableScan {
 public:
  // `table` and `file` must outlive the scan.
  TableScan(PageFile& file, const TableDef& table);

  bool next();
  // Starts the scan again at data page `first`, ending it before data page `end`: scans of
  // runs of pages that together cover the file return every row once.
  void limitPages(uint32_t first, uint32_t end);
  const std::vector<Value>& values() const { return values_; }
  RowId rowId() const { return rowId_; }
  RowDecoder& decoder() { return decoder_; }

 private:
  bool nextPage();

  PageFile& file_;
  const TableDef& table_;
  UsageMap pages_;
  RowDecoder decoder_;
  std::optional<DataPage> page_;
  uint32_t nextFrom_ = 0;
  uint32_t end_ = UINT32_MAX;  // no page from here on
  bool done_ = false;
  uint16_t slot_ = 0;
  RowId rowId_;
  std::vector<Value> values_;
};

// The bytes of the row at `where` of `table`, following a pointer row to where its data lies.
// `holder` keeps the page of the returned bytes alive.
std::span<const uint8_t> locateRow(PageFile& file, const TableDef& table, RowId where,
                                   std::optional<DataPage>& holder);

// Decodes the single row at `where` (deleted rows are an error).
std::vector<Value> readRow(PageFile& file, const TableDef& table, RowId where);

}  // namespace jet
