// jetdump as a program: exit codes, one-line errors naming the file, and `check` on every fixture.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "jet/coding.h"
#include "jet/database.h"
#include "jet/tdef_layout.h"
#include "support/fixtures.h"
#include "support/page_damage.h"
#include "tool_paths.h"

namespace toolstest {
namespace {

// Exit codes expected from jetdump: 1 when a file or table can't be read or `check` finds a
// problem, 2 when the command line itself is wrong.
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Counts line ends, not lines: a message without its final newline counts as 0 and fails a test
// that expects 1.
size_t lineCount(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Replaces the whole content. The stream is a temporary, so it is closed when the statement ends
// and the bytes are there before jetdump starts. Binary mode keeps newline bytes as they are.
void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(JetdumpCli, UsageErrorsExitWithTwo) {
  // In order: no command, an unknown command, a missing file, an argument too many, an export
  // without a table, and again one too many. The test creates none of these files; the usage error
  // must win over a file error.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "x.mdb"},
      {"tables"},
      {"tables", "a.mdb", "extra"},
      {"export", "a.mdb"},
      {"schema", "a.mdb", "T", "extra"},
  };
  for (const auto& args : cases) {
    // The program path is the first argument, as in any argv; the case supplies the rest.
    std::vector<std::string> argv = {jetdumpPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.exitCode, kUsage) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: jetdump"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Every way a file can be unreadable ends in exit code 1 and one line naming the file: never a
// crash, never a partial dump presented as success.
TEST(JetdumpCli, UnreadableFilesFailWithOneLineNamingTheFile) {
  const auto jet3 = testsupport::fixture("access/testV1997.mdb");
  const auto jet4 = testsupport::fixture("access/testV2000.mdb");
  REQUIRE_FIXTURE(jet3);
  REQUIRE_FIXTURE(jet4);
  const auto dir = testsupport::scratchDir("jetdump_cli_unreadable");
  const auto missing = dir / "missing.mdb";
  const auto text = dir / "notes.mdb";
  // Large enough for two 4096-byte pages but without any database header, so size alone can't be
  // what gets it refused.
  writeBytes(text, std::string(8192, 'x'));
  const auto empty = dir / "empty.mdb";
  writeBytes(empty, "");
  const auto truncated = dir / "truncated.mdb";
  // Keeps the first three pages, 12,288 bytes. The file header is intact, and the failure has to
  // come from pages that are no longer there.
  writeBytes(truncated, readFile(jet4).substr(0, 3 * 4096));

  struct Case {
    std::vector<std::string> args;
    // Usually the path, but the Jet 3 cases look for the format name and the missing-table cases
    // for the table name.
    std::string mustMention;
  } cases[] = {
      {{"tables", jet3.string()}, "Jet 3"},
      {{"export", jet3.string(), "Table1"}, "Jet 3"},
      {{"tables", missing.string()}, missing.string()},
      {{"tables", text.string()}, text.string()},
      {{"tables", empty.string()}, empty.string()},
      {{"schema", truncated.string()}, truncated.string()},
      {{"export", jet4.string(), "NoSuchTable"}, "NoSuchTable"},
      {{"schema", jet4.string(), "NoSuchTable"}, "NoSuchTable"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {jetdumpPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(argv);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.exitCode, kFailure);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    // rfind with start position 0 can match at offset 0 only, which makes it a prefix test.
    EXPECT_EQ(r.err.rfind("jetdump: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.mustMention), std::string::npos) << r.err;
  }
}

// `check` normally reports on standard output; for a format it can't read that must stay empty,
// with the path and the product version on standard error.
TEST(JetdumpCli, Jet3FileIsNamedForWhatItIs) {
  const auto jet3 = testsupport::fixture("access/testV1997.mdb");
  REQUIRE_FIXTURE(jet3);
  ProcessResult r = runProcess({jetdumpPath(), "check", jet3.string()});
  EXPECT_EQ(r.exitCode, kFailure);
  EXPECT_NE(r.err.find(jet3.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Access 97"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(JetdumpCli, TablesListsKindAndName) {
  const auto catalogue = testsupport::fixture("catalogues/patched.mdb");
  const auto queries = testsupport::fixture("access/queryTestV2000.mdb");
  REQUIRE_FIXTURE(catalogue);
  REQUIRE_FIXTURE(queries);
  ProcessResult r = runProcess({jetdumpPath(), "tables", catalogue.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Kind and name are separated by a tab. The newline in each pattern pins the end of the name, so
  // a longer name beginning with FILMY wouldn't match.
  for (const char* line :
       {"table\tFILMY\n", "table\tOSOBY\n", "table\tSeriale\n", "system\tMSysObjects\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  // Saved select queries are what a provider lists as views; action queries are not.
  r = runProcess({jetdumpPath(), "tables", queries.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("view\tSelectQuery\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("view\tDeleteQuery\n"), std::string::npos) << r.out;
}

// One changed byte in an index entry must make `check` fail and name the index.
TEST(JetdumpCli, CheckFindsADamagedIndexEntry) {
  const auto original = testsupport::fixture("catalogues/default.mdb");
  REQUIRE_FIXTURE(original);
  // The damage is done to a copy, because other tests read the same fixture.
  const auto copy = testsupport::writableCopy(original, "jetdump_cli_damaged_index");

  // The page is looked up through the reader instead of being written down here. The inner block
  // closes the database before the file is rewritten.
  uint32_t root = 0;
  {
    const jet::Database db = jet::Database::open(copy.string());
    const jet::TableDef films = db.tableDef("FILMY");
    const jet::LogicalIndex* index = films.findIndex("T_ORG");
    ASSERT_NE(index, nullptr);
    for (const auto& real : films.realIndexes) {
      if (real.number == index->realIndex) root = real.rootPage;
    }
  }
  // Twelve titles fit one leaf: the root is the leaf, its first entry is stored whole at 0x1E0,
  // a flag byte and then the key.
  constexpr size_t kLeafType = 0x04;
  constexpr size_t kFirstEntry = 0x1E0;
  std::string bytes = readFile(copy);
  const size_t page = size_t(root) * 4096;
  ASSERT_LT(page + kFirstEntry + 1, bytes.size());
  // Together with the size check this confirms the assumed layout before anything is changed. If
  // the root weren't a leaf, the test would stop here instead of altering some other byte. The
  // cast to uint8_t prevents sign extension.
  ASSERT_EQ(size_t(uint8_t(bytes[page])), kLeafType);
  // The +1 steps over the flag byte to the first key byte. XOR with 1 changes the byte whatever
  // its value, 0x7E to 0x7F or back, and leaves the file size alone.
  bytes[page + kFirstEntry + 1] ^= 0x01;
  writeBytes(copy, bytes);

  ProcessResult r = runProcess({jetdumpPath(), "check", copy.string()});
  EXPECT_EQ(r.exitCode, kFailure) << r.out;
  // The finding, with table and index, goes to standard output; standard error carries the word
  // "problem".
  EXPECT_NE(r.out.find("FILMY: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("T_ORG"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("problem"), std::string::npos) << r.err;
}

// Damage that reading the rows and walking the index trees does not show must make `check` fail
// as well, naming it: a row count the data pages do not hold; pages in use (a definition, an
// index page, the page of the tables' maps) that the global page-usage map gives as free, which
// the next page taken would overwrite; a memo column's map of pages listing the page of the
// table's own maps, which emptying the table would give away.
TEST(JetdumpCli, CheckFindsDamageOutsideTheRowsAndTrees) {
  const auto original = testsupport::fixture("catalogues/default.mdb");
  REQUIRE_FIXTURE(original);
  jet::TableDef films;
  {
    const jet::Database db = jet::Database::open(original.string());
    films = db.tableDef("FILMY");
  }
  const uint32_t titles = testsupport::indexRoot(original, "FILMY", "T_ORG");
  const jet::ColumnDef* memo = films.findColumn("OPIS");
  ASSERT_NE(memo, nullptr);
  jet::UsageMapRef memoPages{};
  for (const auto& maps : films.longValueMaps) {
    if (maps.columnNumber == memo->number) memoPages = maps.owned;
  }
  ASSERT_NE(memoPages.page, 0u);
  const uint32_t mapPage = films.ownedPages.page;

  using Damage = std::function<void(const std::filesystem::path&)>;
  struct Case {
    const char* name;
    Damage damage;
    std::string mentions;
  } cases[] = {
      {"row-count",
       [&](const auto& file) {
         std::string count(4, '\0');
         jet::encodeU32(reinterpret_cast<uint8_t*>(count.data()), 13);
         testsupport::overwrite(
             file, uint64_t(films.tdefPage) * jet::kPageSize + jet::tdef::kRowCountOffset, count);
       },
       "FILMY: the definition counts 13 rows, the data pages hold 12\n"},
      {"free-definition",
       [&](const auto& file) { testsupport::setUsageMapBit(file, 1, 0, films.tdefPage); },
       "pages: table FILMY (its definition) holds page " + std::to_string(films.tdefPage) +
           ", which the global page-usage map gives as free\n"},
      {"free-index-page",
       [&](const auto& file) { testsupport::setUsageMapBit(file, 1, 0, titles); },
       "pages: table FILMY, index 'T_ORG' holds page " + std::to_string(titles) +
           ", which the global page-usage map gives as free\n"},
      // The page holds the maps of several tables: each table keeps its map there.
      {"free-map-page", [&](const auto& file) { testsupport::setUsageMapBit(file, 1, 0, mapPage); },
       "pages: table FILMY keeps its page map on page " + std::to_string(mapPage) +
           ", which the global page-usage map gives as free\n"},
      {"memo-map-lists-a-map-page",
       [&](const auto& file) {
         testsupport::setUsageMapBit(file, memoPages.page, memoPages.row, mapPage);
       },
       "column OPIS, long-value pages map: page " + std::to_string(mapPage) +
           " is not a long-value page\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = testsupport::writableCopy(original, std::string("jetdump_cli_") + c.name);
    c.damage(copy);
    ProcessResult r = runProcess({jetdumpPath(), "check", copy.string()});
    EXPECT_EQ(r.exitCode, kFailure) << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
  }
}

// A table definition too long for one page goes on over others: each of its pages is in use,
// and one the global map gives as free would be handed out and overwritten.
TEST(JetdumpCli, CheckFindsAFreePageOfATableDefinitionOfTwoPages) {
  const auto original = testsupport::fixture("access/test2V2000.mdb");
  REQUIRE_FIXTURE(original);
  uint32_t first = 0;
  {
    const jet::Database db = jet::Database::open(original.string());
    first = db.tableDef("MSP_PROJECTS").tdefPage;
  }
  const uint32_t second =
      jet::decodeU32(testsupport::pageOf(original, first).data() + jet::tdef::kNextPageOffset);
  ASSERT_NE(second, 0u) << "the definition takes one page";
  for (const uint32_t page : {first, second}) {
    SCOPED_TRACE(page);
    const auto copy =
        testsupport::writableCopy(original, "jetdump_cli_free_definition_" + std::to_string(page));
    testsupport::setUsageMapBit(copy, 1, 0, page);
    ProcessResult r = runProcess({jetdumpPath(), "check", copy.string()});
    EXPECT_EQ(r.exitCode, kFailure) << r.out;
    EXPECT_NE(
        r.out.find("pages: table MSP_PROJECTS (its definition) holds page " + std::to_string(page) +
                   ", which the global page-usage map gives as free\n"),
        std::string::npos)
        << r.out;
  }
}

// Needs no state of its own; it exists to carry the path parameter.
class JetdumpCheck : public testing::TestWithParam<std::filesystem::path> {};

// The counterpart of the damage test: on intact files `check` must report success and write
// nothing to standard error, so false alarms show up here.
TEST_P(JetdumpCheck, EveryFixtureIsConsistent) {
  REQUIRE_FIXTURE(GetParam());
  ProcessResult r = runProcess({jetdumpPath(), "check", GetParam().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JetdumpCheck, testing::ValuesIn(jet4Fixtures()),
                         [](const auto& info) { return fixtureTestName(info.param); });
// Lets the suite pass when the fixture list is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JetdumpCheck);

}  // namespace
}  // namespace toolstest
