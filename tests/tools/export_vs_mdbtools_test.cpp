// `jetdump export` against mdbtools' mdb-export, cell by cell, on every table of every Jet 4
// fixture: two independent readers of the same bytes must agree on every value.
//
// Only formatting is normalised, never content, and only where mdb-export is known to differ:
//  - it prints an empty string like NULL (an empty unquoted cell);
//  - it may print floating-point numbers with fewer digits: our value must round to its text;
//  - it handles text and binary values as C strings, so it ends them at the first zero byte
//    (a NUL character, a 00 byte), and prints a GUID as the hex of its text form;
//  - it lists a moved row where the row's data now lies, we list it at its original slot, so
//    when the rows disagree in order they are compared as multisets (and a note says so; the
//    order of our scan is checked against the catalogues' own descriptions instead);
//  - it lists columns by column number, we in the order of their definition blocks (the two
//    differ in tables the engine made, e.g. MSysObjects), so our columns are put in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>

#include "csv.h"
#include "jet/database.h"
#include "jet/error.h"
#include "support/fixtures.h"
#include "tool_paths.h"

namespace toolstest {
namespace {

// How a column's cells are compared, by the quirk of mdb-export that applies to its type.
enum class CellRule { kExact, kText, kFloat, kBinary, kGuid };

CellRule ruleFor(const jet::ColumnDef& column) {
  switch (column.type) {
    case jet::ColumnType::kText:
    case jet::ColumnType::kMemo:
      return CellRule::kText;
    case jet::ColumnType::kSingle:
    case jet::ColumnType::kDouble:
      return CellRule::kFloat;
    case jet::ColumnType::kBinary:
      return CellRule::kBinary;
    case jet::ColumnType::kGuid:
      return CellRule::kGuid;
    default:
      return CellRule::kExact;
  }
}

// Whether our exact number, rounded as mdb-export rounded its own, reads as its text.
bool sameNumberAsPrinted(const std::string& ours, const std::string& theirs) {
  char* end = nullptr;
  double value = std::strtod(ours.c_str(), &end);
  if (ours.empty() || *end) return false;
  double printed = std::strtod(theirs.c_str(), &end);
  if (theirs.empty() || *end) return false;
  size_t exponent = theirs.find_first_of("eE");
  std::string mantissa = theirs.substr(0, exponent);
  size_t point = mantissa.find('.');
  if (exponent == std::string::npos) {
    int decimals = point == std::string::npos ? 0 : int(mantissa.size() - point - 1);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return std::strtod(buf, nullptr) == printed;
  }
  int digits = int(std::count_if(mantissa.begin(), mantissa.end(), ::isdigit));
  return std::fabs(value - printed) <= std::fabs(printed) * std::pow(10.0, 1 - digits);
}

// Our text up to its first NUL character, as a C-string reader sees it.
std::string beforeNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// Our hex up to its first 00 byte (hex digits in pairs).
std::string beforeZeroByte(const std::string& hex) {
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == '0' && hex[i + 1] == '0') return hex.substr(0, i);
  }
  return hex;
}

// "{8F09...}" from the hex of its characters; dashes left out, since mdb-export drops one.
std::string guidFromHexText(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    char c = char(std::stoi(hex.substr(i, 2), nullptr, 16));
    if (c != '-') text += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string withoutDashes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// A cell mdb-export would print as NULL because it is empty to a C-string reader.
bool emptyToCStrings(const CsvCell& ours, CellRule rule) {
  if (!ours.quoted) return false;
  if (rule == CellRule::kBinary) return beforeZeroByte(ours.text).empty();
  return beforeNul(ours.text).empty();
}

bool cellsAgree(const CsvCell& ours, const CsvCell& theirs, CellRule rule) {
  if (ours == theirs) return true;
  if (!theirs.quoted && theirs.text.empty()) return emptyToCStrings(ours, rule);
  if (ours.quoted != theirs.quoted) return false;
  switch (rule) {
    case CellRule::kText:
      return beforeNul(ours.text) == theirs.text;
    case CellRule::kFloat:
      return sameNumberAsPrinted(ours.text, theirs.text);
    case CellRule::kBinary:
      return beforeZeroByte(ours.text) == theirs.text;
    case CellRule::kGuid:
      return theirs.text.size() % 2 == 0 &&
             withoutDashes(ours.text) == guidFromHexText(theirs.text);
    case CellRule::kExact:
      return false;
  }
  return false;
}

// A sort key that puts rows agreeing by cellsAgree next to each other: the cells mdb-export
// prints differently are left out, the rest is taken as mdb-export would print it.
CsvRow sortKey(CsvRow row, const std::vector<CellRule>& rules) {
  for (size_t i = 0; i < row.size() && i < rules.size(); ++i) {
    if (rules[i] == CellRule::kText) row[i].text = beforeNul(row[i].text);
    if (rules[i] != CellRule::kText && rules[i] != CellRule::kExact) row[i] = CsvCell();
    if (row[i].quoted && row[i].text.empty()) row[i].quoted = false;
  }
  return row;
}

std::string shortText(const CsvCell& cell) {
  std::string text = cell.quoted ? "\"" + cell.text + "\"" : cell.text.empty() ? "NULL" : cell.text;
  return text.size() > 80 ? text.substr(0, 77) + "..." : text;
}

struct Comparison {
  std::vector<std::string> differences;
  bool reordered = false;
};

void compareRows(const std::vector<CsvRow>& ours, const std::vector<CsvRow>& theirs,
                 const std::vector<std::string>& names, const std::vector<CellRule>& rules,
                 Comparison& result) {
  if (ours.size() != theirs.size()) {
    result.differences.push_back("rows: ours " + std::to_string(ours.size()) + ", mdb-export " +
                                 std::to_string(theirs.size()));
    return;
  }
  for (size_t r = 0; r < ours.size() && result.differences.size() < 10; ++r) {
    if (ours[r].size() != theirs[r].size()) {
      result.differences.push_back("row " + std::to_string(r + 1) + ": cell counts differ");
      continue;
    }
    for (size_t c = 0; c < ours[r].size(); ++c) {
      if (!cellsAgree(ours[r][c], theirs[r][c], c < rules.size() ? rules[c] : CellRule::kExact)) {
        result.differences.push_back("row " + std::to_string(r + 1) + " column " + names[c] +
                                     ": ours " + shortText(ours[r][c]) + ", mdb-export " +
                                     shortText(theirs[r][c]));
      }
    }
  }
}

// Positions in TableDef::columns, in column-number order.
std::vector<size_t> columnNumberOrder(const jet::TableDef& table) {
  std::vector<size_t> order(table.columns.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return table.columns[a].number < table.columns[b].number;
  });
  return order;
}

