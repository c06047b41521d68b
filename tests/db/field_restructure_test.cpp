// Dropping fields and indexes, dropping the indexes a field starts, and adding fields, on the
// table named by the component.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/dorvan_adodb.h"
#include "db_test_support.h"
#include "mdb_tools.h"
#include "support/fixtures.h"

namespace {

using dbtest::errorText;
using Strings = std::set<std::string>;

// Changes the structure of a table through the component and then checks the result twice: through
// the engine, and, where mdbtools is installed, by reading the closed file from outside. The
// fixtures cover dropping fields and single indexes, dropping the indexes that begin with a field,
// and adding fields with or without a primary key. CatalogueFilms joins these steps into one
// rebuild, whose order matters: rows are cloned before the table is emptied, indexes go before
// their fields, and the table is closed while fields are added. The connection is closed before
// mdbtools reads the file.
class DropFields : public dbtest::TableTest {};

TEST_F(DropFields, DropFieldAnswersWhetherTheFieldWent) {
  openFilmsDatabase(12);
  table->setTableName("FILMY");
  struct Case {
    const char* field;
    bool dropped;
  };
  // The cases run in this order on one table, so the second KRAJ meets the result of the first.
  // T_ORG exists but is refused because of its index.
  const Case cases[] = {
      {"KRAJ", true},  {"rezyser", true},  // DAO finds fields whatever the letter case
      {"KRAJ", false},                     // gone already
      {"BRAK", false}, {"T_ORG", false},   // an index uses it
  };
  for (const Case& c : cases) EXPECT_EQ(table->DropField(c.field), c.dropped) << c.field;
  table->setTableName("BRAK");
  // A missing table is answered with false as well, not with an exception.
  EXPECT_FALSE(table->DropField("KRAJ"));

  std::vector<std::string> columns = dbtest::engineColumns(engineTable("FILMY"));
  // The films table starts with seven fields, and KRAJ and REZYSER are the two that went.
  EXPECT_EQ(columns.size(), 5u);
  base->CloseBase();
  REQUIRE_MDBTOOLS();
  std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "FILMY");
  ASSERT_TRUE(schema);
  std::vector<std::string> mdbColumns;
  for (const dbtest::MdbColumn& column : schema->columns) mdbColumns.push_back(column.name);
  EXPECT_EQ(mdbColumns, columns);
  EXPECT_EQ(std::count(mdbColumns.begin(), mdbColumns.end(), "KRAJ"), 0);
  EXPECT_EQ(std::count(mdbColumns.begin(), mdbColumns.end(), "REZYSER"), 0);
  EXPECT_EQ(dbtest::mdbRowCount(file, "FILMY"), 12);
}

TEST_F(DropFields, DropIndexPassesDaoErrorsOn) {
  openFilmsDatabase(12);
  table->setTableName("FILMY");
  table->DropIndex("T_PL");
  // DropIndex reports failure by letting DAO's error through, where DropField would return false.
  // A caller has to be ready for the exception.
  try {
    table->DropIndex("T_PL");
    ADD_FAILURE() << "a missing index was dropped";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.number(), 3265) << e.what();
  }
  EXPECT_FALSE(dbtest::engineIndexes(engineTable("FILMY")).count("T_PL INDEX (T_PL)"));
  base->CloseBase();
  REQUIRE_MDBTOOLS();
  std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "FILMY");
  // The two helpers spell an index differently: the engine's form is "T_PL INDEX (T_PL)", the
  // mdbtools form "INDEX T_PL (T_PL)". asMdbIndexes turns a set of the first into the second.
  EXPECT_FALSE(schema->indexes.count("INDEX T_PL (T_PL)"));
  EXPECT_TRUE(schema->indexes.count("INDEX T_ORG (T_ORG)"));
}

