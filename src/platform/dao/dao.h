// DAO-shaped objects over the Jet engine: engine, workspace, database, table definitions,
// fields, indexes and their collections, with the members the program calls and no more.
//
//   auto engine = dao::makeEngine("3.6");
//   auto ws = engine->CreateWorkspace("DaoWorkspace", "Admin", "", 2);
//   auto db = ws->OpenDatabase("kino.mdb", false, false, ";UID=Admin;PWD=;");
//   auto t = db->CreateTableDef("Seriale");
//   t->Fields().Append(t->CreateField("SER_ID", 4, 0));
//   db->TableDefs().Append(t);            // the table is in the file now
//
// Objects live in one of two states. A table definition, field or index made by a Create*
// call is new: it only holds what is set on it, until it is appended. Appending a table
// definition to TableDefs creates the table with its fields and indexes; appending a field or
// index to a stored table adds it at once. From then on the object is stored: it names a
// table, column or index of the file and reads the engine's definition on every call, so a
// change made through another object (or the ADO side, which shares the engine) shows at once.
//
// Databases are opened through platform::engine::openDatabase, one jet::Database per file for
// the process. Database::Close writes its changes to the file (not synced to disk: the program
// syncs at its own commit point) and lets go; anything still reached through a closed database
// raises 3420. Every failure is an automation::Error with DAO's number and text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/automation/variant.h"

namespace dao {

class DBEngine;
class Workspace;
class Database;
class TableDef;
class Field;
class Index;

namespace detail {
struct Session;
struct NameOf;  // reads the name an object was made with, without asking the engine
}  // namespace detail

// DAO type codes the program uses (DataTypeEnum).
inline constexpr int32_t dbBoolean = 1;
inline constexpr int32_t dbByte = 2;
inline constexpr int32_t dbInteger = 3;
inline constexpr int32_t dbLong = 4;
inline constexpr int32_t dbCurrency = 5;
inline constexpr int32_t dbSingle = 6;
inline constexpr int32_t dbDouble = 7;
inline constexpr int32_t dbDate = 8;
inline constexpr int32_t dbBinary = 9;
inline constexpr int32_t dbText = 10;
inline constexpr int32_t dbLongBinary = 11;
inline constexpr int32_t dbMemo = 12;
inline constexpr int32_t dbGUID = 15;
inline constexpr int32_t dbDecimal = 20;  // reported for stored numeric columns; not creatable

// Field attributes (FieldAttributeEnum).
inline constexpr int32_t dbFixedField = 1;
inline constexpr int32_t dbVariableField = 2;
inline constexpr int32_t dbAutoIncrField = 16;
inline constexpr int32_t dbUpdatableField = 32;
inline constexpr int32_t dbHyperlinkField = 32768;

// Workspace type of a Jet workspace.
inline constexpr int32_t dbUseJet = 2;

// Registers "DAO.DBEngine.36", an engine whose Version is "3.6", in `registry`.
void registerEngines(automation::Registry& registry);
std::shared_ptr<DBEngine> makeEngine(const std::string& version);

class Workspaces {
 public:
  // 3367 when the workspace (or one of that name) is in the collection already.
  void Append(const std::shared_ptr<Workspace>& workspace);
  int32_t Count() const;
  std::shared_ptr<Workspace> Item(int32_t position) const;  // 3265 out of range

 private:
  friend class Workspace;
  std::vector<std::shared_ptr<Workspace>> items_;
};

class DBEngine : public automation::Object, public std::enable_shared_from_this<DBEngine> {
 public:
  explicit DBEngine(std::string version);

  void setDefaultUser(const std::string& user);
  void setDefaultPassword(const std::string& password);
  void setDefaultType(int32_t type);
  std::string Version() const;

  // Only Jet workspaces (type 2) of user "Admin" with the empty password exist here: a file
  // without a workgroup knows no other account (3029).
  std::shared_ptr<Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                             const std::string& password, int32_t type);
  dao::Workspaces& Workspaces();

 private:
  std::string version_;
  std::string defaultUser_ = "Admin";
  std::string defaultPassword_;
  int32_t defaultType_ = dbUseJet;
  dao::Workspaces workspaces_;
};

class Workspace : public automation::Object, public std::enable_shared_from_this<Workspace> {
 public:
  Workspace(std::string name, std::weak_ptr<DBEngine> engine);

  std::string Name() const;
  // `connect` is a connect text such as ";UID=Admin;PWD=;". Errors: 3024 missing file,
  // 3343 not a database of a known format, 3049 damaged, 3031 a password-protected file
  // (this engine reads no passwords: every one is refused), 3051 a file that cannot be opened
  // for writing. `exclusive` is accepted and not enforced: the process shares one engine per
  // file. `readOnly` refuses every change made through the returned database (3027).
  std::shared_ptr<Database> OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                                         const std::string& connect);
  // Closes (and writes back) every database opened through this workspace and leaves the
  // engine's Workspaces; later calls raise 3420. A second Close does nothing.
  void Close();

 private:
  void checkOpen() const;

  std::string name_;
  std::weak_ptr<DBEngine> engine_;
  bool closed_ = false;
  std::vector<std::weak_ptr<Database>> databases_;
};

