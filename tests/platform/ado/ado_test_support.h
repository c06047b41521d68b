// Helpers of the ADO stand-in's tests: connections on scratch files, a table of every column
// type, and the engine's own reading of a table to compare with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "jet/database.h"
#include "platform/ado/ado.h"
#include "platform/automation/variant.h"
#include "support/fixtures.h"

namespace adotest {

std::string connectionStringFor(const std::filesystem::path& file);

// A connection named "dbFilm" opened on `file`.
std::unique_ptr<ado::Connection> connect(const std::filesystem::path& file);

// A dataset named `name` on `connection` for `table`, not yet open.
std::unique_ptr<ado::CustomADODataSet> tableDataSet(ado::Connection& connection,
                                                    const std::string& table,
                                                    const std::string& name = "mdbFilmy");

// A new database in a scratch folder holding "Typy": one column of every type, an autonumber
// primary key, a required Long, and indexes of every option the dataset reports.
std::filesystem::path newTypesDatabase(const std::string& scratch);

// The rows of `table` as the engine reads them, each cell turned into a variant.
std::vector<std::vector<automation::Variant>> engineRows(const jet::Database& db,
                                                         const std::string& table);

// The rows of an open dataset from its first row on.
std::vector<std::vector<automation::Variant>> dataSetRows(ado::CustomADODataSet& dataSet);

// The message of the EDatabaseError `action` raises; fails the test when it raises none.
template <class F>
std::string errorOf(F&& action) {
  try {
    action();
  } catch (const ado::EDatabaseError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

}  // namespace adotest

namespace automation {
// Readable variants in test failures.
void PrintTo(const Variant& value, std::ostream* out);
}  // namespace automation
