// Clones: a snapshot of the source's rows that outlives emptying and restructuring the source's
// table, in memory or spilled to a temporary file.
#include <gtest/gtest.h>

#include "ado_test_support.h"
#include "jet/error.h"
#include "platform/ado/row_feed.h"
#include "tools/mkcatalog/catalogue.h"

namespace {

using adotest::connect;
using adotest::tableDataSet;

// `threshold` is passed to setSpillThreshold, and `spills` is the state expected after cloning.
struct SpillCase {
  const char* label;
  size_t threshold;
  bool spills;
};

void PrintTo(const SpillCase& c, std::ostream* out) {
  *out << c.label;
}

class CloneTest : public ::testing::TestWithParam<SpillCase> {};

// The reference rows are read by the engine before anything is cloned or deleted, and both the
// clone and its own clone are compared with them.
TEST_P(CloneTest, KeepsEveryRowOfTheSourceWhileTheTableIsEmptied) {
  const SpillCase& c = GetParam();
  // Deleted and moved rows, memos inline and on long-value pages.
  std::filesystem::path file = testsupport::writableCopy(
      testsupport::fixture("catalogues/default-2000.mdb"), std::string("clone_") + c.label);
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  std::vector<std::vector<automation::Variant>> before =
      adotest::engineRows(*connection->database(), "FILMY");

  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  clone->setSpillThreshold(c.threshold);
  films->Open();
  films->Next();  // the clone takes every row whatever the source's position
  clone->Clone(*films);
  EXPECT_EQ(clone->spilled(), c.spills);
  EXPECT_TRUE(clone->Active());
  EXPECT_TRUE(clone->isClone());
  EXPECT_EQ(clone->lockType(), films->lockType());

  films->Close();
  connection->Execute("DELETE FROM FILMY");
  // Stops here if the table still has rows, since the comparisons below would then prove nothing
  // about independence.
  ASSERT_EQ(connection->database()->tableDef("FILMY").rowCount, 0u);

  EXPECT_EQ(clone->RecordCount(), int32_t(before.size()));
  ASSERT_EQ(clone->FieldCount(), 43);
  EXPECT_EQ(clone->Fields(5).Name(), "KRAJ");
  // Looked up in small letters: field names are found whatever their case.
  EXPECT_EQ(clone->FindField("aktorzy")->DataType(), ado::FieldType::ftMemo);
  EXPECT_EQ(clone->FieldDefs().Count(), 43);
  // Walked twice: First starts the snapshot over.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::vector<automation::Variant>> rows = adotest::dataSetRows(*clone);
    // Sizes must agree first, or the loop could index past the shorter list.
    ASSERT_EQ(rows.size(), before.size());
    for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], before[r]) << "row " << r;
  }

  // A clone of the clone holds the same rows.
  auto second = tableDataSet(*connection, "", "mdbClone2");
  second->setSpillThreshold(c.threshold);
  // The lock type can be given to Clone; the first clone was given none and took that of its
  // source.
  second->Clone(*clone, ado::LockType::ltReadOnly);
  EXPECT_EQ(second->lockType(), ado::LockType::ltReadOnly);
  EXPECT_EQ(adotest::dataSetRows(*second), before);

  // Closing drops the spill state and the fields, so the count falls from 43 to 0.
  clone->Close();
  EXPECT_FALSE(clone->Active());
  EXPECT_FALSE(clone->spilled());
  EXPECT_EQ(clone->FieldCount(), 0);
}

// A field read again on the same row, before or after the others, gives its value again: the
// clone's own copy of a text is not given away by the first reading.
TEST_P(CloneTest, AFieldReadTwiceOnARowGivesItsValueBothTimes) {
  const SpillCase& c = GetParam();
  std::filesystem::path file = testsupport::writableCopy(
      testsupport::fixture("catalogues/default.mdb"), std::string("clone_twice_") + c.label);
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  const std::vector<std::vector<automation::Variant>> before =
      adotest::engineRows(*connection->database(), "FILMY");
  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  clone->setSpillThreshold(c.threshold);
  films->Open();
  clone->Clone(*films);
  size_t r = 0;
  for (clone->First(); !clone->Eof(); clone->Next(), ++r) {
    ASSERT_LT(r, before.size());
    for (int32_t i = 0; i < clone->FieldCount(); ++i) {
      EXPECT_EQ(clone->Fields(i).Value(), before[r][size_t(i)]) << "row " << r << " field " << i;
    }
    for (int32_t i = clone->FieldCount() - 1; i >= 0; --i) {
      EXPECT_EQ(clone->Fields(i).Value(), before[r][size_t(i)]) << "row " << r << " field " << i;
    }
  }
  EXPECT_EQ(r, before.size());
}

