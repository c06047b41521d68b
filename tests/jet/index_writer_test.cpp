#include "jet/index_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "jet/coding.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_check.h"
#include "jet/index_key.h"
#include "jet/index_node.h"
#include "jet/index_page.h"
#include "jet/index_reader.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_scan.h"
#include "jet/tdef_reader.h"
#include "jet/usage_map.h"
#include "support/fixtures.h"

namespace jet {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTablePage = 15;

Bytes longKey(int32_t value) {
  uint32_t v = uint32_t(value) ^ 0x80000000u;
  return {0x7F, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes sortBytes(const IndexEntry& e) {
  Bytes out = e.key;
  appendRowPointer(out, e.row);
  return out;
}

bool entryLess(const IndexEntry& a, const IndexEntry& b) {
  return sortBytes(a) < sortBytes(b);
}

// Text-like keys: a flag byte and 1 to 40 bytes from a small alphabet, so that neighbours share
// beginnings of every length and keys of different lengths meet on one page.
Bytes textLikeKey(std::mt19937& random) {
  Bytes key{0x7F};
  size_t length = 1 + random() % 40;
  for (size_t i = 0; i < length; ++i) key.push_back(uint8_t(0x60 + random() % 4));
  key.push_back(0x01);
  return key;
}

// `count` long keys of random bytes after the flag byte, sorted, on rows of page 100.
std::vector<IndexEntry> wideEntries(int count, size_t keyBytes, std::mt19937& random) {
  std::vector<IndexEntry> out;
  for (int i = 0; i < count; ++i) {
    Bytes key{0x7F};
    for (size_t j = 0; j < keyBytes; ++j) key.push_back(uint8_t(random()));
    out.push_back({key, RowId{100, uint16_t(i % 200)}});
  }
  std::sort(out.begin(), out.end(), entryLess);
  return out;
}

// --- IndexNode: the page encoder ---

IndexNode nodeOf(uint8_t type, const std::vector<Bytes>& entries) {
  IndexNode node(type, 40, kTablePage);
  for (const Bytes& e : entries) node.append(e);
  return node;
}

TEST(IndexNodeEncode, DecodesToTheSameEntriesWithTheLongestSafePrefix) {
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<Bytes> entries;
    size_t prefix;
  };
  const std::vector<Case> cases = {
      {"one entry", kIndexLeafPage, {{0x7F, 0x80, 0, 0, 1, 0, 0, 0x11, 0}}, 0},
      {"shared key bytes",
       kIndexLeafPage,
       {{0x80, 0x7F, 0xFF, 0xED, 0x32, 0, 0, 0x14, 0x38},
        {0x80, 0x7F, 0xFF, 0xED, 0x33, 0, 0, 0x14, 0x37}},
       4},
      // The keys are equal; the prefix stops where the row pointers begin.
      {"equal keys", kIndexLeafPage, {{0x7F, 0x41, 0, 0, 1, 1}, {0x7F, 0x41, 0, 0, 1, 2}}, 2},
      // A short key limits the prefix even where longer keys share more.
      {"short key",
       kIndexLeafPage,
       {{0x7F, 0x41, 0x42, 0, 0, 1, 1},
        {0x7F, 0x41, 0x42, 0x43, 0, 0, 1, 1},
        {0x7F, 0x41, 0x42, 0x44, 0, 0, 1, 1}},
       3},
      {"nothing shared", kIndexLeafPage, {{0x00, 0, 0, 1, 1}, {0x7F, 0x41, 0, 0, 1, 2}}, 0},
      {"intermediate",
       kIndexIntermediatePage,
       {intermediateEntry(Bytes{0x7F, 0x80, 0, 0, 1, 0, 0, 0x11, 0}, 0x20),
        intermediateEntry(Bytes{0x7F, 0x80, 0, 0, 9, 0, 0, 0x11, 3}, 0x21)},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexNode node = nodeOf(c.type, c.entries);
    node.prevPage = 7;
    node.nextPage = 9;
    if (c.type == kIndexIntermediatePage) node.tailPage = 0x22;
    EXPECT_EQ(node.prefixLength(), c.prefix);
    Page page;
    node.encode(page);

    IndexPage decoded = decodeIndexPage(page, 40, "t.mdb");
    EXPECT_EQ(decoded.type, c.type);
    EXPECT_EQ(decoded.prefixLength, c.prefix);
    EXPECT_EQ(decoded.tablePage, kTablePage);
    EXPECT_EQ(decoded.prevPage, 7u);
    EXPECT_EQ(decoded.nextPage, 9u);
    EXPECT_EQ(decoded.tailPage, c.type == kIndexIntermediatePage ? 0x22u : 0u);
    EXPECT_EQ(decoded.freeSpace, kIndexPageCapacity - decoded.entryBytes);
    EXPECT_EQ(decoded.entryBytes, node.storedBytes());
    EXPECT_EQ(page[0x1A], c.type == kIndexIntermediatePage ? 1 : 0);
    ASSERT_EQ(decoded.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      Bytes whole = decoded.entries[i].key;
      appendRowPointer(whole, decoded.entries[i].row);
      if (c.type == kIndexIntermediatePage) {
        EXPECT_EQ(intermediateEntry(whole, decoded.entries[i].child), c.entries[i]);
      } else {
        EXPECT_EQ(whole, c.entries[i]);
      }
    }
    // The writer's own decoder reads back what it wrote.
    IndexNode again = IndexNode::decode(page, 40, "t.mdb");
    ASSERT_EQ(again.size(), node.size());
    for (size_t i = 0; i < node.size(); ++i) {
      EXPECT_TRUE(std::ranges::equal(again.entry(i), node.entry(i)));
    }
  }
}

// Every index page of the Access fixtures, laid out again by the writer, shares at least the
// prefix Access gave it: with less, a page Access filled would no longer hold its entries.
TEST(IndexNodeEncode, LaysOutThePagesAccessWroteWithTheirPrefix) {
  REQUIRE_FIXTURE(testsupport::fixture("access"));
  size_t withPrefix = 0;
  for (const auto& path : testsupport::fixtureFiles("access")) {
    if (path.filename() == "testV1997.mdb" || path.extension() != ".mdb") continue;
    PageFile file(path.string(), OpenMode::kReadOnly);
    for (uint32_t n = 1; n < file.pageCount(); ++n) {
      PageRef stored = file.read(n);
      if ((*stored)[0] != kIndexLeafPage && (*stored)[0] != kIndexIntermediatePage) continue;
      SCOPED_TRACE(path.filename().string() + " page " + std::to_string(n));
      IndexPage access = decodeIndexPage(*stored, n, "access");
      Page page;
      IndexNode::decode(*stored, n, "node").encode(page);
      IndexPage again = decodeIndexPage(page, n, "again");
      EXPECT_GE(again.prefixLength, access.prefixLength);
      EXPECT_GE(again.freeSpace, access.freeSpace);
      ASSERT_EQ(again.entries.size(), access.entries.size());
      if (access.prefixLength > 0) ++withPrefix;
    }
  }
  EXPECT_GT(withPrefix, 0u);
}

TEST(IndexNodeEncode, MarksEntryEndsInTheBitmapAsAccessDoes) {
  // testV2000.mdb page 26: two entries of 8 and 16 bytes give bits 8 and 24.
  IndexNode node = nodeOf(kIndexLeafPage, {{0x00, 1, 2, 3, 0, 0, 1, 1},
                                           {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 1, 2}});
  EXPECT_EQ(node.prefixLength(), 0u);
  Page page;
  node.encode(page);
  EXPECT_EQ(page[0x1B], 0x00);
  EXPECT_EQ(page[0x1C], 0x01);
  EXPECT_EQ(page[0x1D], 0x00);
  EXPECT_EQ(page[0x1E], 0x01);
  EXPECT_EQ(decodeU16(&page[index_page::kFreeSpace]), 3616 - 24);
}

TEST(IndexNodeDecode, RefusesWhatTheReaderRefuses) {
  Bytes entry = {0x7F, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x11, 0x00};
  auto pageWith = [&](auto change) {
    Page page;
    nodeOf(kIndexLeafPage, {entry, entry}).encode(page);
    change(page);
    return page;
  };
  const std::vector<std::pair<const char*, Page>> cases = {
      {"not an index page", pageWith([](Page& p) { p[0] = 0x01; })},
      {"prefix longer than the first entry",
       pageWith([](Page& p) { encodeU16(&p[index_page::kPrefixLength], 20); })},
      {"entry ending past the page", pageWith([](Page& p) { p[index_page::kEntries - 1] = 0x80; })},
      {"entry too short", pageWith([](Page& p) { p[index_page::kBitmap] = 0x02; })},
      {"prefix on a page without entries", pageWith([](Page& p) {
         std::fill(&p[index_page::kBitmap], &p[index_page::kEntries], 0);
         encodeU16(&p[index_page::kFreeSpace], uint16_t(kPageSize - index_page::kEntries));
         encodeU16(&p[index_page::kPrefixLength], 2);
       })},
  };
  for (const auto& [name, page] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(decodeIndexPage(page, 40, "t.mdb"), Error);
    try {
      IndexNode::decode(page, 40, "t.mdb");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kCorrupt);
      EXPECT_NE(std::string(e.what()).find("t.mdb, index page 40"), std::string::npos) << e.what();
    }
  }
}

// --- IndexWriter on a copy of a fixture ---

// indexCursorTestV2000.mdb, table "test" (TDEF page 25): no rows, one index on id whose root is the
// empty leaf 27 and whose usage map is row 2 of page 26.
class IndexWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = testsupport::fixture("access/indexCursorTestV2000.mdb");
    REQUIRE_FIXTURE(source);
    auto dir =
        testsupport::scratchDir(std::string("index_writer_") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    path_ = dir / "index.mdb";
    std::filesystem::copy_file(source, path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    file_ = std::make_unique<PageFile>(path_.string(), OpenMode::kReadWrite);
    allocator_ = std::make_unique<PageAllocator>(*file_);
    table_ = readTableDef(*file_, 25, "test");
    ASSERT_EQ(table_.realIndexes.size(), 1u);
    rootPage_ = table_.realIndexes[0].rootPage;
    accessEmptyLeaf_ = *file_->read(rootPage_);
  }

  RealIndex& index() { return table_.realIndexes[0]; }
  IndexWriter writer() { return IndexWriter(*file_, *allocator_, table_, index()); }

  std::vector<IndexEntry> readAll() {
    std::vector<IndexEntry> out;
    for (IndexReader reader(*file_, table_, index()); reader.next();) {
      out.push_back({reader.key(), reader.rowId()});
    }
    return out;
  }

  // Every page of the tree with its bytes, to show that a refused change left it as it was.
  std::map<uint32_t, Page> treeBytes() {
    std::map<uint32_t, Page> out;
    for (uint32_t page : tree_.pages) out[page] = *file_->read(page);
    return out;
  }

  // What the walk below found.
  struct Shape {
    std::vector<uint32_t> pages;
    std::vector<uint32_t> leaves;
    std::vector<uint32_t> loneChildParents;  // intermediate pages with a single child
    int depth = 0;
  };

  // The tree's shape, checked page by page, and the index check on top; the table has no rows, so
  // the only findings the check may report are entries pointing to rows that are not there.
  void verifyTree(const std::vector<IndexEntry>& expected) {
    tree_ = Shape{};
    std::optional<int> leafDepth;
    walk(rootPage_, 0, leafDepth);
    tree_.depth = leafDepth.value_or(0);

    std::vector<IndexEntry> entries = readAll();
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].key, expected[i].key) << "entry " << i;
      ASSERT_EQ(entries[i].row, expected[i].row) << "entry " << i;
    }

