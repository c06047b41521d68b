// Rows of values packed for the way from one thread to another.
//
// A thread that takes rows of values made by another thread, each text a heap block of its own,
// waits for the other processor's cache at every value, which costs more than making the
// values did. Packed, the texts of a batch of rows lie one after the other in one buffer and the
// other values in a list beside it, and the taking thread reads the memory front to back. A
// batch filled again and again keeps its room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jet/error.h"
#include "jet/value.h"

namespace jet {

class PackedRows {
 public:
  size_t rows() const { return rows_; }
  size_t fields() const { return fields_; }  // values a row, the same for every row of a batch
  size_t textBytes() const { return texts_.size(); }

  // Adds a row of `values`.
  void add(const std::vector<Value>& values) {
    fields_ = values.size();
    for (const Value& value : values) addValue(value);
    ++rows_;
  }
  // Adds a row of the values at `positions` in `values`.
  void add(const std::vector<Value>& values, std::span<const size_t> positions) {
    fields_ = positions.size();
    for (size_t at : positions) addValue(values[at]);
    ++rows_;
  }

  // The next row, value by value in the order they were added: text(i, std::string_view) for
  // a text, other(i, const Value&) for any other value. The rows are read in order, once each.
  template <class Text, class Other>
  void readNext(Text&& text, Other&& other) {
    for (size_t i = 0; i < fields_; ++i) {
      const uint32_t end = cells_[readCell_++];
      if (end == kOtherValue) {
        other(i, otherValues_[readOther_++]);
      } else {
        text(i, std::string_view(texts_).substr(readText_, end - readText_));
        readText_ = end;
      }
    }
  }

  // Empty again, keeping the room taken unless very long texts took it.
  void clear() {
    rows_ = others_ = 0;
    readCell_ = readText_ = readOther_ = 0;
    cells_.clear();
    if (texts_.capacity() > kKeptTextBytes) {
      std::string().swap(texts_);
    } else {
      texts_.clear();
    }
  }

 private:
  static constexpr uint32_t kOtherValue = UINT32_MAX;  // a cell that is not text
  static constexpr size_t kMaxTextBytes = kOtherValue - 1;
  static constexpr size_t kKeptTextBytes = size_t(4) << 20;

  void addValue(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value.storage())) {
      if (text->size() > kMaxTextBytes - texts_.size()) {
        throw Error(ErrorCode::kTooLarge, "the texts of a batch of rows are too long to hand over");
      }
      texts_ += *text;
      cells_.push_back(uint32_t(texts_.size()));
      return;
    }
    if (others_ == otherValues_.size()) {
      otherValues_.push_back(value);
    } else {
      otherValues_[others_] = value;
    }
    ++others_;
    cells_.push_back(kOtherValue);
  }

  size_t rows_ = 0, fields_ = 0;
  std::vector<uint32_t> cells_;  // a value's text's end in texts_, or kOtherValue
  std::string texts_;
  std::vector<Value> otherValues_;  // the first others_ are this batch's
  size_t others_ = 0;
  size_t readCell_ = 0, readText_ = 0, readOther_ = 0;  // where readNext is
};

}  // namespace jet
