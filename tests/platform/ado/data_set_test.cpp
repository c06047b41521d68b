// The dataset on a table: opening, field and index definitions, navigation, emptying through the
// connection, and the component rules (names in errors, the inactive check, controls, links).
#include <gtest/gtest.h>

#include "ado_test_support.h"
#include "jet/error.h"

namespace {

using ado::EDatabaseError;
using ado::FieldType;
using adotest::connect;
using adotest::errorOf;
using adotest::tableDataSet;

// Unlike a fixed catalogue, the fixture is chosen per test: default-2000.mdb for the long walk,
// default.mdb where the tests count on its 12 films and 25 people.
std::filesystem::path catalogueCopy(const std::string& fixture, const std::string& scratch) {
  return testsupport::writableCopy(testsupport::fixture("catalogues/" + fixture), scratch);
}

TEST(DataSet, WalksEveryRowWithTheEnginesValues) {
  std::filesystem::path file = catalogueCopy("default-2000.mdb", "walk");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "filmy");  // letter case of the name ignored
  films->Open();
  ASSERT_TRUE(films->Active());
  // Read from the engine without going through the dataset, so the two can be compared. Opening
  // does not change these rows, so reading them after Open is fine.
  std::vector<std::vector<automation::Variant>> expected =
      adotest::engineRows(*connection->database(), "FILMY");
  EXPECT_EQ(films->RecordCount(), int32_t(expected.size()));
  EXPECT_EQ(films->FieldCount(), 43);
  // Open stands on the first row.
  ASSERT_FALSE(films->Eof());
  EXPECT_EQ(films->Fields(0).Value(), expected.front().front());
  // Leaves the dataset past its last row, which the checks after the loop depend on.
  std::vector<std::vector<automation::Variant>> rows = adotest::dataSetRows(*films);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // ASSERT rather than EXPECT: the first differing row ends the test instead of filling the log
    // with thousands of values.
    ASSERT_EQ(rows[r], expected[r]) << "row " << r;
  }
  // Past the end nothing moves and every field reads Null.
  films->Next();
  EXPECT_TRUE(films->Eof());
  EXPECT_TRUE(films->Fields(1).IsNull());
  // First starts again.
  films->First();
  // The same field read Null a moment ago, so this shows that First loaded the row again and did
  // not just clear Eof.
  EXPECT_EQ(films->Fields(1).Value(), expected.front()[1]);
}

TEST(DataSet, FieldValuesHaveTheirVariantTypes) {
  std::filesystem::path file = catalogueCopy("default.mdb", "variant_types");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  // Sets the command type explicitly, so the test also covers opening a table by cmdTableDirect.
  films->command().Type = ado::CommandType::cmdTableDirect;
  films->Open();
  // The first row holds a value in every field.
  using automation::VarType;
  // A memo (AKTORZY) reads as the same wide string type as a short text (T_ORG), while a 16-bit
  // number keeps its own type and is not widened to kI4.
  const std::pair<const char*, VarType> cases[] = {
      {"FILM_ID", VarType::kI4},      {"T_ORG", VarType::kWString}, {"ILOSC_CD", VarType::kI2},
      {"AKTORZY", VarType::kWString}, {"DATA_DOD", VarType::kDate}, {"OBEJRZAN", VarType::kBool},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    ado::Field* field = films->FindField(name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Value().type(), type);
  }
  // Compares pointers: both spellings must find the same field object. The next line is needed
  // because two null results would be equal as well.
  EXPECT_EQ(films->FindField("ser_id"), films->FindField("SER_ID"));
  EXPECT_NE(films->FindField("ser_id"), nullptr);
  EXPECT_EQ(films->FindField("NIEMA"), nullptr);
}