    // The check lists the tree's problems before those of entries against rows, and at most
    // kMaxProblemsPerIndex lines: the summary line only hides more rows that are not there.
    IndexCheckReport report = checkTableIndexes(*file_, table_);
    for (const std::string& problem : report.problems) {
      if (problem.find("holds no live row") != std::string::npos) continue;
      if (problem.find("more problems") != std::string::npos &&
          report.problems.size() == kMaxProblemsPerIndex + 1) {
        continue;
      }
      ADD_FAILURE() << problem;
    }
    std::vector<uint32_t> mapped =
        UsageMap::read(*file_, {index().usageMapPage, index().usageMapRow}, "map").pages();
    std::vector<uint32_t> pages = tree_.pages;
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(mapped, pages);
    for (uint32_t page : pages) {
      EXPECT_FALSE(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page))
          << "page " << page << " of the tree is free in the global map";
    }
  }

  // Whether every leaf but the last is full: it could not take the first entry of the next one.
  void expectFullLeaves() {
    for (size_t i = 0; i + 1 < tree_.leaves.size(); ++i) {
      IndexNode leaf = IndexNode::decode(*file_->read(tree_.leaves[i]), tree_.leaves[i], "t");
      IndexNode next = IndexNode::decode(*file_->read(tree_.leaves[i + 1]), 0, "t");
      leaf.append(next.entry(0));
      EXPECT_FALSE(leaf.fits()) << "leaf " << tree_.leaves[i] << " has room";
    }
  }

  // Returns the last entry below `page` (key and row pointer).
  std::optional<Bytes> walk(uint32_t number, int depth, std::optional<int>& leafDepth) {
    IndexPage page = readIndexPage(*file_, table_, number, "t", "tree");
    tree_.pages.push_back(number);
    if (depth == 0) {
      EXPECT_EQ(page.prevPage, 0u);
      EXPECT_EQ(page.nextPage, 0u);
    }
    if (page.isLeaf()) {
      if (leafDepth) {
        EXPECT_EQ(*leafDepth, depth) << "leaf " << number << " at another depth";
      }
      leafDepth = depth;
      tree_.leaves.push_back(number);
      EXPECT_TRUE(depth == 0 || !page.entries.empty())
          << "empty leaf " << number << " below the root";
      if (page.entries.empty()) return std::nullopt;
      Bytes last = page.entries.back().key;
      appendRowPointer(last, page.entries.back().row);
      return last;
    }
    // Two or more children: an entry for each but the last, which is the tail. One child: an entry.
    EXPECT_TRUE(page.tailPage ? !page.entries.empty() : page.entries.size() == 1)
        << "intermediate page " << number;
    if (page.tailPage == 0) tree_.loneChildParents.push_back(number);
    std::vector<uint32_t> children;
    std::optional<Bytes> last;
    for (const IndexEntry& e : page.entries) {
      std::optional<Bytes> childLast = walk(e.child, depth + 1, leafDepth);
      Bytes named = e.key;
      appendRowPointer(named, e.row);
      EXPECT_EQ(childLast, named) << "entry for child " << e.child << " on page " << number;
      children.push_back(e.child);
      last = named;
    }
    if (page.tailPage != 0) {
      last = walk(page.tailPage, depth + 1, leafDepth);
      children.push_back(page.tailPage);
    }
    // Intermediate children are chained among themselves only.
    IndexPage first = readIndexPage(*file_, table_, children[0], "t", "child");
    if (!first.isLeaf()) {
      for (size_t i = 0; i < children.size(); ++i) {
        IndexPage child = readIndexPage(*file_, table_, children[i], "t", "child");
        EXPECT_EQ(child.prevPage, i ? children[i - 1] : 0u) << "page " << children[i];
        EXPECT_EQ(child.nextPage, i + 1 < children.size() ? children[i + 1] : 0u)
            << "page " << children[i];
      }
    }
    return last;
  }

  void expectError(ErrorCode code, auto action) {
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), code) << e.what();
      EXPECT_NE(std::string(e.what()).find(path_.string()), std::string::npos) << e.what();
    }
  }

  std::filesystem::path path_;
  std::unique_ptr<PageFile> file_;
  std::unique_ptr<PageAllocator> allocator_;
  TableDef table_;
  uint32_t rootPage_ = 0;
  Page accessEmptyLeaf_{};  // the root as Access left it: an empty leaf
  Shape tree_;
};