class Fields;
class Indexes;

class TableDefs {
 public:
  // By name, letter case ignored, or by position from 0; 3265 when there is none. Every table
  // of the file counts, system tables included, in the engine's catalogue order; the list is
  // read from the engine on each call.
  std::shared_ptr<TableDef> Item(std::string_view name);
  std::shared_ptr<TableDef> Item(int32_t position);
  int32_t Count();
  // Creates the table with its fields and indexes: 3010 name exists, 3125 bad name, 3264 no
  // fields, 3367 appended already, 3283 two primary indexes.
  void Append(const std::shared_ptr<TableDef>& tableDef);
  // The engine cannot drop tables: 3265 when there is no such table, 3251 otherwise.
  void Delete(std::string_view name);
  void Refresh();

 private:
  friend class Database;
  explicit TableDefs(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}
  std::shared_ptr<TableDef> handOut(const std::string& name);
  std::shared_ptr<detail::Session> session_;
  // The table definitions handed out so far: Item gives the same object for the same table, so
  // a reference to its Fields or Indexes stays valid while the database object lives.
  std::vector<std::shared_ptr<TableDef>> handedOut_;
};

// The fields of a table definition, or the key fields of an index.
class Fields {
 public:
  // By name (letter case ignored) or position; 3265 when there is none.
  std::shared_ptr<Field> Item(std::string_view name);
  std::shared_ptr<Field> Item(int32_t position);
  int32_t Count();
  // New table or index: kept until it is appended itself (3191 name twice). Stored table: the
  // column is added at once. Stored index: 3219, an index cannot change once it is stored.
  void Append(const std::shared_ptr<Field>& field);
  // Stored table: drops the column (3280 while an index uses it). New table or index: removes
  // it from the list. Stored index: 3219.
  void Delete(std::string_view name);

 private:
  friend class TableDef;
  friend class TableDefs;
  friend class Indexes;
  friend class Index;
  explicit Fields(TableDef* table) : table_(table) {}
  explicit Fields(Index* index) : index_(index) {}
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  std::vector<std::shared_ptr<Field>> current();

  TableDef* table_ = nullptr;  // the owner: a table definition or an index
  Index* index_ = nullptr;
  std::vector<std::shared_ptr<Field>> items_;  // new tables and indexes only
  // Stored: the objects handed out so far, so that the same name gives the same object and a
  // reference to its collections stays valid while the owner lives.
  std::vector<std::shared_ptr<Field>> handedOut_;
};

class Indexes {
 public:
  std::shared_ptr<Index> Item(std::string_view name);  // letter case ignored; 3265
  std::shared_ptr<Index> Item(int32_t position);
  int32_t Count();
  // 3264 an index without fields, 3283 a second primary index, 3284 a name that exists,
  // 3022 a unique index over rows that repeat a key, 3367 appended already.
  void Append(const std::shared_ptr<Index>& index);
  void Delete(std::string_view name);  // 3265 when there is none

 private:
  friend class TableDef;
  friend class TableDefs;
  explicit Indexes(TableDef* owner) : owner_(owner) {}
  Indexes(const Indexes&) = delete;
  Indexes& operator=(const Indexes&) = delete;
  std::vector<std::shared_ptr<Index>> current();

  TableDef* owner_;
  std::vector<std::shared_ptr<Index>> items_;      // new tables only
  std::vector<std::shared_ptr<Index>> handedOut_;  // stored tables, as in Fields
};

class TableDef : public automation::Object, public std::enable_shared_from_this<TableDef> {
 public:
  TableDef(std::shared_ptr<detail::Session> session, std::string name, bool stored);

  std::string Name() const;
  dao::Fields& Fields();
  dao::Indexes& Indexes();
  // 3259 for a type code other than 1-12 and 15. Text and binary take a size of 0-255 (3001
  // otherwise); 0 gives 255.
  std::shared_ptr<Field> CreateField(const std::string& name, int32_t type, int32_t size);
  // A key field for an index: only its name counts.
  std::shared_ptr<Field> CreateField(const std::string& name);
  std::shared_ptr<Index> CreateIndex(const std::string& name);

 private:
  friend struct detail::NameOf;
  friend class TableDefs;
  friend class dao::Fields;
  friend class dao::Indexes;
  friend class Field;
  friend class Index;
  jet::TableDef definition() const;  // the engine's, read now; 3265 when the table is gone
  void becomeStored();

