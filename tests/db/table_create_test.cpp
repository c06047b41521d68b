// Creating a table from field definitions, building indexes from index definitions, and the
// split of index field lists.
#include <gtest/gtest.h>

#include "db/dorvan_adodb.h"
#include "db_test_support.h"
#include "mdb_tools.h"
#include "support/fixtures.h"

namespace {

using ado::FieldType;
using dbtest::errorText;
using Strings = std::set<std::string>;

constexpr const char* kCreateFailed = "Nieznany błąd w trakcie tworzenia nowej tabeli.";

TEST(SplitFieldList, NamesBetweenSemicolonsAndLineBreaks) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    List names;
  };
  const Case cases[] = {
      {"T_ORG; T_PL", {"T_ORG", "T_PL"}},
      {" YEAR ; GENRE", {"YEAR", "GENRE"}},
      {"A;;B", {"A", "", "B"}},
      {"A;", {"A"}},
      {"A;B;", {"A", "B"}},
      {"", {}},
      {";", {""}},
      {" ", {""}},
      {"A\r\nB", {"A", "B"}},
      {"A;\nB", {"A", "B"}},  // a semicolon then LF is one break, as CR LF
      {"A\n\rB", {"A", "", "B"}},
      {"A\r;B", {"A", "", "B"}},
      {"A\nB\n", {"A", "B"}},
      {"\tA\x01 ;\x1f"
       "B\x7f",
       {"A", "B\x7f"}},  // codes up to 32 are trimmed, 127 is not
      {"Ąą ;  żółw", {"Ąą", "żółw"}},
      {"A B;C", {"A B", "C"}},
  };
  for (const Case& c : cases) {
    List list = {"left", "over"};
    db::TDorvanADOTable::SplitFieldList(c.text, list);
    EXPECT_EQ(list, c.names) << '"' << c.text << '"';
  }
}

class CreateTable : public dbtest::TableTest {};

TEST_F(CreateTable, EveryMappedTypeWithItsSizeAndProperties) {
  struct Case {
    const char* name;
    FieldType type;
    int32_t size;
    uint32_t attributes;
    const char* mdbType;
  };
  const Case cases[] = {
      {"T_ORG", FieldType::ftString, 150, 0, "Text (150)"},
      {"T_WIDE", FieldType::ftWideString, 40, ado::faFixed, "Text (40)"},
      {"MALA", FieldType::ftSmallint, 5, 0, "Integer"},
      {"DUZA", FieldType::ftInteger, 20, ado::faRequired, "Long Integer"},
      {"SLOWO", FieldType::ftWord, 0, 0, "Long Integer"},
      {"TAK", FieldType::ftBoolean, 0, 0, "Boolean"},
      {"LICZBA", FieldType::ftFloat, 0, 0, "Single"},
      {"KWOTA", FieldType::ftCurrency, 0, 0, "Currency"},
      {"BCD", FieldType::ftBCD, 4, 0, "Currency"},
      {"DATA", FieldType::ftDate, 0, 0, "DateTime"},
      {"CZAS", FieldType::ftTime, 0, 0, "DateTime"},
      {"KIEDY", FieldType::ftDateTime, 0, ado::faRequired, "DateTime"},
      {"ZNACZNIK", FieldType::ftBytes, 16, 0, "Replication ID"},
      {"BAJTY", FieldType::ftVarBytes, 10, 0, "Memo/Hyperlink (255)"},
      {"LICZNIK", FieldType::ftAutoInc, 4, 0, "Long Integer"},
      {"FOTO", FieldType::ftBlob, 0, 0, "OLE (255)"},
      {"OPIS", FieldType::ftMemo, 0, ado::faFixed | ado::faRequired, "Memo/Hyperlink (255)"},
      {"GRAFIKA", FieldType::ftGraphic, 0, 0, "OLE (255)"},
      {"FMEMO", FieldType::ftFmtMemo, 0, 0, "Memo/Hyperlink (255)"},
      {"OLE_P", FieldType::ftParadoxOle, 0, 0, "OLE (255)"},
      {"OLE_D", FieldType::ftDBaseOle, 0, 0, "OLE (255)"},
      {"TYPOWANY", FieldType::ftTypedBinary, 0, 0, "OLE (255)"},
  };
  REQUIRE_FIXTURE(openNewDatabase());
  table->setTableName("Wszystkie");
  for (const Case& c : cases)
    table->FieldDefs().Add(c.name, c.type, c.size).Attributes = c.attributes;
  std::shared_ptr<dao::Database> before = base->daoDatabase();
  table->CreateTable();
  EXPECT_FALSE(table->Active());
  EXPECT_NE(base->daoDatabase(), before);  // the file was opened anew
  EXPECT_EQ(table->FieldDefs().Count(), int32_t(std::size(cases)));
  jet::TableDef stored = engineTable("Wszystkie");
  EXPECT_TRUE(stored.logicalIndexes.empty());
  EXPECT_TRUE(stored.findColumn("LICZNIK")->isAutoNumber());

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "Wszystkie");
  ASSERT_TRUE(schema);
  ASSERT_EQ(schema->columns.size(), std::size(cases));
  auto properties = dbtest::mdbColumnProperties(file, "Wszystkie");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(schema->columns[i].name, c.name);
    EXPECT_EQ(schema->columns[i].type, c.mdbType);
    EXPECT_EQ(schema->columns[i].autoIncrement, c.type == FieldType::ftAutoInc);
    EXPECT_EQ(properties[c.name]["Required"], (c.attributes & ado::faRequired) ? "yes" : "no");
    // DAO keeps AllowZeroLength for text and memo only.
    bool textual = db::FieldTypeToDaoType(c.type) == 10 || db::FieldTypeToDaoType(c.type) == 12;
    std::string allowZeroLength = (c.attributes & ado::faFixed) ? "yes" : "no";
    EXPECT_EQ(properties[c.name]["AllowZeroLength"], textual ? allowZeroLength : "");
  }
  EXPECT_TRUE(schema->indexes.empty());
}

