#include "db/dorvan_ado_base.h"

#include <utility>

#include "db/dao_field_types.h"

namespace db {
namespace {

constexpr int32_t kJetWorkspace = 2;    // DAO's dbUseJet
constexpr int32_t kAutoIncrField = 16;  // DAO's dbAutoIncrField
constexpr int32_t kPrimaryKeyFlag = 1;
constexpr int32_t kUniqueIndexFlag = 2;
constexpr int32_t kIndexFlag = 4;
constexpr const char* kPrimaryKeyName = "PrimaryKey";
constexpr const char* kAdminUser = "Admin";
constexpr const char* kDataSourceKey = "Data Source=";

struct EngineProgId {
  const char* progId;
  const char* version;
};
// Searched in this order; the first engine that can be made wins.
constexpr EngineProgId kEngines[] = {{"DAO.DBEngine.36", "3.6"}, {"DAO.DBEngine.35", "3.5"}};

constexpr const char* kNoDaoText = "Nie odnaleziono DAO w tym systemie!";
constexpr const char* kNoEngineText =
    "You does not have Microsoft DAO installed ot it is an OLD Version!";
constexpr const char* kDatabaseOpenText = "Baza jest otwarta.";
constexpr const char* kDatabaseNotOpenText = "Baza nie jest otwarta.";
constexpr const char* kNoTableNameText = "Baza nie została zdefiniowana";

// An automation object the component should hold is not there (no engine after a failed
// version change, no workspace, no database opened): the call cannot be made.
[[noreturn]] void objectNotSet(const char* what) {
  throw automation::Error(91, std::string("Object variable not set: ") + what + ".", "DorvanADODB");
}

// The engine registered under `progId`; nullptr when it cannot be made, whatever the reason.
std::shared_ptr<dao::DBEngine> makeEngine(const automation::Registry& registry,
                                          const std::string& progId) {
  try {
    return std::dynamic_pointer_cast<dao::DBEngine>(registry.create(progId));
  } catch (...) {
    return nullptr;  // every kind of failure to create counts as "not installed"
  }
}

// The first `count` characters of UTF-8 text (continuation bytes go with their character).
std::string firstCharacters(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t chars = 0; end < text.size(); ++end) {
    bool startsCharacter = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    if (startsCharacter && chars++ == count) break;
  }
  return text.substr(0, end);
}

}  // namespace

TDorvanADOBase::TDorvanADOBase(ado::Component* owner, automation::Registry& registry)
    : ado::Connection(owner), registry_(registry) {
  FindEngines();
  if (enginesFound_.empty()) throw ado::EDatabaseError(kNoDaoText);
  version_ = enginesFound_.front() == "3.5" ? "3.5" : "3.6";
  CreateEngine(version_);
  heldEngine().setDefaultUser(kAdminUser);
  heldEngine().setDefaultPassword("");
  workspaceType_ = kJetWorkspace;
  heldEngine().setDefaultType(workspaceType_);
  workspaceName_ = "DaoWorkspace";
  version_ = heldEngine().Version();
  workspace_ = heldEngine().CreateWorkspace(workspaceName_, kAdminUser, "", workspaceType_);
}

TDorvanADOBase::~TDorvanADOBase() {
  enginesFound_.clear();
  // A destructor cannot pass a failure on; closing the workspace is best effort here, and the
  // DAO database writes its changes to the file when its last holder lets go.
  try {
    if (workspace_) workspace_->Close();
  } catch (...) {
  }
  daoDatabase_.reset();
  workspace_.reset();
  engine_.reset();
}

void TDorvanADOBase::FindEngines() {
  for (const EngineProgId& candidate : kEngines) {
    if (!registry_.hasKey(candidate.progId)) continue;
    // Only whether it can be made matters here; the engine itself is made by CreateEngine.
    if (makeEngine(registry_, candidate.progId)) {
      enginesFound_.push_back(candidate.version);
      return;
    }
  }
}

void TDorvanADOBase::CreateEngine(const std::string& version) {
  if (version == "3.5") {
    if (auto engine = makeEngine(registry_, "DAO.DBEngine.35")) {
      engine_ = std::move(engine);
      version_ = "3.5";
      return;
    }
  } else if (version != "3.6") {
    return;  // an unknown version makes no engine; the caller finds none to work with
  }
  auto engine = makeEngine(registry_, "DAO.DBEngine.36");
  if (!engine) throw ado::EDatabaseError(kNoEngineText);
  engine_ = std::move(engine);
  version_ = "3.6";
}

