// Field and index definitions of a dataset, with the platform's field types and index options.
//
// The ordinals of FieldType are the platform's and are relied on by code that maps them to other
// type codes, so the order of the enumerators must not change.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace ado {

enum class FieldType {
  ftUnknown = 0,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd  // ordinals 0..37
};

// A set of attributes, as a bitmask.
enum FieldAttribute : uint32_t {
  faHiddenCol = 1,
  faReadonly = 2,
  faRequired = 4,
  faLink = 8,
  faUnNamed = 16,
  faFixed = 32
};

struct FieldDef {
  std::string Name;
  FieldType DataType = FieldType::ftUnknown;
  int32_t Size = 0;
  uint32_t Attributes = 0;
  bool Required() const { return (Attributes & faRequired) != 0; }
};

// Definitions keep their addresses while more are added, so a caller may hold the reference
// Add returns.
class FieldDefs {
 public:
  FieldDef& Add(const std::string& name, FieldType type, int32_t size = 0, bool required = false);
  void Clear() { defs_.clear(); }
  int32_t Count() const { return int32_t(defs_.size()); }
  // Out of range: EDatabaseError "List index out of bounds (i)".
  FieldDef& operator[](int32_t i);
  const FieldDef& operator[](int32_t i) const;

 private:
  std::deque<FieldDef> defs_;
};

// A set of options, as a bitmask.
enum IndexOption : uint32_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32
};

struct IndexDef {
  std::string Name;
  std::string Fields;  // field names separated by ";"
  uint32_t Options = 0;
};

class IndexDefs {
 public:
  IndexDef& Add(const std::string& name, const std::string& fields, uint32_t options);
  void Clear() { defs_.clear(); }
  int32_t Count() const { return int32_t(defs_.size()); }
  // Out of range: EDatabaseError "List index out of bounds (i)".
  IndexDef& operator[](int32_t i);
  const IndexDef& operator[](int32_t i) const;

 private:
  std::deque<IndexDef> defs_;
};

}  // namespace ado
