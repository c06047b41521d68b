// Decoding one row of a table into values.
//
// Row layout (Jet 4), offsets from the row's start:
//   0        number of columns the row was written with (2)
//   2        fixed area: fixed columns at their TDEF offsets; Yes/No take no bytes
//   ...      variable data in slot order
//   ...      end-of-variable-data offset (2), slot offsets last slot first (2 each), slot count (2)
//   end−m    null mask, m = (columns + 7) / 8 bytes; bit k (byte k/8, bit k%8) for column number
//            k, 1 = present; a Yes/No column's value is its bit
// A row without variable slots has no slot table at all. Columns added after a row was written
// have numbers at or above its column count and read as NULL (Yes/No as false: Jet has no NULL
// Yes/No); the bytes of dropped columns are simply not looked at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/long_value.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

inline constexpr size_t kRowColumnCountSize = 2;
inline constexpr size_t kNumericSize = 17;  // sign byte, then four 32-bit words
inline constexpr uint8_t kNumericNegative = 0x80;

class RowDecoder {
 public:
  // `table` must outlive the decoder.
  RowDecoder(const TableDef& table, PageFile& file);

  // Fills `values` (one per column of the table, in TableDef::columns order), reusing the
  // strings and byte buffers already there. `where` is the row's place, for error texts.
  void decode(std::span<const uint8_t> row, RowId where, std::vector<Value>& values);

  // Leaves column `index` (in TableDef::columns order) NULL without looking at its bytes.
  void skipColumn(size_t index) { columns_.at(index).skipped = true; }

 private:
  struct Column {
    ColumnType type;
    uint16_t number;
    uint16_t varIndex;
    uint16_t fixedOffset;
    uint16_t size;
    uint8_t precision;
    uint8_t scale;
    bool fixed;
    bool skipped;
  };
  struct Layout;  // the parts of one row, located and checked

  std::span<const uint8_t> fixedBytes(const Column& c, std::span<const uint8_t> row,
                                      size_t fixedEnd, RowId where) const;
  void decodeValue(const Column& c, std::span<const uint8_t> bytes, Value& out, RowId where);
  std::string context(RowId where) const;
  [[noreturn]] void fail(RowId where, const std::string& problem) const;

  const TableDef& table_;
  PageFile& file_;
  std::vector<Column> columns_;
  LongValueReader longValues_;
};

// Bytes a fixed-length column takes in the fixed area: the type's size for numbers, dates and
// GUIDs, 0 for Yes/No (it lives in the null mask), the declared size for fixed text and binary.
size_t fixedSize(ColumnType type, uint16_t declared);

}  // namespace jet
