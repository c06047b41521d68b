// New table definitions: fields of every type, indexes and properties, and what Append refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "dao_test_support.h"
#include "jet/error.h"
#include "platform/automation/error.h"

namespace {

namespace fs = std::filesystem;
using daotest::errorOf;

class DaoCreateTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = daotest::newDatabase("db");
    db_ = daotest::open(path_);
  }

  std::shared_ptr<dao::TableDef> tableWith(const std::string& name,
                                           std::initializer_list<const char*> longFields) {
    auto t = db_->CreateTableDef(name);
    for (const char* f : longFields) t->Fields().Append(t->CreateField(f, dao::dbLong, 0));
    return t;
  }

  std::shared_ptr<dao::Index> indexOver(const std::shared_ptr<dao::TableDef>& t,
                                        const std::string& name,
                                        std::initializer_list<const char*> keys) {
    auto ix = t->CreateIndex(name);
    for (const char* k : keys) ix->Fields().Append(t->CreateField(k));
    return ix;
  }

  fs::path path_;
  std::shared_ptr<dao::Database> db_;
};

struct TypeCase {
  int32_t daoType;
  int32_t size;
  jet::ColumnType column;
  uint16_t textLength;    // text: characters; binary: bytes
  int32_t daoSize;        // Size as the stored field reports it
  const char* mdbSchema;  // the type as mdb-schema prints it
};

TEST_F(DaoCreateTable, EveryDaoTypeBecomesItsColumnType) {
  const TypeCase cases[] = {
      {dao::dbBoolean, 0, jet::ColumnType::kBoolean, 0, 1, "Boolean"},
      {dao::dbByte, 0, jet::ColumnType::kByte, 0, 1, "Byte"},
      {dao::dbInteger, 0, jet::ColumnType::kInteger, 0, 2, "Integer"},
      {dao::dbLong, 20, jet::ColumnType::kLong, 0, 4, "Long Integer"},
      {dao::dbCurrency, 0, jet::ColumnType::kCurrency, 0, 8, "Currency"},
      {dao::dbSingle, 0, jet::ColumnType::kSingle, 0, 4, "Single"},
      {dao::dbDouble, 0, jet::ColumnType::kDouble, 0, 8, "Double"},
      {dao::dbDate, 0, jet::ColumnType::kDateTime, 0, 8, "DateTime"},
      {dao::dbBinary, 16, jet::ColumnType::kBinary, 16, 16, "Binary"},
      {dao::dbText, 150, jet::ColumnType::kText, 150, 150, "Text (150)"},
      {dao::dbText, 1, jet::ColumnType::kText, 1, 1, "Text (1)"},
      {dao::dbText, 0, jet::ColumnType::kText, 255, 255, "Text (255)"},  // no size: the largest
      {dao::dbLongBinary, 0, jet::ColumnType::kOle, 0, 0, "OLE"},
      {dao::dbMemo, 1, jet::ColumnType::kMemo, 0, 0, "Memo"},
      {dao::dbGUID, 0, jet::ColumnType::kGuid, 0, 16, "Replication ID"},
  };
  auto t = db_->CreateTableDef("Typy");
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto field = t->CreateField("F" + std::to_string(i), cases[i].daoType, cases[i].size);
    // Before Append the type already decides the size, except for text and binary.
    if (cases[i].daoType != dao::dbText && cases[i].daoType != dao::dbBinary) {
      EXPECT_EQ(field->Size(), cases[i].daoSize) << "DAO type " << cases[i].daoType;
    } else {
      EXPECT_EQ(field->Size(), cases[i].size) << "DAO type " << cases[i].daoType;
    }
    t->Fields().Append(field);
  }
  db_->TableDefs().Append(t);

  jet::TableDef stored = db_->engine().tableDef("Typy");
  ASSERT_EQ(stored.columns.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("DAO type " + std::to_string(cases[i].daoType) + " size " +
                 std::to_string(cases[i].size));
    const jet::ColumnDef& c = stored.columns[i];
    EXPECT_EQ(c.name, "F" + std::to_string(i));
    EXPECT_EQ(c.type, cases[i].column);
    if (c.type == jet::ColumnType::kText) {
      EXPECT_EQ(c.textLength(), cases[i].textLength);
    }
    if (c.type == jet::ColumnType::kBinary) {
      EXPECT_EQ(c.size, cases[i].textLength);
    }
    EXPECT_FALSE(c.isAutoNumber());
    auto field = t->Fields().Item(int32_t(i));
    EXPECT_EQ(field->Type(), cases[i].daoType);
    EXPECT_EQ(field->Size(), cases[i].daoSize);
  }

  if (!daotest::haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  db_->Close();
  std::string schema = daotest::run("mdb-schema '" + path_.string() + "' 2>/dev/null");
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string line = "[F" + std::to_string(i) + "]\t\t\t" + cases[i].mdbSchema;
    EXPECT_NE(schema.find(line), std::string::npos) << line << "\nin\n" << schema;
  }
}

