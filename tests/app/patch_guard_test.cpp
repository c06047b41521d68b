// The guard around the patch of one catalogue: the checks before any change, the verification
// of the patched copy, and the replace that leaves either the original or the patched file.
//
// The patch itself is made here directly through the engine (the same steps as the run, without
// the components), so that these tests see the guard alone.
#include "app/patch_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <tuple>

#include "app/catalogue_schema.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/header.h"
#include "jet/tdef_layout.h"
#include "platform/ado/row_feed.h"
#include "platform/ado/value_convert.h"
#include "support/failing_sync.h"
#include "support/file_system.h"
#include "support/fixtures.h"
#include "support/page_damage.h"
#include "tools/mkcatalog/catalogue.h"
#include "tools/mkcatalog/film_data.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FailingSync;
using testsupport::fixture;
using testsupport::writableCopy;

using testsupport::readBytes;

// The names in `folder` that a later run would take for catalogues.
std::vector<std::string> catalogueNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".mdb") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A sample old catalogue written by the engine, alone in a fresh scratch folder.
fs::path sampleCatalogue(uint32_t films, mkcatalog::Variant variant = mkcatalog::Variant::kDefault,
                         const std::string& name = "kino.mdb") {
  const fs::path file = testsupport::scratchDir("db") / name;
  mkcatalog::writeCatalogue(file.string(), {.films = films, .seed = 3, .variant = variant});
  return file;
}

// The patch of `file` as the run makes it: Seriale, FILMY emptied, stripped and rebuilt in the
// new layout with its indexes, every old film appended in the new layout. `layout`, if given,
// changes the new films table from the one asked for.
void patchWithEngine(const fs::path& file, const std::string& films = "FILMY",
                     const std::function<void(jet::TableSpec&)>& layout = nullptr) {
  jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadWrite);
  std::vector<std::vector<jet::Value>> rows;
  for (jet::RowCursor c = db.scan(db.tableDef(films)); c.next();) rows.push_back(c.values());
  db.deleteAllRows(films);
  const jet::TableDef old = db.tableDef(films);
  for (const auto& index : old.logicalIndexes) db.dropIndex(films, index.name);
  jet::TableSpec wanted = mkcatalog::newFilmsTable();
  if (layout) layout(wanted);
  for (const auto& column : wanted.columns) {
    std::string name = column.name;
    // A field of the old table with a new field's name goes first, so the new one can come.
    if (old.findColumn(name) != nullptr) db.dropColumn(films, name);
  }
  for (const auto& column : old.columns) {
    if (db.tableDef(films).findColumn(column.name) != nullptr) db.dropColumn(films, column.name);
  }
  for (const auto& column : wanted.columns) db.addColumn(films, column);
  for (const auto& index : wanted.indexes) db.createIndex(films, index);
  db.createTable(mkcatalog::seriesTable());
  jet::TableWriter writer = db.openTable(films);
  for (const auto& row : rows) writer.insert(mkcatalog::toNewLayout(row));
  writer.finish();
  db.flush();
}

// --- Before any change ---

struct PrecheckCase {
  const char* name;
  const char* fixtureFile;
  // Prepares the scratch copy of the fixture (may replace it).
  std::function<void(const fs::path& database)> prepare;
  const char* refusal;  // a part of the refusal text; nullptr: accepted
};

// A films table of the old layout with the fields at the keys of `replaced` replaced, holding
// `rows` copies of `row` (one value per field).
void writeAlteredCatalogue(const fs::path& file, const std::map<size_t, jet::ColumnSpec>& replaced,
                           const std::vector<jet::Value>& row, int rows) {
  fs::remove(file);
  jet::Database db = jet::Database::create(file.string());
  jet::TableSpec films = mkcatalog::oldFilmsTable(mkcatalog::Variant::kDefault);
  for (auto [field, replacement] : replaced) {
    replacement.name = films.columns[field].name;
    films.columns[field] = replacement;
    std::erase_if(films.indexes, [&](const jet::IndexSpec& index) {
      return index.columns[0].column == replacement.name;
    });
  }
  db.createTable(films);
  jet::TableWriter writer = db.openTable("FILMY");
  for (int i = 0; i < rows; ++i) writer.insert(row);
  writer.finish();
  db.flush();
}

// The same with one field replaced, its value in every row `value`, the others NULL.
void writeAlteredCatalogue(const fs::path& file, size_t field, jet::ColumnSpec replacement,
                           const jet::Value& value, int rows) {
  std::vector<jet::Value> row(
      mkcatalog::oldFilmsTable(mkcatalog::Variant::kDefault).columns.size());
  row[field] = value;
  writeAlteredCatalogue(file, {{field, replacement}}, row, rows);
}

