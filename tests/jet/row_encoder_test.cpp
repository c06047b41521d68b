// The row encoder and the long-value writer: round trips through the reader's RowDecoder, the
// stored forms Access uses, byte-exact re-encoding of Access' own rows, size limits, and rows
// inserted into a real table read back by mdb-export.
#include "jet/row_encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include "jet/data_page.h"
#include "jet/data_page_writer.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/long_value_writer.h"
#include "jet/page_allocator.h"
#include "jet/row_reader.h"
#include "jet/text_codec.h"
#include "jet/text_encoder.h"
#include "jet/usage_map.h"
#include "jet/value.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using jet::ColumnType;
using jet::Value;

using testsupport::writableCopy;

std::string repeat(std::string_view unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// --- Text encoding ---

TEST(TextEncoder, CompressesExactlyWhereAccessDoes) {
  struct Case {
    std::string text;
    bool columnFlag;
    std::vector<uint8_t> stored;
  };
  const std::vector<Case> cases = {
      {"abc", true, {0xFF, 0xFE, 'a', 'b', 'c'}},
      {"ab", true, {'a', 0, 'b', 0}},                            // under 3 characters
      {"abc", false, {'a', 0, 'b', 0, 'c', 0}},                  // column without the flag
      {"caf\xC3\xA9", true, {0xFF, 0xFE, 'c', 'a', 'f', 0xE9}},  // é is U+00E9
      {"\xC5\x82\xC3\xB3"
       "d\xC5\xBA",
       true,  // łódź: ł and ź above U+00FF
       {0x42, 0x01, 0xF3, 0x00, 'd', 0, 0x7A, 0x01}},
      {"", true, {}},
      {"\xF0\x9F\x8E\xAC", true, {0x3C, 0xD8, 0xAC, 0xDF}},  // outside the BMP: a surrogate pair
      // U+FEFF first would read as the mark: written in the two-byte run form instead.
      {"\xEF\xBB\xBFx", true, {0xFF, 0xFE, 0x00, 0xFF, 0xFE, 'x', 0}},
      // The same in a column without the flag, and U+10000, the first surrogate pair.
      {"\xEF\xBB\xBFx", false, {0xFF, 0xFE, 0x00, 0xFF, 0xFE, 'x', 0}},
      {"\xF0\x90\x80\x80", true, {0x00, 0xD8, 0x00, 0xDC}},
      // U+FEFF alone, in either column: plain it would read as an empty compressed text.
      {"\xEF\xBB\xBF", true, {0xFF, 0xFE, 0x00, 0xFF, 0xFE}},
      {"\xEF\xBB\xBF", false, {0xFF, 0xFE, 0x00, 0xFF, 0xFE}},
      {std::string("a\0bc", 4), true, {'a', 0, 0, 0, 'b', 0, 'c', 0}},  // U+0000 is no byte
      {"\xC3\xA9\xC3\xA9", true, {0xE9, 0, 0xE9, 0}},  // Latin-1 but under 3 characters
      {"\xC3\xA9t\xC3\xA9", true, {0xFF, 0xFE, 0xE9, 't', 0xE9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    jet::encodeStoredText(c.text, c.columnFlag, jet::kNoCompressedLimit, out);
    EXPECT_EQ(out, c.stored) << c.text;
    std::string back;
    jet::decodeStoredText(out, back);
    EXPECT_EQ(back, c.text);
  }
  std::vector<uint8_t> out;
  // A memo compresses only while the result stays within 4096 bytes.
  EXPECT_EQ(jet::encodeStoredText(std::string(4094, 'x'), true, jet::kMemoCompressedLimit, out),
            4094u);
  EXPECT_EQ(out.size(), 4096u);
  jet::encodeStoredText(std::string(4095, 'x'), true, jet::kMemoCompressedLimit, out);
  EXPECT_EQ(out.size(), 8190u);
  EXPECT_EQ(jet::encodeStoredText(repeat("\xC3\xA9", 4094), true, jet::kMemoCompressedLimit, out),
            4094u);
  EXPECT_EQ(out.size(), 4096u);
  jet::encodeStoredText(repeat("\xC3\xA9", 4095), true, jet::kMemoCompressedLimit, out);
  EXPECT_EQ(out.size(), 8190u);
  EXPECT_EQ(out[8188], 0xE9);
}

// A text starting with U+FEFF can be stored only while no character has a zero low byte, which
// would read as a switch: one anywhere, the last included, refuses the text in either column.
TEST(TextEncoder, RefusesAByteOrderMarkFirstWithAZeroLowByteAnywhere) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string a0 = "\xC4\x80", b0 = "\xC8\x80";  // U+0100, U+0200
  const std::string refused[] = {bom + a0 + "abc", bom + "abc" + a0, bom + "a" + b0 + "b",
                                 bom + std::string(20, 'x') + a0};
  for (const std::string& text : refused) {
    for (bool flag : {true, false}) {
      std::vector<uint8_t> out;
      try {
        jet::encodeStoredText(text, flag, jet::kNoCompressedLimit, out);
        ADD_FAILURE() << text.size() << " bytes stored as " << out.size();
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::ErrorCode::kInvalidArgument) << e.what();
      }
    }
  }
  // U+0101 has no zero low byte.
  std::vector<uint8_t> out;
  jet::encodeStoredText(bom + "ab\xC4\x81", false, jet::kNoCompressedLimit, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xFE, 0, 0xFF, 0xFE, 'a', 0, 'b', 0, 0x01, 0x01}));
}

// Invalid UTF-8 is stored as U+FFFD, plain, wherever the bad byte falls among ASCII: in a
// 16-byte block, an 8-byte word or the bytes after them.
TEST(TextEncoder, InvalidUtf8IsStoredAsTheReplacementCharacter) {
  const std::string bad[] = {"\x80", "\xBF", "\xFF", "\xC5"};
  for (size_t length = 0; length <= 40; ++length) {
    for (const std::string& b : bad) {
      const std::string text = std::string(length, 'a') + b;
      std::vector<uint8_t> stored;
      for (size_t i = 0; i < length; ++i) stored.insert(stored.end(), {'a', 0});
      stored.insert(stored.end(), {0xFD, 0xFF});
      for (bool flag : {true, false}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(jet::encodeStoredText(text, flag, jet::kNoCompressedLimit, out), length + 1);
        ASSERT_EQ(out, stored) << length << " then byte " << int(uint8_t(b[0]));
      }
    }
  }
}