TEST_F(DaoCreateTable, TypeCodesDaoDoesNotKnowAreRefused) {
  auto t = db_->CreateTableDef("Zle");
  for (int32_t type : {0, 13, 14, 16, 20, 1024, 40000, -4}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(errorOf([&] { t->CreateField("X", type, 0); }), dao::errors::kBadType);
  }
  // A key field made by name alone is no column.
  EXPECT_EQ(errorOf([&] { t->Fields().Append(t->CreateField("X")); }), dao::errors::kBadType);
  EXPECT_EQ(errorOf([&] { t->CreateField("X", dao::dbText, 256); }), dao::errors::kInvalidArgument);
  EXPECT_EQ(errorOf([&] { t->CreateField("X", dao::dbBinary, 256); }),
            dao::errors::kInvalidArgument);
}

TEST_F(DaoCreateTable, AutoIncrementAttributeMakesALongAnAutonumber) {
  auto t = db_->CreateTableDef("Seriale");
  t->Fields().Append(t->CreateField("SER_ID", dao::dbLong, 0));
  t->Fields().Append(t->CreateField("T_ORG", dao::dbText, 150));
  EXPECT_EQ(t->Fields().Item("ser_id")->Attributes(), dao::dbFixedField);
  t->Fields().Item("SER_ID")->setAttributes(dao::dbAutoIncrField);
  EXPECT_EQ(t->Fields().Item("SER_ID")->Attributes(), dao::dbAutoIncrField);
  db_->TableDefs().Append(t);

  jet::TableDef stored = db_->engine().tableDef("Seriale");
  EXPECT_TRUE(stored.findColumn("SER_ID")->isAutoNumber());
  EXPECT_FALSE(stored.findColumn("T_ORG")->isAutoNumber());
  auto field = t->Fields().Item("SER_ID");
  EXPECT_EQ(field->Attributes(), dao::dbFixedField | dao::dbAutoIncrField | dao::dbUpdatableField);
  EXPECT_EQ(t->Fields().Item("T_ORG")->Attributes(), dao::dbVariableField | dao::dbUpdatableField);

  // The engine numbers the rows.
  jet::TableWriter writer = db_->engine().openTable("Seriale");
  writer.insert({jet::Value::null(), jet::Value::text("a")});
  writer.insert({jet::Value::null(), jet::Value::text("b")});
  writer.finish();
  std::vector<int32_t> numbers;
  for (auto rows = db_->engine().scan(stored); rows.next();) {
    numbers.push_back(rows.values()[0].as<int32_t>());
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));

  // Only a Long can count.
  auto text = db_->CreateTableDef("Tekst");
  auto counter = text->CreateField("T", dao::dbText, 10);
  counter->setAttributes(dao::dbAutoIncrField);
  EXPECT_EQ(errorOf([&] { text->Fields().Append(counter); }), dao::errors::kBadType);
}

