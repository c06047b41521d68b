// IndexWriter: changes to an index tree, page by page.
//
// Shape the writer keeps (and Access expects):
//   - Leaves hold entries (key + row pointer) in strictly increasing byte order and are chained by
//     prev/next across the whole leaf level.
//   - An intermediate page names its children in order: an entry for every child but the last,
//     holding a copy of that child's last entry (the last entry of its whole subtree) plus the
//     child page; the last child only in the tail field. A page with a single child names it by an
//     entry and has no tail. Intermediate pages are chained only among children of one parent.
//   - The root keeps its page number; when it overflows, its entries move to two new pages below.
//   - Every page of the tree is in the index's usage map; a page given up goes to the global map.
//
// An insert or remove reads the path from the root to one leaf, changes the leaf in memory and
// settles the path bottom-up: a page that no longer fits is split in two, an emptied page leaves
// its level, and a child whose last entry changed has its entry in the parent rewritten (which can
// make the parent overflow in turn, as prefixes and key lengths change). Everything is planned in
// memory first and written only when the whole change is known, so a failure on the way (a
// duplicate key, no page left in a usage map) leaves the tree as it was.
#include "jet/index_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/index_key.h"
#include "jet/index_node.h"
#include "jet/index_reader.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

using Bytes = std::vector<uint8_t>;
using index_page::kNextPage;
using index_page::kPrevPage;
using index_page::kRowPointerSize;

constexpr int kMaxDepth = 16;

Bytes sortBytesOf(const IndexEntry& entry) {
  Bytes out;
  out.reserve(entry.key.size() + kRowPointerSize);
  out = entry.key;
  appendRowPointer(out, entry.row);
  return out;
}

bool startsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string rowText(RowId row) {
  return "page " + std::to_string(row.page) + " row " + std::to_string(row.row);
}

// The key and the row of a whole leaf entry (key, then row pointer).
std::span<const uint8_t> keyOfEntry(std::span<const uint8_t> entry) {
  return entry.first(entry.size() - kRowPointerSize);
}

RowId rowOfEntry(std::span<const uint8_t> entry) {
  return readRowPointer(entry.last(kRowPointerSize).data());
}

// A child as its parent names it: its page and the last entry of its subtree. The last entry is
// unknown only for the last child of a page on the right edge of the tree, which its parent
// names by the tail field alone.
struct Child {
  uint32_t page = 0;
  std::optional<Bytes> max;
};

// An overflowing page's content in two pages' worth, with the last entry below each part.
struct Split {
  IndexNode left, right;
  std::optional<Bytes> leftMax, rightMax;
};

// One page on the path from the root to a leaf.
struct Level {
  IndexNode node;
  size_t slot = 0;            // intermediate: the child the path takes, in child order
  std::optional<Bytes> max;   // last entry of the subtree, when known
  bool rightmost = false;     // the last page of its level in the whole tree
  bool dirty = false;         // the page's bytes change
  bool changedAtEnd = false;  // the change is at the page's last entry or child
  bool loaded = true;         // false: a leaf not decoded yet (only its number is set)
};

std::vector<Child> childrenOf(const Level& level) {
  const IndexNode& node = level.node;
  std::vector<Child> kids;
  kids.reserve(node.size() + 1);
  for (size_t i = 0; i < node.size(); ++i) {
    auto sort = node.sortBytes(i);
    kids.push_back({node.child(i), Bytes(sort.begin(), sort.end())});
  }
  if (node.tailPage != 0) kids.push_back({node.tailPage, level.max});
  return kids;
}

// Names `kids` (at least one, all with a known last entry except possibly the last of several)
// in `node`: entries for all but the last, the last as the tail; a single child as an entry.
void setChildren(IndexNode& node, std::span<const Child> kids) {
  node.clearEntries();
  const size_t named = kids.size() == 1 ? 1 : kids.size() - 1;
  for (size_t i = 0; i < named; ++i) node.append(intermediateEntry(*kids[i].max, kids[i].page));
  node.tailPage = kids.size() == 1 ? 0 : kids.back().page;
}

// The order in which split points are tried: the preferred one, then outward from the middle.
std::vector<size_t> splitCandidates(size_t count, bool preferEnd) {
  std::vector<size_t> out;
  if (preferEnd) out.push_back(count - 1);
  size_t mid = count / 2;
  for (size_t d = 0; d < count; ++d) {
    if (mid + d >= 1 && mid + d < count) out.push_back(mid + d);
    if (d && mid >= d + 1) out.push_back(mid - d);
  }
  return out;
}

// Packs entries of one level into pages left to right, each as full as it can be, keeping the
// stored size with the shared prefix up to date as entries are added (sorted input: the prefix
// all entries share is what the first shares with the newest).
class PagePacker {
 public:
  explicit PagePacker(size_t pointerTail) : pointers_(kRowPointerSize + pointerTail) {}

  bool fits(std::span<const uint8_t> entry) const {
    if (count_ == 0) return entry.size() <= kIndexPageCapacity;
    size_t key = entry.size() - pointers_;
    size_t prefix = std::min({prefix_, key, commonPrefix(first_, entry)});
    return raw_ + entry.size() - prefix * count_ <= kIndexPageCapacity;
  }
  void add(std::span<const uint8_t> entry) {
    size_t key = entry.size() - pointers_;
    if (count_ == 0) {
      first_.assign(entry.begin(), entry.end());
      prefix_ = key;
    } else {
      prefix_ = std::min({prefix_, key, commonPrefix(first_, entry)});
    }
    raw_ += entry.size();
    ++count_;
  }
  void reset() {
    count_ = 0;
    raw_ = 0;
  }

 private:
  size_t pointers_;
  Bytes first_;
  size_t prefix_ = 0;
  size_t raw_ = 0;
  size_t count_ = 0;
};

}  // namespace

