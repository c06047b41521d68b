#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/automation/error.h"

namespace {

using automation::Variant;
using automation::VarType;

// The error number a call raises, or nothing when it returns.
template <class Call>
std::optional<int32_t> errorOf(Call&& call) {
  try {
    call();
  } catch (const automation::Error& e) {
    return e.number();
  }
  return std::nullopt;
}

TEST(Variant, BooleansAreStoredAsAutomationKeepsThem) {
  EXPECT_EQ(Variant(true).type(), VarType::kBool);
  EXPECT_EQ(Variant(true).toInt(), -1);
  EXPECT_EQ(Variant(false).toInt(), 0);
  EXPECT_EQ(Variant(true).toDouble(), -1.0);
  EXPECT_EQ(Variant(true).toString(), "True");
  EXPECT_EQ(Variant(false).toString(), "False");
}

struct BoolCase {
  const char* what;
  Variant value;
  std::optional<bool> expected;  // nothing: the conversion raises
  int32_t error = 0;
};

TEST(Variant, ToBoolCountsAsSetWhatConvertsToTrue) {
  const BoolCase cases[] = {
      {"Empty", Variant(), false},
      {"Null", Variant::null(), std::nullopt, automation::kInvalidUseOfNull},
      {"true", Variant(true), true},
      {"false", Variant(false), false},
      {"I4 1", Variant(int32_t(1)), true},
      {"I4 0", Variant(int32_t(0)), false},
      {"I4 -7", Variant(int32_t(-7)), true},
      {"I2 0", Variant(int16_t(0)), false},
      {"I2 2", Variant(int16_t(2)), true},
      {"R8 0.0", Variant(0.0), false},
      {"R8 0.25", Variant(0.25), true},
      {"R8 -0.5", Variant(-0.5), true},
      {"currency 0.0001", Variant::currency(1), true},
      {"currency 0", Variant::currency(0), false},
      {"date 0", Variant::date(0), false},
      {"date before 1899", Variant::date(-1.5), true},
      {"text True", Variant("True"), true},
      {"text false in small letters", Variant("false"), false},
      {"text TRUE with blanks", Variant(" TRUE "), true},
      {"text 0", Variant("0"), false},
      {"text 1", Variant("1"), true},
      {"text -1", Variant("-1"), true},
      {"text 0.5", Variant("0.5"), true},
      {"wide text True", Variant::wide("True"), true},
      {"text yes", Variant("yes"), std::nullopt, automation::kTypeMismatch},
      {"empty text", Variant(""), std::nullopt, automation::kTypeMismatch},
      {"text nan", Variant("nan"), std::nullopt, automation::kTypeMismatch},
      {"text 0x1", Variant("0x1"), std::nullopt, automation::kTypeMismatch},
      {"bytes", Variant::bytes({1}), std::nullopt, automation::kTypeMismatch},
      {"object", Variant(std::shared_ptr<automation::Object>()), std::nullopt,
       automation::kTypeMismatch},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expected) {
      EXPECT_EQ(c.value.toBool(), *c.expected);
    } else {
      EXPECT_EQ(errorOf([&] { c.value.toBool(); }), c.error);
    }
  }
}

struct IntCase {
  const char* what;
  Variant value;
  std::optional<int32_t> expected;
  int32_t error = 0;
};

TEST(Variant, ToIntRoundsHalvesToEvenAndRefusesWhatDoesNotFit) {
  const IntCase cases[] = {
      {"Empty", Variant(), 0},
      {"Null", Variant::null(), std::nullopt, automation::kInvalidUseOfNull},
      {"I2", Variant(int16_t(-300)), -300},
      {"R8 2.5", Variant(2.5), 2},
      {"R8 3.5", Variant(3.5), 4},
      {"R8 -2.5", Variant(-2.5), -2},
      {"R8 2.6", Variant(2.6), 3},
      {"currency 2.5", Variant::currency(25000), 2},
      {"currency 3.5", Variant::currency(35000), 4},
      {"text 12", Variant("12"), 12},
      {"text -4.5", Variant("-4.5"), -4},
      {"text True", Variant("True"), -1},
      {"text abc", Variant("abc"), std::nullopt, automation::kTypeMismatch},
      {"R8 2147483647", Variant(2147483647.0), 2147483647},
      {"R8 -2147483648", Variant(-2147483648.0), -2147483647 - 1},
      {"R8 2147483647.5", Variant(2147483647.5), std::nullopt, automation::kOverflow},
      {"R8 3e9", Variant(3e9), std::nullopt, automation::kOverflow},
      {"text -3000000000", Variant("-3000000000"), std::nullopt, automation::kOverflow},
      {"bytes", Variant::bytes({}), std::nullopt, automation::kTypeMismatch},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expected) {
      EXPECT_EQ(c.value.toInt(), *c.expected);
    } else {
      EXPECT_EQ(errorOf([&] { c.value.toInt(); }), c.error);
    }
  }
}

struct DoubleCase {
  const char* what;
  Variant value;
  std::optional<double> expected;
  int32_t error = 0;
};