class DropFieldIndexes : public dbtest::TableTest {
 protected:
  // Adds index `name` over `fields` to FILMY through DAO.
  void addIndex(const std::string& name, const std::vector<std::string>& fields) {
    std::shared_ptr<dao::TableDef> films = base->daoDatabase()->TableDefs().Item("FILMY");
    std::shared_ptr<dao::Index> index = films->CreateIndex(name);
    for (const std::string& field : fields) index->Fields().Append(films->CreateField(field));
    // The fields go in first, since appending the index to the collection is what creates it in
    // the table.
    films->Indexes().Append(index);
  }
};

TEST_F(DropFieldIndexes, OnlyIndexesTheFieldStartsAndOnlyItsExactName) {
  openFilmsDatabase(12);
  // The same two fields in both orders. SER_T starts with SER_ID and has to go with it; T_SER
  // merely contains SER_ID and has to stay.
  addIndex("SER_T", {"SER_ID", "T_ORG_S"});
  addIndex("T_SER", {"T_ORG_S", "SER_ID"});
  table->setTableName("FILMY");
  const Strings before = dbtest::engineIndexes(engineTable("FILMY"));
  // Five indexes of the films table itself plus the two added above.
  ASSERT_EQ(before.size(), 7u);

  // Holding the old object keeps its address in use, so the comparison below cannot be fooled by a
  // new database allocated in the same place. DropFieldIndexes replaces the object even when it
  // drops nothing, so DAO objects fetched earlier should be fetched again.
  std::shared_ptr<dao::Database> dao = base->daoDatabase();
  table->DropFieldIndexes("ser_id");    // letter case counts: nothing
  EXPECT_NE(base->daoDatabase(), dao);  // opened anew all the same
  EXPECT_EQ(dbtest::engineIndexes(engineTable("FILMY")), before);

  table->DropFieldIndexes("SER_ID");
  Strings expected = before;
  expected.erase("SER_ID INDEX (SER_ID)");
  expected.erase("SER_T INDEX (SER_ID, T_ORG_S)");
  EXPECT_EQ(dbtest::engineIndexes(engineTable("FILMY")), expected);

  // A field without an index, a field that does not exist and one whose indexes are gone already:
  // all three pass without an error or a change.
  for (const char* field : {"KRAJ", "BRAK", "SER_ID"}) table->DropFieldIndexes(field);
  EXPECT_EQ(dbtest::engineIndexes(engineTable("FILMY")), expected);

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  EXPECT_EQ(dbtest::mdbSchema(file, "FILMY")->indexes, dbtest::asMdbIndexes(expected));
}

TEST_F(DropFieldIndexes, IndexFirstFieldNamesAreComparedExactly) {
  openFilmsDatabase(3, "Filmy", "ser_id");
  // The two names follow different rules: the table is found in any letter case, while the field
  // has to match the index's first field exactly.
  table->setTableName("FILMY");  // the file spells it Filmy
  auto serIdIndexes = [&] {
    Strings found;
    for (const std::string& index : dbtest::engineIndexes(engineTable("Filmy"))) {
      // The opening bracket ties the match to the first field of the index; a later field would
      // follow a comma.
      if (index.find("(ser_id") != std::string::npos) found.insert(index);
    }
    return found;
  };
  ASSERT_EQ(serIdIndexes().size(), 1u);
  table->DropFieldIndexes("SER_ID");
  EXPECT_EQ(serIdIndexes().size(), 1u);
  table->DropFieldIndexes("ser_id");
  EXPECT_TRUE(serIdIndexes().empty());
}

// The old films fields whose indexes go before the old fields do.
const char* const kIndexedOldFields[] = {"FILM_ID", "T_ORG",   "T_PL",   "GATUNEK", "ID_CD",
                                         "SER_ID",  "T_ORG_S", "T_PL_S", "SERIA",   "ODCINEK"};