// Decoding a page costs more than the rest of an insert, and inserts in key order pass the same
// root and leaf again and again; so the writer keeps the last pages it read or wrote, each with
// the bytes it was decoded from, and uses one only while the file still holds those bytes.
class IndexNodeCache {
 public:
  static constexpr size_t kPages = 8;
  struct Item {
    uint32_t number = 0;
    uint64_t used = 0;
    Page bytes{};
    IndexNode node;
  };
  std::vector<Item> items;
  uint64_t clock = 0;

  const IndexNode* find(uint32_t number, const Page& bytes) {
    for (Item& item : items) {
      if (item.number == number && item.bytes == bytes) {
        item.used = ++clock;
        return &item.node;
      }
    }
    return nullptr;
  }
  void put(const IndexNode& node, const Page& bytes) {
    Item* slot = nullptr;
    for (Item& item : items) {
      if (item.number == node.number) slot = &item;
    }
    if (!slot && items.size() < kPages) slot = &items.emplace_back();
    if (!slot) {
      slot = &*std::min_element(items.begin(), items.end(),
                                [](const Item& a, const Item& b) { return a.used < b.used; });
    }
    slot->number = node.number;
    slot->used = ++clock;
    slot->bytes = bytes;
    slot->node = node;
  }
};

namespace {

// The work behind IndexWriter; one per call.
class IndexTree {
 public:
  IndexTree(PageFile& file, PageAllocator& pages, const TableDef& table, const RealIndex& index,
            IndexNodeCache* cache = nullptr)
      : file_(file),
        pages_(pages),
        table_(table),
        index_(index),
        cache_(cache),
        map_{index.usageMapPage, index.usageMapRow},
        context_(file.path() + ": table " + table.name + ", " + describeIndex(table, index)) {}

  void insert(const IndexEntry& entry);
  void remove(const IndexEntry& entry);
  void rebuild(LeafEntrySource& sorted);
  void clear();
  void releaseAll();
  std::vector<uint32_t> treePages();

 private:
  // The changes of one operation, written only once all of them are known.
  class Plan {
   public:
    explicit Plan(IndexTree& tree) : tree_(tree) {}
    void write(IndexNode node);
    // Sets the previous- or next-page field of an index page.
    void link(uint32_t page, size_t field, uint32_t value);
    uint32_t allocate();
    void release(uint32_t page) { released_.push_back(page); }
    void commit();
    void rollback() noexcept;

   private:
    struct Link {
      uint32_t page;
      size_t field;
      uint32_t value;
    };
    static void apply(IndexNode& node, const Link& link) {
      (link.field == kPrevPage ? node.prevPage : node.nextPage) = link.value;
    }
    IndexNode* queued(uint32_t page) {
      for (IndexNode& node : writes_) {
        if (node.number == page) return &node;
      }
      return nullptr;
    }

    IndexTree& tree_;
    std::vector<IndexNode> writes_;
    std::vector<Link> links_;
    std::vector<uint32_t> allocated_;
    std::vector<uint32_t> released_;
  };

  // Checks a rebuild's entries as they come: each key, their strict order and, for a unique
  // index, that no non-null key comes twice.
  class RebuildCheck {
   public:
    explicit RebuildCheck(const IndexTree& tree) : tree_(tree) {}
    void check(std::span<const uint8_t> entry);

   private:
    void checkUnique(std::span<const uint8_t> entry, std::span<const uint8_t> key);

    const IndexTree& tree_;
    Bytes previous_;
    bool first_ = true;
    // Unique indexes: entries seen so far whose keys are prefixes of the latest entry. In byte
    // order, the entries of one key are interleaved only with entries of longer keys that start
    // with it, and a key that is no prefix of the latest entry cannot come again.
    std::vector<Bytes> open_;
    size_t openCount_ = 0;
  };

  [[noreturn]] void fail(ErrorCode code, const std::string& what) const {
    throw Error(code, context_ + ": " + what);
  }
  IndexNode read(uint32_t page, const char* what);
  void checkKey(std::span<const uint8_t> key) const;
  bool isNullKey(std::span<const uint8_t> key) const;
  std::vector<Level> descend(std::span<const uint8_t> probe, bool leaveLeafUnread = false);
  bool insertInPlace(Level& leaf, std::span<const uint8_t> probe, const std::vector<uint8_t>& key,
                     bool mayAppend);
  Bytes subtreeMax(uint32_t page);
  void checkUnique(const IndexNode& leaf, size_t pos, const std::vector<uint8_t>& key);
  void run(std::vector<Level>& path);
  void settle(std::vector<Level>& path, Plan& plan);
  bool takeChildPieces(Level& level, std::vector<Child>& pieces);
  std::vector<Child> settleNode(std::vector<Level>& path, size_t k, Plan& plan);
  void settleRoot(Level& root, bool childrenAreIntermediate, Plan& plan);
  Split splitNode(const Level& level);
  void cutChildLinks(const IndexNode& left, const IndexNode& right, Plan& plan);
  void releasePage(uint32_t page);
  void addToMap(uint32_t page);
  uint32_t allocatePage() {
    uint32_t page = pages_.allocate();
    addToMap(page);
    return page;
  }
  void writeNode(const IndexNode& node);
  std::optional<IndexNode> packLeaves(LeafEntrySource& sorted, std::vector<uint32_t>& numbers,
                                      std::vector<Bytes>& maxes,
                                      const std::function<uint32_t()>& newPage);
  IndexNode buildUpperLevels(std::vector<uint32_t>& numbers, std::vector<Bytes>& maxes,
                             const std::function<uint32_t()>& newPage);

