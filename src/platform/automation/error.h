// An automation error: the number and text an automation server raised.
//
// Servers report failures as exceptions carrying their own message (DAO: "Item not found in
// this collection."); the layers above show that text or catch the error by number.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace automation {

class Error : public std::runtime_error {
 public:
  Error(int32_t number, const std::string& text, std::string source = "DAO.DBEngine")
      : std::runtime_error(text), number_(number), source_(std::move(source)) {}

  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }

 private:
  int32_t number_;
  std::string source_;
};

// Errors the automation layer itself raises, with the numbers and texts the platform's
// automation runtime uses.
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kSubscriptOutOfRange = 9;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kCannotCreateObject = 429;

inline constexpr char kAutomationSource[] = "Automation";

}  // namespace automation
