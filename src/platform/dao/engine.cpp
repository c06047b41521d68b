// The engine, its workspaces and the databases they open.
#include <algorithm>
#include <exception>
#include <filesystem>

#include "jet/error.h"
#include "platform/dao/dao.h"
#include "platform/dao/session.h"
#include "platform/engine/open_databases.h"

namespace dao {
namespace {

using detail::raise;

bool sameText(std::string_view a, std::string_view b) {
  return jet::sameName(a, b);
}

}  // namespace

void registerEngines(automation::Registry& registry) {
  registry.add("DAO.DBEngine.36", [] { return makeEngine("3.6"); });
}

std::shared_ptr<DBEngine> makeEngine(const std::string& version) {
  return std::make_shared<DBEngine>(version);
}

// --- Workspaces ---

void Workspaces::Append(const std::shared_ptr<Workspace>& workspace) {
  if (!workspace) raise(errors::kInvalidArgument);
  for (const auto& held : items_) {
    if (held == workspace || sameText(held->Name(), workspace->Name())) {
      raise(errors::kAlreadyInCollection);
    }
  }
  items_.push_back(workspace);
}

int32_t Workspaces::Count() const {
  return int32_t(items_.size());
}

std::shared_ptr<Workspace> Workspaces::Item(int32_t position) const {
  if (position < 0 || position >= Count()) raise(errors::kItemNotFound);
  return items_[size_t(position)];
}

// --- DBEngine ---

DBEngine::DBEngine(std::string version) : version_(std::move(version)) {}

void DBEngine::setDefaultUser(const std::string& user) {
  defaultUser_ = user;
}
void DBEngine::setDefaultPassword(const std::string& password) {
  defaultPassword_ = password;
}
void DBEngine::setDefaultType(int32_t type) {
  defaultType_ = type;
}
std::string DBEngine::Version() const {
  return version_;
}

std::shared_ptr<Workspace> DBEngine::CreateWorkspace(const std::string& name,
                                                     const std::string& user,
                                                     const std::string& password, int32_t type) {
  if (type != dbUseJet) raise(errors::kNotSupported);
  // Without a workgroup file the only account is Admin with no password.
  if (!sameText(user, "Admin") || !password.empty()) raise(errors::kBadAccount);
  return std::make_shared<Workspace>(name, weak_from_this());
}

dao::Workspaces& DBEngine::Workspaces() {
  return workspaces_;
}

// --- Workspace ---

Workspace::Workspace(std::string name, std::weak_ptr<DBEngine> engine)
    : name_(std::move(name)), engine_(std::move(engine)) {}

void Workspace::checkOpen() const {
  if (closed_) raise(errors::kObjectClosed);
}

std::string Workspace::Name() const {
  checkOpen();
  return name_;
}

std::shared_ptr<Database> Workspace::OpenDatabase(const std::string& path, bool /*exclusive*/,
                                                  bool readOnly, const std::string& /*connect*/) {
  checkOpen();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) raise(errors::kFileNotFound, path);

  std::shared_ptr<jet::Database> db;
  try {
    db = platform::engine::openDatabase(path);
  } catch (const jet::Error& e) {
    if (!readOnly || !detail::isPermissionError(e))
      detail::raiseEngineError(e, detail::Operation::kOpen, path);
    // A file we may not write can still be read when reading is all that was asked for. This
    // handle never writes, so it cannot disagree with the process's shared one on disk.
    db = detail::engineCall(detail::Operation::kOpen, path, [&] {
      return std::make_shared<jet::Database>(jet::Database::open(path, jet::OpenMode::kReadOnly));
    });
  }
  // This engine cannot check a database password, so a protected file is refused whatever
  // password the connect text gives, rather than opened without one.
  if (db->header().hasPassword) raise(errors::kBadPassword);
  auto database = std::make_shared<Database>(std::move(db), path, readOnly);
  databases_.erase(std::remove_if(databases_.begin(), databases_.end(),
                                  [](const std::weak_ptr<Database>& d) { return d.expired(); }),
                   databases_.end());
  databases_.push_back(database);
  return database;
}

void Workspace::Close() {
  if (closed_) return;
  closed_ = true;
  std::exception_ptr firstFailure;
  for (const auto& weak : databases_) {
    if (auto database = weak.lock()) {
      try {
        database->Close();
      } catch (...) {
        if (!firstFailure) firstFailure = std::current_exception();
      }
    }
  }
  databases_.clear();
  if (auto engine = engine_.lock()) {
    auto& items = engine->Workspaces().items_;
    items.erase(
        std::remove_if(items.begin(), items.end(),
                       [this](const std::shared_ptr<Workspace>& w) { return w.get() == this; }),
        items.end());
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

// --- Database ---

Database::Database(std::shared_ptr<jet::Database> engine, std::string path, bool readOnly)
    : session_(std::make_shared<detail::Session>()), tableDefs_(session_) {
  session_->db = std::move(engine);
  session_->path = std::move(path);
  session_->readOnly = readOnly;
}

Database::~Database() {
  // Best effort: a destructor cannot report, and Close is where a failed write is raised.
  if (session_->db && !session_->readOnly) {
    try {
      session_->db->writeBack();
    } catch (const std::exception&) {
    }
  }
}

dao::TableDefs& Database::TableDefs() {
  session_->engine();
  return tableDefs_;
}

std::shared_ptr<TableDef> Database::CreateTableDef(const std::string& name) {
  session_->engine();
  return std::make_shared<TableDef>(session_, name, false);
}

void Database::Close() {
  if (!session_->db) return;
  std::shared_ptr<jet::Database> db = std::move(session_->db);
  session_->db.reset();
  // The changes go to the file, where every reader sees them, without waiting for the disk:
  // a program that needs them durable syncs the file at its own commit point, once, instead of
  // once per structure change.
  if (!session_->readOnly) {
    detail::engineCall(detail::Operation::kWriteBack, session_->path, [&] { db->writeBack(); });
  }
}

jet::Database& Database::engine() {
  return session_->engine();
}

}  // namespace dao
