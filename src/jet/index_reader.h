// Reading an index in key order.
//
//   for (jet::IndexReader entries(db.pages(), table, table.realIndexes[0]); entries.next();)
//     use(entries.key(), entries.rowId());
//
// The reader descends from the root to the leftmost leaf and then follows the chain of leaves
// (next-page links), which holds every entry in order whatever the upper levels say. Only the
// current page is held. A page of the wrong type, a page of another table, a link back to a page
// already read, or a page outside the file is a kCorrupt error naming the file, the table, the
// index and the page.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/table_def.h"

namespace jet {

class PageFile;

// "index 'PrimaryKey'" (the logical names over the real index), or "real index 2" when none.
std::string describeIndex(const TableDef& table, const RealIndex& index);

// Reads one index page of `table`, checking its type and owner. `context` names file, table and
// index for errors; `what` says which page was expected, for the text ("leaf", "child").
IndexPage readIndexPage(PageFile& file, const TableDef& table, uint32_t number,
                        const std::string& context, const char* what);
// The same into `page`, which keeps its room for the pages read into it after.
void readIndexPage(PageFile& file, const TableDef& table, uint32_t number,
                   const std::string& context, const char* what, IndexPage& page);

class IndexReader {
 public:
  IndexReader(PageFile& file, const TableDef& table, const RealIndex& index);

  bool next();  // false after the last entry; throws jet::Error on a corrupt tree
  const std::vector<uint8_t>& key() const { return page_.entries[at_].key; }
  RowId rowId() const { return page_.entries[at_].row; }
  // Every index page read so far: the path down to the first leaf, then the leaves.
  const std::vector<uint32_t>& pagesRead() const { return pagesRead_; }
  const std::string& context() const { return context_; }

 private:
  IndexPage read(uint32_t number, const char* what);
  void descendToFirstLeaf(uint32_t root);

  PageFile* file_;
  const TableDef* table_;
  std::string context_;
  IndexPage page_;
  size_t at_ = 0;
  bool started_ = false;
  std::unordered_set<uint32_t> seen_;
  std::vector<uint32_t> pagesRead_;
};

}  // namespace jet