  PageFile& file_;
  PageAllocator& pages_;
  const TableDef& table_;
  const RealIndex& index_;
  IndexNodeCache* cache_;
  UsageMapRef map_;
  std::string context_;
};

// --- Plan ---

void IndexTree::Plan::write(IndexNode node) {
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->page == node.number) {
      apply(node, *it);
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
  if (IndexNode* q = queued(node.number)) {
    *q = std::move(node);
  } else {
    writes_.push_back(std::move(node));
  }
}

void IndexTree::Plan::link(uint32_t page, size_t field, uint32_t value) {
  if (page == 0) return;
  Link l{page, field, value};
  if (IndexNode* q = queued(page)) {
    apply(*q, l);
    return;
  }
  tree_.read(page, "neighbour");  // only pages of this index are touched
  links_.push_back(l);
}

uint32_t IndexTree::Plan::allocate() {
  uint32_t page = tree_.pages_.allocate();
  allocated_.push_back(page);
  tree_.addToMap(page);
  return page;
}

void IndexTree::Plan::commit() {
  for (const IndexNode& node : writes_) tree_.writeNode(node);
  for (const Link& l : links_) {
    Page& page = tree_.file_.modify(l.page, "index page");
    encodeU32(&page[l.field], l.value);
  }
  for (uint32_t page : released_) tree_.releasePage(page);
}

void IndexTree::Plan::rollback() noexcept {
  for (uint32_t page : allocated_) {
    // Best effort: the error that stopped the change is the one to report; a page that cannot be
    // given back stays allocated, which wastes it but harms no structure.
    try {
      tree_.releasePage(page);
    } catch (const Error&) {
    }
  }
}

// --- Pages ---

IndexNode IndexTree::read(uint32_t number, const char* what) {
  if (number == 0 || number >= file_.pageCount()) {
    fail(ErrorCode::kCorrupt, std::string(what) + " page " + std::to_string(number) +
                                  " lies outside the file (" + std::to_string(file_.pageCount()) +
                                  " pages)");
  }
  PageRef bytes = file_.read(number, "index page");
  if (cache_) {
    if (const IndexNode* known = cache_->find(number, *bytes)) return *known;
  }
  IndexNode node = IndexNode::decode(*bytes, number, context_);
  if (node.tablePage != table_.tdefPage) {
    fail(ErrorCode::kCorrupt,
         std::string(what) + " page " + std::to_string(number) +
             " belongs to the table with TDEF page " + std::to_string(node.tablePage) +
             ", not to this table (TDEF page " + std::to_string(table_.tdefPage) + ")");
  }
  if (cache_) cache_->put(node, *bytes);
  return node;
}

void IndexTree::writeNode(const IndexNode& node) {
  Page& page = file_.modify(node.number, "index page");
  node.encode(page);
  if (cache_) cache_->put(node, page);
}

// An index without a usage map (none occurs in Access files) has no map to keep in step.
void IndexTree::addToMap(uint32_t page) {
  if (map_.page != 0) addToUsageMap(file_, pages_, map_, page);
}

void IndexTree::releasePage(uint32_t page) {
  if (map_.page != 0) removeFromUsageMap(file_, map_, page);
  pages_.release(page);
}

// Every page of the tree, root first, each once; a page reached twice is a corrupt tree.
std::vector<uint32_t> IndexTree::treePages() {
  std::vector<uint32_t> out;
  std::unordered_set<uint32_t> seen;
  std::vector<std::pair<uint32_t, int>> todo{{index_.rootPage, 0}};
  while (!todo.empty()) {
    auto [page, depth] = todo.back();
    todo.pop_back();
    if (depth > kMaxDepth) {
      fail(ErrorCode::kCorrupt, "the tree is deeper than " + std::to_string(kMaxDepth) +
                                    " levels at page " + std::to_string(page));
    }
    if (!seen.insert(page).second) {
      fail(ErrorCode::kCorrupt, "page " + std::to_string(page) + " is reached twice in the tree");
    }
    // A leaf names no other page: its type and table are all that is read of it.
    if (page != 0 && page < file_.pageCount()) {
      PageRef bytes = file_.read(page, "index page");
      if ((*bytes)[index_page::kType] == kIndexLeafPage &&
          decodeU32(&(*bytes)[index_page::kTablePage]) == table_.tdefPage) {
        out.push_back(page);
        continue;
      }
    }
    IndexNode node = read(page, depth ? "child" : "root");
    out.push_back(page);
    if (node.isLeaf()) continue;
    if (node.tailPage != 0) todo.push_back({node.tailPage, depth + 1});
    for (size_t i = node.size(); i-- > 0;) todo.push_back({node.child(i), depth + 1});
  }
  return out;
}

// --- Keys ---

void IndexTree::checkKey(std::span<const uint8_t> key) const {
  if (key.empty()) fail(ErrorCode::kInvalidArgument, "an index entry has an empty key");
  if (key.size() > kMaxIndexKeyLength) {
    fail(ErrorCode::kTooLarge, "a key of " + std::to_string(key.size()) +
                                   " bytes is longer than an index entry may be (" +
                                   std::to_string(kMaxIndexKeyLength) + ")");
  }
}

// Whether `key` is that of a row whose index columns are all null: a unique index holds any
// number of those. A Yes/No column is never null, so an index over one has no such key.
bool IndexTree::isNullKey(std::span<const uint8_t> key) const {
  if (key.size() != index_.columns.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const IndexColumn& ic = index_.columns[i];
    if (table_.columns[columnPosition(table_, ic.columnNumber)].type == ColumnType::kBoolean) {
      return false;
    }
    if (key[i] != (ic.ascending ? kKeyNullAscending : kKeyNullDescending)) return false;
  }
  return true;
}

// --- Descent ---

std::vector<Level> IndexTree::descend(std::span<const uint8_t> probe, bool leaveLeafUnread) {
  std::vector<Level> path;
  uint32_t page = index_.rootPage;
  std::optional<Bytes> max;
  bool rightmost = true;
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    for (const Level& above : path) {
      if (above.node.number == page) {
        fail(ErrorCode::kCorrupt,
             "page " + std::to_string(page) + " is reached twice (the tree has a loop)");
      }
    }
    Level level;
    level.max = std::move(max);
    level.rightmost = rightmost;
    if (leaveLeafUnread && page > 0 && page < file_.pageCount() &&
        (*file_.read(page, "index page"))[index_page::kType] == kIndexLeafPage) {
      level.node.number = page;
      level.loaded = false;
      path.push_back(std::move(level));
      return path;
    }
    level.node = read(page, depth ? "child" : "root");
    const IndexNode& node = level.node;
    if (node.isLeaf()) {
      path.push_back(std::move(level));
      return path;
    }
    const size_t kids = node.size() + (node.tailPage ? 1 : 0);
    if (kids == 0) {
      fail(ErrorCode::kCorrupt, "intermediate page " + std::to_string(page) + " has no children");
    }
    // The first child whose last entry is not below the probe holds the probe's place.
    size_t i = node.lowerBound(probe);
    if (i < node.size()) {
      auto sort = node.sortBytes(i);
      max = Bytes(sort.begin(), sort.end());
      page = node.child(i);
    } else if (node.tailPage != 0) {
      max = level.max;
      page = node.tailPage;
    } else {
      i = node.size() - 1;  // past the last child of a page without a tail: into that child
      auto sort = node.sortBytes(i);
      max = Bytes(sort.begin(), sort.end());
      page = node.child(i);
    }
    level.slot = i;
    rightmost = rightmost && i == kids - 1;
    path.push_back(std::move(level));
  }
  fail(ErrorCode::kCorrupt, "the tree is deeper than " + std::to_string(kMaxDepth) + " levels");
}

