// Encoding one row of a table from values: the counterpart of RowDecoder (layout in
// row_reader.h).
//
// The row is written as Access writes it: the column count is the table's "max cols", every
// current fixed column at its TDEF offset (NULL ones as zeros with a clear mask bit), variable
// data in var-index order with the slots of dropped variable columns empty, the slot count the
// table's var-slot count, Yes/No in the null mask only. Text follows the compression rule of
// text_encoder.h. Memo and OLE values of at most 64 bytes stay inline while the row has room;
// the others go to LVAL pages through the LongValueWriter.
//
// Everything that can be refused is checked before any long value is written: value types,
// text longer than its column, a row that cannot fit a page even with every memo out of line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/long_value_writer.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// The longest row stored, its 2-byte slot included, as Jet-family writers keep it.
inline constexpr size_t kMaxRowWithSlot = 4060;
// And the longest row itself, without its slot.
inline constexpr size_t kMaxEncodedRowLength = kMaxRowWithSlot - 2;

class RowEncoder {
 public:
  // `table` and `longValues` must outlive the encoder; `path` names the file in error texts.
  RowEncoder(const TableDef& table, std::string path, LongValueWriter& longValues);
  // An encoder that only measures: encode() is not to be called on it.
  RowEncoder(const TableDef& table, std::string path);

  // The bytes of the row for `values` (one per column, TableDef::columns order). The span stays
  // valid until the next call. A NULL Yes/No is stored as false (Jet has no NULL Yes/No).
  // Throws kInvalidArgument for a value of the wrong type, kTooLarge for text or binary longer
  // than its column or a row over a page.
  std::span<const uint8_t> encode(const std::vector<Value>& values);

  // Checks `values` as encode() does and returns the row's length with every long value out of
  // line: the least the row needs, which encode() refuses over kMaxEncodedRowLength. Writes
  // nothing.
  size_t measure(const std::vector<Value>& values);

 private:
  struct Column {
    const ColumnDef* def;
    size_t fixedSize;  // fixed columns: bytes in the fixed area
  };
  struct Cell {  // a variable column of the row being encoded
    bool present = false;
    bool longValue = false;
    bool inlined = false;
    uint16_t columnNumber = 0;
    std::vector<uint8_t> bytes;  // text or binary as stored; memo/OLE: the value itself
  };

  void encodeFixed(const Column& c, const Value& v, uint8_t* at);
  void prepareVariable(const Column& c, const Value& v, Cell& cell);
  [[noreturn]] void fail(ErrorCode code, const ColumnDef& c, const std::string& problem) const;

  const TableDef& table_;
  std::string path_;
  LongValueWriter* longValues_;  // none when only measuring
  std::vector<Column> columns_;
  size_t fixedEnd_ = 0;
  std::vector<Cell> cells_;  // by var index
  std::vector<uint8_t> row_;
  std::vector<uint8_t> mask_;      // room for the null mask of the row being encoded
  std::vector<uint16_t> offsets_;  // and for the offsets of its variable columns
};

}  // namespace jet
