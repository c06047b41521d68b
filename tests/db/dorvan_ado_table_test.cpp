// The table component's own properties and EmptyTable.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "db/dorvan_adodb.h"
#include "db_test_support.h"
#include "mdb_tools.h"
#include "support/fixtures.h"

namespace {

using ado::EDatabaseError;
using dbtest::errorText;

// Uses the shared table set-up as it stands. The component is named mdbFilmy there, which is why
// that name opens several of the messages expected below.
class TableComponent : public dbtest::TableTest {};

TEST_F(TableComponent, TableNameIsTheCommandTextTakenOnlyWhileClosed) {
  // The command type makes the command text a table name instead of a statement, so TableName and
  // CommandText are one value seen through two properties.
  EXPECT_EQ(table->command().Type, ado::CommandType::cmdTable);
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  openTable("FILMY");
  EXPECT_EQ(table->command().CommandText, "FILMY");

  table->setTableName("FILMY");  // the same text: nothing happens, open or not
  EXPECT_TRUE(table->Active());
  // Another letter case is another text.
  EXPECT_EQ(errorText<EDatabaseError>([&] { table->setTableName("filmy"); }),
            "mdbFilmy: Cannot perform this operation on an open dataset");
  // A refused write leaves both the old name and the open table untouched.
  EXPECT_EQ(table->TableName(), "FILMY");
  EXPECT_TRUE(table->Active());

  table->Close();
  table->setTableName("filmy");
  EXPECT_EQ(table->TableName(), "filmy");

  // In the designer a new name closes the table instead.
  openTable("filmy");
  // Designing turns the refusal into a close: the same kind of write that raised an error on the
  // open table above now goes through.
  table->setDesigning(true);
  table->setTableName("OSOBY");
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->TableName(), "OSOBY");
}

TEST_F(TableComponent, ADOCommandTextNeedsATableNameAndClosesTheTable) {
  // With no table name set, even the empty text is refused, although it equals the current value.
  // The check for a name therefore comes before any look at the text.
  for (const char* text : {"", "SELECT * FROM FILMY"}) {
    EXPECT_EQ(errorText<EDatabaseError>([&] { table->setADOCommandText(text); }),
              "Tabela nie została określona.")
        << text;
  }
  EXPECT_EQ(table->ADOCommandText(), "");

  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  table->setTableName("FILMY");
  table->setADOCommandText("pierwszy");
  table->Open();
  table->setADOCommandText("");  // changes nothing, the table stays open
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->ADOCommandText(), "pierwszy");
  // A new, non-empty text closes the open table before it takes effect, whereas a new TableName on
  // an open table is refused outside the designer.
  table->setADOCommandText("drugi");
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->ADOCommandText(), "drugi");
  EXPECT_EQ(table->TableName(), "FILMY");  // a text of its own, not the table's
}

// ReadOnly keeps no state of its own; it reads and writes the lock type. Writing false gives
// ltOptimistic whatever was there before, even ltPessimistic, so writing true and then false does
// not bring the earlier lock type back.
TEST_F(TableComponent, ReadOnlyIsTheReadOnlyLockType) {
  using ado::LockType;
  struct Case {
    LockType before;
    bool write;
    LockType after;
  };
  const Case cases[] = {
      {LockType::ltPessimistic, false, LockType::ltOptimistic},
      {LockType::ltBatchOptimistic, false, LockType::ltOptimistic},
      {LockType::ltReadOnly, false, LockType::ltOptimistic},
      {LockType::ltUnspecified, false, LockType::ltOptimistic},
      {LockType::ltPessimistic, true, LockType::ltReadOnly},
      {LockType::ltOptimistic, true, LockType::ltReadOnly},
  };
  for (const Case& c : cases) {
    table->setLockType(c.before);
    // Read before the write, to see that only ltReadOnly counts as read-only and that
    // ltUnspecified does not.
    EXPECT_EQ(table->ReadOnly(), c.before == LockType::ltReadOnly);
    table->setReadOnly(c.write);
    EXPECT_EQ(table->lockType(), c.after) << int(c.before) << " then " << c.write;
    EXPECT_EQ(table->ReadOnly(), c.write);
  }
}

TEST_F(TableComponent, TableDirectIsTheCommandType) {
  EXPECT_FALSE(table->TableDirect());
  table->setTableDirect(true);
  EXPECT_EQ(table->command().Type, ado::CommandType::cmdTableDirect);
  EXPECT_TRUE(table->TableDirect());
  table->setTableDirect(false);
  EXPECT_EQ(table->command().Type, ado::CommandType::cmdTable);
  // Changes the type behind the property's back: TableDirect is worked out from the command type
  // at each read, so any type other than cmdTableDirect reads as false.
  table->command().Type = ado::CommandType::cmdText;
  EXPECT_FALSE(table->TableDirect());
}

