// The connection's structure operations: a table from column arrays, primary keys found and
// dropped, fields added to a stored table. Each result is read back by the engine and, once the
// file is flushed, by mdbtools.
#include <gtest/gtest.h>

#include "db/dorvan_adodb.h"
#include "db_test_support.h"
#include "mdb_tools.h"
#include "support/fixtures.h"

namespace {

using dbtest::Column;
using Strings = std::set<std::string>;

class CreateDaoTable : public dbtest::ConnectedTest {};

TEST_F(CreateDaoTable, IndexFlagsMakeThePrimaryKeyAndOwnIndexes) {
  struct Case {
    const char* what;
    std::vector<Column> columns;
    Strings engine;  // indexes as the engine reads them
    Strings mdb;     // and as mdb-schema prints them
  };
  const std::vector<Case> cases = {
      {"all flags 0", {{"A", 4}, {"B", 10, 50}}, {}, {}},
      {"primary key over two columns in column order",
       {{"A", 4, 0, 0, 0, 1}, {"B", 4}, {"C", 10, 50, 0, 0, 1}},
       {"PrimaryKey PRIMARY (A, C)"},
       {"PRIMARY KEY (A, C)"}},
      {"flags 3: primary key and an own unique index",
       {{"A", 4, 0, 0, 0, 3}},
       {"PrimaryKey PRIMARY (A)", "A UNIQUE (A)"},
       {"PRIMARY KEY (A)", "UNIQUE A (A)"}},
      {"flags 6: one unique index", {{"A", 4, 0, 0, 0, 6}}, {"A UNIQUE (A)"}, {"UNIQUE A (A)"}},
      {"flags 4: one index", {{"A", 10, 20, 0, 0, 4}}, {"A INDEX (A)"}, {"INDEX A (A)"}},
      {"other bits alone make nothing", {{"A", 4, 0, 0, 0, 8}}, {}, {}},
      {"a negative element is no primary key but has the unique bit",
       {{"A", 4, 0, 0, 0, -1}},
       {"A UNIQUE (A)"},
       {"UNIQUE A (A)"}},
      {"auto-increment primary key and an index after it",
       {{"SER_ID", 40000, 0, 0, 0, 1}, {"T_ORG_S", 10, 150, 0, 0, 4}},
       {"PrimaryKey PRIMARY (SER_ID)", "T_ORG_S INDEX (T_ORG_S)"},
       {"PRIMARY KEY (SER_ID)", "INDEX T_ORG_S (T_ORG_S)"}},
  };
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string table = "Nowa" + std::to_string(i);
    EXPECT_TRUE(createDaoTable(table, c.columns));
    jet::TableDef stored = engineTable(table);
    std::vector<std::string> names;
    for (const Column& column : c.columns) names.push_back(column.name);
    EXPECT_EQ(dbtest::engineColumns(stored), names);
    EXPECT_EQ(dbtest::engineIndexes(stored), c.engine);
  }

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "Nowa" + std::to_string(i));
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->indexes, cases[i].mdb);
  }
}

TEST_F(CreateDaoTable, AutoIncrementMarkerBecomesAnAutoNumberLong) {
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  dbtest::ColumnArrays arrays({{"SER_ID", 40000, 0, 0, 0, 1}, {"ILE", 4}, {"NAZWA", 10, 150}});
  EXPECT_TRUE(base->CreateDaoTable("Seriale", arrays.names, arrays.types, arrays.sizes,
                                   arrays.required, arrays.allowZeroLength, arrays.flags));
  EXPECT_EQ(arrays.types.get(0).toInt(), 40000);  // the caller's array is its own

  jet::TableDef stored = engineTable("Seriale");
  ASSERT_EQ(stored.columns.size(), 3u);
  EXPECT_EQ(stored.columns[0].type, jet::ColumnType::kLong);
  EXPECT_TRUE(stored.columns[0].isAutoNumber());
  EXPECT_FALSE(stored.columns[1].isAutoNumber());  // the marker is per column

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "Seriale");
  ASSERT_TRUE(schema);
  std::vector<dbtest::MdbColumn> expected = {{"SER_ID", "Long Integer", true},
                                             {"ILE", "Long Integer", false},
                                             {"NAZWA", "Text (150)", false}};
  EXPECT_EQ(schema->columns, expected);
}

