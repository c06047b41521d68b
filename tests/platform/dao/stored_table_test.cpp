// Structure changes of a stored table with rows, through the DAO objects of a catalogue.
#include <gtest/gtest.h>

#include <algorithm>

#include "dao_test_support.h"
#include "jet/index_check.h"
#include "jet/page_allocator.h"
#include "jet/table_def.h"
#include "jet/tdef_writer.h"
#include "platform/automation/error.h"

namespace {

namespace fs = std::filesystem;
using daotest::errorOf;

class DaoStoredTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = daotest::filmsDatabase("db");
    db_ = daotest::open(path_);
    filmy_ = db_->TableDefs().Item("filmy");
  }

  uint32_t rowCount() {
    uint32_t n = 0;
    jet::TableDef t = db_->engine().tableDef("FILMY");
    for (auto rows = db_->engine().scan(t); rows.next();) ++n;
    return n;
  }

  std::vector<std::string> keyNames(const std::string& index) {
    auto& keys = filmy_->Indexes().Item(index)->Fields();
    std::vector<std::string> names;
    for (int32_t i = 0; i < keys.Count(); ++i) names.push_back(keys.Item(i)->Name());
    return names;
  }

  fs::path path_;
  std::shared_ptr<dao::Database> db_;
  std::shared_ptr<dao::TableDef> filmy_;
};

TEST_F(DaoStoredTable, NamesAreFoundWithoutRegardToLetterCase) {
  EXPECT_EQ(filmy_->Name(), "FILMY");
  EXPECT_EQ(filmy_->Fields().Count(), 11);
  EXPECT_EQ(filmy_->Fields().Item("t_org")->Name(), "T_ORG");
  EXPECT_EQ(filmy_->Fields().Item("videodvd")->Name(), "VideoDVD");
  EXPECT_EQ(filmy_->Fields().Item(0)->Name(), "FILM_ID");
  EXPECT_EQ(filmy_->Indexes().Item("primarykey")->Name(), "PrimaryKey");
  EXPECT_EQ(keyNames("PRIMARYKEY"), (std::vector<std::string>{"FILM_ID"}));
  EXPECT_TRUE(filmy_->Indexes().Item("PrimaryKey")->Primary());
  EXPECT_FALSE(filmy_->Indexes().Item("ser_id")->Primary());
  EXPECT_FALSE(filmy_->Indexes().Item("SER_ID")->Unique());

  auto id = filmy_->Fields().Item("FILM_ID");
  EXPECT_EQ(id->Type(), dao::dbLong);
  EXPECT_EQ(id->Attributes() & dao::dbAutoIncrField, dao::dbAutoIncrField);
  auto title = filmy_->Fields().Item("T_ORG_S");
  EXPECT_EQ(title->Type(), dao::dbText);
  EXPECT_EQ(title->Size(), 150);
  EXPECT_TRUE(title->AllowZeroLength());
  EXPECT_FALSE(title->Required());
}

TEST_F(DaoStoredTable, MissingItemsAreNotFound) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"field by name", [&] { filmy_->Fields().Item("BRAK"); }},
      {"field by position", [&] { filmy_->Fields().Item(11); }},
      {"index by name", [&] { filmy_->Indexes().Item("BRAK"); }},
      {"index by position", [&] { filmy_->Indexes().Item(-1); }},
      {"field to delete", [&] { filmy_->Fields().Delete("BRAK"); }},
      {"index to delete", [&] { filmy_->Indexes().Delete("BRAK"); }},
      {"key field of an index", [&] { filmy_->Indexes().Item("SER_ID")->Fields().Item(1); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorOf(call), dao::errors::kItemNotFound);
  }
}