std::vector<IndexEntry> ascendingLongs(int count, uint32_t firstPage = 100) {
  std::vector<IndexEntry> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({longKey(i * 3 - 1000), RowId{firstPage + uint32_t(i) / 200, uint16_t(i % 200)}});
  }
  return out;
}

TEST_F(IndexWriterTest, AscendingInsertsFillPagesAndKeepTheTreeValid) {
  std::vector<IndexEntry> entries = ascendingLongs(20000);
  IndexWriter w = writer();
  for (const IndexEntry& e : entries) w.insert(e);
  verifyTree(entries);
  EXPECT_EQ(tree_.depth, 1);
  // Appends at the right end leave every leaf but the last full.
  expectFullLeaves();

  // Long keys make a deeper tree of the same kind.
  SetUp();
  std::mt19937 random(3);
  const std::vector<IndexEntry> wide = wideEntries(4000, 250, random);
  IndexWriter w2 = writer();
  for (const IndexEntry& e : wide) w2.insert(e);
  verifyTree(wide);
  EXPECT_GE(tree_.depth, 3);
  expectFullLeaves();
}

TEST_F(IndexWriterTest, RandomAndDescendingInsertsKeepTheTreeValid) {
  struct Case {
    const char* name;
    bool textLike;
    bool descending;
  };
  for (const Case& c :
       {Case{"random longs", false, false}, Case{"random text-like keys", true, false},
        Case{"descending longs", false, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::mt19937 random(7);
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 6000; ++i) {
      Bytes key = c.textLike ? textLikeKey(random) : longKey(int32_t(random()));
      entries.push_back({key, RowId{200 + uint32_t(i) / 100, uint16_t(i % 100)}});
    }
    if (c.descending) {
      std::sort(entries.begin(), entries.end(), entryLess);
      std::reverse(entries.begin(), entries.end());
    }
    IndexWriter w = writer();
    for (const IndexEntry& e : entries) w.insert(e);
    std::sort(entries.begin(), entries.end(), entryLess);
    verifyTree(entries);
    EXPECT_GE(tree_.depth, 1);
  }
}

TEST_F(IndexWriterTest, UniqueIndexRefusesAKeyItHoldsAndStaysUnchanged) {
  index().flags |= kIndexUnique;
  std::vector<IndexEntry> entries = ascendingLongs(3000, 300);
  IndexWriter w = writer();
  for (const IndexEntry& e : entries) w.insert(e);
  verifyTree(entries);
  auto before = treeBytes();

  // Every key, with a row pointer sorting before and after the one held: the holder is on the
  // same leaf or, at leaf edges, on the neighbouring one.
  for (const IndexEntry& e : entries) {
    for (RowId other : {RowId{1, 0}, RowId{0xFFFFFF, 255}}) {
      try {
        w.insert({e.key, other});
        ADD_FAILURE() << "duplicate accepted";
      } catch (const Error& error) {
        ASSERT_EQ(error.code(), ErrorCode::kDuplicateKey) << error.what();
      }
    }
  }
  expectError(ErrorCode::kInvalidArgument, [&] { w.insert(entries[10]); });
  EXPECT_EQ(treeBytes(), before);

  // Rows whose key is all null may be there any number of times.
  std::vector<IndexEntry> withNulls;
  for (uint16_t r = 0; r < 5; ++r) withNulls.push_back({Bytes{0x00}, RowId{50, r}});
  for (const IndexEntry& e : withNulls) w.insert(e);
  withNulls.insert(withNulls.end(), entries.begin(), entries.end());
  verifyTree(withNulls);
}

TEST_F(IndexWriterTest, UniqueIndexFindsTheHolderInAnyInsertOrder) {
  index().flags |= kIndexUnique;
  std::mt19937 random(13);
  std::set<int32_t> values;
  while (values.size() < 4000) values.insert(int32_t(random() % 1000000));
  std::vector<IndexEntry> entries;
  for (int32_t v : values)
    entries.push_back({longKey(v), RowId{600 + uint32_t(v % 97), uint16_t(v % 200)}});
  std::vector<IndexEntry> order = entries;
  std::shuffle(order.begin(), order.end(), random);
  IndexWriter w = writer();
  for (const IndexEntry& e : order) w.insert(e);
  std::sort(entries.begin(), entries.end(), entryLess);
  verifyTree(entries);
  auto before = treeBytes();
  for (const IndexEntry& e : order) {
    RowId other{e.row.page + 1 + uint32_t(random() % 3) * 0x10000, uint16_t(random() % 200)};
    try {
      w.insert({e.key, other});
      ADD_FAILURE() << "duplicate accepted";
    } catch (const Error& error) {
      ASSERT_EQ(error.code(), ErrorCode::kDuplicateKey) << error.what();
    }
  }
  EXPECT_EQ(treeBytes(), before);

  // Entries of one key need not be neighbours: a longer key that begins with it can sort between
  // them (7F 41 | 00 00 00 00 < 7F 41 00 00 | 00 02 00 00 < 7F 41 | FF FF FF FF).
  SetUp();
  index().flags |= kIndexUnique;
  IndexWriter fresh = writer();
  IndexEntry first{Bytes{0x7F, 0x41}, RowId{0, 0}};
  IndexEntry longer{Bytes{0x7F, 0x41, 0x00, 0x00}, RowId{2, 0}};
  IndexEntry second{Bytes{0x7F, 0x41}, RowId{0xFFFFFF, 0xFF}};
  ASSERT_TRUE(entryLess(first, longer) && entryLess(longer, second));
  fresh.insert(first);
  fresh.insert(longer);
  expectError(ErrorCode::kDuplicateKey, [&] { fresh.insert(second); });
  std::vector<IndexEntry> sorted{first, longer, second};
  expectError(ErrorCode::kDuplicateKey, [&] { fresh.rebuild(sorted); });
  verifyTree({first, longer});
}

TEST_F(IndexWriterTest, RemovingEntriesShrinksTheTreeBackToAnEmptyRoot) {
  std::mt19937 random(11);
  std::vector<IndexEntry> entries;
  for (int i = 0; i < 5000; ++i) {
    entries.push_back({textLikeKey(random), RowId{400 + uint32_t(i) / 100, uint16_t(i % 100)}});
  }
  IndexWriter w = writer();
  for (const IndexEntry& e : entries) w.insert(e);
  std::sort(entries.begin(), entries.end(), entryLess);
  verifyTree(entries);
  std::vector<uint32_t> grownPages = tree_.pages;

  std::vector<IndexEntry> order = entries;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i = 0; i < order.size() / 2; ++i) w.remove(order[i]);
  std::vector<IndexEntry> left(order.begin() + ptrdiff_t(order.size() / 2), order.end());
  std::sort(left.begin(), left.end(), entryLess);
  verifyTree(left);

  auto before = treeBytes();
  expectError(ErrorCode::kCorrupt, [&] { w.remove(order[0]); });
  EXPECT_EQ(treeBytes(), before);

  for (size_t i = order.size() / 2; i < order.size(); ++i) w.remove(order[i]);
  verifyTree({});
  EXPECT_EQ(tree_.pages, std::vector<uint32_t>{rootPage_});
  for (uint32_t page : grownPages) {
    if (page == rootPage_) continue;
    EXPECT_TRUE(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page))
        << "page " << page << " was not given back";
  }
}