void setAge(const fs::path& file, std::chrono::seconds age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

void touch(const fs::path& file) {
  std::ofstream(file) << "PC-1 Admin";
}

jet::ColumnSpec column(jet::ColumnType type, uint16_t length = 0) {
  jet::ColumnSpec c;
  c.type = type;
  c.length = length;
  c.allowZeroLength = type == jet::ColumnType::kText || type == jet::ColumnType::kMemo;
  return c;
}

// Gives the database the text sort order (locale id and version) of one made elsewhere: page 0
// holds it in its masked area.
void setSortOrder(const fs::path& db, uint16_t locale, uint8_t version) {
  using namespace jet::page0;
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> page(kMaskedOffset + jet::kHeaderMaskedLength);
  file.read(reinterpret_cast<char*>(page.data()), std::streamsize(page.size()));
  const auto masked = std::span(page).subspan(kMaskedOffset, jet::kHeaderMaskedLength);
  jet::rc4Apply(kMaskKey, masked);
  page[kSortOrderOffset] = uint8_t(locale);
  page[kSortOrderOffset + 1] = uint8_t(locale >> 8);
  page[kSortOrderOffset + 3] = version;
  jet::rc4Apply(kMaskKey, masked);
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
}

// The process holding `file` open with a write lock on a range far past its end, as Jet does;
// released when the returned descriptor is closed.
int lockFar(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x10000000;
  lock.l_len = 1;
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  return fd;
}

TEST(PatchGuardPrecheck, RefusesWhatCannotBePatchedBeforeAnyChange) {
  using T = jet::ColumnType;
  const std::string longTitle(200, 'x');
  int heldLock = -1;
  const PrecheckCase cases[] = {
      {"an ordinary old catalogue", "default.mdb", nullptr, nullptr},
      {"fewer than 38 fields", "short.mdb", nullptr, "ma mniej niż 38 pól (ma 21)"},
      {"a date at the place of a long", "default.mdb",
       [](const fs::path& db) { writeAlteredCatalogue(db, 4, column(T::kDateTime), {}, 0); },
       "pole nr 5 (ROK_PROD) jest typu Data/Godzina"},
      {"a currency at the place of a long", "default.mdb",
       [](const fs::path& db) { writeAlteredCatalogue(db, 30, column(T::kCurrency), {}, 0); },
       "którego nie da się przenieść do nowego pola JEST"},
      {"a memo at a text place, values that fit", "default.mdb",
       [](const fs::path& db) {
         writeAlteredCatalogue(db, 1, column(T::kMemo), jet::Value::text("Krótki"), 3);
       },
       nullptr},
      {"a memo at a text place, a value too long", "default.mdb",
       [&](const fs::path& db) {
         std::vector<jet::Value> film(
             mkcatalog::oldFilmsTable(mkcatalog::Variant::kDefault).columns.size());
         film[0] = jet::Value(int32_t(4711));
         film[1] = jet::Value::text(longTitle);
         writeAlteredCatalogue(db, {{1, column(T::kMemo)}}, film, 1);
       },
       "film o FILM_ID 4711 ma w polu nr 2 (T_ORG) wartość dłuższą, niż mieści nowe pole T_ORG "
       "(150 znaków). Skróć ją"},
      {"a memo at a text place, a value too long only in UTF-16 units", "default.mdb",
       [](const fs::path& db) {
         std::string clapperboards;  // 100 characters beyond U+FFFF, two units each
         for (int i = 0; i < 100; ++i) clapperboards += "\U0001F3AC";
         writeAlteredCatalogue(db, 1, column(T::kMemo), jet::Value::text(clapperboards), 1);
       },
       "ma w polu nr 2 (T_ORG) wartość dłuższą, niż mieści nowe pole T_ORG (150 znaków)"},
      {"a value too long in a film without a number", "default.mdb",
       [&](const fs::path& db) {
         std::vector<jet::Value> film(
             mkcatalog::oldFilmsTable(mkcatalog::Variant::kDefault).columns.size());
         film[1] = jet::Value::text(longTitle);
         writeAlteredCatalogue(db, {{0, column(T::kLong)}, {1, column(T::kMemo)}}, film, 2);
       },
       "film nr 1 ma w polu nr 2 (T_ORG) wartość dłuższą"},
      {"a longer text whose values fit", "default.mdb",
       [](const fs::path& db) {
         writeAlteredCatalogue(db, 16, column(T::kText, 40), jet::Value::text("1:40:00"), 2);
       },
       nullptr},
      {"a byte widened to a long", "default.mdb",
       [](const fs::path& db) {
         writeAlteredCatalogue(db, 11, column(T::kByte), jet::Value(uint8_t(2)), 1);
       },
       nullptr},
      {"a text at a memo place", "default.mdb",
       [](const fs::path& db) {
         writeAlteredCatalogue(db, 9, column(T::kText, 255), jet::Value::text("Jan Kowalski"), 1);
       },
       nullptr},
      {"a fresh lock file", "default.mdb",
       [](const fs::path& db) { touch(fs::path(db).replace_extension(".ldb")); },
       "jest otwarta w innym programie"},
      {"an old lock file a program holds", "default.mdb",
       [&](const fs::path& db) {
         const fs::path ldb = fs::path(db).replace_extension(".ldb");
         touch(ldb);
         setAge(ldb, std::chrono::hours(2));
         heldLock = lockFar(ldb);
       },
       "jest otwarta w innym programie"},
      {"an old lock file no one holds (left by a crash)", "default.mdb",
       [](const fs::path& db) {
         const fs::path ldb = fs::path(db).replace_extension(".ldb");
         touch(ldb);
         setAge(ldb, std::chrono::hours(2));
       },
       nullptr},
      {"the database itself locked by a program", "default.mdb",
       [&](const fs::path& db) { heldLock = lockFar(db); }, "jest otwarta w innym programie"},
      {"a Polish text sort order, whose index keys the engine cannot write", "default.mdb",
       [](const fs::path& db) { setSortOrder(db, 0x0415, 0); },
       "porządek sortowania tekstu: polski (0x0415, wersja 0), a patch potrafi tworzyć indeksy "
       "tekstowe tylko w porządku ogólnym programu Access 2000–2003. Porządek można zmienić w "
       "programie Access"},
      {"the later General sort order", "default.mdb",
       [](const fs::path& db) { setSortOrder(db, 0x0409, 1); },
       "porządek sortowania tekstu: ogólny programu Access 2010 lub nowszego (0x0409, wersja 1)"},
      {"another sort order", "default.mdb", [](const fs::path& db) { setSortOrder(db, 0x0405, 0); },
       "porządek sortowania tekstu: inny niż ogólny (0x0405, wersja 0)"},
      {"a read-only file", "default.mdb",
       [](const fs::path& db) { fs::permissions(db, fs::perms(0444)); }, "tylko do odczytu"},
      {"a read-only folder", "default.mdb",
       [](const fs::path& db) { fs::permissions(db.parent_path(), fs::perms(0555)); },
       "nie można zapisywać"},
  };
  for (const PrecheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = writableCopy(fixture(std::string("catalogues/") + c.fixtureFile), "db");
    REQUIRE_FIXTURE(db);
    if (c.prepare) c.prepare(db);
    const std::string before = readBytes(db);
    const std::optional<std::string> refusal = app::precheck(app::patchFilesFor(db), "FILMY");
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
      EXPECT_NE(refusal->find(db.filename().string()), std::string::npos) << *refusal;
    }
    EXPECT_EQ(readBytes(db), before);
    fs::permissions(db.parent_path(), fs::perms(0755));
    if (heldLock >= 0) ::close(heldLock), heldLock = -1;
  }
}

