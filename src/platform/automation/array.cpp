/*
 * Implements an array whose elements all stay in one variant type. The constructor fills it with
 * that type's zero, put converts each value on its way in, and get returns a reference into the
 * storage. Both accessors go through slot, which turns a caller's index into a vector position. An
 * index or conversion that fails throws before the assignment, so the element keeps its old value.
 */
#include "platform/automation/array.h"

#include <limits>

#include "platform/automation/error.h"

namespace automation {
namespace {

Variant zeroOf(VarType type) {
  switch (type) {
    case VarType::kBool:
      return Variant(false);
    case VarType::kI2:
      return Variant(int16_t(0));
    case VarType::kI4:
      return Variant(int32_t(0));
    case VarType::kR8:
      return Variant(0.0);
    case VarType::kCurrency:
      return Variant::currency(0);
    case VarType::kDate:
      return Variant::date(0);
    case VarType::kString:
      return Variant(std::string());
    case VarType::kWString:
      return Variant::wide(std::string());
    case VarType::kBytes:
      return Variant::bytes({});
    case VarType::kObject:
      return Variant(std::shared_ptr<Object>());
    case VarType::kEmpty:
    case VarType::kNull:
      break;
  }
  return Variant();
}

Variant convertTo(VarType type, const Variant& v) {
  switch (type) {
    case VarType::kBool:
      return Variant(v.toBool());
    case VarType::kI2: {
      int32_t i = v.toInt();
      // The value was already rounded to 32 bits, so this only narrows: 40000 passes toInt but
      // overflows here.
      if (i < std::numeric_limits<int16_t>::min() || i > std::numeric_limits<int16_t>::max()) {
        throw Error(kOverflow, "Overflow.", kAutomationSource);
      }
      return Variant(int16_t(i));
    }
    case VarType::kI4:
      return Variant(v.toInt());
    case VarType::kR8:
      return Variant(v.toDouble());
    case VarType::kCurrency:
      return Variant::currency(v.asCurrency());
    case VarType::kDate:
      return Variant::date(v.asDate());
    case VarType::kString:
      return Variant(v.toString());
    case VarType::kWString:
      return Variant::wide(v.toString());
    case VarType::kBytes:
      return Variant::bytes(v.asBytes());
    case VarType::kObject:
      if (v.type() != VarType::kObject) {
        throw Error(kTypeMismatch, "Type mismatch.", kAutomationSource);
      }
      return v;
    case VarType::kEmpty:
    case VarType::kNull:
      break;
  }
  return v;  // an array of variants keeps what it is given
}

}  // namespace

Array::Array(VarType elementType, int32_t lowBound, int32_t highBound)
    : elementType_(elementType), low_(lowBound), high_(highBound) {
  // Any inverted range is stored in one form, so bounds 5 to 2 become 5 to 4 with a count of 0.
  if (highBound < lowBound) {
    high_ = lowBound - 1;
    return;
  }
  // Widening before the subtraction keeps a range such as -2000000000 to 2000000000 from
  // overflowing 32 bits.
  elements_.assign(size_t(int64_t(highBound) - lowBound + 1), zeroOf(elementType));
}

// With bounds 1 to 3, index 2 gives position 1.
size_t Array::slot(int32_t i) const {
  if (i < low_ || i > high_ || elements_.empty()) {
    throw Error(kSubscriptOutOfRange, "Subscript out of range.", kAutomationSource);
  }
  return size_t(int64_t(i) - low_);
}

const Variant& Array::get(int32_t i) const {
  return elements_[slot(i)];
}

void Array::put(int32_t i, const Variant& v) {
  // Resolved first, so a bad index is reported even when the value would not convert either.
  size_t at = slot(i);
  elements_[at] = convertTo(elementType_, v);
}

}  // namespace automation