// Keys of 250 bytes inserted in random order make a tree of four levels whose pages split in the
// middle at every level; removals then empty leaves and whole subtrees anywhere in it, so that
// neighbours must be linked anew and parents must name their children's new last entries. The
// tree must be whole after every round, and take the removed entries back.
TEST_F(IndexWriterTest, DeepTreesTakeInsertsAndRemovalsAnywhere) {
  struct Case {
    const char* name;
    // The entries to remove, in order, from the sorted entries and the leaves they lie on.
    std::function<std::vector<IndexEntry>(const std::vector<IndexEntry>&, std::mt19937&)> removals;
  };
  const Case cases[] = {
      {"random",
       [](const std::vector<IndexEntry>& sorted, std::mt19937& random) {
         std::vector<IndexEntry> order = sorted;
         std::shuffle(order.begin(), order.end(), random);
         order.resize(order.size() * 9 / 10);
         return order;
       }},
      {"from the low end",
       [](const std::vector<IndexEntry>& sorted, std::mt19937&) {
         return std::vector<IndexEntry>(sorted.begin(), sorted.end() - 20);
       }},
      {"from the high end",
       [](const std::vector<IndexEntry>& sorted, std::mt19937&) {
         return std::vector<IndexEntry>(sorted.rbegin(), sorted.rend() - 20);
       }},
      // Every second leaf emptied, one entry at a time in random order.
      {"whole leaves in the middle",
       [this](const std::vector<IndexEntry>& sorted, std::mt19937& random) {
         std::vector<IndexEntry> order;
         size_t at = 0;
         for (size_t i = 0; i < tree_.leaves.size(); ++i) {
           IndexPage leaf = readIndexPage(*file_, table_, tree_.leaves[i], "t", "leaf");
           if (i % 2 == 1 && i + 1 < tree_.leaves.size()) {
             order.insert(order.end(), sorted.begin() + ptrdiff_t(at),
                          sorted.begin() + ptrdiff_t(at + leaf.entries.size()));
           }
           at += leaf.entries.size();
         }
         std::shuffle(order.begin(), order.end(), random);
         return order;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::mt19937 random(29);
    const std::vector<IndexEntry> sorted = wideEntries(4000, 250, random);
    std::vector<IndexEntry> order = sorted;
    std::shuffle(order.begin(), order.end(), random);
    IndexWriter w = writer();
    for (const IndexEntry& e : order) w.insert(e);
    verifyTree(sorted);
    ASSERT_GE(tree_.depth, 3);

    const std::vector<IndexEntry> removals = c.removals(sorted, random);
    std::set<Bytes> removed;
    const size_t rounds = 8;
    for (size_t round = 0; round < rounds; ++round) {
      for (size_t i = removals.size() * round / rounds; i < removals.size() * (round + 1) / rounds;
           ++i) {
        w.remove(removals[i]);
        removed.insert(sortBytes(removals[i]));
      }
      std::vector<IndexEntry> left;
      for (const IndexEntry& e : sorted) {
        if (!removed.count(sortBytes(e))) left.push_back(e);
      }
      SCOPED_TRACE("round " + std::to_string(round));
      verifyTree(left);
      if (HasFailure()) return;
    }
    std::vector<IndexEntry> back = removals;
    std::shuffle(back.begin(), back.end(), random);
    for (const IndexEntry& e : back) w.insert(e);
    verifyTree(sorted);
  }
}

// Entries of longer keys that begin with a key sort between that key's entries of low and high
// row pointers (7F 41 | 00 00 00 00 < 7F 41 00 00 i i | … < 7F 41 | FF FF FF FF). With leaves'
// worth of them, the holder of the key is several leaves before or after the newcomer's place.
TEST_F(IndexWriterTest, UniqueIndexFindsAHolderSeveralLeavesAway) {
  const Bytes key{0x7F, 0x41};
  const RowId low{0, 0}, high{0xFFFFFF, 0xFF};
  struct Case {
    const char* name;
    RowId holder, newcomer;
  };
  for (const Case& c : {Case{"holder before", low, high}, Case{"holder after", high, low}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    index().flags |= kIndexUnique;
    IndexWriter w = writer();
    std::vector<IndexEntry> entries{{key, c.holder}};
    for (int i = 0; i < 2000; ++i) {
      Bytes longer = key;
      longer.insert(longer.end(), {0x00, 0x00, uint8_t(i >> 8), uint8_t(i)});
      entries.push_back({longer, RowId{7, uint16_t(i % 200)}});
    }
    for (const IndexEntry& e : entries) w.insert(e);
    std::sort(entries.begin(), entries.end(), entryLess);
    verifyTree(entries);
    ASSERT_GE(tree_.leaves.size(), 4u);
    auto before = treeBytes();
    expectError(ErrorCode::kDuplicateKey, [&] { w.insert({key, c.newcomer}); });
    EXPECT_EQ(treeBytes(), before);
  }
}

// The same entry (key and row) given twice is refused, whether the insert would go on the page as
// it lies or lay the page out afresh, and whether it is the first, a middle or the last entry of
// its leaf; a rebuild is refused it too.
TEST_F(IndexWriterTest, AnEntryHeldAlreadyIsRefusedAndTheTreeStaysAsItWas) {
  std::mt19937 random(31);
  std::vector<IndexEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({longKey(int32_t(random() % 100000)), RowId{700, uint16_t(i % 200)}});
  }
  std::sort(entries.begin(), entries.end(), entryLess);
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const IndexEntry& a, const IndexEntry& b) {
                              return sortBytes(a) == sortBytes(b);
                            }),
                entries.end());
  std::vector<IndexEntry> order = entries;
  std::shuffle(order.begin(), order.end(), random);
  IndexWriter w = writer();
  for (const IndexEntry& e : order) w.insert(e);  // random order: leaves with room
  verifyTree(entries);
  ASSERT_GE(tree_.leaves.size(), 3u);
  auto before = treeBytes();
  size_t at = 0;
  for (uint32_t number : tree_.leaves) {
    IndexPage leaf = readIndexPage(*file_, table_, number, "t", "leaf");
    for (size_t i : {size_t(0), leaf.entries.size() / 2, leaf.entries.size() - 1}) {
      SCOPED_TRACE("leaf " + std::to_string(number) + ", entry " + std::to_string(i));
      expectError(ErrorCode::kInvalidArgument, [&] { w.insert(entries[at + i]); });
    }
    at += leaf.entries.size();
  }
  EXPECT_EQ(treeBytes(), before);

  std::vector<IndexEntry> twice = entries;
  twice.insert(twice.begin() + 1000, entries[1000]);
  expectError(ErrorCode::kInvalidArgument, [&] { w.rebuild(twice); });
  EXPECT_EQ(treeBytes(), before);
}