TEST_F(DaoStoredTable, FieldsAddedAndDroppedAtOnceKeepTheRows) {
  uint32_t rows = rowCount();
  ASSERT_GT(rows, 0u);
  auto field = filmy_->CreateField("SERIAL", dao::dbText, 150);
  field->setAllowZeroLength(true);
  filmy_->Fields().Append(field);
  filmy_->Fields().Append(filmy_->CreateField("ODC", dao::dbLong, 0));
  EXPECT_EQ(filmy_->Fields().Count(), 13);

  jet::TableDef t = db_->engine().tableDef("FILMY");
  ASSERT_NE(t.findColumn("SERIAL"), nullptr);
  EXPECT_EQ(t.findColumn("SERIAL")->textLength(), 150);
  EXPECT_TRUE(t.findColumn("SERIAL")->properties.allowZeroLength.value_or(false));
  EXPECT_EQ(t.findColumn("ODC")->type, jet::ColumnType::kLong);
  EXPECT_EQ(rowCount(), rows);
  // The appended object is the stored field now.
  EXPECT_EQ(field->Size(), 150);
  EXPECT_EQ(field->Attributes(), dao::dbVariableField | dao::dbUpdatableField);

  EXPECT_EQ(
      errorOf([&] { filmy_->Fields().Append(filmy_->CreateField("serial", dao::dbLong, 0)); }),
      dao::errors::kFieldTwice);

  filmy_->Fields().Delete("serial");
  filmy_->Fields().Delete("UWAGI");
  EXPECT_EQ(db_->engine().tableDef("FILMY").findColumn("SERIAL"), nullptr);
  EXPECT_EQ(db_->engine().tableDef("FILMY").findColumn("UWAGI"), nullptr);
  EXPECT_EQ(errorOf([&] { field->Name(); }), dao::errors::kItemNotFound);
  EXPECT_EQ(rowCount(), rows);
}

TEST_F(DaoStoredTable, AFieldAnIndexUsesCannotBeDeleted) {
  auto& fields = filmy_->Fields();
  EXPECT_EQ(errorOf([&] { fields.Delete("SER_ID"); }), dao::errors::kFieldInIndex);
  EXPECT_EQ(errorOf([&] { fields.Delete("FILM_ID"); }), dao::errors::kFieldInIndex);
  // A two-field index holds its second field too.
  auto ix = filmy_->CreateIndex("OBA");
  ix->Fields().Append(filmy_->CreateField("KRAJ"));
  ix->Fields().Append(filmy_->CreateField("ROK_PROD"));
  filmy_->Indexes().Append(ix);
  EXPECT_EQ(errorOf([&] { fields.Delete("ROK_PROD"); }), dao::errors::kFieldInIndex);

  filmy_->Indexes().Delete("ser_id");
  fields.Delete("SER_ID");
  EXPECT_EQ(db_->engine().tableDef("FILMY").findColumn("SER_ID"), nullptr);
}

TEST_F(DaoStoredTable, IndexesAddedToATableWithRowsAreBuiltFromThem) {
  int32_t before = filmy_->Indexes().Count();
  auto ix = filmy_->CreateIndex("KrajRok");
  ix->Fields().Append(filmy_->CreateField("KRAJ"));
  ix->Fields().Append(filmy_->CreateField("ROK_PROD"));
  filmy_->Indexes().Append(ix);
  EXPECT_EQ(filmy_->Indexes().Count(), before + 1);
  EXPECT_EQ(keyNames("krajrok"), (std::vector<std::string>{"KRAJ", "ROK_PROD"}));
  // The key fields made by name alone stand for the table's columns now.
  EXPECT_EQ(ix->Fields().Item(0)->Type(), dao::dbText);
  EXPECT_EQ(ix->Fields().Item("rok_prod")->Type(), dao::dbLong);
  EXPECT_EQ(errorOf([&] { ix->Fields().Append(filmy_->CreateField("T_PL")); }),
            dao::errors::kInvalidOperation);
  EXPECT_EQ(errorOf([&] { ix->Fields().Delete("KRAJ"); }), dao::errors::kInvalidOperation);
  EXPECT_EQ(keyNames("KrajRok"), (std::vector<std::string>{"KRAJ", "ROK_PROD"}));

  jet::TableDef t = db_->engine().tableDef("FILMY");
  jet::IndexCheckReport report = jet::checkTableIndexes(db_->engine(), t);
  EXPECT_TRUE(report.consistent()) << report.problems.front();

  filmy_->Indexes().Delete("KRAJROK");
  EXPECT_EQ(filmy_->Indexes().Count(), before);
  EXPECT_EQ(db_->engine().tableDef("FILMY").findIndex("KrajRok"), nullptr);
}