CsvRow inOrder(const CsvRow& row, const std::vector<size_t>& order) {
  if (row.size() != order.size()) return row;  // reported as a cell-count difference
  CsvRow out;
  for (size_t i : order) out.push_back(row[i]);
  return out;
}

Comparison compareExports(std::vector<CsvRow> ours, std::vector<CsvRow> theirs,
                          const jet::TableDef& table, bool allowReorder) {
  Comparison result;
  if (ours.empty() || theirs.empty()) {
    result.differences.push_back("missing header row");
    return result;
  }
  const std::vector<size_t> order = columnNumberOrder(table);
  for (auto& row : ours) row = inOrder(row, order);
  if (ours.front() != theirs.front()) result.differences.push_back("header rows differ");
  std::vector<std::string> names;
  std::vector<CellRule> rules;
  for (size_t i : order) {
    names.push_back(table.columns[i].name);
    rules.push_back(ruleFor(table.columns[i]));
  }
  ours.erase(ours.begin());
  theirs.erase(theirs.begin());

  compareRows(ours, theirs, names, rules, result);
  if (result.differences.empty() || !allowReorder) return result;

  auto byKey = [&](const CsvRow& a, const CsvRow& b) {
    return sortKey(a, rules) < sortKey(b, rules);
  };
  std::sort(ours.begin(), ours.end(), byKey);
  std::sort(theirs.begin(), theirs.end(), byKey);
  result = Comparison();
  result.reordered = true;
  compareRows(ours, theirs, names, rules, result);
  return result;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

// The tables worth comparing: user tables, and system tables whose columns are all of types
// both readers know (mdb-export cannot print some of Access's own system columns).
std::vector<std::string> tablesToCompare(const jet::Database& db, std::set<std::string>& user) {
  std::vector<std::string> names;
  for (const auto& info : db.tables()) {
    if (info.kind == jet::TableKind::kTable) {
      names.push_back(info.name);
      user.insert(info.name);
    } else if (info.kind == jet::TableKind::kSystemTable) {
      jet::TableDef table;
      try {
        table = db.tableDefAt(info.tdefPage);
      } catch (const jet::Error& e) {
        if (e.code() != jet::ErrorCode::kUnsupported) throw;
        std::cout << "note: not compared: " << e.what() << "\n";
        continue;
      }
      bool known = std::all_of(table.columns.begin(), table.columns.end(),
                               [](const auto& c) { return jet::isKnownType(uint8_t(c.type)); });
      if (known) names.push_back(info.name);
    }
  }
  return names;
}

class ExportVsMdbtools : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(ExportVsMdbtools, EveryTableAgreesCellByCell) {
  const std::filesystem::path file = GetParam();
  REQUIRE_FIXTURE(file);
  REQUIRE_PROGRAM("mdb-export");

  const jet::Database db = jet::Database::open(file.string());
  std::set<std::string> userTables;
  const std::vector<std::string> names = tablesToCompare(db, userTables);

  ProcessResult listed = runProcess({"mdb-tables", "-1", file.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(userTables, lines(listed.out)) << "user tables differ from mdb-tables";

  for (const auto& name : names) {
    SCOPED_TRACE("table " + name);
    ProcessResult ours = runProcess({jetdumpPath(), "export", file.string(), name});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    ProcessResult theirs =
        runProcess({"mdb-export", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex", file.string(), name});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;

    const jet::TableDef table = db.tableDef(name);
    Comparison result = compareExports(parseCsv(ours.out), parseCsv(theirs.out), table, true);
    EXPECT_TRUE(result.differences.empty())
        << name << (result.reordered ? " (rows compared as multisets)" : "") << ":\n"
        << joined(result.differences);
    if (result.reordered && result.differences.empty()) {
      std::cout << "note: " << file.filename().string() << " " << name
                << ": same rows as mdb-export, another order (moved rows)\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportVsMdbtools, testing::ValuesIn(jet4Fixtures()),
                         [](const auto& info) { return fixtureTestName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExportVsMdbtools);

jet::ColumnDef column(const char* name, jet::ColumnType type, uint16_t number) {
  jet::ColumnDef c;
  c.name = name;
  c.type = type;
  c.number = number;
  return c;
}

std::string hexOfText(std::string_view text) {
  std::string hex;
  char buf[3];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    hex += buf;
  }
  return hex;
}

// The comparison itself must catch a changed value, and allow only the known quirks.
TEST(ExportComparison, CatchesContentAndAllowsOnlyKnownQuirks) {
  jet::TableDef table;
  table.columns = {column("t", jet::ColumnType::kText, 0), column("d", jet::ColumnType::kDouble, 1),
                   column("b", jet::ColumnType::kBinary, 2),
                   column("g", jet::ColumnType::kGuid, 3)};
  const std::string guid = "\"{8F096CA0-FC16-4288-801E-119F26C0B6FC}\"";
  const std::string guidAsPrinted =
      "\"" + hexOfText("{8F096CA0-FC16-4288-801E119F26C0B6FC}") + "\"";
  const std::string otherGuid = "\"" + hexOfText("{8F096CA0-FC16-4288-801E119F26C0B6FD}") + "\"";
  // Rows without the header; '~' stands for a NUL character.
  struct Case {
    std::string ours;
    std::string theirs;
    bool reorder;
    bool agree;
  } cases[] = {
      {"\"a\",1.5,\"0A0B\"," + guid, "\"a\",1.5,\"0A0B\"," + guidAsPrinted, false, true},
      {"\"a\",1.5,," + guid, "\"a\",1.5,," + otherGuid, false, false},
      {"\"\",1,,", ",1,,", false, true},  // an empty string printed as NULL
      {",1,,", "\"\",1,,", false, false},
      {"\"a\",1,,", "\"b\",1,,", false, false},
      {"\"a\",444.55500000000001,,", "\"a\",444.555,,", false, true},
      {"\"a\",444.556,,", "\"a\",444.555,,", false, false},
      {"\"ab~c\",1,,", "\"ab\",1,,", false, true},  // text ends at a NUL for mdb-export
      {"\"ab~c\",1,,", "\"abc\",1,,", false, false},
      {"\"ab\",1,,", "\"a\",1,,", false, false},
      {"\"a\",1,\"0A000B\",", "\"a\",1,\"0A\",", false, true},  // binary ends at a 00 byte
      {"\"a\",1,\"000B\",", "\"a\",1,,", false, true},
      {"\"a\",1,\"0A0B\",", "\"a\",1,\"0A\",", false, false},
      {"\"a\",1,\"0A0B\",", "\"a\",1,,", false, false},
      {"\"a\",1,,\n\"b\",2,,", "\"b\",2,,\n\"a\",1,,", false, false},
      {"\"a\",1,,\n\"b\",2,,", "\"b\",2,,\n\"a\",1,,", true, true},
      {"\"a\",1,,\n\"a\",1,,", "\"a\",1,,\n\"b\",1,,", true, false},
      {"\"a\",1,,", "\"a\",1,,\n\"a\",1,,", true, false},
  };
  for (auto c : cases) {
    std::replace(c.ours.begin(), c.ours.end(), '~', '\0');
    Comparison result = compareExports(parseCsv("t,d,b,g\n" + c.ours + "\n"),
                                       parseCsv("t,d,b,g\n" + c.theirs + "\n"), table, c.reorder);
    EXPECT_EQ(result.differences.empty(), c.agree) << c.ours << " vs " << c.theirs;
  }
}

// Our columns come in definition-block order; mdb-export's by column number.
TEST(ExportComparison, ComparesColumnsByNumber) {
  jet::TableDef table;
  table.columns = {column("x", jet::ColumnType::kLong, 1), column("y", jet::ColumnType::kLong, 0)};
  EXPECT_TRUE(compareExports(parseCsv("x,y\n1,2\n"), parseCsv("y,x\n2,1\n"), table, false)
                  .differences.empty());
  EXPECT_FALSE(compareExports(parseCsv("x,y\n1,2\n"), parseCsv("x,y\n1,2\n"), table, false)
                   .differences.empty());
}

}  // namespace
}  // namespace toolstest
