// Rows of one table as the writer changes them: every insert and delete keeps the data pages,
// the long values, every real index and the row count of the definition in step.
//
// Shared by TableWriter (user tables) and the catalogue writer (MSysObjects, MSysACEs). In bulk
// mode (a table that was empty) index entries are collected, in memory up to a limit and beyond
// it in a temporary file (bulk_entries.h), and each tree is built once by finish(). Uniqueness
// is still checked as each row comes, so a refused row leaves nothing: a key that may repeat
// one taken already ends the bulk load, and the row goes in as in a table with rows.
//
// A bulk load of a table without unique indexes, where no key can refuse a row, makes its keys
// on a thread of its own (KeyMaker, in table_writer.cpp) while the rows are encoded and placed.
// A failure to keep the entries there (no room for the temporary file, no memory) fails the load
// for good: the next insert and finish throw it and the trees are never built, so the table, and
// its file, is to be discarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "jet/bulk_entries.h"
#include "jet/data_page_writer.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/index_writer.h"
#include "jet/long_value_writer.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/row_encoder.h"
#include "jet/table_def.h"

namespace jet {

class TableRows {
 public:
  TableRows(PageFile& file, PageAllocator& pages, TableDef table, bool bulk);
  TableRows(const TableRows&) = delete;
  TableRows& operator=(const TableRows&) = delete;
  ~TableRows();

  const TableDef& table() const { return table_; }
  RowId insert(const std::vector<Value>& values);
  void remove(RowId row);
  // Builds the trees of a bulk load; afterwards rows go in one by one.
  void finish();
  // The memory a bulk load may keep for index entries before it spills them; set before the
  // first insert.
  void setBulkMemoryLimit(size_t bytes) { bulkMemoryLimit_ = bytes; }
  static constexpr size_t kDefaultBulkMemoryLimit = size_t(32) << 20;

 private:
  struct Index;
  class KeyMaker;
  void limitBulkMemory();
  void undoInsert(const std::vector<Value>& values, RowId id, size_t indexed);
  // Bulk mode: the entries of row `id` of `values`, made with `key` as room.
  void addEntries(const std::vector<Value>& values, RowId id, std::vector<uint8_t>& key);

  PageFile& file_;
  TableDef table_;
  LongValueWriter longValues_;
  RowEncoder encoder_;
  RowPlacer placer_;
  std::vector<std::unique_ptr<Index>> indexes_;
  bool bulk_;
  size_t bulkMemoryLimit_ = kDefaultBulkMemoryLimit;
  std::unique_ptr<SpillFile> spill_;        // bulk mode: entries beyond the limit
  std::vector<Value> numbered_;             // a row with its autonumbers filled in
  std::vector<std::vector<uint8_t>> keys_;  // the keys of the row being inserted
  bool keysBeside_ = false;                 // bulk mode without unique indexes: KeyMaker's
  std::unique_ptr<KeyMaker> keyMaker_;      // last, so that its thread ends first
};

// Writes the row count and last automatic number of a definition into its first page.
void storeTableCounters(PageFile& file, const TableDef& table);

}  // namespace jet