// The new fields' lengths (3 to 255) go into refusals after a number: the noun must take the
// form Polish gives it after each.
TEST(PatchGuardPrecheck, NamesACountOfCharactersInTheRightForm) {
  const std::pair<size_t, const char*> cases[] = {
      {1, "1 znak"},      {2, "2 znaki"},      {4, "4 znaki"},       {5, "5 znaków"},
      {11, "11 znaków"},  {12, "12 znaków"},   {14, "14 znaków"},    {20, "20 znaków"},
      {22, "22 znaki"},   {50, "50 znaków"},   {112, "112 znaków"},  {150, "150 znaków"},
      {254, "254 znaki"}, {255, "255 znaków"}, {1002, "1002 znaki"}, {0, "0 znaków"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(app::characters(n), text);
}

TEST(PatchGuardPrecheck, RefusesWithoutRoomForTheCopy) {
  // A sparse file larger than any free space here: refused before the engine reads it.
  const fs::path db = testsupport::scratchDir("db") / "huge.mdb";
  { std::ofstream out(db); }
  std::error_code ec;
  fs::resize_file(db, uintmax_t(8) << 40, ec);
  if (ec) GTEST_SKIP() << "this file system takes no 8 TiB sparse file: " << ec.message();
  const std::optional<std::string> refusal = app::precheck(app::patchFilesFor(db), "FILMY");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("Za mało miejsca na dysku dla bazy huge.mdb"), std::string::npos)
      << *refusal;
  EXPECT_GE(app::requiredFreeSpace(1000, false), 1000u * 2);
  // A file system that reports no size at all (some FUSE ones) has unknown, not zero, room.
  EXPECT_EQ(app::knownFreeSpace(0, 0, 1024), std::nullopt);
  EXPECT_EQ(app::knownFreeSpace(1000, 10, 4096), std::optional<uintmax_t>(40960));
}

TEST(PatchGuardPrecheck, AFileThatIsNoDatabaseThrowsTheEnginesError) {
  const fs::path db = testsupport::scratchDir("db") / "broken.mdb";
  std::ofstream(db) << std::string(8192, 'x');
  EXPECT_THROW(app::precheck(app::patchFilesFor(db), "FILMY"), jet::Error);
}

// What the check foresees of the rebuild's index drops, for indexes the shared catalogues do not
// have (the run's agreement on real files is checked with the conversion run).
TEST(PatchGuardPrecheck, ForeseesTheFieldsTheRebuildKeeps) {
  REQUIRE_FIXTURE(fixture("catalogues/default.mdb"));
  const jet::TableDef films =
      jet::Database::open(fixture("catalogues/default.mdb").string()).tableDef("FILMY");
  const auto indexNamed = [&](const std::string& name) {
    const jet::LogicalIndex* index = films.findIndex(name);
    EXPECT_NE(index, nullptr) << name;
    return index ? *index : jet::LogicalIndex{};
  };
  // A relationship's index over the same fields as `name`.
  const auto relationshipOver = [&](const std::string& name) {
    jet::LogicalIndex index = indexNamed(name);
    index.name = "Relacja" + name;
    index.kind = jet::IndexKind::kForeignKey;
    return index;
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<jet::LogicalIndex>&)> change;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"the catalogue as it is", [](auto&) {}, {}},
      // A relationship's index is never dropped alone, wherever it is listed; the other
      // fields' indexes still go.
      {"a relationship after the field's own index",
       [&](auto& ix) { ix.push_back(relationshipOver("ID_CD")); },
       {"ID_CD"}},
      {"a relationship before every other index",
       [&](auto& ix) { ix.insert(ix.begin(), relationshipOver("ID_CD")); },
       {"ID_CD"}},
      {"no indexes", [](auto& ix) { ix.clear(); }, {}},
  };
  for (const Case& c : cases) {
    jet::TableDef changed = films;
    c.change(changed.logicalIndexes);
    EXPECT_EQ(app::fieldsTheRebuildKeeps(changed), c.kept) << c.what;
  }
}

// --- Names ---

TEST(PatchGuardFiles, WorkAndBackupNamesNeverMatchTheCatalogueMaskNorOverwriteABackup) {
  const fs::path dir = testsupport::scratchDir("names");
  const fs::path db = dir / "kino.mdb";
  app::PatchFiles files = app::patchFilesFor(db);
  EXPECT_EQ(files.work, dir / "kino.mdb.mvxpatch");
  EXPECT_EQ(files.backup, dir / "kino.mdb.bak");
  touch(dir / "kino.mdb.bak");
  touch(dir / "kino.mdb.bak.1");
  EXPECT_EQ(app::patchFilesFor(db).backup, dir / "kino.mdb.bak.2");
}

// --- Verification ---

struct VerifyCase {
  const char* name;
  std::function<void(jet::Database& work)> damage = nullptr;
  const char* finding;  // a part of the error text; nullptr: the copy passes
  // The new films table the patch makes, where it is not the one asked for.
  std::function<void(jet::TableSpec& films)> layout = nullptr;
  // Bytes changed in the patched file once it is closed.
  std::function<void(const fs::path& work)> damageFile = nullptr;
  // A change to the original before the copy is made, for values the sample has none of.
  std::function<void(jet::Database& original)> before = nullptr;
};

using Row = std::vector<jet::Value>;

// Replaces the first row of `table` that `pick` accepts by `change` of it (removes it when
// `change` is empty).
void replaceRow(jet::Database& db, const std::string& table,
                const std::function<bool(const Row&)>& pick,
                const std::function<void(Row&)>& change) {
  for (jet::RowCursor rows = db.scan(db.tableDef(table)); rows.next();) {
    if (!pick(rows.values())) continue;
    Row values = rows.values();
    const jet::RowId id = rows.rowId();
    jet::TableWriter writer = db.openTable(table);
    writer.remove(id);
    if (change) {
      change(values);
      writer.insert(values);
    }
    writer.finish();
    return;
  }
  FAIL() << "no row of " << table << " to change";
}

void replaceFirstRow(jet::Database& db, const std::string& table,
                     const std::function<void(Row&)>& change) {
  replaceRow(
      db, table, [](const Row&) { return true; }, change);
}