TEST_F(CreateTable, SerialeWithItsIndexes) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  table->setTableName("Seriale");
  table->FieldDefs().Add("SER_ID", FieldType::ftAutoInc);
  table->FieldDefs().Add("T_ORG_S", FieldType::ftString, 150);
  table->FieldDefs().Add("T_PL_S", FieldType::ftString, 150);
  table->IndexDefs().Add("PrimaryKey", "SER_ID", ado::ixPrimary | ado::ixUnique);
  table->IndexDefs().Add("T_ORG_S", "T_ORG_S", 0);
  table->IndexDefs().Add("", "T_PL_S", ado::ixUnique);
  table->CreateTable();

  const Strings expected = {"PrimaryKey PRIMARY (SER_ID)", "T_ORG_S INDEX (T_ORG_S)",
                            "T_PL_S UNIQUE (T_PL_S)"};
  EXPECT_EQ(dbtest::engineIndexes(engineTable("Seriale")), expected);
  EXPECT_EQ(table->IndexDefs().Count(), 3);
  base->CloseBase();
  REQUIRE_MDBTOOLS();
  EXPECT_EQ(dbtest::mdbSchema(file, "Seriale")->indexes, dbtest::asMdbIndexes(expected));
  EXPECT_EQ(dbtest::mdbRowCount(file, "FILMY"), 12);
}