// The encoder and decoder go through ASCII a block at a time. Against the plain conversion of
// the value type: texts of every length up to 40 with one other character (Latin-1, Polish,
// CJK, a surrogate pair, U+0000, DEL, and U+00FF and U+0100 on either side of what compresses)
// at every position, so that it falls on every place of a block and of the tail after the last
// block.
TEST(TextEncoder, BlockwisePathsAgreeWithThePlainConversion) {
  const std::vector<std::string> others = {
      "\xC3\xA9",           "\xC5\x82", "\xE4\xB8\xAD", "\xF0\x9F\x8E\xAC",
      std::string(1, '\0'), "\x7F",     "\xC3\xBF",     "\xC4\x80"};
  for (size_t length = 0; length <= 40; ++length) {
    for (const std::string& other : others) {
      for (size_t at = 0; at <= length; ++at) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += char('a' + i % 26);
        text.insert(at, other);
        const std::u16string units = jet::utf8ToUtf16(text);
        std::vector<uint8_t> plain;
        bool oneByte = units.size() >= 3;
        for (char16_t u : units) {
          plain.push_back(uint8_t(u));
          plain.push_back(uint8_t(u >> 8));
          oneByte = oneByte && u >= 1 && u <= 0xFF;
        }
        std::vector<uint8_t> compressed = {0xFF, 0xFE};
        for (char16_t u : units) compressed.push_back(uint8_t(u));

        std::vector<uint8_t> out;
        EXPECT_EQ(jet::encodeStoredText(text, false, jet::kNoCompressedLimit, out), units.size());
        ASSERT_EQ(out, plain) << length << " " << at;
        jet::encodeStoredText(text, true, jet::kNoCompressedLimit, out);
        ASSERT_EQ(out, oneByte ? compressed : plain) << length << " " << at;
        std::string back;
        jet::decodeStoredText(out, back);
        ASSERT_EQ(back, text) << length << " " << at;
        jet::decodeUtf16Le(plain, back);
        ASSERT_EQ(back, text) << length << " " << at;
      }
    }
  }
}

// --- A table of every type, defined in memory, with its maps on a scratch copy ---

jet::ColumnDef column(std::string name, ColumnType type, uint16_t number, uint16_t place,
                      uint16_t size, bool compressed = false) {
  jet::ColumnDef c;
  c.name = std::move(name);
  c.type = type;
  c.number = number;
  bool variable = jet::isVariableType(type);
  c.flags = uint8_t(jet::kColumnNullable | (variable ? 0 : jet::kColumnFixed));
  if (variable)
    c.varIndex = place;
  else
    c.fixedOffset = place;
  c.size = size;
  c.extraFlags = compressed ? jet::kColumnCompressedUnicode : 0;
  if (type == ColumnType::kNumeric) c.precision = 18, c.scale = 4;
  return c;
}

class RowEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = writableCopy(testsupport::fixture("access/emptyJet4.mdb"), "row_encoder");
    if (!fs::exists(path_)) GTEST_SKIP() << "shared fixture not found";
    file_ = std::make_unique<jet::PageFile>(path_.string(), jet::OpenMode::kReadWrite);
    pages_ = std::make_unique<jet::PageAllocator>(*file_);
    uint32_t maps = pages_->allocate();
    jet::initDataPage(file_->modify(maps), 0);
    std::vector<uint8_t> empty(69, 0);
    for (int i = 0; i < 6; ++i) {
      jet::insertRow(file_->modify(maps), empty, {file_->path(), maps, "map"});
    }
    t_.name = "T";
    t_.tdefPage = 4000;  // only an owner mark on the data pages here
    t_.columns = {
        column("id", ColumnType::kLong, 0, 0, 4),
        column("flag", ColumnType::kBoolean, 1, 0, 1),
        column("b", ColumnType::kByte, 2, 4, 1),
        column("i", ColumnType::kInteger, 3, 5, 2),
        column("c", ColumnType::kCurrency, 4, 7, 8),
        column("s", ColumnType::kSingle, 5, 15, 4),
        column("d", ColumnType::kDouble, 6, 19, 8),
        column("dt", ColumnType::kDateTime, 7, 27, 8),
        column("g", ColumnType::kGuid, 8, 35, 16),
        column("n", ColumnType::kNumeric, 9, 51, 17),
        column("t", ColumnType::kText, 10, 0, 100, true),
        column("p", ColumnType::kText, 11, 1, 40),
        column("bin", ColumnType::kBinary, 12, 2, 16),
        column("m", ColumnType::kMemo, 13, 3, 0, true),
        column("o", ColumnType::kOle, 14, 4, 0),
    };
    t_.maxColumns = 15;
    t_.variableSlots = 5;
    t_.ownedPages = {maps, 0};
    t_.freeSpacePages = {maps, 1};
    t_.longValueMaps = {{13, {maps, 2}, {maps, 3}}, {14, {maps, 4}, {maps, 5}}};
    longValues_ = std::make_unique<jet::LongValueWriter>(*file_, *pages_, t_);
    encoder_ = std::make_unique<jet::RowEncoder>(t_, file_->path(), *longValues_);
  }

  std::vector<Value> fullRow() {
    jet::Guid g;
    for (uint8_t i = 0; i < 16; ++i) g.bytes[i] = uint8_t(i * 17);
    jet::Decimal n;
    n.precision = 18, n.scale = 4, n.negative = true, n.words = {0, 0, 1, 0x499602D2};
    return {Value(int32_t(-7)),
            Value(true),
            Value(uint8_t(200)),
            Value(int16_t(-32768)),
            Value(jet::Currency{35000}),
            Value(1.5f),
            Value(444.555),
            Value(jet::DateTime{27293.25}),
            Value(g),
            Value(n),
            Value::text("Zażółć gęślą jaźń"),
            Value::text("plain"),
            Value::bytes({1, 2, 0, 3}),
            Value::text("short memo"),
            Value::bytes({9, 8, 7})};
  }

  std::vector<Value> roundTrip(const std::vector<Value>& values) {
    auto bytes = encoder_->encode(values);
    std::vector<uint8_t> row(bytes.begin(), bytes.end());
    jet::RowDecoder decoder(t_, *file_);
    std::vector<Value> out;
    decoder.decode(row, {1, 0}, out);
    return out;
  }

  // The stored bytes of a variable column of the last encoded row.
  std::vector<uint8_t> cell(std::span<const uint8_t> row, uint16_t varIndex) {
    size_t n = row.size(), mask = (t_.maxColumns + 7) / 8;
    size_t countAt = n - mask - 2;
    size_t slots = jet::decodeU16(&row[countAt]);
    auto slot = [&](size_t i) { return jet::decodeU16(&row[countAt - 2 - 2 * i]); };
    size_t end = varIndex + 1u < slots ? slot(varIndex + 1u)
                                       : jet::decodeU16(&row[countAt - 2 * (slots + 1)]);
    return {row.begin() + slot(varIndex), row.begin() + long(end)};
  }

  // Texts in a fixed-length text column of 10 characters, `compressed` or not, read back padded
  // with spaces to the column's size.
  void expectFixedTextPadded(bool compressed, std::initializer_list<const char*> texts) {
    jet::TableDef fixed = t_;
    fixed.columns = {column("id", ColumnType::kLong, 0, 0, 4),
                     column("code", ColumnType::kText, 1, 0, 20, compressed)};
    fixed.columns[1].flags |= jet::kColumnFixed;
    fixed.columns[1].fixedOffset = 4;
    fixed.maxColumns = 2;
    fixed.variableSlots = 0;
    fixed.longValueMaps.clear();
    jet::LongValueWriter longValues(*file_, *pages_, fixed);
    jet::RowEncoder encoder(fixed, file_->path(), longValues);
    jet::RowDecoder decoder(fixed, *file_);
    for (const std::string text : texts) {
      std::vector<Value> values = {Value(int32_t(1)), Value::text(text)};
      auto bytes = encoder.encode(values);
      std::vector<Value> out;
      decoder.decode(bytes, {1, 0}, out);
      std::string padded = text;
      padded.resize(text.size() + 10 - jet::utf8ToUtf16(text).size(), ' ');
      EXPECT_EQ(out[1], Value::text(padded)) << text;
    }
  }

  fs::path path_;
  std::unique_ptr<jet::PageFile> file_;
  std::unique_ptr<jet::PageAllocator> pages_;
  jet::TableDef t_;
  std::unique_ptr<jet::LongValueWriter> longValues_;
  std::unique_ptr<jet::RowEncoder> encoder_;
};

TEST_F(RowEncoderTest, EveryTypeAndNullsComeBackUnchanged) {
  std::vector<Value> full = fullRow();
  EXPECT_EQ(roundTrip(full), full);

  std::vector<Value> nulls(t_.columns.size());
  std::vector<Value> expected = nulls;
  expected[1] = Value(false);  // Jet has no NULL Yes/No
  EXPECT_EQ(roundTrip(nulls), expected);

  // Empty text and memo stay empty, not NULL; an empty OLE value too.
  std::vector<Value> empty = nulls;
  empty[10] = Value::text("");
  empty[11] = Value::text("");
  empty[13] = Value::text("");
  empty[14] = Value::bytes({});
  expected = empty;
  expected[1] = Value(false);
  EXPECT_EQ(roundTrip(empty), expected);
}

// Memo and OLE values of every storage form: inline, one LVAL row, chains of one and of
// several pieces, Polish (plain) and Latin-1 (compressed) text.
TEST_F(RowEncoderTest, LongValuesInlineSingleRowAndChains) {
  struct Case {
    Value memo;
    Value ole;
    uint32_t memoKind;  // top bits of the memo's length word
    uint32_t oleKind;   // and of the OLE value's
  };
  const std::vector<Case> cases = {
      {Value::text(std::string(62, 'a')), Value::bytes(Value::Bytes(64, 1)), 0x80000000,
       0x80000000},
      {Value::text(std::string(63, 'a')), Value::bytes(Value::Bytes(65, 2)), 0x40000000,
       0x40000000},
      {Value::text(repeat("ż", 33)), Value::bytes({}), 0x40000000, 0x80000000},  // 66 bytes plain
      // The longest value of one row: a row of a page as full as a chain's pieces leave it.
      {Value::text(std::string(3000, 'q')), Value::bytes(Value::Bytes(4076, 3)), 0x40000000,
       0x40000000},
      {Value::text(repeat("źdźbło ", 2000)), Value::bytes(Value::Bytes(4077, 4)), 0, 0},
      {Value::text(repeat("x", 4095)), Value::bytes(Value::Bytes(3 * 4072, 5)), 0, 0},
  };
  const uint32_t pagesBefore = file_->pageCount();
  std::vector<std::vector<Value>> stored;
  std::vector<std::vector<uint8_t>> rows;
  for (const Case& c : cases) {
    std::vector<Value> values = fullRow();
    values[13] = c.memo;
    values[14] = c.ole;
    auto bytes = encoder_->encode(values);
    rows.emplace_back(bytes.begin(), bytes.end());
    stored.push_back(values);
    EXPECT_EQ(jet::decodeU32(cell(rows.back(), 3).data()) & 0xC0000000u, c.memoKind);
    EXPECT_EQ(jet::decodeU32(cell(rows.back(), 4).data()) & 0xC0000000u, c.oleKind);
  }
  // Read back after all were written, so that no later value overwrote an earlier one.
  jet::RowDecoder decoder(t_, *file_);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<Value> out;
    decoder.decode(rows[i], {1, uint16_t(i)}, out);
    EXPECT_EQ(out, stored[i]) << "case " << i;
  }
  // The LVAL pages are in the columns' owned maps and every listed page is an LVAL page.
  std::set<uint32_t> ownedByAny;
  for (const jet::LongValueMaps& maps : t_.longValueMaps) {
    auto owned = jet::UsageMap::read(*file_, maps.owned, "owned").pages();
    EXPECT_FALSE(owned.empty());
    for (uint32_t p : owned) {
      jet::DataPage page(file_->read(p), p, file_->path(), "page");
      EXPECT_EQ(page.owner(), jet::kLongValueOwner);
      ownedByAny.insert(p);
    }
    for (uint32_t p : jet::UsageMap::read(*file_, maps.free, "free").pages()) {
      EXPECT_TRUE(std::find(owned.begin(), owned.end(), p) != owned.end());
    }
  }
  // And every LVAL page the values took, full chain pages included, is in one of those maps.
  for (uint32_t p = pagesBefore; p < file_->pageCount(); ++p) {
    const jet::Page& bytes = *file_->read(p);
    if (bytes[0] != jet::kPageTypeData) continue;
    jet::DataPage page(file_->read(p), p, file_->path(), "page");
    if (page.owner() == jet::kLongValueOwner) {
      EXPECT_TRUE(ownedByAny.count(p)) << "page " << p;
    }
  }
}

