// TDorvanADOTable: one table of a catalogue, opened by name through a TDorvanADOBase.
//
// The table's name is the command text of the dataset's own command (command type cmdTable, or
// cmdTableDirect). Besides what the platform's dataset does, the component empties its table
// with a text command and changes the table's structure through the connection's DAO objects:
// it creates the table from FieldDefs and its indexes from IndexDefs, drops fields and indexes
// and adds fields. None of the structure operations opens, closes or refreshes the dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/dorvan_ado_base.h"

namespace db {

// The parallel column arrays CreateTable hands to CreateDaoTable, element i for field
// definition i.
struct DaoColumnArrays {
  automation::Array names, types, sizes, required, allowZeroLength, indexFlags;
};

class TDorvanADOTable : public ado::CustomADODataSet {
 public:
  explicit TDorvanADOTable(ado::Component* owner);
  ~TDorvanADOTable() override;
  TDorvanADOTable(const TDorvanADOTable&) = delete;
  TDorvanADOTable& operator=(const TDorvanADOTable&) = delete;

  // The command text of the dataset's command. A new name is taken only while closed.
  const std::string& TableName() const;
  void setTableName(const std::string& name);

  // Text kept by a second command object that nothing executes.
  std::string ADOCommandText() const;
  void setADOCommandText(const std::string& text);

  virtual TDorvanADOBase* Connection() const;
  virtual void setConnection(TDorvanADOBase* connection);

  bool ReadOnly() const;
  void setReadOnly(bool readOnly);
  bool TableDirect() const;
  void setTableDirect(bool direct);

  // The master link's data source; a source that leads back to this table is refused.
  ado::DataSource* MasterSource() const { return GetDataSource(); }
  void setMasterSource(ado::DataSource* source) { SetDataSource(source); }
  ado::DataSource* GetDataSource() const override;
  void SetDataSource(ado::DataSource* source) override;

  // Deletes every row; the open table is closed and opened again when it had rows.
  void EmptyTable();

  // Creates the table TableName from FieldDefs, then its indexes from IndexDefs.
  void CreateTable();
  // Adds the indexes of IndexDefs to the existing table TableName.
  void CreateIndexes();
  // The names of a ";"-separated field list, each without surrounding blanks.
  static void SplitFieldList(const std::string& fields, std::vector<std::string>& list);
  // The column arrays CreateTable builds from `defs`.
  static DaoColumnArrays ColumnArrays(const ado::FieldDefs& defs);

  bool DropField(const std::string& fieldName);  // false when DAO failed
  void DropIndex(const std::string& indexName);
  void DropFieldIndexes(const std::string& fieldName);  // silent whatever happens
  // Appends one field of DAO type `fieldType`; false when the DAO work failed.
  bool AddField(const std::string& fieldName, int32_t fieldType, int32_t size, bool required,
                bool allowZeroLength, bool primaryKey);

 private:
  bool linksBack(ado::DataSource* source) const;
  TDorvanADOBase& connectionWithDao() const;
  std::shared_ptr<dao::TableDef> daoTableDef() const;
  std::string emptyTableStatement() const;

  std::unique_ptr<ado::Command> adoCommand_;
};

}  // namespace db
