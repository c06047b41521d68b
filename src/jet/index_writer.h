// Keeping an index tree in step with its table's rows.
//
// Entries are key + row pointer, ordered by unsigned bytes (keys from index_key.h). The root
// page never moves: when it splits, its entries move to new pages below it. Every page of the
// tree is listed in the index's usage map; pages given up go back to the global free map.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/page_allocator.h"
#include "jet/page_file.h"
#include "jet/table_def.h"

namespace jet {

// Entries are jet::IndexEntry (index_page.h): key without the row pointer, and the row; `child`
// is not used here.

// Longest key the writer accepts (kTooLarge beyond): an index page must hold at least three
// entries, so that splitting a full page always leaves two pages that fit.
inline constexpr size_t kMaxIndexKeyLength = 1024;

class IndexNodeCache;

// Whole leaf entries, each the key followed by its 4-byte row pointer, handed out one at a time
// in strictly increasing byte order.
class LeafEntrySource {
 public:
  virtual ~LeafEntrySource() = default;
  // The next entry, valid until the following call; an empty span after the last.
  virtual std::span<const uint8_t> next() = 0;
};

class IndexWriter {
 public:
  // `table` and `index` must outlive the writer. `index.rootPage` must be an index page of
  // the table (an empty leaf for a new index).
  IndexWriter(PageFile& file, PageAllocator& pages, const TableDef& table, const RealIndex& index);

  // Adds one entry, splitting pages as needed. A unique index that already holds the same
  // non-null key throws kDuplicateKey and leaves the tree unchanged.
  void insert(const IndexEntry& entry);
  // Removes the entry of `row` with `key`; kCorrupt when it is not there.
  void remove(const IndexEntry& entry);
  // Replaces the whole tree by one built bottom-up from `sorted` (strictly increasing by key,
  // then row pointer; the caller sorts). The root keeps its page number. Pages of the old tree
  // other than the root are released. Entries out of order, a key too long or a unique key
  // repeated throw and leave the old tree as it was.
  void rebuild(std::span<const IndexEntry> sorted);
  // The same from whole leaf entries as a source hands them out: the tree is built while they
  // are read, holding one leaf at a time and a little for each leaf above.
  void rebuild(LeafEntrySource& sorted);
  // Empties the tree: the root becomes an empty leaf, every other page is released.
  void clear();
  // Releases every page of the tree, the root included, to the global map (the index is being
  // dropped). The index's own usage map is left as it is: it goes with the index.
  void releaseAll();

 private:
  PageFile& file_;
  PageAllocator& pages_;
  const TableDef& table_;
  const RealIndex& index_;
  // The pages last read or written, decoded; a page is taken from there only while its bytes in
  // the file are still the ones it was decoded from.
  std::shared_ptr<IndexNodeCache> cache_;
};

// Writes an empty leaf (no entries, no neighbours) for a new index of the table at `page`.
void writeEmptyIndexLeaf(PageFile& file, uint32_t tdefPage, uint32_t page);

// Every page of `index`'s tree, root first, each once, read as clear() and releaseAll() read
// them: of a leaf of the table only its type and table. A tree they could not walk throws
// kCorrupt. Only reads.
std::vector<uint32_t> indexTreePages(PageFile& file, const TableDef& table, const RealIndex& index);

}  // namespace jet