TEST_F(RowEncoderTest, FreeingARowDeletesItsLongValues) {
  std::vector<Value> values = fullRow();
  values[13] = Value::text(repeat("ł", 5000));  // a chain of three pieces
  values[14] = Value::bytes(Value::Bytes(500, 7));
  auto bytes = encoder_->encode(values);
  std::vector<uint8_t> row(bytes.begin(), bytes.end());
  longValues_->freeRow(row);
  // Every LVAL row is now deleted: reading the row fails on the deleted piece.
  jet::RowDecoder decoder(t_, *file_);
  std::vector<Value> out;
  EXPECT_THROW(decoder.decode(row, {1, 0}, out), jet::Error);
  for (const jet::LongValueMaps& maps : t_.longValueMaps) {
    for (uint32_t p : jet::UsageMap::read(*file_, maps.owned, "owned").pages()) {
      jet::DataPage page(file_->read(p), p, file_->path(), "page");
      for (uint16_t r = 0; r < page.rowCount(); ++r) EXPECT_TRUE(page.isDeleted(r));
    }
  }
}

// A chain holds the value in as few pieces as it takes: full pieces of 4072 bytes and one last
// piece with the rest, none of them empty, also when the length is a multiple of the piece size.
// Freeing the row deletes every piece.
TEST_F(RowEncoderTest, ChainPiecesEachCarryBytesAndAllGoWhenTheRowIsFreed) {
  constexpr size_t kPiece = jet::kMaxChainPiece;
  for (size_t length :
       {jet::kMaxSingleRowValue + 1, 2 * kPiece - 1, 2 * kPiece, 2 * kPiece + 1, 3 * kPiece}) {
    SCOPED_TRACE(length);
    std::vector<Value> values = fullRow();
    values[14] = Value::bytes(Value::Bytes(length, uint8_t(length)));
    auto bytes = encoder_->encode(values);
    std::vector<uint8_t> row(bytes.begin(), bytes.end());
    std::vector<uint8_t> field = cell(row, 4);
    ASSERT_EQ(field.size(), jet::kLongValueFieldSize);
    ASSERT_EQ(jet::decodeU32(field.data()), uint32_t(length));  // a chain

    std::vector<size_t> pieces;
    size_t total = 0;
    for (jet::RowPointer at = jet::RowPointer::decode(&field[jet::kLongValuePointerOffset]);
         at.page != 0 && pieces.size() < 10;) {
      jet::DataPage page(file_->read(at.page), at.page, file_->path(), "LVAL page");
      ASSERT_LT(at.row, page.rowCount());
      ASSERT_FALSE(page.isDeleted(at.row));
      std::span<const uint8_t> piece = page.row(at.row);
      ASSERT_GE(piece.size(), jet::kLongValueChainLink);
      pieces.push_back(piece.size() - jet::kLongValueChainLink);
      total += pieces.back();
      at = jet::RowPointer::decode(piece.data());
    }
    const size_t full = (length - 1) / kPiece;
    ASSERT_EQ(pieces.size(), full + 1);
    for (size_t i = 0; i < full; ++i) EXPECT_EQ(pieces[i], kPiece) << "piece " << i;
    EXPECT_EQ(pieces.back(), length - full * kPiece);
    EXPECT_EQ(total, length);

    longValues_->freeRow(row);
    for (uint32_t p : jet::UsageMap::read(*file_, t_.longValueMaps[1].owned, "owned").pages()) {
      jet::DataPage page(file_->read(p), p, file_->path(), "page");
      for (uint16_t r = 0; r < page.rowCount(); ++r) {
        EXPECT_TRUE(page.isDeleted(r)) << "page " << p << " row " << r;
      }
    }
  }
}

