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
      // The first and the last character written as a surrogate pair; an E0 lead, which starts
      // three bytes, cut short before plain text.
      "\xF0\x90\x80\x80 U+10000 first, \xF4\x8F\xBF\xBF U+10FFFF last",
      "truncated \xE0\xA4 three-byte lead before plain text",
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
      u"1234567ł",                     // a two-byte character ending a block
      u"„Cudzysłów” – myślnik … i €",  // three-byte characters among the others
      u"emoji 😀 and 𝄞 clef, then ł",
      std::u16string(u"nul\0inside ł", 12),
      u"\x7F\x80\x7FF\x800\xFFFF boundaries",
      u"lone \xD800 high, \xDC00 low, \xDBFF\xDBFF two highs",
      u"the last pairs \xDBFF\xDFFF and \xDBFF\xDC00, the first \xD800\xDC00",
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

// A compressed text (FF FE, one-byte runs and two-byte runs, each 00 switching) decoded one run
// at a time: a two-byte run's units as UTF-16, a one-byte run's bytes as U+0001…U+00FF.
std::string decodedRunByRun(const std::vector<uint8_t>& stored) {
  std::string utf8;
  bool oneByte = true;
  std::u16string run;
  const auto endRun = [&] {
    utf8 += utf16ToUtf8(run);
    run.clear();
  };
  for (size_t i = 2; i < stored.size();) {
    if (stored[i] == 0) {
      endRun();
      oneByte = !oneByte;
      ++i;
    } else if (oneByte) {
      run += char16_t(stored[i++]);
    } else if (i + 1 < stored.size()) {
      run += char16_t(stored[i] | stored[i + 1] << 8);
      i += 2;
    } else {
      break;  // half a unit at the end
    }
  }
  endRun();
  return utf8;
}

TEST(CompressedTextDecoderTest, MatchesDecodingOneRunAtATime) {
  // Long one-byte runs of ASCII with now and then a Latin-1 letter or a switch to a two-byte run
  // of Polish letters, so that blocks of ASCII start, end and stop at every position.
  const uint8_t oneByte[] = {'a', 'Z', ' ', '7', 0x7F, 0x80, 0xE9, 0xFF};
  const char16_t twoByte[] = {0x142, 0x105, 0x1, 0x7FF, 0x800, 0x20AC, 0xD83D, 0xDE00, 0x100};
  std::mt19937 random(5);
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> stored = {kCompressedTextMark0, kCompressedTextMark1};
    const size_t count = random() % 90;
    bool inOneByte = true;
    for (size_t k = 0; k < count; ++k) {
      if (random() % 12 == 0) {
        stored.push_back(0);
        inOneByte = !inOneByte;
      } else if (inOneByte) {
        stored.push_back(oneByte[random() % 4 == 0 ? random() % std::size(oneByte) : random() % 4]);
      } else {
        const char16_t u = twoByte[random() % std::size(twoByte)];
        stored.push_back(uint8_t(u));
        stored.push_back(uint8_t(u >> 8));
      }
    }
    if (random() % 8 == 0) stored.push_back('q');  // half a unit, if a two-byte run is open
    std::string out(200, 'x');
    decodeStoredText(stored, out);
    ASSERT_EQ(out, decodedRunByRun(stored)) << round;
  }
}

// Compressed texts with a surrogate pair in a two-byte run, and the UTF-8 they hold: the pair at
// the run's end before a switch back, two pairs together, a pair ending the text. (The pairs have
// no zero low byte, which would read as a switch: U+1F601 is D83D DE01.)
TEST(CompressedTextDecoderTest, KeepsSurrogatePairsWhereverTheyStandInARun) {
  struct Case {
    std::vector<uint8_t> stored;
    std::string utf8;
  };
  const Case cases[] = {
      {{0xFF, 0xFE, 'a', 'b', 0, 0x3D, 0xD8, 0x01, 0xDE}, "ab\xF0\x9F\x98\x81"},
      {{0xFF, 0xFE, 0, 0x3D, 0xD8, 0x01, 0xDE}, "\xF0\x9F\x98\x81"},
      {{0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 0x01, 0xDE, 0, 'b'}, "a\xF0\x9F\x98\x81" "b"},
      {{0xFF, 0xFE, 0, 0x3D, 0xD8, 0x01, 0xDE, 0x3D, 0xD8, 0x02, 0xDE},
       "\xF0\x9F\x98\x81\xF0\x9F\x98\x82"},
      {{0xFF, 0xFE, 0, 0x42, 0x01, 0x34, 0xD8, 0x1E, 0xDD}, "\xC5\x82\xF0\x9D\x84\x9E"},
  };
  for (const Case& c : cases) {
    std::string out(40, 'x');
    decodeStoredText(c.stored, out);
    EXPECT_EQ(out, c.utf8) << c.stored.size() << " stored bytes";
  }
}

}  // namespace
}  // namespace jet