TEST_F(DropFieldIndexes, TheTenIndexedFieldsOfTheCataloguesOwnFilms) {
  struct Case {
    const char* file;
    const char* table;  // as the file spells it
    Strings left;
  };
  const Case cases[] = {
      {"default.mdb", "FILMY", {}},  // the primary key goes with FILM_ID
      {"default-2000.mdb", "FILMY", {}},
      {"extra-index.mdb", "FILMY", {"KRAJ INDEX (KRAJ)"}},         // not one of the ten
      {"lowercase-name.mdb", "Filmy", {"ser_id INDEX (ser_id)"}},  // letter case counts
  };
  // Looked up once and acted on in the loop and at the end. GTEST_SKIP leaves the test at once, so
  // skipping inside the loop would drop the engine's checks on the remaining catalogues.
  const bool mdbtools = dbtest::haveMdbTools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_FIXTURE(openCatalogue(c.file, c.file));
    table->setTableName(c.table);
    // Taken before the indexes go, to show that the fields themselves are left alone.
    const std::vector<std::string> columns = dbtest::engineColumns(engineTable(c.table));
    for (const char* field : kIndexedOldFields) table->DropFieldIndexes(field);
    EXPECT_EQ(dbtest::engineIndexes(engineTable(c.table)), c.left);
    EXPECT_EQ(dbtest::engineColumns(engineTable(c.table)), columns);
    base->CloseBase();

    for (const char* name : {c.table, "OSOBY"})
      EXPECT_EQ(dbtest::indexProblems(file, name), std::vector<std::string>{}) << name;
    if (!mdbtools) continue;
    std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, c.table);
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->indexes, dbtest::asMdbIndexes(c.left));
    const std::filesystem::path original =
        testsupport::fixture("catalogues/" + std::string(c.file));
    EXPECT_TRUE(
        dbtest::sameRows(dbtest::mdbExport(file, c.table), dbtest::mdbExport(original, c.table)));
    dbtest::expectSameTable(original, file, "OSOBY");
  }
  if (!mdbtools) GTEST_SKIP() << "mdbtools is not installed; only the engine checked the files";
}

TEST_F(DropFieldIndexes, FailuresEndItSilently) {
  openFilmsDatabase(3);
  ASSERT_TRUE(createDaoTable("Bez", {{"A", 4}}));
  table->setTableName("Bez");
  table->DropFieldIndexes("A");  // no indexes
  table->setTableName("BRAK");
  table->DropFieldIndexes("A");  // no table
  table->setTableName("FILMY");
  // The table loses its connection but `base` stays open, which is why the last line can still
  // read the indexes through it and find SER_ID's in place.
  table->setConnection(nullptr);
  table->DropFieldIndexes("SER_ID");  // no connection at all
  EXPECT_TRUE(dbtest::engineIndexes(engineTable("FILMY")).count("SER_ID INDEX (SER_ID)"));
}

class AddField : public dbtest::TableTest {};

TEST_F(AddField, ChecksInOrderBeforeAnythingElse) {
  REQUIRE_FIXTURE(openCatalogue("default.mdb"));
  // The arguments stay the same throughout, so a change in the answer comes from the state of the
  // table alone.
  auto addError = [&] {
    return errorText<ado::EDatabaseError>(
        [&] { table->AddField("NOWE", 10, 50, false, true, false); });
  };
  EXPECT_EQ(addError(), "Tabela nie została określona.");  // connected, no name
  openTable("FILMY");
  // With a name and a connection in place, the open table is the last thing to be refused. The
  // order shown here is name, then connection, then open table.
  EXPECT_EQ(addError(), "Tabela jest otwarta.");
  table->setConnection(nullptr);  // open still, but without a connection: that comes first
  EXPECT_EQ(addError(), "Baza nie jest otwarta.");
  table->setConnection(base.get());
  table->Close();
  base->CloseBase();
  // A connection that is assigned but closed gets the same answer as no connection at all, which
  // the last step tries.
  EXPECT_EQ(addError(), "Baza nie jest otwarta.");
  table->setTableName("");
  EXPECT_EQ(addError(), "Tabela nie została określona.");  // name first, then connection
  table->setTableName("FILMY");
  table->setConnection(nullptr);
  EXPECT_EQ(addError(), "Baza nie jest otwarta.");
}

