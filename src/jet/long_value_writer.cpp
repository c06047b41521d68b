/*
 * Stores memo and OLE values in LVAL pages and releases the rows they occupy. Writing picks a
 * single row or a chain by size and returns the 12-byte field that leads to the value; freeing
 * starts from such a field, or from a whole table row whose cells are located first, and follows
 * the same links. Both directions go through one row placer per column, created on first use and
 * bound to that column's usage maps. Pieces are assembled in a shared buffer, so each must be
 * inserted before the next is built.
 */
#include "jet/long_value_writer.h"

#include <algorithm>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/long_value.h"
#include "jet/row_reader.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

// The stored pointer has one byte for the row, so a row number must be below 256 to survive the
// cast.
RowPointer pointerTo(RowId id) {
  return {id.page, uint8_t(id.row)};
}

}  // namespace

// The pointer and the last four bytes stay zero. The length must fit in 30 bits or it would run
// into the flags; a length of 5 gives 0x80000005.
LongValueField inlineLongValueField(size_t length) {
  LongValueField field{};
  encodeU32(field.data(), uint32_t(length) | kLongValueInline);
  return field;
}

LongValueWriter::LongValueWriter(PageFile& file, PageAllocator& pages, const TableDef& table)
    : file_(file), pages_(pages), table_(table) {}

LongValueWriter::~LongValueWriter() = default;

// Throws kCorrupt when the column is unknown or either of its maps has page 0. The placer is held
// through a pointer, so the returned reference stays good when placers for other columns are
// added.
RowPlacer& LongValueWriter::placer(uint16_t columnNumber) {
  auto it = placers_.find(columnNumber);
  if (it != placers_.end()) return *it->second;
  const ColumnDef* column = table_.columnByNumber(columnNumber);
  auto maps = std::find_if(table_.longValueMaps.begin(), table_.longValueMaps.end(),
                           [&](const LongValueMaps& m) { return m.columnNumber == columnNumber; });
  if (column == nullptr || maps == table_.longValueMaps.end() || maps->owned.page == 0 ||
      maps->free.page == 0) {
    throw Error(ErrorCode::kCorrupt, file_.path() + ": table " + table_.name +
                                         " has no long-value maps for column number " +
                                         std::to_string(columnNumber));
  }
  auto placer = std::make_unique<RowPlacer>(file_, pages_, kLongValueOwner, maps->owned, maps->free,
                                            "long values of " + table_.name + "." + column->name,
                                            kLongValueOpenPages);
  return *placers_.emplace(columnNumber, std::move(placer)).first->second;
}

// An empty `next` encodes as zeros, which marks the end of the chain.
RowId LongValueWriter::writePiece(RowPlacer& placer, RowPointer next,
                                  std::span<const uint8_t> data) {
  piece_.resize(kLongValueChainLink + data.size());
  next.encode(piece_.data());
  std::copy(data.begin(), data.end(), piece_.begin() + kLongValueChainLink);
  return placer.insert(piece_);
}

// Call only after placer() has accepted the column: the map lookup below is dereferenced without a
// check.
void LongValueWriter::writeFullPiece(uint16_t columnNumber, uint32_t page, RowPointer next,
                                     std::span<const uint8_t> data) {
  piece_.resize(kLongValueChainLink + data.size());
  next.encode(piece_.data());
  std::copy(data.begin(), data.end(), piece_.begin() + kLongValueChainLink);
  Page& bytes = file_.modify(page, "long value page");
  initZeroedDataPage(bytes, kLongValueOwner);  // `page` comes from the allocator
  // The page was just initialised, so this becomes row 0, the row number that write() puts in its
  // links.
  insertRow(bytes, piece_, {file_.path(), page, "long value page"});
  // Full: it joins the owned map only, never the free-space map.
  const LongValueMaps& maps =
      *std::find_if(table_.longValueMaps.begin(), table_.longValueMaps.end(),
                    [&](const LongValueMaps& m) { return m.columnNumber == columnNumber; });
  addToUsageMap(file_, pages_, maps.owned, page);
}

LongValueField LongValueWriter::write(uint16_t columnNumber, std::span<const uint8_t> value) {
  // A longer length would spill into the two flag bits above the mask.
  if (value.size() > kLongValueLengthMask) {
    throw Error(ErrorCode::kTooLarge, file_.path() + ": table " + table_.name + ": a value of " +
                                          std::to_string(value.size()) +
                                          " bytes is over the memo/OLE limit of 1 GB");
  }
  RowPlacer& rows = placer(columnNumber);
  LongValueField field{};
  if (value.size() <= kMaxSingleRowValue) {
    RowId at = rows.insert(value);
    encodeU32(field.data(), uint32_t(value.size()) | kLongValueSingleRow);
    pointerTo(at).encode(field.data() + kLongValuePointerOffset);
    return field;
  }
  // A chain: the last piece first, so that every full piece knows its successor; the full
  // pieces then go to pages allocated in order, so the chain runs forward through the file.
  size_t fullPieces = (value.size() - 1) / kMaxChainPiece;
  std::vector<uint32_t> pages;
  pages.reserve(fullPieces);
  // Dividing size - 1 keeps the last piece between 1 and kMaxChainPiece bytes: twice the maximum
  // gives one full piece and a full-sized last one, a byte more gives two full pieces and a last
  // one of 1 byte.
  RowId last = writePiece(rows, {}, value.subspan(fullPieces * kMaxChainPiece));
  // All pages are allocated before any is written, because each piece stores the page number of
  // the one after it.
  for (size_t i = 0; i < fullPieces; ++i) pages.push_back(pages_.allocate());
  for (size_t i = 0; i < fullPieces; ++i) {
    RowPointer next = i + 1 < fullPieces ? RowPointer{pages[i + 1], 0} : pointerTo(last);
    writeFullPiece(columnNumber, pages[i], next, value.subspan(i * kMaxChainPiece, kMaxChainPiece));
  }
  // Neither flag is set, which is what marks a chain.
  encodeU32(field.data(), uint32_t(value.size()));
  RowPointer{pages[0], 0}.encode(field.data() + kLongValuePointerOffset);
  return field;
}