TEST_F(CreateDaoTable, RequiredAndAllowZeroLengthAreStored) {
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  // Any element but 0 counts as set.
  EXPECT_TRUE(createDaoTable("Wlasciwosci", {{"WYMAGANE", 10, 50, 1, 0},
                                             {"PUSTE", 10, 50, 0, -1},
                                             {"OBA", 12, 0, 7, 1},
                                             {"ZADNE", 10, 50, 0, 0}}));
  jet::TableDef stored = engineTable("Wlasciwosci");
  struct Expected {
    const char* name;
    bool required, allowZeroLength;
  };
  const Expected expected[] = {{"WYMAGANE", true, false},
                               {"PUSTE", false, true},
                               {"OBA", true, true},
                               {"ZADNE", false, false}};
  for (const Expected& e : expected) {
    const jet::ColumnDef* column = stored.findColumn(e.name);
    ASSERT_TRUE(column) << e.name;
    EXPECT_EQ(column->properties.required.value_or(false), e.required) << e.name;
    EXPECT_EQ(column->properties.allowZeroLength.value_or(false), e.allowZeroLength) << e.name;
  }

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  auto properties = dbtest::mdbColumnProperties(file, "Wlasciwosci");
  for (const Expected& e : expected) {
    EXPECT_EQ(properties[e.name]["Required"], e.required ? "yes" : "no") << e.name;
    EXPECT_EQ(properties[e.name]["AllowZeroLength"], e.allowZeroLength ? "yes" : "no") << e.name;
  }
}

TEST_F(CreateDaoTable, RefusedWhenNotConnectedBeforeAnyDaoCall) {
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  base->CloseBase();
  EXPECT_EQ(dbtest::errorText<ado::EDatabaseError>([&] {
              createDaoTable("Seriale", {{"A", 4}});
            }),
            "Baza nie jest otwarta.");
  EXPECT_FALSE(base->daoDatabase());  // not opened again
}

TEST_F(CreateDaoTable, DaoErrorsPassOnAndTheReopenedDatabaseStays) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  std::shared_ptr<dao::Database> before = base->daoDatabase();
  try {
    createDaoTable("filmy", {{"A", 4}});
    ADD_FAILURE() << "a second FILMY was created";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 3010) << e.what();
  }
  ASSERT_TRUE(base->daoDatabase());
  EXPECT_NE(base->daoDatabase(), before);
  EXPECT_EQ(base->daoDatabase()->TableDefs().Item("FILMY")->Fields().Count(), 43);

  // A type DAO does not know fails before the table is appended: no table is left.
  EXPECT_THROW(createDaoTable("Zle", {{"A", 4}, {"B", 1024}}), automation::Error);
  EXPECT_THROW(base->daoDatabase()->TableDefs().Item("Zle"), automation::Error);
  // So does a table without fields.
  EXPECT_THROW(createDaoTable("Pusta", {}), automation::Error);
  EXPECT_THROW(base->daoDatabase()->TableDefs().Item("Pusta"), automation::Error);
}

class PrimaryKeys : public dbtest::ConnectedTest {};

TEST_F(PrimaryKeys, FoundAndDroppedWhereverTheyStand) {
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  ASSERT_TRUE(createDaoTable("Bez", {{"A", 4, 0, 0, 0, 4}}));
  ASSERT_TRUE(createDaoTable("Z", {{"A", 4, 0, 0, 0, 4}, {"B", 4}}));
  std::shared_ptr<dao::TableDef> withKey = base->daoDatabase()->TableDefs().Item("Z");
  // A primary index appended after another index.
  std::shared_ptr<dao::Index> key = withKey->CreateIndex("Klucz");
  key->setPrimary(true);
  key->Fields().Append(withKey->CreateField("B"));
  withKey->Indexes().Append(key);
  ASSERT_FALSE(withKey->Indexes().Item(0)->Primary());

  std::shared_ptr<dao::TableDef> without = base->daoDatabase()->TableDefs().Item("Bez");
  EXPECT_FALSE(base->HasPrimaryKey(*without));
  base->DropPrimaryKey(*without);
  EXPECT_EQ(without->Indexes().Count(), 1);

  EXPECT_TRUE(base->HasPrimaryKey(*withKey));
  base->DropPrimaryKey(*withKey);
  EXPECT_FALSE(base->HasPrimaryKey(*withKey));
  EXPECT_EQ(dbtest::engineIndexes(engineTable("Z")), Strings{"A INDEX (A)"});

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  EXPECT_EQ(dbtest::mdbSchema(file, "Z")->indexes, Strings{"INDEX A (A)"});
}

