// Engine, workspaces, opening and closing databases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "dao_test_support.h"
#include "support/file_system.h"
#include "platform/automation/error.h"
#include "platform/engine/open_databases.h"

namespace {

namespace fs = std::filesystem;
using daotest::errorOf;

std::shared_ptr<dao::Workspace> newWorkspace() {
  return dao::makeEngine("3.6")->CreateWorkspace("DaoWorkspace", "Admin", "", dao::dbUseJet);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

jet::ColumnSpec longColumn(const std::string& name) {
  jet::ColumnSpec c;
  c.name = name;
  c.type = jet::ColumnType::kLong;
  return c;
}

TEST(DaoEngine, RegisteredUnderItsProgIdWithItsVersion) {
  automation::Registry registry;
  dao::registerEngines(registry);
  EXPECT_TRUE(registry.hasKey("DAO.DBEngine.36"));
  EXPECT_FALSE(registry.hasKey("DAO.DBEngine.35"));
  auto engine = std::dynamic_pointer_cast<dao::DBEngine>(registry.create("DAO.DBEngine.36"));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->Version(), "3.6");
  EXPECT_EQ(dao::makeEngine("3.5")->Version(), "3.5");
}

TEST(DaoEngine, WorkspacesAreJetWorkspacesOfAdmin) {
  auto engine = dao::makeEngine("3.6");
  engine->setDefaultUser("Admin");
  engine->setDefaultPassword("");
  engine->setDefaultType(dao::dbUseJet);
  EXPECT_EQ(errorOf([&] { engine->CreateWorkspace("w", "Gość", "", 2); }),
            dao::errors::kBadAccount);
  EXPECT_EQ(errorOf([&] { engine->CreateWorkspace("w", "Admin", "secret", 2); }),
            dao::errors::kBadAccount);
  EXPECT_EQ(errorOf([&] { engine->CreateWorkspace("w", "Admin", "", 1); }),
            dao::errors::kNotSupported);

  auto first = engine->CreateWorkspace("DaoWorkspace", "admin", "", 2);
  EXPECT_EQ(first->Name(), "DaoWorkspace");
  EXPECT_EQ(engine->Workspaces().Count(), 0);  // not registered until appended
  engine->Workspaces().Append(first);
  EXPECT_EQ(engine->Workspaces().Count(), 1);
  EXPECT_EQ(engine->Workspaces().Item(0), first);
  EXPECT_EQ(errorOf([&] { engine->Workspaces().Append(first); }),
            dao::errors::kAlreadyInCollection);
  auto sameName = engine->CreateWorkspace("daoworkspace", "Admin", "", 2);
  EXPECT_EQ(errorOf([&] { engine->Workspaces().Append(sameName); }),
            dao::errors::kAlreadyInCollection);
  EXPECT_EQ(errorOf([&] { engine->Workspaces().Item(1); }), dao::errors::kItemNotFound);

  // A closed workspace leaves the collection and answers nothing more.
  first->Close();
  EXPECT_EQ(engine->Workspaces().Count(), 0);
  EXPECT_EQ(errorOf([&] { first->Name(); }), dao::errors::kObjectClosed);
  first->Close();
}

struct OpenFailure {
  const char* what;
  std::function<fs::path(const fs::path& dir)> make;
  int32_t error;
};

TEST(DaoOpen, FilesThatCannotBeOpenedRaiseDaosErrors) {
  const fs::path access = testsupport::fixture("access");
  REQUIRE_FIXTURE(access);
  const OpenFailure cases[] = {
      {"missing file", [](const fs::path& dir) { return dir / "brak.mdb"; },
       dao::errors::kFileNotFound},
      {"text file",
       [](const fs::path& dir) {
         writeFile(dir / "notes.mdb", std::string(3 * 4096, 'x'));
         return dir / "notes.mdb";
       },
       dao::errors::kUnknownFormat},
      {"a few bytes of text, shorter than a page",
       [](const fs::path& dir) {
         writeFile(dir / "short.mdb", "not a database at all");
         return dir / "short.mdb";
       },
       dao::errors::kUnknownFormat},
      {"a database cut short inside its first page",
       [](const fs::path&) {
         fs::path path = daotest::newDatabase("stub");
         fs::resize_file(path, 1000);
         return path;
       },
       dao::errors::kCannotOpen},
      {"empty file",
       [](const fs::path& dir) {
         writeFile(dir / "empty.mdb", "");
         return dir / "empty.mdb";
       },
       dao::errors::kUnknownFormat},
      {"Jet 3 database",
       [&](const fs::path& dir) {
         fs::copy_file(access / "testV1997.mdb", dir / "old.mdb");
         fs::permissions(dir / "old.mdb", fs::perms::owner_write, fs::perm_options::add);
         return dir / "old.mdb";
       },
       dao::errors::kUnknownFormat},
      {"copy cut short",
       [](const fs::path&) {
         fs::path path = daotest::newDatabase("cut");
         fs::resize_file(path, fs::file_size(path) - 100);
         return path;
       },
       dao::errors::kCannotOpen},
      {"password-protected",
       [](const fs::path&) {
         fs::path path = daotest::newDatabase("password");
         daotest::setPassword(path);
         return path;
       },
       dao::errors::kBadPassword},
  };
  fs::path dir = testsupport::scratchDir("files");
  auto workspace = newWorkspace();
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path path = c.make(dir);
    EXPECT_EQ(
        errorOf([&] { workspace->OpenDatabase(path.string(), false, false, daotest::kConnect); }),
        c.error);
    EXPECT_FALSE(platform::engine::isOpen(path.string()));
  }
}