TEST_F(RowEncoderTest, RefusesWhatTheColumnsCannotHold) {
  struct Case {
    size_t column;
    Value value;
    jet::ErrorCode code;
    std::string text;  // part of the message
  };
  const std::vector<Case> cases = {
      {10, Value::text(repeat("ą", 51)), jet::ErrorCode::kTooLarge,
       "table T, column t: text of 51 characters is longer than the 50"},
      {11, Value::text(std::string(21, 'a')), jet::ErrorCode::kTooLarge, "column p: text of 21"},
      {12, Value::bytes(Value::Bytes(17, 0)), jet::ErrorCode::kTooLarge, "column bin"},
      {0, Value::text("1"), jet::ErrorCode::kInvalidArgument, "column id"},
      {2, Value(int32_t(256)), jet::ErrorCode::kTooLarge, "column b: 256"},
      {1, Value(int32_t(1)), jet::ErrorCode::kInvalidArgument, "column flag"},
  };
  for (const Case& c : cases) {
    std::vector<Value> values = fullRow();
    values[c.column] = c.value;
    try {
      encoder_->encode(values);
      ADD_FAILURE() << "column " << c.column << " accepted";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  // Exactly 50 Polish characters fit, and exactly 16 bytes.
  std::vector<Value> values = fullRow();
  values[10] = Value::text(repeat("ą", 50));
  EXPECT_EQ(roundTrip(values), values);
  values[12] = Value::bytes(Value::Bytes(16, 0xB1));
  EXPECT_EQ(roundTrip(values), values);
}

// A row over a page is refused before any long value is written.
TEST_F(RowEncoderTest, ARowOverAPageIsRefusedBeforeWritingLongValues) {
  jet::TableDef wide = t_;
  wide.columns.clear();
  wide.longValueMaps = {{0, t_.longValueMaps[0].owned, t_.longValueMaps[0].free}};
  wide.columns.push_back(column("memo", ColumnType::kMemo, 0, 0, 0, true));
  for (uint16_t i = 1; i <= 9; ++i) {
    wide.columns.push_back(column("t" + std::to_string(i), ColumnType::kText, i, i, 510, true));
  }
  wide.maxColumns = 10;
  wide.variableSlots = 10;
  jet::LongValueWriter longValues(*file_, *pages_, wide);
  jet::RowEncoder encoder(wide, file_->path(), longValues);
  std::vector<Value> values(10);
  values[0] = Value::text(std::string(5000, 'm'));
  // Nine Latin-1 texts of 255 characters: 9 × 257 bytes compressed, a row of about 2.4 KB.
  for (size_t i = 1; i < 10; ++i) values[i] = Value::text(std::string(255, char('a' + i)));
  EXPECT_LT(encoder.encode(values).size(), 2400u);
  // The same in Polish letters, plain: 9 × 510 bytes.
  for (size_t i = 1; i < 10; ++i) values[i] = Value::text(repeat("ś", 255));
  uint32_t pagesBefore = file_->pageCount();
  auto ownedBefore = jet::UsageMap::read(*file_, wide.longValueMaps[0].owned, "o").pages();
  try {
    encoder.encode(values);
    FAIL() << "a row over a page was encoded";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kTooLarge);
    EXPECT_NE(std::string(e.what()).find("table T: the row needs"), std::string::npos) << e.what();
  }
  EXPECT_EQ(file_->pageCount(), pagesBefore);
  EXPECT_EQ(jet::UsageMap::read(*file_, wide.longValueMaps[0].owned, "o").pages(), ownedBefore);
}

// A fixed-length text (Access' own tables may have one) is plain UTF-16 padded with spaces to
// the column's size, right after the text.
TEST_F(RowEncoderTest, FixedLengthTextIsPaddedWithSpaces) {
  expectFixedTextPadded(false, {"", "a", "ab", "łódź", "123456789", "1234567890"});
}

// The longest row kept is one of exactly kMaxEncodedRowLength bytes, and a memo of at most 64
// bytes goes inline while the row then stays within that, counting only the memos present. Two
// memos, seven full plain texts, a plain and a compressed one of any length: a row of 30 bytes
// of counts, offsets and mask besides its values.
TEST_F(RowEncoderTest, ARowExactlyAsLongAsAPageTakesIsKeptAndOneByteMoreIsNot) {
  jet::TableDef edge = t_;
  edge.columns.clear();
  edge.longValueMaps = {{0, t_.longValueMaps[0].owned, t_.longValueMaps[0].free},
                        {1, t_.longValueMaps[1].owned, t_.longValueMaps[1].free}};
  edge.columns.push_back(column("m1", ColumnType::kMemo, 0, 0, 0, true));
  edge.columns.push_back(column("m2", ColumnType::kMemo, 1, 1, 0, true));
  for (uint16_t i = 2; i <= 9; ++i) {
    edge.columns.push_back(column("t" + std::to_string(i), ColumnType::kText, i, i, 510));
  }
  edge.columns.push_back(column("c", ColumnType::kText, 10, 10, 510, true));
  edge.maxColumns = 11;
  edge.variableSlots = 11;
  jet::LongValueWriter longValues(*file_, *pages_, edge);
  jet::RowEncoder encoder(edge, file_->path(), longValues);
  jet::RowDecoder decoder(edge, *file_);

  struct Case {
    size_t plain;       // characters of t9, two bytes each
    size_t compressed;  // characters of c, one byte each and the mark
    size_t memo;        // characters of m2, 0 for NULL: its field, and inline its bytes too
    size_t length;      // of the row, 0 for refused
  };
  const Case cases[] = {
      {200, 56, 0, 4058},   // 3602 + 2 × 200 + 56
      {200, 57, 0, 0},      // 4059
      {174, 56, 38, 4058},  // 4018 with the memo out of line, and its 40 bytes fit
      {174, 57, 38, 4019},  // 40 more would not: out of line
  };
  const uint32_t row = pages_->allocate();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain) + " " + std::to_string(c.compressed) + " " +
                 std::to_string(c.memo));
    std::vector<Value> values(11);
    // A row before it leaves m1 short bytes, which its NULL in the row must not count.
    values[0] = Value::text("abc");
    encoder.encode(values);

    values[0] = Value();
    if (c.memo > 0) values[1] = Value::text(std::string(c.memo, 'm'));
    for (size_t i = 2; i <= 8; ++i) values[i] = Value::text(std::string(255, char('a' + i)));
    values[9] = Value::text(std::string(c.plain, 'p'));
    values[10] = Value::text(std::string(c.compressed, 'c'));
    if (c.length == 0) {
      EXPECT_EQ(encoder.measure(values), jet::kMaxEncodedRowLength + 1);
      try {
        encoder.encode(values);
        ADD_FAILURE() << "a row over a page was encoded";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::ErrorCode::kTooLarge) << e.what();
      }
      continue;
    }
    auto bytes = encoder.encode(values);
    std::vector<uint8_t> encoded(bytes.begin(), bytes.end());
    EXPECT_EQ(encoded.size(), c.length);
    // It goes on an empty data page and reads back.
    jet::Page& page = file_->modify(row);
    jet::initDataPage(page, edge.tdefPage);
    ASSERT_TRUE(jet::hasRoomForRow(page, encoded.size()));
    jet::insertRow(page, encoded, {file_->path(), row, "row"});
    std::vector<Value> out;
    decoder.decode(encoded, {row, 0}, out);
    EXPECT_EQ(out, values);
  }
}