// The limits cover three paths: 64 << 20 is too high to reach, 1 is passed by the first row, and
// 65536 is crossed partway. The label becomes part of the test name, so it may hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Thresholds, CloneTest,
                         ::testing::Values(SpillCase{"in_memory", size_t(64) << 20, false},
                                           SpillCase{"every_row_spilled", 1, true},
                                           SpillCase{"spilled_midway", 65536, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Clone, SurvivesDroppedAndAddedColumns) {
  // A catalogue our engine wrote, whose structure the engine can change.
  std::filesystem::path file = testsupport::scratchDir("clone_restructure") / "kino.mdb";
  mkcatalog::CatalogueOptions options;
  options.films = 300;
  options.seed = 5;
  mkcatalog::writeCatalogue(file.string(), options);
  auto connection = connect(file);
  jet::Database& db = *connection->database();
  std::vector<std::vector<automation::Variant>> before = adotest::engineRows(db, "FILMY");

  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  // Low enough that the 300 films are meant to pass it; this test compares the rows and does not
  // ask whether they spilled.
  clone->setSpillThreshold(4096);
  films->Open();
  clone->Clone(*films);
  // The source is closed before its table is emptied and its columns change, then opened again to
  // pick up the new structure.
  films->Close();
  connection->Execute("DELETE FROM FILMY");
  db.dropColumn("FILMY", "KRAJ");
  db.dropColumn("FILMY", "AKTORZY");  // its memo pages are released
  jet::ColumnSpec added;
  added.name = "NOWA";
  added.type = jet::ColumnType::kMemo;
  db.addColumn("FILMY", added);
  films->Open();
  // 43 fields less two dropped plus one added.
  EXPECT_EQ(films->FieldCount(), 42);
  // New long values may take the pages the dropped memo gave back.
  std::vector<automation::Variant> row(42, automation::Variant::null());
  // The added memo is the last column; the other 41 cells stay NULL.
  row.back() = automation::Variant::wide(std::string(30000, 'n'));
  films->AppendRecord(row);
  films->Close();

  // The clone keeps the fields of the moment it was made, KRAJ at position 5 included.
  EXPECT_EQ(clone->FieldCount(), 43);
  EXPECT_EQ(clone->FindField("KRAJ")->Index(), 5);
  EXPECT_EQ(adotest::dataSetRows(*clone), before);
}

TEST(Clone, LargeCellsReadBackWhole) {
  // Rows far larger than one read of the temporary file.
  std::filesystem::path file = adotest::newTypesDatabase("clone_large");
  auto connection = connect(file);
  auto table = tableDataSet(*connection, "Typy", "mdbTypy");
  table->Open();
  // Empty and tiny cells stand between ones of 3 and 2 MiB, so a wrong length in one row would
  // shift the rows after it.
  const size_t sizes[] = {0, 1, 3 << 20, 100, 2 << 20};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Cells left Empty become NULL. Whole is set because it is required, and the title varies
    // because it is unique.
    std::vector<automation::Variant> row(15);
    row[4] = int32_t(i);
    row[10] = automation::Variant::wide("t" + std::to_string(i));
    // Each picture is filled with its row number plus one, so the 100 bytes of row 3 are all 4 and
    // cannot pass for another row's.
    row[11] = automation::Variant::bytes(std::vector<uint8_t>(sizes[i], uint8_t(i + 1)));
    table->AppendRecord(row);
  }
  auto clone = tableDataSet(*connection, "", "mdbClone");
  clone->setSpillThreshold(4096);
  clone->Clone(*table);
  ASSERT_TRUE(clone->spilled());
  size_t i = 0;
  for (clone->First(); !clone->Eof(); clone->Next(), ++i) {
    // Guards the lookup in `sizes` should the clone return too many rows; the count after the loop
    // catches too few.
    ASSERT_LT(i, std::size(sizes));
    const automation::Variant& picture = clone->Fields(11).Value();
    EXPECT_EQ(picture.asBytes(), std::vector<uint8_t>(sizes[i], uint8_t(i + 1))) << i;
    EXPECT_EQ(clone->Fields(4).Value(), automation::Variant(int32_t(i)));
  }
  EXPECT_EQ(i, std::size(sizes));
}

