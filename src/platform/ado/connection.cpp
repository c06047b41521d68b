/*
 * Opens the Jet file named by a connection string and keeps the open database together with the
 * datasets that run on it. Open parses the stored string, checks the provider and gets the file
 * from the shared registry; a non-null database_ is what being connected means, and GetTableNames
 * and Execute refuse to run without it. Datasets are held as bare pointers. Close and Execute go
 * through them first, so that pending appends are finished before the file is written out or a
 * table's rows are deleted.
 */
#include "platform/ado/connection.h"

#include <algorithm>
#include <exception>

#include "jet/error.h"
#include "platform/ado/data_set.h"
#include "platform/ado/text_command.h"
#include "platform/engine/open_databases.h"

namespace ado {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Changes only the ASCII letters: 'a' (97) becomes 'A' (65), while the bytes of a multi-byte UTF-8
// letter stay as they are, so accented letters still differ by case.
std::string upperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  return s;
}

// Listing order of the provider's schema: system tables, tables, views.
int kindRank(jet::TableKind kind) {
  switch (kind) {
    case jet::TableKind::kSystemTable:
      return 0;
    case jet::TableKind::kTable:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

// Handles one part per turn, with `at` on the start of the next part. For `Data
// Source="a;b";Mode=Read` the first turn stores a;b and steps over the ";", the second stores Read
// and ends the loop. Parts with other keys must be well formed too, but are then dropped.
ConnectionOptions parseConnectionString(const std::string& text) {
  ConnectionOptions out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(";=", at);
    if (end == std::string::npos || text[end] == ';') {
      // A part without "=" says nothing; blanks between ";" are allowed, other text is not.
      std::string part = trimmed(std::string_view(text).substr(at, end - at));
      if (!part.empty()) {
        throw EDatabaseError("The connection string has a part without \"=\": " + part);
      }
      if (end == std::string::npos) break;
      at = end + 1;
      continue;
    }
    std::string key = upperAscii(trimmed(std::string_view(text).substr(at, end - at)));
    at = end + 1;
    while (at < text.size() && isBlank(text[at])) ++at;
    std::string value;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      char quote = text[at++];
      for (;;) {
        if (at >= text.size()) {
          throw EDatabaseError("The connection string has an unterminated quoted value for " + key);
        }
        if (text[at] == quote) {
          if (at + 1 < text.size() && text[at + 1] == quote) {
            value += quote;
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value += text[at++];
      }
      while (at < text.size() && isBlank(text[at])) ++at;
      if (at < text.size() && text[at] != ';') {
        throw EDatabaseError("The connection string has text after the quoted value of " + key);
      }
    } else {
      // An unquoted value runs to the next ";", so it may itself contain "=". With no semicolon
      // left the length is huge and substr cuts it at the end of the text.
      size_t semicolon = text.find(';', at);
      value = trimmed(std::string_view(text).substr(at, semicolon - at));
      at = semicolon == std::string::npos ? text.size() : semicolon;
    }
    if (at < text.size()) ++at;  // the ";"
    if (key == "PROVIDER") {
      out.provider = value;
    } else if (key == "DATA SOURCE") {
      out.dataSource = value;
    } else if (key == "MODE") {
      out.mode = value;
    }
  }
  return out;
}

Connection::Connection(Component* owner) : Component(owner) {}

// Datasets are closed while database_ is still held, because closing one may write its pending
// appends; the flush comes afterwards so that it covers them.
Connection::~Connection() {
  for (CustomADODataSet* client : clients_) {
    try {
      client->Close();
    } catch (const std::exception&) {
      // Nobody is left to tell; Close is where callers see such failures.
    }
    client->connectionGone();
  }
  clients_.clear();
  if (database_) {
    try {
      database_->flush();
    } catch (const jet::Error&) {
      // Best effort: a destructor cannot report it.
    }
  }
}

std::string Connection::ConnectionString() const {
  return connectionString_;
}

void Connection::setConnectionString(const std::string& text) {
  if (text == connectionString_) return;
  CheckInactive();
  connectionString_ = text;
}

void Connection::setConnected(bool on) {
  if (on) {
    Open();
  } else {
    Close();
  }
}

void Connection::Open() {
  if (database_) return;
  ConnectionOptions options = parseConnectionString(connectionString_);
  std::string provider = options.provider.empty() ? Provider : options.provider;
  if (provider.empty()) {
    DatabaseError(
        std::string("The connection string names no provider; the only one available is ") +
        kJetProvider);
  }
  if (upperAscii(provider) != upperAscii(kJetProvider)) {
    DatabaseError("Provider " + provider + " is not available; the only one is " + kJetProvider);
  }
  if (options.dataSource.empty()) DatabaseError("The connection string names no Data Source");
  try {
    // database_ is assigned only when opening succeeds, so after a failure the connection still
    // counts as closed and Open can be tried again.
    database_ = platform::engine::openDatabase(options.dataSource);
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
}

void Connection::Close() {
  if (!database_) return;
  std::exception_ptr failure;
  // Walks a copy, so the loop stays valid even if clients_ changes while a dataset closes. A
  // failing dataset does not keep the others from closing, and the first failure is the one
  // reported.
  for (CustomADODataSet* client : std::vector<CustomADODataSet*>(clients_)) {
    try {
      client->Close();
    } catch (const std::exception&) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Connected() is false from here on, whatever becomes of the write; the local pointer keeps the
  // database alive until writeOut is done.
  std::shared_ptr<jet::Database> database = std::move(database_);
  database_.reset();
  try {
    database->writeOut();
  } catch (const jet::Error& e) {
    if (!failure) {
      try {
        DatabaseError(e.what());  // the engine's error goes with it as the cause
      } catch (const EDatabaseError&) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void Connection::CheckInactive() {
  if (!Connected()) return;
  if (isDesigning()) {
    Close();
    return;
  }
  DatabaseError("Cannot perform this operation on an open database");
}

void Connection::GetTableNames(std::vector<std::string>& list, bool systemTables) {
  if (!database_) DatabaseError("Cannot perform this operation on a closed database");
  std::vector<jet::TableInfo> tables;
  try {
    tables = database_->tables();
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
  std::erase_if(tables, [systemTables](const jet::TableInfo& t) {
    return t.kind == jet::TableKind::kLinked ||
           (t.kind == jet::TableKind::kSystemTable && !systemTables);
  });
  std::stable_sort(tables.begin(), tables.end(),
                   [](const jet::TableInfo& a, const jet::TableInfo& b) {
                     int ra = kindRank(a.kind), rb = kindRank(b.kind);
                     if (ra != rb) return ra < rb;
                     std::string ua = upperAscii(a.name), ub = upperAscii(b.name);
                     if (ua != ub) return ua < ub;
                     // Names that differ only in case are ordered by their bytes, so "ABC" comes
                     // before "abc".
                     return a.name < b.name;
                   });
  // The caller's list is emptied only now, so an error above leaves it untouched.
  list.clear();
  for (jet::TableInfo& t : tables) list.push_back(std::move(t.name));
}

void Connection::Execute(const std::string& commandText) {
  if (!database_) DatabaseError("Cannot perform this operation on a closed database");
  std::optional<std::string> table = parseDeleteAll(commandText);
  if (!table) DatabaseError("Nieobsługiwane polecenie SQL: " + commandText);
  try {
    // Points into `tables`, which must therefore outlive it. Only ordinary tables are candidates,
    // so naming a system table or a view ends in the "does not exist" error.
    const jet::TableInfo* found = nullptr;
    std::vector<jet::TableInfo> tables = database_->tables();
    for (const jet::TableInfo& info : tables) {
      if (info.kind == jet::TableKind::kTable && jet::sameName(info.name, *table)) found = &info;
    }
    if (found == nullptr) {
      DatabaseError("Table " + *table + " does not exist in " + database_->path());
    }
    // Datasets on the table finish their appends first, so nothing of theirs is left pending
    // over rows that are gone.
    for (CustomADODataSet* client : clients_) client->tableChanged(found->name);
    // An engine error while a dataset finishes its appends jumps to the handler below, so in that
    // case no row is deleted.
    database_->deleteAllRows(found->name);
  } catch (const jet::Error& e) {
    DatabaseError(e.what());
  }
}

void Connection::RegisterClient(CustomADODataSet* dataSet) {
  // A dataset is listed once however often it registers, so Close and Execute visit it once.
  if (std::find(clients_.begin(), clients_.end(), dataSet) == clients_.end()) {
    clients_.push_back(dataSet);
  }
}

void Connection::UnRegisterClient(CustomADODataSet* dataSet) {
  std::erase(clients_, dataSet);
}

}  // namespace ado