// The last entry below `page`, found by following last children down to a leaf.
Bytes IndexTree::subtreeMax(uint32_t page) {
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    IndexNode node = read(page, "child");
    if (node.isLeaf()) {
      if (node.empty()) {
        fail(ErrorCode::kCorrupt, "leaf page " + std::to_string(page) + " below the root is empty");
      }
      auto sort = node.sortBytes(node.size() - 1);
      return Bytes(sort.begin(), sort.end());
    }
    if (node.tailPage != 0) {
      page = node.tailPage;
    } else if (!node.empty()) {
      page = node.child(node.size() - 1);
    } else {
      fail(ErrorCode::kCorrupt, "intermediate page " + std::to_string(page) + " has no children");
    }
  }
  fail(ErrorCode::kCorrupt, "the tree is deeper than " + std::to_string(kMaxDepth) + " levels");
}

// Entries of one key lie together (they share the key as a beginning, and whatever lies between
// two of them shares it too), so a duplicate is found next to `pos` or on the neighbouring leaves.
void IndexTree::checkUnique(const IndexNode& leaf, size_t pos, const std::vector<uint8_t>& key) {
  auto check = [&](std::span<const uint8_t> sort) {
    if (!startsWith(sort, key)) return false;
    if (sort.size() == key.size() + kRowPointerSize) {
      RowId holder = readRowPointer(&sort[key.size()]);
      fail(ErrorCode::kDuplicateKey,
           "the unique index holds this key already, for " + rowText(holder));
    }
    return true;
  };
  const size_t guard = file_.pageCount();
  IndexNode other;
  const IndexNode* node = &leaf;
  size_t i = pos;
  for (size_t pagesRead = 0; pagesRead <= guard; ++pagesRead) {
    while (i > 0 && check(node->sortBytes(i - 1))) --i;
    if (i > 0 || node->prevPage == 0) break;
    other = read(node->prevPage, "previous leaf");
    node = &other;
    i = node->size();
  }
  node = &leaf;
  i = pos;
  for (size_t pagesRead = 0; pagesRead <= guard; ++pagesRead) {
    while (i < node->size() && check(node->sortBytes(i))) ++i;
    if (i < node->size() || node->nextPage == 0) break;
    other = read(node->nextPage, "next leaf");
    node = &other;
    i = 0;
  }
}

// --- Changes ---

void IndexTree::insert(const IndexEntry& entry) {
  checkKey(entry.key);
  Bytes probe = sortBytesOf(entry);
  std::vector<Level> path = descend(probe, true);
  Level& leaf = path.back();
  if (!leaf.loaded) {
    // Only the tails lead to the last leaf: no parent names its last entry, so it may grow there.
    bool onTails = std::all_of(path.begin(), path.end() - 1, [](const Level& level) {
      return level.node.tailPage != 0 && level.slot == level.node.size();
    });
    if (insertInPlace(leaf, probe, entry.key, onTails)) return;
    leaf.node = read(leaf.node.number, path.size() > 1 ? "child" : "root");
    leaf.loaded = true;
  }
  size_t pos = leaf.node.lowerBound(probe);
  if (pos < leaf.node.size() && sameBytes(leaf.node.sortBytes(pos), probe)) {
    fail(ErrorCode::kInvalidArgument,
         "the index holds this entry for " + rowText(entry.row) + " already");
  }
  if (index_.isUnique() && !isNullKey(entry.key)) checkUnique(leaf.node, pos, entry.key);
  leaf.changedAtEnd = pos == leaf.node.size();
  leaf.node.insert(pos, probe);
  leaf.dirty = true;
  run(path);
}

// Where the entries of a leaf page end, counted from the first entry's start, and the length of
// the prefix all but the first leave out. Only the first `count` ends are set.
struct LeafEnds {
  uint16_t at[kIndexPageCapacity / 5 + 1];
  size_t count = 0;
  size_t prefix = 0;
};

