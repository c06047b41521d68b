// DAO type codes and sizes for the platform's field types.
#pragma once

#include <cstdint>

#include "platform/ado/field_defs.h"

namespace db {

// DAO's field-type codes the layer hands out, and two markers of its own.
inline constexpr int32_t kDaoBoolean = 1;
inline constexpr int32_t kDaoInteger = 3;
inline constexpr int32_t kDaoLong = 4;
inline constexpr int32_t kDaoCurrency = 5;
inline constexpr int32_t kDaoSingle = 6;
inline constexpr int32_t kDaoDate = 8;
inline constexpr int32_t kDaoText = 10;
inline constexpr int32_t kDaoLongBinary = 11;
inline constexpr int32_t kDaoMemo = 12;
inline constexpr int32_t kDaoGuid = 15;
// Stands for a Long with the auto-increment attribute; only CreateDaoTable understands it.
inline constexpr int32_t kDaoAutoIncMarker = 40000;
// What every field type without a DAO counterpart becomes; DAO refuses it.
inline constexpr int32_t kDaoUnmapped = 1024;

// The DAO type code for a field type (ftFloat is a Single; ftFixedChar is not text).
int32_t FieldTypeToDaoType(ado::FieldType type);

// The size DAO is given for a field of DAO type `daoType`: `size` for the types whose size means
// something to DAO (binary, text, long binary, memo, GUID, var-binary, char), 0 for all others.
int32_t DaoFieldSize(int32_t daoType, int32_t size);

}  // namespace db
