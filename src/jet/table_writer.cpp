// TableWriter and the row changes behind it (table_rows.h).
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "jet/bulk_entries.h"
#include "jet/coding.h"
#include "jet/database.h"
#include "jet/database_state.h"
#include "jet/error.h"
#include "jet/index_key.h"
#include "jet/index_page.h"
#include "jet/index_writer.h"
#include "jet/packed_rows.h"
#include "jet/table_rows.h"
#include "jet/table_scan.h"
#include "jet/tdef_layout.h"

namespace jet {

struct TableRows::Index {
  const RealIndex* real;
  IndexWriter writer;
  PendingEntries pending;  // bulk mode
  KeyHashes keys;          // bulk mode, unique indexes: the keys taken
};

// The keys of a bulk load's rows, made and kept on a thread of its own (see table_rows.h). The
// inserting thread packs the indexed values of each placed row; whole batches wait here, a few
// at most.
class TableRows::KeyMaker {
 public:
  explicit KeyMaker(TableRows& rows) : rows_(rows), row_(rows.table_.columns.size()) {
    for (const auto& ix : rows.indexes_) {
      for (const IndexColumn& c : ix->real->columns) {
        const size_t at = columnPosition(rows.table_, c.columnNumber);
        if (std::find(columns_.begin(), columns_.end(), at) == columns_.end()) {
          columns_.push_back(at);
        }
      }
    }
    thread_ = std::thread(&KeyMaker::run, this);
  }
  ~KeyMaker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Throws the failure that ended the load, if one did.
  void throwIfFailed() {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

  // Queues the entries of row `id`; a failure here fails the load.
  void add(const std::vector<Value>& values, RowId id) {
    try {
      filling_.values.add(values, columns_);
      filling_.ids.push_back(id);
      if (filling_.ids.size() == kBatchRows) handOver();
    } catch (...) {
      fail(std::current_exception());
      throw;
    }
  }

  // Every entry queued is kept when this returns; throws the failure that ended the load.
  void finish() {
    handOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (waiting_.empty() && !busy_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr size_t kBatchRows = 256;
  static constexpr size_t kWaitingBatches = 4;
  struct Batch {
    PackedRows values;  // the indexed columns' values, in the order of columns_
    std::vector<RowId> ids;
  };

  void fail(std::exception_ptr why) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(why);
    }
    changed_.notify_all();
  }

  void handOver() {
    if (filling_.ids.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < kWaitingBatches || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    waiting_.push_back(std::move(filling_));
    filling_ = Batch();
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
  }

  void run() {
    std::vector<uint8_t> key;
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
        if (stopping_) return;
        batch = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
      }
      changed_.notify_all();
      try {
        if (!failed()) makeEntries(batch, key);
      } catch (...) {
        fail(std::current_exception());
      }
      batch.values.clear();
      batch.ids.clear();
      {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
        busy_ = false;
      }
      changed_.notify_all();
    }
  }

  bool failed() {
    std::lock_guard lock(mutex_);
    return failure_ != nullptr;
  }

  void makeEntries(Batch& batch, std::vector<uint8_t>& key) {
    for (RowId id : batch.ids) {
      batch.values.readNext(
          [&](size_t i, std::string_view text) {
            Value& cell = row_[columns_[i]];
            if (auto* held = std::get_if<std::string>(&cell.storage())) {
              held->assign(text);
            } else {
              cell = Value::text(text);
            }
          },
          [&](size_t i, const Value& value) { row_[columns_[i]] = value; });
      rows_.addEntries(row_, id, key);
    }
    rows_.limitBulkMemory();
  }

  TableRows& rows_;
  std::vector<size_t> columns_;  // positions of the indexed columns
  std::vector<Value> row_;       // a row as the keys see it: the indexed values, the rest null
  Batch filling_;                // the inserting thread's

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> waiting_;
  std::vector<Batch> spare_;
  bool busy_ = false;      // a batch is being made into entries
  bool stopping_ = false;  // the load is over or abandoned: the thread ends
  std::exception_ptr failure_;
  std::thread thread_;
};

void storeTableCounters(PageFile& file, const TableDef& table) {
  Page& page = file.modify(table.tdefPage, "table definition page");
  encodeU32(&page[tdef::kRowCountOffset], table.rowCount);
  encodeU32(&page[tdef::kAutoNumberOffset], table.lastAutoNumber);
}

TableRows::TableRows(PageFile& file, PageAllocator& pages, TableDef table, bool bulk)
    : file_(file),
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
  // Keys that cannot be made at all are refused row by row, as in any other load.
  keysBeside_ = bulk_ && !indexes_.empty();
  for (const auto& ix : indexes_) {
    if (ix->real->isUnique()) keysBeside_ = false;
    for (const IndexColumn& c : ix->real->columns) {
      const ColumnDef* column = table_.columnByNumber(c.columnNumber);
      if (column == nullptr || keyUnsupportedReason(*column)) keysBeside_ = false;
    }
  }
}

TableRows::~TableRows() = default;

namespace {

// `given` with its autonumber columns left NULL numbered on from `autoNumber`, in `numbered`; or,
// with none left NULL, `given` itself, uncopied. `autoNumber` ends at the highest number the row
// holds. A function of this file rather than a member, so that it is inlined into the insert,
// which runs once per row.
const std::vector<Value>& fillAutoNumbers(const TableDef& table, const std::vector<Value>& given,
                                          std::vector<Value>& numbered, uint32_t& autoNumber) {
  const std::vector<Value>* row = &given;
  for (size_t i = 0; i < given.size(); ++i) {
    if (!table.columns[i].isAutoNumber()) continue;
    if (given[i].isNull()) {
      if (row == &given) numbered = given;
      numbered[i] = Value(int32_t(++autoNumber));
      row = &numbered;
    } else if (int64_t n; integerOf(given[i], n) && n > int32_t(autoNumber)) {
      autoNumber = uint32_t(n);  // the encoder takes the number as the column's Long
    }
  }
  return *row;
}

}  // namespace