TEST_F(DaoCreateTable, IndexesAppendedBeforeTheTableAreCreatedWithIt) {
  auto t = tableWith("Filmy", {"A", "B", "C", "D"});
  auto primary = indexOver(t, "PrimaryKey", {"B", "A"});
  primary->setPrimary(true);
  primary->setUnique(true);
  t->Indexes().Append(primary);
  auto unique = indexOver(t, "C", {"C"});
  unique->setUnique(true);
  t->Indexes().Append(unique);
  t->Indexes().Append(indexOver(t, "Zwykly", {"D"}));
  EXPECT_EQ(t->Indexes().Count(), 3);
  db_->TableDefs().Append(t);

  jet::TableDef stored = db_->engine().tableDef("Filmy");
  ASSERT_EQ(stored.logicalIndexes.size(), 3u);
  auto keyNames = [&](const jet::LogicalIndex& ix) {
    std::vector<std::string> names;
    for (const jet::IndexColumn& k : stored.realIndexes[ix.realIndex].columns) {
      names.push_back(stored.columnByNumber(k.columnNumber)->name);
    }
    return names;
  };
  const jet::LogicalIndex* pk = stored.findIndex("PrimaryKey");
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->kind, jet::IndexKind::kPrimaryKey);
  EXPECT_EQ(keyNames(*pk), (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(stored.realIndexes[pk->realIndex].isUnique());
  EXPECT_TRUE(stored.realIndexes[stored.findIndex("C")->realIndex].isUnique());
  EXPECT_EQ(stored.findIndex("C")->kind, jet::IndexKind::kOrdinary);
  EXPECT_FALSE(stored.realIndexes[stored.findIndex("Zwykly")->realIndex].isUnique());

  // The same through DAO's objects of the stored table.
  auto filmy = db_->TableDefs().Item("filmy");
  auto& indexes = filmy->Indexes();
  struct Expected {
    const char* name;
    bool primary, unique;
    std::vector<std::string> keys;
  };
  for (const Expected& e :
       {Expected{"primarykey", true, true, {"B", "A"}}, Expected{"C", false, true, {"C"}},
        Expected{"ZWYKLY", false, false, {"D"}}}) {
    SCOPED_TRACE(e.name);
    auto ix = indexes.Item(e.name);
    EXPECT_EQ(ix->Primary(), e.primary);
    EXPECT_EQ(ix->Unique(), e.unique);
    std::vector<std::string> keys;
    for (int32_t i = 0; i < ix->Fields().Count(); ++i) keys.push_back(ix->Fields().Item(i)->Name());
    EXPECT_EQ(keys, e.keys);
  }
  // The objects that were appended now stand for the stored index.
  EXPECT_TRUE(primary->Primary());
  EXPECT_EQ(primary->Fields().Item(1)->Name(), "A");
  EXPECT_EQ(errorOf([&] { primary->setPrimary(false); }), dao::errors::kInvalidOperation);

  // Duplicate keys are refused by the unique indexes.
  jet::TableWriter writer = db_->engine().openTable("Filmy");
  writer.insert({jet::Value(int32_t(1)), jet::Value(int32_t(1)), jet::Value(int32_t(1)),
                 jet::Value(int32_t(1))});
  EXPECT_THROW(writer.insert({jet::Value(int32_t(1)), jet::Value(int32_t(1)),
                              jet::Value(int32_t(2)), jet::Value(int32_t(1))}),
               jet::Error);
  writer.finish();
}

TEST_F(DaoCreateTable, RequiredAndAllowZeroLengthSetBeforeAppendAreStored) {
  auto t = db_->CreateTableDef("Seriale");
  struct Case {
    const char* name;
    int32_t type;
    bool required, allowZeroLength;
  };
  const Case cases[] = {
      {"T_ORG", dao::dbText, true, true}, {"T_PL", dao::dbText, false, true},
      {"OPIS", dao::dbMemo, true, false}, {"UWAGI", dao::dbText, false, false},
      {"ROK", dao::dbLong, true, false},
  };
  for (const Case& c : cases) {
    auto f = t->CreateField(c.name, c.type, c.type == dao::dbText ? 100 : 0);
    f->setRequired(c.required);
    f->setAllowZeroLength(c.allowZeroLength);
    t->Fields().Append(f);
  }
  db_->TableDefs().Append(t);

  jet::TableDef stored = db_->engine().tableDef("Seriale");
  auto seriale = db_->TableDefs().Item("Seriale");
  auto& fields = seriale->Fields();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const jet::ColumnDef* column = stored.findColumn(c.name);
    EXPECT_EQ(column->properties.required.value_or(false), c.required);
    EXPECT_EQ(column->properties.allowZeroLength.value_or(false), c.allowZeroLength);
    EXPECT_EQ(fields.Item(c.name)->Required(), c.required);
    EXPECT_EQ(fields.Item(c.name)->AllowZeroLength(), c.allowZeroLength);
  }

  if (!daotest::haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  db_->Close();
  std::string props = daotest::run("mdb-prop '" + path_.string() + "' Seriale 2>/dev/null");
  EXPECT_NE(props.find("name: T_ORG\n\tAllowZeroLength: yes\n\tRequired: yes"), std::string::npos)
      << props;
  EXPECT_NE(props.find("name: UWAGI\n\tAllowZeroLength: no\n\tRequired: no"), std::string::npos)
      << props;
  EXPECT_NE(props.find("name: ROK\n\tRequired: yes"), std::string::npos) << props;
}

TEST_F(DaoCreateTable, AppendRefusesWhatDaoRefuses) {
  db_->TableDefs().Append(tableWith("Seriale", {"SER_ID"}));
  struct Refusal {
    const char* what;
    int32_t error;
    std::function<void()> call;
  };
  const Refusal cases[] = {
      {"table name taken in another letter case", dao::errors::kTableExists,
       [&] { db_->TableDefs().Append(tableWith("SERIALE", {"A"})); }},
      {"table without fields", dao::errors::kNoFields,
       [&] { db_->TableDefs().Append(db_->CreateTableDef("Pusta")); }},
      {"table name with a dot", dao::errors::kBadName,
       [&] { db_->TableDefs().Append(tableWith("a.b", {"A"})); }},
      {"empty table name", dao::errors::kBadName,
       [&] { db_->TableDefs().Append(tableWith("", {"A"})); }},
      {"table name of 65 letters", dao::errors::kBadName,
       [&] { db_->TableDefs().Append(tableWith(std::string(65, 'x'), {"A"})); }},
      {"field name with a bracket", dao::errors::kBadName, [&] { tableWith("T", {"A[1]"}); }},
      {"field name starting with a blank", dao::errors::kBadName, [&] { tableWith("T", {" A"}); }},
      {"field name with a control character", dao::errors::kBadName,
       [&] { tableWith("T", {"A\x1f"}); }},
      {"field name with an opening bracket alone", dao::errors::kBadName,
       [&] { tableWith("T", {"A[1"}); }},
      {"field name with a grave accent", dao::errors::kBadName, [&] { tableWith("T", {"A`B"}); }},
      {"same field twice, other case", dao::errors::kFieldTwice,
       [&] {
         tableWith("T", {"Rok", "ROK"});
       }},
      {"table appended twice", dao::errors::kAlreadyInCollection,
       [&] {
         auto t = tableWith("Raz", {"A"});
         db_->TableDefs().Append(t);
         db_->TableDefs().Append(t);
       }},
      {"field appended to two tables", dao::errors::kAlreadyInCollection,
       [&] {
         auto a = tableWith("A1", {});
         auto b = tableWith("B1", {});
         auto f = a->CreateField("X", dao::dbLong, 0);
         a->Fields().Append(f);
         b->Fields().Append(f);
       }},
      {"index without fields", dao::errors::kNoFields,
       [&] {
         auto t = tableWith("T", {"A"});
         t->Indexes().Append(t->CreateIndex("I"));
       }},
      {"two primary indexes", dao::errors::kPrimaryKeyExists,
       [&] {
         auto t = tableWith("T", {"A", "B"});
         auto first = indexOver(t, "P1", {"A"});
         first->setPrimary(true);
         t->Indexes().Append(first);
         auto second = indexOver(t, "P2", {"B"});
         second->setPrimary(true);
         t->Indexes().Append(second);
       }},
      {"index name twice", dao::errors::kIndexExists,
       [&] {
         auto t = tableWith("T", {"A", "B"});
         t->Indexes().Append(indexOver(t, "I", {"A"}));
         t->Indexes().Append(indexOver(t, "i", {"B"}));
       }},
      {"key field twice in an index, other case", dao::errors::kFieldTwice,
       [&] {
         auto t = tableWith("T", {"A"});
         indexOver(t, "I", {"A", "a"});
       }},
      {"index over a field the table lacks", dao::errors::kItemNotFound,
       [&] {
         auto t = tableWith("T", {"A"});
         t->Indexes().Append(indexOver(t, "I", {"B"}));
         db_->TableDefs().Append(t);
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf(c.call), c.error);
  }
  // None of the refused tables reached the file.
  std::vector<std::string> names;
  for (const jet::TableInfo& t : db_->engine().tables()) {
    if (t.kind == jet::TableKind::kTable) names.push_back(t.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Raz", "Seriale"}));
}

// dbDescending on a key field sorts that key from high to low, in an index made with the table
// and in one added to it later; the other keys stay ascending.
TEST_F(DaoCreateTable, ADescendingKeyFieldIsStoredDescending) {
  constexpr int32_t kDescending = 1;  // dbDescending
  auto t = tableWith("Filmy", {"ROK", "NR"});
  auto ix = t->CreateIndex("RokNr");
  auto year = t->CreateField("ROK");
  year->setAttributes(kDescending);
  ix->Fields().Append(year);
  ix->Fields().Append(t->CreateField("NR"));
  t->Indexes().Append(ix);
  db_->TableDefs().Append(t);
  auto later = t->CreateIndex("Nr");
  auto number = t->CreateField("NR");
  number->setAttributes(kDescending);
  later->Fields().Append(number);
  t->Indexes().Append(later);

  jet::TableDef stored = db_->engine().tableDef("Filmy");
  auto orders = [&](const char* name) {
    std::vector<bool> ascending;
    for (const jet::IndexColumn& k :
         stored.realIndexes[stored.findIndex(name)->realIndex].columns) {
      ascending.push_back(k.ascending);
    }
    return ascending;
  };
  EXPECT_EQ(orders("RokNr"), (std::vector<bool>{false, true}));
  EXPECT_EQ(orders("Nr"), (std::vector<bool>{false}));
}

// A table definition made by one database and appended to another's TableDefs is a table of
// the other database from then on, with its fields and indexes.
TEST_F(DaoCreateTable, ATableDefAppendedToAnotherDatabaseBelongsToIt) {
  fs::path otherPath = daotest::newDatabase("other");
  auto other = daotest::open(otherPath);
  auto t = tableWith("Seriale", {"SER_ID"});
  t->Indexes().Append(indexOver(t, "SER_ID", {"SER_ID"}));
  other->TableDefs().Append(t);
  EXPECT_EQ(t->Fields().Count(), 1);
  EXPECT_EQ(t->Fields().Item(0)->Type(), dao::dbLong);
  EXPECT_EQ(t->Indexes().Item("ser_id")->Fields().Item(0)->Name(), "SER_ID");
  EXPECT_NO_THROW(other->engine().tableDef("Seriale"));
  EXPECT_EQ(errorOf([&] { db_->TableDefs().Item("Seriale"); }), dao::errors::kItemNotFound);
}

// A definition the engine refuses stays a new one: it can be mended and appended again.
TEST_F(DaoCreateTable, ARefusedTableDefCanBeMendedAndAppendedAgain) {
  // Jet's index has at most ten keys.
  auto t = tableWith("Seriale", {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"});
  t->Indexes().Append(
      indexOver(t, "Wszystkie", {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}));
  EXPECT_EQ(errorOf([&] { db_->TableDefs().Append(t); }), dao::errors::kInvalidArgument);
  EXPECT_EQ(t->Fields().Count(), 11);
  t->Indexes().Delete("wszystkie");
  db_->TableDefs().Append(t);
  EXPECT_EQ(db_->engine().tableDef("Seriale").columns.size(), 11u);
  EXPECT_EQ(t->Fields().Item("k")->Type(), dao::dbLong);
}

// 64 characters is the longest name Jet takes, for tables, fields and indexes alike.
TEST_F(DaoCreateTable, NamesOfSixtyFourCharactersAreTaken) {
  const std::string name(64, 'n');
  auto t = tableWith(name, {name.c_str()});
  t->Indexes().Append(indexOver(t, name, {name.c_str()}));
  db_->TableDefs().Append(t);
  jet::TableDef stored = db_->engine().tableDef(name);
  EXPECT_EQ(stored.columns.at(0).name, name);
  EXPECT_NE(stored.findIndex(name), nullptr);
}

TEST_F(DaoCreateTable, ErrorTextsFillInTheName) {
  db_->TableDefs().Append(tableWith("Seriale", {"SER_ID"}));
  try {
    db_->TableDefs().Append(tableWith("seriale", {"A"}));
    FAIL();
  } catch (const automation::Error& e) {
    EXPECT_STREQ(e.what(), "Table 'seriale' already exists.");
  }
  try {
    db_->TableDefs().Append(tableWith("a!b", {"A"}));
    FAIL();
  } catch (const automation::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("'a!b' is not a valid name.", 0), 0u) << e.what();
  }
}

TEST_F(DaoCreateTable, TableDefsFindTablesByNameOrPosition) {
  db_->TableDefs().Append(tableWith("Seriale", {"SER_ID"}));
  db_->TableDefs().Append(tableWith("FILMY", {"FILM_ID"}));
  auto& defs = db_->TableDefs();
  int32_t count = defs.Count();
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) names.push_back(defs.Item(i)->Name());
  // System tables count too, as in DAO.
  EXPECT_NE(std::find(names.begin(), names.end(), "MSysObjects"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Seriale"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "FILMY"), names.end());

  EXPECT_EQ(defs.Item("filmy")->Name(), "FILMY");
  EXPECT_EQ(defs.Item("SERIALE")->Name(), "Seriale");
  EXPECT_EQ(errorOf([&] { defs.Item("Brak"); }), dao::errors::kItemNotFound);
  EXPECT_EQ(errorOf([&] { defs.Item(count); }), dao::errors::kItemNotFound);
  EXPECT_EQ(errorOf([&] { defs.Item(-1); }), dao::errors::kItemNotFound);
  EXPECT_EQ(errorOf([&] { defs.Delete("Brak"); }), dao::errors::kItemNotFound);
  EXPECT_EQ(errorOf([&] { defs.Delete("Seriale"); }), dao::errors::kNotSupported);

  // A table the engine creates behind DAO's back is there without a Refresh, and after one.
  jet::ColumnSpec c;
  c.name = "X";
  c.type = jet::ColumnType::kLong;
  db_->engine().createTable({"Inna", {c}, {}});
  EXPECT_EQ(defs.Item("INNA")->Name(), "Inna");
  defs.Refresh();
  EXPECT_EQ(defs.Count(), count + 1);
}

}  // namespace