TEST(DaoOpen, ErrorTextsNameTheFile) {
  fs::path missing = testsupport::scratchDir("texts") / "brak.mdb";
  try {
    newWorkspace()->OpenDatabase(missing.string(), false, false, daotest::kConnect);
    FAIL() << "opened a missing file";
  } catch (const automation::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not find file '" + missing.string() + "'.");
    EXPECT_EQ(e.source(), "DAO.DBEngine");
  }
}

TEST(DaoOpen, APasswordProtectedFileIsRefusedWhateverPasswordIsGiven) {
  fs::path path = daotest::newDatabase("password");
  daotest::setPassword(path);
  ASSERT_TRUE(jet::Database::open(path.string()).header().hasPassword);
  auto workspace = newWorkspace();
  for (const char* connect : {";UID=Admin;PWD=;", ";UID=Admin;PWD=kino;", ""}) {
    SCOPED_TRACE(connect);
    try {
      workspace->OpenDatabase(path.string(), false, false, connect);
      ADD_FAILURE() << "opened a protected file";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.number(), 3031);
      EXPECT_STREQ(e.what(), "Not a valid password.");
    }
  }
}

TEST(DaoOpen, AFileThatCannotBeWrittenIsRefusedReadWriteAndReadReadOnly) {
  fs::path path = daotest::newDatabase("readonly");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root may write a file without write permission, but not an immutable one.
  std::optional<testsupport::Immutable> immutable;
  if (::access(path.c_str(), W_OK) == 0) {
    immutable.emplace(path);
    REQUIRE_AVAILABLE(*immutable);
  }
  auto workspace = newWorkspace();
  EXPECT_EQ(
      errorOf([&] { workspace->OpenDatabase(path.string(), false, false, daotest::kConnect); }),
      dao::errors::kNoPermission);
  auto db = workspace->OpenDatabase(path.string(), false, true, daotest::kConnect);
  EXPECT_GT(db->TableDefs().Count(), 0);
}

TEST(DaoOpen, ADatabaseOpenedReadOnlyRefusesChanges) {
  fs::path path = daotest::newDatabase("readonly-flag");
  {
    auto db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    db.createTable({"Seriale", {longColumn("SER_ID")}, {}});
    db.flush();
  }
  auto db = daotest::open(path, true);
  auto table = db->CreateTableDef("Nowa");
  table->Fields().Append(table->CreateField("A", dao::dbLong, 0));
  EXPECT_EQ(errorOf([&] { db->TableDefs().Append(table); }), dao::errors::kReadOnly);
  auto stored = db->TableDefs().Item("Seriale");
  EXPECT_EQ(errorOf([&] { stored->Fields().Append(stored->CreateField("B", dao::dbLong, 0)); }),
            dao::errors::kReadOnly);
  EXPECT_EQ(errorOf([&] { stored->Fields().Item("SER_ID")->setRequired(true); }),
            dao::errors::kReadOnly);
  EXPECT_EQ(stored->Fields().Count(), 1);
}

