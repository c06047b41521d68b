// Appending rows: variants converted by column type, read back after the file is closed and
// opened again, indexes built at Close, and refused values leaving the table as it was.
#include <gtest/gtest.h>

#include <utility>

#include "ado_test_support.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "support/file_system.h"

namespace {

using adotest::connect;
using adotest::tableDataSet;
using automation::Variant;

// The form in which the Ident column reads back: braces and capitals, even when the value was
// given without braces and in small letters.
const std::string kGuid = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";

// One value for each of the 15 columns of Typy, in column order. The title at index 10 is the same
// on each call, so a second row needs another one to pass the unique index. Several values differ
// in type from what the column returns, and the tests adjust those before comparing.
std::vector<Variant> fullRow() {
  return {Variant(),  // autonumber
          Variant(true),
          Variant(int32_t(200)),
          Variant(int16_t(-5)),
          Variant(int32_t(123456)),
          Variant::currency(12345678),
          Variant(1.5),
          Variant(2.25),
          Variant::date(45000.5),
          Variant::bytes({1, 2, 3}),
          Variant::wide("Zażółć gęślą jaźń"),
          Variant::bytes(std::vector<uint8_t>(5000, 7)),
          Variant(std::string(6000, 'm')),
          Variant::wide(kGuid),
          Variant(123.45)};
}

// The three ways of handing values over: copied, moved, and in place (an open array).
enum class Handing { kCopied, kMoved, kInPlace };

class AppendRecordTest : public ::testing::TestWithParam<Handing> {
 protected:
  // Takes the row by value, so moving from it or pointing into it leaves the caller's vector
  // alone.
  static void append(ado::CustomADODataSet& table, std::vector<Variant> row) {
    switch (GetParam()) {
      case Handing::kCopied:
        table.AppendRecord(std::as_const(row));
        break;
      case Handing::kMoved:
        table.AppendRecord(std::move(row));
        break;
      case Handing::kInPlace: {
        // The pointers lead into the local `row`, which lives until this function returns, past
        // the end of the call.
        std::vector<const Variant*> values;
        for (const Variant& v : row) values.push_back(&v);
        table.AppendRecord(values);
        break;
      }
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Handings, AppendRecordTest,
                         ::testing::Values(Handing::kCopied, Handing::kMoved, Handing::kInPlace));

// The rows go in one after the other, so a cell that held a long text, a NULL or a number takes
// a text of another length or another kind next.
TEST_P(AppendRecordTest, RowsReadBackWithTheirColumnsTypes) {
  std::filesystem::path file = adotest::newTypesDatabase("append_round_trip");
  {
    // The inner scope destroys the dataset first and the connection after it, before the file is
    // opened again below.
    auto connection = connect(file);
    auto table = tableDataSet(*connection, "Typy", "mdbTypy");
    table->Open();
    append(*table, fullRow());
    // Null and Empty both give NULL.
    std::vector<Variant> nulls(15, Variant::null());
    // Whole would refuse the NULL that the other columns take.
    nulls[4] = Variant(int32_t(1));  // required
    // Ratio gets Empty where its neighbours get Null, so one row covers both.
    nulls[6] = Variant();
    append(*table, nulls);
    // Empty texts stay empty texts; numbers arrive as text or as other number types.
    append(*table,
           {Variant(), Variant(int32_t(0)), Variant("17"), Variant(2.5), Variant(std::string("-7")),
            Variant(3.25), Variant(int16_t(3)), Variant::currency(5), Variant(44000.25),
            Variant(std::string("ab")), Variant(""), Variant(std::string()), Variant::wide(""),
            Variant("12345678-9abc-def0-1234-56789abcdef0"), Variant(int32_t(-8))});
    // Short texts give way to long ones again (another title: titles are unique).
    std::vector<Variant> again = fullRow();
    again[10] = Variant::wide("Zażółć gęślą jaźń, raz jeszcze");
    append(*table, again);
    // Counted while the table is still open, so appended rows must show before Close.
    EXPECT_EQ(table->RecordCount(), 4);
    table->Close();
    EXPECT_TRUE(
        jet::checkTableIndexes(*connection->database(), connection->database()->tableDef("Typy"))
            .consistent());
  }
  // The connection flushed on the way out; a fresh opening reads the rows.
  auto connection = connect(file);
  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  table->Open();
  std::vector<std::vector<Variant>> rows = adotest::dataSetRows(*table);
  ASSERT_EQ(rows.size(), 4u);

  // Expected differences from what was handed over: the autonumber is filled in, a Byte column
  // returns a 16-bit integer, and a memo returns wide text even when given a narrow string.
  std::vector<Variant> first = fullRow();
  first[0] = Variant(int32_t(1));
  first[2] = Variant(int16_t(200));
  first[12] = Variant::wide(std::string(6000, 'm'));
  EXPECT_EQ(rows[0], first);
  // The fourth row appended gets number 4; the adjusted types at 2 and 12 carry over from above.
  first[0] = Variant(int32_t(4));
  first[10] = Variant::wide("Zażółć gęślą jaźń, raz jeszcze");
  EXPECT_EQ(rows[3], first);

  for (size_t i = 0; i < 15; ++i) {
    // Left out are the autonumber, the Yes/No column and the required Long, which hold values in
    // this row.
    if (i == 0 || i == 1 || i == 4) continue;
    EXPECT_TRUE(rows[1][i].isNull()) << i;
  }
  EXPECT_EQ(rows[1][0], Variant(int32_t(2)));
  EXPECT_EQ(rows[1][1], Variant(false));  // a Yes/No column has no NULL

  // The third row after conversion: text "17" becomes a number, 3.25 becomes 32500
  // ten-thousandths, currency 5 becomes 0.0005 in a Double column, the text "ab" becomes its two
  // bytes, and the Numeric column returns a double.
  const std::vector<Variant> third = {Variant(int32_t(3)),
                                      Variant(false),
                                      Variant(int16_t(17)),
                                      Variant(int16_t(2)),  // 2.5 rounds half to even
                                      Variant(int32_t(-7)),
                                      Variant::currency(32500),
                                      Variant(3.0),
                                      Variant(0.0005),
                                      Variant::date(44000.25),
                                      Variant::bytes({'a', 'b'}),
                                      Variant::wide(""),
                                      Variant::bytes({}),
                                      Variant::wide(""),
                                      Variant::wide(kGuid),
                                      Variant(-8.0)};
  EXPECT_EQ(rows[2], third);
}

// Each case changes one field of a row that would otherwise be accepted, so the refusal can be put
// down to that field.
TEST(AppendRecord, RefusedValuesRaiseUnderTheDataSetsNameAndAddNothing) {
  std::filesystem::path file = adotest::newTypesDatabase("append_refused");
  auto connection = connect(file);
  jet::ColumnProperties noEmptyText;
  // Set before the dataset opens; the last case in the list depends on it.
  noEmptyText.allowZeroLength = false;
  connection->database()->setColumnProperties("Typy", "Notes", noEmptyText);
  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  table->Open();
  // The one row that must remain. Its title also provokes the unique index case below.
  table->AppendRecord(fullRow());
  struct Case {
    size_t field;
    Variant value;
    std::string messageStart;
  };
  // Values lie just past a limit where there is one: 256 for a Byte, 51 characters for a length of
  // 50. 1e9 needs ten digits before the point, while precision 10 with scale 2 leaves eight. A
  // bare "mdbTypy: " checks just that the dataset's name leads the message.
  const Case cases[] = {
      {2, Variant(int32_t(256)), "mdbTypy: the value 256 does not fit the field Small"},
      {2, Variant(int32_t(-1)), "mdbTypy: the value -1 does not fit the field Small"},
      {3, Variant(int32_t(40000)), "mdbTypy: the value 40000 does not fit the field Short"},
      {4, Variant(5e9), "mdbTypy: the value 5000000000 does not fit the field Whole"},
      {4, Variant("abc"), "mdbTypy: Field Whole: "},
      {6, Variant(1e300), "mdbTypy: the value 1e+300 does not fit the field Ratio"},
      {10, Variant(std::string(51, 'x')), "mdbTypy: "},
      {10, Variant::wide("Zażółć gęślą jaźń"), "mdbTypy: "},  // the unique index holds it
      {13, Variant("not a guid"), "mdbTypy: the value \"not a guid\" does not fit the field Ident"},
      {14, Variant(1e9), "mdbTypy: the value 1000000000 does not fit the field Amount"},
      {4, Variant::null(), "mdbTypy: Field Whole is required and cannot be Null"},
      {4, Variant(), "mdbTypy: Field Whole is required and cannot be Null"},
      {12, Variant(""), "mdbTypy: Field Notes does not allow a zero-length string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageStart);
    std::vector<Variant> row = fullRow();
    // Without a fresh title the unique index would refuse each row and hide the reason under test.
    // The case value is assigned afterwards, so cases for field 10 still replace it.
    row[10] = Variant::wide("another title");
    row[c.field] = c.value;
    try {
      table->AppendRecord(row);
      ADD_FAILURE() << "appended";
    } catch (const ado::EDatabaseError& e) {
      // Compares the beginning only, as the rest of some messages is not fixed by the table of
      // cases.
      EXPECT_EQ(std::string(e.what()).substr(0, c.messageStart.size()), c.messageStart) << e.what();
    }
    EXPECT_EQ(table->RecordCount(), 1);
  }
  // Too many and too few values.
  std::vector<Variant> longer = fullRow();
  // 16 and 14 values against 15 columns: the count must match exactly, and a missing last value is
  // not taken as NULL.
  longer.push_back(Variant(int32_t(1)));
  std::vector<Variant> shorter = fullRow();
  shorter.pop_back();
  for (const auto* row : {&longer, &shorter}) {
    EXPECT_THROW(table->AppendRecord(*row), ado::EDatabaseError);
  }
  EXPECT_EQ(table->RecordCount(), 1);
  table->Close();
  // After the refusals the indexes must still agree with the single row, with no entry left from a
  // row that was turned down.
  EXPECT_TRUE(
      jet::checkTableIndexes(*connection->database(), connection->database()->tableDef("Typy"))
          .consistent());
}

// NULLs the provider lets through although the field is required: a required autonumber numbers
// a NULL, and a required Yes/No, which has no NULL, stores No for it.
TEST(AppendRecord, ARequiredAutonumberOrYesNoTakesNull) {
  std::filesystem::path file = adotest::newTypesDatabase("append_let_through");
  auto connection = connect(file);
  jet::Database& db = *connection->database();
  jet::ColumnProperties required;
  required.required = true;
  db.setColumnProperties("Typy", "Id", required);
  db.setColumnProperties("Typy", "Flag", required);
  const jet::TableDef stored = db.tableDef("Typy");
  ASSERT_EQ(stored.findColumn("Id")->properties.required, true);
  ASSERT_EQ(stored.findColumn("Flag")->properties.required, true);

  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  table->Open();
  std::vector<Variant> row = fullRow();
  row[1] = Variant::null();
  table->AppendRecord(row);
  row[0] = Variant::null();
  row[1] = Variant();
  row[10] = Variant::wide("drugi");
  table->AppendRecord(row);
  table->Close();
  const std::vector<std::vector<Variant>> rows = adotest::engineRows(db, "Typy");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant(int32_t(1)));
  EXPECT_EQ(rows[0][1], Variant(false));
  EXPECT_EQ(rows[1][0], Variant(int32_t(2)));
  EXPECT_EQ(rows[1][1], Variant(false));
}

TEST(AppendRecord, ReadOnlyDataSetTakesNoRows) {
  std::filesystem::path file = adotest::newTypesDatabase("append_read_only");
  auto connection = connect(file);
  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  // The lock type is chosen before Open; the refusal then comes from AppendRecord, not from
  // opening.
  table->setLockType(ado::LockType::ltReadOnly);
  table->Open();
  try {
    table->AppendRecord(fullRow());
    ADD_FAILURE() << "appended";
  } catch (const ado::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "mdbTypy: Cannot modify a read-only dataset");
  }
}

TEST(AppendRecord, ClonedCatalogueRowsGoBackIntoTheEmptiedTable) {
  // The road of a patch without the restructuring: clone, empty, append every row back.
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/default.mdb"), "append_catalogue");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  jet::Database& db = *connection->database();
  auto films = tableDataSet(*connection, "FILMY");
  // No table name: the fields and rows come from the Clone call.
  auto clone = tableDataSet(*connection, "", "mdbClone");
  films->Open();
  clone->Clone(*films);
  // The source is closed while its table is emptied and opened again to take the rows.
  films->Close();
  connection->Execute("DELETE FROM FILMY");
  films->Open();
  std::vector<Variant> values;
  for (clone->First(); !clone->Eof(); clone->Next()) {
    // The vector is reused, so it must be cleared or the second row would carry twice the values.
    values.clear();
    for (int32_t i = 0; i < clone->FieldCount(); ++i) values.push_back(clone->Fields(i).Value());
    films->AppendRecord(values);
  }
  EXPECT_EQ(films->RecordCount(), clone->RecordCount());
  films->Close();
  EXPECT_TRUE(jet::checkTableIndexes(db, db.tableDef("FILMY")).consistent());
  films->Open();
  // Compares order as well as content, so the rows must come back in the sequence in which they
  // were appended.
  EXPECT_EQ(adotest::dataSetRows(*films), adotest::dataSetRows(*clone));
}

// Appends whose finishing cannot be written, here because the file may grow no further once
// more rows went in than the engine's cache holds: whoever finishes them says so, under the
// dataset's name, instead of closing or emptying the table as if they were in it.
TEST(AppendRecord, AppendsThatCannotBeFinishedFailWhateverFinishesThem) {
  enum class Finisher { kDataSetClose, kConnectionClose, kDeleteAll };
  for (Finisher finisher :
       {Finisher::kDataSetClose, Finisher::kConnectionClose, Finisher::kDeleteAll}) {
    SCOPED_TRACE(int(finisher));
    std::filesystem::path file =
        adotest::newTypesDatabase("append_unfinished_" + std::to_string(int(finisher)));
    auto connection = connect(file);
    auto table = tableDataSet(*connection, "Typy", "mdbTypy");
    table->Open();
    std::vector<Variant> row = fullRow();
    row[12] = Variant::wide(std::string(4000, 'm'));
    for (int32_t i = 0; i < 6000; ++i) {
      row[10] = Variant::wide("tytuł " + std::to_string(i));
      table->AppendRecord(row);
    }
    std::string message;
    {
      testsupport::FileSizeLimit limit(std::filesystem::file_size(file));
      switch (finisher) {
        case Finisher::kDataSetClose:
          message = adotest::errorOf([&] { table->Close(); });
          break;
        case Finisher::kConnectionClose:
          message = adotest::errorOf([&] { connection->Close(); });
          break;
        case Finisher::kDeleteAll:
          message = adotest::errorOf([&] { connection->Execute("DELETE FROM Typy"); });
          break;
      }
    }
    // A DELETE is the connection's: its error goes under the connection's name.
    const std::string by = finisher == Finisher::kDeleteAll ? "dbFilm: " : "mdbTypy: ";
    EXPECT_EQ(message.rfind(by, 0), 0u) << message;
  }
}

}  // namespace