TEST_F(AddField, TypesSizesAndFalseOnFailure) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t size;
    bool required, allowZeroLength;
    bool added;
    const char* mdbType;  // when added
  };
  const Case cases[] = {
      {"T_NOWY", 10, 150, false, true, true, "Text (150)"},
      {"L_NOWY", 4, 20, false, false, true, "Long Integer"},  // DAO gets size 0
      {"M_NOWY", 12, 1, false, true, true, "Memo/Hyperlink (255)"},
      {"D_NOWY", 8, 0, false, false, true, "DateTime"},
      {"B_NOWY", 1, 0, false, false, true, "Boolean"},
      {"A_NOWY", 40000, 0, false, false, false, nullptr},  // only CreateDaoTable knows the marker
      {"X_NOWY", 1024, 0, false, false, false, nullptr},
      {"t_org", 10, 50, false, false, false, nullptr},  // the table has a field of that name
  };
  openFilmsDatabase(12);
  table->setTableName("FILMY");
  const Strings indexes = dbtest::engineIndexes(engineTable("FILMY"));
  for (const Case& c : cases) {
    // A failure comes back as false, whether the type is not accepted or the name is taken.
    // "t_org" collides with T_ORG, so field names are compared here without regard to letter case.
    EXPECT_EQ(table->AddField(c.name, c.type, c.size, c.required, c.allowZeroLength, false),
              c.added)
        << c.name;
  }
  jet::TableDef stored = engineTable("FILMY");
  // Seven fields at the start and the five accepted cases make twelve; the three refused ones
  // leave nothing behind.
  EXPECT_EQ(stored.columns.size(), 12u);
  EXPECT_EQ(dbtest::engineIndexes(stored), indexes);
  EXPECT_EQ(stored.findColumn("L_NOWY")->type, jet::ColumnType::kLong);
  EXPECT_EQ(stored.findColumn("T_NOWY")->textLength(), 150);

  base->CloseBase();
  REQUIRE_MDBTOOLS();
  std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "FILMY");
  ASSERT_TRUE(schema);
  auto properties = dbtest::mdbColumnProperties(file, "FILMY");
  for (const Case& c : cases) {
    if (!c.added) continue;
    SCOPED_TRACE(c.name);
    auto column = std::find_if(schema->columns.begin(), schema->columns.end(),
                               [&](const dbtest::MdbColumn& m) { return m.name == c.name; });
    ASSERT_NE(column, schema->columns.end());
    EXPECT_EQ(column->type, c.mdbType);
    EXPECT_EQ(properties[c.name]["Required"], "no");
    // Only Text and Memo fields are checked for this property, types 10 and 12 in the cases above.
    if (c.type == 10 || c.type == 12) {
      EXPECT_EQ(properties[c.name]["AllowZeroLength"], c.allowZeroLength ? "yes" : "no");
    }
  }
  EXPECT_EQ(schema->indexes, dbtest::asMdbIndexes(indexes));
}

TEST_F(AddField, PrimaryKeyReplacesTheTablesPrimaryIndex) {
  struct Case {
    const char* source;  // a catalogue, or nullptr for a films table of a new file
    bool added;
  };
  const Case cases[] = {
      {nullptr, true},
      {"default-0.mdb", true},
      // Twelve rows without a value in the new field: a primary key cannot hold a NULL. The old
      // key went first and the field stays.
      {"default.mdb", false},
  };
  const bool mdbtools = dbtest::haveMdbTools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source ? c.source : "new file");
    if (c.source) {
      REQUIRE_FIXTURE(openCatalogue(c.source, c.source));
    } else {
      // No rows, so the new required key field has no NULLs to stumble over.
      openFilmsDatabase(0);
    }
    table->setTableName("FILMY");
    Strings indexes = dbtest::engineIndexes(engineTable("FILMY"));
    // The old key is taken out of the expected set for all three cases, because AddField drops it
    // before it tries to build the new one. On failure the table is left without a primary key.
    ASSERT_EQ(indexes.erase("PrimaryKey PRIMARY (FILM_ID)"), 1u);
    if (c.added) indexes.insert("PrimaryKey PRIMARY (NOWY_ID)");

    EXPECT_EQ(table->AddField("NOWY_ID", 4, 0, true, false, true), c.added);
    jet::TableDef stored = engineTable("FILMY");
    // Holds for the failing case too: false does not mean that the field is absent.
    EXPECT_TRUE(stored.findColumn("NOWY_ID"));
    EXPECT_EQ(dbtest::engineIndexes(stored), indexes);
    base->CloseBase();

    EXPECT_EQ(dbtest::indexProblems(file, "FILMY"), std::vector<std::string>{});
    if (!mdbtools) continue;
    std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, "FILMY");
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->indexes, dbtest::asMdbIndexes(indexes));
    if (c.added) {
      EXPECT_EQ(dbtest::mdbColumnProperties(file, "FILMY")["NOWY_ID"]["Required"], "yes");
    }
  }
  if (!mdbtools) GTEST_SKIP() << "mdbtools is not installed; only the engine checked the files";
}

