#include "jet/text_codec.h"

namespace jet {

namespace {

inline void appendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    char b[2] = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)),
                 char(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                 char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

inline bool isHigh(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLow(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

void decodeUtf16Le(std::span<const uint8_t> bytes, std::string& out) {
  out.clear();
  const uint8_t* p = bytes.data();
  size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t(p[2 * i]) | (uint32_t(p[2 * i + 1]) << 8);
    if (u < 0x80) {
      out.push_back(char(u));
      continue;
    }
    if (isHigh(u) && i + 1 < units) {
      uint32_t next = uint32_t(p[2 * i + 2]) | (uint32_t(p[2 * i + 3]) << 8);
      if (isLow(next)) {
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    appendCodePoint(out, u);
  }
}

bool isCompressedText(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == kCompressedTextMark0 && bytes[1] == kCompressedTextMark1;
}

void decodeStoredText(std::span<const uint8_t> bytes, std::string& out) {
  if (!isCompressedText(bytes)) {
    decodeUtf16Le(bytes, out);
    return;
  }
  out.clear();
  bool oneByte = true;
  size_t i = 2;
  while (i < bytes.size()) {
    uint8_t b = bytes[i];
    if (b == 0) {
      oneByte = !oneByte;
      ++i;
    } else if (oneByte) {
      if (b < 0x80) {
        out.push_back(char(b));
      } else {
        appendCodePoint(out, b);
      }
      ++i;
    } else {
      if (i + 1 >= bytes.size()) break;  // half a character at the end carries nothing
      uint32_t u = uint32_t(b) | (uint32_t(bytes[i + 1]) << 8);
      i += 2;
      if (isHigh(u) && i + 1 < bytes.size() && bytes[i] != 0) {
        uint32_t next = uint32_t(bytes[i]) | (uint32_t(bytes[i + 1]) << 8);
        if (isLow(next)) {
          u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
          i += 2;
        }
      }
      appendCodePoint(out, u);
    }
  }
}

}  // namespace jet