TEST(Clone, TakesNoRowsOfItsOwnAndNeedsAnOpenSource) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/default-0.mdb"), "clone_rules");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  try {
    clone->Clone(*films);
    ADD_FAILURE() << "a closed source was cloned";
  } catch (const ado::EDatabaseError& e) {
    // The message carries the name of the closed source, not that of the clone.
    EXPECT_STREQ(e.what(), "mdbFilmy: Cannot perform this operation on a closed dataset");
  }
  films->Open();
  clone->Clone(*films);
  // This catalogue has no films, so the clone is open and at its end at once, yet has its fields.
  EXPECT_EQ(clone->RecordCount(), 0);
  EXPECT_TRUE(clone->Eof());
  EXPECT_EQ(clone->FieldCount(), films->FieldCount());
  // One value for each field, so the refusal is not about the number of values.
  std::vector<automation::Variant> row(size_t(clone->FieldCount()));
  EXPECT_THROW(clone->AppendRecord(row), ado::EDatabaseError);
  // A dataset cannot be its own source.
  EXPECT_THROW(clone->Clone(*clone), ado::EDatabaseError);
  // Closing the connection closes the clone too.
  connection->Close();
  EXPECT_FALSE(clone->Active());
}

// --- A clone over rows read elsewhere ---

// Rows handed over from a list; after the last one, a failure when told to.
class ListFeed : public ado::RowFeed {
 public:
  explicit ListFeed(std::vector<std::vector<automation::Variant>> rows, bool failAtEnd = false)
      : rows_(std::move(rows)), failAtEnd_(failAtEnd) {}
  // Returns a pointer into `rows_`, valid as long as the feed lives, and null once the list is
  // used up. Further calls at the end give the same answer again, or throw again when `failAtEnd_`
  // is set.
  const std::vector<automation::Variant>* next() override {
    if (at_ < rows_.size()) return &rows_[at_++];
    // An engine error, not an EDatabaseError, so that the tests can see the dataset translate it.
    if (failAtEnd_) throw jet::Error(jet::ErrorCode::kIo, "kino.mdb: cannot read page 7");
    return nullptr;
  }

 private:
  std::vector<std::vector<automation::Variant>> rows_;
  bool failAtEnd_;
  // Index of the next row to hand out; it never goes back, so the feed serves its rows once.
  size_t at_ = 0;
};

TEST(Clone, OverAFeedReadsItsRowsOnceWithTheSourcesFields) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/default-2000.mdb"), "clone_feed");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  const std::vector<std::vector<automation::Variant>> before =
      adotest::engineRows(*connection->database(), "FILMY");

  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  films->Open();
  // The test keeps its own shared pointer so that it can count the owners at the end.
  auto feed = std::make_shared<ListFeed>(before);
  clone->Clone(*films, feed);
  EXPECT_TRUE(clone->Active());
  EXPECT_TRUE(clone->isClone());
  EXPECT_FALSE(clone->spilled());
  // Asked before the walk, when the rows have not yet been read through.
  EXPECT_EQ(clone->RecordCount(), films->RecordCount());
  EXPECT_EQ(clone->FieldCount(), 43);
  EXPECT_EQ(clone->FindField("aktorzy")->DataType(), ado::FieldType::ftMemo);
  // The source may close and lose its rows, because the clone reads from the feed.
  films->Close();
  connection->Execute("DELETE FROM FILMY");

  // First on the first row is allowed; after a Next the rows are gone.
  EXPECT_EQ(adotest::dataSetRows(*clone), before);
  // dataSetRows has already called First and walked to the end, so this second First would need
  // rows that are gone.
  EXPECT_EQ(adotest::errorOf([&] { clone->First(); }),
            "mdbClone: The rows of this clone can be read only once, front to back");
  // 43 values fit the field count, which leaves the clone itself as the reason for refusal.
  std::vector<automation::Variant> row(43);
  EXPECT_THROW(clone->AppendRecord(row), ado::EDatabaseError);
  auto second = tableDataSet(*connection, "", "mdbClone2");
  EXPECT_THROW(second->Clone(*clone), ado::EDatabaseError);

  clone->Close();
  // One owner means just the test's own pointer is left.
  EXPECT_EQ(feed.use_count(), 1);  // the clone let its rows go
}

