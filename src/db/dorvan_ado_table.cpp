#include "db/dorvan_ado_table.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "db/dao_field_types.h"
#include "jet/table_def.h"

namespace db {
namespace {

constexpr const char* kTableOpenText = "Tabela jest otwarta.";
constexpr const char* kTableNotOpenText = "Tabela nie jest otwarta.";
constexpr const char* kNoTableNameText = "Tabela nie została określona.";
constexpr const char* kDatabaseNotOpenText = "Baza nie jest otwarta.";
constexpr const char* kCircularLinkText = "Wywołanie cykliczne!";
constexpr const char* kCreateTableFailedText = "Nieznany błąd w trakcie tworzenia nowej tabeli.";
constexpr const char* kUnsafeTableNameText = "Nazwa tabeli nie nadaje się do polecenia usuwania: ";

// The option sets of index definitions that CreateIndexes builds as indexes of their own.
bool buildsOwnIndex(uint32_t options) {
  return options == 0 || options == ado::ixUnique || options == (ado::ixPrimary | ado::ixUnique);
}

// A name that reads back as one plain word after "DELETE FROM ": letters (any non-ASCII
// character counts as one), digits and underscores, not starting with a digit. A blank, bracket,
// semicolon or any other sign could make the statement delete from somewhere else, or do
// something else.
bool isPlainTableName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (unsigned char c : name) {
    bool plain = c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The name as it can be shown in a one-line message.
std::string printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

bool isBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlankOrControl(text[begin])) ++begin;
  while (end > begin && isBlankOrControl(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

TDorvanADOTable::TDorvanADOTable(ado::Component* owner) : ado::CustomADODataSet(owner) {
  command().Type = ado::CommandType::cmdTable;
  adoCommand_ = std::make_unique<ado::Command>(this);
}

TDorvanADOTable::~TDorvanADOTable() {
  adoCommand_.reset();
}

const std::string& TDorvanADOTable::TableName() const {
  return command().CommandText;
}

void TDorvanADOTable::setTableName(const std::string& name) {
  if (name == command().CommandText) return;
  CheckInactive();
  command().CommandText = name;
  // The property-change notification to linked data sources has no receiver here: this
  // platform has no data-aware controls.
}

std::string TDorvanADOTable::ADOCommandText() const {
  return adoCommand_->CommandText;
}

void TDorvanADOTable::setADOCommandText(const std::string& text) {
  if (TableName().empty()) throw ado::EDatabaseError(kNoTableNameText);
  if (text.empty()) return;
  Close();
  adoCommand_->CommandText = text;
}

TDorvanADOBase* TDorvanADOTable::Connection() const {
  return dynamic_cast<TDorvanADOBase*>(connection());
}

void TDorvanADOTable::setConnection(TDorvanADOBase* value) {
  TDorvanADOBase* current = Connection();
  if (value == current) return;
  if (isDesigning()) CheckInactive();
  if (connection()) connection()->UnRegisterClient(this);
  setConnectionObject(value);
  if (value) value->RegisterClient(this);
}

bool TDorvanADOTable::ReadOnly() const {
  return lockType() == ado::LockType::ltReadOnly;
}

void TDorvanADOTable::setReadOnly(bool readOnly) {
  setLockType(readOnly ? ado::LockType::ltReadOnly : ado::LockType::ltOptimistic);
}

bool TDorvanADOTable::TableDirect() const {
  return command().Type == ado::CommandType::cmdTableDirect;
}

void TDorvanADOTable::setTableDirect(bool direct) {
  command().Type = direct ? ado::CommandType::cmdTableDirect : ado::CommandType::cmdTable;
}

ado::DataSource* TDorvanADOTable::GetDataSource() const {
  return ado::CustomADODataSet::GetDataSource();
}

void TDorvanADOTable::SetDataSource(ado::DataSource* source) {
  if (source && linksBack(source)) DatabaseError(kCircularLinkText);
  ado::CustomADODataSet::SetDataSource(source);
}

bool TDorvanADOTable::linksBack(ado::DataSource* source) const {
  // Walks the master chain from `source`. A chain that loops without passing this table cannot
  // come back to it either; the datasets seen so far stop such a walk. (Datasets nested in
  // fields, which would also count as this table, do not exist on this platform.)
  std::set<const ado::CustomADODataSet*> seen;
  while (source) {
    const ado::CustomADODataSet* dataset = source->DataSet();
    if (!dataset) return false;
    if (dataset == this) return true;
    if (!seen.insert(dataset).second) return false;
    source = dataset->GetDataSource();
  }
  return false;
}

std::string TDorvanADOTable::emptyTableStatement() const {
  if (!isPlainTableName(TableName()))
    throw ado::EDatabaseError(kUnsafeTableNameText + printable(TableName()));
  return "DELETE FROM " + TableName();
}

void TDorvanADOTable::EmptyTable() {
  if (!Active()) throw ado::EDatabaseError(kTableNotOpenText);
  if (RecordCount() == 0) return;
  DisableControls();
  try {
    Close();
    std::string statement = emptyTableStatement();
    if (!connection()) throw ado::EDatabaseError(kDatabaseNotOpenText);
    connection()->Execute(statement);
  } catch (...) {
    // The table is open again before the caller sees the error; a failure to reopen it
    // goes on in the error's place.
    EnableControls();
    Open();
    throw;
  }
  EnableControls();
  Open();
}

DaoColumnArrays TDorvanADOTable::ColumnArrays(const ado::FieldDefs& defs) {
  const int32_t count = defs.Count();
  using automation::VarType;
  DaoColumnArrays arrays{
      automation::Array(VarType::kWString, 0, count - 1),
      automation::Array(VarType::kI4, 0, count - 1),
      automation::Array(VarType::kI4, 0, count - 1),
      automation::Array(VarType::kI4, 0, count - 1),
      automation::Array(VarType::kI4, 0, count - 1),
      automation::Array(VarType::kI4, 0, count - 1),
  };
  for (int32_t i = 0; i < count; ++i) {
    const ado::FieldDef& def = defs[i];
    arrays.names.put(i, automation::Variant::wide(def.Name));
    int32_t type = FieldTypeToDaoType(def.DataType);
    arrays.types.put(i, automation::Variant(type));
    arrays.sizes.put(i, automation::Variant(DaoFieldSize(type, def.Size)));
    arrays.required.put(i, automation::Variant(int32_t{def.Required() ? 1 : 0}));
    arrays.allowZeroLength.put(
        i, automation::Variant(int32_t{(def.Attributes & ado::faFixed) ? 1 : 0}));
    arrays.indexFlags.put(i, automation::Variant(int32_t{0}));
  }
  return arrays;
}

void TDorvanADOTable::CreateTable() {
  if (Active()) throw ado::EDatabaseError(kTableOpenText);
  if (TableName().empty()) throw ado::EDatabaseError(kNoTableNameText);
  try {
    {
      DaoColumnArrays arrays = ColumnArrays(FieldDefs());
      TDorvanADOBase* base = Connection();
      if (!base) throw ado::EDatabaseError(kDatabaseNotOpenText);
      base->CreateDaoTable(TableName(), std::move(arrays.names), std::move(arrays.types),
                           std::move(arrays.sizes), std::move(arrays.required),
                           std::move(arrays.allowZeroLength), std::move(arrays.indexFlags));
    }
    CreateIndexes();
  } catch (...) {
    // Whatever went wrong, DAO's own error included, the caller gets this one message; the
    // failure itself stays nested in it for a caller that looks for the cause.
    std::throw_with_nested(ado::EDatabaseError(kCreateTableFailedText));
  }
}

void TDorvanADOTable::SplitFieldList(const std::string& fields, std::vector<std::string>& list) {
  list.clear();
  // A ";" ends a name as a line break ends a line: CR, LF or CR LF, nothing after the last.
  size_t pos = 0;
  while (pos < fields.size()) {
    size_t end = fields.find_first_of(";\r\n", pos);
    if (end == std::string::npos) end = fields.size();
    list.push_back(trimmed(fields.substr(pos, end - pos)));
    pos = end;
    if (pos < fields.size() && (fields[pos] == ';' || fields[pos] == '\r')) ++pos;
    if (pos < fields.size() && fields[pos] == '\n') ++pos;
  }
}

void TDorvanADOTable::CreateIndexes() {
  ado::IndexDefs& defs = IndexDefs();
  if (defs.Count() == 0) return;
  std::vector<std::string> names;
  std::shared_ptr<dao::TableDef> tableDef = daoTableDef();
  TDorvanADOBase& base = connectionWithDao();

  bool primaryWanted = false;
  std::string primaryName;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    if (defs[i].Options & ado::ixPrimary) {
      primaryWanted = true;
      primaryName = defs[i].Name;
    }
  }

  if (primaryWanted) {
    if (base.HasPrimaryKey(*tableDef)) base.DropPrimaryKey(*tableDef);
    std::shared_ptr<dao::Index> primary = tableDef->CreateIndex(primaryName);
    primary->setPrimary(true);
    // One primary index over the fields of every primary definition, in their order.
    for (int32_t i = 0; i < defs.Count(); ++i) {
      if (!(defs[i].Options & ado::ixPrimary)) continue;
      SplitFieldList(defs[i].Fields, names);
      for (const std::string& name : names) primary->Fields().Append(tableDef->CreateField(name));
    }
    tableDef->Indexes().Append(primary);
  }

  for (int32_t i = 0; i < defs.Count(); ++i) {
    const ado::IndexDef& def = defs[i];
    if (!buildsOwnIndex(def.Options)) continue;
    SplitFieldList(def.Fields, names);
    if (def.Name.empty() && names.empty()) throw std::out_of_range("List index out of bounds (0)");
    std::string indexName = def.Name.empty() ? names.front() : def.Name;
    if (primaryWanted && jet::sameName(indexName, primaryName)) continue;
    std::shared_ptr<dao::Index> index = tableDef->CreateIndex(indexName);
    if (def.Options & ado::ixUnique) index->setUnique(true);
    for (const std::string& name : names) index->Fields().Append(tableDef->CreateField(name));
    tableDef->Indexes().Append(index);
  }
}

bool TDorvanADOTable::DropField(const std::string& fieldName) {
  try {
    daoTableDef()->Fields().Delete(fieldName);
    return true;
  } catch (...) {
    return false;  // the caller only learns whether the field went
  }
}

void TDorvanADOTable::DropIndex(const std::string& indexName) {
  daoTableDef()->Indexes().Delete(indexName);
}

void TDorvanADOTable::DropFieldIndexes(const std::string& fieldName) {
  // Silent by design: the patch drops the indexes of fields that may have none, and an index
  // that cannot be read or deleted simply stays.
  try {
    TDorvanADOBase& base = connectionWithDao();
    base.reopenDaoDatabase();
    // Deleting shifts the positions, so every deletion starts a new pass from the front.
    for (bool deleted = true; deleted;) {
      deleted = false;
      base.daoDatabase()->TableDefs().Refresh();
      const int32_t count = daoTableDef()->Indexes().Count();
      for (int32_t i = 0; i < count; ++i) {
        std::string firstField = daoTableDef()->Indexes().Item(i)->Fields().Item(0)->Name();
        if (firstField != fieldName) continue;  // exact: letter case counts here
        DropIndex(daoTableDef()->Indexes().Item(i)->Name());
        deleted = true;
        break;
      }
    }
  } catch (...) {
  }
}

bool TDorvanADOTable::AddField(const std::string& fieldName, int32_t fieldType, int32_t size,
                               bool required, bool allowZeroLength, bool primaryKey) {
  if (TableName().empty()) throw ado::EDatabaseError(kNoTableNameText);
  TDorvanADOBase* base = Connection();
  if (!base || !base->Connected()) throw ado::EDatabaseError(kDatabaseNotOpenText);
  if (Active()) throw ado::EDatabaseError(kTableOpenText);

  using automation::VarType;
  automation::Array names(VarType::kWString, 0, 0), types(VarType::kI4, 0, 0),
      sizes(VarType::kI4, 0, 0), requiredFlags(VarType::kI4, 0, 0),
      allowZeroLengthFlags(VarType::kI4, 0, 0), primaryKeyFlags(VarType::kI4, 0, 0);
  names.put(0, automation::Variant::wide(fieldName));
  types.put(0, automation::Variant(fieldType));
  sizes.put(0, automation::Variant(DaoFieldSize(fieldType, size)));
  requiredFlags.put(0, automation::Variant(int32_t{required ? 1 : 0}));
  allowZeroLengthFlags.put(0, automation::Variant(int32_t{allowZeroLength ? 1 : 0}));
  primaryKeyFlags.put(0, automation::Variant(int32_t{primaryKey ? 1 : 0}));
  try {
    return base->AddDaoFields(TableName(), names, types, sizes, requiredFlags, allowZeroLengthFlags,
                              primaryKeyFlags);
  } catch (...) {
    return false;  // a field that could not be added is reported by the result alone
  }
}

TDorvanADOBase& TDorvanADOTable::connectionWithDao() const {
  TDorvanADOBase* base = Connection();
  if (!base) throw ado::EDatabaseError(kDatabaseNotOpenText);
  return *base;
}

std::shared_ptr<dao::TableDef> TDorvanADOTable::daoTableDef() const {
  const std::shared_ptr<dao::Database>& database = connectionWithDao().daoDatabase();
  if (!database) throw ado::EDatabaseError(kDatabaseNotOpenText);
  return database->TableDefs().Item(TableName());
}

}  // namespace db
