// Long values: the bytes of memo and OLE cells.
//
// A memo or OLE cell in a row is a 12-byte field, then, when inline, the value itself:
//   0  4  length in the low 30 bits; 0x80000000 inline, 0x40000000 one LVAL row, neither = chain
//   4  4  row (1 byte) and page (3 bytes) of the first LVAL row, 0 when inline
//   8  4  0, or an identifier copied from the chain's first page
// An LVAL row of a chain starts with the row and page of the next piece (0 at the end), followed
// by that piece's bytes. LVAL pages are data pages whose owner word reads "LVAL".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/page_file.h"

namespace jet {

inline constexpr size_t kLongValueFieldSize = 12;
inline constexpr uint32_t kLongValueInline = 0x80000000;
inline constexpr uint32_t kLongValueSingleRow = 0x40000000;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;
inline constexpr size_t kLongValuePointerOffset = 4;
inline constexpr size_t kLongValueChainLink = 4;  // next-piece pointer at the start of a piece

class LongValueReader {
 public:
  explicit LongValueReader(PageFile& file) : file_(file) {}

  // The value of a cell whose stored bytes (field and inline data) are `cell`. The span stays
  // valid until the next call: it points into the row, into a page held here, or into a buffer
  // held here. Throws kCorrupt with the text of `context` (the file, table and row; built only
  // on failure) and the problem.
  using Context = std::function<std::string()>;
  std::span<const uint8_t> read(std::span<const uint8_t> cell, const Context& context);

 private:
  std::span<const uint8_t> lvalRow(uint32_t page, uint8_t row, const Context& context);

  PageFile& file_;
  PageRef held_;
  std::vector<uint8_t> buffer_;
};

}  // namespace jet