TEST_F(AddField, AFailureAfterTheFieldWasAppendedLeavesIt) {
  openFilmsDatabase(12);
  table->setTableName("FILMY");
  // A plain index holds the name the new primary index needs.
  table->DropIndex("PrimaryKey");
  std::shared_ptr<dao::TableDef> films = base->daoDatabase()->TableDefs().Item("FILMY");
  std::shared_ptr<dao::Index> index = films->CreateIndex("PrimaryKey");
  index->Fields().Append(films->CreateField("KRAJ"));
  films->Indexes().Append(index);

  EXPECT_FALSE(table->AddField("NOWY_ID", 4, 0, false, false, true));
  jet::TableDef stored = engineTable("FILMY");
  EXPECT_TRUE(stored.findColumn("NOWY_ID"));
  // An index that merely bears the name PrimaryKey is not treated as the old key and is not
  // dropped to make room.
  EXPECT_TRUE(dbtest::engineIndexes(stored).count("PrimaryKey INDEX (KRAJ)"));
}

// A films table rebuilt in place as the conversion does it: rows cloned, table emptied, the
// indexes of the ten fields dropped, every old field dropped, the new fields added one by one,
// their indexes created, the cloned rows appended in the new layout.
class CatalogueFilms : public dbtest::TableTest {
 protected:
  // One field of the new layout: what AddField is given, and the type mdbtools is expected to
  // report for it afterwards.
  struct NewField {
    const char* name;
    int32_t daoType;
    int32_t size;
    const char* mdbType;
  };
  // The new layout; the first 38 fields take the old fields' values by position.
  static constexpr NewField kNewLayout[] = {
      {"FILM_ID", 4, 0, "Long Integer"},
      {"T_ORG", 10, 150, "Text (150)"},
      {"T_PL", 10, 150, "Text (150)"},
      {"GATUNEK", 10, 100, "Text (100)"},
      {"ROK_PROD", 4, 0, "Long Integer"},
      {"KRAJ", 10, 100, "Text (100)"},
      {"REZYSER", 10, 254, "Text (254)"},
      {"SCENARIU", 10, 254, "Text (254)"},
      {"ZDJECIA", 10, 254, "Text (254)"},
      {"AKTORZY", 12, 0, "Memo/Hyperlink (255)"},
      {"MUZYKA", 10, 254, "Text (254)"},
      {"ILOSC_CD", 4, 0, "Long Integer"},  // an Integer before
      {"ROZMIAR", 10, 254, "Text (254)"},
      {"CVIDEO", 10, 150, "Text (150)"},
      {"ROZDZIEL", 10, 20, "Text (20)"},
      {"FPS", 10, 20, "Text (20)"},
      {"CZAS", 10, 10, "Text (10)"},
      {"VBITRATE", 10, 20, "Text (20)"},
      {"CAUDIO", 10, 150, "Text (150)"},
      {"SAMPLE_R", 10, 20, "Text (20)"},
      {"ABITRATE", 10, 20, "Text (20)"},
      {"KANALY", 10, 50, "Text (50)"},
      {"UWAGI", 10, 254, "Text (254)"},
      {"TLUMACZ", 10, 50, "Text (50)"},
      {"OPIS", 12, 1, "Memo/Hyperlink (255)"},  // a memo's size is not its length
      {"DATA_DOD", 8, 0, "DateTime"},
      {"OBEJRZAN", 1, 0, "Boolean"},
      {"OCENA", 10, 5, "Text (5)"},
      {"OKLADKA", 10, 3, "Text (3)"},
      {"FOTO", 10, 255, "Text (255)"},
      {"JEST", 4, 0, "Long Integer"},
      {"AKA", 12, 0, "Memo/Hyperlink (255)"},
      {"SUBTYPE", 10, 50, "Text (50)"},
      {"LOCATION", 10, 100, "Text (100)"},
      {"VideoDVD", 12, 0, "Memo/Hyperlink (255)"},
      {"AudioDVD", 12, 0, "Memo/Hyperlink (255)"},
      {"LangSubTitles", 12, 0, "Memo/Hyperlink (255)"},
      {"ID_CD", 4, 0, "Long Integer"},
      {"URL", 10, 250, "Text (250)"},
      {"EPISODE", 4, 0, "Long Integer"},
      {"SER_ID", 4, 0, "Long Integer"},
  };
  // The layout has 41 fields, so three are left for refill() to supply itself: URL, EPISODE and
  // SER_ID.
  static constexpr int kCarried = 38;
  // Each name serves both as the index and as its single field. FILM_ID is among them as a plain
  // index, since the rebuilt table gets no primary key.
  static constexpr const char* kNewIndexes[] = {"FILM_ID", "T_ORG",  "T_PL",   "GATUNEK",
                                                "ID_CD",   "SER_ID", "EPISODE"};