TEST(PatchGuardVerify, CatchesEveryDifferenceFromThePatchedOriginal) {
  const VerifyCase cases[] = {
      {"the patch as it should be", nullptr, nullptr},
      {"a changed title",
       [](jet::Database& db) {
         replaceFirstRow(db, "FILMY", [](auto& v) { v[2] = jet::Value::text("Inny tytuł"); });
       },
       "wartości pól przeniesionych filmów różnią się"},
      {"two titles swapped",
       [](jet::Database& db) {
         replaceFirstRow(db, "FILMY", [](auto& v) { std::swap(v[1], v[2]); });
       },
       "różnią się"},
      {"a Null that became an empty text",
       [](jet::Database& db) {
         replaceRow(
             db, "FILMY", [](const Row& v) { return v[3].isNull(); },
             [](Row& v) { v[3] = jet::Value::text(""); });
       },
       "różnią się"},
      {"a date moved by an hour, the day kept",
       [](jet::Database& db) {
         replaceRow(
             db, "FILMY", [](const Row& v) { return v[25].is<jet::DateTime>(); },
             [](Row& v) {
               v[25] =
                   jet::Value::Storage(jet::DateTime{v[25].as<jet::DateTime>().days + 1.0 / 24});
             });
       },
       "różnią się"},
      {.name = "the one character of a text changed",
       .damage =
           [](jet::Database& db) {
             replaceRow(
                 db, "FILMY", [](const Row& v) { return v[27] == jet::Value::text("5"); },
                 [](Row& v) { v[27] = jet::Value::text("6"); });
           },
       .finding = "różnią się",
       .before =
           [](jet::Database& db) {
             replaceFirstRow(db, "FILMY", [](auto& v) { v[27] = jet::Value::text("5"); });
           }},
      {"a missing film", [](jet::Database& db) { replaceFirstRow(db, "FILMY", nullptr); },
       "liczba filmów w tabeli FILMY: 11 zamiast 12"},
      {"a URL that is not empty",
       [](jet::Database& db) {
         replaceFirstRow(db, "FILMY", [](auto& v) { v[38] = jet::Value::text("http://x"); });
       },
       "pole URL filmu"},
      {"a film in a series",
       [](jet::Database& db) {
         replaceFirstRow(db, "FILMY", [](auto& v) { v[40] = jet::Value(int32_t(1)); });
       },
       "nie są puste"},
      {"an index missing", [](jet::Database& db) { db.dropIndex("FILMY", "EPISODE"); },
       "liczba indeksów tabeli FILMY: 6 zamiast 7"},
      {"a field too many",
       [](jet::Database& db) {
         jet::ColumnSpec extra = column(jet::ColumnType::kText, 50);
         extra.name = "KRAJ2";
         db.addColumn("FILMY", extra);
       },
       "liczba pól tabeli FILMY: 42 zamiast 41"},
      {"a series row",
       [](jet::Database& db) {
         jet::TableWriter w = db.openTable("Seriale");
         w.insert(std::vector<jet::Value>(8));
         w.finish();
       },
       "tabela Seriale nie jest pusta"},
      {"another table's row removed",
       [](jet::Database& db) { replaceFirstRow(db, "OSOBY", nullptr); },
       "zmieniły się wiersze tabeli OSOBY"},
      {"a relationship more",
       [](jet::Database& db) {
         const jet::TableDef relationships = db.tableDef("MSysRelationships");
         std::vector<jet::Value> row(relationships.columns.size());
         for (const char* name : {"szObject", "szReferencedObject", "szRelationship"}) {
           row[size_t(relationships.findColumn(name) - relationships.columns.data())] =
               jet::Value::text("OSOBY");
         }
         jet::TableWriter w = db.openTable("MSysRelationships");
         w.insert(row);
         w.finish();
       },
       "zmieniły się wiersze tabeli systemowej MSysRelationships"},
      {"the rights of another object than Seriale changed",
       [](jet::Database& db) {
         const jet::TableDef rights = db.tableDef("MSysACEs");
         const size_t object = size_t(rights.findColumn("ObjectId") - rights.columns.data());
         const size_t acm = size_t(rights.findColumn("ACM") - rights.columns.data());
         const int32_t series = int32_t(db.tableDef("Seriale").tdefPage);
         replaceRow(
             db, "MSysACEs", [&](const Row& v) { return v[object].as<int32_t>() != series; },
             [&](Row& v) { v[acm] = jet::Value(int32_t(1)); });
       },
       "zmieniły się wiersze tabeli systemowej MSysACEs"},
      {"a film in an episode",
       [](jet::Database& db) {
         replaceFirstRow(db, "FILMY", [](auto& v) { v[39] = jet::Value(int32_t(1)); });
       },
       "pola EPISODE i SER_ID filmu"},
      {"a table more", [](jet::Database& db) { db.createTable(mkcatalog::otherTable()); },
       "zmienił się spis tabel bazy"},
      {"another table's index dropped",
       [](jet::Database& db) { db.dropIndex("OSOBY", "NAZWISKO"); },
       "zmienił się układ tabeli OSOBY"},
      {.name = "a text field longer than asked",
       .finding = "pole T_ORG jest typu Tekst(200) zamiast Tekst(150)",
       .layout = [](jet::TableSpec& films) { films.columns[1].length = 200; }},
      {.name = "a field of another name",
       .finding = "tabela FILMY: pole nr 6 to KRAJE zamiast KRAJ",
       .layout = [](jet::TableSpec& films) { films.columns[5].name = "KRAJE"; }},
      {.name = "an index more, on a field the new layout leaves unindexed",
       .finding = "liczba indeksów tabeli FILMY: 8 zamiast 7",
       .layout =
           [](jet::TableSpec& films) {
             jet::IndexSpec extra = films.indexes.front();
             extra.name = "KRAJ";
             extra.columns.front().column = "KRAJ";
             films.indexes.push_back(extra);
           }},
      {.name = "an index named as one field over another",
       .finding = "indeks GATUNEK nie obejmuje pola GATUNEK",
       .layout =
           [](jet::TableSpec& films) {
             for (jet::IndexSpec& index : films.indexes) {
               if (index.name == "GATUNEK") index.columns.front().column = "KRAJ";
             }
           }},
      {.name = "a long field made a short integer",
       .finding = "pole ROK_PROD jest typu Liczba całkowita zamiast Liczba całkowita długa",
       .layout = [](jet::TableSpec& films) { films.columns[4].type = jet::ColumnType::kInteger; }},
      {.name = "a unique index",
       .finding = "indeks FILM_ID jest kluczem lub indeksem unikatowym",
       .layout =
           [](jet::TableSpec& films) {
             for (jet::IndexSpec& index : films.indexes) index.unique = index.name == "FILM_ID";
           }},
      {.name = "a films index that disagrees with its rows",
       .finding = "indeksy tabeli FILMY nie zgadzają się z jej wierszami",
       .damageFile =
           [](const fs::path& work) { testsupport::damageIndexEntry(work, "FILMY", "FILM_ID"); }},
      {.name = "a series index whose root page is zeros",
       .finding = "indeksy tabeli Seriale nie zgadzają się z jej wierszami",
       .damageFile =
           [](const fs::path& work) { testsupport::zeroIndexRoot(work, "Seriale", "SER_ID"); }},
      {.name = "another table's index that disagrees with its rows",
       .finding = "indeksy tabeli OSOBY nie zgadzają się z jej wierszami",
       .damageFile =
           [](const fs::path& work) { testsupport::damageIndexEntry(work, "OSOBY", "NAZWISKO"); }},
      {.name = "a system catalogue's index that disagrees with its rows",
       .finding = "indeksy tabeli MSysObjects nie zgadzają się z jej wierszami",
       .damageFile =
           [](const fs::path& work) {
             testsupport::damageIndexEntry(work, "MSysObjects", "ParentIdName");
           }},
      {.name = "another table's text field longer, its values kept",
       .finding = "zmienił się układ tabeli OSOBY",
       .damageFile =
           [](const fs::path& work) {
             const jet::TableDef people = jet::Database::open(work.string()).tableDef("OSOBY");
             ASSERT_EQ(people.columns[1].name, "NAZWISKO");
             // The second column block, after the header and the counters of each real index.
             const uint64_t block = uint64_t(people.tdefPage) * jet::kPageSize +
                                    jet::tdef::kHeaderSize +
                                    people.realIndexes.size() * jet::tdef::kRealCountersSize +
                                    jet::tdef::kColumnBlockSize;
             uint8_t size[2] = {uint8_t(400 & 0xFF), uint8_t(400 >> 8)};  // 200 characters
             testsupport::overwrite(
                 work, block + jet::tdef::kColSize,
                 std::string_view(reinterpret_cast<const char*>(size), sizeof size));
             ASSERT_EQ(jet::Database::open(work.string()).tableDef("OSOBY").columns[1].size, 400);
           }},
      {.name = "a row count in the table's definition that its rows do not have",
       .finding = "tabela FILMY podaje liczbę wierszy 13 zamiast 12",
       .damageFile =
           [](const fs::path& work) {
             const uint32_t tdef = jet::Database::open(work.string()).tableDef("FILMY").tdefPage;
             uint8_t count[4];
             jet::encodeU32(count, 13);
             testsupport::overwrite(
                 work, uint64_t(tdef) * jet::kPageSize + jet::tdef::kRowCountOffset,
                 std::string_view(reinterpret_cast<const char*>(count), sizeof count));
           }},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = sampleCatalogue(12);
    if (c.before) {
      jet::Database original = jet::Database::open(db.string(), jet::OpenMode::kReadWrite);
      c.before(original);
      original.flush();
    }
    const app::PatchFiles files = app::patchFilesFor(db);
    fs::copy_file(db, files.work);
    patchWithEngine(files.work, "FILMY", c.layout);
    if (c.damage) {
      jet::Database work = jet::Database::open(files.work.string(), jet::OpenMode::kReadWrite);
      c.damage(work);
      work.flush();
    }
    if (c.damageFile) c.damageFile(files.work);
    const char* finding = c.finding;
    if (finding == nullptr) {
      EXPECT_NO_THROW(app::verifyPatched(files, "FILMY"));
    } else {
      try {
        app::verifyPatched(files, "FILMY");
        ADD_FAILURE() << "the damage went unnoticed";
      } catch (const app::PatchError& e) {
        EXPECT_NE(std::string(e.what()).find(finding), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("kino.mdb"), std::string::npos) << e.what();
      }
    }
  }
}