TEST_F(CreateTable, ChecksAndTheOneMessageForEveryOtherFailure) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  auto createError = [&] { return errorText<ado::EDatabaseError>([&] { table->CreateTable(); }); };
  auto hasTable = [&](const std::string& name) {
    for (const jet::TableInfo& info : base->database()->tables()) {
      if (jet::sameName(info.name, name)) return true;
    }
    return false;
  };

  openTable("FILMY");
  EXPECT_EQ(createError(), "Tabela jest otwarta.");
  table->Close();

  table->setTableName("");
  EXPECT_EQ(createError(), "Tabela nie została określona.");

  struct Case {
    const char* what;
    const char* table;
    FieldType type;
    bool tableLeft;  // whether the table is in the file afterwards
  };
  const Case cases[] = {
      {"a table of that name exists", "filmy", FieldType::ftInteger, true},
      {"a field type DAO does not know", "Zla1", FieldType::ftFixedChar, false},
      {"a large integer", "Zla2", FieldType::ftLargeint, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table->FieldDefs().Clear();
    table->FieldDefs().Add("A", c.type, 10);
    table->setTableName(c.table);
    EXPECT_EQ(createError(), kCreateFailed);
    EXPECT_EQ(hasTable(c.table), c.tableLeft);
  }
}

TEST_F(CreateTable, NotConnectedIsReportedAsTheUnknownError) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  table->setTableName("Seriale");
  table->FieldDefs().Add("SER_ID", FieldType::ftAutoInc);
  base->CloseBase();
  EXPECT_EQ(errorText<ado::EDatabaseError>([&] { table->CreateTable(); }), kCreateFailed);
  table->setConnection(nullptr);
  EXPECT_EQ(errorText<ado::EDatabaseError>([&] { table->CreateTable(); }), kCreateFailed);
}

TEST_F(CreateTable, AFailingIndexLeavesTheTableWithoutIt) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  table->setTableName("Seriale");
  table->FieldDefs().Add("SER_ID", FieldType::ftInteger);
  table->FieldDefs().Add("NAZWA", FieldType::ftString, 50);
  table->IndexDefs().Add("NAZWA", "NAZWA", 0);
  table->IndexDefs().Add("", " ; ", 0);  // unnamed, no fields: no name to give it
  EXPECT_EQ(errorText<ado::EDatabaseError>([&] { table->CreateTable(); }), kCreateFailed);
  EXPECT_EQ(dbtest::engineIndexes(engineTable("Seriale")), Strings{"NAZWA INDEX (NAZWA)"});
}

class CreateIndexes : public dbtest::TableTest {};

TEST_F(CreateIndexes, PrimaryKeyMergingAndTheOptionFilter) {
  struct Def {
    const char* name;
    const char* fields;
    uint32_t options;
  };
  struct Case {
    const char* what;
    std::vector<Def> defs;
    Strings expected;
  };
  using namespace ado;
  const std::vector<Case> cases = {
      {"primary-only definitions merge into one key named after the last",
       {{"P1", "A", ixPrimary}, {"P2", "B;C", ixPrimary}},
       {"P2 PRIMARY (A, B, C)"}},
      {"a primary unique definition named as the key is built once",
       {{"PrimaryKey", "A", ixPrimary | ixUnique}},
       {"PrimaryKey PRIMARY (A)"}},
      {"the name is compared without letter case",
       {{"klucz", "A", ixPrimary | ixUnique}, {"KLUCZ", "B", ixPrimary}},
       {"KLUCZ PRIMARY (A, B)"}},
      {"an unnamed definition is named after its first field",
       {{"", " YEAR ; GENRE", 0}},
       {"YEAR INDEX (YEAR, GENRE)"}},
      {"unique", {{"U", "A;B", ixUnique}}, {"U UNIQUE (A, B)"}},
      {"descending, case-insensitive, expression and non-maintained ones are passed over",
       {{"D", "A", ixUnique | ixDescending},
        {"C", "B", ixCaseInsensitive},
        {"E", "C", ixExpression},
        {"N", "YEAR", ixNonMaintained},
        {"G", "GENRE", 0}},
       {"G INDEX (GENRE)"}},
      {"a primary definition with other options still joins the key",
       {{"PD", "A", ixPrimary | ixUnique | ixDescending}},
       {"PD PRIMARY (A)"}},
      {"a primary unique definition not named as the key also gets an index of its own",
       {{"Drugi", "B", ixPrimary | ixUnique}, {"Klucz", "A", ixPrimary}},
       {"Klucz PRIMARY (B, A)", "Drugi UNIQUE (B)"}},
  };
  REQUIRE_FIXTURE(openCatalogue("default-0.mdb"));
  const std::vector<dbtest::Column> columns = {
      {"A", 4}, {"B", 4}, {"C", 10, 20}, {"YEAR", 4}, {"GENRE", 10, 50}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string name = "Indeksy" + std::to_string(i);
    ASSERT_TRUE(createDaoTable(name, columns));
    table->setTableName(name);
    table->IndexDefs().Clear();
    for (const Def& def : c.defs) table->IndexDefs().Add(def.name, def.fields, def.options);
    table->CreateIndexes();
    EXPECT_EQ(dbtest::engineIndexes(engineTable(name)), c.expected);
  }

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "Indeksy" + std::to_string(i));
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->indexes, dbtest::asMdbIndexes(cases[i].expected));
  }
}