TEST_F(DaoStoredTable, IndexAppendRefusesWhatDaoRefuses) {
  auto makeIndex = [&](const std::string& name, const char* key, bool primary, bool unique) {
    auto ix = filmy_->CreateIndex(name);
    ix->Fields().Append(filmy_->CreateField(key));
    ix->setPrimary(primary);
    ix->setUnique(unique);
    return ix;
  };
  struct Refusal {
    const char* what;
    std::shared_ptr<dao::Index> index;
    int32_t error;
  };
  const Refusal cases[] = {
      {"a second primary index", makeIndex("Drugi", "ID_CD", true, true),
       dao::errors::kPrimaryKeyExists},
      {"a name that exists, other letter case", makeIndex("t_org", "KRAJ", false, false),
       dao::errors::kIndexExists},
      {"unique over repeated values", makeIndex("Obejrzany", "OBEJRZAN", false, true),
       dao::errors::kDuplicateKey},
      {"a key the table lacks", makeIndex("Brak", "BRAK", false, false),
       dao::errors::kItemNotFound},
      {"no key fields", filmy_->CreateIndex("Pusty"), dao::errors::kNoFields},
      {"a bad name", makeIndex("a]b", "KRAJ", false, false), dao::errors::kBadName},
  };
  jet::TableDef before = db_->engine().tableDef("FILMY");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf([&] { filmy_->Indexes().Append(c.index); }), c.error);
  }
  EXPECT_EQ(db_->engine().tableDef("FILMY").logicalIndexes.size(), before.logicalIndexes.size());
}

// An index the engine refuses stays a new one: mended, it is appended and built.
TEST_F(DaoStoredTable, ARefusedIndexCanBeMendedAndAppendedAgain) {
  int32_t before = filmy_->Indexes().Count();
  auto ix = filmy_->CreateIndex("Obejrzany");
  ix->Fields().Append(filmy_->CreateField("OBEJRZAN"));
  ix->setUnique(true);
  EXPECT_EQ(errorOf([&] { filmy_->Indexes().Append(ix); }), dao::errors::kDuplicateKey);
  EXPECT_EQ(filmy_->Indexes().Count(), before);
  ix->setUnique(false);
  filmy_->Indexes().Append(ix);
  EXPECT_EQ(filmy_->Indexes().Count(), before + 1);
  EXPECT_FALSE(filmy_->Indexes().Item("obejrzany")->Unique());
  jet::IndexCheckReport report =
      jet::checkTableIndexes(db_->engine(), db_->engine().tableDef("FILMY"));
  EXPECT_TRUE(report.consistent()) << report.problems.front();
}