// Reads into `out` the ends of `page`, a leaf of the table at `tdefPage` with two entries or more.
// False when it is not that, or when its entries do not add up (one too short for its pointer,
// free space that is not what the entries leave): a damaged page is left to the general path,
// which says so instead of building on it. Filled in place, not returned: the ends are a
// kilobyte or more, and this runs once per insert.
bool readLeafEnds(const Page& page, uint32_t tdefPage, LeafEnds& out) {
  using namespace index_page;
  if (page[kType] != kIndexLeafPage || decodeU32(&page[kTablePage]) != tdefPage) return false;
  uint16_t* ends = out.at;
  size_t n = 0;
  for (size_t byte = 0; byte < kEntries - kBitmap; ++byte) {
    for (uint8_t bits = page[kBitmap + byte]; bits; bits &= uint8_t(bits - 1)) {
      size_t end = byte * 8 + size_t(__builtin_ctz(bits));
      if (end == 0 || end > kIndexPageCapacity || n == std::size(out.at)) return false;
      ends[n++] = uint16_t(end);
    }
  }
  const size_t prefix = decodeU16(&page[kPrefixLength]);
  if (n < 2 || prefix > ends[0]) return false;
  if (decodeU16(&page[kFreeSpace]) != kIndexPageCapacity - ends[n - 1] ||
      ends[0] <= kRowPointerSize) {
    return false;
  }
  for (size_t i = 1; i < n; ++i)
    if (prefix + ends[i] - ends[i - 1] <= kRowPointerSize) return false;
  out.count = n;
  out.prefix = prefix;
  return true;
}

// Puts `stored` (an entry without the shared prefix) on the leaf `out`, whose entries end at
// `ends`, as its entry `pos` (1 or later); the caller has made sure it fits.
void spliceEntry(Page& out, const LeafEnds& ends, size_t pos, std::span<const uint8_t> stored) {
  using namespace index_page;
  const size_t n = ends.count;
  const size_t length = stored.size();
  const size_t used = ends.at[n - 1];
  const size_t at = ends.at[pos - 1];
  uint8_t* entries = &out[kEntries];
  std::memmove(entries + at + length, entries + at, used - at);
  std::memcpy(entries + at, stored.data(), length);
  std::memset(&out[kBitmap], 0, kEntries - kBitmap);
  auto mark = [&](size_t end) { out[kBitmap + end / 8] |= uint8_t(1u << (end % 8)); };
  for (size_t i = 0; i < pos; ++i) mark(ends.at[i]);
  mark(at + length);
  for (size_t i = pos; i < n; ++i) mark(ends.at[i] + length);
  encodeU16(&out[kFreeSpace], uint16_t(kIndexPageCapacity - used - length));
}

