#include "platform/dao/session.h"

#include <cerrno>
#include <exception>
#include <map>

#include "platform/automation/error.h"
#include "platform/dao/dao.h"

namespace dao::detail {
namespace {

const std::map<int32_t, const char*>& texts() {
  static const std::map<int32_t, const char*> table = {
      {errors::kInvalidArgument, "Invalid argument."},
      {errors::kTableExists, "Table '|' already exists."},
      {errors::kObjectExists, "Object '|' already exists."},
      {errors::kDuplicateKey,
       "The changes you requested to the table were not successful because they would create "
       "duplicate values in the index, primary key, or relationship. Change the data in the "
       "field or fields that contain duplicate data, remove the index, or redefine the index to "
       "permit duplicate entries and try again."},
      {errors::kFileNotFound, "Could not find file '|'."},
      {errors::kReadOnly, "Cannot update. Database or object is read-only."},
      {errors::kBadAccount, "Not a valid account name or password."},
      {errors::kBadPassword, "Not a valid password."},
      {errors::kDiskError, "Disk or network error."},
      {errors::kFileInUse, "Could not use '|'; file already in use."},
      {errors::kCannotOpen,
       "Cannot open database '|'. It may not be a database that your application recognizes, "
       "or the file may be corrupt."},
      {errors::kNoPermission,
       "Cannot open the file '|'. It is already opened exclusively by another user, or you "
       "need permission to view its data."},
      {errors::kBadName,
       "'|' is not a valid name. Make sure that it does not include invalid characters or "
       "punctuation and that it is not too long."},
      {errors::kValueTooLong,
       "The field is too small to accept the amount of data you attempted to add. Try "
       "inserting or pasting less data."},
      {errors::kTooManyFields, "Too many fields defined."},
      {errors::kFieldTwice, "Cannot define field more than once."},
      {errors::kInvalidOperation, "Invalid operation."},
      {errors::kNotSupported, "Operation is not supported for this type of object."},
      {errors::kBadType, "Invalid field data type."},
      {errors::kNoFields, "No field defined--cannot append TableDef or Index."},
      {errors::kItemNotFound, "Item not found in this collection."},
      {errors::kFieldInIndex,
       "Cannot delete a field that is part of an index or is needed by the system."},
      {errors::kPrimaryKeyExists, "Primary key already exists."},
      {errors::kIndexExists, "Index already exists."},
      {errors::kIndexInRelationship,
       "Cannot delete this index or table. It is either the current index or is used in a "
       "relationship."},
      {errors::kUnknownFormat, "Unrecognized database format '|'."},
      {errors::kAlreadyInCollection,
       "Cannot append. An object with that name already exists in the collection."},
      {errors::kObjectClosed, "Object invalid or no longer set."},
  };
  return table;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

jet::Database& Session::engine() const {
  if (!db) raise(errors::kObjectClosed);
  return *db;
}

jet::Database& Session::writable() const {
  jet::Database& e = engine();
  if (readOnly) raise(errors::kReadOnly);
  return e;
}

std::string errorText(int32_t number, std::string_view name) {
  auto it = texts().find(number);
  std::string text = it != texts().end() ? it->second : "Unknown error.";
  if (size_t bar = text.find('|'); bar != std::string::npos) text.replace(bar, 1, name);
  return text;
}

void raise(int32_t number, std::string_view name) {
  throw automation::Error(number, errorText(number, name));
}

bool isPermissionError(const jet::Error& error) {
  const int system = error.systemError();
  return error.code() == jet::ErrorCode::kIo &&
         (system == EACCES || system == EPERM || system == EROFS);
}

namespace {

// DAO's error closest to the engine's `error`.
automation::Error daoError(const jet::Error& error, Operation operation, std::string_view name) {
  auto dao = [](int32_t number, std::string_view filler = {}) {
    return automation::Error(number, errorText(number, filler));
  };
  using jet::ErrorCode;
  const std::string& what = error.what();
  switch (error.code()) {
    case ErrorCode::kIo:
      if (operation == Operation::kOpen && isPermissionError(error)) {
        return dao(errors::kNoPermission, name);
      }
      // The system's reason (disk full, device gone) tells the user more than DAO's words.
      return automation::Error(errors::kDiskError, what);
    case ErrorCode::kNotJet:
      return dao(errors::kUnknownFormat, name);
    case ErrorCode::kUnsupported:
      if (operation == Operation::kOpen) return dao(errors::kUnknownFormat, name);
      return dao(errors::kNotSupported);
    case ErrorCode::kCorrupt:
      if (operation == Operation::kOpen) return dao(errors::kCannotOpen, name);
      // Damage found while working: the engine's text says where (file, page, row).
      return automation::Error(errors::kCannotOpen, what);
    case ErrorCode::kNotFound:
      if (operation == Operation::kOpen) return dao(errors::kFileNotFound, name);
      return dao(errors::kItemNotFound);
    case ErrorCode::kInvalidArgument:
      if (operation == Operation::kDropColumn) return dao(errors::kFieldInIndex);
      if (operation == Operation::kDropIndex) return dao(errors::kIndexInRelationship);
      if (operation == Operation::kCreateIndex && contains(what, "primary key already")) {
        return dao(errors::kPrimaryKeyExists);
      }
      return dao(errors::kInvalidArgument);
    case ErrorCode::kReadOnly:
      return dao(errors::kReadOnly);
    case ErrorCode::kExists:
      switch (operation) {
        case Operation::kCreateTable:
          return dao(errors::kTableExists, name);
        case Operation::kAddColumn:
          return dao(errors::kFieldTwice);
        case Operation::kCreateIndex:
          return dao(errors::kIndexExists);
        default:
          return dao(errors::kObjectExists, name);
      }
    case ErrorCode::kDuplicateKey:
      return dao(errors::kDuplicateKey);
    case ErrorCode::kTooLarge:
      // A database at its 2 GB: Jet says no more than "invalid argument".
      if (error.systemError() == EFBIG) return dao(errors::kInvalidArgument);
      if (operation == Operation::kCreateTable || operation == Operation::kAddColumn) {
        return dao(errors::kTooManyFields);
      }
      if (operation == Operation::kCreateIndex) return dao(errors::kInvalidArgument);
      return dao(errors::kValueTooLong);
  }
  return dao(errors::kInvalidArgument);
}

}  // namespace

void raiseEngineError(const jet::Error& error, Operation operation, std::string_view name) {
  // The engine's error, being handled, stays reachable for whoever can say more (a damaged file,
  // a full disk, the size limit) than DAO's words.
  std::throw_with_nested(daoError(error, operation, name));
}

void checkName(std::string_view name) {
  std::u16string text = jet::utf8ToUtf16(name);
  bool bad = text.empty() || text.size() > 64 || text.front() == u' ';
  for (char16_t c : text) {
    if (c < 0x20 || c == u'.' || c == u'!' || c == u'`' || c == u'[' || c == u']') bad = true;
  }
  if (bad) raise(errors::kBadName, name);
}

std::optional<jet::ColumnType> columnTypeOf(int32_t daoType) {
  switch (daoType) {
    case dbBoolean:
      return jet::ColumnType::kBoolean;
    case dbByte:
      return jet::ColumnType::kByte;
    case dbInteger:
      return jet::ColumnType::kInteger;
    case dbLong:
      return jet::ColumnType::kLong;
    case dbCurrency:
      return jet::ColumnType::kCurrency;
    case dbSingle:
      return jet::ColumnType::kSingle;
    case dbDouble:
      return jet::ColumnType::kDouble;
    case dbDate:
      return jet::ColumnType::kDateTime;
    case dbBinary:
      return jet::ColumnType::kBinary;
    case dbText:
      return jet::ColumnType::kText;
    case dbLongBinary:
      return jet::ColumnType::kOle;
    case dbMemo:
      return jet::ColumnType::kMemo;
    case dbGUID:
      return jet::ColumnType::kGuid;
    default:
      return std::nullopt;
  }
}

int32_t daoTypeOf(jet::ColumnType type) {
  switch (type) {
    case jet::ColumnType::kBoolean:
      return dbBoolean;
    case jet::ColumnType::kByte:
      return dbByte;
    case jet::ColumnType::kInteger:
      return dbInteger;
    case jet::ColumnType::kLong:
      return dbLong;
    case jet::ColumnType::kCurrency:
      return dbCurrency;
    case jet::ColumnType::kSingle:
      return dbSingle;
    case jet::ColumnType::kDouble:
      return dbDouble;
    case jet::ColumnType::kDateTime:
      return dbDate;
    case jet::ColumnType::kBinary:
      return dbBinary;
    case jet::ColumnType::kText:
      return dbText;
    case jet::ColumnType::kOle:
      return dbLongBinary;
    case jet::ColumnType::kMemo:
      return dbMemo;
    case jet::ColumnType::kGuid:
      return dbGUID;
    case jet::ColumnType::kNumeric:
      return dbDecimal;
  }
  return 0;
}

int32_t fixedSizeOf(jet::ColumnType type) {
  switch (type) {
    case jet::ColumnType::kBoolean:
    case jet::ColumnType::kByte:
      return 1;
    case jet::ColumnType::kInteger:
      return 2;
    case jet::ColumnType::kLong:
    case jet::ColumnType::kSingle:
      return 4;
    case jet::ColumnType::kCurrency:
    case jet::ColumnType::kDouble:
    case jet::ColumnType::kDateTime:
      return 8;
    case jet::ColumnType::kGuid:
    case jet::ColumnType::kNumeric:
      return 16;
    default:
      return 0;
  }
}

}  // namespace dao::detail
