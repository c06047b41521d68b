// A one-dimensional automation array with its own bounds.
//
// Elements are kept in the element type: what is put is converted to it, as the runtime converts
// a value stored into a typed array. An element type of kEmpty makes an array of variants that
// keeps whatever is put. Arrays are values: a copy owns its own elements.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/automation/variant.h"

namespace automation {

class Array {
 public:
  // Bounds are inclusive; highBound < lowBound gives an empty array. Elements start as the
  // element type's zero (0, "", false; Empty for an array of variants).
  Array(VarType elementType, int32_t lowBound, int32_t highBound);

  VarType elementType() const { return elementType_; }
  int32_t lowBound() const { return low_; }
  int32_t highBound() const { return high_; }
  int32_t count() const { return int32_t(elements_.size()); }

  // Out of bounds: automation::Error 9.
  const Variant& get(int32_t i) const;
  void put(int32_t i, const Variant& v);

 private:
  size_t slot(int32_t i) const;

  VarType elementType_;
  int32_t low_;
  int32_t high_;
  std::vector<Variant> elements_;
};

}  // namespace automation
