// What mdbtools, an independent reader, sees in a file the components changed.
//
// Column types come from mdb-schema's Access dialect ("Text (150)", "Long Integer"), indexes and
// auto-increment from its MySQL dialect, which names indexes and their columns; Required and
// AllowZeroLength from mdb-prop. Tests flush the file (CloseBase) before they look.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace dbtest {

struct MdbColumn {
  std::string name;
  std::string type;  // as the Access dialect prints it, e.g. "Text (150)"
  bool autoIncrement = false;
  bool operator==(const MdbColumn&) const = default;
};

struct MdbTable {
  std::vector<MdbColumn> columns;
  // "PRIMARY KEY (A, B)", "UNIQUE X (A)" or "INDEX X (A)"; mdbtools does not print the name of
  // a primary key.
  std::set<std::string> indexes;
};

// The table as mdb-schema prints it; nullopt when mdb-schema does not list it.
std::optional<MdbTable> mdbSchema(const std::filesystem::path& file, const std::string& table);

// mdb-prop's properties of the table's columns: column name → property → value ("yes"/"no").
std::map<std::string, std::map<std::string, std::string>> mdbColumnProperties(
    const std::filesystem::path& file, const std::string& table);

// The number of rows mdb-export prints for the table (header line left out).
int mdbRowCount(const std::filesystem::path& file, const std::string& table);

// How MdbRow shows NULL. mdb-export prints an empty text as NULL too.
inline constexpr const char* kMdbNull = "\x1d";
// One row as mdb-export prints it: the text of each cell, date/times as "YYYY-MM-DD hh:mm:ss".
using MdbRow = std::vector<std::string>;
// The table's rows as mdb-export prints them, in the order it prints them.
std::vector<MdbRow> mdbExport(const std::filesystem::path& file, const std::string& table);

// Whether `rows` are `expected`; a failure names the first row and cell that differ rather than
// printing whole rows of long memos.
::testing::AssertionResult sameRows(const std::vector<MdbRow>& rows,
                                    const std::vector<MdbRow>& expected);

// Expects `table` to read the same in `changed` as in `original`: mdb-schema's columns and
// indexes, and mdb-export's rows in the same order.
void expectSameTable(const std::filesystem::path& original, const std::filesystem::path& changed,
                     const std::string& table);

// Whether mdb-schema, mdb-prop and mdb-export are all installed.
bool haveMdbTools();

}  // namespace dbtest

// Skips the current test when mdbtools is not installed (CI installs it).
#define REQUIRE_MDBTOOLS()                                                                  \
  do {                                                                                      \
    if (!dbtest::haveMdbTools())                                                            \
      GTEST_SKIP() << "mdbtools is not installed (Debian package mdbtools); check skipped"; \
  } while (0)