// A change refused part way, once pages have been taken for it, gives them back: here a full leaf
// splits, and the leaf after it, whose link must name the new page, turns out to be no leaf of
// this index.
TEST_F(IndexWriterTest, ARefusedSplitGivesBackThePageItTook) {
  std::vector<IndexEntry> entries = ascendingLongs(3000);
  IndexWriter w = writer();
  w.rebuild(entries);
  verifyTree(entries);
  const uint32_t leaf = tree_.leaves[0];  // full, as every leaf of a rebuilt tree but the last
  struct Case {
    const char* name;
    uint32_t next;
  };
  for (const Case& c :
       {Case{"next leaf outside the file", 99999}, Case{"next leaf a data page", 26}}) {
    SCOPED_TRACE(c.name);
    const Page saved = *file_->read(leaf);
    encodeU32(&file_->modify(leaf)[index_page::kNextPage], c.next);
    auto before = treeBytes();
    const uint32_t pagesBefore = file_->pageCount();
    std::vector<bool> freeBefore(pagesBefore);
    for (uint32_t page = 1; page < pagesBefore; ++page) {
      freeBefore[page] = usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page);
    }
    const UsageMapRef map{index().usageMapPage, index().usageMapRow};
    const std::vector<uint32_t> mappedBefore = UsageMap::read(*file_, map, "map").pages();

    // Between the leaf's first two entries (keys -1000 and -997).
    expectError(ErrorCode::kCorrupt, [&] { w.insert({longKey(-999), RowId{5, 5}}); });
    EXPECT_EQ(treeBytes(), before);
    EXPECT_EQ(UsageMap::read(*file_, map, "map").pages(), mappedBefore);
    for (uint32_t page = 1; page < file_->pageCount(); ++page) {
      EXPECT_EQ(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page),
                page < pagesBefore ? bool(freeBefore[page]) : true)
          << "page " << page;
    }
    file_->modify(leaf) = saved;
  }
  verifyTree(entries);
}