  // Fields DropField refused, then fields AddField refused.
  std::pair<std::vector<std::string>, std::vector<std::string>> restructure(
      const std::string& films) {
    openTable(films);
    clone = std::make_unique<db::TDorvanADOTable>(nullptr);
    clone->setName("mdbClone");
    // From here on the clone is the only source of the old rows, so it has to exist before the
    // table is emptied and stay open until refill() has read it.
    clone->Clone(*table);
    table->EmptyTable();
    EXPECT_EQ(table->RecordCount(), 0);
    // AddField refuses an open table.
    table->Close();
    // refill() adds the seven new definitions to this list and creates indexes from it, so the old
    // ones must not be left in it.
    table->IndexDefs().Clear();

    // This has to come before the fields are dropped, because DropField refuses a field that an
    // index uses.
    for (const char* field : kIndexedOldFields) table->DropFieldIndexes(field);
    std::pair<std::vector<std::string>, std::vector<std::string>> refused;
    // The loop counts on FieldDefs still listing the old fields while DropField removes them from
    // the file. If the list shrank along the way, the index would step over every second field.
    for (int32_t i = 0; i < table->FieldDefs().Count(); ++i) {
      const std::string field = table->FieldDefs()[i].Name;
      if (!table->DropField(field)) refused.first.push_back(field);
    }
    for (const NewField& field : kNewLayout) {
      // Text and memo fields must accept zero-length strings: refill() writes an empty string into
      // URL.
      bool textual = field.daoType == 10 || field.daoType == 12;
      if (!table->AddField(field.name, field.daoType, field.size, false, textual, false))
        refused.second.push_back(field.name);
    }
    return refused;
  }

  void refill() {
    // Options of 0 ask for plain indexes, neither primary nor unique.
    for (const char* index : kNewIndexes) table->IndexDefs().Add(index, index, 0);
    table->CreateIndexes();
    table->Open();
    // A failed assertion returns from this helper only; the calling test goes on to its own
    // checks.
    ASSERT_EQ(table->FieldCount(), int32_t(std::size(kNewLayout)));
    for (clone->First(); !clone->Eof(); clone->Next()) {
      std::vector<automation::Variant> row;
      // Copies by position, not by name, which works only while the first 38 fields of the new
      // layout keep the old order. The three values after the loop bring the row to 41, the full
      // width of the table.
      for (int i = 0; i < kCarried; ++i) row.push_back(clone->Fields(i).Value());
      row.emplace_back(std::string());
      row.push_back(automation::Variant::null());
      row.push_back(automation::Variant::null());
      table->AppendRecord(row);
    }
    clone->Close();
    table->Close();
  }

