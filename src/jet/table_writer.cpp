// TableWriter and the row changes behind it (table_rows.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "jet/coding.h"
#include "jet/database.h"
#include "jet/database_state.h"
#include "jet/error.h"
#include "jet/huge_slab.h"
#include "jet/index_key.h"
#include "jet/index_page.h"
#include "jet/index_writer.h"
#include "jet/table_rows.h"
#include "jet/table_scan.h"

namespace jet {

namespace {

constexpr size_t kRowCountOffset = 16;
constexpr size_t kAutoNumberOffset = 20;

// A bulk load's entries of one index, packed: the leaf entries (key, then row pointer) back to
// back in large blocks, and a small record per entry that sorts without touching the blocks as
// long as the first eight bytes differ. A hundred thousand rows then cost a few allocations
// instead of one per entry.
class PendingEntries {
 public:
  void add(std::span<const uint8_t> key, RowId row) {
    const size_t length = key.size() + kRowPointerBytes;
    if (blocks_.empty() || used_ + length > kBlockBytes) {
      blocks_.push_back(newHugeSlab());
      used_ = 0;
    }
    uint8_t* at = blocks_.back().get() + used_;
    std::memcpy(at, key.data(), key.size());
    writeRowPointer(at + key.size(), row);
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < length ? at[i] : 0);
    if (refs_.empty() || refs_.back().size() == kRefsPerRun) {
      refs_.emplace_back();
      refs_.back().reserve(kRefsPerRun);
    }
    refs_.back().push_back(
        {head, uint32_t((blocks_.size() - 1) * kBlockBytes + used_), uint32_t(length)});
    used_ += length;
  }
  bool empty() const { return refs_.empty(); }

  // The entries in increasing byte order, as views into the blocks: each run sorted, then the
  // runs merged. Entries often come in order already (an autonumber key, a column that is null in
  // every row, whose entries then go by row): such runs are not sorted again, and runs that follow
  // one another are joined without a merge.
  std::vector<std::span<const uint8_t>> sorted() {
    auto bytesOf = [this](const Ref& r) {
      return blocks_[r.at / kBlockBytes].get() + r.at % kBlockBytes;
    };
    auto less = [&](const Ref& a, const Ref& b) {
      if (a.head != b.head) return a.head < b.head;
      const uint8_t* x = bytesOf(a);
      const uint8_t* y = bytesOf(b);
      return std::lexicographical_compare(x, x + a.length, y, y + b.length);
    };
    struct Cursor {
      const Ref* at;
      const Ref* end;
    };
    std::vector<Cursor> fronts;
    size_t count = 0;
    bool inOrder = true;  // every run starts after the one before ends
    for (std::vector<Ref>& run : refs_) {
      if (!std::is_sorted(run.begin(), run.end(), less)) std::sort(run.begin(), run.end(), less);
      if (!fronts.empty() && !less(fronts.back().end[-1], run.front())) inOrder = false;
      fronts.push_back({run.data(), run.data() + run.size()});
      count += run.size();
    }
    std::vector<std::span<const uint8_t>> out;
    out.reserve(count);
    if (inOrder) {
      for (const std::vector<Ref>& run : refs_) {
        for (const Ref& r : run) out.emplace_back(bytesOf(r), r.length);
      }
      return out;
    }
    // A heap whose top is the run with the least next entry.
    auto after = [&](const Cursor& a, const Cursor& b) { return less(*b.at, *a.at); };
    std::make_heap(fronts.begin(), fronts.end(), after);
    while (!fronts.empty()) {
      std::pop_heap(fronts.begin(), fronts.end(), after);
      Cursor& run = fronts.back();
      out.emplace_back(bytesOf(*run.at), run.at->length);
      if (++run.at == run.end) {
        fronts.pop_back();
      } else {
        std::push_heap(fronts.begin(), fronts.end(), after);
      }
    }
    return out;
  }

 private:
  // Entries go into blocks of this size (huge_slab.h), filled one after the other, so that
  // growing never moves the entries already held; a block holds at least one entry of the
  // longest key.
  static constexpr size_t kBlockBytes = kHugeSlabBytes;
  static constexpr size_t kRowPointerBytes = 4;
  static_assert(kMaxIndexKeyLength + kRowPointerBytes <= kBlockBytes);
  // Their records go into runs of a fixed size for the same reason (64 KB each).
  static constexpr size_t kRefsPerRun = 4096;
  struct Ref {
    uint64_t head;  // the first eight bytes, big-endian, zero-padded
    uint32_t at;    // block number × kBlockBytes + offset in the block
    uint32_t length;
  };
  std::vector<HugeSlab> blocks_;
  size_t used_ = 0;  // bytes of the last block in use
  std::vector<std::vector<Ref>> refs_;
};

}  // namespace

struct TableRows::Index {
  const RealIndex* real;
  IndexWriter writer;
  PendingEntries pending;                // bulk mode
  std::unordered_set<std::string> keys;  // bulk mode, unique indexes: keys held
};

void storeTableCounters(PageFile& file, const TableDef& table) {
  Page& page = file.modify(table.tdefPage, "table definition page");
  encodeU32(&page[kRowCountOffset], table.rowCount);
  encodeU32(&page[kAutoNumberOffset], table.lastAutoNumber);
}

TableRows::TableRows(PageFile& file, PageAllocator& pages, TableDef table, bool bulk)
    : file_(file),
      pages_(pages),
      table_(std::move(table)),
      longValues_(file, pages, table_),
      encoder_(table_, file.path(), longValues_),
      placer_(file, pages, table_.tdefPage, table_.ownedPages, table_.freeSpacePages,
              "table " + table_.name),
      bulk_(bulk) {
  for (const RealIndex& real : table_.realIndexes) {
    indexes_.push_back(
        std::unique_ptr<Index>(new Index{&real, IndexWriter(file, pages, table_, real), {}, {}}));
  }
}