TEST_F(DaoStoredTable, PropertiesOfAStoredFieldAreWrittenAtOnce) {
  auto title = filmy_->Fields().Item("T_PL");
  title->setRequired(true);
  // Written to the engine before any other call: a second object sees it.
  EXPECT_TRUE(db_->TableDefs().Item("FILMY")->Fields().Item("T_PL")->Required());
  EXPECT_TRUE(
      db_->engine().tableDef("FILMY").findColumn("T_PL")->properties.required.value_or(false));
  // Each property alone: setting one keeps the other.
  filmy_->Fields().Item("T_PL")->setAllowZeroLength(false);
  EXPECT_TRUE(title->Required());
  EXPECT_FALSE(title->AllowZeroLength());
  filmy_->Fields().Item("ROK_PROD")->setRequired(true);
  filmy_->Fields().Item("ROK_PROD")->setAllowZeroLength(true);  // no meaning for a number
  EXPECT_FALSE(filmy_->Fields().Item("ROK_PROD")->AllowZeroLength());

  // What a stored column is cannot change; asking for what it has is harmless.
  auto id = filmy_->Fields().Item("FILM_ID");
  EXPECT_NO_THROW(id->setAttributes(dao::dbAutoIncrField));
  EXPECT_EQ(errorOf([&] { id->setAttributes(0); }), dao::errors::kInvalidOperation);
  EXPECT_EQ(errorOf([&] { title->setAttributes(dao::dbAutoIncrField); }),
            dao::errors::kInvalidOperation);

  if (!daotest::haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  db_->Close();
  std::string props = daotest::run("mdb-prop '" + path_.string() + "' FILMY 2>/dev/null");
  EXPECT_NE(props.find("name: T_PL\n\tAllowZeroLength: no\n\tRequired: yes"), std::string::npos)
      << props;
  EXPECT_NE(props.find("name: T_ORG\n\tAllowZeroLength: yes\n\tRequired: no"), std::string::npos)
      << props;
  EXPECT_NE(props.find("name: ROK_PROD\n\tRequired: yes"), std::string::npos) << props;
}

TEST_F(DaoStoredTable, ObjectsSeeChangesMadeThroughOthers) {
  auto& fields = filmy_->Fields();
  auto& indexes = filmy_->Indexes();
  auto serId = indexes.Item("SER_ID");
  int32_t fieldCount = fields.Count();

  // Another DAO object of the same table, and the engine itself (as the ADO side changes it).
  db_->TableDefs().Item("FILMY")->Fields().Append(filmy_->CreateField("NOWE", dao::dbLong, 0));
  jet::ColumnSpec c;
  c.name = "INNE";
  c.type = jet::ColumnType::kMemo;
  db_->engine().addColumn("FILMY", c);
  EXPECT_EQ(fields.Count(), fieldCount + 2);
  EXPECT_EQ(fields.Item("inne")->Type(), dao::dbMemo);

  db_->engine().dropIndex("FILMY", "SER_ID");
  EXPECT_EQ(errorOf([&] { serId->Primary(); }), dao::errors::kItemNotFound);
  EXPECT_EQ(errorOf([&] { indexes.Item("SER_ID"); }), dao::errors::kItemNotFound);

  // The first fields of the remaining indexes, as the index rebuild reads them.
  std::vector<std::string> firsts;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    firsts.push_back(indexes.Item(i)->Fields().Item(0)->Name());
  }
  EXPECT_EQ(std::count(firsts.begin(), firsts.end(), "SER_ID"), 0);
  EXPECT_EQ(std::count(firsts.begin(), firsts.end(), "FILM_ID"), 1);
}

TEST_F(DaoStoredTable, ChangesReachTheFileOnClose) {
  filmy_->Fields().Delete("UWAGI");
  auto ix = filmy_->CreateIndex("Kraj");
  ix->Fields().Append(filmy_->CreateField("KRAJ"));
  filmy_->Indexes().Append(ix);
  db_->Close();

  jet::Database reread = jet::Database::open(path_.string());
  jet::TableDef t = reread.tableDef("FILMY");
  EXPECT_EQ(t.findColumn("UWAGI"), nullptr);
  ASSERT_NE(t.findIndex("Kraj"), nullptr);
  jet::IndexCheckReport report = jet::checkTableIndexes(reread, t);
  EXPECT_TRUE(report.consistent()) << report.problems.front();

  if (!daotest::haveMdbTools()) return;
  std::string schema = daotest::run("mdb-schema '" + path_.string() + "' 2>/dev/null");
  EXPECT_EQ(schema.find("[UWAGI]"), std::string::npos);
  EXPECT_NE(schema.find("[KRAJ]"), std::string::npos);
}

// A stored field or index, whether handed out by its collection or just appended to it, is in
// the collection already.
TEST_F(DaoStoredTable, StoredObjectsCannotBeAppendedAgain) {
  auto field = filmy_->CreateField("NOWE", dao::dbLong, 0);
  filmy_->Fields().Append(field);
  auto ix = filmy_->CreateIndex("Nowy");
  ix->Fields().Append(filmy_->CreateField("NOWE"));
  filmy_->Indexes().Append(ix);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a field handed out", [&] { filmy_->Fields().Append(filmy_->Fields().Item("KRAJ")); }},
      {"a field just appended", [&] { filmy_->Fields().Append(field); }},
      {"an index handed out", [&] { filmy_->Indexes().Append(filmy_->Indexes().Item("T_ORG")); }},
      {"an index just appended", [&] { filmy_->Indexes().Append(ix); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorOf(call), dao::errors::kAlreadyInCollection);
  }
}