// Keys that begin with a shorter key: the entries a page may leave out of all but its first are
// no longer than the shortest key on it, so a short key among longer ones that share more with
// the first makes the whole page's entries longer. A rebuild must pack the leaf by that, and a
// unique index's check must let go of every key the newest entry no longer begins with.
TEST_F(IndexWriterTest, RebuildTakesKeysThatBeginWithAShorterKey) {
  // 7F 41 00 00 00 | 00 00 01 00 < 7F 41 | 00 00 05 00 < 7F 41 00 00 06 i i | …  < 7F 42 | …
  std::vector<IndexEntry> entries{{Bytes{0x7F, 0x41, 0x00, 0x00, 0x00}, RowId{1, 0}},
                                  {Bytes{0x7F, 0x41}, RowId{5, 0}}};
  for (int i = 0; i < 1500; ++i) {
    entries.push_back({Bytes{0x7F, 0x41, 0x00, 0x00, 0x06, uint8_t(i >> 8), uint8_t(i)},
                       RowId{9, uint16_t(i % 200)}});
  }
  entries.push_back({Bytes{0x7F, 0x42}, RowId{9, 0}});
  ASSERT_TRUE(std::is_sorted(entries.begin(), entries.end(), entryLess));
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique ? "unique" : "not unique");
    SetUp();
    if (unique) index().flags |= kIndexUnique;
    IndexWriter w = writer();
    w.rebuild(entries);
    verifyTree(entries);
  }
}

TEST_F(IndexWriterTest, RebuildBuildsAFullTreeAtTheSameRootAndReleasesTheOldOne) {
  IndexWriter w = writer();
  std::vector<IndexEntry> some = ascendingLongs(3000, 500);
  for (const IndexEntry& e : some) w.insert(e);
  verifyTree(some);
  std::vector<uint32_t> oldPages = tree_.pages;

  std::vector<IndexEntry> many = ascendingLongs(100000, 1000);
  w.rebuild(many);
  verifyTree(many);
  EXPECT_GE(tree_.depth, 1);
  expectFullLeaves();
  std::set<uint32_t> newPages(tree_.pages.begin(), tree_.pages.end());
  for (uint32_t page : oldPages) {
    if (!newPages.count(page)) {
      EXPECT_TRUE(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page)) << "page " << page;
    }
  }

  // The rebuilt tree takes inserts and removes like any other.
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    IndexEntry e{longKey(int32_t(random() % 400000) - 1000), RowId{9000, uint16_t(i % 200)}};
    if (std::binary_search(many.begin(), many.end(), e, entryLess)) continue;
    w.insert(e);
    many.insert(std::lower_bound(many.begin(), many.end(), e, entryLess), e);
  }
  for (int i = 0; i < 3000; ++i) {
    size_t at = random() % many.size();
    w.remove(many[at]);
    many.erase(many.begin() + ptrdiff_t(at));
  }
  verifyTree(many);

  for (size_t count : {size_t(700), size_t(1), size_t(0)}) {
    std::vector<IndexEntry> fewer(many.begin(), many.begin() + ptrdiff_t(count));
    w.rebuild(fewer);
    verifyTree(fewer);
  }

  // Long keys: several levels of intermediate pages, chained per parent.
  const std::vector<IndexEntry> wide = wideEntries(4000, 150, random);
  w.rebuild(wide);
  verifyTree(wide);
  EXPECT_GE(tree_.depth, 2);
  expectFullLeaves();
}

// Access's intermediate pages name their last child in the tail field. A rebuild packs children
// into parents as they come; when that leaves the last parent of a level one child, it takes one
// from the parent before. The counts give 24 leaves and a few more (about 22 entries each) under
// parents of at most 23 children, so packing alone would give the 24th leaf a parent of its own.
TEST_F(IndexWriterTest, RebuildLeavesNoParentWithASingleChild) {
  std::mt19937 random(11);
  const std::vector<IndexEntry> wide = wideEntries(620, 150, random);
  IndexWriter w = writer();
  for (size_t count = 530; count <= wide.size(); count += 5) {
    SCOPED_TRACE(count);
    const std::vector<IndexEntry> some(wide.begin(), wide.begin() + ptrdiff_t(count));
    w.rebuild(some);
    verifyTree(some);
    EXPECT_GE(tree_.depth, 2);
    EXPECT_TRUE(tree_.loneChildParents.empty()) << "page " << tree_.loneChildParents.front();
  }
}