TEST(DaoOpen, CloseFlushesLetsGoAndLeavesEverythingReachedThroughItInvalid) {
  fs::path path = daotest::newDatabase("close");
  auto db = daotest::open(path);
  auto table = db->CreateTableDef("Seriale");
  table->Fields().Append(table->CreateField("SER_ID", dao::dbLong, 0));
  db->TableDefs().Append(table);
  auto field = db->TableDefs().Item("Seriale")->Fields().Item(0);
  auto& tableDefs = db->TableDefs();

  db->Close();
  EXPECT_FALSE(platform::engine::isOpen(path.string()));
  // On disk now: another reader of the file sees the table.
  EXPECT_EQ(jet::Database::open(path.string()).tableDef("Seriale").columns.size(), 1u);

  const std::pair<const char*, std::function<void()>> later[] = {
      {"TableDefs", [&] { db->TableDefs(); }},
      {"TableDefs.Count", [&] { tableDefs.Count(); }},
      {"CreateTableDef", [&] { db->CreateTableDef("X"); }},
      {"table's Fields", [&] { table->Fields().Count(); }},
      {"field's Required", [&] { field->Required(); }},
      {"engine", [&] { db->engine(); }},
  };
  for (const auto& [what, call] : later) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorOf(call), dao::errors::kObjectClosed);
  }
  db->Close();  // closing again does nothing
}

TEST(DaoOpen, ClosingAWorkspaceClosesItsDatabases) {
  fs::path path = daotest::newDatabase("workspace-close");
  auto workspace = newWorkspace();
  auto db = workspace->OpenDatabase(path.string(), false, false, daotest::kConnect);
  auto table = db->CreateTableDef("Seriale");
  table->Fields().Append(table->CreateField("SER_ID", dao::dbLong, 0));
  db->TableDefs().Append(table);
  workspace->Close();
  EXPECT_FALSE(platform::engine::isOpen(path.string()));
  EXPECT_EQ(errorOf([&] { db->TableDefs(); }), dao::errors::kObjectClosed);
  EXPECT_EQ(
      errorOf([&] { workspace->OpenDatabase(path.string(), false, false, daotest::kConnect); }),
      dao::errors::kObjectClosed);
  EXPECT_NO_THROW(jet::Database::open(path.string()).tableDef("Seriale"));
}

// Changes the file cannot take when they are written out, here because it may not grow: the
// workspace's Close passes the failure on, and stands closed all the same.
TEST(DaoOpen, ClosingAWorkspaceReportsAWriteOutItsDatabaseCouldNotMake) {
  fs::path path = daotest::newDatabase("workspace-close-refused");
  auto workspace = newWorkspace();
  auto db = workspace->OpenDatabase(path.string(), false, false, daotest::kConnect);
  jet::Database& engine = db->engine();
  engine.createTable({"Nowa", {longColumn("A")}, {}});
  {
    jet::TableWriter writer = engine.openTable("Nowa");
    for (int32_t i = 0; i < 5000; ++i) writer.insert({jet::Value(jet::Value::Storage(i))});
    writer.finish();
  }
  std::optional<int32_t> error;
  {
    testsupport::FileSizeLimit limit(fs::file_size(path));
    error = errorOf([&] { workspace->Close(); });
  }
  EXPECT_TRUE(error.has_value()) << "the failed write-out was not reported";
  EXPECT_FALSE(platform::engine::isOpen(path.string()));
  EXPECT_EQ(errorOf([&] { workspace->Name(); }), dao::errors::kObjectClosed);
}

// A database object let go without Close leaves its changes in the file, as DAO's does.
TEST(DaoOpen, ADatabaseLetGoWithoutCloseKeepsItsChanges) {
  fs::path path = daotest::newDatabase("let-go");
  {
    auto db = daotest::open(path);
    auto table = db->CreateTableDef("Seriale");
    table->Fields().Append(table->CreateField("SER_ID", dao::dbLong, 0));
    db->TableDefs().Append(table);
  }
  EXPECT_FALSE(platform::engine::isOpen(path.string()));
  EXPECT_EQ(jet::Database::open(path.string()).tableDef("Seriale").columns.size(), 1u);
}

TEST(DaoOpen, TwoOpeningsOfOneFileShareTheEngine) {
  fs::path path = daotest::newDatabase("shared");
  auto workspace = newWorkspace();
  auto first = workspace->OpenDatabase(path.string(), false, false, daotest::kConnect);
  auto second = workspace->OpenDatabase(path.string(), false, false, daotest::kConnect);
  EXPECT_EQ(&first->engine(), &second->engine());

  auto table = first->CreateTableDef("Seriale");
  table->Fields().Append(table->CreateField("SER_ID", dao::dbLong, 0));
  first->TableDefs().Append(table);
  EXPECT_EQ(second->TableDefs().Item("SERIALE")->Fields().Count(), 1);

  // Closing one leaves the other working on the file.
  first->Close();
  EXPECT_TRUE(platform::engine::isOpen(path.string()));
  EXPECT_EQ(second->TableDefs().Item("Seriale")->Name(), "Seriale");
}

}  // namespace
