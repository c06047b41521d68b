// Cell values to variants and back, where the rules are not already exercised by whole rows.
#include "platform/ado/value_convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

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
  // A negative amount that rounds to nothing is zero, not a negative zero.
  const jet::Value nothing = ado::fromVariant(Variant(-0.0004), column);
  ASSERT_TRUE(nothing.is<jet::Decimal>());
  EXPECT_FALSE(nothing.as<jet::Decimal>().negative);
}

// A column of the type, named as any field of a row.
jet::ColumnDef columnOf(jet::ColumnType type) {
  jet::ColumnDef column;
  column.name = "Pole";
  column.type = type;
  column.size = type == jet::ColumnType::kText ? 100 : 0;
  return column;
}

// A value of another kind than its column's, or one at the edge of what the column holds: whole
// numbers round halves to the even neighbour and fit up to the type's extremes, currency keeps
// its four decimals over the whole range of the type, a date keeps its time of day also before
// 1899-12-30, and anything that converts to True is Yes.
TEST(ValueConvert, EachColumnTypeTakesWhatFitsItAndRefusesOneUnitBeyond) {
  using jet::ColumnType;
  struct Case {
    ColumnType type;
    Variant value;
    std::optional<jet::Value> expected;  // nothing: the value does not fit
  };
  constexpr int64_t kCurrencyMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kCurrencyMin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {ColumnType::kByte, Variant(int32_t(255)), S(uint8_t(255))},
      {ColumnType::kByte, Variant(int16_t(0)), S(uint8_t(0))},
      {ColumnType::kByte, Variant(254.5), S(uint8_t(254))},
      {ColumnType::kByte, Variant(-0.5), S(uint8_t(0))},
      {ColumnType::kByte, Variant(255.5), std::nullopt},
      {ColumnType::kByte, Variant(int32_t(-1)), std::nullopt},
      {ColumnType::kInteger, Variant(int32_t(INT16_MIN)), S(int16_t(INT16_MIN))},
      {ColumnType::kInteger, Variant(int32_t(INT16_MAX)), S(int16_t(INT16_MAX))},
      {ColumnType::kInteger, Variant(-32768.5), S(int16_t(INT16_MIN))},
      {ColumnType::kInteger, Variant(int32_t(32768)), std::nullopt},
      {ColumnType::kInteger, Variant(int32_t(-32769)), std::nullopt},
      {ColumnType::kLong, Variant(int32_t(INT32_MIN)), S(int32_t(INT32_MIN))},
      {ColumnType::kLong, Variant(int32_t(INT32_MAX)), S(int32_t(INT32_MAX))},
      {ColumnType::kLong, Variant(int16_t(-5)), S(int32_t(-5))},
      {ColumnType::kLong, Variant(2147483647.4), S(int32_t(INT32_MAX))},
      {ColumnType::kLong, Variant(-2147483648.5), S(int32_t(INT32_MIN))},
      {ColumnType::kLong, Variant(2147483647.5), std::nullopt},
      {ColumnType::kLong, Variant(2.7), S(int32_t(3))},
      {ColumnType::kLong, Variant(-2.7), S(int32_t(-3))},
      {ColumnType::kLong, Variant(3.5), S(int32_t(4))},
      {ColumnType::kLong, Variant(" -12.5 "), S(int32_t(-12))},
      {ColumnType::kLong, Variant::currency(35000), S(int32_t(4))},
      {ColumnType::kLong, Variant(true), S(int32_t(-1))},
      {ColumnType::kCurrency, Variant::currency(kCurrencyMax), S(jet::Currency{kCurrencyMax})},
      {ColumnType::kCurrency, Variant::currency(kCurrencyMin), S(jet::Currency{kCurrencyMin})},
      {ColumnType::kCurrency, Variant::currency(123456789012345678),
       S(jet::Currency{123456789012345678})},
      {ColumnType::kCurrency, Variant::currency(-1), S(jet::Currency{-1})},
      {ColumnType::kCurrency, Variant("12.3456"), S(jet::Currency{123456})},
      {ColumnType::kCurrency, Variant(int32_t(-7)), S(jet::Currency{-70000})},
      {ColumnType::kCurrency, Variant(1e14), S(jet::Currency{1000000000000000000})},
      {ColumnType::kCurrency, Variant(1e15), std::nullopt},
      {ColumnType::kDateTime, Variant::date(-657434.0), S(jet::DateTime{-657434.0})},
      {ColumnType::kDateTime, Variant::date(-1.25), S(jet::DateTime{-1.25})},
      {ColumnType::kDateTime, Variant(-1.25), S(jet::DateTime{-1.25})},
      {ColumnType::kDateTime, Variant(2958465.999988426), S(jet::DateTime{2958465.999988426})},
      {ColumnType::kBoolean, Variant(true), S(true)},
      {ColumnType::kBoolean, Variant(int32_t(-1)), S(true)},
      {ColumnType::kBoolean, Variant(-1.0), S(true)},
      {ColumnType::kBoolean, Variant(int16_t(2)), S(true)},
      {ColumnType::kBoolean, Variant("False"), S(false)},
      {ColumnType::kBoolean, Variant(int32_t(0)), S(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(jet::typeName(c.type)) + " " + testing::PrintToString(c.value));
    const jet::ColumnDef column = columnOf(c.type);
    if (c.expected) {
      EXPECT_EQ(ado::fromVariant(c.value, column), *c.expected);
      EXPECT_EQ(ado::fromVariant(Variant(c.value), column), *c.expected);
    } else {
      EXPECT_THROW(ado::fromVariant(c.value, column), jet::Error);
    }
  }
}

// Null and Empty give NULL in every column, whichever way the value is handed over: a text
// column does not turn Empty into the empty string.
TEST(ValueConvert, NullAndEmptyGiveNullInEveryColumnType) {
  using jet::ColumnType;
  for (ColumnType type :
       {ColumnType::kBoolean, ColumnType::kByte, ColumnType::kInteger, ColumnType::kLong,
        ColumnType::kCurrency, ColumnType::kSingle, ColumnType::kDouble, ColumnType::kDateTime,
        ColumnType::kText, ColumnType::kMemo, ColumnType::kBinary, ColumnType::kOle,
        ColumnType::kGuid, ColumnType::kNumeric}) {
    const jet::ColumnDef column = columnOf(type);
    for (const Variant& nothing : {Variant(), Variant::null()}) {
      SCOPED_TRACE(std::string(jet::typeName(type)) + " " + testing::PrintToString(nothing));
      EXPECT_TRUE(ado::fromVariant(nothing, column).isNull());
      EXPECT_TRUE(ado::fromVariant(Variant(nothing), column).isNull());
      jet::Value cell = jet::Value::text("the cell's earlier text");
      ado::assignFromVariant(cell, nothing, column);
      EXPECT_TRUE(cell.isNull());
    }
  }
}

}  // namespace
