#include "db_test_support.h"

#include "jet/index_check.h"
#include "support/fixtures.h"

namespace dbtest {

void install(automation::Registry& registry, std::initializer_list<Install> engines) {
  for (Install engine : engines) {
    switch (engine) {
      case Install::k36:
        registry.add("DAO.DBEngine.36", [] { return dao::makeEngine("3.6"); });
        break;
      case Install::k35:
        registry.add("DAO.DBEngine.35", [] { return dao::makeEngine("3.5"); });
        break;
      case Install::kBroken36:
      case Install::kBroken35: {
        std::string progId = engine == Install::kBroken36 ? "DAO.DBEngine.36" : "DAO.DBEngine.35";
        registry.add(progId, []() -> std::shared_ptr<automation::Object> {
          throw automation::Error(429, "ActiveX component can't create object", "automation");
        });
        break;
      }
    }
  }
}

std::string connectionStringFor(const std::filesystem::path& file) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite;Data Source=" + file.string();
}

ColumnArrays::ColumnArrays(const std::vector<Column>& columns)
    : names(automation::VarType::kWString, 0, int32_t(columns.size()) - 1),
      types(automation::VarType::kI4, 0, int32_t(columns.size()) - 1),
      sizes(automation::VarType::kI4, 0, int32_t(columns.size()) - 1),
      required(automation::VarType::kI4, 0, int32_t(columns.size()) - 1),
      allowZeroLength(automation::VarType::kI4, 0, int32_t(columns.size()) - 1),
      flags(automation::VarType::kI4, 0, int32_t(columns.size()) - 1) {
  for (int32_t i = 0; i < int32_t(columns.size()); ++i) {
    const Column& c = columns[i];
    names.put(i, automation::Variant::wide(c.name));
    types.put(i, automation::Variant(c.type));
    sizes.put(i, automation::Variant(c.size));
    required.put(i, automation::Variant(c.required));
    allowZeroLength.put(i, automation::Variant(c.allowZeroLength));
    flags.put(i, automation::Variant(c.flags));
  }
}

std::set<std::string> engineIndexes(const jet::TableDef& table) {
  std::set<std::string> indexes;
  for (const jet::LogicalIndex& index : table.logicalIndexes) {
    if (index.kind == jet::IndexKind::kForeignKey) continue;
    const jet::RealIndex* real = nullptr;
    for (const jet::RealIndex& candidate : table.realIndexes) {
      if (candidate.number == index.realIndex) real = &candidate;
    }
    if (!real) {
      indexes.insert(index.name + " WITHOUT ENTRIES");
      continue;
    }
    std::string kind = index.kind == jet::IndexKind::kPrimaryKey ? "PRIMARY"
                       : real->isUnique()                        ? "UNIQUE"
                                                                 : "INDEX";
    std::string columns;
    for (const jet::IndexColumn& column : real->columns) {
      const jet::ColumnDef* def = table.columnByNumber(column.columnNumber);
      columns += (columns.empty() ? "" : ", ") + (def ? def->name : std::string("?"));
    }
    indexes.insert(index.name + " " + kind + " (" + columns + ")");
  }
  return indexes;
}

std::set<std::string> asMdbIndexes(const std::set<std::string>& engineForm) {
  std::set<std::string> mdb;
  for (const std::string& index : engineForm) {
    size_t blank = index.find(' ');
    size_t open = index.find(" (");
    std::string name = index.substr(0, blank);
    std::string kind = index.substr(blank + 1, open - blank - 1);
    std::string columns = index.substr(open + 1);
    mdb.insert(kind == "PRIMARY" ? "PRIMARY KEY " + columns : kind + " " + name + " " + columns);
  }
  return mdb;
}

std::vector<std::string> engineColumns(const jet::TableDef& table) {
  std::vector<std::string> names;
  for (const jet::ColumnDef& column : table.columns) names.push_back(column.name);
  return names;
}

std::vector<std::string> indexProblems(const std::filesystem::path& file,
                                       const std::string& table) {
  jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadOnly);
  return jet::checkTableIndexes(db, db.tableDef(table)).problems;
}

ConnectedTest::ConnectedTest() {
  install(registry, {Install::k36});
  base = std::make_unique<db::TDorvanADOBase>(nullptr, registry);
  base->setName("dbFilm");
}

ConnectedTest::~ConnectedTest() = default;

std::filesystem::path ConnectedTest::openCatalogue(const std::string& name,
                                                   const std::string& scratch) {
  std::filesystem::path copy =
      testsupport::writableCopy(testsupport::fixture("catalogues/" + name), scratch);
  if (!std::filesystem::exists(copy)) return {};
  open(copy);
  return copy;
}

std::filesystem::path ConnectedTest::openNewDatabase() {
  std::filesystem::path created = testsupport::scratchDir("db") / "nowa.mdb";
  jet::Database::create(created.string());
  open(created);
  return created;
}

std::filesystem::path ConnectedTest::openFilmsDatabase(int rows, const std::string& table,
                                                       const std::string& serId) {
  std::filesystem::path created = openNewDatabase();
  bool made = createDaoTable(table, {{"FILM_ID", 40000, 0, 0, 0, 1},
                                     {"T_ORG", 10, 100, 0, 1, 4},
                                     {"T_PL", 10, 100, 0, 1, 4},
                                     {"KRAJ", 10, 50, 0, 1},
                                     {"REZYSER", 10, 100, 0, 1},
                                     {serId, 4, 0, 0, 0, 4},
                                     {"T_ORG_S", 10, 150, 0, 1, 4}});
  EXPECT_TRUE(made);
  jet::TableWriter writer = base->database()->openTable(table);
  for (int i = 1; i <= rows; ++i) {
    std::string n = std::to_string(i);
    writer.insert({jet::Value(), jet::Value::text("Film " + n), jet::Value::text("Film nr " + n),
                   jet::Value::text("Polska"), jet::Value(), jet::Value(), jet::Value()});
  }
  writer.finish();
  return created;
}

void ConnectedTest::open(const std::filesystem::path& path) {
  file = path;
  base->setConnectionString(connectionStringFor(path));
  base->OpenBase();
}

bool ConnectedTest::createDaoTable(const std::string& table, const std::vector<Column>& columns) {
  ColumnArrays a(columns);
  return base->CreateDaoTable(table, a.names, a.types, a.sizes, a.required, a.allowZeroLength,
                              a.flags);
}

bool ConnectedTest::addDaoFields(const std::string& table, const std::vector<Column>& columns) {
  ColumnArrays a(columns);
  return base->AddDaoFields(table, a.names, a.types, a.sizes, a.required, a.allowZeroLength,
                            a.flags);
}

jet::TableDef ConnectedTest::engineTable(const std::string& name) {
  return base->daoDatabase()->engine().tableDef(name);
}

TableTest::TableTest() : table(std::make_unique<db::TDorvanADOTable>(nullptr)) {
  table->setName("mdbFilmy");
  table->setConnection(base.get());
}

TableTest::~TableTest() {
  table.reset();
}

void TableTest::openTable(const std::string& name) {
  table->setTableName(name);
  table->Open();
}

}  // namespace dbtest
