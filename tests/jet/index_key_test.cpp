#include "jet/index_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "jet/error.h"
#include "support/fixtures.h"

namespace jet {
namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string withoutSpaces(std::string s) {
  std::erase(s, ' ');
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ColumnDef column(ColumnType type, std::string name = "c") {
  ColumnDef c;
  c.name = std::move(name);
  c.type = type;
  c.sortOrder = kGeneralSortOrder;
  c.sortVersion = kGeneralSortVersion;
  return c;
}

std::string segment(ColumnType type, const Value& value, bool ascending = true) {
  std::vector<uint8_t> key;
  appendKeySegment(key, column(type), value, ascending);
  return hex(key);
}

std::filesystem::path sortReference(const char* file) {
  return testsupport::sharedDir() / "reference" / "jet-general-sort" / file;
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(GeneralSortKey, ReproducesEveryReferenceVector) {
  auto path = sortReference("vectors.tsv");
  REQUIRE_FIXTURE(path);
  int checked = 0;
  for (const std::string& line : readLines(path)) {
    auto tab = line.rfind('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string text = line.substr(0, tab);
    EXPECT_EQ(segment(ColumnType::kText, Value::text(text)), line.substr(tab + 1))
        << "text \"" << text << "\"";
    ++checked;
  }
  EXPECT_GT(checked, 700);  // the whole file was read, not a truncated copy
}

// The key of one character, as the rules derive it from that character's line of the code
// tables. This checks the compact table against all 63 488 lines, not only the vectors.
std::string expectedSingleCharacterKey(const std::string& line) {
  char kind = line[0];
  std::vector<std::string> fields;
  std::stringstream rest(line.substr(1));
  for (std::string f; std::getline(rest, f, ',');) fields.push_back(f);
  if (line.size() > 1 && line.back() == ',') fields.push_back("");
  auto bytes = [](std::string f) { return f.size() % 2 ? "0" + f : f; };
  auto trimmed = [&](std::string extra) {
    extra = bytes(extra);
    while (extra.size() >= 2 && extra.substr(extra.size() - 2) <= "02")
      extra.resize(extra.size() - 2);
    return extra;
  };
  switch (kind) {
    case 'S':
      return "7f" + bytes(fields[0]) + "0100";
    case 'I':
      return "7f" + bytes(fields[0]) + "01" + trimmed(fields[1]) + "00";
    case 'U':
      return "7f01010101800706" + bytes(fields[0]) + "00";
    case 'P':
      return "7f01" + trimmed(fields[0]) + "00";
    case 'X':
      return "7f0100";
    case 'Z': {
      std::string marks = fields[2] == "1" ? "a0" : "";  // one mark of value 2, in the top slot
      return "7f" + bytes(fields[0]) + "01" + trimmed(fields[1]) + "0101" + marks + "ff0280ff8000";
    }
  }
  return "unknown kind " + line;
}

TEST(GeneralSortKey, TableAgreesWithEveryLineOfTheCodeFiles) {
  auto base = sortReference("index_codes_genleg.txt");
  auto ext = sortReference("index_codes_ext_genleg.txt");
  REQUIRE_FIXTURE(base);
  REQUIRE_FIXTURE(ext);
  std::vector<std::string> lines = readLines(base);
  for (std::string& l : readLines(ext)) lines.push_back(std::move(l));
  ASSERT_EQ(lines.size(), 0x10000u - 0x800u);
  int mismatches = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    char16_t unit = char16_t(i < 0xD800 ? i : i + 0x800);  // the surrogates have no line
    std::vector<uint8_t> key{kKeyValueAscending};
    auto value = generalSortTextKey(std::u16string(1, unit), true);
    key.insert(key.end(), value.begin(), value.end());
    std::string expected = withoutSpaces(expectedSingleCharacterKey(lines[i]));
    if (hex(key) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << unsigned(unit) << " (" << lines[i] << "): " << hex(key)
                    << " != " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(GeneralSortKey, FollowsTheWorkedExamples) {
  struct Case {
    std::u16string text;
    bool ascending;
    const char* segment;
  } cases[] = {
      // Accent placeholders, trimming, and unprintables before and after the extra part began.
      {u"\u0104b", true, "7F 4A 4C 01 1B 00"},
      {u"łódź", true, "7F 5E 64 4F 78 01 1F 0E 02 0E 00"},
      {u"Żółć", true, "7F 78 64 5E 4D 01 10 0E 1F 0E 00"},
      {u"zażółć gęślą jaźń", true,
       "7F 78 4A 78 64 5E 4D 07 55 51 6B 5E 4A 07 5B 4A 78 62 01 02 02 10 0E 1F 0E 02 02 1B 0E 02 "
       "1B 02 02 02 0E 0E 00"},
      {u"O'Brien", true, "7F 64 4C 69 59 51 62 01 01 01 01 80 0B 06 80 00"},
      {u"x-y", true, "7F 75 76 01 01 01 01 80 0B 06 82 00"},
      {u"ł-a", true, "7F 5E 4A 01 1F 01 01 01 80 0B 06 82 00"},
      {u"a\u02B9", true, "7F 4A 01 0E 00"},
      {u"", true, "7F 01 00"},
      {u"ab  ", true, "7F 4A 4C 01 00"},
      {u" ab", true, "7F 07 4A 4C 01 00"},
      {u"3L9\u001D52\u0002_AB(¥\u0005!!V", true,
       "7F 3C 5E 48 40 3A 2B 03 4A 4C 14 34 A9 09 09 71 01 01 01 01 80 13 06 1A 80 1B 06 04 80 2F "
       "06 07 00"},
      // By the same rules: an unprintable counts its place among accent bytes that a modifier
      // began one byte short; kana and an unprintable together put FF between their records.
      {u"\u02B9a-", true, "7F 4A 01 0C 01 01 01 80 0B 06 82 00"},
      // A modifier after an accented letter adds to that letter's accent byte (0E + 0C).
      {u"\u00F3\u02B9", true, "7F 64 01 1A 00"},
      {u"\u3042-", true, "7F 7F 02 01 01 01 FF 02 80 FF 80 FF 01 80 0B 06 82 00"},
      // Descending: every value byte inverted, then a plain 00.
      {u"a", false, "80 B5 FE FF 00"},
      {u"ab", false, "80 B5 B3 FE FF 00"},
      {u"Ł", false, "80 A1 FE E0 FF 00"},
      {u"łódź", false, "80 A1 9B B0 87 FE E0 F1 FD F1 FF 00"},
      {u"x-y", false, "80 8A 89 FE FE FE FE 7F F4 F9 7D FF 00"},
      {u"", false, "80 FE FF 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segment(ColumnType::kText, Value::text(utf16ToUtf8(c.text)), c.ascending),
              withoutSpaces(c.segment))
        << utf16ToUtf8(c.text) << (c.ascending ? " ascending" : " descending");
  }
}

// The keys of a thread are made one after another with the same buffers: what one text leaves
// behind (an accent part begun by a modifier, kana marks, unprintables) must not reach the key of
// the next.
TEST(GeneralSortKey, AKeyOwesNothingToTheTextKeyedBeforeIt) {
  const struct {
    std::u16string before;
    std::u16string text;
    const char* segment;
  } cases[] = {
      {u"\u02B9a", u"\u0142-a", "7F 5E 4A 01 1F 01 01 01 80 0B 06 82 00"},
      {u"\u3041", u"\u3042", "7F 7F 02 01 01 01 FF 02 80 FF 80 00"},  // a mark 2, then a 3
      {u"x-y", u"\u0104b", "7F 4A 4C 01 1B 00"},
  };
  for (const auto& c : cases) {
    segment(ColumnType::kText, Value::text(utf16ToUtf8(c.before)));
    EXPECT_EQ(segment(ColumnType::kText, Value::text(utf16ToUtf8(c.text))),
              withoutSpaces(c.segment))
        << utf16ToUtf8(c.text) << " after " << utf16ToUtf8(c.before);
  }
}

TEST(GeneralSortKey, FoldsCaseAndSortsShorterFirst) {
  EXPECT_EQ(segment(ColumnType::kText, Value::text("ABC")),
            segment(ColumnType::kText, Value::text("abc")));
  EXPECT_EQ(segment(ColumnType::kText, Value::text("ŻÓŁW")),
            segment(ColumnType::kText, Value::text("żółw")));
  std::vector<std::string> ordered = {"", "a", "ab", "row1", "row10", "row2", "Żółw"};
  for (size_t i = 1; i < ordered.size(); ++i) {
    EXPECT_LT(segment(ColumnType::kText, Value::text(ordered[i - 1])),
              segment(ColumnType::kText, Value::text(ordered[i])))
        << ordered[i - 1] << " < " << ordered[i];
    EXPECT_GT(segment(ColumnType::kText, Value::text(ordered[i - 1]), false),
              segment(ColumnType::kText, Value::text(ordered[i]), false))
        << ordered[i - 1] << " > " << ordered[i] << " descending";
  }
}

TEST(GeneralSortKey, KeysAMemoOnItsFirst255Characters) {
  std::string head(255, 'q');
  EXPECT_EQ(segment(ColumnType::kMemo, Value::text(head + "different tail")),
            segment(ColumnType::kMemo, Value::text(head)));
  EXPECT_NE(segment(ColumnType::kMemo, Value::text(head.substr(1) + "r")),
            segment(ColumnType::kMemo, Value::text(head)));
}

// ASCII texts take a shorter way to their keys than other texts: both ways must agree, for
// every kind of ASCII character, trailing spaces and texts past 255 characters.
TEST(GeneralSortKey, AsciiTextsGetTheKeysOfTheCharacterRules) {
  std::mt19937 random(7);
  // Characters with inline bytes only first; the rest need the general rules.
  const std::vector<std::string> alphabet = {"a", "Z", "0",  "9", " ", ".",    ",",    ";",    "_",
                                             "^", "~", "\t", "'", "-", "\x01", "\x7f", {'\0'}, "ż"};
  const size_t plain = 12;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const size_t length = random() % 2 ? random() % 12 : random() % 300;
    const size_t choice = n % 2 ? plain : alphabet.size();
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % choice];
    if (random() % 3 == 0) text.append(random() % 4, ' ');
    std::u16string units;
    appendUtf16(text, units);
    units.resize(std::min<size_t>(units.size(), 255));
    while (!units.empty() && units.back() == u' ') units.pop_back();
    for (bool ascending : {true, false}) {
      std::vector<uint8_t> expected{ascending ? kKeyValueAscending : kKeyValueDescending};
      const std::vector<uint8_t> value = generalSortTextKey(units, ascending);
      expected.insert(expected.end(), value.begin(), value.end());
      ASSERT_EQ(segment(ColumnType::kText, Value::text(text), ascending), hex(expected))
          << "\"" << text << "\"" << (ascending ? " ascending" : " descending");
    }
  }
}

TEST(GeneralSortKey, EncodesSurrogatePairsArithmetically) {
  // U+1F3AC is D83C DFAC: 0xD83C - 10238 = 0xB03E; r = 0x3AC = 940, so 0xDFAC - 9984 = 0xB8AC.
  // Both halves take the extra byte 3F; they must not fall into the table's lookup.
  EXPECT_EQ(segment(ColumnType::kText, Value::text("\xF0\x9F\x8E\xAC")), "7fb03eb8ac013f3f00");
  // A low half takes one of five offsets by its place in its block of 1024; on either side of
  // each step, after the high half D800 (0xB002).
  const struct {
    char16_t low;
    const char* code;
  } steps[] = {{0xDC00, "b4f8"}, {0xDC07, "b4ff"}, {0xDC08, "b502"},
               {0xDD05, "b5ff"}, {0xDD06, "b602"}, {0xDE03, "b6ff"},
               {0xDE04, "b702"}, {0xDF01, "b7ff"}, {0xDF02, "b802"}};
  for (const auto& step : steps) {
    EXPECT_EQ(
        segment(ColumnType::kText, Value::text(utf16ToUtf8(std::u16string{0xD800, step.low}))),
        std::string("7fb002") + step.code + "013f3f00")
        << std::hex << unsigned(step.low);
  }
  // The last high half and the first low half, on either side of where the two rules meet.
  EXPECT_EQ(segment(ColumnType::kText, Value::text(utf16ToUtf8(std::u16string{0xDBFF, 0xDC00}))),
            "7fb401b4f8013f3f00");
}

TEST(IndexKey, EncodesNonTextValuesAsTheFormatNotesShow) {
  Guid guid;
  // {6A3B9C1E-2F40-4A5B-8C7D-0123456789AB} as a row stores it: first three groups little-endian.
  guid.bytes = {0x1E, 0x9C, 0x3B, 0x6A, 0x40, 0x2F, 0x5B, 0x4A,
                0x8C, 0x7D, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  struct Case {
    ColumnType type;
    Value value;
    const char* ascending;
    const char* descending;  // nullptr: not checked
  } cases[] = {
      {ColumnType::kLong, Value(int32_t(0)), "7F 80 00 00 00", "80 7F FF FF FF"},
      {ColumnType::kLong, Value(int32_t(1)), "7F 80 00 00 01", "80 7F FF FF FE"},
      {ColumnType::kLong, Value(int32_t(-45)), "7F 7F FF FF D3", "80 80 00 00 2C"},
      {ColumnType::kLong, Value(int32_t(4813)), "7F 80 00 12 CD", "80 7F FF ED 32"},
      {ColumnType::kLong, Value(int32_t(0x0F000001)), "7F 8F 00 00 01", nullptr},
      {ColumnType::kInteger, Value(int16_t(5)), "7F 80 05", "80 7F FA"},
      {ColumnType::kByte, Value(uint8_t(0xA5)), "7F A5", "80 5A"},
      {ColumnType::kCurrency, Value(Currency{35000}), "7F 80 00 00 00 00 00 88 B8", nullptr},
      {ColumnType::kDouble, Value(1.5), "7F BF F8 00 00 00 00 00 00", "80 40 07 FF FF FF FF FF FF"},
      {ColumnType::kDouble, Value(-1.5), "7F 40 07 FF FF FF FF FF FF",
       "80 BF F8 00 00 00 00 00 00"},
      {ColumnType::kSingle, Value(1.5f), "7F BF C0 00 00", "80 40 3F FF FF"},
      {ColumnType::kDateTime, Value(DateTime{40108.16473379629}), "7F C0 E3 95 85 45 7F CF 74",
       nullptr},
      {ColumnType::kDateTime, Value(DateTime{27293.0}), "7F C0 DA A7 40 00 00 00 00", nullptr},
      {ColumnType::kBoolean, Value(true), "7F 00", "80 FF"},
      {ColumnType::kBoolean, Value(false), "7F FF", "80 00"},
      {ColumnType::kBoolean, Value::null(), "7F FF", "80 00"},  // Yes/No is never null
      {ColumnType::kGuid, Value(guid), "7F 6A 3B 9C 1E 2F 40 4A 5B 09 8C 7D 01 23 45 67 89 AB 08",
       "80 95 C4 63 E1 D0 BF B5 A4 09 73 82 FE DC BA 98 76 54 F7"},
      {ColumnType::kLong, Value::null(), "00", "FF"},
      {ColumnType::kText, Value::null(), "00", "FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(typeName(c.type));
    EXPECT_EQ(segment(c.type, c.value, true), withoutSpaces(c.ascending));
    if (c.descending) {
      EXPECT_EQ(segment(c.type, c.value, false), withoutSpaces(c.descending));
    }
  }
}

TEST(IndexKey, NumbersSortAsTheirBytes) {
  const double doubles[] = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5, 1e300};
  for (size_t i = 1; i < std::size(doubles); ++i) {
    EXPECT_LT(segment(ColumnType::kDouble, Value(doubles[i - 1])),
              segment(ColumnType::kDouble, Value(doubles[i])))
        << doubles[i - 1] << " < " << doubles[i];
  }
  const int32_t longs[] = {INT32_MIN, -70000, -1, 0, 1, 255, 256, INT32_MAX};
  for (size_t i = 1; i < std::size(longs); ++i) {
    EXPECT_LT(segment(ColumnType::kLong, Value(longs[i - 1])),
              segment(ColumnType::kLong, Value(longs[i])));
    EXPECT_GT(segment(ColumnType::kLong, Value(longs[i - 1]), false),
              segment(ColumnType::kLong, Value(longs[i]), false));
  }
}

TEST(IndexKey, ConcatenatesSegmentsInIndexOrder) {
  // MSysObjects' ParentIdName index: ParentId (long) then Name (text).
  TableDef table;
  table.name = "MSysObjects";
  table.columns = {column(ColumnType::kLong, "Id"), column(ColumnType::kText, "Name"),
                   column(ColumnType::kLong, "ParentId")};
  table.columns[0].number = 0;
  table.columns[1].number = 2;
  table.columns[2].number = 1;
  RealIndex index;
  index.columns = {{1, true}, {2, true}};
  std::vector<Value> row = {Value(int32_t(24)), Value::text("Table1"), Value(int32_t(0x0F000001))};
  EXPECT_EQ(hex(encodeIndexKey(table, index, row)), "7f8f0000017f6d4a4c5e51380100");

  row[1] = Value::null();
  row[2] = Value::null();
  EXPECT_EQ(hex(encodeIndexKey(table, index, row)), "0000");
  EXPECT_TRUE(isAllNullKey(table, index, row));
  row[2] = Value(int32_t(-45));
  EXPECT_FALSE(isAllNullKey(table, index, row));

  index.columns = {{99, true}};
  EXPECT_THROW(encodeIndexKey(table, index, row), Error);
}

TEST(IndexKey, YesNoColumnsMakeNoRowAllNull) {
  TableDef table;
  table.columns = {column(ColumnType::kBoolean, "flag")};
  RealIndex index;
  index.columns = {{0, true}};
  EXPECT_FALSE(isAllNullKey(table, index, {Value::null()}));
}

TEST(IndexKey, RefusesKeysItCannotWriteExactly) {
  struct Case {
    ColumnDef column;
    Value value;
    ErrorCode code;
    const char* mentions;
  };
  ColumnDef polish = column(ColumnType::kText, "TYTUL");
  polish.sortOrder = 0x0415;
  ColumnDef newGeneral = column(ColumnType::kMemo, "OPIS");
  newGeneral.sortVersion = 1;
  Case cases[] = {
      {polish, Value::text("abc"), ErrorCode::kUnsupported, "0x0415"},
      {polish, Value::null(), ErrorCode::kUnsupported, "TYTUL"},
      {newGeneral, Value::text("abc"), ErrorCode::kUnsupported, "version 1"},
      {column(ColumnType::kBinary, "B"), Value::bytes({1, 2}), ErrorCode::kUnsupported, "Binary"},
      {column(ColumnType::kOle, "O"), Value::bytes({1}), ErrorCode::kUnsupported, "OLE"},
      {column(ColumnType::kNumeric, "N"), Value(Decimal{}), ErrorCode::kUnsupported, "Numeric"},
      {column(ColumnType::kLong, "L"), Value(1.0), ErrorCode::kInvalidArgument, "'L'"},
      {column(ColumnType::kByte, "B"), Value(int32_t(256)), ErrorCode::kTooLarge, "256"},
      {column(ColumnType::kInteger, "I"), Value(int32_t(-32769)), ErrorCode::kTooLarge, "'I'"},
      {column(ColumnType::kText, "T"), Value(int32_t(1)), ErrorCode::kInvalidArgument, "'T'"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key;
    try {
      appendKeySegment(key, c.column, c.value, true);
      ADD_FAILURE() << c.column.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace jet
