/*
 * Gives row-by-row access to one Jet table, or to a clone of another dataset's rows. Rows come
 * from one of three sources: a table cursor, a RowSnapshot filled at cloning, or a RowFeed handed
 * in by the caller. First and Next load a row from whichever is set, and fieldValue delivers a
 * cell when a Field asks for it. Appends go through writer_, which the first AppendRecord opens
 * and Close or tableChanged finishes. Moving and appending need active_, which openTable or
 * takeLayoutOf sets and Close clears.
 */
#include "platform/ado/data_set.h"

#include <filesystem>
#include <utility>

#include "jet/error.h"
#include "platform/ado/connection.h"
#include "platform/ado/row_feed.h"
#include "platform/ado/row_snapshot.h"
#include "platform/ado/value_convert.h"
#include "platform/automation/error.h"

namespace ado {
namespace {

// One shared null, so that fieldValue can return a reference even when there is no row or no such
// cell.
const automation::Variant& nullVariant() {
  static const automation::Variant null = automation::Variant::null();
  return null;
}

std::string folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

const jet::RealIndex* realIndexOf(const jet::TableDef& table, const jet::LogicalIndex& index) {
  for (const jet::RealIndex& real : table.realIndexes) {
    if (real.number == index.realIndex) return &real;
  }
  return nullptr;
}

}  // namespace

// --- Field ---

Field::Field(const CustomADODataSet* owner, int32_t index, const FieldDef& def)
    : owner_(owner), index_(index), name_(def.Name), type_(def.DataType), size_(def.Size) {}

// The reference points into the dataset's cache or the feed's row, so its content can change once
// the dataset moves on; copy the value to keep it.
const automation::Variant& Field::Value() const {
  return owner_->fieldValue(index_);
}

// --- CustomADODataSet ---

CustomADODataSet::CustomADODataSet(Component* owner) : Component(owner), command_(this) {}

CustomADODataSet::~CustomADODataSet() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report a failed finish; Close is where callers see it.
  }
  if (command_.conn != nullptr) command_.conn->UnRegisterClient(this);
}

void CustomADODataSet::setConnectionObject(Connection* connection) {
  if (connection == command_.conn) return;
  if (command_.conn != nullptr) command_.conn->UnRegisterClient(this);
  command_.conn = connection;
  if (connection != nullptr) connection->RegisterClient(this);
}

void CustomADODataSet::setActive(bool on) {
  if (on) {
    Open();
  } else {
    Close();
  }
}

void CustomADODataSet::Open() {
  if (active_) return;
  Connection* connection = command_.conn;
  if (connection == nullptr) DatabaseError("Missing Connection or ConnectionString");
  if (command_.Type != CommandType::cmdTable && command_.Type != CommandType::cmdTableDirect) {
    DatabaseError("Only a table can be opened here; the command type must be cmdTable");
  }
  if (command_.CommandText.empty()) DatabaseError("No table name given");
  if (!connection->Connected()) {
    DatabaseError("Cannot open table " + command_.CommandText + ": the connection is closed");
  }
  openTable();
}