// The number and date columns take the other kinds of value the encoder documents: a Double a
// Single or an integer, a date a Double of days. Each reads back as the column's own kind.
TEST_F(RowEncoderTest, NumberAndDateColumnsTakeTheirOtherKindsOfValue) {
  struct Case {
    size_t column;
    Value given;
    Value read;
  };
  const Case cases[] = {
      {6, Value(1.5f), Value(1.5)},
      {6, Value(-0.25f), Value(-0.25)},
      {6, Value(int32_t(-7)), Value(-7.0)},
      {6, Value(int16_t(300)), Value(300.0)},
      {7, Value(27293.25), Value(jet::DateTime{27293.25})},
      {7, Value(-1.5), Value(jet::DateTime{-1.5})},
  };
  for (const Case& c : cases) {
    std::vector<Value> values = fullRow();
    values[c.column] = c.given;
    std::vector<Value> expected = values;
    expected[c.column] = c.read;
    EXPECT_EQ(roundTrip(values), expected) << "column " << c.column;
  }
}

// A table of fixed columns only has no offsets after its data: a row of exactly
// kMaxEncodedRowLength bytes (250 GUIDs, 3 Doubles and a mask of 32 bytes) is measured as what
// it takes and kept.
TEST_F(RowEncoderTest, ARowOfOnlyFixedColumnsIsMeasuredWithoutOffsets) {
  jet::TableDef fixed = t_;
  fixed.columns.clear();
  fixed.longValueMaps.clear();
  std::vector<Value> values;
  uint16_t at = 0;
  for (uint16_t i = 0; i < 253; ++i) {
    const bool guid = i < 250;
    fixed.columns.push_back(column("f" + std::to_string(i),
                                   guid ? ColumnType::kGuid : ColumnType::kDouble, i, at,
                                   guid ? 16 : 8));
    at = uint16_t(at + (guid ? 16 : 8));
    jet::Guid g;
    g.bytes.fill(uint8_t(i));
    values.push_back(guid ? Value(g) : Value(double(i)));
  }
  fixed.maxColumns = 253;
  fixed.variableSlots = 0;
  jet::RowEncoder encoder(fixed, file_->path(), *longValues_);
  EXPECT_EQ(encoder.measure(values), jet::kMaxEncodedRowLength);
  auto bytes = encoder.encode(values);
  std::vector<uint8_t> row(bytes.begin(), bytes.end());
  EXPECT_EQ(row.size(), jet::kMaxEncodedRowLength);
  jet::RowDecoder decoder(fixed, *file_);
  std::vector<Value> out;
  decoder.decode(row, {1, 0}, out);
  EXPECT_EQ(out, values);
}

// A memo is compressed only while its stored bytes stay within 4096: 4094 Latin-1 characters
// take 4096 bytes, 4095 are stored plain in 8190.
TEST_F(RowEncoderTest, AMemoIsCompressedOnlyWithinFourKilobytes) {
  const struct {
    std::string memo;
    uint32_t stored;
  } cases[] = {
      {std::string(4094, 'x'), 4096},
      {std::string(4095, 'x'), 8190},
      {repeat("\xC3\xA9", 4094), 4096},
      {repeat("\xC3\xA9", 4095), 8190},
  };
  for (const auto& c : cases) {
    std::vector<Value> values = fullRow();
    values[13] = Value::text(c.memo);
    auto bytes = encoder_->encode(values);
    std::vector<uint8_t> row(bytes.begin(), bytes.end());
    EXPECT_EQ(jet::decodeU32(cell(row, 3).data()) & 0x3FFFFFFFu, c.stored) << c.memo.size();
    EXPECT_EQ(roundTrip(values), values);
  }
}

// Fixed-length text is plain even in a column with the compression flag: padded, a compressed
// form would read as other characters.
TEST_F(RowEncoderTest, FixedLengthTextIsPlainInAColumnWithTheCompressionFlag) {
  expectFixedTextPadded(true, {"abc", "caf\xC3\xA9", "1234567890"});
}

// --- Access' own rows ---

bool hasOutOfLineLongValue(const jet::TableDef& t, const std::vector<Value>& values) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const jet::ColumnDef& c = t.columns[i];
    if (!jet::isLongValueType(c.type) || values[i].isNull()) continue;
    size_t size = 0;
    if (values[i].is<std::string>()) {
      std::vector<uint8_t> out;
      jet::encodeStoredText(values[i].as<std::string>(), c.isCompressedUnicode(),
                            jet::kMemoCompressedLimit, out);
      size = out.size();
    } else {
      size = values[i].as<Value::Bytes>().size();
    }
    if (size > jet::kMaxInlineLongValue) return true;
  }
  return false;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::ostringstream out;
  for (uint8_t b : bytes) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  return out.str();
}

// Where the variable cells of a row lie: (start, end) by var index, and where the end-offset word
// sits. Only for rows already decoded by the reader, so their offsets are known to be sound.
struct RawLayout {
  std::vector<std::pair<size_t, size_t>> cells;
  size_t varEnd = 0;
  size_t endWordAt = 0;
};
RawLayout rawLayout(std::span<const uint8_t> row, const jet::TableDef& t) {
  RawLayout l;
  size_t mask = (size_t(jet::decodeU16(row.data())) + 7) / 8;
  if (t.variableSlots == 0) return l;
  size_t countAt = row.size() - mask - 2;
  size_t slots = jet::decodeU16(&row[countAt]);
  l.endWordAt = countAt - 2 * (slots + 1);
  l.varEnd = jet::decodeU16(&row[l.endWordAt]);
  for (size_t i = 0; i < slots; ++i) {
    size_t start = jet::decodeU16(&row[countAt - 2 - 2 * i]);
    size_t end = i + 1 < slots ? jet::decodeU16(&row[countAt - 4 - 2 * i]) : l.varEnd;
    l.cells.emplace_back(start, end);
  }
  return l;
}