TableRows::~TableRows() = default;

RowId TableRows::insert(const std::vector<Value>& given) {
  if (given.size() != table_.columns.size()) {
    throw Error(ErrorCode::kInvalidArgument, file_.path() + ": table " + table_.name + " has " +
                                                 std::to_string(table_.columns.size()) +
                                                 " columns, the row " +
                                                 std::to_string(given.size()) + " values");
  }
  // Autonumber columns left NULL are filled in; other rows are used as given, uncopied.
  const std::vector<Value>* row = &given;
  uint32_t autoNumber = table_.lastAutoNumber;
  for (size_t i = 0; i < given.size(); ++i) {
    if (!table_.columns[i].isAutoNumber()) continue;
    if (given[i].isNull()) {
      if (row == &given) numbered_ = given;
      numbered_[i] = Value(int32_t(++autoNumber));
      row = &numbered_;
    } else if (given[i].is<int32_t>() && given[i].as<int32_t>() > int32_t(autoNumber)) {
      autoNumber = uint32_t(given[i].as<int32_t>());
    }
  }
  const std::vector<Value>& values = *row;
  // Keys first: a row a unique index refuses in bulk mode must leave no trace.
  std::vector<std::vector<uint8_t>>& keys = keys_;
  keys.resize(indexes_.size());
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const Index& ix = *indexes_[i];
    keys[i].clear();
    appendIndexKey(keys[i], table_, *ix.real, values);
    if (bulk_ && ix.real->isUnique() && !isAllNullKey(table_, *ix.real, values) &&
        ix.keys.count(std::string(keys[i].begin(), keys[i].end()))) {
      throw Error(ErrorCode::kDuplicateKey, file_.path() + ": table " + table_.name +
                                                ": the row repeats a key of a unique index");
    }
  }
  RowId id = placer_.insert(encoder_.encode(values));
  size_t done = 0;
  try {
    for (; done < indexes_.size(); ++done) {
      Index& ix = *indexes_[done];
      if (ix.real->ignoresNulls() && isAllNullKey(table_, *ix.real, values)) continue;
      if (bulk_) {
        if (ix.real->isUnique() && !isAllNullKey(table_, *ix.real, values)) {
          ix.keys.emplace(keys[done].begin(), keys[done].end());
        }
        ix.pending.add(keys[done], id);
      } else {
        ix.writer.insert({keys[done], id, 0});
      }
    }
  } catch (const Error&) {
    // A unique index refused the row: take back what was added before it.
    for (size_t i = 0; i < done; ++i) {
      Index& ix = *indexes_[i];
      if (ix.real->ignoresNulls() && isAllNullKey(table_, *ix.real, values)) continue;
      ix.writer.remove({keys[i], id, 0});
    }
    std::optional<DataPage> holder;
    longValues_.freeRow(locateRow(file_, table_, id, holder));
    holder.reset();
    placer_.remove(id);
    throw;
  }
  table_.lastAutoNumber = autoNumber;
  ++table_.rowCount;
  storeTableCounters(file_, table_);
  return id;
}

void TableRows::remove(RowId row) {
  if (bulk_) finish();
  std::vector<Value> values = readRow(file_, table_, row);
  for (const auto& ix : indexes_) {
    if (ix->real->ignoresNulls() && isAllNullKey(table_, *ix->real, values)) continue;
    ix->writer.remove({encodeIndexKey(table_, *ix->real, values), row, 0});
  }
  {
    std::optional<DataPage> holder;
    std::span<const uint8_t> bytes = locateRow(file_, table_, row, holder);
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    holder.reset();
    longValues_.freeRow(copy);
  }
  placer_.remove(row);
  if (table_.rowCount > 0) --table_.rowCount;
  storeTableCounters(file_, table_);
}

void TableRows::finish() {
  if (!bulk_) return;
  for (const auto& ix : indexes_) {
    if (!ix->pending.empty()) ix->writer.rebuildFromLeafEntries(ix->pending.sorted());
    ix->pending = {};
    ix->keys = {};
  }
  bulk_ = false;
}

// --- TableWriter ---

struct TableWriter::Impl {
  std::shared_ptr<PageFile> file;  // keeps the file open while the writer lives
  PageAllocator pages;
  TableRows rows;
  Impl(std::shared_ptr<PageFile> f, TableDef table, bool bulk)
      : file(std::move(f)), pages(*file), rows(*file, pages, std::move(table), bulk) {}
};

TableWriter Database::openTable(std::string_view name) {
  requireWritable(*state_->file);
  TableDef table = tableDef(name);
  bool empty = table.rowCount == 0;
  return TableWriter(std::make_unique<TableWriter::Impl>(state_->file, std::move(table), empty));
}

TableWriter::TableWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TableWriter::TableWriter(TableWriter&&) noexcept = default;
TableWriter& TableWriter::operator=(TableWriter&&) noexcept = default;
TableWriter::~TableWriter() = default;

const TableDef& TableWriter::definition() const {
  return impl_->rows.table();
}
RowId TableWriter::insert(const std::vector<Value>& values) {
  return impl_->rows.insert(values);
}
void TableWriter::remove(RowId row) {
  impl_->rows.remove(row);
}
void TableWriter::finish() {
  impl_->rows.finish();
}

}  // namespace jet
