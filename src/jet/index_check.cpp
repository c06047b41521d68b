#include "jet/index_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_key.h"
#include "jet/index_page.h"
#include "jet/index_reader.h"
#include "jet/page_file.h"
#include "jet/table_scan.h"
#include "jet/usage_map.h"

namespace jet {

namespace {

std::string hexBytes(std::span<const uint8_t> bytes) {
  constexpr size_t kShown = 40;
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", unsigned(bytes[i]));
    out += buf;
  }
  if (bytes.size() > kShown) out += " … (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string rowText(RowId row) {
  return "page " + std::to_string(row.page) + " row " + std::to_string(row.row);
}

// Problem lines of one index, capped so that a badly broken index does not flood the report.
class Problems {
 public:
  Problems(IndexCheckReport& report, std::string prefix)
      : report_(report), prefix_(std::move(prefix)) {}
  ~Problems() {
    if (count_ > kMaxProblemsPerIndex) {
      report_.problems.push_back(prefix_ + ": … and " +
                                 std::to_string(count_ - kMaxProblemsPerIndex) + " more problems");
    }
  }
  void add(const std::string& text) {
    if (++count_ <= kMaxProblemsPerIndex) report_.problems.push_back(prefix_ + ": " + text);
  }
  // Problems past the lines shown are only counted.
  void addUnshown(size_t count) { count_ += count; }

 private:
  IndexCheckReport& report_;
  std::string prefix_;
  size_t count_ = 0;
};

// An entry of an upper level, or the last one of a page.
struct Entry {
  std::vector<uint8_t> key;
  RowId row;
};

// The leaves' entries of one index, in tree order: every key in one buffer rather than each in
// an allocation of its own, since a big table has hundreds of thousands.
class LeafEntries {
 public:
  struct Ref {
    uint32_t keyAt;
    uint32_t keySize;
    RowId row;
  };

  void add(std::span<const uint8_t> key, RowId row) {
    refs_.push_back({uint32_t(keys_.size()), uint32_t(key.size()), row});
    keys_.insert(keys_.end(), key.begin(), key.end());
  }
  std::span<const uint8_t> key(const Ref& ref) const {
    return {keys_.data() + ref.keyAt, ref.keySize};
  }
  std::vector<Ref>& refs() { return refs_; }
  const std::vector<Ref>& refs() const { return refs_; }

 private:
  std::vector<uint8_t> keys_;
  std::vector<Ref> refs_;
};

// What the live rows should contribute to one index, in the order of the table's live rows.
// Only a hash of each key is kept, so that a table of a hundred thousand rows with ten indexes
// stays small; a key that does not match is computed again from its row for the report.
struct Expected {
  enum : uint8_t { kAllNull = 1, kHasKey = 2 };  // kHasKey: the key could be computed
  std::vector<uint64_t> keyHashes;
  std::vector<uint8_t> flags;
};

uint64_t keyHash(std::span<const uint8_t> key) {
  uint64_t h = 0xCBF29CE484222325;  // 64-bit FNV-1a
  for (uint8_t b : key) h = (h ^ b) * 0x100000001B3;
  return h;
}

// A list of entries (key hash, row) reduced to their number and a 128-bit sum that does not
// depend on their order, so that what the rows call for and what the leaves hold can be compared
// in memory that does not grow with the table. Each entry adds a term in which its key's hash and
// its row are thoroughly mixed, so two lists that differ in any entry, or only in which key goes
// with which row, give the same sum by accident only, with odds far below one in 2^64. Keys are
// known by their hashes here as when rows and entries are matched one by one: two keys with the
// same hash pass for one either way.
class EntryDigest {
 public:
  void add(uint64_t keyHash, RowId row) {
    const uint64_t where = uint64_t(row.page) << 16 | row.row;
    // Two lanes built from different finalisers, so that a pair of entries that happen to
    // give the same term in one lane are not bound to in the other.
    low_ += murmurMix(keyHash ^ murmurMix(where + 0x9E3779B97F4A7C15));
    high_ += splitMix(keyHash + splitMix(where ^ 0xD1B54A32D192ED03));
    ++count_;
  }
  bool operator==(const EntryDigest&) const = default;