// Why Access' bytes for a row are not a function of its values, or nothing. Seen in the
// fixtures: data of dropped columns kept in old rows; rows Access updated in place, which keep
// unused bytes between their variable data and its end offset; text Access compressed in a
// column without the compression flag (system tables, and a memo of fixedNumericTestV2000).
const char* notDeterministic(std::span<const uint8_t> raw, const jet::TableDef& t) {
  if (t.columns.size() != t.maxColumns) return "dropped columns";
  RawLayout l = rawLayout(raw, t);
  if (t.variableSlots > 0 && l.cells.size() != t.variableSlots) return "older slot count";
  if (t.variableSlots > 0 && l.varEnd != l.endWordAt) return "unused bytes after the data";
  for (const jet::ColumnDef& c : t.columns) {
    if (c.isFixed() || c.isCompressedUnicode() || c.varIndex >= l.cells.size()) continue;
    if (c.type != jet::ColumnType::kText && c.type != jet::ColumnType::kMemo) continue;
    auto [start, end] = l.cells[c.varIndex];
    size_t at = start + (c.type == jet::ColumnType::kMemo ? jet::kLongValueFieldSize : 0);
    if (end >= at + 2 && raw[at] == 0xFF && raw[at + 1] == 0xFE) return "compressed, no flag";
  }
  return nullptr;
}

// Decoding a row Access wrote and encoding its values again gives Access' bytes, for every row
// whose bytes follow from its values (see notDeterministic) and whose memo/OLE values are
// inline. The bytes of NULL fixed columns are left-over memory in Access rows and not compared.
// Every table of every Access fixture, system tables included.
TEST(RowEncoderOnAccessRows, ReEncodingGivesAccessBytes) {
  auto files = testsupport::fixtureFiles("access");
  if (files.empty()) GTEST_SKIP() << "shared fixtures not found";
  size_t compared = 0;
  std::map<std::string, size_t> skipped;
  for (const fs::path& original : files) {
    if (original.filename() == "testV1997.mdb") continue;  // Jet 3
    fs::path path = writableCopy(original, "reencode_" + original.stem().string());
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    jet::PageAllocator pages(db.pages());
    for (const jet::TableInfo& info : db.tables()) {
      if (info.tdefPage == 0) continue;
      jet::TableDef t = db.tableDefAt(info.tdefPage);
      jet::LongValueWriter longValues(db.pages(), pages, t);
      jet::RowEncoder encoder(t, path.string(), longValues);
      size_t mismatches = 0;
      for (jet::RowCursor rows = db.scan(t); rows.next();) {
        jet::RowId id = rows.rowId();
        jet::DataPage page(db.pages().read(id.page), id.page, path.string(), "page");
        if (page.isPointer(id.row)) continue;
        auto raw = page.row(id.row);
        if (const char* why = notDeterministic(raw, t)) {
          ++skipped[why];
          continue;
        }
        if (hasOutOfLineLongValue(t, rows.values())) {
          ++skipped["memo/OLE out of line"];
          continue;
        }
        auto view = encoder.encode(rows.values());
        std::vector<uint8_t> encoded(view.begin(), view.end());
        for (size_t i = 0; i < t.columns.size(); ++i) {
          const jet::ColumnDef& c = t.columns[i];
          size_t size = jet::fixedSize(c.type, c.size);
          if (!c.isFixed() || !rows.values()[i].isNull() || encoded.size() != raw.size()) continue;
          std::copy_n(raw.begin() + 2 + c.fixedOffset, size, encoded.begin() + 2 + c.fixedOffset);
        }
        ++compared;
        if (!std::equal(raw.begin(), raw.end(), encoded.begin(), encoded.end()) &&
            ++mismatches <= 3) {
          ADD_FAILURE() << original.filename() << " table " << t.name << " page " << id.page
                        << " row " << id.row << "\n access " << hex(raw) << "\n ours   "
                        << hex(encoded);
        }
      }
    }
  }
  EXPECT_GT(compared, 500u);
  std::cout << "re-encoded " << compared << " Access rows byte for byte; not comparable:";
  for (const auto& [why, n] : skipped) std::cout << " " << why << " " << n << ";";
  std::cout << "\n";
}

// Every row of every Jet 4 fixture (the generated catalogues included, whose first row holds
// every text at its maximum size) survives encode → decode, memos on LVAL pages included.
TEST(RowEncoderOnAccessRows, EveryFixtureRowRoundTrips) {
  std::vector<fs::path> files = testsupport::fixtureFiles("access");
  for (const fs::path& f : testsupport::fixtureFiles("catalogues")) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "shared fixtures not found";
  size_t rowsDone = 0;
  for (const fs::path& original : files) {
    if (original.filename() == "testV1997.mdb") continue;  // Jet 3
    fs::path path = writableCopy(original, "roundtrip_" + original.stem().string());
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    jet::PageAllocator pages(db.pages());
    for (const jet::TableInfo& info : db.tables()) {
      if (info.tdefPage == 0) continue;
      jet::TableDef t = db.tableDefAt(info.tdefPage);
      // Some system tables have no maps (or page 0) for their long values: nothing to write to.
      bool writable = std::all_of(t.columns.begin(), t.columns.end(), [&](const jet::ColumnDef& c) {
        return !jet::isLongValueType(c.type) ||
               std::any_of(t.longValueMaps.begin(), t.longValueMaps.end(),
                           [&](const jet::LongValueMaps& m) {
                             return m.columnNumber == c.number && m.owned.page != 0 &&
                                    m.free.page != 0;
                           });
      });
      if (!writable) continue;
      jet::LongValueWriter longValues(db.pages(), pages, t);
      jet::RowEncoder encoder(t, path.string(), longValues);
      jet::RowDecoder decoder(t, db.pages());
      std::vector<std::vector<Value>> all;
      for (jet::RowCursor rows = db.scan(t); rows.next();) all.push_back(rows.values());
      for (const auto& values : all) {
        auto encoded = encoder.encode(values);
        std::vector<uint8_t> row(encoded.begin(), encoded.end());
        std::vector<Value> back;
        decoder.decode(row, {0, 0}, back);
        ASSERT_EQ(back, values) << original.filename() << " table " << t.name;
        ++rowsDone;
      }
    }
  }
  EXPECT_GT(rowsDone, 2000u);
}

