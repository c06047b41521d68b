#include "jet/table_scan.h"

#include "jet/error.h"

namespace jet {

namespace {

DataPage tablePage(PageFile& file, const TableDef& table, uint32_t number) {
  DataPage page(file.read(number, "data page"), number, file.path(), "data page");
  if (page.owner() != table.tdefPage) {
    page.fail("belongs to the table at page " + std::to_string(page.owner()) + ", not to " +
              table.name + " (page " + std::to_string(table.tdefPage) + ")");
  }
  return page;
}

}  // namespace

std::span<const uint8_t> locateRow(PageFile& file, const TableDef& table, RowId where,
                                   std::optional<DataPage>& holder) {
  if (!holder || holder->number() != where.page) holder.emplace(tablePage(file, table, where.page));
  uint16_t row = where.row;
  for (int hop = 0;; ++hop) {
    uint16_t word = holder->slotWord(row);
    if ((word & kRowDeletedFlag) && (word & kRowPointerFlag)) {
      holder->fail("row " + std::to_string(row) + " is deleted");
    }
    std::span<const uint8_t> bytes = holder->row(row);
    if (!(word & kRowPointerFlag)) return bytes;
    if (hop == kMaxPointerHops) holder->fail("has a loop of moved-row pointers");
    if (bytes.size() < RowPointer::kSize) holder->fail("has a moved-row pointer that is cut short");
    RowPointer to = RowPointer::decode(bytes.data());
    if (to.page >= file.pageCount()) {
      holder->fail("row " + std::to_string(row) + " points at page " + std::to_string(to.page) +
                   ", past the end of the file");
    }
    holder.emplace(tablePage(file, table, to.page));
    row = to.row;
  }
}

std::vector<Value> readRow(PageFile& file, const TableDef& table, RowId where) {
  std::optional<DataPage> holder;
  std::span<const uint8_t> bytes = locateRow(file, table, where, holder);
  std::vector<Value> values;
  RowDecoder(table, file).decode(bytes, where, values);
  return values;
}

TableScan::TableScan(PageFile& file, const TableDef& table)
    : file_(file),
      table_(table),
      pages_(UsageMap::read(file, table.ownedPages,
                            file.path() + ": table " + table.name + ", owned-pages map")),
      decoder_(table, file) {}

bool TableScan::nextPage() {
  std::optional<uint32_t> number = done_ ? std::nullopt : pages_.next(nextFrom_);
  if (!number || *number >= end_) {
    done_ = true;
    page_.reset();
    return false;
  }
  nextFrom_ = *number + 1;
  if (*number == UINT32_MAX) done_ = true;
  page_.emplace(tablePage(file_, table_, *number));
  slot_ = 0;
  return true;
}

void TableScan::limitPages(uint32_t first, uint32_t end) {
  nextFrom_ = first;
  end_ = end;
  done_ = first >= end;
  page_.reset();
  slot_ = 0;
}

bool TableScan::next() {
  for (;;) {
    if (!page_ || slot_ >= page_->rowCount()) {
      if (!nextPage()) return false;
      continue;
    }
    uint16_t row = slot_++;
    if (page_->slotWord(row) & kRowDeletedFlag) continue;  // deleted, or a moved row's new home
    RowId where{page_->number(), row};
    std::span<const uint8_t> bytes;
    if (page_->isPointer(row)) {
      std::optional<DataPage> target = page_;
      bytes = locateRow(file_, table_, where, target);
      decoder_.decode(bytes, where, values_);  // `target` keeps the bytes alive until here
    } else {
      decoder_.decode(page_->row(row), where, values_);
    }
    rowId_ = where;
    return true;
  }
}

}  // namespace jet