TEST(Clone, OverAFeedReportsAFailedReadAsADatabaseError) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/default-0.mdb"), "clone_feed2");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  films->Open();
  const size_t fields = size_t(films->FieldCount());

  using Rows = std::vector<std::vector<automation::Variant>>;
  // An empty feed is not an error: the clone opens at Eof.
  clone->Clone(*films, std::make_shared<ListFeed>(Rows{}));
  EXPECT_TRUE(clone->Eof());

  // A single row, NULL except for field 1, followed by a failing read.
  Rows one(1, std::vector<automation::Variant>(fields, automation::Variant::null()));
  one[0][1] = automation::Variant::wide("Rejs");
  // The same dataset is cloned into again without a Close; the new rows replace the old.
  clone->Clone(*films, std::make_shared<ListFeed>(one, true));
  EXPECT_EQ(clone->Fields(1).Value(), automation::Variant::wide("Rejs"));
  // The first row can be read before the failure shows, which surfaces at Next under the name of
  // the clone. After it the clone stands at Eof.
  EXPECT_EQ(adotest::errorOf([&] { clone->Next(); }), "mdbClone: kino.mdb: cannot read page 7");
  EXPECT_TRUE(clone->Eof());

  // A feed that fails at once fails the clone, which stays closed.
  EXPECT_THROW(clone->Clone(*films, std::make_shared<ListFeed>(Rows{}, true)), ado::EDatabaseError);
  EXPECT_FALSE(clone->Active());
  // A null feed is refused with an error and not treated as one without rows.
  EXPECT_THROW(clone->Clone(*films, nullptr), ado::EDatabaseError);
}

// A feed row with fewer values than the source has fields reads Null in the fields it lacks, and
// once the rows are over a Next stays where it is without asking the feed again.
TEST(Clone, OverAFeedShortRowsReadNullAndTheEndIsKept) {
  std::filesystem::path file =
      testsupport::writableCopy(testsupport::fixture("catalogues/default-0.mdb"), "clone_feed3");
  REQUIRE_FIXTURE(file);
  auto connection = connect(file);
  auto films = tableDataSet(*connection, "FILMY");
  auto clone = tableDataSet(*connection, "", "mdbClone");
  films->Open();

  using Rows = std::vector<std::vector<automation::Variant>>;
  Rows rows = {{}, {automation::Variant(int32_t(7)), automation::Variant::wide("Rejs")}};
  clone->Clone(*films, std::make_shared<ListFeed>(rows, true));
  for (const auto& row : rows) {
    ASSERT_FALSE(clone->Eof());
    for (int32_t i = 0; i < clone->FieldCount(); ++i) {
      const automation::Variant expected =
          size_t(i) < row.size() ? row[size_t(i)] : automation::Variant::null();
      EXPECT_EQ(clone->Fields(i).Value(), expected) << i;
    }
    if (&row != &rows.back()) clone->Next();
  }
  EXPECT_EQ(adotest::errorOf([&] { clone->Next(); }), "mdbClone: kino.mdb: cannot read page 7");
  EXPECT_TRUE(clone->Eof());
  clone->Next();  // past the end: the feed that failed is not read again
  EXPECT_TRUE(clone->Eof());
}

}  // namespace
