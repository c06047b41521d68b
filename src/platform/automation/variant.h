// An automation value: what passes between the program and an automation server.
//
// Booleans are kept as automation keeps them, true as -1. Text is UTF-8 whichever kind of
// string it was; the type tells an 8-bit string (kString) from a wide one (kWString). Dates are
// days since 1899-12-30 with the time as the fraction, the same number jet::DateTime holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace automation {

enum class VarType {
  kEmpty,
  kNull,
  kBool,
  kI2,
  kI4,
  kR8,
  kCurrency,
  kDate,
  kString,
  kWString,
  kBytes,
  kObject
};

// Base of every object an automation server hands out.
class Object {
 public:
  virtual ~Object() = default;
};

class Variant {
 public:
  Variant() = default;  // Empty
  static Variant null();
  Variant(bool b);
  Variant(int16_t i);
  Variant(int32_t i);
  Variant(double d);
  Variant(const char* utf8);
  Variant(std::string utf8);
  static Variant wide(std::string utf8);
  // Makes this variant the wide string `utf8`, in the room it has for text when that is not
  // much larger: a variant filled again and again then allocates only for a longer text, and
  // never keeps the room of a long text for short ones.
  void assignWide(std::string_view utf8);
  // Make this variant what null(), Variant(x), currency() or date() make, in place: the room it
  // has for text stays for the next text.
  void assignNull();
  void assign(bool b);
  void assign(int16_t i);
  void assign(int32_t i);
  void assign(double d);
  void assignCurrency(int64_t scaledBy10000);
  void assignDate(double oleDate);
  static Variant currency(int64_t scaledBy10000);
  static Variant date(double oleDate);
  static Variant bytes(std::vector<uint8_t> bytes);
  Variant(std::shared_ptr<Object> object);

  VarType type() const { return type_; }
  bool isEmpty() const { return type_ == VarType::kEmpty; }
  bool isNull() const { return type_ == VarType::kNull; }

  // The conversions of the automation runtime. Each throws automation::Error: Null where a
  // value is needed (94), a value of the wrong kind or text that is not a number (13), a number
  // out of range (6).
  //
  // toBool is "converts to a true boolean": numbers other than 0, the texts "True"/"False" in
  // any letter case, or text holding a number; Empty is false.
  bool toBool() const;
  // Rounds halves to even, as the runtime does.
  int32_t toInt() const;
  double toDouble() const;
  // Empty gives ""; booleans "True"/"False"; numbers in their shortest exact-enough form.
  std::string toString() const&;
  std::string toString() &&;  // the same, taking a string's text out instead of copying it
  // The text of a kString or kWString variant, in place; nullptr for any other type.
  const std::string* stringIf() const {
    return type_ == VarType::kString || type_ == VarType::kWString ? &text_ : nullptr;
  }

  const std::vector<uint8_t>& asBytes() const;  // kBytes only
  int64_t asCurrency() const;                   // any number, scaled by 10 000
  double asDate() const;                        // kDate or any number
  std::shared_ptr<Object> toObject() const;     // nullptr unless kObject

  bool operator==(const Variant& other) const;  // same type and value

 private:
  void assignNumber(VarType type, int64_t integer, double real);

  VarType type_ = VarType::kEmpty;
  int64_t integer_ = 0;  // kBool (-1 / 0), kI2, kI4, kCurrency
  double real_ = 0;      // kR8, kDate
  std::string text_;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<Object> object_;
};

}  // namespace automation