// Setting a master source follows the chain of datasets behind it and refuses when it reaches this
// table. For the two-step case the chain is other, then detail, then the table. The loopA and
// loopB pair goes round without meeting the table, so the walk must end by itself there and accept
// the source.
TEST_F(TableComponent, MasterSourceThatLeadsBackIsRefused) {
  ado::CustomADODataSet detail, other, loopA, loopB;
  ado::DataSource self, ofDetail, ofOther, ofLoopA, ofLoopB, empty;
  self.setDataSet(table.get());
  ofDetail.setDataSet(&detail);
  ofOther.setDataSet(&other);
  ofLoopA.setDataSet(&loopA);
  ofLoopB.setDataSet(&loopB);
  detail.SetDataSource(&self);  // detail follows the table
  other.SetDataSource(&ofDetail);
  loopA.SetDataSource(&ofLoopB);  // a loop that does not pass the table
  loopB.SetDataSource(&ofLoopA);

  struct Case {
    const char* what;
    ado::DataSource* source;
    bool refused;
  };
  const Case cases[] = {
      {"its own data source", &self, true},
      {"a dataset that follows it", &ofDetail, true},
      {"two steps away", &ofOther, true},
      {"a loop elsewhere", &ofLoopA, false},
      {"a data source without a dataset", &empty, false},
      {"none", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ado::DataSource sentinel;
    // Called through the base class to get past the cycle check, so that each case starts from a
    // known source. After a refusal this same source must still be set.
    table->CustomADODataSet::SetDataSource(&sentinel);
    std::string error = errorText<EDatabaseError>([&] { table->setMasterSource(c.source); });
    if (c.refused) {
      EXPECT_EQ(error, "mdbFilmy: Wywołanie cykliczne!");
      EXPECT_EQ(table->MasterSource(), &sentinel);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(table->MasterSource(), c.source);
    }
  }

  // An unnamed component leaves out the prefix together with its colon, so the message is the bare
  // text.
  table->setName("");
  EXPECT_EQ(errorText<EDatabaseError>([&] { table->setMasterSource(&self); }),
            "Wywołanie cykliczne!");
}

TEST_F(TableComponent, ConnectionRegistersTheTableAndLeavesItOpen) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  // Counts entries instead of only looking for one, so a table registered twice shows up as 2.
  auto registered = [&](const ado::Connection& connection) {
    const auto& clients = connection.clients();
    return std::count(clients.begin(), clients.end(), table.get());
  };
  EXPECT_EQ(table->Connection(), base.get());
  EXPECT_EQ(registered(*base), 1);
  openTable("FILMY");

  // Taking the connection away removes the table from the client list but does not close it; the
  // rows already open stay available.
  table->setConnection(nullptr);
  EXPECT_EQ(table->Connection(), nullptr);
  EXPECT_EQ(registered(*base), 0);
  EXPECT_TRUE(table->Active());

  table->setConnection(base.get());
  // The repeated assignment is deliberate: it must not register the table a second time.
  table->setConnection(base.get());
  EXPECT_EQ(registered(*base), 1);
  EXPECT_TRUE(table->Active());

  // The connection's clients close with it.
  base->CloseBase();
  // The table was assigned back while open, so this also shows that registering again is enough
  // for the connection to close it.
  EXPECT_FALSE(table->Active());
}