void TDorvanADOBase::RecreateWorkspace() {
  if (workspace_) workspace_->Close();
  workspace_.reset();
  engine_.reset();
  CreateEngine(version_);
  heldEngine().setDefaultUser(kAdminUser);
  heldEngine().setDefaultPassword("");
  workspace_ = heldEngine().CreateWorkspace(workspaceName_, kAdminUser, "", workspaceType_);
  heldEngine().Workspaces().Append(workspace_);
  workspaceName_ = workspace_->Name();
}

void TDorvanADOBase::setVersion(const std::string& value) {
  if (Connected()) throw ado::EDatabaseError(kDatabaseOpenText);
  std::string previous = version_;
  version_ = firstCharacters(value, 3);
  if (isLoading()) {
    RecreateWorkspace();
    return;
  }
  try {
    RecreateWorkspace();
  } catch (...) {
    // The old engine comes back; should that fail too, its error is the one that goes on.
    version_ = previous;
    RecreateWorkspace();
    throw;
  }
}

std::string TDorvanADOBase::ConnectionString() const {
  return ado::Connection::ConnectionString();
}

void TDorvanADOBase::setConnectionString(const std::string& text) {
  if (text != ado::Connection::ConnectionString()) {
    CheckInactive();
    ado::Connection::setConnectionString(text);
  }
  // The path is taken as written: the key in exactly this case, no quotes removed, no trimming.
  std::string stored = ado::Connection::ConnectionString();
  size_t key = stored.find(kDataSourceKey);
  if (key == std::string::npos) return;
  size_t begin = key + std::char_traits<char>::length(kDataSourceKey);
  size_t end = stored.find(';', begin);
  database_ = stored.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string TDorvanADOBase::connectText() const {
  // The pattern ";UID=Admin;PWD=%s;%s" filled with an empty password and no further options.
  return ";UID=Admin;PWD=;";
}

void TDorvanADOBase::reopenDaoDatabase() {
  daoDatabase_ = heldWorkspace().OpenDatabase(database_, false, false, connectText());
}

void TDorvanADOBase::OpenBase() {
  reopenDaoDatabase();
  setConnected(true);
}

void TDorvanADOBase::CloseBase() {
  try {
    if (daoDatabase_) {
      daoDatabase_->Close();
      daoDatabase_.reset();
    }
  } catch (...) {
    setConnected(false);
    throw;
  }
  setConnected(false);
}

bool TDorvanADOBase::CreateDaoTable(const std::string& tableName, automation::Array names,
                                    automation::Array types, automation::Array sizes,
                                    automation::Array required, automation::Array allowZeroLength,
                                    automation::Array indexFlags) {
  if (!Connected()) throw ado::EDatabaseError(kDatabaseNotOpenText);
  reopenDaoDatabase();
  const int32_t count = types.highBound() + 1;
  std::shared_ptr<dao::TableDef> tableDef = heldDaoDatabase().CreateTableDef(tableName);

  auto name = [&](int32_t i) { return names.get(i).toString(); };
  auto hasFlag = [&](int32_t i, int32_t bit) { return (indexFlags.get(i).toInt() & bit) > 0; };
  auto keyField = [&](int32_t i) {
    return tableDef->CreateField(name(i), types.get(i).toInt(), sizes.get(i).toInt());
  };

  std::shared_ptr<dao::Index> primary;
  for (int32_t i = 0; i < count; ++i) {
    bool autoIncrement = types.get(i).toInt() == kDaoAutoIncMarker;
    if (autoIncrement) types.put(i, automation::Variant(int32_t{kDaoLong}));
    tableDef->Fields().Append(keyField(i));
    if (autoIncrement) tableDef->Fields().Item(name(i))->setAttributes(kAutoIncrField);
    if (indexFlags.get(i).toInt() > 0 && hasFlag(i, kPrimaryKeyFlag)) {
      if (!primary) {
        primary = tableDef->CreateIndex(kPrimaryKeyName);
        primary->setPrimary(true);
        primary->setUnique(true);
      }
      primary->Fields().Append(keyField(i));
    }
  }
  if (primary) tableDef->Indexes().Append(primary);

  for (int32_t i = 0; i < count; ++i) {
    if (!hasFlag(i, kUniqueIndexFlag) && !hasFlag(i, kIndexFlag)) continue;
    std::shared_ptr<dao::Index> index = tableDef->CreateIndex(name(i));
    if (hasFlag(i, kUniqueIndexFlag)) index->setUnique(true);
    index->Fields().Append(keyField(i));
    tableDef->Indexes().Append(index);
  }

  heldDaoDatabase().TableDefs().Append(tableDef);

  // Required and AllowZeroLength are set on the stored fields, each reached afresh by name.
  for (int32_t i = 0; i < count; ++i) {
    auto storedField = [&] {
      return heldDaoDatabase().TableDefs().Item(tableName)->Fields().Item(name(i));
    };
    storedField()->setRequired(required.get(i).toBool());
    storedField()->setAllowZeroLength(allowZeroLength.get(i).toBool());
  }
  return true;
}

bool TDorvanADOBase::HasPrimaryKey(dao::TableDef& tableDef) {
  const int32_t count = tableDef.Indexes().Count();
  for (int32_t i = 0; i < count; ++i) {
    if (tableDef.Indexes().Item(i)->Primary()) return true;
  }
  return false;
}

void TDorvanADOBase::DropPrimaryKey(dao::TableDef& tableDef) {
  const int32_t count = tableDef.Indexes().Count();
  for (int32_t i = 0; i < count; ++i) {
    if (tableDef.Indexes().Item(i)->Primary()) {
      std::string name = tableDef.Indexes().Item(i)->Name();
      tableDef.Indexes().Delete(name);
      return;
    }
  }
}

bool TDorvanADOBase::AddDaoFields(const std::string& tableName, automation::Array names,
                                  automation::Array types, automation::Array sizes,
                                  automation::Array required, automation::Array allowZeroLength,
                                  automation::Array primaryKeyFlags) {
  if (!Connected()) throw ado::EDatabaseError(kDatabaseNotOpenText);
  if (tableName.empty()) throw ado::EDatabaseError(kNoTableNameText);
  const int32_t count = types.highBound() + 1;
  std::shared_ptr<dao::TableDef> tableDef = heldDaoDatabase().TableDefs().Item(tableName);

  auto name = [&](int32_t i) { return names.get(i).toString(); };
  auto inPrimaryKey = [&](int32_t i) { return primaryKeyFlags.get(i).toInt() == 1; };
  auto newField = [&](int32_t i) {
    return tableDef->CreateField(name(i), types.get(i).toInt(), sizes.get(i).toInt());
  };

  for (int32_t i = primaryKeyFlags.lowBound(); i <= primaryKeyFlags.highBound(); ++i) {
    if (inPrimaryKey(i)) {
      DropPrimaryKey(*tableDef);
      break;
    }
  }

  std::shared_ptr<dao::Index> primary;
  for (int32_t i = 0; i < count; ++i) {
    tableDef->Fields().Append(newField(i));
    if (!inPrimaryKey(i)) continue;
    if (!primary) {
      primary = tableDef->CreateIndex(kPrimaryKeyName);
      primary->setPrimary(true);
      primary->setUnique(true);
    }
    primary->Fields().Append(newField(i));
  }
  if (primary) tableDef->Indexes().Append(primary);

  for (int32_t i = 0; i < count; ++i) {
    heldDaoDatabase().TableDefs().Item(tableName)->Fields().Item(name(i))->setRequired(
        required.get(i).toBool());
    tableDef->Fields().Item(name(i))->setAllowZeroLength(allowZeroLength.get(i).toBool());
  }
  return true;
}

dao::DBEngine& TDorvanADOBase::heldEngine() const {
  if (!engine_) objectNotSet("DAO engine");
  return *engine_;
}

dao::Workspace& TDorvanADOBase::heldWorkspace() const {
  if (!workspace_) objectNotSet("DAO workspace");
  return *workspace_;
}

dao::Database& TDorvanADOBase::heldDaoDatabase() const {
  if (!daoDatabase_) objectNotSet("DAO database");
  return *daoDatabase_;
}

}  // namespace db
