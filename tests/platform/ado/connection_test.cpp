// The connection: connection strings, the one provider, table lists, text commands, and what
// closing does to the file and to the datasets.
#include <gtest/gtest.h>

#include "ado_test_support.h"
#include "jet/error.h"
#include "platform/engine/open_databases.h"
#include "support/file_system.h"

namespace {

using ado::EDatabaseError;
using adotest::connect;
using adotest::connectionStringFor;
using adotest::errorOf;

// Each test passes its own scratch name, so tests that delete rows or add tables work on separate
// copies and the fixture stays as it was. Callers pass the returned path to REQUIRE_FIXTURE before
// they use it.
std::filesystem::path catalogueCopy(const std::string& scratch) {
  return testsupport::writableCopy(testsupport::fixture("catalogues/default.mdb"), scratch);
}

// The smallest table the engine tests here need: one kLong column. It comes without rows, so a
// caller that wants to see a deletion has to insert some first.
jet::TableSpec oneLongColumn(const std::string& name) {
  jet::TableSpec definition;
  definition.name = name;
  definition.columns.emplace_back().name = "A";
  definition.columns.back().type = jet::ColumnType::kLong;
  return definition;
}

// One text and the three options the parser should read from it. An option the text does not name
// is expected as an empty string, not as an error.
struct ConnectionStringCase {
  std::string text;
  std::string provider, dataSource, mode;
};

TEST(ConnectionString, KeysIgnoreCaseAndValuesKeepTheirText) {
  // A quoted value may hold a semicolon, and a doubled quote inside it stands for one: "/x/say
  // ""hi"".mdb" gives /x/say "hi".mdb. Blanks around keys and unquoted values are dropped, but
  // those inside stay, as in /x/a b.mdb. Empty pieces and keys without an option here are passed
  // over, and of a repeated key the last value counts.
  const ConnectionStringCase cases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite;Data Source=/x/kino.mdb",
       "Microsoft.Jet.OLEDB.4.0", "/x/kino.mdb", "ReadWrite"},
      {"provider=Microsoft.Jet.OLEDB.4.0;DATA SOURCE=/x/kino.mdb", "Microsoft.Jet.OLEDB.4.0",
       "/x/kino.mdb", ""},
      {"  Provider = Microsoft.Jet.OLEDB.4.0 ;  Data Source =  /x/a b.mdb  ;",
       "Microsoft.Jet.OLEDB.4.0", "/x/a b.mdb", ""},
      {"Data Source=\"/x/a;b.mdb\";Provider=P", "P", "/x/a;b.mdb", ""},
      {"Data Source='/x/it''s.mdb'", "", "/x/it's.mdb", ""},
      {"Data Source=\"/x/say \"\"hi\"\".mdb\" ; Mode=Read", "", "/x/say \"hi\".mdb", "Read"},
      {"Data Source=/first.mdb;Data Source=/second.mdb", "", "/second.mdb", ""},
      {";;Persist Security Info=False;;User ID=Admin;Data Source=/x.mdb", "", "/x.mdb", ""},
      {"Data Source=", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ado::ConnectionOptions options = ado::parseConnectionString(c.text);
    EXPECT_EQ(options.provider, c.provider);
    EXPECT_EQ(options.dataSource, c.dataSource);
    EXPECT_EQ(options.mode, c.mode);
  }
}

TEST(ConnectionString, MalformedTextIsRefused) {
  // Three kinds of fault: a piece without an equals sign (Provider, garbage), a quote that is
  // never closed, and text after the closing quote.
  for (const std::string text : {"Provider", "Data Source=/x.mdb;garbage", "Data Source=\"/x.mdb",
                                 "Data Source=\"/x\".mdb"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ado::parseConnectionString(text), EDatabaseError);
  }
}

