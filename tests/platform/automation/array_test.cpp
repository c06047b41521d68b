#include "platform/automation/array.h"

#include <gtest/gtest.h>

#include "platform/automation/error.h"

namespace {

using automation::Array;
using automation::Variant;
using automation::VarType;

int32_t errorNumber(const std::function<void()>& call) {
  try {
    call();
  } catch (const automation::Error& e) {
    return e.number();
  }
  return 0;
}

TEST(Array, BoundsAreInclusiveAndCheckedOnEveryAccess) {
  Array a(VarType::kI4, 0, 2);
  EXPECT_EQ(a.lowBound(), 0);
  EXPECT_EQ(a.highBound(), 2);
  EXPECT_EQ(a.count(), 3);
  EXPECT_EQ(a.get(2), Variant(int32_t(0)));
  for (int32_t outside : {-1, 3}) {
    EXPECT_EQ(errorNumber([&] { a.get(outside); }), automation::kSubscriptOutOfRange);
    EXPECT_EQ(errorNumber([&] { a.put(outside, Variant(int32_t(1))); }),
              automation::kSubscriptOutOfRange);
  }

  Array shifted(VarType::kString, 5, 6);
  shifted.put(6, Variant("x"));
  EXPECT_EQ(shifted.get(6).toString(), "x");
  EXPECT_EQ(errorNumber([&] { shifted.get(0); }), automation::kSubscriptOutOfRange);
}

TEST(Array, HighBelowLowIsEmpty) {
  Array empty(VarType::kI4, 0, -1);
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(empty.highBound(), -1);
  EXPECT_EQ(errorNumber([&] { empty.get(0); }), automation::kSubscriptOutOfRange);
  // However far below: the high bound is one below the low one, so a count taken from it is 0.
  Array below(VarType::kI4, 5, 2);
  EXPECT_EQ(below.count(), 0);
  EXPECT_EQ(below.highBound(), 4);
  EXPECT_EQ(below.highBound() - below.lowBound() + 1, 0);
}

TEST(Array, ElementsTakeTheElementType) {
  Array ints(VarType::kI4, 0, 3);
  ints.put(0, Variant("12"));
  ints.put(1, Variant(true));
  ints.put(2, Variant(2.5));
  EXPECT_EQ(ints.get(0), Variant(int32_t(12)));
  EXPECT_EQ(ints.get(1), Variant(int32_t(-1)));
  EXPECT_EQ(ints.get(2), Variant(int32_t(2)));
  EXPECT_EQ(errorNumber([&] { ints.put(3, Variant("twelve")); }), automation::kTypeMismatch);
  EXPECT_EQ(ints.get(3), Variant(int32_t(0)));  // a refused put leaves the element

  Array shorts(VarType::kI2, 0, 0);
  EXPECT_EQ(errorNumber([&] { shorts.put(0, Variant(int32_t(40000))); }), automation::kOverflow);
  EXPECT_EQ(errorNumber([&] { shorts.put(0, Variant(int32_t(-40000))); }), automation::kOverflow);
  shorts.put(0, Variant(int32_t(-32768)));
  EXPECT_EQ(shorts.get(0), Variant(int16_t(-32768)));

  Array texts(VarType::kString, 0, 0);
  texts.put(0, Variant(int32_t(40000)));
  EXPECT_EQ(texts.get(0), Variant("40000"));
  Array wideTexts(VarType::kWString, 0, 0);
  wideTexts.put(0, Variant("SER_ID"));
  EXPECT_EQ(wideTexts.get(0), Variant::wide("SER_ID"));

  Array variants(VarType::kEmpty, 0, 1);
  EXPECT_TRUE(variants.get(0).isEmpty());
  variants.put(1, Variant::null());
  EXPECT_TRUE(variants.get(1).isNull());
}

TEST(Array, CopiesOwnTheirElements) {
  Array a(VarType::kI4, 0, 0);
  a.put(0, Variant(int32_t(1)));
  Array b = a;
  b.put(0, Variant(int32_t(2)));
  EXPECT_EQ(a.get(0), Variant(int32_t(1)));
  EXPECT_EQ(b.get(0), Variant(int32_t(2)));
}

}  // namespace