// Currency keeps its four decimals, dates before 1899-12-30 their sign and time of day, and text
// too large for a real is an overflow rather than an infinity stored in a Double field.
TEST(Variant, ToDoubleKeepsFractionsAndRefusesTextBeyondTheRange) {
  const DoubleCase cases[] = {
      {"Empty", Variant(), 0.0},
      {"Null", Variant::null(), std::nullopt, automation::kInvalidUseOfNull},
      {"true", Variant(true), -1.0},
      {"I2", Variant(int16_t(-32768)), -32768.0},
      {"currency -0.0001", Variant::currency(-1), -0.0001},
      {"currency 12345.6789", Variant::currency(123456789), 12345.6789},
      {"date before 1899 with a time", Variant::date(-1.25), -1.25},
      {"text with blanks", Variant(" 2.5 "), 2.5},
      {"text -1e-3", Variant("-1e-3"), -0.001},
      {"text 1e400", Variant("1e400"), std::nullopt, automation::kOverflow},
      {"text -1e400", Variant("-1e400"), std::nullopt, automation::kOverflow},
      {"text inf", Variant("inf"), std::nullopt, automation::kTypeMismatch},
      {"bytes", Variant::bytes({1}), std::nullopt, automation::kTypeMismatch},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expected) {
      EXPECT_EQ(c.value.toDouble(), *c.expected);
    } else {
      EXPECT_EQ(errorOf([&] { c.value.toDouble(); }), c.error);
    }
  }
}

TEST(Variant, ToStringGivesTheTextOfEachKind) {
  const std::pair<Variant, std::string> cases[] = {
      {Variant(), ""},
      {Variant(int32_t(-42)), "-42"},
      {Variant(int16_t(7)), "7"},
      {Variant(1.5), "1.5"},
      {Variant(0.1), "0.1"},
      {Variant::currency(125000), "12.5"},
      {Variant::currency(-5), "-0.0005"},
      {Variant::currency(30000), "3"},
      {Variant::date(36526), "2000-01-01"},
      {Variant::date(36526.5), "2000-01-01 12:00:00"},
      {Variant("zażółć"), "zażółć"},
      {Variant::wide("gęś"), "gęś"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.toString(), text);
  EXPECT_EQ(errorOf([] { Variant::null().toString(); }), automation::kInvalidUseOfNull);
  EXPECT_EQ(errorOf([] { Variant::bytes({65}).toString(); }), automation::kTypeMismatch);
}

TEST(Variant, AccessorsOfCurrencyDateBytesAndObjects) {
  EXPECT_EQ(Variant::currency(-123456).asCurrency(), -123456);
  EXPECT_EQ(Variant(int32_t(3)).asCurrency(), 30000);
  EXPECT_EQ(Variant(0.00005).asCurrency(), 0);  // half of the smallest unit goes to even
  EXPECT_EQ(Variant(1e20).type(), VarType::kR8);
  EXPECT_EQ(errorOf([] { Variant(1e20).asCurrency(); }), automation::kOverflow);
  EXPECT_EQ(Variant::date(45000.25).asDate(), 45000.25);
  EXPECT_EQ(Variant::bytes({1, 2, 3}).asBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(errorOf([] { Variant("x").asBytes(); }), automation::kTypeMismatch);

  auto object = std::make_shared<automation::Object>();
  EXPECT_EQ(Variant(object).toObject(), object);
  EXPECT_EQ(Variant(int32_t(1)).toObject(), nullptr);
}

TEST(Variant, EqualityNeedsTheSameTypeAndValue) {
  EXPECT_EQ(Variant(int32_t(1)), Variant(int32_t(1)));
  EXPECT_NE(Variant(int32_t(1)), Variant(int16_t(1)));
  EXPECT_NE(Variant("a"), Variant::wide("a"));
  EXPECT_NE(Variant(1.0), Variant::date(1.0));
  // Values of one type differ by their value, whichever member holds it.
  EXPECT_NE(Variant(1.0), Variant(1.5));
  EXPECT_NE(Variant::date(36526.0), Variant::date(36526.5));
  EXPECT_NE(Variant::currency(1), Variant::currency(2));
  EXPECT_NE(Variant::wide("a"), Variant::wide("b"));
  EXPECT_EQ(Variant::null(), Variant::null());
  EXPECT_NE(Variant::null(), Variant());
  EXPECT_EQ(Variant(true), Variant(true));
  EXPECT_NE(Variant(true), Variant(int32_t(-1)));
  EXPECT_EQ(Variant::bytes({1}), Variant::bytes({1}));
  EXPECT_NE(Variant::bytes({1}), Variant::bytes({2}));
}

// One variant given text after text, and after values of other kinds: each time it is what
// Variant::wide makes, and it never keeps much more room than its text needs.
TEST(Variant, AssignWideGivesTheWideStringInRoomThatFitsIt) {
  const std::string longText(10000, 'x');
  Variant reused;
  const std::vector<Variant> before = {
      Variant(), Variant::null(), Variant(int32_t(7)), Variant("8-bit"), Variant::bytes({1, 2}),
      Variant(std::make_shared<automation::Object>()), Variant::wide(longText)};
  for (const Variant& earlier : before) {
    for (const std::string& text : {longText, std::string("Łódź"), std::string(), longText}) {
      reused = earlier;
      reused.assignWide(text);
      EXPECT_EQ(reused, Variant::wide(text));
      EXPECT_EQ(reused.toObject(), nullptr);
      EXPECT_LE(reused.stringIf()->capacity(), 2 * text.size() + 64);
    }
  }
}

}  // namespace