TEST(Connection, OnlyTheJetProviderOpens) {
  std::filesystem::path file = catalogueCopy("provider");
  REQUIRE_FIXTURE(file);
  struct Case {
    std::string text;
    std::string expectedInError;  // empty: opens
  };
  // Starts with a semicolon so that it can follow a provider or stand alone. Alone it is still
  // well formed, with an empty first piece, and fails for the missing provider rather than for its
  // syntax.
  const std::string source = ";Data Source=" + file.string();
  const Case cases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0" + source, ""},
      {"Provider=microsoft.jet.oledb.4.0" + source, ""},
      {"Provider=Microsoft.ACE.OLEDB.12.0" + source,
       "dbFilm: Provider Microsoft.ACE.OLEDB.12.0 is not available"},
      {"Provider=SQLOLEDB" + source, "dbFilm: Provider SQLOLEDB is not available"},
      {source, "dbFilm: The connection string names no provider"},
      {"Provider=Microsoft.Jet.OLEDB.4.0", "dbFilm: The connection string names no Data Source"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file.string() + ".missing",
       file.string() + ".missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new connection for each case, so a refused open leaves nothing behind for the next one.
    ado::Connection connection;
    connection.setName("dbFilm");
    connection.setConnectionString(c.text);
    if (c.expectedInError.empty()) {
      connection.Open();
      EXPECT_TRUE(connection.Connected());
      connection.Close();
    } else {
      std::string message = errorOf([&] { connection.Open(); });
      // Searched for rather than compared whole, because the case of the missing file fixes just
      // the path and leaves the rest of the wording open.
      EXPECT_NE(message.find(c.expectedInError), std::string::npos) << message;
      EXPECT_FALSE(connection.Connected());
    }
  }
}

TEST(Connection, ProviderPropertyServesWhenTheStringNamesNone) {
  std::filesystem::path file = catalogueCopy("provider_property");
  REQUIRE_FIXTURE(file);
  ado::Connection connection;
  // The string below has a Data Source but no provider, which fails in the test above. With this
  // property set the same kind of string opens.
  connection.Provider = ado::kJetProvider;
  connection.setConnectionString("Data Source=" + file.string());
  connection.setConnected(true);
  EXPECT_TRUE(connection.Connected());
}

TEST(Connection, SharesTheProcessDatabaseAndReleasesItOnClose) {
  std::filesystem::path file = catalogueCopy("shared");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  // Compares the databases themselves: a second openDatabase on the same path must give the one
  // the connection holds, not another reading of the file. The result is not kept in a variable,
  // so it cannot hold the file open when isOpen is asked after Close.
  EXPECT_EQ(connection->database(), platform::engine::openDatabase(file.string()));
  EXPECT_TRUE(platform::engine::isOpen(file.string()));
  connection->Close();
  EXPECT_EQ(connection->database(), nullptr);
  EXPECT_FALSE(platform::engine::isOpen(file.string()));
  connection->Close();  // closed already: nothing happens
  EXPECT_FALSE(connection->Connected());
}

TEST(Connection, CloseFlushesChangesToTheFile) {
  std::filesystem::path file = catalogueCopy("flush");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  connection->Execute("DELETE FROM FILMY");
  connection->Close();
  // Opened directly and not through openDatabase, so the counts come from what Close wrote to the
  // file and not from a database still shared in memory.
  jet::Database fromDisk = jet::Database::open(file.string());
  EXPECT_EQ(fromDisk.tableDef("FILMY").rowCount, 0u);
  EXPECT_EQ(fromDisk.tableDef("OSOBY").rowCount, 25u);
}

// Changes the file cannot take when they are written out, here because it may not grow, make
// Close fail with the engine's error; the connection is closed all the same.
TEST(Connection, CloseReportsChangesTheFileCouldNotTake) {
  std::filesystem::path file = catalogueCopy("flush_refused");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  jet::Database& db = *connection->database();
  db.createTable(oneLongColumn("Nowa"));
  {
    // The writer has its own block and is gone before the connection closes. The 5000 four-byte
    // values take 20,000 bytes even without row overhead, so writing them out must make the file
    // longer.
    jet::TableWriter writer = db.openTable("Nowa");
    for (int32_t i = 0; i < 5000; ++i) writer.insert({jet::Value(jet::Value::Storage(i))});
    writer.finish();
  }
  std::string message;
  {
    // The limit is the file's present size, so existing pages can be rewritten but none added. The
    // block confines the limit to the Close; message is declared outside it to be checked
    // afterwards.
    testsupport::FileSizeLimit limit(std::filesystem::file_size(file));
    message = errorOf([&] { connection->Close(); });
  }
  EXPECT_NE(message.find(file.filename().string()), std::string::npos) << message;
  // The error must not leave the connection half open: both the connection and the process-wide
  // list of open databases have let the file go.
  EXPECT_FALSE(connection->Connected());
  EXPECT_FALSE(platform::engine::isOpen(file.string()));
}

