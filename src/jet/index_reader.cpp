#include "jet/index_reader.h"

#include <cstdio>

#include "jet/error.h"
#include "jet/page_file.h"

namespace jet {

std::string describeIndex(const TableDef& table, const RealIndex& index) {
  std::string names;
  for (const LogicalIndex& logical : table.logicalIndexes) {
    if (logical.realIndex != index.number) continue;
    names += names.empty() ? "'" : ", '";
    names += logical.name + "'";
  }
  if (names.empty()) return "real index " + std::to_string(index.number);
  return "index " + names;
}

IndexPage readIndexPage(PageFile& file, const TableDef& table, uint32_t number,
                        const std::string& context, const char* what) {
  IndexPage page;
  readIndexPage(file, table, number, context, what, page);
  return page;
}

void readIndexPage(PageFile& file, const TableDef& table, uint32_t number,
                   const std::string& context, const char* what, IndexPage& page) {
  auto fail = [&](const std::string& text) {
    throw Error(ErrorCode::kCorrupt,
                context + ": " + what + " page " + std::to_string(number) + " " + text);
  };
  if (number == 0 || number >= file.pageCount()) {
    fail("lies outside the file (" + std::to_string(file.pageCount()) + " pages)");
  }
  PageRef bytes = file.read(number, "index page");
  uint8_t type = (*bytes)[index_page::kType];
  if (type != kIndexLeafPage && type != kIndexIntermediatePage) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "is not an index page (page type 0x%02X)", unsigned(type));
    fail(buf);
  }
  decodeIndexPage(*bytes, number, context, page);
  if (page.tablePage != table.tdefPage) {
    fail("belongs to the table with TDEF page " + std::to_string(page.tablePage) +
         ", not to this table (TDEF page " + std::to_string(table.tdefPage) + ")");
  }
}

IndexReader::IndexReader(PageFile& file, const TableDef& table, const RealIndex& index)
    : file_(&file),
      table_(&table),
      context_(file.path() + ": table " + table.name + ", " + describeIndex(table, index)) {
  descendToFirstLeaf(index.rootPage);
}

IndexPage IndexReader::read(uint32_t number, const char* what) {
  if (!seen_.insert(number).second) {
    throw Error(ErrorCode::kCorrupt, context_ + ": " + what + " page " + std::to_string(number) +
                                         " was reached twice (the tree has a loop)");
  }
  pagesRead_.push_back(number);
  return readIndexPage(*file_, *table_, number, context_, what);
}

// An intermediate page's first child is its first entry's, or the tail page when it has no
// entries; following first children leads to the leftmost leaf.
void IndexReader::descendToFirstLeaf(uint32_t root) {
  page_ = read(root, "root");
  while (!page_.isLeaf()) {
    uint32_t child = page_.entries.empty() ? page_.tailPage : page_.entries.front().child;
    if (child == 0) {
      throw Error(ErrorCode::kCorrupt, context_ + ": intermediate page " +
                                           std::to_string(page_.number) + " has no children");
    }
    page_ = read(child, "child");
  }
}

bool IndexReader::next() {
  if (started_) {
    ++at_;
  } else {
    started_ = true;
  }
  while (at_ >= page_.entries.size()) {
    if (page_.nextPage == 0) return false;
    IndexPage next = read(page_.nextPage, "next leaf");
    if (!next.isLeaf()) {
      throw Error(ErrorCode::kCorrupt, context_ + ": leaf page " + std::to_string(page_.number) +
                                           " links to page " + std::to_string(next.number) +
                                           ", which is not a leaf");
    }
    page_ = std::move(next);
    at_ = 0;
  }
  return true;
}

}  // namespace jet
