// The dataset of the ADO stand-in: opens one table of the connection's file by name, shows its
// definition as field and index definitions, walks its rows, appends rows, and clones another
// dataset's rows into a snapshot that outlives changes to the table.
//
// Reading streams: an open table holds a cursor on one data page and the values of one row.
// A clone holds its rows in a RowSnapshot, which keeps them in memory up to a few MB and beyond
// that in an unnamed temporary file, so neither side ever holds a whole large table in memory; or
// it reads them from a RowFeed that already holds the same rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "platform/ado/command.h"
#include "platform/ado/component.h"
#include "platform/ado/field_defs.h"
#include "platform/automation/variant.h"

namespace ado {

class Connection;
class CustomADODataSet;
class RowFeed;
class RowSnapshot;

// One field of an open dataset; its value is that of the current row.
class Field {
 public:
  const std::string& Name() const { return name_; }
  FieldType DataType() const { return type_; }
  int32_t Size() const { return size_; }
  // Null when there is no current row (closed, empty, past the end).
  const automation::Variant& Value() const;
  bool IsNull() const { return Value().isNull(); }
  // Position among the dataset's fields.
  int32_t Index() const { return index_; }

 private:
  friend class CustomADODataSet;
  Field(const CustomADODataSet* owner, int32_t index, const FieldDef& def);

  const CustomADODataSet* owner_;
  int32_t index_;
  std::string name_;
  FieldType type_;
  int32_t size_;
};

// Links a dataset to whoever shows or follows it (a master/detail link names one).
class DataSource : public Component {
 public:
  using Component::Component;
  CustomADODataSet* DataSet() const { return dataSet_; }
  void setDataSet(CustomADODataSet* dataSet) { dataSet_ = dataSet; }

 private:
  CustomADODataSet* dataSet_ = nullptr;
};

class CustomADODataSet : public Component {
 public:
  explicit CustomADODataSet(Component* owner = nullptr);
  ~CustomADODataSet() override;

  // The connection of the dataset's command. Setting it leaves an open dataset open.
  Connection* connection() const { return command_.conn; }
  void setConnectionObject(Connection* connection);
  // The dataset's own command: its text names the table, its type says how (cmdTable or
  // cmdTableDirect).
  Command& command() { return command_; }
  const Command& command() const { return command_; }

  // Opens the table the command names. Not connected, a missing table or another command type:
  // EDatabaseError named after this dataset. Open already: nothing happens.
  void Open();
  // Finishes pending appends (an empty table then gets its indexes built) and lets the rows go.
  // Closed already: nothing happens.
  void Close();
  bool Active() const { return active_; }
  void setActive(bool on);

  // Filled from the table on Open; FieldDefs are kept after Close.
  ado::FieldDefs& FieldDefs() { return fieldDefs_; }
  ado::IndexDefs& IndexDefs() { return indexDefs_; }

  // The fields of the open dataset, in the table's column order; none while closed.
  int32_t FieldCount() const { return int32_t(fields_.size()); }
  Field& Fields(int32_t i);
  // Letter case ignored; nullptr when there is none.
  Field* FindField(std::string_view name);

  void First();
  void Next();
  bool Eof() const { return !hasRow_; }
  // The table's row count; for a clone, the rows it holds.
  int32_t RecordCount() const;

  // Appends one row, values in field order, and posts it. A value is converted to its column's
  // type (Null and Empty give NULL); a wrong number of values, a value the column cannot hold,
  // NULL in a required column or "" where the column allows no zero-length string raises
  // EDatabaseError and adds nothing. The dataset's position does not move.
  void AppendRecord(const std::vector<automation::Variant>& values);
  void AppendRecord(std::vector<automation::Variant>&& values);  // takes the values' text
  // The values where they are, none copied on the way (an open array of values).
  void AppendRecord(std::span<const automation::Variant* const> values);

  // Makes this dataset a snapshot of `source`'s rows with its fields, positioned on the first
  // row. The snapshot stays valid while the source's table is emptied or restructured.
  // ltUnspecified keeps the source's lock type.
  void Clone(CustomADODataSet& source, LockType lockType = LockType::ltUnspecified);
  // The same clone without the copy: `rows` yields exactly the rows `source` holds now, in its
  // order and field layout, and stays the only source of them. Its rows are read once, front to
  // back: First() after Next() fails. RecordCount is the source's.
  void Clone(CustomADODataSet& source, std::shared_ptr<RowFeed> rows,
             LockType lockType = LockType::ltUnspecified);
  bool isClone() const { return snapshot_ != nullptr || feed_ != nullptr; }