TEST(Connection, CheckInactiveRefusesAtRunTimeAndClosesAtDesignTime) {
  std::filesystem::path file = catalogueCopy("inactive");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  EXPECT_EQ(errorOf([&] { connection->CheckInactive(); }),
            "dbFilm: Cannot perform this operation on an open database");
  // Changing the string of an open connection runs into the same check and gives the same error,
  // and the old text stays in place.
  EXPECT_EQ(errorOf([&] { connection->setConnectionString("Data Source=/other.mdb"); }),
            "dbFilm: Cannot perform this operation on an open database");
  EXPECT_EQ(connection->ConnectionString(), connectionStringFor(file));
  connection->setConnectionString(connectionStringFor(file));  // the same text: no check
  // In design mode the same call closes the connection instead of throwing.
  connection->setDesigning(true);
  connection->CheckInactive();
  EXPECT_FALSE(connection->Connected());
}

TEST(Connection, TableNamesListTablesThenViewsWithoutSystemTables) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("access/queryTestV2000.mdb"), "names");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  // The entry already in the list must disappear: GetTableNames replaces the contents and does not
  // append to them.
  std::vector<std::string> names{"left over"};
  connection->GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Table1", "Table2", "Table3", "SelectQuery"}));
  // With system tables included, the order still ignores letter case: MSysAccessObjects precedes
  // MSysACEs because c comes before E, while a byte comparison would reverse them. SelectQuery
  // stays last although S sorts before T, since views follow all tables.
  connection->GetTableNames(names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"MSysAccessObjects", "MSysACEs", "MSysObjects",
                                             "MSysQueries", "MSysRelationships", "Table1", "Table2",
                                             "Table3", "SelectQuery"}));
}

TEST(Connection, TableNamesSortWithoutRegardToLetterCase) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/patched.mdb"), "names_case");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  // A lower-case name tells the two orders apart: by bytes, alfa would come after Seriale, because
  // a is 97 and S is 83.
  connection->database()->createTable(oneLongColumn("alfa"));
  std::vector<std::string> names;
  connection->GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"alfa", "FILMY", "OSOBY", "Seriale"}));
}

TEST(Connection, ListingOrExecutingOnAClosedConnectionFails) {
  // The connection has no name, so the expected messages lack the "dbFilm: " prefix seen in the
  // other tests.
  ado::Connection connection;
  std::vector<std::string> names;
  EXPECT_EQ(errorOf([&] { connection.GetTableNames(names); }),
            "Cannot perform this operation on a closed database");
  EXPECT_EQ(errorOf([&] { connection.Execute("DELETE FROM FILMY"); }),
            "Cannot perform this operation on a closed database");
}

TEST(Connection, ExecuteDeletesEveryRowForTheStatementsItUnderstands) {
  const std::string accepted[] = {
      "DELETE FROM FILMY",         "delete from filmy",        "  DeLeTe\tFROM\r\n[FILMY]  ",
      "DELETE FROM [Stare filmy]", "DELETE FROM[Stare filmy]", "DELETE FROM Żółte_łąki",
  };
  // Runs parallel to accepted: statement i must empty table i, so an entry added to one list needs
  // its partner in the other. A bracketed name may hold a blank and needs none before it.
  const std::string tables[] = {"FILMY",       "FILMY",       "FILMY",
                                "Stare filmy", "Stare filmy", "Żółte_łąki"};
  for (size_t i = 0; i < std::size(accepted); ++i) {
    SCOPED_TRACE(accepted[i]);
    std::filesystem::path file = catalogueCopy("execute_ok_" + std::to_string(i));
    REQUIRE_FIXTURE(file);
    auto connection = connect(file);
    jet::Database& db = *connection->database();
    // Each added table gets a row, because an empty one would look as if the statement had emptied
    // it.
    for (const std::string name : {"Stare filmy", "Żółte_łąki"}) {
      db.createTable(oneLongColumn(name));
      jet::TableWriter writer = db.openTable(name);
      writer.insert({jet::Value(jet::Value::Storage(int32_t(1)))});
      writer.finish();
    }
    connection->Execute(accepted[i]);
    for (const jet::TableInfo& t : db.tables()) {
      if (t.kind != jet::TableKind::kTable) continue;
      uint32_t rows = db.tableDef(t.name).rowCount;
      // Checks both directions at once: the named table has no rows left, and every other ordinary
      // table still has some.
      EXPECT_EQ(rows == 0, t.name == tables[i]) << t.name << " holds " << rows;
    }
  }
}

