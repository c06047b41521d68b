// What the DAO objects of one opened database share, and DAO's error texts.
//
// Every table definition, field and index reached through a dao::Database keeps the database's
// session. Closing the database empties it, so that everything reached through it raises 3420
// from then on, as DAO's objects do once their database is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jet/database.h"
#include "jet/error.h"

namespace dao::detail {

struct Session {
  std::shared_ptr<jet::Database> db;  // empty once the database is closed
  std::string path;
  bool readOnly = false;

  jet::Database& engine() const;    // 3420 when closed
  jet::Database& writable() const;  // and 3027 when opened read-only
};

// DAO's text of `number`, its "|" replaced by `name`.
std::string errorText(int32_t number, std::string_view name = {});
[[noreturn]] void raise(int32_t number, std::string_view name = {});

// What the engine was asked to do when it failed: the same engine error means different DAO
// errors (a name that exists is 3010 for a table, 3191 for a field, 3284 for an index).
enum class Operation {
  kOpen,
  kRead,
  kCreateTable,
  kAddColumn,
  kDropColumn,
  kCreateIndex,
  kDropIndex,
  kSetProperties,
  kWriteBack,
};

// Whether the system refused access to the file (no right to it, or a read-only file system):
// told by the error number, since the text follows the user's language.
bool isPermissionError(const jet::Error& error);

// Raises the DAO error closest to `error`; `name` fills DAO's "|" (the file when opening, the
// table, field or index otherwise). Called while `error` is being handled, which then stays
// nested in DAO's error (std::nested_exception).
[[noreturn]] void raiseEngineError(const jet::Error& error, Operation operation,
                                   std::string_view name);

// Runs `work` and turns a jet::Error it throws into DAO's error.
template <class Work>
auto engineCall(Operation operation, std::string_view name, Work&& work) {
  try {
    return work();
  } catch (const jet::Error& e) {
    raiseEngineError(e, operation, name);
  }
}

// Names of tables, fields and indexes as Jet takes them: 1 to 64 characters, not starting with
// a blank, no control characters and none of . ! ` [ ]. 3125 otherwise.
void checkName(std::string_view name);

// DAO type codes and the engine's column types.
std::optional<jet::ColumnType> columnTypeOf(int32_t daoType);
int32_t daoTypeOf(jet::ColumnType type);
// The DAO Size of a column type that has a fixed size; 0 for the others.
int32_t fixedSizeOf(jet::ColumnType type);

}  // namespace dao::detail