// Values at the edges of their fields, appended through the table component, as mdbtools reads
// them back: Currency at both ends of its range with all four decimals, the extremes of Byte,
// Integer and Long and reals rounded half to even into them, Yes and No, a text as long as its
// field, dates with a time of day; and texts of characters beyond U+FFFF, which mdbtools does not
// print, as the engine reads them.
TEST_F(TableComponent, AppendedValuesAtTheEdgesOfTheirFieldsReadBackAsWritten) {
  REQUIRE_FIXTURE(openNewDatabase());
  // DAO types: Currency, Byte, Integer, Long, Yes/No, Text(20), Memo, Date.
  ASSERT_TRUE(createDaoTable("Skrajne", {{"KWOTA", 5},
                                         {"BAJT", 2},
                                         {"KROTKA", 3},
                                         {"DLUGA", 4},
                                         {"TAK", 1},
                                         {"TYTUL", 10, 20, 0, 1},
                                         {"OPIS", 12, 0, 0, 1},
                                         {"DATA", 8}}));
  openTable("Skrajne");
  using automation::Variant;
  // The first two characters lie beyond U+FFFF and take two UTF-16 units each, so the text is 2 +
  // 2 + 1 + 4 = 9 units long and fits the field of 20.
  const std::string astral = "\U0001F3AC\U0001D11E Łódź";
  // Currency is given in ten-thousandths, so -1 stands for -0.0001. In the last row the halves go
  // to the even neighbour: 254.5 to 254, -2.5 to -2 and 3.5 to 4. Dates count days with the time
  // as a fraction, so 36526.75 is 18:00 on 2000-01-01 and a third of a day is 08:00 on day zero.
  const std::vector<std::vector<Variant>> rows = {
      {Variant::currency(std::numeric_limits<int64_t>::max()), Variant(int32_t(255)),
       Variant(int32_t(-32768)), Variant(std::numeric_limits<int32_t>::min()), Variant(true),
       Variant::wide(astral), Variant::wide(astral + astral), Variant::date(36526.75)},
      {Variant::currency(std::numeric_limits<int64_t>::min()), Variant(int16_t(0)),
       Variant(int32_t(32767)), Variant(std::numeric_limits<int32_t>::max()), Variant(false),
       Variant::null(), Variant(), Variant::date(45000.5)},
      {Variant::currency(-1), Variant(254.5), Variant(-2.5), Variant(3.5), Variant(int32_t(7)),
       Variant("12345678901234567890"), Variant::wide(std::string(70000, 'x')),
       Variant::date(1.0 / 3)},
  };
  // Values go in by position, so each row must list them in the order of the columns created
  // above.
  for (const auto& row : rows) table->AppendRecord(row);
  table->Close();
  base->CloseBase();
  {
    // Opened from the file after the connection has closed, so the values come from what was
    // written and not from the component's memory. The block closes this reader before mdbtools
    // gets the file.
    const jet::Database db = jet::Database::open(file.string());
    jet::RowCursor cursor = db.scan(db.tableDef("Skrajne"));
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(cursor.values()[5], jet::Value::text(astral));
    EXPECT_EQ(cursor.values()[6], jet::Value::text(astral + astral));
  }
  // Placed after the engine's own checks so that those run before the test depends on mdbtools.
  REQUIRE_MDBTOOLS();
  std::vector<dbtest::MdbRow> rowsRead = dbtest::mdbExport(file, "Skrajne");
  ASSERT_EQ(rowsRead.size(), rows.size());
  // Both texts were already compared through the engine above, so a fixed marker stands in for
  // them here and the rest of the row can be compared whole.
  rowsRead[0][5] = rowsRead[0][6] = "(astral)";
  // The second row gave an explicit null for TYTUL and an empty Variant for OPIS; both are
  // expected back as NULL.
  const std::vector<dbtest::MdbRow> expected = {
      {"922337203685477.5807", "255", "-32768", "-2147483648", "1", "(astral)", "(astral)",
       "2000-01-01 18:00:00"},
      {"-922337203685477.5808", "0", "32767", "2147483647", "0", dbtest::kMdbNull, dbtest::kMdbNull,
       "2023-03-15 12:00:00"},
      {"-0.0001", "254", "-2", "4", "1", "12345678901234567890", std::string(70000, 'x'),
       "1899-12-30 08:00:00"},
  };
  EXPECT_TRUE(dbtest::sameRows(rowsRead, expected));
}

class EmptyTable : public dbtest::TableTest {};

TEST_F(EmptyTable, RefusedOnAClosedTable) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  table->setTableName("FILMY");
  // The table has a name but was not opened, so the refusal rests on the open state and not on a
  // missing name.
  EXPECT_EQ(errorText<EDatabaseError>([&] { table->EmptyTable(); }), "Tabela nie jest otwarta.");
  EXPECT_FALSE(table->Active());
}

