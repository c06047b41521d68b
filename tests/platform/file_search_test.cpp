/*
 * Checks a file search with Windows rules on a POSIX file system. A table of names and masks tries
 * the matcher alone, while a fixture fills a scratch folder with real files, folders, links and a
 * pipe and compares the entries found and their attributes. Its search helper sorts the result by
 * name, so the tests can address entries by position.
 */
#include "platform/win/file_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

struct MaskCase {
  const char* name;
  const char* mask;
  bool matches;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// MaskCase; failures then show the name and mask.
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << '"' << c.name << "\" vs \"" << c.mask << '"';
}

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, MatchesLikeTheWindowsSearch) {
  const auto& c = GetParam();
  EXPECT_EQ(win::matchesMask(c.name, c.mask), c.matches) << c.name << " vs " << c.mask;
}

// The pairs mark the edges of the rules: in .mdb the star stands for nothing, in a.b.mdb it spans
// a dot, and ? needs exactly one character, so b?za.* takes baza.mdb but not bza.mdb.
INSTANTIATE_TEST_SUITE_P(
    Masks, MaskTest,
    testing::Values(MaskCase{"A.mdb", "*.mdb", true}, MaskCase{"b.MDB", "*.mdb", true},
                    MaskCase{"kino.Mdb", "*.MDB", true}, MaskCase{".mdb", "*.mdb", true},
                    MaskCase{"a.b.mdb", "*.mdb", true}, MaskCase{"a.mdb.bak", "*.mdb", false},
                    MaskCase{"a.mdbx", "*.mdb", false}, MaskCase{"amdb", "*.mdb", false},
                    MaskCase{"baza.mdb", "b?za.*", true}, MaskCase{"bza.mdb", "b?za.*", false},
                    MaskCase{"anything", "*", true}, MaskCase{"", "*", true},
                    MaskCase{"ŁÓDŹ.mdb", "*.mdb", true}, MaskCase{"x.mdb", "x.mdb*", true},
                    MaskCase{"ZAPAS.MDB", "zapas.mdb", true},
                    MaskCase{"alfa.mdb", "ALFA.MDB", true}, MaskCase{"kino.md", "*.mdb", false}));

class FileSearchTest : public testing::Test {
 protected:
  // The folder is named after the running test, so the tests do not see one another's files.
  void SetUp() override {
    dir_ = testsupport::scratchDir(std::string("file_search_") +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  // A search without a result records a failure and goes on with an empty list, so callers need no
  // check of their own.
  std::vector<win::SearchRec> search(const std::string& mask, uint32_t attrMask) {
    auto found = win::findFiles(dir_.string() + "/" + mask, attrMask);
    EXPECT_TRUE(found.has_value());
    auto list = found.value_or(std::vector<win::SearchRec>{});
    // Sorted by bytes: a leading dot comes before capitals, and capitals before small letters.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return list;
  }
  fs::path dir_;
};

TEST_F(FileSearchTest, ReportsAttributesDerivedFromTheFileSystem) {
  touch("A.mdb");
  touch(".hidden.mdb");
  touch("ro.mdb");
  fs::permissions(dir_ / "ro.mdb", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(dir_ / "old.mdb");
  fs::create_directory(dir_ / "locked.mdb");
  fs::permissions(dir_ / "locked.mdb", fs::perms::owner_write, fs::perm_options::remove);

  const auto found = search("*.mdb", win::kFaAnyFile);
  // The attributes follow from the entry: a leading dot gives hidden, a missing owner's write bit
  // gives read-only, and folders do not carry the archive bit.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].name, ".hidden.mdb");
  EXPECT_EQ(found[0].attr, win::kFaArchive | win::kFaHidden);
  EXPECT_EQ(found[1].name, "A.mdb");
  EXPECT_EQ(found[1].attr, win::kFaArchive);
  EXPECT_EQ(found[2].name, "locked.mdb");
  EXPECT_EQ(found[2].attr, win::kFaDirectory | win::kFaReadOnly);
  EXPECT_EQ(found[3].name, "old.mdb");
  EXPECT_EQ(found[3].attr, win::kFaDirectory);
  EXPECT_EQ(found[4].name, "ro.mdb");
  EXPECT_EQ(found[4].attr, win::kFaArchive | win::kFaReadOnly);
}

TEST_F(FileSearchTest, LeavesOutSpecialEntriesTheMaskDoesNotName) {
  touch("plain.mdb");
  touch(".hidden.mdb");
  fs::create_directory(dir_ / "dir.mdb");

  const auto plain = search("*.mdb", 0);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].name, "plain.mdb");

  // The attribute mask admits extra kinds and does not narrow the search to them: the plain file
  // stays, the folder joins it, and the hidden file is still left out.
  const auto withDirs = search("*.mdb", win::kFaDirectory);
  ASSERT_EQ(withDirs.size(), 2u);
  EXPECT_EQ(withDirs[0].name, "dir.mdb");
}

TEST_F(FileSearchTest, FollowsSymbolicLinksLikeAProgramOpeningTheName) {
  touch("real.dat");
  fs::create_symlink(dir_ / "real.dat", dir_ / "link.mdb");
  fs::create_symlink(dir_ / "missing.dat", dir_ / "dangling.mdb");
  const auto found = search("*.mdb", win::kFaAnyFile);
  // The link is listed under its own name with its target's attributes; the one whose target is
  // missing is left out.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "link.mdb");
  EXPECT_EQ(found[0].attr, win::kFaArchive);
}

TEST_F(FileSearchTest, EmptyFolderAndMissingFolderDiffer) {
  EXPECT_TRUE(search("*.mdb", win::kFaAnyFile).empty());
  // A missing folder gives no value at all, whereas an empty one gives an empty list.
  EXPECT_FALSE(win::findFiles((dir_ / "nowhere").string() + "/*.mdb", win::kFaAnyFile));
}

TEST_F(FileSearchTest, OtherKindsOfEntryAreSystemFiles) {
  touch("plain.mdb");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mdb").c_str(), 0644), 0);
  // Begins with two dots without being the parent folder's entry, so it must be listed.
  touch("..kopia.mdb");

  const auto all = search("*.mdb", win::kFaAnyFile);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "..kopia.mdb");
  EXPECT_EQ(all[0].attr, win::kFaArchive | win::kFaHidden);
  EXPECT_EQ(all[1].name, "pipe.mdb");
  EXPECT_EQ(all[1].attr, win::kFaSysFile);

  const auto plain = search("*.mdb", 0);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].name, "plain.mdb");
}

TEST_F(FileSearchTest, PatternInTheRootFolderOrWithoutAFolder) {
  EXPECT_TRUE(win::findFiles("/*", win::kFaAnyFile).has_value());

  touch("here.mdb");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const auto found = win::findFiles("*.mdb", win::kFaAnyFile);
  // The working folder belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "here.mdb");
}

}  // namespace