// Empty and inline cells own no LVAL row, so they return before a placer is looked up.
void LongValueWriter::free(uint16_t columnNumber, std::span<const uint8_t> cell) {
  if (cell.empty()) return;
  auto fail = [&](const std::string& problem) {
    throw Error(ErrorCode::kCorrupt,
                file_.path() + ": table " + table_.name + ": memo/OLE value " + problem);
  };
  if (cell.size() < kLongValueFieldSize) fail("field is too short");
  uint32_t word = decodeU32(cell.data());
  size_t length = word & kLongValueLengthMask;
  if (word & kLongValueInline) return;
  RowPlacer& rows = placer(columnNumber);
  RowPointer at = RowPointer::decode(cell.data() + kLongValuePointerOffset);
  if (word & kLongValueSingleRow) {
    rows.remove({at.page, at.row});
    return;
  }
  // Every piece must carry bytes, so a loop in the links runs past the stated length.
  size_t seen = 0;
  while (seen < length) {
    // This also catches a chain that ends early: its zero link arrives while bytes are still
    // missing.
    if (at.page == 0 || at.page >= file_.pageCount()) fail("chain leaves the file");
    RowPointer next;
    {
      DataPage page(file_.read(at.page, "long value page"), at.page, file_.path(),
                    "long value page");
      if (at.row >= page.rowCount() || page.isDeleted(at.row)) fail("chain meets a deleted row");
      std::span<const uint8_t> piece = page.row(at.row);
      if (piece.size() <= kLongValueChainLink) fail("chain piece holds no data");
      seen += piece.size() - kLongValueChainLink;
      // The link has to be copied out before the row holding it is removed.
      next = RowPointer::decode(piece.data());
    }
    rows.remove({at.page, at.row});
    at = next;
  }
}

// Works from the end of the row: null mask last, before it the slot count, before that the offsets
// in reverse. With 60 bytes, 10 columns and 3 slots, the mask starts at 58, the count at 56, slots
// 0 to 2 at 54, 52 and 50, and the end of the variable data at 48.
void LongValueWriter::freeRow(std::span<const uint8_t> row) {
  auto fail = [&](const std::string& problem) {
    throw Error(ErrorCode::kCorrupt, file_.path() + ": table " + table_.name + ": row " + problem);
  };
  if (row.size() < kRowColumnCountSize) fail("is too short");
  uint16_t columns = decodeU16(row.data());
  size_t maskSize = (size_t(columns) + 7) / 8;
  // Checked before the subtractions below, which are unsigned and would wrap on a short row.
  if (kRowColumnCountSize + maskSize + 2 > row.size()) fail("is too short for its null mask");
  const uint8_t* mask = row.data() + row.size() - maskSize;
  size_t countAt = row.size() - maskSize - 2;
  size_t slots = decodeU16(row.data() + countAt);
  if (table_.variableSlots == 0) return;  // no memo/OLE column
  if (countAt < 2 * (slots + 1) + kRowColumnCountSize) fail("is too short for its variable slots");
  size_t endAt = countAt - 2 * (slots + 1);
  size_t varEnd = decodeU16(row.data() + endAt);
  auto slot = [&](size_t i) { return size_t(decodeU16(row.data() + countAt - 2 - 2 * i)); };
  for (const ColumnDef& c : table_.columns) {
    // A row may hold fewer columns than the table defines; a column past its count has no mask bit
    // to test.
    if (!isLongValueType(c.type) || c.number >= columns) continue;
    // A set bit means the cell has a value.
    if (!((mask[c.number / 8] >> (c.number % 8)) & 1) || c.varIndex >= slots) continue;
    size_t start = slot(c.varIndex);
    // A cell ends where the next slot starts; the last one ends at the stored end of the variable
    // data.
    size_t end = c.varIndex + 1u < slots ? slot(c.varIndex + 1u) : varEnd;
    // Keeps the subspan inside the row and out of the offset table.
    if (start > end || end > endAt) fail("has a memo/OLE cell outside its bounds");
    free(c.number, row.subspan(start, end - start));
  }
}

}  // namespace jet