TEST(DataSet, FieldDefsShowEachColumnTypeAsThePlatformDoes) {
  std::filesystem::path file = adotest::newTypesDatabase("field_defs");
  auto connection = connect(file);
  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  table->Open();
  struct Expected {
    const char* name;
    FieldType type;
    int32_t size;
    uint32_t attributes;
  };
  const uint32_t fixed = ado::faFixed;
  // Listed in column order, since the loop compares by position. Size depends on the type:
  // characters for Title, bytes for Raw, the four decimals of a currency for Money, and for Ident
  // the 38 characters of a GUID in braces (32 digits, 4 hyphens, 2 braces). Plain numbers, dates,
  // memos and blobs have 0.
  const Expected expected[] = {
      {"Id", FieldType::ftAutoInc, 0, fixed},
      {"Flag", FieldType::ftBoolean, 0, fixed},
      {"Small", FieldType::ftWord, 0, fixed},
      {"Short", FieldType::ftSmallint, 0, fixed},
      {"Whole", FieldType::ftInteger, 0, fixed | ado::faRequired},
      {"Money", FieldType::ftBCD, 4, fixed},
      {"Ratio", FieldType::ftFloat, 0, fixed},
      {"Real", FieldType::ftFloat, 0, fixed},
      {"Stamp", FieldType::ftDateTime, 0, fixed},
      {"Raw", FieldType::ftVarBytes, 16, 0},
      {"Title", FieldType::ftWideString, 50, 0},
      {"Picture", FieldType::ftBlob, 0, 0},
      {"Notes", FieldType::ftMemo, 0, 0},
      {"Ident", FieldType::ftGuid, 38, fixed},
      {"Amount", FieldType::ftFMTBcd, 2, fixed},
  };
  ado::FieldDefs& defs = table->FieldDefs();
  // Must stop the test on a mismatch, because the loop indexes expected by the count of the
  // definitions.
  ASSERT_EQ(defs.Count(), int32_t(std::size(expected)));
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(defs[i].Name, e.name);
    EXPECT_EQ(defs[i].DataType, e.type);
    EXPECT_EQ(defs[i].Size, e.size);
    EXPECT_EQ(defs[i].Attributes, e.attributes);
    // The live fields have to agree with the definitions in name, type and size, so both are held
    // against the same entry.
    EXPECT_EQ(table->Fields(i).Name(), e.name);
    EXPECT_EQ(table->Fields(i).DataType(), e.type);
    EXPECT_EQ(table->Fields(i).Size(), e.size);
  }
  // Without BCD, currency and decimals are plain numbers.
  table->Close();
  // Set while the table is closed, because the field types are settled at Open. Entry 5 is Money
  // and entry 14 is Amount, which were ftBCD and ftFMTBcd before.
  table->EnableBCD = false;
  table->Open();
  EXPECT_EQ(table->FieldDefs()[5].DataType, FieldType::ftCurrency);
  EXPECT_EQ(table->FieldDefs()[14].DataType, FieldType::ftFloat);
  // FieldDefs stay after Close; the fields go.
  table->Close();
  EXPECT_EQ(table->FieldDefs().Count(), 15);
  EXPECT_EQ(table->FieldCount(), 0);
}

TEST(DataSet, IndexDefsCarryFieldsAndOptions) {
  std::filesystem::path file = adotest::newTypesDatabase("index_defs");
  auto connection = connect(file);
  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  // Open must throw this definition away and rebuild the list from the table. If it stayed, the
  // count below would be 5 instead of 4.
  table->IndexDefs().Add("stale", "X", 0);
  table->Open();
  struct Expected {
    const char* name;
    const char* fields;
    uint32_t options;
  };
  const Expected expected[] = {
      {"PrimaryKey", "Id", ado::ixPrimary | ado::ixUnique},
      {"Title", "Title", ado::ixUnique},
      {"Stamp", "Stamp", ado::ixDescending},
      {"Pair", "Whole;Short", 0},  // only the first column's order counts
  };
  ado::IndexDefs& defs = table->IndexDefs();
  ASSERT_EQ(defs.Count(), int32_t(std::size(expected)));
  // Looked up by name, so the order in which the engine lists its indexes does not matter.
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    bool found = false;
    for (int32_t i = 0; i < defs.Count(); ++i) {
      if (defs[i].Name != e.name) continue;
      found = true;
      EXPECT_EQ(defs[i].Fields, e.fields);
      EXPECT_EQ(defs[i].Options, e.options);
    }
    // Without this check an index missing from the list would pass unnoticed, since the inner loop
    // would compare nothing.
    EXPECT_TRUE(found);
  }
}

TEST(DataSet, CatalogueIndexDefsMatchItsIndexes) {
  std::filesystem::path file = catalogueCopy("default.mdb", "catalogue_indexes");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  films->Open();
  ado::IndexDefs& defs = films->IndexDefs();
  ASSERT_EQ(defs.Count(), 10);
  for (int32_t i = 0; i < defs.Count(); ++i) {
    SCOPED_TRACE(defs[i].Name);
    if (defs[i].Name == "PrimaryKey") {
      EXPECT_EQ(defs[i].Fields, "FILM_ID");
      EXPECT_EQ(defs[i].Options, uint32_t(ado::ixPrimary | ado::ixUnique));
    } else {
      // Apart from the primary key, each index of this table carries the name of the one column it
      // covers and has no options, so it is neither unique nor descending.
      EXPECT_EQ(defs[i].Fields, defs[i].Name);
      EXPECT_EQ(defs[i].Options, 0u);
    }
  }
}