RowId TableRows::insert(const std::vector<Value>& given) {
  if (given.size() != table_.columns.size()) {
    throw Error(ErrorCode::kInvalidArgument, file_.path() + ": table " + table_.name + " has " +
                                                 std::to_string(table_.columns.size()) +
                                                 " columns, the row " +
                                                 std::to_string(given.size()) + " values");
  }
  uint32_t autoNumber = table_.lastAutoNumber;
  const std::vector<Value>& values = fillAutoNumbers(table_, given, numbered_, autoNumber);
  if (keysBeside_) {
    if (!keyMaker_) keyMaker_ = std::make_unique<KeyMaker>(*this);
    keyMaker_->throwIfFailed();
    RowId id = placer_.insert(encoder_.encode(values));
    table_.lastAutoNumber = autoNumber;
    ++table_.rowCount;
    storeTableCounters(file_, table_);
    keyMaker_->add(values, id);
    return id;
  }
  // Keys first. In bulk mode a key of a unique index that may have been taken already ends the
  // bulk load: the trees are built, and the row goes in as in any other table, where a key
  // held already is refused and leaves no trace.
  std::vector<std::vector<uint8_t>>& keys = keys_;
  keys.resize(indexes_.size());
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const Index& ix = *indexes_[i];
    keys[i].clear();
    appendIndexKey(keys[i], table_, *ix.real, values);
    if (bulk_ && ix.real->isUnique() && !isAllNullKey(table_, *ix.real, values) &&
        ix.keys.mayHold(keys[i])) {
      finish();
    }
  }
  // Entries past the memory limit go to the spill file before the row is placed, so that a
  // failing write leaves no row behind.
  if (bulk_) limitBulkMemory();
  RowId id = placer_.insert(encoder_.encode(values));
  size_t done = 0;
  try {
    for (; done < indexes_.size(); ++done) {
      Index& ix = *indexes_[done];
      if (ix.real->ignoresNulls() && isAllNullKey(table_, *ix.real, values)) continue;
      if (bulk_) {
        if (ix.real->isUnique() && !isAllNullKey(table_, *ix.real, values)) {
          ix.keys.add(keys[done]);
        }
        ix.pending.add(keys[done], id);
      } else {
        ix.writer.insert({keys[done], id, 0});
      }
    }
  } catch (const Error&) {
    undoInsert(values, id, done);  // a unique index refused the row
    throw;
  }
  table_.lastAutoNumber = autoNumber;
  ++table_.rowCount;
  storeTableCounters(file_, table_);
  return id;
}

// Takes back the row `id` of `values`, placed with its entries in the first `indexed` indexes
// (their keys in keys_), as if it had never been inserted.
void TableRows::undoInsert(const std::vector<Value>& values, RowId id, size_t indexed) {
  for (size_t i = 0; i < indexed; ++i) {
    Index& ix = *indexes_[i];
    if (ix.real->ignoresNulls() && isAllNullKey(table_, *ix.real, values)) continue;
    ix.writer.remove({keys_[i], id, 0});
  }
  std::optional<DataPage> holder;
  longValues_.freeRow(locateRow(file_, table_, id, holder));
  holder.reset();
  placer_.remove(id);
}

void TableRows::addEntries(const std::vector<Value>& values, RowId id, std::vector<uint8_t>& key) {
  for (const auto& ix : indexes_) {
    if (ix->real->ignoresNulls() && isAllNullKey(table_, *ix->real, values)) continue;
    key.clear();
    appendIndexKey(key, table_, *ix->real, values);
    ix->pending.add(key, id);
  }
}

// The keys of unique indexes stay in memory; the entries held beyond what they leave of the
// limit (but at least a quarter of it) go to the spill file.
void TableRows::limitBulkMemory() {
  size_t entries = 0, keys = 0;
  for (const auto& ix : indexes_) {
    entries += ix->pending.bytesHeld();
    keys += ix->keys.bytesHeld();
  }
  if (entries <=
      std::max(bulkMemoryLimit_ - std::min(keys, bulkMemoryLimit_), bulkMemoryLimit_ / 4)) {
    return;
  }
  if (!spill_) spill_ = std::make_unique<SpillFile>(file_.path());
  for (const auto& ix : indexes_) ix->pending.spill(*spill_);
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
  if (keyMaker_) {
    keyMaker_->finish();
    keyMaker_.reset();
  }
  keysBeside_ = false;
  // Entries held in memory alone are sorted on a thread of their own, each index's while the tree
  // of the one before is written; spilled ones are merged from the one file as they are written.
  const auto sortedEntries = [this](size_t i) -> std::unique_ptr<LeafEntrySource> {
    PendingEntries& pending = indexes_[i]->pending;
    return pending.empty() ? nullptr : pending.sorted(spill_.get());
  };
  std::unique_ptr<LeafEntrySource> entries;
  std::future<std::unique_ptr<LeafEntrySource>> nextEntries;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    entries = i == 0 || spill_ ? sortedEntries(i) : nextEntries.get();
    if (!spill_ && i + 1 < indexes_.size()) {
      nextEntries = std::async(std::launch::async, sortedEntries, i + 1);
    }
    if (entries) indexes_[i]->writer.rebuild(*entries);
    entries.reset();
    indexes_[i]->pending = {};
    indexes_[i]->keys = {};
  }
  spill_.reset();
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
void TableWriter::setBulkMemoryLimit(size_t bytes) {
  impl_->rows.setBulkMemoryLimit(bytes);
}

}  // namespace jet