// Most inserts land inside one leaf that has room: in random key order between two entries, in key
// order at the end of the last leaf (`mayAppend`: no parent names its last entry); nothing splits.
// Those are done on the page's bytes, without taking the page apart and laying it out again.
// Anything else (and anything odd about the page) is left to the general path, which also reports
// errors. The page keeps its shared prefix, so the entry must begin with it and not be first on the
// page (the first entry is stored whole).
bool IndexTree::insertInPlace(Level& leaf, std::span<const uint8_t> probe,
                              const std::vector<uint8_t>& key, bool mayAppend) {
  using namespace index_page;
  PageRef ref = file_.read(leaf.node.number, "index page");
  const Page& page = *ref;
  LeafEnds layout;
  if (!readLeafEnds(page, table_.tdefPage, layout)) return false;
  const uint16_t* ends = layout.at;
  const size_t n = layout.count;
  const size_t prefix = layout.prefix;
  if (probe.size() < prefix + kRowPointerSize) return false;
  const uint8_t* data = &page[kEntries];
  if (!std::equal(data, data + prefix, probe.begin())) return false;
  const auto rest = probe.subspan(prefix);

  // Entries 1… are their stored bytes after the shared prefix; the probe is compared likewise.
  auto storedEntry = [&](size_t i) {
    return std::span<const uint8_t>(data + ends[i - 1], data + ends[i]);
  };
  auto below = [&](size_t i) {
    auto e = storedEntry(i);
    return std::lexicographical_compare(e.begin(), e.end(), rest.begin(), rest.end());
  };
  auto firstEntry = std::span<const uint8_t>(data, ends[0]);
  if (!std::lexicographical_compare(firstEntry.begin(), firstEntry.end(), probe.begin(),
                                    probe.end())) {
    return false;  // the probe would be first (or equals the first entry)
  }
  size_t lo = 1, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (below(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const size_t pos = lo;
  if (pos == n && !mayAppend) return false;  // a new last entry: a parent may name it
  if (pos < n && sameBytes(storedEntry(pos), rest)) return false;
  if (index_.isUnique() && !isNullKey(key)) {
    // A neighbour that begins with the key may be a duplicate: the general path looks closer.
    auto wholeStartsWithKey = [&](size_t i) {
      if (i == 0) return startsWith(firstEntry, key);
      if (key.size() <= prefix) return true;
      return startsWith(storedEntry(i), std::span(key).subspan(prefix));
    };
    if (wholeStartsWithKey(pos - 1) || (pos < n && wholeStartsWithKey(pos))) return false;
  }
  if (ends[n - 1] + rest.size() > kIndexPageCapacity) return false;
  spliceEntry(file_.modify(leaf.node.number, "index page"), layout, pos, rest);
  return true;
}

void IndexTree::remove(const IndexEntry& entry) {
  Bytes probe = sortBytesOf(entry);
  std::vector<Level> path = descend(probe);
  Level& leaf = path.back();
  size_t pos = leaf.node.lowerBound(probe);
  if (pos == leaf.node.size() || !sameBytes(leaf.node.sortBytes(pos), probe)) {
    fail(ErrorCode::kCorrupt, "there is no entry for " + rowText(entry.row) + " to remove");
  }
  leaf.changedAtEnd = pos + 1 == leaf.node.size();
  leaf.node.erase(pos);
  leaf.dirty = true;
  run(path);
}

void IndexTree::run(std::vector<Level>& path) {
  Plan plan(*this);
  try {
    settle(path, plan);
  } catch (...) {
    plan.rollback();
    throw;
  }
  plan.commit();
}

// Walks the path bottom-up: each page settles (fits, splits or leaves its level) and tells its
// parent what became of it; the walk stops at the first parent that has nothing to change.
void IndexTree::settle(std::vector<Level>& path, Plan& plan) {
  const size_t leafLevel = path.size() - 1;
  std::vector<Child> pieces;
  for (size_t k = path.size(); k-- > 0;) {
    Level& level = path[k];
    if (k < leafLevel && !takeChildPieces(level, pieces)) return;
    if (k == 0) {
      settleRoot(level, leafLevel > 1, plan);
      return;
    }
    pieces = settleNode(path, k, plan);
  }
}

// Puts what became of the child on the path (`pieces`: none, itself, or itself and a new right
// sibling) in its place. False when neither the page nor its last entry changes.
bool IndexTree::takeChildPieces(Level& level, std::vector<Child>& pieces) {
  const size_t s = level.slot;
  // The common case, checked without taking the page apart: the child is still one page.
  if (pieces.size() == 1) {
    const IndexNode& node = level.node;
    if (s == node.size()) {
      if (pieces[0].page == node.tailPage) {
        if (pieces[0].max == level.max) return false;
        level.max = pieces[0].max;  // the tail has no entry: only the subtree's end moved
        return true;
      }
    } else if (pieces[0].page == node.child(s) && pieces[0].max &&
               sameBytes(*pieces[0].max, node.sortBytes(s))) {
      return false;
    }
  }
  std::vector<Child> kids = childrenOf(level);
  const bool wasLast = s + 1 == kids.size();
  kids.erase(kids.begin() + ptrdiff_t(s));
  kids.insert(kids.begin() + ptrdiff_t(s), pieces.begin(), pieces.end());
  level.changedAtEnd = wasLast;
  if (wasLast) level.max = kids.empty() ? std::nullopt : kids.back().max;
  level.dirty = true;
  if (kids.empty()) {
    level.node.clearEntries();
    level.node.tailPage = 0;
    return true;
  }
  if (kids.size() == 1 && !kids[0].max) kids[0].max = subtreeMax(kids[0].page);
  setChildren(level.node, kids);
  return true;
}

std::vector<Child> IndexTree::settleNode(std::vector<Level>& path, size_t k, Plan& plan) {
  Level& level = path[k];
  IndexNode& node = level.node;
  if (!level.dirty) return {{node.number, level.max}};
  if (node.empty() && node.tailPage == 0) {
    // Emptied: it leaves its level (leaves are chained across the level, intermediate pages
    // among their siblings; either way the neighbours now meet).
    plan.link(node.prevPage, kNextPage, node.nextPage);
    plan.link(node.nextPage, kPrevPage, node.prevPage);
    plan.release(node.number);
    return {};
  }
  if (node.isLeaf()) {
    auto sort = node.sortBytes(node.size() - 1);
    level.max = Bytes(sort.begin(), sort.end());
  }
  if (node.fits()) {
    plan.write(node);
    return {{node.number, level.max}};
  }
  Split split = splitNode(level);
  IndexNode& left = split.left;
  IndexNode& right = split.right;
  right.number = plan.allocate();
  right.prevPage = left.number;
  right.nextPage = node.nextPage;
  left.prevPage = node.prevPage;
  left.nextPage = right.number;
  plan.link(node.nextPage, kPrevPage, right.number);
  if (!node.isLeaf() && k + 2 < path.size()) cutChildLinks(left, right, plan);
  std::vector<Child> pieces{{left.number, split.leftMax}, {right.number, split.rightMax}};
  plan.write(std::move(left));
  plan.write(std::move(right));
  return pieces;
}

// Splits an overflowing page's entries (or children) in two pages' worth, keeping the page
// number for the left part. When the tree grows at its right end — rows added in key order —
// the left part keeps everything it held and the right part starts with the newcomer alone, so
// pages fill up instead of staying half empty.
Split IndexTree::splitNode(const Level& level) {
  const IndexNode& node = level.node;
  const bool preferEnd = level.rightmost && level.changedAtEnd;
  if (node.isLeaf()) {
    for (size_t i : splitCandidates(node.size(), preferEnd)) {
      IndexNode left(node.type, node.number, node.tablePage);
      IndexNode right(node.type, 0, node.tablePage);
      left.appendRange(node, 0, i);
      right.appendRange(node, i, node.size());
      if (left.fits() && right.fits()) {
        auto leftLast = left.sortBytes(left.size() - 1);
        auto rightLast = right.sortBytes(right.size() - 1);
        Bytes leftMax(leftLast.begin(), leftLast.end()),
            rightMax(rightLast.begin(), rightLast.end());
        return {std::move(left), std::move(right), std::move(leftMax), std::move(rightMax)};
      }
    }
  } else {
    std::vector<Child> kids = childrenOf(level);
    for (size_t i : splitCandidates(kids.size(), preferEnd)) {
      std::span<Child> leftKids(kids.data(), i);
      std::span<Child> rightKids(kids.data() + i, kids.size() - i);
      // The last child, whose last entry is unknown on the right edge, may be the right part of
      // a split below, a page not in the file yet. The last entry below it is the one below this
      // page, which the change left where it was (else it would be known): the file's copy of
      // this page still leads to it.
      if (rightKids.size() == 1 && !rightKids[0].max) {
        rightKids[0].max = subtreeMax(node.number);
      }
      IndexNode left(node.type, node.number, node.tablePage);
      IndexNode right(node.type, 0, node.tablePage);
      setChildren(left, leftKids);
      setChildren(right, rightKids);
      if (left.fits() && right.fits()) {
        return {std::move(left), std::move(right), leftKids.back().max, rightKids.back().max};
      }
    }
  }
  fail(ErrorCode::kTooLarge, "index page " + std::to_string(node.number) +
                                 " cannot be split into two pages that fit (entries too long)");
}

// Children of different parents are not chained on intermediate levels: where a split separates
// them, the link between the two goes.
void IndexTree::cutChildLinks(const IndexNode& left, const IndexNode& right, Plan& plan) {
  uint32_t lastLeft = left.tailPage ? left.tailPage : left.child(left.size() - 1);
  uint32_t firstRight = right.empty() ? right.tailPage : right.child(0);
  plan.link(lastLeft, kNextPage, 0);
  plan.link(firstRight, kPrevPage, 0);
}

void IndexTree::settleRoot(Level& root, bool childrenAreIntermediate, Plan& plan) {
  if (!root.dirty) return;
  IndexNode& node = root.node;
  node.prevPage = node.nextPage = 0;
  if (node.empty() && node.tailPage == 0) {
    node.type = kIndexLeafPage;  // an empty tree is an empty leaf at the root
    plan.write(node);
    return;
  }
  if (node.fits()) {
    plan.write(node);
    return;
  }
  // The root keeps its page: its entries move to two new pages below it.
  Split split = splitNode(root);
  IndexNode& left = split.left;
  IndexNode& right = split.right;
  left.number = plan.allocate();
  right.number = plan.allocate();
  left.prevPage = 0;
  left.nextPage = right.number;
  right.prevPage = left.number;
  right.nextPage = 0;
  if (!node.isLeaf() && childrenAreIntermediate) cutChildLinks(left, right, plan);
  IndexNode top(kIndexIntermediatePage, node.number, node.tablePage);
  std::vector<Child> kids{{left.number, split.leftMax}, {right.number, split.rightMax}};
  setChildren(top, kids);
  plan.write(std::move(left));
  plan.write(std::move(right));
  plan.write(std::move(top));
}

// --- Whole trees ---

void IndexTree::clear() {
  std::vector<uint32_t> pages = treePages();
  writeNode(IndexNode(kIndexLeafPage, index_.rootPage, table_.tdefPage));
  for (size_t i = 1; i < pages.size(); ++i) releasePage(pages[i]);
}

void IndexTree::releaseAll() {
  for (uint32_t page : treePages()) pages_.release(page);
}

void IndexTree::RebuildCheck::check(std::span<const uint8_t> entry) {
  if (entry.size() <= kRowPointerSize) {
    tree_.fail(ErrorCode::kInvalidArgument, "an index entry has an empty key");
  }
  std::span<const uint8_t> key = keyOfEntry(entry);
  tree_.checkKey(key);
  if (!first_ && !std::lexicographical_compare(previous_.begin(), previous_.end(), entry.begin(),
                                               entry.end())) {
    tree_.fail(ErrorCode::kInvalidArgument,
               "entries for a rebuild are not in strictly increasing order (at " +
                   rowText(rowOfEntry(entry)) + ")");
  }
  if (tree_.index_.isUnique()) checkUnique(entry, key);
  previous_.assign(entry.begin(), entry.end());
  first_ = false;
}

void IndexTree::RebuildCheck::checkUnique(std::span<const uint8_t> entry,
                                          std::span<const uint8_t> key) {
  while (openCount_ > 0 && !startsWith(entry, keyOfEntry(open_[openCount_ - 1]))) --openCount_;
  if (openCount_ > 0 && keyOfEntry(open_[openCount_ - 1]).size() == key.size()) {
    if (!tree_.isNullKey(key)) {
      tree_.fail(ErrorCode::kDuplicateKey, "the unique index would hold a key twice (" +
                                               rowText(rowOfEntry(open_[openCount_ - 1])) +
                                               " and " + rowText(rowOfEntry(entry)) + ")");
    }
  } else {
    if (openCount_ == open_.size()) open_.emplace_back();
    open_[openCount_++].assign(entry.begin(), entry.end());
  }
}

void IndexTree::rebuild(LeafEntrySource& sorted) {
  // The new tree goes into fresh pages; the root, and the old tree around it, are touched only
  // once every entry has been read and checked, so a refused entry leaves the old tree as it was.
  std::vector<uint32_t> allocated;
  const std::function<uint32_t()> newPage = [&] {
    uint32_t page = allocatePage();
    allocated.push_back(page);
    return page;
  };
  try {
    std::vector<uint32_t> numbers;
    std::vector<Bytes> maxes;
    std::optional<IndexNode> root = packLeaves(sorted, numbers, maxes, newPage);
    if (!root) root = buildUpperLevels(numbers, maxes, newPage);
    root->number = index_.rootPage;
    root->prevPage = root->nextPage = 0;

    std::vector<uint32_t> old = treePages();
    writeNode(*root);
    allocated.clear();
    for (size_t i = 1; i < old.size(); ++i) releasePage(old[i]);
  } catch (...) {
    for (uint32_t page : allocated) releasePage(page);
    throw;
  }
}

// Leaves, filled left to right with the checked entries of `sorted` and written as soon as the
// next one begins; each page number is taken when its neighbour needs it, so a tree of one leaf
// takes none: that leaf is returned unwritten, for the root. Otherwise every leaf is written and
// only its page number and last entry stay, in [numbers, maxes], for the levels above.
std::optional<IndexNode> IndexTree::packLeaves(LeafEntrySource& sorted,
                                               std::vector<uint32_t>& numbers,
                                               std::vector<Bytes>& maxes,
                                               const std::function<uint32_t()>& newPage) {
  auto writeLeaf = [&](const IndexNode& leaf) {
    writeNode(leaf);
    numbers.push_back(leaf.number);
    auto sort = leaf.sortBytes(leaf.size() - 1);
    maxes.emplace_back(sort.begin(), sort.end());
  };
  RebuildCheck input(*this);
  IndexNode leaf(kIndexLeafPage, 0, table_.tdefPage);
  PagePacker packer(0);
  for (std::span<const uint8_t> entry = sorted.next(); !entry.empty(); entry = sorted.next()) {
    input.check(entry);
    if (!packer.fits(entry)) {
      if (leaf.number == 0) leaf.number = newPage();
      uint32_t next = newPage();
      leaf.nextPage = next;
      writeLeaf(leaf);
      const uint32_t before = leaf.number;
      leaf = IndexNode(kIndexLeafPage, next, table_.tdefPage);
      leaf.prevPage = before;
      packer.reset();
    }
    packer.add(entry);
    leaf.append(entry);
  }
  if (numbers.empty()) return leaf;
  writeLeaf(leaf);
  return std::nullopt;
}

// Parent levels over children [numbers, maxes] (page numbers and the last entry below each,
// at least two), from the last entry of each child, until one page holds them all; that page is
// returned unwritten, for the root. Every other page is written.
IndexNode IndexTree::buildUpperLevels(std::vector<uint32_t>& numbers, std::vector<Bytes>& maxes,
                                      const std::function<uint32_t()>& newPage) {
  std::vector<IndexNode> level;  // the children when they are intermediate pages, unwritten
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    // The end of each parent's children [end of the one before, end), packed greedily: child c
    // joining a parent means child c - 1 is no longer its last, so it gets its entry.
    std::vector<size_t> ends;
    PagePacker packer(index_page::kChildPointerSize);
    for (size_t c = 1; c < numbers.size(); ++c) {
      const Bytes entry = intermediateEntry(maxes[c - 1], numbers[c - 1]);
      if (packer.fits(entry)) {
        packer.add(entry);
      } else {
        ends.push_back(c);
        packer.reset();
      }
    }
    ends.push_back(numbers.size());
    // A last parent left with a single child takes the last child of the parent before, which
    // keeps two or more: the pages Access writes name their last child in the tail field.
    if (const size_t n = ends.size();
        n >= 2 && ends[n - 1] - ends[n - 2] == 1 && ends[n - 2] - (n >= 3 ? ends[n - 3] : 0) >= 3) {
      --ends[n - 2];
    }

    std::vector<IndexNode> parents;
    std::vector<Bytes> parentMaxes;
    std::vector<std::pair<size_t, size_t>> groups;  // children [first, end) of each parent
    size_t first = 0;
    for (const size_t end : ends) {
      // Entries for all children but the last, which becomes the tail; a lone child, left only
      // after a parent of two, is named by an entry.
      IndexNode parent(kIndexIntermediatePage, 0, table_.tdefPage);
      for (size_t c = first; c + 1 < end; ++c) {
        parent.append(intermediateEntry(maxes[c], numbers[c]));
      }
      if (end - first == 1) {
        parent.append(intermediateEntry(maxes[first], numbers[first]));
      } else {
        parent.tailPage = numbers[end - 1];
      }
      parents.push_back(std::move(parent));
      parentMaxes.push_back(std::move(maxes[end - 1]));
      groups.push_back({first, end});
      first = end;
    }

    // Intermediate pages are chained only among the children of one parent.
    for (auto [from, to] : groups) {
      for (size_t i = from; i < to && !level.empty(); ++i) {
        level[i].prevPage = i > from ? level[i - 1].number : 0;
        level[i].nextPage = i + 1 < to ? level[i + 1].number : 0;
      }
    }
    for (const IndexNode& node : level) writeNode(node);
    if (parents.size() == 1) return std::move(parents[0]);
    numbers.clear();
    for (IndexNode& node : parents) numbers.push_back(node.number = newPage());
    level = std::move(parents);
    maxes = std::move(parentMaxes);
  }
  fail(ErrorCode::kTooLarge,
       "the tree would be deeper than " + std::to_string(kMaxDepth) + " levels");
}

}  // namespace

