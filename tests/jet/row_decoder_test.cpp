// Rows laid out by hand where Access' files have none to show: the edges of the null mask and of
// the slot table of rows written before the table had all its columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/page_file.h"
#include "jet/row_reader.h"
#include "support/fixtures.h"

namespace {

using jet::ColumnType;
using jet::Value;

jet::ColumnDef column(ColumnType type, uint16_t number, uint16_t place, bool fixed) {
  jet::ColumnDef c;
  c.name = "c" + std::to_string(number);
  c.type = type;
  c.number = number;
  c.flags = fixed ? jet::kColumnFixed : 0;
  (fixed ? c.fixedOffset : c.varIndex) = place;
  c.size = type == ColumnType::kText ? 20 : uint16_t(jet::fixedSize(type, 0));
  return c;
}

struct Case {
  const char* name;
  std::vector<jet::ColumnDef> columns;
  uint16_t variableSlots;
  std::vector<uint8_t> row;    // the row's bytes as the page holds them
  std::vector<uint8_t> after;  // the bytes that follow the row on the page
  std::vector<Value> expected;
};

TEST(RowDecoder, ColumnsARowWasWrittenWithoutReadNullWhateverFollowsTheRow) {
  const auto path = testsupport::fixture("access/testV2000.mdb");
  REQUIRE_FIXTURE(path);
  jet::PageFile file(path.string(), jet::OpenMode::kReadOnly);
  using T = ColumnType;
  std::vector<jet::ColumnDef> eightBytes;
  for (uint16_t i = 0; i < 8; ++i) eightBytes.push_back(column(T::kByte, i, i, true));
  std::vector<Value> eightValues;
  for (uint8_t i = 0; i < 8; ++i) eightValues.push_back(Value(uint8_t(i + 1)));

  std::vector<Case> cases;
  {
    // Eight Byte columns fill the mask's one byte; the Yes/No added later, number 8, has no bit
    // in the row, though the byte after the mask, the next row's, has all of them set.
    Case c{"yes-no-after-a-full-mask", eightBytes, 0, {}, {0xFF, 0xFF}, eightValues};
    c.columns.push_back(column(T::kBoolean, 8, 8, true));
    c.row = {8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    c.expected.push_back(Value(false));
    cases.push_back(c);
  }
  {
    // A text with its slot, and one whose slot the row lacks although its bit is set.
    Case c{"text-without-a-slot",
           {column(T::kText, 0, 0, false), column(T::kText, 1, 1, false)},
           2,
           {2, 0, 'a', 0, 'b', 0, 6, 0, 2, 0, 1, 0, 0x03},
           {0xFF},
           {Value::text("ab"), Value()}};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    jet::TableDef t;
    t.name = c.name;
    t.columns = c.columns;
    t.maxColumns = uint16_t(c.columns.size());
    t.variableSlots = c.variableSlots;
    std::vector<uint8_t> page = c.row;
    page.insert(page.end(), c.after.begin(), c.after.end());
    std::vector<Value> values;
    jet::RowDecoder(t, file).decode(std::span(page).first(c.row.size()), {1, 0}, values);
    EXPECT_EQ(values, c.expected) << c.name;
  }
}

}  // namespace