// A value of a field of `type` other than `value`, short enough for any of the new text fields.
jet::Value otherValue(const jet::Value& value, jet::ColumnType type) {
  using T = jet::ColumnType;
  switch (type) {
    case T::kBoolean:
      return jet::Value::Storage(!(value.is<bool>() && value.as<bool>()));
    case T::kLong:
      return jet::Value::Storage(int32_t(value.is<int32_t>() ? value.as<int32_t>() + 1 : 1));
    case T::kDateTime:
      return jet::Value::Storage(
          jet::DateTime{value.is<jet::DateTime>() ? value.as<jet::DateTime>().days + 1 : 1.0});
    default:
      return jet::Value::text(value == jet::Value::text("zz") ? "yy" : "zz");
  }
}

// Every one of the carried fields 0–37 counts: a film whose value in any one of them is not the
// original's is caught, the first field and the last as well as those between.
TEST(PatchGuardVerify, CatchesAValueChangedInAnyOneCarriedField) {
  const fs::path db = sampleCatalogue(12);
  const app::PatchFiles files = app::patchFilesFor(db);
  fs::copy_file(db, files.work);
  patchWithEngine(files.work);
  const std::string patched = readBytes(files.work);
  const std::vector<jet::ColumnDef> fields =
      jet::Database::open(files.work.string()).tableDef("FILMY").columns;
  for (size_t field = 0; field < app::catalogue::kCarriedFields; ++field) {
    SCOPED_TRACE(fields[field].name);
    std::ofstream(files.work, std::ios::binary | std::ios::trunc) << patched;
    {
      jet::Database work = jet::Database::open(files.work.string(), jet::OpenMode::kReadWrite);
      replaceFirstRow(work, "FILMY",
                      [&](Row& v) { v[field] = otherValue(v[field], fields[field].type); });
      work.flush();
    }
    try {
      app::verifyPatched(files, "FILMY");
      ADD_FAILURE() << "the changed value went unnoticed";
    } catch (const app::PatchError& e) {
      EXPECT_NE(std::string(e.what()).find("wartości pól przeniesionych filmów różnią się"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(PatchGuardVerify, PassesThePatchOfCataloguesOfEverySize) {
  using mkcatalog::Variant;
  const struct {
    uint32_t films;
    Variant variant;
    const char* filmsTable;
  } cases[] = {{0, Variant::kDefault, "FILMY"},
               {10, Variant::kLowercaseName, "Filmy"},
               {2000, Variant::kDefault, "FILMY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.films) + " films in " + c.filmsTable);
    const fs::path db = sampleCatalogue(c.films, c.variant);
    const app::PatchFiles files = app::patchFilesFor(db);
    ASSERT_FALSE(app::precheck(files, c.filmsTable).has_value());
    app::makeWorkCopy(files);
    patchWithEngine(files.work, c.filmsTable);
    EXPECT_NO_THROW(app::verifyPatched(files, c.filmsTable));
  }
}

// Files of another writer, with deleted rows and rows moved to other pages, which a reader may
// return in another order than the one the patch appended them in.
TEST(PatchGuardVerify, PassesThePatchOfTheSharedCatalogues) {
  for (const auto& [name, filmsTable] :
       {std::pair{"default.mdb", "FILMY"}, std::pair{"lowercase-name.mdb", "Filmy"},
        std::pair{"default-2000.mdb", "FILMY"}}) {
    SCOPED_TRACE(name);
    const fs::path db = writableCopy(fixture(std::string("catalogues/") + name), "db");
    REQUIRE_FIXTURE(db);
    const app::PatchFiles files = app::patchFilesFor(db);
    ASSERT_FALSE(app::precheck(files, filmsTable).has_value());
    app::makeWorkCopy(files);
    patchWithEngine(files.work, filmsTable);
    EXPECT_NO_THROW(app::verifyPatched(files, filmsTable));
  }
}

// --- The original's films, read once for the verification and for the clone ---

// The films of `file` as a clone shows them.
std::vector<std::vector<automation::Variant>> filmsOf(const fs::path& file) {
  const jet::Database db = jet::Database::open(file.string());
  std::vector<std::vector<automation::Variant>> rows;
  for (jet::RowCursor c = db.scan(db.tableDef("FILMY")); c.next();) {
    rows.emplace_back();
    for (const jet::Value& v : c.values()) rows.back().push_back(ado::toVariant(v));
  }
  return rows;
}

TEST(PatchGuardOriginalFilms, HandsEveryRowOverInTableOrderToOneReader) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;
  };
  const Case cases[] = {
      {"many batches, memos on long-value pages", [] { return sampleCatalogue(2500); }},
      {"memos long enough to cut batches short",
       [] {
         const fs::path db = sampleCatalogue(0);
         const std::string opis = "Opis filmu, długi jak powieść. " + std::string(60000, 'x');
         writeAlteredCatalogue(db, 24, column(jet::ColumnType::kMemo), jet::Value(opis), 200);
         return db;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = c.make();
    const app::PatchFiles files = app::patchFilesFor(db);
    const std::vector<std::vector<automation::Variant>> expected = filmsOf(db);
    app::makeWorkCopy(files);
    patchWithEngine(files.work);

    app::OriginalFilms films(files, "FILMY");
    std::shared_ptr<ado::RowFeed> rows = films.takeRows();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(films.takeRows(), nullptr);
    size_t n = 0;
    for (const std::vector<automation::Variant>* row; (row = rows->next()) != nullptr; ++n) {
      ASSERT_LT(n, expected.size());
      ASSERT_EQ(*row, expected[n]) << "row " << n;
    }
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(rows->next(), nullptr);
    // The same reading verifies the patch.
    EXPECT_NO_THROW(app::verifyPatched(files, "FILMY", films));
  }
}

// More rows than wait for a reader: a reader that stops early or never starts must not keep
// the verification or the end of the reading waiting.
TEST(PatchGuardOriginalFilms, RowsLeftUnreadHoldNothingUp) {
  const fs::path db = sampleCatalogue(3000);
  const app::PatchFiles files = app::patchFilesFor(db);
  app::makeWorkCopy(files);
  patchWithEngine(files.work);
  {
    SCOPED_TRACE("let go after a few rows");
    app::OriginalFilms films(files, "FILMY");
    std::shared_ptr<ado::RowFeed> rows = films.takeRows();
    for (int i = 0; i < 300; ++i) ASSERT_NE(rows->next(), nullptr);
    rows.reset();
    EXPECT_NO_THROW(app::verifyPatched(files, "FILMY", films));
  }
  {
    SCOPED_TRACE("never read");
    app::OriginalFilms films(files, "FILMY");
    std::shared_ptr<ado::RowFeed> rows = films.takeRows();
    EXPECT_NO_THROW(app::verifyPatched(files, "FILMY", films));
    EXPECT_THROW(rows->next(), jet::Error);  // the verification took them away
  }
  {
    SCOPED_TRACE("dropped while rows wait");
    app::OriginalFilms films(files, "FILMY");
    std::shared_ptr<ado::RowFeed> rows = films.takeRows();
    ASSERT_NE(rows->next(), nullptr);
  }
}

TEST(PatchGuardOriginalFilms, AFailedReadReachesTheReader) {
  const fs::path db = sampleCatalogue(5);
  const app::PatchFiles files = app::patchFilesFor(db);
  app::OriginalFilms films(files, "BRAK");
  std::shared_ptr<ado::RowFeed> rows = films.takeRows();
  try {
    rows->next();
    ADD_FAILURE() << "rows of a missing table";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kNotFound) << e.what();
  }
}

// --- The replace, and failures at every step of the guard ---

// One database through the guard as the run takes it; true when it was converted.
bool guardedPatch(const fs::path& db) {
  const app::PatchFiles files = app::patchFilesFor(db);
  try {
    if (app::precheck(files, "FILMY")) return false;
    const app::FileStamp copied = app::makeWorkCopy(files);
    patchWithEngine(files.work);
    app::verifyPatched(files, "FILMY");
    app::commitPatch(files, copied);
    return true;
  } catch (...) {
    app::discardWorkCopy(files);
    throw;
  }
}

// Texts carried from memos can make a film's row longer than a data page holds, and the patch
// could not store it. The pre-check measures the rows against the table the rebuild makes: a row
// of exactly the longest length converts; one byte more is refused before any change, and the
// patch itself would indeed fail on it.
TEST(PatchGuardPrecheck, RefusesAFilmWhoseRowTheNewLayoutCannotHold) {
  const jet::TableSpec old = mkcatalog::oldFilmsTable(mkcatalog::Variant::kDefault);
  const jet::TableSpec wanted = mkcatalog::newFilmsTable();
  // Memos at the places of T_ORG and of the long texts, each full but T_ORG's, in a letter Jet
  // stores in two bytes.
  const size_t kTitle = 1;
  const size_t memos[] = {kTitle, 3, 6, 7, 8, 10, 12, 22, 29};
  // Rows one byte apart: T_ORG takes half the bytes in letters of two bytes each, and ROZDZIEL
  // the odd one as "abc", stored compressed in five bytes where "ab" takes four.
  const size_t kSpare = 14;
  const auto write = [&](const fs::path& file, size_t bytes) {
    const size_t titleLetters = bytes / 2;
    std::map<size_t, jet::ColumnSpec> replaced;
    std::vector<jet::Value> row(old.columns.size());
    row[0] = jet::Value(int32_t(7));
    row[kSpare] = jet::Value::text(bytes % 2 == 0 ? "ab" : "abc");
    for (size_t field : memos) {
      replaced[field] = column(jet::ColumnType::kMemo);
      std::string text;
      const size_t letters = field == kTitle ? titleLetters : wanted.columns[field].length;
      for (size_t i = 0; i < letters; ++i) text += "ż";
      row[field] = jet::Value::text(text);
    }
    writeAlteredCatalogue(file, replaced, row, 1);
  };
  const fs::path db = testsupport::scratchDir("db") / "kino.mdb";
  const auto refusal = [&](size_t bytes) {
    write(db, bytes);
    return app::precheck(app::patchFilesFor(db), "FILMY");
  };
  // The shortest row refused. With steps of one byte, the pre-check's limit and the engine's meet
  // exactly: a limit one byte off leaves a row that one of them takes and the other does not.
  size_t fits = 0, refused = 2 * wanted.columns[kTitle].length + 1;
  ASSERT_FALSE(refusal(fits));
  ASSERT_TRUE(refusal(refused));
  while (refused - fits > 1) {
    const size_t middle = (fits + refused) / 2;
    (refusal(middle) ? refused : fits) = middle;
  }

  const std::optional<std::string> why = refusal(refused);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("kino.mdb: film o FILM_ID 7 ma w polach tekstowych razem więcej znaków, "
                      "niż mieści jeden wiersz nowej tabeli"),
            std::string::npos)
      << *why;
  try {
    patchWithEngine(db);
    ADD_FAILURE() << "the patch stored a row the pre-check refused";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kTooLarge) << e.what();
  }

  write(db, fits);
  ASSERT_TRUE(guardedPatch(db));
  const jet::Database patched = jet::Database::open(db.string());
  jet::RowCursor films = patched.scan(patched.tableDef("FILMY"));
  ASSERT_TRUE(films.next());
  EXPECT_EQ(films.values()[kTitle].as<std::string>().size(), 2 * (fits / 2));
  EXPECT_EQ(films.values()[kSpare].as<std::string>(), fits % 2 == 0 ? "ab" : "abc");
}

struct InjectedFault : std::runtime_error {
  using runtime_error::runtime_error;
};

TEST(PatchGuardCommit, PutsThePatchedCopyInPlaceAndKeepsTheOriginalAsBackup) {
  const fs::path db = sampleCatalogue(12);
  const std::string original = readBytes(db);
  const app::PatchFiles files = app::patchFilesFor(db);
  const app::FileStamp copied = app::makeWorkCopy(files);
  patchWithEngine(files.work);
  app::verifyPatched(files, "FILMY");
  const std::string patched = readBytes(files.work);
  app::commitPatch(files, copied);

  EXPECT_EQ(readBytes(db), patched);
  EXPECT_EQ(readBytes(files.backup), original);
  EXPECT_FALSE(fs::exists(files.work));
  EXPECT_EQ(catalogueNames(db.parent_path()), std::vector<std::string>{"kino.mdb"});
  EXPECT_NO_THROW(jet::Database::open(db.string()).tableDef("Seriale"));
}

// An extended attribute of `file`; empty when it has none.
std::string attribute(const fs::path& file, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : size_t(size));
  return value;
}

// The kernel's form of an access or default ACL: a version, then owner, named user 4242, group,
// mask and others (setfacl -m u:4242:rw).
std::string aclGrantingUser4242() {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  constexpr uint32_t kAclVersion = 2, kNoId = ~0u;
  const Entry entries[] = {
      {0x01, 6, kNoId}, {0x02, 6, 4242}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
  std::string acl(reinterpret_cast<const char*>(&kAclVersion), 4);
  for (const Entry& e : entries) acl.append(reinterpret_cast<const char*>(&e), sizeof e);
  return acl;
}

// Whether `disk` could not be made here: the case is then left out, and the output says why.
bool notTriedOn(const testsupport::MountedDisk& disk, const char* kind) {
  if (disk.unavailable().empty()) return false;
  std::cout << "not tried on " << kind << ": " << disk.unavailable() << "\n";
  return true;
}

// The patched file must let in the same people as the original: a catalogue shared with one more
// user through an ACL stays shared, and one without an ACL gets none from its folder. On NTFS
// through ntfs-3g with ACLs, taking an ACL away also resets the mode.
TEST(PatchGuardCommit, ThePatchedFileKeepsTheOriginalsModeAccessListAndAttributes) {
  testsupport::NtfsDisk ntfs("acl-ntfs", 64 << 20);
  const std::string acl = aclGrantingUser4242();
  const struct {
    const char* name;
    const char* on;  // "file": the catalogue's own ACL; "folder": a default ACL for new files
  } cases[] = {{"an ACL of its own", "file"}, {"none, in a folder with a default ACL", "folder"}};
  for (const fs::path& disk : {testsupport::scratchDir("acl"), ntfs.root()}) {
    SCOPED_TRACE(disk == ntfs.root() ? "NTFS with ACLs" : "the tests' own disk");
    if (disk == ntfs.root() && notTriedOn(ntfs, "NTFS")) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path folder = disk / c.on;
      fs::create_directory(folder);
      const fs::path db = folder / "kino.mdb";
      mkcatalog::writeCatalogue(db.string(), {.films = 12, .seed = 3});
      fs::permissions(db, fs::perms(0640));
      const bool own = std::string_view(c.on) == "file";
      if (::setxattr(own ? db.c_str() : folder.c_str(),
                     own ? "system.posix_acl_access" : "system.posix_acl_default", acl.data(),
                     acl.size(), 0) != 0 ||
          ::setxattr(db.c_str(), "user.opis", "moje filmy", 10, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no ACLs or user attributes: "
                     << std::strerror(errno);
      }
      struct stat before {};
      ASSERT_EQ(::stat(db.c_str(), &before), 0);
      // What the file system shows for the original: the ACL given, or none (ntfs-3g shows the
      // one its mode makes).
      const std::string accessBefore = attribute(db, "system.posix_acl_access");
      if (own) {
        EXPECT_EQ(accessBefore, acl);
      }
      const std::string original = readBytes(db);

      ASSERT_TRUE(guardedPatch(db));

      ASSERT_NE(readBytes(db), original);
      for (const fs::path& file : {db, fs::path(db.string() + ".bak")}) {
        SCOPED_TRACE(file.filename().string());
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(attribute(file, "system.posix_acl_access"), accessBefore);
        EXPECT_EQ(attribute(file, "user.opis"), "moje filmy");
      }
    }
  }
}

TEST(PatchGuardCommit, AFailureAtAnyStepLeavesTheOriginalAndAFollowingRunFinishes) {
  for (const char* step : {"copy", "verify", "commit.backup", "commit.rename"}) {
    SCOPED_TRACE(step);
    const fs::path db = sampleCatalogue(12);
    const std::string original = readBytes(db);
    app::setFaultHook([&](std::string_view at) {
      if (at == step) throw InjectedFault(step);
    });
    EXPECT_THROW(guardedPatch(db), InjectedFault);
    app::setFaultHook(nullptr);

    EXPECT_EQ(readBytes(db), original);
    EXPECT_EQ(catalogueNames(db.parent_path()), std::vector<std::string>{"kino.mdb"});
    EXPECT_FALSE(fs::exists(app::patchFilesFor(db).work));
    EXPECT_FALSE(fs::exists(db.string() + ".bak"));

    EXPECT_TRUE(guardedPatch(db));
    EXPECT_EQ(readBytes(db.string() + ".bak"), original);
    EXPECT_NO_THROW(jet::Database::open(db.string()).tableDef("Seriale"));
  }
}

// Returns once a change to `file` would give it another time of last change than it has: the
// file system's clock moves in ticks of a few milliseconds, and a file changed within the tick
// it was last changed in keeps its time. A file beside it, changed until its own time moves on,
// shows the clock.
void letTheClockPassTheLastChange(const fs::path& file) {
  struct stat last {};
  ASSERT_EQ(::stat(file.c_str(), &last), 0);
  const fs::path clock = file.string() + ".clock";
  const auto notLater = [&](const struct stat& now) {
    return std::tie(now.st_ctim.tv_sec, now.st_ctim.tv_nsec) <=
           std::tie(last.st_ctim.tv_sec, last.st_ctim.tv_nsec);
  };
  struct stat now {};
  do {
    std::ofstream(clock) << 'x';
    ASSERT_EQ(::stat(clock.c_str(), &now), 0);
  } while (notLater(now));
  fs::remove(clock);
}

// Another program at the original while the copy was made, while the patch worked on the copy,
// or while the backup was made (a copy of the whole file where there are no hard links): its
// changes must not be replaced by a copy made before them.
TEST(PatchGuardCommit, RefusesAnOriginalOpenedOrChangedSinceTheCopy) {
  const struct {
    const char* name;
    std::function<void(const fs::path& db)> meanwhile;
    const char* mentions;
    // Whether it is seen once the backup is a hard link, which itself changes the original's
    // time of last change: a change that leaves every other mark as it was is not (it is in the
    // backup, the same file, all the same).
    bool seenOnceLinked = true;
  } cases[] = {
      {"a byte written in place",
       [](const fs::path& db) {
         testsupport::overwrite(db, 4096 * 3, std::string_view("\0", 1));
         // A write within one tick of the file system's clock would keep the time stamps.
         fs::last_write_time(db, fs::last_write_time(db) + std::chrono::seconds(2));
       },
       "zmienił bazę kino.mdb"},
      {"a byte written in place, the time of the write set back (as a copy keeping times does)",
       [](const fs::path& db) {
         letTheClockPassTheLastChange(db);
         const auto written = fs::last_write_time(db);
         testsupport::overwrite(db, 4096 * 3, std::string_view("\0", 1));
         fs::last_write_time(db, written);
       },
       "zmienił bazę kino.mdb", false},
      {"a byte written in place, the time of the write set a microsecond later (seen once linked "
       "by that time alone, within the same second)",
       [](const fs::path& db) {
         const auto written = fs::last_write_time(db);
         testsupport::overwrite(db, 4096 * 3, std::string_view("\0", 1));
         fs::last_write_time(db, written + std::chrono::microseconds(1));
       },
       "zmienił bazę kino.mdb"},
      {"replaced by another file",
       [](const fs::path& db) {
         const fs::path other = db.string() + ".new";
         fs::copy_file(db, other);
         fs::rename(other, db);
       },
       "zmienił bazę kino.mdb"},
      {"opened (a fresh lock file)",
       [](const fs::path& db) { touch(fs::path(db).replace_extension(".ldb")); },
       "otworzył inny program"},
  };
  // The guard's step at which the other program comes; none: between the check of the copy and
  // the commit.
  for (const std::string_view step : {"", "commit.backup", "copy"})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (step.empty() ? "" : ", at the step " + std::string(step)));
      if (step == "commit.backup" && !c.seenOnceLinked) continue;
      const fs::path db = sampleCatalogue(12);
      const app::PatchFiles files = app::patchFilesFor(db);
      std::string changed;
      const auto change = [&] {
        c.meanwhile(db);
        changed = readBytes(db);
      };
      app::setFaultHook([&](std::string_view at) {
        if (!step.empty() && at == step) change();
      });
      const app::FileStamp copied = app::makeWorkCopy(files);
      patchWithEngine(files.work);
      // The copy is checked against the original as it is now: one changed before, as the copy
      // was made, may fail the check already; the commit must refuse it either way.
      if (step != "copy") app::verifyPatched(files, "FILMY");
      if (step.empty()) change();
      try {
        app::commitPatch(files, copied);
        ADD_FAILURE() << "replaced";
      } catch (const app::PatchError& e) {
        EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      }
      app::setFaultHook(nullptr);
      EXPECT_TRUE(readBytes(db) == changed) << "the original was replaced";
      EXPECT_FALSE(fs::exists(files.backup));
      app::discardWorkCopy(files);
    }
}

// A folder `name` on the tests' own disk, or on `stick` (no hard links: the backup is a copy).
fs::path folderFor(const std::string& name, const testsupport::ExfatDisk* stick) {
  if (stick == nullptr) return testsupport::scratchDir(name);
  const fs::path folder = stick->root() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A catalogue kino.mdb of 12 films alone in the folder of folderFor, its work copy made and
// patched with the engine, not yet checked.
struct PatchedCatalogue {
  fs::path folder, db;
  std::string original;
  app::PatchFiles files;
  app::FileStamp copied;
};

PatchedCatalogue patchedCatalogueIn(const std::string& name, const testsupport::ExfatDisk* stick) {
  PatchedCatalogue p;
  p.folder = folderFor(name, stick);
  p.db = p.folder / "kino.mdb";
  mkcatalog::writeCatalogue(p.db.string(), {.films = 12, .seed = 3});
  p.original = readBytes(p.db);
  p.files = app::patchFilesFor(p.db);
  p.copied = app::makeWorkCopy(p.files);
  patchWithEngine(p.files.work);
  return p;
}

// The names in `folder`, sorted.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that cannot write what must be on it before the patched copy takes the original's
// name: the copy itself, the folder that holds the backup's new name, or the backup where it is
// a copy. A power cut after the replace would otherwise leave a catalogue or a backup that was
// never whole on the disk. The commit is refused: the original stays byte for byte, with no
// backup beside it.
TEST(PatchGuardCommit, ASyncThatFailsBeforeTheReplaceLeavesTheOriginal) {
  testsupport::ExfatDisk stick("sync-exfat", 64 << 20);
  const struct {
    const char* name;
    bool onStick;
    std::function<fs::path(const app::PatchFiles&)> failing;
    const char* mentions;
  } cases[] = {
      {"the patched copy", false, [](const app::PatchFiles& f) { return f.work; },
       "Nie udało się zapisać na dysku kopii bazy kino.mdb po konwersji"},
      {"the folder", false, [](const app::PatchFiles& f) { return f.original.parent_path(); },
       "Nie udało się zapisać na dysku zmian w folderze bazy kino.mdb"},
      {"the backup copy, on a stick without hard links", true,
       [](const app::PatchFiles& f) { return fs::path(f.work.string() + "-bak"); },
       "Nie udało się utworzyć kopii zapasowej bazy kino.mdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onStick && notTriedOn(stick, "exFAT")) continue;
    const auto [folder, db, original, files, copied] =
        patchedCatalogueIn("sync", c.onStick ? &stick : nullptr);
    {
      FailingSync failing(c.failing(files));
      try {
        app::verifyPatched(files, "FILMY");
        app::commitPatch(files, copied);
        ADD_FAILURE() << "the patched copy took the original's name";
      } catch (const app::PatchError& e) {
        EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Baza pozostała bez zmian"), std::string::npos)
            << e.what();
      }
    }
    app::discardWorkCopy(files);
    EXPECT_TRUE(readBytes(db) == original) << "the original was changed";
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"kino.mdb"});
  }
}

// A file that took the backup's name after the run chose it (the user, or a program that syncs
// the folder) is never replaced: the commit refuses, and both files stay as they are. So where
// the backup is a hard link, and where it is a copy, which takes the name by a rename once whole:
// the name may be taken before the commit or while that copy is made.
TEST(PatchGuardCommit, ABackupNameTakenMeanwhileIsNeverReplaced) {
  testsupport::ExfatDisk stick("backup-exfat", 64 << 20);
  const struct {
    const char* name;
    bool onStick;
    std::string_view step;  // the guard's step at which the name is taken; none: before the commit
  } cases[] = {
      {"on the tests' own disk", false, ""},
      {"on a stick without hard links", true, ""},
      {"on a stick without hard links, while the backup copy is made", true, "commit.backup-copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onStick && notTriedOn(stick, "exFAT")) continue;
    const auto [folder, db, original, files, copied] =
        patchedCatalogueIn("backup", c.onStick ? &stick : nullptr);
    app::verifyPatched(files, "FILMY");
    const auto takeTheName = [&] { std::ofstream(files.backup) << "an older backup"; };
    int taken = 0;
    app::setFaultHook([&](std::string_view at) {
      if (!c.step.empty() && at == c.step && taken++ == 0) takeTheName();
    });
    if (c.step.empty()) takeTheName();
    try {
      app::commitPatch(files, copied);
      ADD_FAILURE() << "replaced";
    } catch (const app::PatchError& e) {
      EXPECT_NE(std::string(e.what()).find("Kopia zapasowa kino.mdb.bak już istnieje"),
                std::string::npos)
          << e.what();
    }
    app::setFaultHook(nullptr);
    EXPECT_EQ(taken, c.step.empty() ? 0 : 1) << "the step was not passed";
    app::discardWorkCopy(files);
    EXPECT_TRUE(readBytes(db) == original) << "the original was changed";
    EXPECT_EQ(readBytes(files.backup), "an older backup");
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"kino.mdb", "kino.mdb.bak"}));
  }
}

TEST(PatchGuardCommit, AWorkCopyLeftByAKilledRunIsReplacedByAFreshOne) {
  const fs::path db = sampleCatalogue(12);
  const app::PatchFiles files = app::patchFilesFor(db);
  std::ofstream(files.work) << "half a copy";
  app::makeWorkCopy(files);
  EXPECT_EQ(readBytes(files.work), readBytes(db));
  EXPECT_EQ(fs::status(files.work).permissions(), fs::status(db).permissions());
  app::discardWorkCopy(files);
  EXPECT_FALSE(fs::exists(files.work));
}

}  // namespace