TEST_F(CreateIndexes, AnExistingPrimaryKeyIsReplaced) {
  struct Case {
    const char* source;  // a catalogue, or nullptr for a films table of a new file
    const char* fields;
    const char* key;  // the new key as the engine reads it; nullptr when it is refused
  };
  const Case cases[] = {
      {nullptr, "T_ORG;FILM_ID", "KLUCZ PRIMARY (T_ORG, FILM_ID)"},
      {"default.mdb", "OBEJRZAN;FILM_ID", "KLUCZ PRIMARY (OBEJRZAN, FILM_ID)"},  // Yes/No
      {"default-2000.mdb", "FILM_ID;OBEJRZAN", "KLUCZ PRIMARY (FILM_ID, OBEJRZAN)"},
      // A row without a title: the old key went first, and the error goes on.
      {"default.mdb", "T_ORG", nullptr},
  };
  const bool mdbtools = dbtest::haveMdbTools();
  for (const Case& c : cases) {
    const std::string label = std::string(c.source ? c.source : "new file") + " " + c.fields;
    SCOPED_TRACE(label);
    if (c.source) {
      REQUIRE_FIXTURE(openCatalogue(c.source, c.source));
    } else {
      openFilmsDatabase(12);
    }
    table->setTableName("FILMY");
    Strings indexes = dbtest::engineIndexes(engineTable("FILMY"));
    ASSERT_EQ(indexes.erase("PrimaryKey PRIMARY (FILM_ID)"), 1u);
    if (c.key) indexes.insert(c.key);
    table->IndexDefs().Clear();
    table->IndexDefs().Add("KLUCZ", c.fields, ado::ixPrimary);
    if (c.key) {
      table->CreateIndexes();
    } else {
      EXPECT_THROW(table->CreateIndexes(), automation::Error);
    }
    EXPECT_EQ(dbtest::engineIndexes(engineTable("FILMY")), indexes);
    base->CloseBase();

    EXPECT_EQ(dbtest::indexProblems(file, "FILMY"), std::vector<std::string>{});
    if (!mdbtools) continue;
    std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "FILMY");
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->indexes, dbtest::asMdbIndexes(indexes));
  }
  if (!mdbtools) GTEST_SKIP() << "mdbtools is not installed; only the engine checked the files";
}

TEST_F(CreateIndexes, NoDefinitionsTouchNothing) {
  table->setConnection(nullptr);
  table->setTableName("");
  table->CreateIndexes();  // no connection, no table: never reached
}

TEST_F(CreateIndexes, ErrorsGoOnUnchanged) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  table->setTableName("FILMY");
  table->IndexDefs().Add("T_ORG", "T_ORG", 0);  // the table has an index of that name
  EXPECT_THROW(table->CreateIndexes(), automation::Error);

  table->IndexDefs().Clear();
  table->IndexDefs().Add("", "", 0);
  EXPECT_THROW(table->CreateIndexes(), std::out_of_range);

  table->IndexDefs().Clear();
  table->IndexDefs().Add("X", "A", 0);
  table->setTableName("BRAK");
  EXPECT_THROW(table->CreateIndexes(), automation::Error);
}

}  // namespace