TEST_F(EmptyTable, DeletesEveryRowAndReopens) {
  struct Case {
    const char* file;
    int rows;
  };
  const Case cases[] = {
      {"default.mdb", 12}, {"default-2000.mdb", 2000},  // moved and deleted rows among them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The file name serves as the scratch folder too, which gives each catalogue a folder of its
    // own.
    REQUIRE_FIXTURE(openCatalogue(c.file, c.file));
    // Read before anything is deleted, because it predicts the number of the row added later:
    // emptying the table must not restart the counter.
    const uint32_t lastFilmId = engineTable("FILMY").lastAutoNumber;
    openTable("filmy");  // the file spells it FILMY
    ASSERT_EQ(table->RecordCount(), c.rows);
    db::TDorvanADOTable clone(nullptr);
    // The clone keeps the rows it took from the table, so after EmptyTable it is the source from
    // which they are put back.
    clone.Clone(*table);
    table->EmptyTable();
    EXPECT_TRUE(table->Active());
    // Display controls must be enabled again once the table has been reopened.
    EXPECT_FALSE(table->ControlsDisabled());
    EXPECT_EQ(table->RecordCount(), 0);
    table->First();
    EXPECT_TRUE(table->Eof());

    // The rows go back as they were, and a new one takes the next film number.
    for (clone.First(); !clone.Eof(); clone.Next()) {
      std::vector<automation::Variant> row;
      // Copies all the fields, the film number included, so the restored rows carry their old
      // numbers instead of drawing new ones.
      for (int32_t i = 0; i < clone.FieldCount(); ++i) row.push_back(clone.Fields(i).Value());
      table->AppendRecord(row);
    }
    // Default Variants leave the other fields unset, and the film number is then assigned by the
    // engine as the last number plus one.
    std::vector<automation::Variant> row(table->FieldCount());
    row[1] = automation::Variant::wide("Rejs");
    table->AppendRecord(row);
    EXPECT_EQ(table->RecordCount(), c.rows + 1);
    // The clone is closed before the table and the connection, so that nothing still uses the file
    // when the checks below read it.
    clone.Close();
    table->Close();
    base->CloseBase();

    for (const char* name : {"FILMY", "OSOBY"})
      EXPECT_EQ(dbtest::indexProblems(file, name), std::vector<std::string>{}) << name;
    // Moves on instead of leaving the test, so the index check above still covers both catalogues;
    // the requirement after the loop then deals with the absent tools once.
    if (!dbtest::haveMdbTools()) continue;
    const std::filesystem::path original =
        testsupport::fixture("catalogues/" + std::string(c.file));
    std::vector<dbtest::MdbRow> expected = dbtest::mdbExport(original, "FILMY");
    // Built as wide as an exported row and filled with NULL, so only the number, the title and the
    // Yes/No column need values.
    dbtest::MdbRow added(expected.front().size(), dbtest::kMdbNull);
    added[0] = std::to_string(lastFilmId + 1);
    added[1] = "Rejs";
    added[26] = "0";  // OBEJRZAN: a Yes/No has no NULL
    expected.push_back(added);
    std::vector<dbtest::MdbRow> rows = dbtest::mdbExport(file, "FILMY");
    // The rows were deleted and appended again, so their order in the file means nothing; sorting
    // both sides compares them as sets that keep duplicates.
    std::sort(expected.begin(), expected.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_TRUE(dbtest::sameRows(rows, expected));
    // The other table is compared with the original to show that emptying FILMY left its rows
    // alone.
    dbtest::expectSameTable(original, file, "OSOBY");
  }
  REQUIRE_MDBTOOLS();
}

// With no rows there is nothing to delete, but the caller must still get back an open table.
TEST_F(EmptyTable, AnEmptyTableStaysAsItWas) {
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  openTable("FILMY");
  table->EmptyTable();
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->RecordCount(), 0);
}

TEST_F(EmptyTable, ANameThatWouldChangeTheStatementIsRefusedAndTheTableReopened) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  // Names Jet takes but that would not read back as this one table after "DELETE FROM ".
  const char* names[] = {"Moje filmy", "FILMY;x", "FILMY-2", "x'y", "1FILMY"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(createDaoTable(name, {{"ID", 4}}));
    openTable(name);
    // Without rows there is no statement, so nothing to refuse.
    table->EmptyTable();
    EXPECT_TRUE(table->Active());

    // One row is enough to make EmptyTable need its DELETE statement, and so to reach the check of
    // the name.
    table->AppendRecord({automation::Variant(int32_t{7})});
    std::string error = errorText<EDatabaseError>([&] { table->EmptyTable(); });
    // Looks only for the table's name within the message, leaving its wording free.
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_TRUE(table->Active());
    EXPECT_FALSE(table->ControlsDisabled());
    // The refusal came before any deletion, so the row with 7 is still there after the reopening.
    EXPECT_EQ(table->RecordCount(), 1);
    table->Close();
  }
  // Read through the DAO side after all the names have been tried: FILMY must still have its 12
  // rows.
  EXPECT_EQ(base->daoDatabase()->engine().tableDef("FILMY").rowCount, 12u);
}

TEST_F(EmptyTable, WithoutAConnectionTheTableIsReopenedAndTheErrorPassesOn) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  openTable("FILMY");
  table->setConnection(nullptr);  // the open rows stay
  // Reopening needs the connection too: its error is the one the caller sees.
  EXPECT_THROW(table->EmptyTable(), EDatabaseError);
  // The controls must be released even on the path where the table could not be reopened.
  EXPECT_FALSE(table->ControlsDisabled());
  // No deletion reached the file: the count is taken from the connection's own database, which the
  // table no longer uses.
  EXPECT_EQ(base->daoDatabase()->engine().tableDef("FILMY").rowCount, 12u);
}

}  // namespace