TEST(DataSet, OpenFailuresSayWhatIsWrongUnderTheDataSetsName) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("access/queryTestV2000.mdb"), "open_errors");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  // Never opened. A dataset tied to it must fail differently from one with no connection at all,
  // which the first two cases tell apart.
  ado::Connection closed;

  ado::CustomADODataSet noConnection;
  noConnection.setName("mdbFilmy");
  noConnection.command().CommandText = "Table1";
  noConnection.command().Type = ado::CommandType::cmdTable;
  EXPECT_EQ(errorOf([&] { noConnection.Open(); }),
            "mdbFilmy: Missing Connection or ConnectionString");

  auto onClosed = tableDataSet(closed, "Table1");
  EXPECT_EQ(errorOf([&] { onClosed->Open(); }),
            "mdbFilmy: Cannot open table Table1: the connection is closed");

  auto missing = tableDataSet(*connection, "NIEMA");
  EXPECT_EQ(errorOf([&] { missing->Open(); }),
            "mdbFilmy: Table NIEMA does not exist in " + file.string());

  // The name exists in the file but belongs to a query. The error must therefore differ from that
  // for a missing table; just its start is checked here.
  auto view = tableDataSet(*connection, "SelectQuery");
  EXPECT_NE(errorOf([&] { view->Open(); }).find("mdbFilmy: SelectQuery in "), std::string::npos);

  auto unnamed = tableDataSet(*connection, "");
  EXPECT_EQ(errorOf([&] { unnamed->Open(); }), "mdbFilmy: No table name given");

  auto text = tableDataSet(*connection, "SELECT * FROM Table1");
  // Refused for its command type, although the query itself names a table that exists.
  text->command().Type = ado::CommandType::cmdText;
  EXPECT_NE(errorOf([&] { text->Open(); }).find("mdbFilmy: Only a table"), std::string::npos);

  // A failed open must leave nothing half done: the dataset is still closed and holds no fields.
  for (auto* dataSet : {&noConnection, onClosed.get(), missing.get(), view.get(), text.get()}) {
    EXPECT_FALSE(dataSet->Active());
    EXPECT_EQ(dataSet->FieldCount(), 0);
  }
  // A component without a name gives the text alone.
  missing->setName("");
  EXPECT_EQ(errorOf([&] { missing->Open(); }), "Table NIEMA does not exist in " + file.string());
}

TEST(DataSet, ClosedDataSetRefusesRowOperations) {
  ado::CustomADODataSet dataSet;
  dataSet.setName("mdbClone");
  const std::string closed = "mdbClone: Cannot perform this operation on a closed dataset";
  EXPECT_EQ(errorOf([&] { dataSet.First(); }), closed);
  EXPECT_EQ(errorOf([&] { dataSet.Next(); }), closed);
  EXPECT_EQ(errorOf([&] { dataSet.RecordCount(); }), closed);
  EXPECT_EQ(errorOf([&] { dataSet.AppendRecord(std::vector<automation::Variant>{}); }), closed);
  // Fields does not check for a closed dataset. Index 0 is simply outside an empty list, so the
  // list error comes instead of the closed one.
  EXPECT_EQ(errorOf([&] { dataSet.Fields(0); }), "mdbClone: List index out of bounds (0)");
  // Eof is the exception and answers true without an error, so a loop that runs until Eof does
  // nothing on a closed dataset.
  EXPECT_TRUE(dataSet.Eof());
}

TEST(DataSet, EmptyingThroughTheConnectionThenReopeningShowsNoRows) {
  std::filesystem::path file = catalogueCopy("default.mdb", "empty_table");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  films->Open();
  EXPECT_EQ(films->RecordCount(), 12);
  films->DisableControls();
  films->Close();
  // The table name goes into the statement without brackets, which works for FILMY. A name with a
  // blank would need them, as Execute refuses it otherwise.
  connection->Execute("DELETE FROM " + films->command().CommandText);
  films->EnableControls();
  films->Open();
  EXPECT_EQ(films->RecordCount(), 0);
  EXPECT_TRUE(films->Eof());
  EXPECT_EQ(films->FieldCount(), 43);
  // The disable made before Close and the enable made while closed cancel out, so the count is
  // kept across closing and reopening.
  EXPECT_FALSE(films->ControlsDisabled());
  // The other table is untouched.
  auto people = tableDataSet(*connection, "OSOBY", "mdbOsoby");
  people->Open();
  EXPECT_EQ(people->RecordCount(), 25);
  EXPECT_EQ(adotest::dataSetRows(*people).size(), 25u);
}

TEST(DataSet, EmptyingAnOpenTableLeavesTheDataSetPastItsEnd) {
  std::filesystem::path file = catalogueCopy("default.mdb", "empty_open");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  films->Open();
  ASSERT_FALSE(films->Eof());
  // The rows go while the dataset stands on the first of them. With no Close or First in between,
  // Eof and RecordCount must already follow the table.
  connection->Execute("DELETE FROM FILMY");
  EXPECT_TRUE(films->Eof());
  EXPECT_EQ(films->RecordCount(), 0);
  films->First();
  EXPECT_TRUE(films->Eof());
}