 private:
  // The final steps of MurmurHash3 and of SplitMix64: every input bit reaches every output bit,
  // and both are one to one, so a change of either the key hash or the row changes the term.
  static uint64_t murmurMix(uint64_t x) {
    x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCD;
    x = (x ^ (x >> 33)) * 0xC4CEB9FE1A85EC53;
    return x ^ (x >> 33);
  }
  static uint64_t splitMix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
  }

  uint64_t low_ = 0;
  uint64_t high_ = 0;
  uint64_t count_ = 0;
};

struct IndexPlan {
  const RealIndex* index = nullptr;
  std::string name;
  bool keysKnown = true;
  size_t keyErrors = 0;  // rows whose key could not be computed
  // The entries the live rows call for: every row but those whose index columns are all null
  // when the index ignores nulls, each with its key's hash (0 when keys are not known, as for
  // the leaves then). Filled when the rows are compared with the leaves by digests.
  EntryDigest wanted;
  Expected rows;  // one per live row of the table, in the same order; filled only when the rows
                  // are compared with the entries one by one
};

// The key an entry of a row whose index columns are all null has; empty when no such row can
// exist (a Yes/No column is never null).
std::vector<uint8_t> allNullKey(const TableDef& table, const RealIndex& index) {
  std::vector<uint8_t> key;
  for (const IndexColumn& ic : index.columns) {
    if (table.columns[columnPosition(table, ic.columnNumber)].type == ColumnType::kBoolean) {
      return {};
    }
    key.push_back(ic.ascending ? kKeyNullAscending : kKeyNullDescending);
  }
  return key;
}