  // Suspends the updates of attached controls; calls nest.
  void DisableControls() { ++controlsDisabled_; }
  void EnableControls() {
    if (controlsDisabled_ > 0) --controlsDisabled_;
  }
  bool ControlsDisabled() const { return controlsDisabled_ > 0; }

  LockType lockType() const { return lockType_; }
  void setLockType(LockType type) { lockType_ = type; }
  CursorType cursorType() const { return cursorType_; }
  void setCursorType(CursorType type) { cursorType_ = type; }

  // The master link: what it holds; overridable so a subclass can check what is set.
  virtual DataSource* GetDataSource() const { return masterSource_; }
  virtual void SetDataSource(DataSource* source) { masterSource_ = source; }
  DataSource* masterDataSource() const { return masterSource_; }

  // Open at run time: "Cannot perform this operation on an open dataset"; open at design time
  // or while updating: closes.
  void CheckInactive();

  std::string IndexFieldNames, IndexName, MasterFields;
  bool EnableBCD = true;

  // The most bytes of rows a clone holds in memory; past it, all of its rows go to a temporary
  // file.
  static constexpr size_t kDefaultSpillThreshold = size_t(4) << 20;
  void setSpillThreshold(size_t bytes) { spillThreshold_ = bytes; }
  // Whether this clone's rows went to a temporary file.
  bool spilled() const;

  // The connection ran a command that changed `table`'s rows behind the dataset's back: pending
  // appends are finished and the dataset stands past its last row.
  void tableChanged(std::string_view table);
  // The connection is being destroyed; the dataset forgets it without unregistering.
  void connectionGone() { command_.conn = nullptr; }

 private:
  friend class Field;
  void openTable();
  void buildFields();
  void buildIndexDefs(const jet::TableDef& table);
  void clearRow();
  void fetchTableRow();
  void fetchSnapshotRow();
  void fetchFeedRow();
  void takeLayoutOf(const CustomADODataSet& source, LockType lockType);
  // AppendRecord of `count` values, `convert(i, column, cell)` putting value i into its cell.
  template <class Convert>
  void appendRow(size_t count, Convert&& convert);
  const automation::Variant& fieldValue(int32_t i) const;
  void checkColumnRules(const jet::ColumnDef& column, const jet::Value& value) const;
  void checkActive() const;

  Command command_;
  bool active_ = false;
  ado::FieldDefs fieldDefs_;
  ado::IndexDefs indexDefs_;
  std::vector<std::unique_ptr<Field>> fields_;

  // An open table.
  std::shared_ptr<jet::Database> database_;
  mutable std::optional<jet::TableDef> table_;
  std::optional<jet::RowCursor> cursor_;
  std::optional<jet::TableWriter> writer_;
  std::vector<jet::Value> appendRow_;
  mutable bool recountPending_ = false;  // rows were deleted behind the dataset

  // A clone.
  std::unique_ptr<RowSnapshot> snapshot_;
  std::string snapshotFolder_;
  size_t snapshotPos_ = 0;  // offset of the next row
  size_t spillThreshold_ = kDefaultSpillThreshold;
  // A clone over a feed.
  std::shared_ptr<RowFeed> feed_;
  const std::vector<automation::Variant>* feedRow_ = nullptr;  // the current row, or nullptr
  int32_t feedCount_ = 0;   // the source's row count at the clone
  bool feedMoved_ = false;  // past the first row

  // The current row and its values as variants, converted when first asked for.
  bool hasRow_ = false;
  const std::vector<jet::Value>* current_ = nullptr;  // the cursor's values or row_
  mutable std::vector<jet::Value> row_;  // a clone's current row; its texts are moved out
  mutable std::vector<automation::Variant> variants_;
  mutable std::vector<uint8_t> converted_;

  int controlsDisabled_ = 0;
  LockType lockType_ = LockType::ltOptimistic;
  CursorType cursorType_ = CursorType::ctKeyset;
  DataSource* masterSource_ = nullptr;
};

}  // namespace ado