// Keys of 250 bytes leave room for about 14 entries a page: 4000 of them make some 290 leaves
// under about 21 intermediate pages, which need two parents of their own under the root. Each
// run of intermediate pages is chained among the children of one parent only, at every level.
TEST_F(IndexWriterTest, RebuildChainsIntermediatePagesOnlyAmongSiblingsAtEveryLevel) {
  std::mt19937 random(23);
  const std::vector<IndexEntry> wide = wideEntries(4000, 250, random);
  IndexWriter w = writer();
  w.rebuild(wide);
  verifyTree(wide);
  EXPECT_GE(tree_.depth, 3);
  IndexPage root = readIndexPage(*file_, table_, rootPage_, "t", "root");
  ASSERT_FALSE(root.isLeaf());
  ASSERT_NE(root.tailPage, 0u);
  EXPECT_FALSE(readIndexPage(*file_, table_, root.tailPage, "t", "child").isLeaf());
  EXPECT_FALSE(readIndexPage(*file_, table_, root.entries.front().child, "t", "child").isLeaf());
}

// The entries are checked as the new tree is built, so a fault late in the input comes after
// many new pages: the old tree must stay as it was, and those pages must be free again.
TEST_F(IndexWriterTest, RebuildRefusesUnsortedInputAndDuplicatesWithoutTouchingTheTree) {
  IndexWriter w = writer();
  std::vector<IndexEntry> entries = ascendingLongs(2000);
  w.rebuild(entries);
  verifyTree(entries);
  auto before = treeBytes();
  const uint32_t pagesBefore = file_->pageCount();

  std::vector<IndexEntry> unsorted = entries;
  std::swap(unsorted[100], unsorted[1500]);
  expectError(ErrorCode::kInvalidArgument, [&] { w.rebuild(unsorted); });
  std::vector<IndexEntry> lateUnsorted = ascendingLongs(20000);
  std::swap(lateUnsorted[19990], lateUnsorted[19995]);
  expectError(ErrorCode::kInvalidArgument, [&] { w.rebuild(lateUnsorted); });
  ASSERT_GT(file_->pageCount(), pagesBefore + 20);  // the refused tree had taken pages
  for (uint32_t page = pagesBefore; page < file_->pageCount(); ++page) {
    EXPECT_TRUE(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page))
        << "page " << page << " was not given back";
  }

  index().flags |= kIndexUnique;
  std::vector<IndexEntry> duplicate = entries;
  duplicate.insert(duplicate.begin() + 1001, {entries[1000].key, RowId{0xFFFFFF, 9}});
  expectError(ErrorCode::kDuplicateKey, [&] { w.rebuild(duplicate); });
  // In byte order the two entries of a key can have entries of a longer key that starts with it
  // between them.
  const Bytes key{0x7F, 0x10, 0x00, 0x00};
  Bytes longer = key;
  longer.insert(longer.end(), {0x00, 0x02});
  std::vector<IndexEntry> apart = {
      {key, RowId{0, 1}}, {longer, RowId{0, 9}}, {key, RowId{0x300, 3}}};
  ASSERT_TRUE(std::is_sorted(apart.begin(), apart.end(), [](const auto& a, const auto& b) {
    Bytes x = a.key, y = b.key;
    appendRowPointer(x, a.row);
    appendRowPointer(y, b.row);
    return x < y;
  }));
  expectError(ErrorCode::kDuplicateKey, [&] { w.rebuild(apart); });

  std::vector<IndexEntry> tooLong = {{Bytes(kMaxIndexKeyLength + 1, 0x7F), RowId{1, 1}}};
  expectError(ErrorCode::kTooLarge, [&] { w.rebuild(tooLong); });
  std::vector<IndexEntry> emptyKey = {{Bytes{}, RowId{1, 1}}};
  expectError(ErrorCode::kInvalidArgument, [&] { w.rebuild(emptyKey); });
  EXPECT_EQ(treeBytes(), before);
}

TEST_F(IndexWriterTest, ClearAndReleaseAllGiveThePagesBack) {
  IndexWriter w = writer();
  std::vector<IndexEntry> entries = ascendingLongs(8000);
  for (const IndexEntry& e : entries) w.insert(e);
  verifyTree(entries);
  std::vector<uint32_t> pages = tree_.pages;
  ASSERT_GT(pages.size(), 3u);

  w.clear();
  verifyTree({});
  EXPECT_EQ(*file_->read(rootPage_), accessEmptyLeaf_);
  for (uint32_t page : pages) {
    EXPECT_EQ(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page), page != rootPage_)
        << "page " << page;
  }

  for (const IndexEntry& e : entries) w.insert(e);
  verifyTree(entries);
  pages = tree_.pages;
  w.releaseAll();
  for (uint32_t page : pages) {
    EXPECT_TRUE(usageMapContains(*file_, {kGlobalUsageMapPage, 0}, page)) << "page " << page;
  }
}