  // Filled by restructure() and read by refill(), so it has to outlive the first call. The test
  // releases it before closing the connection.
  std::unique_ptr<db::TDorvanADOTable> clone;
};

TEST_F(CatalogueFilms, RebuiltInTheNewLayoutAndRefilled) {
  struct Case {
    const char* file;
    const char* table;  // as the file spells it
    // An index outside the ten keeps its field, and a kept field takes the new one's name.
    std::vector<std::string> undroppable, unaddable;
  };
  // In the last case the index on ser_id survives because the drop asks for SER_ID. The field is
  // then refused by DropField, and it in turn blocks the new SER_ID, whose name differs only in
  // letter case. KRAJ gets there more directly, as its index is not among the ten to be dropped.
  const Case cases[] = {
      {"default.mdb", "FILMY", {}, {}},
      {"default-0.mdb", "FILMY", {}, {}},
      {"default-2000.mdb", "FILMY", {}, {}},  // moved and deleted rows among them
      {"extra-index.mdb", "FILMY", {"KRAJ"}, {"KRAJ"}},
      {"lowercase-name.mdb", "Filmy", {"ser_id"}, {"SER_ID"}},
  };
  const bool mdbtools = dbtest::haveMdbTools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_FIXTURE(openCatalogue(c.file, c.file));
    const std::filesystem::path original =
        testsupport::fixture("catalogues/" + std::string(c.file));
    auto [undroppable, unaddable] = restructure(c.table);
    EXPECT_EQ(undroppable, c.undroppable);
    EXPECT_EQ(unaddable, c.unaddable);
    const bool complete = undroppable.empty() && unaddable.empty();
    if (complete) refill();  // the conversion refuses a table left in any other layout
    clone.reset();
    base->CloseBase();

    for (const char* name : {c.table, "OSOBY"})
      EXPECT_EQ(dbtest::indexProblems(file, name), std::vector<std::string>{}) << name;
    if (!mdbtools) continue;
    dbtest::expectSameTable(original, file, "OSOBY");
    // An incomplete rebuild was not refilled, so there is no new layout or row to compare. OSOBY
    // has been checked by then.
    if (!complete) continue;

    std::optional<dbtest::MdbTable> schema = dbtest::mdbSchema(file, c.table);
    ASSERT_TRUE(schema);
    std::vector<dbtest::MdbColumn> columns;
    for (const NewField& field : kNewLayout) columns.push_back({field.name, field.mdbType, false});
    EXPECT_EQ(schema->columns, columns);
    Strings indexes;
    for (const char* index : kNewIndexes)
      indexes.insert("INDEX " + std::string(index) + " (" + index + ")");
    EXPECT_EQ(schema->indexes, indexes);

    // Each old row comes back with its first 38 values, an empty URL (which mdb-export prints
    // as NULL) and no episode or series.
    std::vector<dbtest::MdbRow> expected;
    for (dbtest::MdbRow row : dbtest::mdbExport(original, c.table)) {
      // Cutting to 38 first throws away the old columns beyond the carried ones, so their values
      // cannot slip into the new places. The second resize then adds three NULLs.
      row.resize(kCarried);
      row.resize(std::size(kNewLayout), dbtest::kMdbNull);
      expected.push_back(row);
    }
    std::vector<dbtest::MdbRow> rows = dbtest::mdbExport(file, c.table);
    // The order in which rows are stored is not part of the check, so both lists are sorted before
    // they are compared.
    std::sort(expected.begin(), expected.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_TRUE(dbtest::sameRows(rows, expected));
  }
  if (!mdbtools) GTEST_SKIP() << "mdbtools is not installed; only the engine checked the files";
}

}  // namespace
