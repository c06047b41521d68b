// The connection component: finding and re-creating the DAO engine, the database path taken
// from the connection string, and opening and closing a file through DAO and ADO.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/dorvan_adodb.h"
#include "db_test_support.h"
#include "platform/engine/open_databases.h"
#include "support/file_system.h"
#include "support/fixtures.h"

namespace {

using dbtest::Install;

constexpr const char* kNoEngineText =
    "You does not have Microsoft DAO installed ot it is an OLD Version!";

TEST(TDorvanADOBaseConstruction, FindsTheNewestEngineThatCanBeMade) {
  struct Case {
    const char* what;
    std::initializer_list<Install> installed;
    const char* found;  // nullptr: construction fails
  };
  const Case cases[] = {
      {"3.6 alone", {Install::k36}, "3.6"},
      {"3.5 alone", {Install::k35}, "3.5"},
      {"both", {Install::k36, Install::k35}, "3.6"},
      {"3.6 broken, 3.5 works", {Install::kBroken36, Install::k35}, "3.5"},
      {"3.6 works, 3.5 broken", {Install::k36, Install::kBroken35}, "3.6"},
      {"none", {}, nullptr},
      {"only broken ones", {Install::kBroken36, Install::kBroken35}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    automation::Registry registry;
    dbtest::install(registry, c.installed);
    if (!c.found) {
      EXPECT_EQ(dbtest::errorText<ado::EDatabaseError>(
                    [&] { db::TDorvanADOBase base(nullptr, registry); }),
                "Nie odnaleziono DAO w tym systemie!");
      continue;
    }
    db::TDorvanADOBase base(nullptr, registry);
    EXPECT_EQ(base.enginesFound(), std::vector<std::string>{c.found});
    EXPECT_EQ(base.Version(), c.found);
    ASSERT_TRUE(base.daoEngine());
    EXPECT_EQ(base.daoEngine()->Version(), c.found);
    ASSERT_TRUE(base.daoWorkspace());
    EXPECT_EQ(base.daoWorkspace()->Name(), "DaoWorkspace");
    EXPECT_FALSE(base.daoDatabase());
    EXPECT_EQ(base.DataBase(), "");
  }
}

TEST(TDorvanADOBaseConstruction, TheProbedEngineIsReleasedAtOnce) {
  automation::Registry registry;
  std::vector<std::weak_ptr<dao::DBEngine>> made;
  registry.add("DAO.DBEngine.36", [&] {
    auto engine = dao::makeEngine("3.6");
    made.push_back(engine);
    return engine;
  });
  db::TDorvanADOBase base(nullptr, registry);
  ASSERT_EQ(made.size(), 2u);  // one to see that it can be made, one to keep
  EXPECT_TRUE(made[0].expired());
  EXPECT_EQ(made[1].lock(), base.daoEngine());
}

// Writes `value` to Version outside loading; returns the error text, "" when none.
std::string writeVersion(db::TDorvanADOBase& base, const std::string& value) {
  try {
    base.setVersion(value);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(TDorvanADOBaseVersion, WritesOutsideLoading) {
  struct Case {
    const char* what;
    std::initializer_list<Install> installed;
    const char* value;
    bool fails;
    const char* version;  // Version and the engine's version afterwards
  };
  const Case cases[] = {
      {"first three characters", {Install::k36}, "3.60", false, "3.6"},
      {"3.5 without DAO 3.5 falls back to 3.6", {Install::k36}, "3.5", false, "3.6"},
      {"3.5 with both", {Install::k36, Install::k35}, "3.5", false, "3.5"},
      {"unknown version restores 3.6", {Install::k36}, "4.0", true, "3.6"},
      {"empty text restores 3.6", {Install::k36}, "", true, "3.6"},
      {"3.6 without DAO 3.6 restores 3.5", {Install::k35}, "3.6", true, "3.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    automation::Registry registry;
    dbtest::install(registry, c.installed);
    db::TDorvanADOBase base(nullptr, registry);
    std::string error = writeVersion(base, c.value);
    EXPECT_EQ(!error.empty(), c.fails) << error;
    EXPECT_EQ(base.Version(), c.version);
    // Whatever happened, a working engine and workspace of that version are in force, and the
    // workspace is registered with its engine under its own name.
    ASSERT_TRUE(base.daoEngine());
    EXPECT_EQ(base.daoEngine()->Version(), c.version);
    ASSERT_TRUE(base.daoWorkspace());
    EXPECT_EQ(base.daoEngine()->Workspaces().Count(), 1);
    EXPECT_EQ(base.workspaceName(), base.daoWorkspace()->Name());
  }
}

TEST(TDorvanADOBaseVersion, NoEngineOfTheVersionGivesTheEngineMessage) {
  automation::Registry registry;
  dbtest::install(registry, {Install::k35});
  db::TDorvanADOBase base(nullptr, registry);
  ASSERT_EQ(base.Version(), "3.5");
  EXPECT_EQ(writeVersion(base, "3.6"), kNoEngineText);  // outside loading: 3.5 comes back
  EXPECT_EQ(base.Version(), "3.5");

  // Loading the main window's layout writes "3.6": the failure goes on, nothing comes back.
  base.setLoading(true);
  EXPECT_EQ(writeVersion(base, "3.6"), kNoEngineText);
  EXPECT_EQ(base.Version(), "3.6");
  EXPECT_FALSE(base.daoEngine());
  EXPECT_FALSE(base.daoWorkspace());
}

TEST(TDorvanADOBaseVersion, LoadingRecreatesTheEngine) {
  automation::Registry registry;
  dbtest::install(registry, {Install::k36});
  db::TDorvanADOBase base(nullptr, registry);
  std::shared_ptr<dao::DBEngine> first = base.daoEngine();
  base.setLoading(true);
  base.setVersion("3.6");
  base.setLoading(false);
  EXPECT_NE(base.daoEngine(), first);
  EXPECT_EQ(base.daoEngine()->Workspaces().Count(), 1);
}

class TDorvanADOBaseOpen : public dbtest::ConnectedTest {};

TEST_F(TDorvanADOBaseOpen, VersionIsRefusedWhileConnected) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  std::shared_ptr<dao::DBEngine> engine = base->daoEngine();
  std::shared_ptr<dao::Workspace> workspace = base->daoWorkspace();
  EXPECT_EQ(writeVersion(*base, "3.5"), "Baza jest otwarta.");
  EXPECT_EQ(base->Version(), "3.6");
  EXPECT_EQ(base->daoEngine(), engine);
  EXPECT_EQ(base->daoWorkspace(), workspace);
  EXPECT_TRUE(base->Connected());
}

TEST_F(TDorvanADOBaseOpen, OpenBaseOpensThroughDaoThenAdo) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  EXPECT_TRUE(base->Connected());
  ASSERT_TRUE(base->daoDatabase());
  EXPECT_EQ(base->connectText(), ";UID=Admin;PWD=;");
  // Both sides work on one file: what DAO sees, ADO lists.
  EXPECT_EQ(base->daoDatabase()->TableDefs().Item("filmy")->Name(), "FILMY");
  std::vector<std::string> names;
  base->GetTableNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "FILMY"), names.end());
  EXPECT_EQ(base->database().get(), &base->daoDatabase()->engine());
}

TEST_F(TDorvanADOBaseOpen, CloseBaseReleasesBothSidesAndMayBeRepeated) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  base->CloseBase();
  EXPECT_FALSE(base->Connected());
  EXPECT_FALSE(base->daoDatabase());
  EXPECT_FALSE(platform::engine::isOpen(file.string()));
  base->CloseBase();
  EXPECT_FALSE(base->Connected());