void CustomADODataSet::openTable() {
  std::shared_ptr<jet::Database> database = command_.conn->database();
  const std::string& name = command_.CommandText;
  jet::TableDef table;
  try {
    const jet::TableInfo* found = nullptr;
    std::vector<jet::TableInfo> tables = database->tables();
    for (const jet::TableInfo& info : tables) {
      if (jet::sameName(info.name, name)) found = &info;
    }
    if (found == nullptr) DatabaseError("Table " + name + " does not exist in " + database->path());
    if (found->kind == jet::TableKind::kView || found->kind == jet::TableKind::kLinked) {
      DatabaseError(found->name + " in " + database->path() +
                    " is a query or a linked table, which cannot be opened as a table");
    }
    table = database->tableDefAt(found->tdefPage);
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
  database_ = std::move(database);
  table_ = std::move(table);
  recountPending_ = false;
  buildIndexDefs(*table_);
  fieldDefs_.Clear();
  for (const jet::ColumnDef& column : table_->columns) {
    FieldType type = fieldTypeOf(column, EnableBCD);
    FieldDef& def = fieldDefs_.Add(column.name, type, fieldSizeOf(column, type));
    def.Attributes = fieldAttributesOf(column);
  }
  buildFields();
  // Set before First, which refuses a closed dataset, and before the handler's Close, which would
  // otherwise return at once and leave the table and database held.
  active_ = true;
  try {
    First();
  } catch (...) {
    Close();
    throw;
  }
}

void CustomADODataSet::buildIndexDefs(const jet::TableDef& table) {
  indexDefs_.Clear();
  for (const jet::LogicalIndex& index : table.logicalIndexes) {
    const jet::RealIndex* real = realIndexOf(table, index);
    if (real == nullptr) continue;
    std::string fields;
    for (const jet::IndexColumn& key : real->columns) {
      const jet::ColumnDef* column = table.columnByNumber(key.columnNumber);
      if (!fields.empty()) fields += ';';
      fields += column ? column->name : std::to_string(key.columnNumber);
    }
    uint32_t options = 0;
    // A primary key gets both flags whatever its real index says. Descending is decided by the
    // first key column alone: Year descending then Title ascending sets ixDescending, Title
    // ascending then Year descending does not.
    if (index.kind == jet::IndexKind::kPrimaryKey) options |= ixPrimary | ixUnique;
    if (real->isUnique()) options |= ixUnique;
    if (!real->columns.empty() && !real->columns.front().ascending) options |= ixDescending;
    indexDefs_.Add(index.name, fields, options);
  }
}

void CustomADODataSet::buildFields() {
  fields_.clear();
  for (int32_t i = 0; i < fieldDefs_.Count(); ++i) {
    fields_.push_back(std::unique_ptr<Field>(new Field(this, i, fieldDefs_[i])));
  }
  // variants_ and converted_ run parallel to fields_ and must be resized with it. A 0 in
  // converted_ means that the slot holds nothing of the current row yet.
  variants_.assign(fields_.size(), automation::Variant());
  converted_.assign(fields_.size(), 0);
}

void CustomADODataSet::Close() {
  if (!active_) return;
  // Everything is let go even when finishing the appends fails; the failure is reported after.
  std::exception_ptr failure;
  if (writer_) {
    try {
      writer_->finish();
    } catch (const jet::Error& e) {
      failure = std::make_exception_ptr(
          EDatabaseError(Name().empty() ? e.what() : Name() + ": " + e.what()));
    }
  }
  writer_.reset();
  // The cursor was made from table_ and database_, so it goes before them. Clearing the fields
  // ends every Field pointer handed out, while fieldDefs_ and indexDefs_ stay filled.
  cursor_.reset();
  snapshot_.reset();
  feed_.reset();
  table_.reset();
  database_.reset();
  fields_.clear();
  clearRow();
  active_ = false;
  if (failure) std::rethrow_exception(failure);
}

void CustomADODataSet::checkActive() const {
  if (!active_) DatabaseError("Cannot perform this operation on a closed dataset");
}

Field& CustomADODataSet::Fields(int32_t i) {
  if (i < 0 || i >= FieldCount()) {
    DatabaseError("List index out of bounds (" + std::to_string(i) + ")");
  }
  return *fields_[size_t(i)];
}

Field* CustomADODataSet::FindField(std::string_view name) {
  for (const auto& field : fields_) {
    if (jet::sameName(field->Name(), name)) return field.get();
  }
  return nullptr;
}

// The two pointers may refer to a row inside the cursor or the feed, so they are dropped before
// either moves on. Old variants stay in place; zeroing the flags is what marks them as stale.
void CustomADODataSet::clearRow() {
  hasRow_ = false;
  current_ = nullptr;
  feedRow_ = nullptr;
  std::fill(converted_.begin(), converted_.end(), 0);
}

// Each source rewinds in its own way: a snapshot by its position, a table by a fresh scan that
// replaces the cursor, and a feed not at all, so there First works only until Next has moved it.
void CustomADODataSet::First() {
  checkActive();
  if (snapshot_) {
    snapshotPos_ = 0;
    fetchSnapshotRow();
    return;
  }
  if (feed_) {
    if (feedMoved_) DatabaseError("The rows of this clone can be read only once, front to back");
    return;  // the clone stands on its first row from the start
  }
  try {
    cursor_.reset();
    cursor_.emplace(database_->scan(*table_));
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
  fetchTableRow();
}

void CustomADODataSet::Next() {
  checkActive();
  if (!hasRow_) return;
  if (snapshot_) {
    fetchSnapshotRow();
  } else if (feed_) {
    feedMoved_ = true;
    fetchFeedRow();
  } else {
    fetchTableRow();
  }
}

void CustomADODataSet::fetchTableRow() {
  clearRow();
  if (!cursor_) return;
  try {
    if (!cursor_->next()) {
      cursor_.reset();
      return;
    }
    // The cursor's own values are read in place; each is copied when its field is asked for.
    current_ = &cursor_->values();
  } catch (const jet::Error& e) {
    cursor_.reset();
    DatabaseError(e.what());
  }
  hasRow_ = true;
}

void CustomADODataSet::fetchSnapshotRow() {
  clearRow();
  try {
    hasRow_ = snapshot_->read(snapshotPos_, row_);
    current_ = &row_;
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
}

void CustomADODataSet::fetchFeedRow() {
  clearRow();
  try {
    feedRow_ = feed_->next();
    hasRow_ = feedRow_ != nullptr;
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
}

const automation::Variant& CustomADODataSet::fieldValue(int32_t i) const {
  // Feed rows already consist of variants and bypass the conversion below. In either kind of row a
  // missing cell reads as null: with 5 cells, indexes 5 and up are null.
  if (feedRow_ != nullptr)
    return size_t(i) < feedRow_->size() ? (*feedRow_)[size_t(i)] : nullVariant();
  if (!hasRow_ || size_t(i) >= current_->size()) return nullVariant();
  // takeVariant may empty the cell in row_, so a second read of the same field has to come from
  // variants_. The flag ensures that until clearRow resets it for the next row.
  if (!converted_[size_t(i)]) {
    // Each cell is converted once per row, so a cell the dataset owns can give its text away.
    variants_[size_t(i)] =
        current_ == &row_ ? takeVariant(row_[size_t(i)]) : toVariant((*current_)[size_t(i)]);
    converted_[size_t(i)] = 1;
  }
  return variants_[size_t(i)];
}

int32_t CustomADODataSet::RecordCount() const {
  checkActive();
  if (snapshot_) return int32_t(snapshot_->rowCount());
  if (feed_) return feedCount_;
  if (writer_) return int32_t(writer_->definition().rowCount);
  // tableChanged marks the kept count as outdated. The definition is then read again once, and the
  // flag falls only after that has worked, so a failed read is tried again by the next call.
  if (recountPending_) {
    try {
      table_->rowCount = database_->tableDef(table_->name).rowCount;
    } catch (const jet::Error& e) {
      DatabaseError(e.what());
    }
    recountPending_ = false;
  }
  return int32_t(table_->rowCount);
}

template <class Convert>
void CustomADODataSet::appendRow(size_t count, Convert&& convert) {
  checkActive();
  if (isClone()) DatabaseError("A cloned dataset cannot take new rows");
  if (lockType_ == LockType::ltReadOnly) DatabaseError("Cannot modify a read-only dataset");
  if (int32_t(count) != FieldCount()) {
    DatabaseError("AppendRecord was given " + std::to_string(count) + " values for " +
                  std::to_string(FieldCount()) + " fields");
  }
  try {
    // Opened by the first append and kept for later ones. The table may have changed since the
    // dataset opened, so the number of values is checked again, this time against the writer's
    // columns.
    if (!writer_) writer_.emplace(database_->openTable(table_->name));
    const std::vector<jet::ColumnDef>& columns = writer_->definition().columns;
    if (columns.size() != count) {
      DatabaseError("Table " + table_->name + " has " + std::to_string(columns.size()) +
                    " fields now, not the " + std::to_string(count) + " it was opened with");
    }
    // The row's cells are kept from row to row, so their strings keep their room.
    appendRow_.resize(count);
    // All cells are converted and checked before the insert, so a bad value in the last field
    // leaves no part of the row in the table.
    for (size_t i = 0; i < count; ++i) {
      try {
        convert(i, columns[i], appendRow_[i]);
      } catch (const automation::Error& e) {
        DatabaseError("Field " + columns[i].name + ": " + e.what());
      }
      checkColumnRules(columns[i], appendRow_[i]);
    }
    writer_->insert(appendRow_);
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
}

void CustomADODataSet::AppendRecord(const std::vector<automation::Variant>& values) {
  appendRow(values.size(), [&](size_t i, const jet::ColumnDef& column, jet::Value& cell) {
    assignFromVariant(cell, values[i], column);
  });
}

// The caller gives up these variants, which may be emptied; each cell is replaced as a whole
// rather than filled in place.
void CustomADODataSet::AppendRecord(std::vector<automation::Variant>&& values) {
  appendRow(values.size(), [&](size_t i, const jet::ColumnDef& column, jet::Value& cell) {
    cell = fromVariant(std::move(values[i]), column);
  });
}

void CustomADODataSet::AppendRecord(std::span<const automation::Variant* const> values) {
  appendRow(values.size(), [&](size_t i, const jet::ColumnDef& column, jet::Value& cell) {
    assignFromVariant(cell, *values[i], column);
  });
}

void CustomADODataSet::checkColumnRules(const jet::ColumnDef& column,
                                        const jet::Value& value) const {
  // The engine stores what it is given; the column properties a user set are kept here, as the
  // provider keeps them. Yes/No columns have no NULL and autonumbers number a NULL.
  if (value.isNull()) {
    // A column without these properties counts as not required and as allowing empty strings. Only
    // text is tested for zero length; an empty byte value passes.
    if (column.properties.required.value_or(false) && !column.isAutoNumber() &&
        column.type != jet::ColumnType::kBoolean) {
      DatabaseError("Field " + column.name + " is required and cannot be Null");
    }
  } else if (value.is<std::string>() && value.as<std::string>().empty() &&
             !column.properties.allowZeroLength.value_or(true)) {
    DatabaseError("Field " + column.name + " does not allow a zero-length string");
  }
}

void CustomADODataSet::Clone(CustomADODataSet& source, LockType lockType) {
  if (&source == this) DatabaseError("A dataset cannot be cloned into itself");
  source.checkActive();
  if (source.feed_) DatabaseError("A clone whose rows are read only once cannot be cloned");
  // Comes after the checks but before the copy: an unsuitable source leaves this dataset as it
  // was, while a failed copy leaves it closed.
  Close();
  std::string folder =
      source.snapshot_ ? source.snapshotFolder_ : folderOf(source.database_->path());
  auto snapshot = std::make_unique<RowSnapshot>(folder, spillThreshold_);
  try {
    if (source.snapshot_) {
      std::vector<jet::Value> row;
      // read advances `at` itself. This separate position, like the separate cursor for a table
      // below, leaves the source on its current row.
      for (size_t at = 0; source.snapshot_->read(at, row);) snapshot->append(row);
    } else {
      for (jet::RowCursor rows = source.database_->scan(*source.table_); rows.next();) {
        snapshot->append(rows.values());
      }
    }
    snapshot->seal();
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
  snapshot_ = std::move(snapshot);
  snapshotFolder_ = std::move(folder);
  takeLayoutOf(source, lockType);
}

void CustomADODataSet::Clone(CustomADODataSet& source, std::shared_ptr<RowFeed> rows,
                             LockType lockType) {
  if (&source == this) DatabaseError("A dataset cannot be cloned into itself");
  if (rows == nullptr) DatabaseError("A clone needs rows to read");
  source.checkActive();
  // Counted before Close, so a failing count leaves this dataset as it was. RecordCount will
  // report this number, however many rows the feed really gives.
  const int32_t count = source.RecordCount();
  Close();
  feed_ = std::move(rows);
  feedCount_ = count;
  feedMoved_ = false;
  takeLayoutOf(source, lockType);
  try {
    // First does not fetch from a feed, so the first row is loaded here.
    fetchFeedRow();
  } catch (...) {
    Close();
    throw;
  }
}

// The clone's fields and indexes are the source's; it stands open.
void CustomADODataSet::takeLayoutOf(const CustomADODataSet& source, LockType lockType) {
  fieldDefs_.Clear();
  for (int32_t i = 0; i < source.fieldDefs_.Count(); ++i) {
    const FieldDef& def = source.fieldDefs_[i];
    fieldDefs_.Add(def.Name, def.DataType, def.Size).Attributes = def.Attributes;
  }
  indexDefs_ = source.indexDefs_;
  fields_.clear();
  // Fields are made anew because each is bound to its owner: a field of the source would go on
  // reading the source's row.
  for (const auto& field : source.fields_) {
    FieldDef def{field->Name(), field->DataType(), field->Size(), 0};
    fields_.push_back(std::unique_ptr<Field>(new Field(this, int32_t(fields_.size()), def)));
  }
  variants_.assign(fields_.size(), automation::Variant());
  converted_.assign(fields_.size(), 0);
  lockType_ = lockType == LockType::ltUnspecified ? source.lockType_ : lockType;
  active_ = true;
  // active_ is already set, as First demands. A feed clone is left out because its Clone fetches
  // the first row afterwards.
  if (snapshot_) First();
}

bool CustomADODataSet::spilled() const {
  return snapshot_ && snapshot_->spilled();
}

void CustomADODataSet::CheckInactive() {
  if (!active_) return;
  if (isDesigning() || isUpdating()) {
    Close();
    return;
  }
  DatabaseError("Cannot perform this operation on an open dataset");
}

void CustomADODataSet::tableChanged(std::string_view table) {
  // Clones are not affected: a snapshot has its own copy of the rows, and a feed clone has no
  // table_.
  if (!active_ || snapshot_ || !table_ || !jet::sameName(table_->name, table)) return;
  std::exception_ptr failure;
  if (writer_) {
    try {
      writer_->finish();
    } catch (const jet::Error& e) {
      failure = std::make_exception_ptr(e);
    }
    writer_.reset();
  }
  // The dataset is left without a row, so Next does nothing until First starts a new scan.
  cursor_.reset();
  clearRow();
  // Execute calls this before it deletes, so the new count cannot be read yet; RecordCount fetches
  // it when asked.
  recountPending_ = true;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ado