  std::shared_ptr<detail::Session> session_;
  std::string name_;
  bool stored_;
  dao::Fields fields_;
  dao::Indexes indexes_;
};

class Field : public automation::Object {
 public:
  Field(std::string name, int32_t type, int32_t size);

  std::string Name() const;
  int32_t Type() const;
  int32_t Size() const;
  int32_t Attributes() const;
  // New field: kept (16 makes a Long an autonumber). Stored field: the attributes cannot
  // change (3219) unless the value asks for what the field has already.
  void setAttributes(int32_t attributes);
  bool Required() const;
  void setRequired(bool required);  // stored field: written at once
  bool AllowZeroLength() const;
  void setAllowZeroLength(bool allowed);  // text and memo; ignored on other types

 private:
  friend struct detail::NameOf;
  friend class Fields;
  friend class TableDef;
  friend class TableDefs;
  friend class Indexes;
  friend class Index;
  // The stored column this field stands for; 3265 when it is gone.
  jet::ColumnDef column() const;
  void bind(std::shared_ptr<detail::Session> session, std::string table);
  jet::ColumnSpec engineDefinition() const;

  std::string name_;
  int32_t type_ = 0;
  int32_t size_ = 0;
  int32_t attributes_ = 0;
  bool attributesSet_ = false;
  bool required_ = false;
  bool allowZeroLength_ = false;
  bool appended_ = false;  // to a table definition or an index; a field joins only one
  std::shared_ptr<detail::Session> session_;  // stored fields: the database and table
  std::string table_;
};

class Index : public automation::Object {
 public:
  explicit Index(std::string name);

  std::string Name() const;
  bool Primary() const;
  void setPrimary(bool primary);  // stored index: 3219
  bool Unique() const;            // a primary index is unique
  void setUnique(bool unique);    // stored index: 3219
  dao::Fields& Fields();

 private:
  friend struct detail::NameOf;
  friend class dao::Fields;
  friend class Indexes;
  friend class TableDef;
  friend class TableDefs;
  // The stored logical index and its key column names; 3265 when the index is gone.
  void storedDefinition(jet::LogicalIndex& index, jet::RealIndex& real, jet::TableDef& table) const;
  void bind(std::shared_ptr<detail::Session> session, std::string table);
  jet::IndexSpec engineDefinition() const;

  std::string name_;
  bool primary_ = false;
  bool unique_ = false;
  bool appended_ = false;
  dao::Fields fields_;
  std::shared_ptr<detail::Session> session_;  // stored indexes: the database and table
  std::string table_;
};

class Database : public automation::Object, public std::enable_shared_from_this<Database> {
 public:
  Database(std::shared_ptr<jet::Database> engine, std::string path, bool readOnly);
  ~Database() override;  // writes back best-effort when not closed

  dao::TableDefs& TableDefs();
  std::shared_ptr<TableDef> CreateTableDef(const std::string& name);
  // Writes the changes to the file and lets go of it; a write failure is raised (3043) after
  // the database is closed all the same. A second Close does nothing.
  void Close();
  jet::Database& engine();

 private:
  std::shared_ptr<detail::Session> session_;
  dao::TableDefs tableDefs_;
};

// DAO's error numbers.
namespace errors {
inline constexpr int32_t kInvalidArgument = 3001;
inline constexpr int32_t kTableExists = 3010;
inline constexpr int32_t kObjectExists = 3012;
inline constexpr int32_t kFileNotFound = 3024;
inline constexpr int32_t kReadOnly = 3027;
inline constexpr int32_t kBadAccount = 3029;
inline constexpr int32_t kBadPassword = 3031;
inline constexpr int32_t kDiskError = 3043;
inline constexpr int32_t kFileInUse = 3045;
inline constexpr int32_t kCannotOpen = 3049;
inline constexpr int32_t kNoPermission = 3051;
inline constexpr int32_t kBadName = 3125;
inline constexpr int32_t kValueTooLong = 3163;
inline constexpr int32_t kTooManyFields = 3190;
inline constexpr int32_t kFieldTwice = 3191;
inline constexpr int32_t kInvalidOperation = 3219;
inline constexpr int32_t kNotSupported = 3251;
inline constexpr int32_t kBadType = 3259;
inline constexpr int32_t kNoFields = 3264;
inline constexpr int32_t kItemNotFound = 3265;
inline constexpr int32_t kFieldInIndex = 3280;
inline constexpr int32_t kPrimaryKeyExists = 3283;
inline constexpr int32_t kIndexInRelationship = 3303;
inline constexpr int32_t kIndexExists = 3284;
inline constexpr int32_t kUnknownFormat = 3343;
inline constexpr int32_t kAlreadyInCollection = 3367;
inline constexpr int32_t kObjectClosed = 3420;
inline constexpr int32_t kDuplicateKey = 3022;
}  // namespace errors

}  // namespace dao