// --- Rows inserted into a real table, read by another reader ---

std::string runCapture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every FILMY row of the 12-row catalogue (maximum-length texts, long Polish memos, NULLs,
// empty strings) is encoded again and inserted as a new row. After flush, the file reopens, our
// reader sees every row twice, and so does mdb-export.
TEST(RowEncoderOnAccessRows, InsertedRowsReadBackByUsAndByMdbExport) {
  fs::path path = writableCopy(testsupport::fixture("catalogues/default.mdb"), "insert_filmy");
  REQUIRE_FIXTURE(path);
  std::string before = runCapture({"mdb-export", path.string(), "FILMY"});
  std::vector<std::vector<Value>> original;
  {
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    jet::TableDef t = db.tableDef("FILMY");
    for (jet::RowCursor rows = db.scan(t); rows.next();) original.push_back(rows.values());
    jet::PageAllocator pages(db.pages());
    jet::LongValueWriter longValues(db.pages(), pages, t);
    jet::RowEncoder encoder(t, path.string(), longValues);
    jet::RowPlacer placer(db.pages(), pages, t.tdefPage, t.ownedPages, t.freeSpacePages,
                          "table FILMY");
    for (const auto& values : original) placer.insert(encoder.encode(values));
    db.pages().flush();
  }
  jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadOnly);
  std::vector<std::vector<Value>> after;
  for (jet::RowCursor rows = db.scan(db.tableDef("FILMY")); rows.next();) {
    after.push_back(rows.values());
  }
  std::vector<std::vector<Value>> twice = original;
  twice.insert(twice.end(), original.begin(), original.end());
  auto key = [](const std::vector<Value>& row) { return row[0].as<int32_t>(); };
  auto byId = [&](const auto& a, const auto& b) { return key(a) < key(b); };
  std::stable_sort(twice.begin(), twice.end(), byId);
  std::stable_sort(after.begin(), after.end(), byId);
  EXPECT_EQ(after, twice);

  if (before.empty()) GTEST_SKIP() << "mdb-export (Debian package mdbtools) is not available";
  std::string afterExport = runCapture({"mdb-export", path.string(), "FILMY"});
  std::vector<std::string> expected = sortedLines(before);
  std::vector<std::string> beforeLines = sortedLines(before);
  std::vector<std::string> header = {before.substr(0, before.find('\n'))};
  expected.insert(expected.end(), beforeLines.begin(), beforeLines.end());
  expected.erase(std::find(expected.begin(), expected.end(), header[0]));  // one header line
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedLines(afterExport), expected);
}

// Page numbers in row pointers take three bytes: in a catalogue past 256 MB (65 536 pages) a row
// lands on a page whose number needs the third, and so do the pieces of its memo, linked from the
// row and from each other. The file is grown sparse, so the pages before cost no disk.
TEST(RowEncoderOnAccessRows, AMemoOnPagesPast65536ReadsBackByUsAndByMdbExport) {
  fs::path path = writableCopy(testsupport::fixture("catalogues/default.mdb"), "insert_far");
  REQUIRE_FIXTURE(path);
  fs::resize_file(path, uint64_t(0x10000) * jet::kPageSize);
  std::string memo;
  for (int i = 0; i < 5000; ++i) memo += i % 50 == 49 ? "ł" : std::string(1, char('a' + i % 26));
  std::vector<Value> row;
  uint32_t firstNewPage = 0;
  {
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    jet::TableDef t = db.tableDef("FILMY");
    jet::RowCursor rows = db.scan(t);
    ASSERT_TRUE(rows.next());
    row = rows.values();
    row[0] = Value(int32_t(999999));
    size_t opis = 0;
    while (opis < t.columns.size() && t.columns[opis].name != "OPIS") ++opis;
    ASSERT_LT(opis, t.columns.size());
    ASSERT_EQ(t.columns[opis].type, ColumnType::kMemo);
    row[opis] = Value::text(memo);  // 10 000 bytes of UTF-16: a chain of pieces
    firstNewPage = db.pages().pageCount();
    ASSERT_EQ(firstNewPage, 0x10000u);
    jet::PageAllocator pages(db.pages());
    // The global map gives pages inside the grown file as free; take them, so that the row and
    // its memo go to the pages after.
    uint32_t page = 0;
    while ((page = pages.allocate()) < firstNewPage) {
    }
    pages.release(page);
    jet::LongValueWriter longValues(db.pages(), pages, t);
    jet::RowEncoder encoder(t, path.string(), longValues);
    jet::RowPlacer placer(db.pages(), pages, t.tdefPage, t.ownedPages, t.freeSpacePages,
                          "table FILMY");
    placer.insert(encoder.encode(row));
    db.pages().flush();
  }
  ASSERT_GT(fs::file_size(path), uint64_t(firstNewPage) * jet::kPageSize);
  {
    jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadOnly);
    bool found = false;
    for (jet::RowCursor rows = db.scan(db.tableDef("FILMY")); rows.next();) {
      if (rows.values()[0] != Value(int32_t(999999))) continue;
      found = true;
      EXPECT_EQ(rows.values(), row);
    }
    EXPECT_TRUE(found);
  }
  std::string exported = runCapture({"mdb-export", path.string(), "FILMY"});
  if (exported.empty()) GTEST_SKIP() << "mdb-export (Debian package mdbtools) is not available";
  // The memo is the only value of the file with these letters; a text of the fixture holds
  // line breaks, so the row is looked for in the whole export.
  EXPECT_NE(exported.find(",\"" + memo + "\","), std::string::npos)
      << "mdb-export does not read the memo of the row past page 65535";
  fs::remove(path);
}

}  // namespace
