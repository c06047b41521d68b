#include "jet/table_def.h"
#include "jet/value.h"

#include <gtest/gtest.h>

namespace jet {
namespace {

TEST(Utf, RoundTripsPolishTextAndLoneSurrogates) {
  std::u16string polish = u"Zażółć gęślą jaźń – 東京 🎬";
  EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(polish)), polish);
  // A high surrogate with no partner has to survive the trip through UTF-8 unchanged.
  std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(lone)), lone);
}

TEST(DateFormat, MatchesJetDayCounting) {
  struct Case {
    double days;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {1.5, "1899-12-31 12:00:00"},
      {-1.25, "1899-12-29 06:00:00"},  // the fraction is the time even before the epoch
      {36526.0, "2000-01-01 00:00:00"},
      {36557.0, "2000-02-01 00:00:00"},  // January and February count in the year before
      {36585.75, "2000-02-29 18:00:00"},
      {36586.0, "2000-03-01 00:00:00"},
      {44985.0, "2023-02-28 00:00:00"},
      {44927.999999999, "2023-01-02 00:00:00"},  // 2023-01-01 23:59:59.99 rounds up
  };
  for (const auto& c : cases) EXPECT_EQ(formatDateTime(DateTime{c.days}), c.text) << c.days;
}

TEST(NumberFormat, CurrencyAndDecimalKeepTheirScale) {
  // The integer counts ten-thousandths, so 5 needs padding to 0.0005.
  EXPECT_EQ(formatCurrency(Currency{-123400}), "-12.3400");
  EXPECT_EQ(formatCurrency(Currency{5}), "0.0005");
  Decimal d;
  d.scale = 2;
  d.negative = true;
  // The words run from most to least significant: 12345 in the last one at scale 2 gives 123.45.
  d.words = {0, 0, 0, 12345};
  EXPECT_EQ(formatDecimal(d), "-123.45");
  Decimal big;
  big.words = {0, 0, 1, 0};  // 2^32
  EXPECT_EQ(formatDecimal(big), "4294967296");
}

TEST(Names, CompareWithoutLetterCase) {
  EXPECT_TRUE(sameName("FILMY", "Filmy"));
  EXPECT_TRUE(sameName("ser_id", "SER_ID"));
  EXPECT_TRUE(sameName("Żółw", "żÓŁW"));
  EXPECT_FALSE(sameName("FILMY", "FILM"));
  EXPECT_FALSE(sameName("Seriale", "Serial"));
  // Only letters have a case: signs that sit 0x20 apart in ASCII stay different.
  EXPECT_FALSE(sameName("a@b", "a`b"));
  EXPECT_FALSE(sameName("x[1]", "x{1}"));
  // Underscore is 0x5F and DEL 0x7F, again 0x20 apart.
  EXPECT_FALSE(sameName("p_q", "p\x7Fq"));
  EXPECT_TRUE(sameName("Kolekcja Łódź 2", "KOLEKCJA łÓDŹ 2"));
}

}  // namespace
}  // namespace jet
