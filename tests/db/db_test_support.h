// Shared set-up of the component tests: registries with chosen DAO engines, connection strings,
// and a connection opened on a scratch copy of a catalogue or on a new file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dorvan_adodb.h"

namespace dbtest {

// How a DAO version is installed in a test registry.
enum class Install { k36, k35, kBroken36, kBroken35 };

// A registry holding exactly the engines listed; a broken one has its key but cannot be made.
void install(automation::Registry& registry, std::initializer_list<Install> engines);

std::string connectionStringFor(const std::filesystem::path& file);

// The text of an exception thrown by `call`, "" when it throws nothing. Only exceptions of type
// E are caught.
template <typename E, typename F>
std::string errorText(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// One column of the parallel arrays CreateDaoTable and AddDaoFields take.
struct Column {
  std::string name;
  int32_t type = 4;
  int32_t size = 0;
  int32_t required = 0;
  int32_t allowZeroLength = 0;
  int32_t flags = 0;  // index flags, or primary-key flags
};

// The six arrays of `columns`, from index 0.
struct ColumnArrays {
  explicit ColumnArrays(const std::vector<Column>& columns);
  automation::Array names, types, sizes, required, allowZeroLength, flags;
};

// Each index of `table` as the engine reads it: "NAME PRIMARY (A, B)", "NAME UNIQUE (A)" or
// "NAME INDEX (A)".
std::set<std::string> engineIndexes(const jet::TableDef& table);
// The same indexes as mdb-schema's MySQL dialect prints them (see mdb_tools.h).
std::set<std::string> asMdbIndexes(const std::set<std::string>& engineForm);
// The names of the table's columns in their order.
std::vector<std::string> engineColumns(const jet::TableDef& table);
// What jet::checkTableIndexes finds wrong with the table's indexes in the flushed `file`, read by
// an engine of its own, one line each; empty when every index agrees with the rows.
std::vector<std::string> indexProblems(const std::filesystem::path& file, const std::string& table);

// A connection with DAO 3.6 installed, opened on a file of the test's own.
class ConnectedTest : public ::testing::Test {
 protected:
  ConnectedTest();
  ~ConnectedTest() override;

  // A scratch copy of ../shared/fixtures/catalogues/<name> in the scratch folder `scratch`
  // (emptied first), opened; empty path when the fixtures are absent (check with
  // REQUIRE_FIXTURE).
  std::filesystem::path openCatalogue(const std::string& name, const std::string& scratch = "db");
  // A new, empty database file, opened.
  std::filesystem::path openNewDatabase();
  // A new database file, opened, with a films table in part of the old catalogue layout, made
  // by CreateDaoTable: FILM_ID (auto-increment, primary key "PrimaryKey"), T_ORG, T_PL, KRAJ,
  // REZYSER, `serId`, T_ORG_S; T_ORG, T_PL, `serId` and T_ORG_S each with an index of its own
  // named after it; `rows` rows with titles and no series. Tests that need a films table of a
  // shape no catalogue fixture has use it.
  std::filesystem::path openFilmsDatabase(int rows, const std::string& table = "FILMY",
                                          const std::string& serId = "SER_ID");
  void open(const std::filesystem::path& file);
  // The same arrays CreateDaoTable and AddDaoFields take, from a list of columns.
  bool createDaoTable(const std::string& table, const std::vector<Column>& columns);
  bool addDaoFields(const std::string& table, const std::vector<Column>& columns);

  // The engine's current definition of a table, read through the connection's DAO database.
  jet::TableDef engineTable(const std::string& name);

  automation::Registry registry;
  std::unique_ptr<db::TDorvanADOBase> base;
  std::filesystem::path file;
};

// A table component "mdbFilmy" on the test's connection.
class TableTest : public ConnectedTest {
 protected:
  TableTest();
  ~TableTest() override;
  // Opens `name` through the component.
  void openTable(const std::string& name);

  std::unique_ptr<db::TDorvanADOTable> table;
};

}  // namespace dbtest
