#include "mdb_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace dbtest {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t,");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::string runMdbSchema(const std::filesystem::path& file, const std::string& table,
                         const std::string& dialect) {
  toolstest::ProcessResult run =
      toolstest::runProcess({"mdb-schema", "--indexes", "--no-relations", "--no-not-null", "-T",
                             table, file.string(), dialect});
  EXPECT_EQ(run.exitCode, 0) << "mdb-schema failed on " << file << ": " << run.err;
  return run.out;
}

// Between the quote marks `open` and `close` starting at `from`; `from` moves past the close.
std::string quoted(const std::string& line, size_t& from, char open, char close) {
  size_t begin = line.find(open, from);
  size_t end = begin == std::string::npos ? std::string::npos : line.find(close, begin + 1);
  if (end == std::string::npos) {
    from = std::string::npos;
    return "";
  }
  from = end + 1;
  return line.substr(begin + 1, end - begin - 1);
}

// "(`A`, `B` DESC)" → "(A, B DESC)"
std::string columnList(const std::string& text) {
  std::string list;
  for (char c : text) {
    if (c != '`' && c != ';') list += c;
  }
  return trim(list);
}

}  // namespace

std::optional<MdbTable> mdbSchema(const std::filesystem::path& file, const std::string& table) {
  MdbTable result;
  bool found = false;
  for (const std::string& line : lines(runMdbSchema(file, table, "access"))) {
    if (line.rfind("CREATE TABLE [", 0) == 0) found = true;
    if (found && line.rfind("\t[", 0) == 0) {
      size_t pos = 0;
      std::string name = quoted(line, pos, '[', ']');
      result.columns.push_back({name, trim(line.substr(pos)), false});
    }
  }
  if (!found) return std::nullopt;

  for (const std::string& line : lines(runMdbSchema(file, table, "mysql"))) {
    if (line.rfind("\t`", 0) == 0) {
      size_t pos = 0;
      std::string name = quoted(line, pos, '`', '`');
      for (MdbColumn& column : result.columns) {
        if (column.name == name)
          column.autoIncrement = line.find("auto_increment", pos) != std::string::npos;
      }
    } else if (line.rfind("ALTER TABLE", 0) == 0) {
      const std::string primary = "ADD PRIMARY KEY ";
      const std::string unique = "ADD UNIQUE INDEX ";
      const std::string plain = "ADD INDEX ";
      size_t pos = line.find(" ADD ");
      if (pos == std::string::npos) continue;
      std::string rest = line.substr(pos + 1);
      if (rest.rfind(primary, 0) == 0) {
        result.indexes.insert("PRIMARY KEY " + columnList(rest.substr(primary.size())));
        continue;
      }
      bool isUnique = rest.rfind(unique, 0) == 0;
      size_t at = 0;
      std::string name = quoted(rest, at, '`', '`');
      result.indexes.insert((isUnique ? "UNIQUE " : "INDEX ") + name + " " +
                            columnList(rest.substr(at)));
    }
  }
  return result;
}

std::map<std::string, std::map<std::string, std::string>> mdbColumnProperties(
    const std::filesystem::path& file, const std::string& table) {
  toolstest::ProcessResult run = toolstest::runProcess({"mdb-prop", file.string(), table});
  EXPECT_EQ(run.exitCode, 0) << "mdb-prop failed on " << file << ": " << run.err;
  std::map<std::string, std::map<std::string, std::string>> properties;
  std::string column;
  for (const std::string& line : lines(run.out)) {
    if (line.rfind("name: ", 0) == 0) {
      column = line.substr(6);
    } else if (!column.empty() && line.rfind("\t", 0) == 0) {
      size_t colon = line.find(": ");
      if (colon != std::string::npos)
        properties[column][line.substr(1, colon - 1)] = line.substr(colon + 2);
    }
  }
  return properties;
}

int mdbRowCount(const std::filesystem::path& file, const std::string& table) {
  toolstest::ProcessResult run =
      toolstest::runProcess({"mdb-export", "-H", "-Q", "-R", "\x1e", file.string(), table});
  EXPECT_EQ(run.exitCode, 0) << "mdb-export failed on " << file << ": " << run.err;
  int rows = 0;
  for (char c : run.out) rows += c == '\x1e';
  return rows;
}

std::vector<MdbRow> mdbExport(const std::filesystem::path& file, const std::string& table) {
  // Separators no catalogue text holds, so memos with line breaks, commas and quotes stay whole.
  toolstest::ProcessResult run = toolstest::runProcess(
      {"mdb-export", "-H", "-Q", "-d", "\x1f", "-R", "\x1e", "-0", kMdbNull, "-D",
       "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", file.string(), table});
  EXPECT_EQ(run.exitCode, 0) << "mdb-export failed on " << file << ": " << run.err;
  std::vector<MdbRow> rows;
  size_t begin = 0;
  for (size_t end; (end = run.out.find('\x1e', begin)) != std::string::npos; begin = end + 1) {
    MdbRow row;
    size_t cell = begin;
    for (size_t stop; (stop = run.out.find('\x1f', cell)) < end; cell = stop + 1)
      row.push_back(run.out.substr(cell, stop - cell));
    row.push_back(run.out.substr(cell, end - cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

::testing::AssertionResult sameRows(const std::vector<MdbRow>& rows,
                                    const std::vector<MdbRow>& expected) {
  for (size_t i = 0; i < std::min(rows.size(), expected.size()); ++i) {
    if (rows[i] == expected[i]) continue;
    size_t cell = 0;
    while (cell < std::min(rows[i].size(), expected[i].size()) &&
           rows[i][cell] == expected[i][cell])
      ++cell;
    auto shown = [&](const MdbRow& row) {
      if (cell >= row.size()) return std::string("no cell");
      return row[cell] == kMdbNull ? std::string("NULL") : "\"" + row[cell].substr(0, 80) + "\"";
    };
    return ::testing::AssertionFailure()
           << "row " << i << " (first cell " << expected[i].front() << ") differs in cell " << cell
           << ": " << shown(rows[i]) << ", expected " << shown(expected[i]);
  }
  if (rows.size() != expected.size())
    return ::testing::AssertionFailure() << rows.size() << " rows, expected " << expected.size();
  return ::testing::AssertionSuccess();
}

void expectSameTable(const std::filesystem::path& original, const std::filesystem::path& changed,
                     const std::string& table) {
  SCOPED_TRACE("table " + table);
  std::optional<MdbTable> before = mdbSchema(original, table);
  std::optional<MdbTable> after = mdbSchema(changed, table);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->columns, before->columns);
  EXPECT_EQ(after->indexes, before->indexes);
  EXPECT_TRUE(sameRows(mdbExport(changed, table), mdbExport(original, table)));
}

bool haveMdbTools() {
  return toolstest::findProgram("mdb-schema") && toolstest::findProgram("mdb-prop") &&
         toolstest::findProgram("mdb-export");
}

}  // namespace dbtest
