// A sequence of table rows written once and read front to back, any number of times.
//
// Rows are kept in a compact encoding of their own (a tag byte and the payload per cell), so a
// snapshot does not depend on the table's definition, which may change after it is taken. Up to
// `memoryLimit` bytes stay in memory; past that every row goes to an unnamed temporary file
// (O_TMPFILE, gone when closed, so nothing is left behind after a crash), in the given folder
// when it takes one, else in $TMPDIR or /tmp. Memory then stays near the limit however many
// rows there are. Errors of the temporary file throw jet::Error (kIo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jet/value.h"

namespace ado {

class RowSnapshot {
 public:
  RowSnapshot(std::string folder, size_t memoryLimit);
  RowSnapshot(const RowSnapshot&) = delete;
  RowSnapshot& operator=(const RowSnapshot&) = delete;
  ~RowSnapshot();

  void append(const std::vector<jet::Value>& row);
  // Ends the writing: the rest goes to the file and the write buffer is released.
  void seal();

  size_t rowCount() const { return rows_; }
  bool spilled() const { return fd_ >= 0; }

  // Reads the row starting at byte `offset` into `row` and moves `offset` to the next one;
  // false at the end. Only after seal().
  bool read(size_t& offset, std::vector<jet::Value>& row);

 private:
  void spill();
  void writeOut();
  const uint8_t* bytesAt(size_t offset, size_t length);

  std::string folder_;
  size_t memoryLimit_;
  int fd_ = -1;
  size_t rows_ = 0;
  size_t size_ = 0;              // bytes of all rows
  size_t written_ = 0;           // bytes of them in the file
  std::vector<uint8_t> buffer_;  // not spilled: every row; spilled: rows not yet written
  // A window of the file while reading.
  std::vector<uint8_t> window_;
  size_t windowStart_ = 0;
  bool sealed_ = false;
};

}  // namespace ado