// A hyperlink memo, as Access makes one: DAO reports it as a hyperlink, and it stays one.
TEST_F(DaoStoredTable, AHyperlinkFieldIsReportedAndStaysOne) {
  db_->Close();
  {
    jet::Database db = jet::Database::open(path_.string(), jet::OpenMode::kReadWrite);
    jet::TableDef t = db.tableDef("FILMY");
    for (jet::ColumnDef& c : t.columns) {
      if (c.name == "VideoDVD") c.flags |= jet::kColumnHyperlink;
    }
    jet::PageAllocator pages(db.pages());
    jet::writeTableDef(db.pages(), pages, t);
    db.flush();
  }
  db_ = daotest::open(path_);
  auto link = db_->TableDefs().Item("FILMY")->Fields().Item("VideoDVD");
  const int32_t attributes = dao::dbVariableField | dao::dbUpdatableField | dao::dbHyperlinkField;
  EXPECT_EQ(link->Attributes(), attributes);
  EXPECT_NO_THROW(link->setAttributes(attributes));
  EXPECT_EQ(errorOf([&] { link->setAttributes(dao::dbVariableField | dao::dbUpdatableField); }),
            dao::errors::kInvalidOperation);
  EXPECT_EQ(
      db_->TableDefs().Item("FILMY")->Fields().Item("UWAGI")->Attributes() & dao::dbHyperlinkField,
      0);
}

}  // namespace

namespace {

// A table another writer made without column properties: its fields read as DAO's defaults,
// neither required nor taking the empty string.
TEST(DaoForeignTable, PropertiesTheWriterLeftOutReadAsDaosDefaults) {
  fs::path path = testsupport::writableCopy(testsupport::fixture("access/test2V2000.mdb"), "db");
  REQUIRE_FIXTURE(path);
  auto db = daotest::open(path, true);
  jet::TableDef t = db->engine().tableDef("MSP_PROJECTS");
  for (const char* name : {"PROJ_ID", "PROJ_NAME", "PROJ_PROP_AUTHOR"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(t.findColumn(name)->properties.required.has_value());
    ASSERT_FALSE(t.findColumn(name)->properties.allowZeroLength.has_value());
    auto field = db->TableDefs().Item("MSP_PROJECTS")->Fields().Item(name);
    EXPECT_FALSE(field->Required());
    EXPECT_FALSE(field->AllowZeroLength());
  }
}

// A decimal column, which the program never makes, reads as DAO's decimal type.
TEST(DaoForeignTable, ANumericColumnIsADecimalField) {
  fs::path path =
      testsupport::writableCopy(testsupport::fixture("access/fixedNumericTestV2000.mdb"), "db");
  REQUIRE_FIXTURE(path);
  auto db = daotest::open(path, true);
  ASSERT_EQ(db->engine().tableDef("test").findColumn("col2")->type, jet::ColumnType::kNumeric);
  EXPECT_EQ(db->TableDefs().Item("test")->Fields().Item("col2")->Type(), dao::dbDecimal);
}

}  // namespace

namespace {

// The structure changes of the upgrade, through DAO, on a catalogue another writer made. Its
// FILMY row in MSysObjects was moved to another page when that writer rewrote it, so every
// change of FILMY's definition has to rewrite a moved catalogue row.
TEST(DaoCatalogue, StructureChangesOnACatalogueWrittenElsewhere) {
  fs::path path = testsupport::writableCopy(testsupport::fixture("catalogues/default.mdb"), "db");
  REQUIRE_FIXTURE(path);
  auto db = daotest::open(path);
  auto filmy = db->TableDefs().Item("FILMY");
  filmy->Indexes().Delete("SER_ID");
  filmy->Fields().Delete("SER_ID");
  auto field = filmy->CreateField("SER_ID", dao::dbLong, 0);
  filmy->Fields().Append(field);
  auto ix = filmy->CreateIndex("SER_ID");
  ix->Fields().Append(filmy->CreateField("SER_ID"));
  filmy->Indexes().Append(ix);
  filmy->Fields().Item("T_ORG")->setRequired(true);
  db->Close();

  jet::Database reread = jet::Database::open(path.string());
  jet::TableDef t = reread.tableDef("FILMY");
  EXPECT_EQ(t.columns.back().name, "SER_ID");
  EXPECT_TRUE(t.findColumn("T_ORG")->properties.required.value_or(false));
  jet::IndexCheckReport report = jet::checkTableIndexes(reread, t);
  EXPECT_TRUE(report.consistent()) << report.problems.front();
}

}  // namespace
