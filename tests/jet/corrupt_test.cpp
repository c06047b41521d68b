// Damaged files: every corruption must end in a jet::Error naming the file, never in a crash,
// a hang or another exception. The copies are patched at places found through the reader, so
// the cases keep hitting their target if the fixture is regenerated.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "jet/coding.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "jet/usage_map.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using jet::decodeU16;
using jet::decodeU32;

Bytes load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

fs::path save(const Bytes& bytes, const std::string& folder, const std::string& name) {
  fs::path path = testsupport::scratchDir(folder) / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Opens the file and reads every definition and every row of every table.
void readEverything(const fs::path& path) {
  jet::Database db = jet::Database::open(path.string());
  for (const jet::TableInfo& info : db.tables()) {
    if (info.tdefPage == 0) continue;
    jet::TableDef table = db.tableDefAt(info.tdefPage);
    for (jet::RowCursor rows = db.scan(table); rows.next();) {
    }
  }
}

// Where the films table of a catalogue keeps its things, found with the reader itself.
struct FilmsLayout {
  uint32_t tdef = 0;
  uint32_t usageMapPage = 0;
  uint8_t ownedRow = 0;
  uint32_t firstDataPage = 0;
  jet::RowId moved;        // a pointer row
  jet::RowId edgeRow;      // FILM_ID 1, with the long memos
  size_t akaVarIndex = 0;  // AKTORZY, a memo column
  uint32_t chainPage = 0;  // an LVAL page holding a chain piece that has a successor
  uint16_t chainRow = 0;
  // The definition's parts, all on its first page: column blocks, real and logical indexes.
  size_t columnBlocks = 0;
  size_t realBlocks = 0;
  size_t logicalBlocks = 0;
  size_t columnCount = 0;
  uint16_t variableSlots = 0;
  uint16_t idNumber = 0;    // FILM_ID, a fixed Long
  uint16_t textNumber = 0;  // T_ORG, a variable text
};

FilmsLayout findFilms(const fs::path& path) {
  FilmsLayout l;
  jet::Database db = jet::Database::open(path.string());
  jet::TableDef t = db.tableDef("FILMY");
  l.tdef = t.tdefPage;
  l.usageMapPage = t.ownedPages.page;
  l.ownedRow = t.ownedPages.row;
  jet::PageFile& file = db.pages();
  l.firstDataPage = *jet::UsageMap::read(file, t.ownedPages, "owned").next(0);
  l.akaVarIndex = t.findColumn("AKTORZY")->varIndex;
  l.columnCount = t.columns.size();
  l.variableSlots = t.variableSlots;
  l.idNumber = t.findColumn("FILM_ID")->number;
  l.textNumber = t.findColumn("T_ORG")->number;
  {
    jet::PageRef page = file.read(l.tdef);
    l.columnBlocks = 63 + 12 * t.realIndexes.size();
    size_t at = l.columnBlocks + 25 * l.columnCount;
    for (size_t i = 0; i < l.columnCount; ++i) at += 2 + decodeU16(&(*page)[at]);
    l.realBlocks = at;
    l.logicalBlocks = at + 52 * t.realIndexes.size();
  }
  for (jet::RowCursor c = db.scan(t); c.next();) {
    jet::DataPage page(file.read(c.rowId().page), c.rowId().page, file.path(), "data page");
    if (page.isPointer(c.rowId().row)) l.moved = c.rowId();
    if (c.values()[0] == jet::Value(int32_t(1))) l.edgeRow = c.rowId();
  }
  return l;
}

uint8_t* at(Bytes& b, uint32_t page, size_t offset) {
  return &b[size_t(page) * 4096 + offset];
}
uint16_t slotOffset(Bytes& b, uint32_t page, uint16_t row) {
  return decodeU16(at(b, page, 14 + 2 * row)) & 0x1FFF;
}
// The start of a row on a page of `b`.
uint8_t* rowAt(Bytes& b, jet::RowId id) {
  return at(b, id.page, slotOffset(b, id.page, id.row));
}
// Where the edge row's slot count lies: the row's end is the previous slot's start.
size_t slotCountAt(Bytes& b, const FilmsLayout& l) {
  uint8_t* row = rowAt(b, l.edgeRow);
  size_t end = l.edgeRow.row == 0 ? 4096 : slotOffset(b, l.edgeRow.page, l.edgeRow.row - 1);
  size_t length = end - slotOffset(b, l.edgeRow.page, l.edgeRow.row);
  size_t columns = decodeU16(row);
  return length - (columns + 7) / 8 - 2;
}
// The memo field of the edge row's AKTORZY.
uint8_t* memoField(Bytes& b, const FilmsLayout& l) {
  uint8_t* row = rowAt(b, l.edgeRow);
  return row + decodeU16(row + slotCountAt(b, l) - 2 - 2 * l.akaVarIndex);
}
// The block of the column numbered `number` in the definition.
uint8_t* columnBlock(Bytes& b, const FilmsLayout& l, uint16_t number) {
  for (size_t i = 0; i < l.columnCount; ++i) {
    uint8_t* block = at(b, l.tdef, l.columnBlocks + 25 * i);
    if (decodeU16(block + 5) == number) return block;
  }
  throw std::logic_error("no column block numbered " + std::to_string(number));
}

struct Case {
  const char* name;
  std::function<void(Bytes&, const FilmsLayout&)> patch;
  const char* mentions;
};

TEST(Corrupt, EachDamageIsAnErrorNamingTheFileAndTheProblem) {
  auto source = testsupport::fixture("catalogues/default.mdb");
  REQUIRE_FIXTURE(source);
  const FilmsLayout l = findFilms(source);
  ASSERT_NE(l.moved.page, 0u);
  Bytes original = load(source);
  ASSERT_EQ(jet::decodeU32(memoField(original, l)) >> 30, 0u) << "the edge row's memo is no chain";
  ASSERT_LT(l.logicalBlocks, size_t(4096 - 28)) << "the definition spans pages";
  const std::vector<Case> cases = {
      {"truncated", [](Bytes& b, auto&) { b.erase(b.begin() + 3 * 4096, b.end()); },
       "past the end of the file"},
      {"catalogue-page-type", [](Bytes& b, auto&) { *at(b, 2, 0) = 0x01; },
       "page 2 is not a table definition page"},
      {"tdef-loop",
       [](Bytes& b, const FilmsLayout& l) {
         jet::encodeU32(at(b, l.tdef, 4), l.tdef);
         jet::encodeU32(at(b, l.tdef, 8), 9000);
       },
       "definition pages form a loop"},
      {"tdef-length", [](Bytes& b, auto& l) { jet::encodeU32(at(b, l.tdef, 8), 0x7FFFFFFF); },
       "exceeds its pages"},
      {"tdef-short", [](Bytes& b, auto& l) { jet::encodeU32(at(b, l.tdef, 8), 100); },
       "lies outside its structure"},
      {"column-count", [](Bytes& b, auto& l) { jet::encodeU16(at(b, l.tdef, 45), 0xFFFF); },
       "exceed the column count"},
      {"index-count", [](Bytes& b, auto& l) { jet::encodeU32(at(b, l.tdef, 51), 0x10000000); },
       "impossible index counts"},
      {"fixed-column-offset",
       [](Bytes& b, auto& l) { jet::encodeU16(columnBlock(b, l, l.idNumber) + 21, 0xFFF0); },
       "lies outside any row"},
      {"variable-column-slot",
       [](Bytes& b, auto& l) {
         jet::encodeU16(columnBlock(b, l, l.textNumber) + 7, l.variableSlots);
       },
       "has slot"},
      {"index-usage-map-page",
       [](Bytes& b, auto& l) {
         jet::encodeU32(at(b, l.tdef, l.realBlocks + 34), 0x00FFFFF0u << 8);
       },
       "an index lies past the end of the file"},
      {"logical-index-real",
       [](Bytes& b, auto& l) {
         uint32_t reals = uint32_t((l.logicalBlocks - l.realBlocks) / 52);
         jet::encodeU32(at(b, l.tdef, l.logicalBlocks + 8), reals);
       },
       "refers to real index"},
      {"owned-map-page",
       [](Bytes& b, auto& l) { jet::encodeU32(at(b, l.tdef, 55), 0x00FFFFF0u << 8); },
       "past the end of the file"},
      {"usage-map-type",
       [](Bytes& b, auto& l) {
         *rowAt(b, {l.usageMapPage, l.ownedRow}) = 7;
       },
       "usage map has unknown type 7"},
      {"usage-map-row-deleted",
       [](Bytes& b, auto& l) {
         uint8_t* slot = at(b, l.usageMapPage, 14 + 2 * l.ownedRow);
         jet::encodeU16(slot, decodeU16(slot) | jet::kRowDeletedFlag);
       },
       "is deleted"},
      {"usage-map-start",
       [](Bytes& b, auto& l) {
         jet::encodeU32(rowAt(b, {l.usageMapPage, l.ownedRow}) + 1, 0xFFFFFF00);
       },
       "past the end of the file"},
      {"data-page-type", [](Bytes& b, auto& l) { *at(b, l.firstDataPage, 0) = 0x04; },
       "is not a data page"},
      {"data-page-owner", [](Bytes& b, auto& l) { jet::encodeU32(at(b, l.firstDataPage, 4), 3); },
       "belongs to the table at page 3"},
      {"slot-count", [](Bytes& b, auto& l) { jet::encodeU16(at(b, l.firstDataPage, 12), 0x7FFF); },
       "does not fit the page"},
      {"slot-offset", [](Bytes& b, auto& l) { jet::encodeU16(at(b, l.firstDataPage, 14), 0x0005); },
       "impossible bounds"},
      {"row-column-count", [](Bytes& b, auto& l) { jet::encodeU16(rowAt(b, l.edgeRow), 0x7FFF); },
       "row claims 32767 columns"},
      {"row-variable-end",
       [](Bytes& b, auto& l) {
         // The end of the variable data, past the slot offsets, is put beyond them.
         size_t countAt = slotCountAt(b, l);
         uint8_t* row = rowAt(b, l.edgeRow);
         size_t endAt = countAt - 2 * (decodeU16(row + countAt) + 1);
         jet::encodeU16(row + endAt, uint16_t(endAt + 1));
       },
       "end of variable data"},
      {"pointer-loop",
       [](Bytes& b, auto& l) {
         uint8_t* row = rowAt(b, l.moved);
         row[0] = uint8_t(l.moved.row);
         jet::encodeU24(row + 1, l.moved.page);
       },
       "loop of moved-row pointers"},
      {"pointer-past-end",
       [](Bytes& b, auto& l) { jet::encodeU24(rowAt(b, l.moved) + 1, 0xFFFFF0); },
       "past the end of the file"},
      {"memo-inline-huge",
       [](Bytes& b, auto& l) { jet::encodeU32(memoField(b, l), 0x80000000u | 0x3FFFFFFF); },
       "exceeds its row"},
      {"memo-inline-past-field",
       [](Bytes& b, auto& l) { jet::encodeU32(memoField(b, l), 0x80000000u | 12); },
       "exceeds its row"},
      {"memo-row-huge",
       [](Bytes& b, auto& l) { jet::encodeU32(memoField(b, l), 0x40000000u | 0x3FFFFFFF); },
       "bytes has only"},
      {"memo-chain-huge", [](Bytes& b, auto& l) { jet::encodeU32(memoField(b, l), 0x3FFFFFFF); },
       "long value chain ends after"},
      {"memo-pointer-outside",
       [](Bytes& b, auto& l) { jet::encodeU24(memoField(b, l) + 5, 0xFFFFF0); },
       "outside the file"},
      {"memo-pointer-not-lval",
       [](Bytes& b, auto& l) { jet::encodeU24(memoField(b, l) + 5, l.firstDataPage); },
       "which is no LVAL page"},
      {"chain-piece-deleted",
       [](Bytes& b, auto& l) {
         uint8_t* field = memoField(b, l);
         uint8_t* slot = at(b, jet::decodeU24(field + 5), 14 + 2 * field[4]);
         jet::encodeU16(slot, decodeU16(slot) | jet::kRowDeletedFlag);
       },
       "deleted row"},
      {"chain-piece-empty",
       [](Bytes& b, auto& l) {
         // The chain's first piece is cut to its 4-byte link, which ends the chain.
         uint8_t* field = memoField(b, l);
         uint32_t page = jet::decodeU24(field + 5);
         uint16_t row = field[4];
         size_t end = row == 0 ? 4096 : slotOffset(b, page, uint16_t(row - 1));
         uint8_t* slot = at(b, page, 14 + 2 * row);
         jet::encodeU16(slot, uint16_t((decodeU16(slot) & ~0x1FFF) | (end - 4)));
         jet::encodeU32(at(b, page, end - 4), 0);
       },
       "holds no data"},
      {"chain-loop",
       [](Bytes& b, auto& l) {
         // The edge row's memo is a chain; its first piece is made to point at itself.
         uint8_t* field = memoField(b, l);
         jet::RowId first{jet::decodeU24(field + 5), field[4]};
         uint8_t* piece = rowAt(b, first);
         piece[0] = uint8_t(first.row);
         jet::encodeU24(piece + 1, first.page);
       },
       "a loop in the chain?"},
  };
  for (const Case& c : cases) {
    Bytes bytes = original;
    c.patch(bytes, l);
    fs::path path = save(bytes, "corrupt_cases", std::string(c.name) + ".mdb");
    try {
      readEverything(path);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const jet::Error& e) {
      std::string text = e.what();
      EXPECT_EQ(e.code(), jet::ErrorCode::kCorrupt) << c.name << ": " << text;
      EXPECT_EQ(text.rfind(path.string(), 0), 0u) << c.name << ": " << text;
      EXPECT_NE(text.find(c.mentions), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << c.name << ": " << text;
    }
  }
}

// Damage anywhere in the structures a read goes through: every outcome is either a clean read
// or a jet::Error. Any other exception (or a crash under the sanitizers) is a fault.
TEST(Corrupt, ByteDamageAnywhereInTheReadPathIsContained) {
  auto source = testsupport::fixture("catalogues/default.mdb");
  REQUIRE_FIXTURE(source);
  const FilmsLayout l = findFilms(source);
  const Bytes original = load(source);
  // The chain's first piece, for damage in a long-value page.
  Bytes scratch = original;
  uint32_t chainPage = jet::decodeU24(memoField(scratch, l) + 5);
  const uint32_t pages[] = {2, l.tdef, l.usageMapPage, l.firstDataPage, l.moved.page, chainPage};
  const uint8_t patterns[] = {0xFF, 0x00, 0x80};
  fs::path path = save(original, "corrupt_sweep", "damaged.mdb");
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  size_t runs = 0, errors = 0;
  for (uint32_t page : pages) {
    for (size_t offset = 0; offset < 4096; offset += 7) {
      size_t where = size_t(page) * 4096 + offset;
      char damaged = char(patterns[runs % 3]), intact = char(original[where]);
      file.seekp(std::streamoff(where)).write(&damaged, 1).flush();
      ++runs;
      try {
        readEverything(path);
      } catch (const jet::Error& e) {
        ++errors;
        EXPECT_EQ(std::string(e.what()).rfind(path.string(), 0), 0u) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "page " << page << " offset " << offset << ": " << e.what();
      }
      file.seekp(std::streamoff(where)).write(&intact, 1).flush();
    }
  }
  EXPECT_GT(errors, 0u);
  std::cout << runs << " damaged copies read, " << errors << " refused\n";
}

}  // namespace