class AddDaoFields : public dbtest::ConnectedTest {};

TEST_F(AddDaoFields, ChecksComeBeforeAnyDaoCall) {
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  EXPECT_EQ(dbtest::errorText<ado::EDatabaseError>([&] {
              addDaoFields("", {{"A", 4}});
            }),
            "Baza nie została zdefiniowana");
  base->CloseBase();
  EXPECT_EQ(dbtest::errorText<ado::EDatabaseError>([&] {
              addDaoFields("", {{"A", 4}});
            }),
            "Baza nie jest otwarta.");
}

TEST_F(AddDaoFields, PrimaryKeyFlagsReplaceThePrimaryKey) {
  openFilmsDatabase(0);
  std::shared_ptr<dao::Database> before = base->daoDatabase();
  EXPECT_TRUE(addDaoFields(
      "filmy",
      {{"NOWY_ID", 4, 0, 1, 0, 1}, {"NOWY_TEKST", 10, 80, 0, 1, 0}, {"NOWY_KOD", 10, 8, 0, 0, 1}}));
  EXPECT_EQ(base->daoDatabase(), before);  // worked on the database it found

  jet::TableDef stored = engineTable("FILMY");
  std::vector<std::string> columns = dbtest::engineColumns(stored);
  ASSERT_EQ(columns.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(columns.end() - 3, columns.end()),
            (std::vector<std::string>{"NOWY_ID", "NOWY_TEKST", "NOWY_KOD"}));
  Strings indexes = dbtest::engineIndexes(stored);
  EXPECT_TRUE(indexes.count("PrimaryKey PRIMARY (NOWY_ID, NOWY_KOD)"));
  EXPECT_FALSE(indexes.count("PrimaryKey PRIMARY (FILM_ID)"));
  EXPECT_EQ(indexes.size(), 5u);  // the four others stay
  EXPECT_TRUE(stored.findColumn("NOWY_ID")->properties.required.value_or(false));
  EXPECT_TRUE(stored.findColumn("NOWY_TEKST")->properties.allowZeroLength.value_or(false));
  EXPECT_FALSE(stored.findColumn("NOWY_KOD")->properties.allowZeroLength.value_or(false));

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "FILMY");
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->indexes.count("PRIMARY KEY (NOWY_ID, NOWY_KOD)"));
  EXPECT_FALSE(schema->indexes.count("PRIMARY KEY (FILM_ID)"));
  ASSERT_EQ(schema->columns.size(), 10u);
  EXPECT_EQ(schema->columns[8], (dbtest::MdbColumn{"NOWY_TEKST", "Text (80)", false}));
  auto properties = dbtest::mdbColumnProperties(file, "FILMY");
  EXPECT_EQ(properties["NOWY_ID"]["Required"], "yes");
  EXPECT_EQ(properties["NOWY_TEKST"]["AllowZeroLength"], "yes");
}

TEST_F(AddDaoFields, WithoutPrimaryFlagsThePrimaryKeyStays) {
  openFilmsDatabase(3);
  EXPECT_TRUE(addDaoFields("FILMY", {{"UWAGI2", 12}}));
  EXPECT_TRUE(dbtest::engineIndexes(engineTable("FILMY")).count("PrimaryKey PRIMARY (FILM_ID)"));
  try {
    addDaoFields("BRAK", {{"A", 4}});
    ADD_FAILURE() << "fields added to a missing table";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 3265) << e.what();
  }
}

}  // namespace