TEST(Connection, ExecuteRefusesEveryOtherTextAndChangesNothing) {
  std::filesystem::path file = catalogueCopy("execute_refused");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  struct Case {
    std::string statement;
    std::string message;
  };
  const std::string unsupported = "dbFilm: Nieobsługiwane polecenie SQL: ";
  // The first group fails on its form, and the message repeats the whole statement. The last three
  // are well formed but name no table that may be emptied: a bracketed name keeps its trailing
  // blank, hence the two blanks after FILMY, and a system table is reported as if it did not
  // exist.
  const Case cases[] = {
      {"DELETE FROM FILMY; DROP TABLE OSOBY", unsupported + "DELETE FROM FILMY; DROP TABLE OSOBY"},
      {"DELETE FROM FILMY;", unsupported + "DELETE FROM FILMY;"},
      {"DELETE FROM [FILMY] WHERE 1", unsupported + "DELETE FROM [FILMY] WHERE 1"},
      {"DELETE FROM FILMY WHERE FILM_ID=1", unsupported + "DELETE FROM FILMY WHERE FILM_ID=1"},
      {"DELETE * FROM FILMY", unsupported + "DELETE * FROM FILMY"},
      {"DELETE FROM FILMY -- x", unsupported + "DELETE FROM FILMY -- x"},
      {"DELETE FROM [FILMY", unsupported + "DELETE FROM [FILMY"},
      {"DELETE FROM []", unsupported + "DELETE FROM []"},
      {"DELETE FROM [FIL]MY]", unsupported + "DELETE FROM [FIL]MY]"},
      {"DELETE FROM", unsupported + "DELETE FROM"},
      {"DELETEFROM FILMY", unsupported + "DELETEFROM FILMY"},
      {"DELETE FROM 1FILMY", unsupported + "DELETE FROM 1FILMY"},
      {"DELETE FROM Stare filmy", unsupported + "DELETE FROM Stare filmy"},
      {"DROP TABLE FILMY", unsupported + "DROP TABLE FILMY"},
      {"", unsupported},
      {"DELETE FROM NIEMA", "dbFilm: Table NIEMA does not exist in " + file.string()},
      {"DELETE FROM [FILMY ]", "dbFilm: Table FILMY  does not exist in " + file.string()},
      {"DELETE FROM MSysObjects", "dbFilm: Table MSysObjects does not exist in " + file.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(errorOf([&] { connection->Execute(c.statement); }), c.message);
  }
  // Checked after all the refusals, so a statement that deleted rows before failing would show
  // here.
  EXPECT_EQ(connection->database()->tableDef("FILMY").rowCount, 12u);
  EXPECT_EQ(connection->database()->tableDef("OSOBY").rowCount, 25u);
}

TEST(Connection, ClosingClosesItsDataSets) {
  std::filesystem::path file = catalogueCopy("close_datasets");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = adotest::tableDataSet(*connection, "FILMY");
  auto people = adotest::tableDataSet(*connection, "OSOBY", "mdbOsoby");
  films->Open();
  people->Open();
  EXPECT_EQ(connection->clients().size(), 2u);
  connection->Close();
  EXPECT_FALSE(films->Active());
  EXPECT_FALSE(people->Active());
  people.reset();
  // Closing the connection did not unregister its datasets; destroying one does. With people gone,
  // films is the one client left, though it is closed.
  EXPECT_EQ(connection->clients().size(), 1u);
  connection.reset();  // the dataset outlives its connection and forgets it
  EXPECT_EQ(films->connection(), nullptr);
}

}  // namespace
