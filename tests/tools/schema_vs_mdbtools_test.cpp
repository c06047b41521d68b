// `jetdump schema` against mdbtools' mdb-schema: the same tables, and in each the same columns
// in the same order with the same types and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "support/fixtures.h"
#include "tool_paths.h"

namespace toolstest {
namespace {

struct SchemaColumn {
  int number = 0;  // ours only: mdb-schema does not print it
  std::string name;
  std::string type;  // with its sizes, e.g. "Text (50)"
  bool operator==(const SchemaColumn& o) const { return name == o.name && type == o.type; }
};

using Schema = std::map<std::string, std::vector<SchemaColumn>>;

std::ostream& operator<<(std::ostream& out, const SchemaColumn& c) {
  return out << c.name << ": " << c.type;
}

std::string trim(std::string text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t,");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The parts both programs print alike: mdb-schema's "Memo/Hyperlink (255)" and "OLE (255)" carry
// no stored size (Jet keeps none for long values), and NOT NULL is not a type.
std::string mdbType(std::string type) {
  if (size_t nn = type.find(" NOT NULL"); nn != std::string::npos) type.erase(nn);
  if (type.rfind("Memo/Hyperlink", 0) == 0) return "Memo";
  if (type.rfind("OLE", 0) == 0) return "OLE";
  return type;
}

// CREATE TABLE [name] ( [column] type, ... );
Schema parseMdbSchema(const std::string& text) {
  Schema schema;
  std::vector<SchemaColumn>* table = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("CREATE TABLE [", 0) == 0) {
      std::string name = line.substr(14, line.rfind(']') - 14);
      table = &schema[name];
    } else if (table && line.rfind("\t[", 0) == 0) {
      size_t close = line.find(']');
      table->push_back({0, line.substr(2, close - 2), mdbType(trim(line.substr(close + 1)))});
    } else if (line.rfind(");", 0) == 0) {
      table = nullptr;
    }
  }
  return schema;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

Schema parseJetdumpSchema(const std::string& text) {
  Schema schema;
  std::vector<SchemaColumn>* table = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() == 2 && fields[0] == "table") {
      table = &schema[fields[1]];
    } else if (table && fields.size() >= 4 && fields[0] == "  column") {
      table->push_back({std::stoi(fields[1].substr(1)), fields[2], fields[3]});
    }
  }
  // mdb-schema lists columns by column number; we list them in definition-block order.
  for (auto& [name, columns] : schema) {
    std::stable_sort(columns.begin(), columns.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
  }
  return schema;
}

class SchemaVsMdbtools : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(SchemaVsMdbtools, TablesColumnsTypesAndSizesAgree) {
  const std::filesystem::path file = GetParam();
  REQUIRE_FIXTURE(file);
  REQUIRE_PROGRAM("mdb-schema");

  ProcessResult theirs = runProcess({"mdb-schema", file.string()});
  ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
  ProcessResult ours = runProcess({jetdumpPath(), "schema", file.string()});
  ASSERT_EQ(ours.exitCode, 0) << ours.err;

  Schema want = parseMdbSchema(theirs.out);
  Schema got = parseJetdumpSchema(ours.out);
  std::vector<std::string> wantNames, gotNames;
  for (const auto& [name, columns] : want) wantNames.push_back(name);
  for (const auto& [name, columns] : got) gotNames.push_back(name);
  EXPECT_EQ(gotNames, wantNames);
  for (const auto& [name, columns] : want) {
    if (got.count(name)) {
      EXPECT_EQ(got[name], columns) << "table " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SchemaVsMdbtools, testing::ValuesIn(jet4Fixtures()),
                         [](const auto& info) { return fixtureTestName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SchemaVsMdbtools);

}  // namespace
}  // namespace toolstest