  // And open again, as the run does for every file.
  base->OpenBase();
  EXPECT_TRUE(base->Connected());
}

// Changes DAO cannot write to the file when it closes, here because the file may grow no
// further: CloseBase passes the failure on and leaves the connection closed all the same.
TEST_F(TDorvanADOBaseOpen, CloseBaseThatCannotWriteTheChangesStillCloses) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  std::vector<dbtest::Column> columns;
  for (int i = 0; i < 200; ++i) columns.push_back({"POLE_" + std::to_string(i), 10, 255});
  ASSERT_TRUE(createDaoTable("Nowa", columns));
  {
    testsupport::FileSizeLimit limit(std::filesystem::file_size(file));
    EXPECT_ANY_THROW(base->CloseBase());
  }
  EXPECT_FALSE(base->Connected());
  EXPECT_FALSE(platform::engine::isOpen(file.string()));
}

TEST(TDorvanADOBaseClose, CloseBaseBeforeAnyOpenBase) {
  automation::Registry registry;
  dbtest::install(registry, {Install::k36});
  db::TDorvanADOBase base(nullptr, registry);
  base.CloseBase();
  base.CloseBase();
  EXPECT_FALSE(base.Connected());
}

TEST(TDorvanADOBaseOpenFailure, DaoErrorPassesOnAndLeavesItClosed) {
  automation::Registry registry;
  dbtest::install(registry, {Install::k36});
  db::TDorvanADOBase base(nullptr, registry);
  base.setConnectionString(
      dbtest::connectionStringFor(testsupport::scratchDir("missing") / "brak.mdb"));
  try {
    base.OpenBase();
    ADD_FAILURE() << "a missing file opened";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 3024) << e.what();
  }
  EXPECT_FALSE(base.Connected());
  EXPECT_FALSE(base.daoDatabase());
}

TEST(TDorvanADOBaseConnectionString, DataBaseIsTheTextAfterDataSource) {
  struct Case {
    const char* connectionString;
    const char* dataBase;  // "/earlier.mdb": unchanged
  };
  const Case cases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite;Data Source=/kino/filmy.mdb",
       "/kino/filmy.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/kino/filmy.mdb;Persist Security Info=False",
       "/kino/filmy.mdb"},
      {"Data Source=/kino/moje filmy.mdb", "/kino/moje filmy.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source= \"/kino/a.mdb\" ;Mode=Read",
       " \"/kino/a.mdb\" "},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=", ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=;Mode=Read", ""},
      {"Data Source=/pierwsza.mdb;Data Source=/druga.mdb", "/pierwsza.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;data source=/kino/filmy.mdb", "/earlier.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data  Source=/kino/filmy.mdb", "/earlier.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite", "/earlier.mdb"},
      {"", "/earlier.mdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectionString);
    automation::Registry registry;
    dbtest::install(registry, {Install::k36});
    db::TDorvanADOBase base(nullptr, registry);
    base.setConnectionString("Data Source=/earlier.mdb");
    ASSERT_EQ(base.DataBase(), "/earlier.mdb");
    base.setConnectionString(c.connectionString);
    EXPECT_EQ(base.ConnectionString(), c.connectionString);
    EXPECT_EQ(base.DataBase(), c.dataBase);
  }
}

TEST(TDorvanADOBaseLifetime, DestructionReleasesTheFile) {
  automation::Registry registry;
  dbtest::install(registry, {Install::k36});
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/default.mdb"), "db");
  REQUIRE_FIXTURE(file);
  {
    db::TDorvanADOBase base(nullptr, registry);
    base.setConnectionString(dbtest::connectionStringFor(file));
    base.OpenBase();
    ASSERT_TRUE(platform::engine::isOpen(file.string()));
  }
  EXPECT_FALSE(platform::engine::isOpen(file.string()));
}

}  // namespace
