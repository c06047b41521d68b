#include "platform/ado/field_defs.h"

#include "platform/ado/component.h"

namespace ado {
namespace {

[[noreturn]] void outOfBounds(int32_t i) {
  throw EDatabaseError("List index out of bounds (" + std::to_string(i) + ")");
}

}  // namespace

FieldDef& FieldDefs::Add(const std::string& name, FieldType type, int32_t size, bool required) {
  FieldDef& def = defs_.emplace_back();
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  if (required) def.Attributes |= faRequired;
  return def;
}

FieldDef& FieldDefs::operator[](int32_t i) {
  if (i < 0 || i >= Count()) outOfBounds(i);
  return defs_[size_t(i)];
}

const FieldDef& FieldDefs::operator[](int32_t i) const {
  if (i < 0 || i >= Count()) outOfBounds(i);
  return defs_[size_t(i)];
}

IndexDef& IndexDefs::Add(const std::string& name, const std::string& fields, uint32_t options) {
  return defs_.emplace_back(IndexDef{name, fields, options});
}

IndexDef& IndexDefs::operator[](int32_t i) {
  if (i < 0 || i >= Count()) outOfBounds(i);
  return defs_[size_t(i)];
}

const IndexDef& IndexDefs::operator[](int32_t i) const {
  if (i < 0 || i >= Count()) outOfBounds(i);
  return defs_[size_t(i)];
}

}  // namespace ado
