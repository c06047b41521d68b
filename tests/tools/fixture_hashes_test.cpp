// Our reader against the descriptions that come with the catalogue fixtures (NAME.inspect.json,
// written by the independent program that made the files): the schema as stored, and SHA-256
// hashes of every table's rows in a canonical text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "jet/database.h"
#include "json.h"
#include "sha256.h"
#include "support/fixtures.h"
#include "tool_paths.h"

namespace toolstest {
namespace {

// Gives two lower-case digits per byte, high half first, with no separator: 0x0A 0xFF becomes
// "0aff". Letter case matters because the result is part of the hashed row text.
std::string hexLower(const jet::Value::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// "yyyy-MM-dd HH:mm:ss", with ".SSS" when the milliseconds are not 0.
std::string canonicalDate(jet::DateTime date) {
  // Before day zero the fraction still counts forward as time of day: -1.25 is day -1 at 06:00.
  // Hence trunc instead of floor, and the absolute value on the next line.
  double whole = std::trunc(date.days);
  // Rounding to whole milliseconds absorbs the floating-point error of the fraction. Noon plus a
  // quarter second gives 43,200,250 ms, which splits into 43,200 seconds and 250 ms.
  int64_t millis = std::llround(std::fabs(date.days - whole) * 86'400'000.0);
  int64_t seconds = millis / 1000;
  // The date is rebuilt without its milliseconds, so formatDateTime gets no part of a second to
  // round. The sign taken off above returns here: day -1 with 21,600 seconds is -1.25 again.
  double toSecond = whole + (date.days < 0 ? -1.0 : 1.0) * double(seconds) / 86400.0;
  std::string text = jet::formatDateTime(jet::DateTime{toSecond});
  if (millis % 1000) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", int(millis % 1000));
    text += buf;
  }
  return text;
}

// One cell of the canonical row text; the types the catalogues use and nothing else.
std::string canonicalCell(const jet::Value& value) {
  const auto& v = value.storage();
  if (value.isNull()) return "N";
  // The byte count in front keeps text apart from the markers around it: "abc" is S3:abc, and the
  // text "N" is S1:N, which differs from a null.
  if (auto* s = std::get_if<std::string>(&v)) return "S" + std::to_string(s->size()) + ":" + *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "B1" : "B0";
  // The three integer widths share one form, so 7 is I7 whether stored in 8, 16 or 32 bits. The
  // hashes therefore don't show a wrong width; the column types are compared by the schema test.
  if (auto* i = std::get_if<uint8_t>(&v)) return "I" + std::to_string(*i);
  if (auto* i = std::get_if<int16_t>(&v)) return "I" + std::to_string(*i);
  if (auto* i = std::get_if<int32_t>(&v)) return "I" + std::to_string(*i);
  if (auto* d = std::get_if<jet::DateTime>(&v)) return "D" + canonicalDate(*d);
  if (auto* x = std::get_if<jet::Value::Bytes>(&v)) return "X" + hexLower(*x);
  // ADD_FAILURE marks the test as failed but doesn't leave the function, so a placeholder is
  // returned and the remaining cells are still read.
  ADD_FAILURE() << "a value type the canonical row text does not define (variant index "
                << v.index() << ")";
  return "?";
}

// The ordered hash changes with the scan order, the unordered one doesn't. Comparing both tells
// wrong rows from rows that merely come in another order.
struct RowHashes {
  std::string ordered;
  std::string unordered;
  uint64_t rows = 0;
};

// Scans the table once and feeds both hashes from the same row text. For a table without rows
// neither hasher receives data and the count is 0.
RowHashes hashRows(const jet::Database& db, const jet::TableDef& table) {
  Sha256 ordered;
  std::vector<std::string> rowDigests;
  std::string text;
  for (jet::RowCursor cursor = db.scan(table); cursor.next();) {
    text.clear();
    // Each cell is closed by a separator, the last one too, and the row by a newline. A row of 1
    // and null reads I1, 0x1F, N, 0x1F, newline. Any change here changes the hashes in the
    // descriptions.
    for (const auto& value : cursor.values()) {
      text += canonicalCell(value);
      text += '\x1F';
    }
    text += '\n';
    ordered.update(text);
    rowDigests.push_back(sha256Hex(text));
  }
  // Sorting the row digests removes the influence of scan order. Equal rows keep one digest each,
  // so a duplicated or lost copy of a row still changes the result.
  std::sort(rowDigests.begin(), rowDigests.end());
  Sha256 unordered;
  for (const auto& digest : rowDigests) unordered.update(digest + "\n");
  return {ordered.hexDigest(), unordered.hexDigest(), rowDigests.size()};
}

// Maps the type names of the descriptions to the reader's enum. An unlisted name fails the test at
// once, and the returned 0 merely lets the comparison go on.
jet::ColumnType typeFromJson(const std::string& name) {
  static const std::pair<const char*, jet::ColumnType> kTypes[] = {
      {"BOOLEAN", jet::ColumnType::kBoolean}, {"BYTE", jet::ColumnType::kByte},
      {"INT", jet::ColumnType::kInteger},     {"LONG", jet::ColumnType::kLong},
      {"MONEY", jet::ColumnType::kCurrency},  {"FLOAT", jet::ColumnType::kSingle},
      {"DOUBLE", jet::ColumnType::kDouble},   {"SHORT_DATE_TIME", jet::ColumnType::kDateTime},
      {"BINARY", jet::ColumnType::kBinary},   {"TEXT", jet::ColumnType::kText},
      {"OLE", jet::ColumnType::kOle},         {"MEMO", jet::ColumnType::kMemo},
      {"GUID", jet::ColumnType::kGuid},       {"NUMERIC", jet::ColumnType::kNumeric},
  };
  for (const auto& [text, type] : kTypes) {
    if (name == text) return type;
  }
  ADD_FAILURE() << "unknown type in the description: " << name;
  return jet::ColumnType(0);
}

void expectColumnsAgree(const Json& described, const jet::TableDef& table) {
  const auto& columns = described.array();
  // Must be fatal, because the loop uses one index for both lists. It leaves this helper only; the
  // caller still goes on to compare the indexes.
  ASSERT_EQ(columns.size(), table.columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const Json& want = columns[i];
    const jet::ColumnDef& got = table.columns[i];
    SCOPED_TRACE("column " + want["name"].str());
    EXPECT_EQ(got.name, want["name"].str());
    EXPECT_EQ(got.type, typeFromJson(want["type"].str()));
    EXPECT_EQ(got.size, want["length"].number());
    EXPECT_EQ(got.number, want["columnNumber"].number());
    EXPECT_EQ(got.isAutoNumber(), want["autoNumber"].boolean());
    // From here on the keys are optional in a description. Looking up an absent key throws, so
    // has() is asked first.
    if (want.has("lengthInUnits")) {
      EXPECT_EQ(got.textLength(), want["lengthInUnits"].number());
    }
    if (want.has("compressedUnicode")) {
      EXPECT_EQ(got.isCompressedUnicode(), want["compressedUnicode"].boolean());
    }
    if (want.has("sortOrder")) {
      // The description holds both numbers in one string, so an order of 1033 with version 1 is
      // compared as "1033/1".
      EXPECT_EQ(std::to_string(got.sortOrder) + "/" + std::to_string(got.sortVersion),
                want["sortOrder"].str());
    }
    if (want.has("required")) {
      // A column for which no such property was read counts as false, here and for
      // allowZeroLength.
      EXPECT_EQ(got.properties.required.value_or(false), want["required"].boolean());
    }
    if (want.has("allowZeroLength")) {
      EXPECT_EQ(got.properties.allowZeroLength.value_or(false), want["allowZeroLength"].boolean());
    }
  }
}

void expectIndexesAgree(const Json& described, const jet::TableDef& table) {
  const auto& indexes = described.array();
  // Not fatal, unlike the column count: indexes are found by name, not by position, so a differing
  // count doesn't endanger the loop.
  EXPECT_EQ(indexes.size(), table.logicalIndexes.size());
  for (const Json& want : indexes) {
    SCOPED_TRACE("index " + want["name"].str());
    const jet::LogicalIndex* index = table.findIndex(want["name"].str());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->name, want["name"].str());
    // A logical index carries the name and kind, while columns and flags sit in the real index it
    // refers to by number. Number and position in the list may differ, hence the search.
    auto real = std::find_if(table.realIndexes.begin(), table.realIndexes.end(),
                             [&](const auto& r) { return r.number == index->realIndex; });
    ASSERT_NE(real, table.realIndexes.end());
    std::vector<std::string> columns;
    for (const auto& ic : real->columns) {
      const jet::ColumnDef* column = table.columnByNumber(ic.columnNumber);
      // An unresolved column number becomes "?", so the list comparison below fails and shows it,
      // with no null pointer followed. The order of the columns counts too.
      columns.push_back(column ? column->name : "?");
    }
    std::vector<std::string> wantColumns;
    for (const Json& c : want["columns"].array()) wantColumns.push_back(c.str());
    EXPECT_EQ(columns, wantColumns);
    EXPECT_EQ(index->kind == jet::IndexKind::kPrimaryKey, want["primary"].boolean());
    EXPECT_EQ(real->isUnique(), want["unique"].boolean());
    EXPECT_EQ(real->ignoresNulls(), want["ignoreNulls"].boolean());
    EXPECT_EQ(real->isRequired(), want["required"].boolean());
  }
}

std::vector<std::filesystem::path> catalogues() {
  return testsupport::fixtureFiles("catalogues");
}

// The parameter is the path of one catalogue, so each test runs once per file and is reported
// under that file's name.
class InspectJson : public testing::TestWithParam<std::filesystem::path> {
 protected:
  Json description() {
    std::filesystem::path file = GetParam();
    // The description lies beside the catalogue: default.mdb goes with default.inspect.json.
    std::filesystem::path json = file.parent_path() / (file.stem().string() + ".inspect.json");
    return Json::parse(readFile(json));
  }
};

TEST_P(InspectJson, SchemaAgreesWithTheDescription) {
  REQUIRE_FIXTURE(GetParam());
  const Json described = description();
  const jet::Database db = jet::Database::open(GetParam().string());
  // The description drives the loop, so each table it lists is looked up by name and compared.
  for (const Json& want : described["tables"].array()) {
    SCOPED_TRACE("table " + want["name"].str());
    const jet::TableDef table = db.tableDef(want["name"].str());
    EXPECT_EQ(table.name, want["name"].str());
    EXPECT_EQ(table.rowCount, want["rowCount"].number());
    expectColumnsAgree(want["columns"], table);
    expectIndexesAgree(want["indexes"], table);
  }
}

TEST_P(InspectJson, RowHashesAgreeWithTheDescription) {
  REQUIRE_FIXTURE(GetParam());
  const Json described = description();
  const jet::Database db = jet::Database::open(GetParam().string());
  // Only this catalogue has no moved rows, so only here must the scan order agree as well.
  const bool orderMustAgree = GetParam().stem() == "short";
  for (const Json& want : described["tables"].array()) {
    SCOPED_TRACE("table " + want["name"].str());
    const jet::TableDef table = db.tableDef(want["name"].str());
    RowHashes got = hashRows(db, table);
    // The row count comes from the scan itself, whereas the schema test compares the count held in
    // the table definition.
    EXPECT_EQ(got.rows, want["rowCount"].number());
    EXPECT_EQ(got.unordered, want["rowsSha256Unordered"].str());
    // With equal hashes the check inside simply passes. The else branch is reached when the order
    // differs in a catalogue where that is allowed; the rows themselves were compared by the
    // unordered hash just above.
    if (orderMustAgree || got.ordered == want["rowsSha256"].str()) {
      EXPECT_EQ(got.ordered, want["rowsSha256"].str());
    } else {
      std::cout << "note: " << GetParam().filename().string() << " " << table.name
                << ": same rows, another order than the writer's (moved rows)\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, InspectJson, testing::ValuesIn(catalogues()),
                         [](const auto& info) { return fixtureTestName(info.param); });
// Without this, GoogleTest reports a failure when no catalogue is found and the suite has no
// instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InspectJson);

// Checks the hasher by itself, so that a differing row hash can be put down to the rows. The
// 56-byte input leaves too little room for the padding in its 64-byte block, and the million bytes
// fill exactly 15,625 blocks.
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.input), c.digest) << c.input.size();
}

}  // namespace
}  // namespace toolstest
