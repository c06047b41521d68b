// Cell values to variants and back, where the rules are not already exercised by whole rows.
#include "platform/ado/value_convert.h"

#include <gtest/gtest.h>

#include "ado_test_support.h"
#include "jet/error.h"

namespace {

using automation::Variant;
using S = jet::Value::Storage;

TEST(ValueConvert, EngineCellsBecomeThePlatformsVariants) {
  jet::Decimal decimal;
  decimal.scale = 2;
  decimal.negative = true;
  decimal.words = {0, 0, 1, 0};  // 2^32
  jet::Guid guid;
  for (size_t i = 0; i < 16; ++i) guid.bytes[i] = uint8_t(i);
  const std::pair<jet::Value, Variant> cases[] = {
      {jet::Value::null(), Variant::null()},
      {S(true), Variant(true)},
      {S(uint8_t(255)), Variant(int16_t(255))},
      {S(int16_t(-3)), Variant(int16_t(-3))},
      {S(int32_t(70000)), Variant(int32_t(70000))},
      {S(jet::Currency{-15000}), Variant::currency(-15000)},
      {S(float(0.5)), Variant(0.5)},
      {S(2.25), Variant(2.25)},
      {S(jet::DateTime{36526.75}), Variant::date(36526.75)},
      {jet::Value::text("Łódź"), Variant::wide("Łódź")},
      {jet::Value::bytes({9, 8}), Variant::bytes({9, 8})},
      {S(guid), Variant::wide("{03020100-0504-0706-0809-0A0B0C0D0E0F}")},
      {S(decimal), Variant(-42949672.96)},
  };
  Variant reused = Variant::wide(std::string(1000, 'x'));  // each case overwrites the one before
  for (const auto& [cell, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(expected));
    EXPECT_EQ(ado::toVariant(cell), expected);
    jet::Value moved = cell;
    EXPECT_EQ(ado::takeVariant(moved), expected);
    ado::assignVariant(reused, cell);
    EXPECT_EQ(reused, expected);
  }
}

TEST(ValueConvert, GuidTextRoundTripsAndMalformedTextIsRefused) {
  jet::Guid guid;
  ASSERT_TRUE(ado::parseGuid("{03020100-0504-0706-0809-0a0b0c0d0e0f}", guid));
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(guid.bytes[i], i);
  EXPECT_EQ(ado::guidText(guid), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  for (const char* text :
       {"", "{}", "03020100-0504-0706-0809-0A0B0C0D0E0", "{03020100-0504-0706-0809-0A0B0C0D0E0F",
        "03020100x0504-0706-0809-0A0B0C0D0E0F", "0302010G-0504-0706-0809-0A0B0C0D0E0F",
        "{03020100-0504-0706-0809-0A0B0C0D0E0F}}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ado::parseGuid(text, guid));
  }
}

TEST(ValueConvert, VariantsForNumericColumnsKeepTheirScale) {
  jet::ColumnDef column;
  column.name = "Amount";
  column.type = jet::ColumnType::kNumeric;
  column.precision = 6;
  column.scale = 3;
  const std::pair<Variant, double> cases[] = {{Variant(1.2346), 1.235},
                                              {Variant(-999.999), -999.999},
                                              {Variant(int32_t(0)), 0.0},
                                              {Variant("12.5"), 12.5}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(value));
    jet::Value cell = ado::fromVariant(value, column);
    ASSERT_TRUE(cell.is<jet::Decimal>());
    EXPECT_EQ(cell.as<jet::Decimal>().scale, 3);
    EXPECT_DOUBLE_EQ(ado::toVariant(cell).toDouble(), expected);
  }
  EXPECT_THROW(ado::fromVariant(Variant(1000.0), column), jet::Error);
}

}  // namespace
