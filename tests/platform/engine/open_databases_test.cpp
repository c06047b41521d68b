/*
 * Checks that openDatabase gives every spelling of a file's path the same shared object, and that
 * the object is dropped once its last holder lets go. The tests work on real files in scratch
 * folders, and isOpen shows whether a file still has an entry.
 */
#include "platform/engine/open_databases.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "jet/error.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

TEST(OpenDatabases, OneDatabasePerFileWhateverThePathSpelling) {
  fs::path dir = testsupport::scratchDir("shared");
  fs::path file = dir / "kino.mdb";
  jet::Database::create(file.string());
  fs::create_symlink(file, dir / "link.mdb");

  auto a = platform::engine::openDatabase(file.string());
  // The "." segment and the symbolic link give different strings for one file, so comparing path
  // text alone would yield separate objects.
  auto b = platform::engine::openDatabase((dir / "." / "kino.mdb").string());
  auto c = platform::engine::openDatabase((dir / "link.mdb").string());
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());

  // What one holder creates, the other sees at once.
  jet::ColumnSpec id;
  id.name = "SER_ID";
  id.type = jet::ColumnType::kLong;
  a->createTable({"Seriale", {id}, {}});
  EXPECT_EQ(b->tableDef("SERIALE").columns.size(), 1u);
  // The reopening below reads the table back from disk, so it is written out first.
  a->flush();

  EXPECT_TRUE(platform::engine::isOpen(file.string()));
  a.reset();
  b.reset();
  c.reset();
  EXPECT_FALSE(platform::engine::isOpen(file.string()));

  // Opened anew from disk after the last holder let go.
  auto d = platform::engine::openDatabase(file.string());
  EXPECT_EQ(d->tableDef("Seriale").name, "Seriale");
}

TEST(OpenDatabases, MissingOrForeignFilesFailWithTheEnginesError) {
  fs::path dir = testsupport::scratchDir("errors");
  EXPECT_THROW(platform::engine::openDatabase((dir / "none.mdb").string()), jet::Error);
  fs::path text = dir / "notes.mdb";
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a database", f);
    std::fclose(f);
  }
  EXPECT_THROW(platform::engine::openDatabase(text.string()), jet::Error);
  // A failed open must leave no entry behind.
  EXPECT_FALSE(platform::engine::isOpen(text.string()));
}

}  // namespace