TEST(DataSet, CheckInactiveRefusesAnOpenDataSetAtRunTimeOnly) {
  std::filesystem::path file = catalogueCopy("default.mdb", "check_inactive");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  films->CheckInactive();  // closed: nothing to say
  films->Open();
  EXPECT_EQ(errorOf([&] { films->CheckInactive(); }),
            "mdbFilmy: Cannot perform this operation on an open dataset");
  EXPECT_TRUE(films->Active());
  films->setDesigning(true);
  films->CheckInactive();
  EXPECT_FALSE(films->Active());
  // Design mode is switched off again so that the updating flag alone accounts for the second
  // closing.
  films->setDesigning(false);
  films->setActive(true);
  films->setUpdating(true);
  films->CheckInactive();
  EXPECT_FALSE(films->Active());
}

TEST(DataSet, ConnectionChangesKeepAnOpenDataSetOpen) {
  std::filesystem::path file = catalogueCopy("default.mdb", "connection_change");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  ado::Connection other;
  auto films = tableDataSet(*connection, "FILMY");
  films->Open();
  // Leaves the connection's client list but keeps the dataset's hold on its table, so all 12 rows
  // can still be read afterwards.
  films->setConnectionObject(nullptr);
  EXPECT_TRUE(connection->clients().empty());
  EXPECT_TRUE(films->Active());
  EXPECT_EQ(adotest::dataSetRows(*films).size(), 12u);
  // The new connection was never opened, yet it can take the dataset as a client.
  films->setConnectionObject(&other);
  EXPECT_EQ(other.clients().size(), 1u);
  EXPECT_EQ(films->connection(), &other);
}

TEST(DataSet, PlainSettingsKeepWhatIsSet) {
  ado::CustomADODataSet dataSet;
  EXPECT_EQ(dataSet.lockType(), ado::LockType::ltOptimistic);
  EXPECT_EQ(dataSet.cursorType(), ado::CursorType::ctKeyset);
  dataSet.setLockType(ado::LockType::ltReadOnly);
  dataSet.setCursorType(ado::CursorType::ctStatic);
  EXPECT_EQ(dataSet.lockType(), ado::LockType::ltReadOnly);
  EXPECT_EQ(dataSet.cursorType(), ado::CursorType::ctStatic);

  dataSet.DisableControls();
  dataSet.DisableControls();
  // Disabling is counted: after two disables and one enable the count is 1, so the controls are
  // still off.
  dataSet.EnableControls();
  EXPECT_TRUE(dataSet.ControlsDisabled());
  dataSet.EnableControls();
  dataSet.EnableControls();  // more enables than disables do not go below zero
  EXPECT_FALSE(dataSet.ControlsDisabled());
  // Proves the floor at zero. Had the extra enable taken the count to -1, this disable would bring
  // it to 0 and the controls would count as enabled.
  dataSet.DisableControls();
  EXPECT_TRUE(dataSet.ControlsDisabled());

  ado::DataSource source;
  // The two links are separate: pointing a source at the dataset does not make it the dataset's
  // own source. SetDataSource sets that one, and masterDataSource returns the same pointer.
  source.setDataSet(&dataSet);
  EXPECT_EQ(dataSet.GetDataSource(), nullptr);
  dataSet.SetDataSource(&source);
  EXPECT_EQ(dataSet.GetDataSource(), &source);
  EXPECT_EQ(dataSet.masterDataSource(), &source);
  EXPECT_EQ(source.DataSet(), &dataSet);
}

// Field and index definitions answer an index outside them with the list error, whether the
// list is read or changed.
TEST(DataSet, FieldAndIndexDefsRefuseAnIndexOutsideThem) {
  ado::FieldDefs fields;
  fields.Add("FILM_ID", ado::FieldType::ftAutoInc);
  ado::IndexDefs indexes;
  indexes.Add("FILM_ID", "FILM_ID", 0);
  // The const references pick the const operator[], so reading and changing access are both
  // tested.
  const ado::FieldDefs& readFields = fields;
  const ado::IndexDefs& readIndexes = indexes;
  EXPECT_EQ(fields[0].Name, "FILM_ID");
  EXPECT_EQ(readIndexes[0].Fields, "FILM_ID");
  // With one entry in each list, 0 is the sole valid index. -1 lies just below the range and 1,
  // equal to the count, just above it.
  for (int32_t outside : {-1, 1}) {
    SCOPED_TRACE(outside);
    const std::string error = "List index out of bounds (" + std::to_string(outside) + ")";
    EXPECT_EQ(errorOf([&] { fields[outside]; }), error);
    EXPECT_EQ(errorOf([&] { readFields[outside]; }), error);
    EXPECT_EQ(errorOf([&] { indexes[outside]; }), error);
    EXPECT_EQ(errorOf([&] { readIndexes[outside]; }), error);
  }
}

}  // namespace
