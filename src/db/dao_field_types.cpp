#include "db/dao_field_types.h"

namespace db {

int32_t FieldTypeToDaoType(ado::FieldType type) {
  using ado::FieldType;
  switch (type) {
    case FieldType::ftString:
    case FieldType::ftWideString:
      return kDaoText;
    case FieldType::ftSmallint:
      return kDaoInteger;
    case FieldType::ftInteger:
    case FieldType::ftWord:
      return kDaoLong;
    case FieldType::ftBoolean:
      return kDaoBoolean;
    case FieldType::ftFloat:
      return kDaoSingle;
    case FieldType::ftCurrency:
    case FieldType::ftBCD:
      return kDaoCurrency;
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
      return kDaoDate;
    case FieldType::ftBytes:
      return kDaoGuid;
    case FieldType::ftVarBytes:
    case FieldType::ftMemo:
    case FieldType::ftFmtMemo:
      return kDaoMemo;
    case FieldType::ftAutoInc:
      return kDaoAutoIncMarker;
    case FieldType::ftBlob:
    case FieldType::ftGraphic:
    case FieldType::ftParadoxOle:
    case FieldType::ftDBaseOle:
    case FieldType::ftTypedBinary:
      return kDaoLongBinary;
    default:
      return kDaoUnmapped;
  }
}

int32_t DaoFieldSize(int32_t daoType, int32_t size) {
  switch (daoType) {
    case 9:   // dbBinary
    case 10:  // dbText
    case 11:  // dbLongBinary
    case 12:  // dbMemo
    case 15:  // dbGUID
    case 17:  // dbVarBinary
    case 18:  // dbChar
      return size;
    default:
      return 0;
  }
}

}  // namespace db