std::vector<IndexPlan> planIndexes(const TableDef& table, IndexCheckReport& report) {
  std::vector<IndexPlan> plans;
  for (const RealIndex& index : table.realIndexes) {
    IndexPlan plan;
    plan.index = &index;
    plan.name = describeIndex(table, index);
    for (const IndexColumn& ic : index.columns) {
      const ColumnDef* column = table.columnByNumber(ic.columnNumber);
      if (!column) continue;  // reported when the index is checked
      if (auto reason = keyUnsupportedReason(*column)) {
        plan.keysKnown = false;
        report.notes.push_back("table " + table.name + ", " + plan.name +
                               ": keys not recomputed, column '" + column->name + "': " + *reason);
      }
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Reads every live row once and records, per index, the entry it calls for: in the index's
// digest, or with `liveRows`, row by row in `plan.rows`.
bool collectRows(PageFile& file, const TableDef& table, std::vector<IndexPlan>& plans,
                 std::vector<RowId>* liveRows, IndexCheckReport& report) {
  try {
    TableScan scan(file, table);
    // Only the indexed columns are decoded: the others' text and long values would cost most
    // of the scan.
    std::vector<bool> indexed(table.columns.size());
    for (const IndexPlan& plan : plans) {
      for (const IndexColumn& ic : plan.index->columns) {
        if (table.columnByNumber(ic.columnNumber)) {
          indexed[columnPosition(table, ic.columnNumber)] = true;
        }
      }
    }
    for (size_t i = 0; i < indexed.size(); ++i) {
      if (!indexed[i]) scan.decoder().skipColumn(i);
    }
    std::vector<uint8_t> key;  // one buffer for every key computed
    // The definition's row count is a good guess of what comes, so the lists are not moved as
    // they grow; capped, since a damaged definition may claim any number.
    if (liveRows) {
      const size_t expectedRows = std::min<size_t>(table.rowCount, size_t(1) << 20);
      liveRows->reserve(expectedRows);
      for (IndexPlan& plan : plans) {
        plan.rows.keyHashes.reserve(expectedRows);
        plan.rows.flags.reserve(expectedRows);
      }
    }
    while (scan.next()) {
      const RowId row = scan.rowId();
      if (liveRows) liveRows->push_back(row);
      for (IndexPlan& plan : plans) {
        uint8_t flags = 0;
        uint64_t hash = 0;
        try {
          if (isAllNullKey(table, *plan.index, scan.values())) flags |= Expected::kAllNull;
          if (plan.keysKnown) {
            key.clear();
            appendIndexKey(key, table, *plan.index, scan.values());
            hash = keyHash(key);
            flags |= Expected::kHasKey;
          }
        } catch (const Error& error) {
          if (++plan.keyErrors <= kMaxProblemsPerIndex) {
            report.problems.push_back("table " + table.name + ", " + plan.name + ": " +
                                      rowText(row) + ": " + error.what());
          }
        }
        if (liveRows) {
          plan.rows.keyHashes.push_back(hash);
          plan.rows.flags.push_back(flags);
        } else if (!((flags & Expected::kAllNull) && plan.index->ignoresNulls())) {
          plan.wanted.add(hash, row);
        }
      }
    }
  } catch (const Error& error) {
    report.problems.push_back("table " + table.name + ": rows cannot be read: " + error.what());
    return false;
  }
  for (IndexPlan& plan : plans) {
    if (plan.keyErrors > kMaxProblemsPerIndex) {
      report.problems.push_back("table " + table.name + ", " + plan.name + ": … and " +
                                std::to_string(plan.keyErrors - kMaxProblemsPerIndex) +
                                " more rows whose key cannot be computed");
    }
  }
  // A scan returns the rows in page and slot order; should it ever not, the lists are put in
  // that order together. A digest does not depend on the order.
  if (liveRows && !std::is_sorted(liveRows->begin(), liveRows->end())) {
    std::vector<size_t> order(liveRows->size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return (*liveRows)[a] < (*liveRows)[b]; });
    auto reorder = [&](auto& list) {
      std::remove_reference_t<decltype(list)> sorted(list.size());
      for (size_t i = 0; i < order.size(); ++i) sorted[i] = list[order[i]];
      list = std::move(sorted);
    };
    reorder(*liveRows);
    for (IndexPlan& plan : plans) {
      reorder(plan.rows.keyHashes);
      reorder(plan.rows.flags);
    }
  }
  return true;
}

// Walks the whole tree from the root and compares it with the leaf chain. Each leaf entry is
// checked against the one before it: it must sort after it, and in a unique index hold another
// key. Then the entries are either kept in tree order, to be matched with the rows one by one, or
// only added to a digest.
class TreeCheck {
 public:
  TreeCheck(PageFile& file, const TableDef& table, const IndexPlan& plan, std::string context,
            Problems& problems, bool keepEntries)
      : file_(file),
        table_(table),
        index_(*plan.index),
        context_(std::move(context)),
        problems_(problems),
        keepEntries_(keepEntries),
        hashKeys_(plan.keysKnown) {
    // Rows whose index columns are all null may share their key in a unique index.
    if (index_.isUnique()) nullKey_ = allNullKey(table, index_);
  }

  void run() {
    visit(index_.rootPage, 0);
    compareWithLeafChain();
    checkUsageMap();
    reportDuplicates();
  }

  // The entries of the leaves, in the order the tree gives them, when they were kept.
  LeafEntries takeEntries() { return std::move(entries_); }
  // The digest of the leaves' entries, when they were not kept.
  const EntryDigest& digest() const { return digest_; }

 private:
  static constexpr int kMaxDepth = 16;

  // Returns the page's last entry, which its parent's entry must repeat.
  std::optional<Entry> visit(uint32_t number, int depth) {
    if (depth > kMaxDepth) {
      throw Error(ErrorCode::kCorrupt, context_ + ": the tree is deeper than " +
                                           std::to_string(kMaxDepth) + " levels at page " +
                                           std::to_string(number));
    }
    if (!seen_.insert(number).second) {
      throw Error(ErrorCode::kCorrupt,
                  context_ + ": page " + std::to_string(number) + " is reached twice in the tree");
    }
    // One page a level is read at a time: each level's keeps the room of its entries.
    IndexPage& page = pages_[size_t(depth)];
    readIndexPage(file_, table_, number, context_, depth ? "child" : "root", page);
    treePages_.push_back(number);
    checkFreeSpace(page);
    if (page.isLeaf()) {
      leaves_.push_back(number);
      links_[number] = {page.prevPage, page.nextPage};
      if (page.entries.empty()) return std::nullopt;
      for (const IndexEntry& e : page.entries) keep(number, e.key, e.row);
      return Entry{page.entries.back().key, page.entries.back().row};
    }
    std::optional<Entry> last;
    for (const IndexEntry& e : page.entries) {
      size_t leavesBefore = leaves_.size();
      std::optional<Entry> childLast = visit(e.child, depth + 1);
      bool childIsLeaf = leaves_.size() == leavesBefore + 1 && leaves_.back() == e.child;
      if (childIsLeaf && (!childLast || childLast->key != e.key || childLast->row != e.row)) {
        problems_.add("intermediate page " + std::to_string(number) + ": the entry for child " +
                      std::to_string(e.child) + " (" + hexBytes(e.key) + ", " + rowText(e.row) +
                      ") is not that page's last entry");
      }
      last = Entry{e.key, e.row};
    }
    if (page.tailPage != 0) last = visit(page.tailPage, depth + 1);
    if (page.entries.empty() && page.tailPage == 0) {
      problems_.add("intermediate page " + std::to_string(number) + " has no children");
    }
    return last;
  }

  void keep(uint32_t leaf, std::span<const uint8_t> key, RowId row) {
    if (hasPrevious_) {
      if (compareEntries(previousKey_, previousRow_, key, row) >= 0) {
        problems_.add("leaf page " + std::to_string(leaf) + ": entry (" + hexBytes(key) + ", " +
                      rowText(row) + ") does not sort after (" + hexBytes(previousKey_) + ", " +
                      rowText(previousRow_) + ")");
      }
      if (index_.isUnique() && std::ranges::equal(key, previousKey_) &&
          !std::ranges::equal(key, nullKey_)) {
        noteDuplicate("the unique index holds key " + hexBytes(key) + " twice (" +
                      rowText(previousRow_) + " and " + rowText(row) + ")");
      }
    }
    if (keepEntries_) {
      entries_.add(key, row);
    } else {
      digest_.add(hashKeys_ ? keyHash(key) : 0, row);
    }
    previousKey_.assign(key.begin(), key.end());
    previousRow_ = row;
    hasPrevious_ = true;
  }

  // Keys held twice are found on the way through the leaves but reported after the problems of
  // the tree itself; the lines past those a report shows are only counted.
  void noteDuplicate(std::string line) {
    if (duplicates_.size() < kMaxProblemsPerIndex) {
      duplicates_.push_back(std::move(line));
    } else {
      ++moreDuplicates_;
    }
  }

  void reportDuplicates() {
    for (const std::string& line : duplicates_) problems_.add(line);
    problems_.addUnshown(moreDuplicates_);
  }

  void checkFreeSpace(const IndexPage& page) {
    size_t expected = kPageSize - index_page::kEntries - page.entryBytes;
    if (page.freeSpace != expected) {
      problems_.add("page " + std::to_string(page.number) + " says " +
                    std::to_string(page.freeSpace) + " bytes are free, its entries leave " +
                    std::to_string(expected));
    }
  }

  void compareWithLeafChain() {
    std::vector<uint32_t> chain;
    uint32_t previous = 0;
    std::unordered_set<uint32_t> seen;
    for (uint32_t at = leaves_.empty() ? 0 : leaves_.front(); at != 0;) {
      if (!seen.insert(at).second || chain.size() > file_.pageCount()) {
        problems_.add("the leaf chain loops back to page " + std::to_string(at));
        break;
      }
      // The tree's leaves were read on the way down; a page only the chain names is read now.
      auto link = links_.find(at);
      const auto [prev, next] =
          link != links_.end()
              ? link->second
              : [&] {
                  IndexPage page = readIndexPage(file_, table_, at, context_, "next leaf");
                  return std::pair(page.prevPage, page.nextPage);
                }();
      if (prev != previous) {
        problems_.add("leaf page " + std::to_string(at) + " names " + std::to_string(prev) +
                      " as its previous page, not " + std::to_string(previous));
      }
      chain.push_back(at);
      previous = at;
      at = next;
    }
    if (chain != leaves_) {
      problems_.add("the leaf chain (" + pageList(chain) + ") differs from the leaves the tree " +
                    "names (" + pageList(leaves_) + ")");
    }
  }

  // The map must list exactly the tree's pages: a missing page could be handed out again by a
  // writer, an extra one is lost to the file.
  void checkUsageMap() {
    if (index_.usageMapPage == 0) return;
    UsageMap map =
        UsageMap::read(file_, {index_.usageMapPage, index_.usageMapRow}, context_ + ", usage map");
    std::vector<uint32_t> listed = map.pages();
    std::vector<uint32_t> tree = treePages_;
    std::sort(tree.begin(), tree.end());
    for (uint32_t page : tree) {
      if (!std::binary_search(listed.begin(), listed.end(), page)) {
        problems_.add("page " + std::to_string(page) +
                      " of the tree is missing from the index's usage map");
      }
    }
    for (uint32_t page : listed) {
      if (!std::binary_search(tree.begin(), tree.end(), page)) {
        problems_.add("the index's usage map lists page " + std::to_string(page) +
                      ", which is not in the tree");
      }
    }
  }

  static std::string pageList(const std::vector<uint32_t>& pages) {
    std::string out;
    for (size_t i = 0; i < pages.size() && i < 12; ++i) {
      out += (i ? " " : "") + std::to_string(pages[i]);
    }
    if (pages.size() > 12) out += " … " + std::to_string(pages.size()) + " pages";
    return out;
  }

  PageFile& file_;
  const TableDef& table_;
  const RealIndex& index_;
  std::string context_;
  Problems& problems_;
  const bool keepEntries_;
  const bool hashKeys_;  // false when keys are not computed from the rows: only rows count
  std::vector<uint8_t> nullKey_;
  std::unordered_set<uint32_t> seen_;
  std::vector<uint32_t> leaves_;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> links_;  // leaf: previous, next
  std::vector<uint32_t> treePages_;
  std::array<IndexPage, kMaxDepth + 1> pages_;  // the page being read at each level
  // The last leaf entry read, which the next must sort after.
  bool hasPrevious_ = false;
  std::vector<uint8_t> previousKey_;
  RowId previousRow_;
  std::vector<std::string> duplicates_;
  size_t moreDuplicates_ = 0;
  LeafEntries entries_;
  EntryDigest digest_;
};

// Reports that the entry of `row` holds `key`, with the key the row's values make now, or why
// that key cannot be made.
void reportWrongKey(PageFile& file, const TableDef& table, const RealIndex& index,
                    std::span<const uint8_t> key, RowId row, Problems& problems) {
  std::string want;
  try {
    want = hexBytes(encodeIndexKey(table, index, readRow(file, table, row)));
  } catch (const Error& error) {
    want = std::string("a key that cannot be computed again (") + error.what() + ")";
  }
  problems.add("the entry for " + rowText(row) + " has key " + hexBytes(key) +
               "; the row's values give " + want);
}

// `liveRows` are in order, and `plan.rows` says what each of them should have.
void matchEntriesWithRows(PageFile& file, const TableDef& table, const IndexPlan& plan,
                          LeafEntries& leaves, const std::vector<RowId>& liveRows,
                          Problems& problems) {
  std::vector<LeafEntries::Ref>& entries = leaves.refs();
  std::sort(entries.begin(), entries.end(),
            [](const LeafEntries::Ref& a, const LeafEntries::Ref& b) { return a.row < b.row; });
  const bool ignoresNulls = plan.index->ignoresNulls();
  size_t next = 0;  // the first live row not yet matched
  size_t i = 0;
  while (i < entries.size() || next < liveRows.size()) {
    RowId row = i < entries.size() ? entries[i].row : liveRows[next];
    if (next < liveRows.size() && liveRows[next] < row) row = liveRows[next];
    size_t first = i;
    while (i < entries.size() && entries[i].row == row) ++i;
    size_t count = i - first;
    if (next == liveRows.size() || liveRows[next] != row) {
      problems.add("an entry (" + hexBytes(leaves.key(entries[first])) + ") points to " +
                   rowText(row) + ", which holds no live row of the table");
      continue;
    }
    const uint8_t want = plan.rows.flags[next];
    const uint64_t wantHash = plan.rows.keyHashes[next];
    ++next;
    const bool allNull = (want & Expected::kAllNull) != 0;
    if (count == 0) {
      if (!(ignoresNulls && allNull)) problems.add(rowText(row) + " has no entry");
      continue;
    }
    if (ignoresNulls && allNull) {
      problems.add(rowText(row) + " has all index columns null but has an entry, though the " +
                   "index ignores nulls");
    } else if (count > 1) {
      problems.add(rowText(row) + " has " + std::to_string(count) + " entries");
    }
    const std::span<const uint8_t> key = leaves.key(entries[first]);
    if ((want & Expected::kHasKey) && keyHash(key) != wantHash) {
      reportWrongKey(file, table, *plan.index, key, row, problems);
    }
  }
}

// Checks one index's tree and compares its entries with the rows: one by one when `liveRows`
// and the plan's rows are given, otherwise by digests. Returns false only when the digests
// disagree, which says that something is wrong but not where.
bool checkIndex(PageFile& file, const TableDef& table, const IndexPlan& plan,
                const std::vector<RowId>* liveRows, IndexCheckReport& report) {
  std::string context = file.path() + ": table " + table.name + ", " + plan.name;
  Problems problems(report, "table " + table.name + ", " + plan.name);
  try {
    for (const IndexColumn& ic : plan.index->columns) columnPosition(table, ic.columnNumber);
    TreeCheck tree(file, table, plan, context, problems, liveRows != nullptr);
    tree.run();
    if (!liveRows) return tree.digest() == plan.wanted;
    LeafEntries entries = tree.takeEntries();
    matchEntriesWithRows(file, table, plan, entries, *liveRows, problems);
  } catch (const Error& error) {
    // A tree that cannot be walked to its end is not compared with the rows either way.
    problems.add(error.what());
  }
  return true;
}

// Compares every index with the rows by digests, in memory that does not grow with the table.
// Nothing when the rows and entries must be compared one by one to say what is wrong: some row's
// key could not be computed, or an index's digest disagrees with its rows'.
std::optional<IndexCheckReport> checkByDigests(PageFile& file, const TableDef& table) {
  IndexCheckReport report;
  std::vector<IndexPlan> plans = planIndexes(table, report);
  if (plans.empty()) return report;
  // Rows that cannot be read leave nothing to compare, one by one or otherwise.
  if (!collectRows(file, table, plans, nullptr, report)) return report;
  for (const IndexPlan& plan : plans) {
    if (plan.keyErrors > 0) return std::nullopt;
  }
  for (const IndexPlan& plan : plans) {
    if (!checkIndex(file, table, plan, nullptr, report)) return std::nullopt;
  }
  return report;
}

// Keeps what every row calls for and every leaf entry, so that each difference can be named.
IndexCheckReport checkRowByRow(PageFile& file, const TableDef& table) {
  IndexCheckReport report;
  report.comparedRowByRow = true;
  std::vector<IndexPlan> plans = planIndexes(table, report);
  std::vector<RowId> liveRows;
  if (!collectRows(file, table, plans, &liveRows, report)) return report;
  for (const IndexPlan& plan : plans) checkIndex(file, table, plan, &liveRows, report);
  return report;
}

}  // namespace

IndexCheckReport checkTableIndexes(PageFile& file, const TableDef& table) {
  // A sound table is confirmed by digests alone; a broken one is read again to name its faults.
  if (std::optional<IndexCheckReport> report = checkByDigests(file, table)) {
    return std::move(*report);
  }
  return checkRowByRow(file, table);
}

IndexCheckReport checkTableIndexes(const Database& db, const TableDef& table) {
  return checkTableIndexes(db.pages(), table);
}

}  // namespace jet