// --- IndexWriter ---

IndexWriter::IndexWriter(PageFile& file, PageAllocator& pages, const TableDef& table,
                         const RealIndex& index)
    : file_(file),
      pages_(pages),
      table_(table),
      index_(index),
      cache_(std::make_shared<IndexNodeCache>()) {}

void IndexWriter::insert(const IndexEntry& entry) {
  IndexTree(file_, pages_, table_, index_, cache_.get()).insert(entry);
}

void IndexWriter::remove(const IndexEntry& entry) {
  IndexTree(file_, pages_, table_, index_, cache_.get()).remove(entry);
}

void IndexWriter::rebuild(std::span<const IndexEntry> sorted) {
  // Each entry packed in turn into one buffer, key then row pointer.
  class Packing : public LeafEntrySource {
   public:
    explicit Packing(std::span<const IndexEntry> entries) : entries_(entries) {}
    std::span<const uint8_t> next() override {
      if (at_ == entries_.size()) return {};
      const IndexEntry& e = entries_[at_++];
      bytes_.assign(e.key.begin(), e.key.end());
      appendRowPointer(bytes_, e.row);
      return bytes_;
    }

   private:
    std::span<const IndexEntry> entries_;
    size_t at_ = 0;
    Bytes bytes_;
  } source(sorted);
  rebuild(source);
}

void IndexWriter::rebuild(LeafEntrySource& sorted) {
  IndexTree(file_, pages_, table_, index_).rebuild(sorted);
}

void IndexWriter::clear() {
  IndexTree(file_, pages_, table_, index_).clear();
}

void IndexWriter::releaseAll() {
  IndexTree(file_, pages_, table_, index_).releaseAll();
}

void writeEmptyIndexLeaf(PageFile& file, uint32_t tdefPage, uint32_t page) {
  IndexNode(kIndexLeafPage, page, tdefPage).encode(file.modify(page, "index page"));
}

std::vector<uint32_t> indexTreePages(PageFile& file, const TableDef& table,
                                     const RealIndex& index) {
  PageAllocator unused(file);  // a walk takes and gives back no page
  return IndexTree(file, unused, table, index).treePages();
}

}  // namespace jet
