// TDorvanADOBase: the ADO connection of a catalogue with DAO beside it.
//
// Data goes through the platform's ADO connection; every change of table structure goes through
// a DAO engine, workspace and database that this component keeps for the same file. The engine
// is found in the registry of automation servers when the component is made ("DAO.DBEngine.36",
// then "DAO.DBEngine.35"); the file's path for DAO is taken from the "Data Source=" of the
// connection string. The component owns the DAO objects; the structure operations replace its
// DAO database when they open the file again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/automation/array.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"

namespace db {

class TDorvanADOBase : public ado::Connection {
 public:
  // Finds an installed DAO engine and makes the engine and a Jet workspace. Throws
  // ado::EDatabaseError when no engine can be made.
  explicit TDorvanADOBase(ado::Component* owner,
                          automation::Registry& registry = automation::Registry::system());
  ~TDorvanADOBase() override;
  TDorvanADOBase(const TDorvanADOBase&) = delete;
  TDorvanADOBase& operator=(const TDorvanADOBase&) = delete;

  // Writing also takes the database path (DataBase) from the text's "Data Source=".
  std::string ConnectionString() const override;
  void setConnectionString(const std::string& text) override;
  const std::string& DataBase() const { return database_; }

  // "3.6" or "3.5". Writing re-creates the engine and the workspace; refused while connected.
  const std::string& Version() const { return version_; }
  void setVersion(const std::string& value);

  // Opens DataBase through DAO, then connects ADO. CloseBase undoes both.
  void OpenBase();
  void CloseBase();

  // Creates `tableName` from parallel column arrays (names, DAO types, sizes, Required,
  // AllowZeroLength, index flags: 1 primary key column, 2 own unique index, 4 own index).
  // The type 40000 makes an auto-increment Long. Opens the file again through the workspace.
  bool CreateDaoTable(const std::string& tableName, automation::Array names,
                      automation::Array types, automation::Array sizes, automation::Array required,
                      automation::Array allowZeroLength, automation::Array indexFlags);
  bool HasPrimaryKey(dao::TableDef& tableDef);
  void DropPrimaryKey(dao::TableDef& tableDef);
  // Appends fields to the existing table `tableName`; flags of 1 in primaryKeyFlags put the
  // field into a new primary index "PrimaryKey" in place of the table's old one.
  bool AddDaoFields(const std::string& tableName, automation::Array names, automation::Array types,
                    automation::Array sizes, automation::Array required,
                    automation::Array allowZeroLength, automation::Array primaryKeyFlags);

  // What the structure operations reach DAO through.
  const std::shared_ptr<dao::Workspace>& daoWorkspace() const { return workspace_; }
  const std::shared_ptr<dao::Database>& daoDatabase() const { return daoDatabase_; }
  // The connect argument of every DAO opening of the file.
  std::string connectText() const;
  // The DAO database reopened from DataBase, as OpenBase opens it, in place of the held one.
  void reopenDaoDatabase();

  // For tests and diagnostics.
  const std::shared_ptr<dao::DBEngine>& daoEngine() const { return engine_; }
  const std::vector<std::string>& enginesFound() const { return enginesFound_; }
  const std::string& workspaceName() const { return workspaceName_; }

 private:
  void FindEngines();
  void CreateEngine(const std::string& version);
  void RecreateWorkspace();
  dao::DBEngine& heldEngine() const;
  dao::Workspace& heldWorkspace() const;
  dao::Database& heldDaoDatabase() const;

  automation::Registry& registry_;
  std::string database_;
  std::string version_;
  int32_t workspaceType_ = 0;
  std::string workspaceName_ = "DaoWorkspace";
  std::vector<std::string> enginesFound_;
  std::shared_ptr<dao::DBEngine> engine_;
  std::shared_ptr<dao::Database> daoDatabase_;
  std::shared_ptr<dao::Workspace> workspace_;
};

}  // namespace db
