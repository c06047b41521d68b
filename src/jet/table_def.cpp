#include "jet/table_def.h"

namespace jet {

namespace {

// Folds the letters Jet treats as equal regardless of case: ASCII, and the Latin-1 and
// Latin Extended-A letters of UTF-8 names (two-byte sequences), which covers Polish names.
uint32_t foldedCodePoint(std::string_view s, size_t& i) {
  uint8_t b = uint8_t(s[i]);
  if (b < 0x80) {
    ++i;
    return (b >= 'a' && b <= 'z') ? b - 32 : b;
  }
  if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
    uint32_t cp = ((b & 0x1F) << 6) | (uint8_t(s[i + 1]) & 0x3F);
    i += 2;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;      // Latin-1 lower case
    if (cp >= 0x100 && cp <= 0x17F) {                                  // Latin Extended-A pairs
      bool oddIsUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
      if (oddIsUpper ? (cp & 1) : !(cp & 1)) return cp;
      return cp - 1;
    }
    return cp;
  }
  return uint8_t(s[i++]) | 0x100000;  // other bytes compare exactly
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Two ASCII bytes, nearly every name's whole length, fold here as foldedCodePoint would.
    const uint8_t x = uint8_t(a[i]), y = uint8_t(b[j]);
    if ((x | y) < 0x80) {
      if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) {
        return false;
      }
      ++i, ++j;
      continue;
    }
    if (foldedCodePoint(a, i) != foldedCodePoint(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

const ColumnDef* TableDef::findColumn(std::string_view wanted) const {
  for (const auto& c : columns) {
    if (sameName(c.name, wanted)) return &c;
  }
  return nullptr;
}

const ColumnDef* TableDef::columnByNumber(uint16_t wanted) const {
  for (const auto& c : columns) {
    if (c.number == wanted) return &c;
  }
  return nullptr;
}

const LogicalIndex* TableDef::findIndex(std::string_view wanted) const {
  for (const auto& ix : logicalIndexes) {
    if (sameName(ix.name, wanted)) return &ix;
  }
  return nullptr;
}

}  // namespace jet