TEST_F(IndexWriterTest, ACorruptTreeIsAnErrorNamingTheFile) {
  std::vector<IndexEntry> entries = ascendingLongs(3000);
  IndexWriter w = writer();
  w.rebuild(entries);
  verifyTree(entries);
  const uint32_t lastLeaf = tree_.leaves.back();
  struct Case {
    const char* name;
    uint32_t page;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"tail outside the file", rootPage_, index_page::kTailPage, 99999},
      {"tail back to the root", rootPage_, index_page::kTailPage, rootPage_},
      {"tail to a data page", rootPage_, index_page::kTailPage, 26},
      {"leaf of another table", lastLeaf, index_page::kTablePage, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page saved = *file_->read(c.page);
    encodeU32(&file_->modify(c.page)[c.offset], c.value);
    expectError(ErrorCode::kCorrupt, [&] { w.insert({longKey(1 << 30), RowId{5, 5}}); });
    expectError(ErrorCode::kCorrupt, [&] { w.clear(); });
    file_->modify(c.page) = saved;
  }
  // A leaf whose bitmap, prefix or free space do not add up: a new entry is not added to it,
  // whether on the page as it lies (at the end, or between two entries) or laid out afresh.
  // The last leaf's entries share 3 bytes and are stored in 9 (the first) and 6 bytes; the third
  // key, longer, begins with the first 10 bytes stored and goes after the first entry.
  auto entryEnds = [](const Page& leaf) {
    std::vector<size_t> ends;
    for (size_t end = 0; end < (index_page::kEntries - index_page::kBitmap) * 8; ++end) {
      if (leaf[index_page::kBitmap + end / 8] & (1u << (end % 8))) ends.push_back(end);
    }
    return ends;
  };
  auto markEnd = [](Page& leaf, size_t end) {
    leaf[index_page::kBitmap + end / 8] |= uint8_t(1u << (end % 8));
  };
  const struct {
    const char* name;
    std::function<void(Page&, const std::vector<size_t>&)> damage;
  } leafCases[] = {
      {"an entry in the free space",
       [&](Page& leaf, const std::vector<size_t>& ends) { markEnd(leaf, ends.back() + 6); }},
      {"an empty entry", [&](Page& leaf, const std::vector<size_t>&) { markEnd(leaf, 0); }},
      {"a first entry too short for its pointer",
       [&](Page& leaf, const std::vector<size_t>&) { markEnd(leaf, 3); }},
      {"a later entry too short for its pointer",
       [&](Page& leaf, const std::vector<size_t>& ends) {
         markEnd(leaf, ends[ends.size() - 2] + 1);
       }},
      {"a prefix longer than the first entry",
       [&](Page& leaf, const std::vector<size_t>& ends) {
         encodeU16(&leaf[index_page::kPrefixLength], uint16_t(ends[0] + 1));
       }},
      {"every byte an entry end",
       [&](Page& leaf, const std::vector<size_t>& ends) {
         for (size_t end = 1; end <= ends.back(); ++end) markEnd(leaf, end);
       }},
  };
  for (const auto& c : leafCases) {
    SCOPED_TRACE(c.name);
    const Page saved = *file_->read(lastLeaf);
    const std::vector<size_t> ends = entryEnds(saved);
    ASSERT_EQ(decodeU16(&saved[index_page::kPrefixLength]), 3u);
    ASSERT_EQ(ends[0], 9u);
    const Bytes afterFirst(&saved[index_page::kEntries], &saved[index_page::kEntries] + 10);
    c.damage(file_->modify(lastLeaf), ends);
    const Page damaged = *file_->read(lastLeaf);
    expectError(ErrorCode::kCorrupt, [&] { w.insert({longKey(1 << 30), RowId{5, 5}}); });
    expectError(ErrorCode::kCorrupt, [&] { w.insert({longKey(8000 - 4), RowId{5, 6}}); });
    expectError(ErrorCode::kCorrupt, [&] { w.insert({afterFirst, RowId{5, 7}}); });
    EXPECT_EQ(*file_->read(lastLeaf), damaged);
    file_->modify(lastLeaf) = saved;
  }
  verifyTree(entries);
}

// Indexes of real tables, their entries computed from the rows: rebuilt, and emptied and filled
// again one entry at a time in random order, each must pass the whole index check against the rows.
TEST(IndexWriterOnRealTables, RebuiltAndRefilledIndexesAgreeWithTheRows) {
  const char* files[] = {"access/compIndexTestV2000.mdb", "access/testIndexPropertiesV2000.mdb",
                         "catalogues/default.mdb"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    auto source = testsupport::fixture(name);
    REQUIRE_FIXTURE(source);
    auto path = testsupport::scratchDir("index_writer_real") / "copy.mdb";
    std::filesystem::copy_file(source, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::vector<TableDef> tables;
    {
      Database db = Database::open(path.string());
      for (const TableInfo& info : db.tables()) {
        if (info.kind == TableKind::kTable) tables.push_back(db.tableDef(info.name));
      }
    }
    PageFile file(path.string(), OpenMode::kReadWrite);
    PageAllocator allocator(file);
    std::mt19937 random(17);
    size_t indexesDone = 0;
    for (const TableDef& table : tables) {
      for (const RealIndex& index : table.realIndexes) {
        SCOPED_TRACE(table.name + ", " + describeIndex(table, index));
        std::vector<IndexEntry> entries;
        try {
          for (TableScan scan(file, table); scan.next();) {
            if (index.ignoresNulls() && isAllNullKey(table, index, scan.values())) continue;
            entries.push_back({encodeIndexKey(table, index, scan.values()), scan.rowId()});
          }
        } catch (const Error& e) {
          ASSERT_EQ(e.code(), ErrorCode::kUnsupported) << e.what();
          continue;  // keys this engine does not encode
        }
        std::sort(entries.begin(), entries.end(), entryLess);
        IndexWriter w(file, allocator, table, index);

        w.rebuild(entries);
        IndexCheckReport rebuilt = checkTableIndexes(file, table);
        EXPECT_TRUE(rebuilt.consistent()) << rebuilt.problems.front();

        w.clear();
        std::vector<IndexEntry> order = entries;
        std::shuffle(order.begin(), order.end(), random);
        for (const IndexEntry& e : order) w.insert(e);
        size_t third = order.size() / 3;
        for (size_t i = 0; i < third; ++i) w.remove(order[i]);
        for (size_t i = 0; i < third; ++i) w.insert(order[i]);
        IndexCheckReport refilled = checkTableIndexes(file, table);
        EXPECT_TRUE(refilled.consistent()) << refilled.problems.front();
        ++indexesDone;
      }
    }
    EXPECT_GT(indexesDone, 0u);
  }
}

TEST(WriteEmptyIndexLeaf, WritesTheLeafAccessWritesForANewIndex) {
  auto source = testsupport::fixture("access/indexCursorTestV2000.mdb");
  REQUIRE_FIXTURE(source);
  auto path = testsupport::scratchDir("write_empty_index_leaf") / "index.mdb";
  std::filesystem::copy_file(source, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  PageFile file(path.string(), OpenMode::kReadWrite);
  // Page 27 is Access' own empty leaf of table "test" (TDEF page 25).
  Page access = *file.read(27);
  file.modify(27).fill(0xAA);
  writeEmptyIndexLeaf(file, 25, 27);
  EXPECT_EQ(*file.read(27), access);
  Page leaf = *file.read(27);
  EXPECT_EQ(leaf[0], kIndexLeafPage);
  EXPECT_EQ(decodeU16(&leaf[index_page::kFreeSpace]), 3616);
  EXPECT_EQ(decodeU32(&leaf[index_page::kTablePage]), 25u);
}

}  // namespace
}  // namespace jet
