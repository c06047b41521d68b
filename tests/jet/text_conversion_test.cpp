// UTF-8 to UTF-16 and back, where whole blocks are converted at a time: every result must equal
// converting one code point at a time, wherever a block starts, ends or meets something else.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jet/text_codec.h"
#include "jet/utf8_decoder.h"
#include "jet/value.h"

namespace jet {
namespace {

// One code point at a time, the definition the decoder must match.
std::u16string expected(std::string_view utf8) {
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += char16_t(cp);
    }
  }
  return units;
}

// Decodes `utf8` into a buffer whose room beyond the promised is poisoned, and checks the units
// and that nothing past the room was touched.
void expectDecodes(const std::string& utf8) {
  const size_t room = 2 * (utf8.size() + kUtf8DecodeSlack);
  std::vector<uint8_t> out(room + 32, 0xA5);
  const size_t count = decodeUtf8(utf8, out.data());
  std::u16string units;
  for (size_t k = 0; k < count; ++k) units += char16_t(out[2 * k] | out[2 * k + 1] << 8);
  ASSERT_EQ(units, expected(utf8)) << "text of " << utf8.size() << " bytes";
  for (size_t k = room; k < out.size(); ++k) ASSERT_EQ(out[k], 0xA5) << "written past the room";
}

TEST(Utf8DecoderTest, MatchesDecodingOneCodePointAtATime) {
  const std::string cases[] = {
      "",
      "a",
      "Zażółć gęślą jaźń",
      "Przeminęło z wiatrem",
      std::string(15, 'x') + "ł",              // a lead in a block's last byte
      std::string(14, 'x') + "łx" + "ó",        // a sequence ending a block exactly
      std::string(31, 'x') + "ą" + "ę",         // across the second block
      "Ελληνικά και русский текст, все буквы двухбайтовые",
      "„Cudzysłów” – myślnik … i € na końcu",  // three-byte characters among two-byte ones
      "emoji 😀 and 𝄞 clef, then ł",            // four-byte characters: surrogate pairs
      std::string("nul\0inside ł", 13),
      "\xC0\x80 overlong NUL, \xC1\xBF and \xE0\x80\x80",
      "stray \x80\xBF continuations ł",
      "truncated \xC5",
      "truncated \xE2\x80 then text that goes on for a while",
      "\xED\xA0\x80 a lone surrogate in generalised form",
      "\xF4\x90\x80\x80 past Unicode, \xF8\x88\x80\x80\x80 and \xFF\xFE bytes",
      "ł\xC5ł\xC5\xC5łłłłłłłłłłłłł",  // leads followed by leads
  };
  for (const std::string& text : cases) expectDecodes(text);
}

TEST(Utf8DecoderTest, MatchesOnRandomMixesOfEveryKindOfByte) {
  // Pieces chosen so that blocks start, end and fail at every position.
  const std::vector<std::string> pieces = {
      "a", "Z", " ", std::string(1, '\0'), "ó", "ł", "ą", "Ж", "߿", "€", "…", "😀",
      "\x80", "\xC5", "\xC1\x81", "\xE2\x82", "\xF0\x9F\x98", "\xFF", std::string(17, 'q')};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t count = random() % 40;
    // Mostly the ordinary pieces, sometimes any.
    for (size_t k = 0; k < count; ++k) {
      const size_t from = random() % 4 == 0 ? pieces.size() : 12;
      text += pieces[random() % from];
    }
    expectDecodes(text);
  }
}

TEST(Utf8DecoderTest, AppendsToWhatIsThere) {
  std::u16string units = u"ab";
  appendUtf16("ćma", units);
  appendUtf16("", units);
  EXPECT_EQ(units, u"abćma");
}

// Stored UTF-16LE of `units` decoded to UTF-8, into a string that held something longer before.
std::string decoded(const std::u16string& units) {
  std::vector<uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(uint8_t(u));
    bytes.push_back(uint8_t(u >> 8));
  }
  std::string out(3 * units.size() + 40, 'x');
  decodeUtf16Le(bytes, out);
  return out;
}

TEST(Utf16DecoderTest, MatchesEncodingOneUnitAtATime) {
  const std::u16string cases[] = {
      u"",
      u"a",
      u"Zażółć gęślą jaźń",
      u"exactly 8",
      u"1234567ł",                       // a two-byte character ending a block
      u"„Cudzysłów” – myślnik … i €",  // three-byte characters among the others
      u"emoji 😀 and 𝄞 clef, then ł",
      std::u16string(u"nul\0inside ł", 12),
      u"\x7F\x80\x7FF\x800\xFFFF boundaries",
      u"lone \xD800 high, \xDC00 low, \xDBFF\xDBFF two highs",
      u"ends in a high surrogate \xD83D",
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(decoded(text), utf16ToUtf8(text)) << text.size() << " units";
  }
  // Random mixes, so that blocks start, end and stop at every position.
  const char16_t pieces[] = {u'a', u' ', 0,      0x7F,   0x80,   0xF3,   0x142,
                             0x7FF, 0x800, 0x201E, 0xD83D, 0xDE00, 0xDC00, 0xFFFF};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    const size_t count = random() % 40;
    for (size_t k = 0; k < count; ++k) {
      // Mostly ASCII and two-byte characters, sometimes anything.
      text += pieces[random() % (random() % 4 == 0 ? std::size(pieces) : 7)];
    }
    ASSERT_EQ(decoded(text), utf16ToUtf8(text)) << round;
  }
}

}  // namespace
}  // namespace jet
