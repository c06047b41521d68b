#include "jet/text_codec.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jet {

namespace {

// Writes the UTF-8 of `cp` at `out` and returns the position after it.
inline char* putCodePoint(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = char(cp);
  } else if (cp < 0x800) {
    *out++ = char(0xC0 | (cp >> 6));
    *out++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = char(0xE0 | (cp >> 12));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  } else {
    *out++ = char(0xF0 | (cp >> 18));
    *out++ = char(0x80 | ((cp >> 12) & 0x3F));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  }
  return out;
}

inline bool isHigh(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLow(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
inline uint32_t unitAt(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// Makes `out` at least `bound` bytes long for writing through a pointer; the caller cuts it to
// what was written. Growing an existing string this way reuses its buffer from value to value.
inline char* room(std::string& out, size_t bound) {
  if (out.size() < bound) out.resize(bound);
  return out.data();
}

}  // namespace

// The number of ASCII units among the 8 at `p` (before the first other one), with their bytes
// written at `w`, which must have room for 8 bytes whatever the count.
inline size_t asciiUnits8(const uint8_t* p, char* w) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(int16_t(0xFF80))),
                                        _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(units, units));
  const unsigned mask = unsigned(_mm_movemask_epi8(ascii));  // two bits per unit
  return mask == 0xFFFF ? 8 : size_t(std::countr_zero(~mask)) / 2;
#else
  size_t n = 0;
  for (uint64_t half : {uint64_t(0), uint64_t(8)}) {
    uint64_t four;
    std::memcpy(&four, p + half, sizeof four);
    if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap64(four);
    for (int k = 0; k < 4; ++k, ++n, four >>= 16) {
      if (four & 0xFF80) return n;
      w[n] = char(four);
    }
  }
  return n;
#endif
}

void decodeUtf16Le(std::span<const uint8_t> bytes, std::string& out) {
  const uint8_t* p = bytes.data();
  size_t units = bytes.size() / 2;
  char* const begin = room(out, 3 * units);  // a unit gives at most 3 bytes, a pair 4 for 2
  char* w = begin;
  for (size_t i = 0; i < units; ++i) {
    // Runs of ASCII, the bulk of most text, go eight characters at a time. With 8 units left
    // there are 24 bytes of room, so writing 8 is always safe.
    while (i + 8 <= units) {
      const size_t ascii = asciiUnits8(p + 2 * i, w);
      w += ascii, i += ascii;
      if (ascii < 8) break;
    }
    if (i >= units) break;
    uint32_t u = unitAt(p + 2 * i);
    if (u < 0x80) {
      *w++ = char(u);
      continue;
    }
    if (isHigh(u) && i + 1 < units && isLow(unitAt(p + 2 * i + 2))) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unitAt(p + 2 * i + 2) - 0xDC00);
      ++i;
    }
    w = putCodePoint(w, u);  // a lone surrogate becomes its three-byte generalised form
  }
  out.resize(size_t(w - begin));
}

bool isCompressedText(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == kCompressedTextMark0 && bytes[1] == kCompressedTextMark1;
}

void decodeStoredText(std::span<const uint8_t> bytes, std::string& out) {
  if (!isCompressedText(bytes)) {
    decodeUtf16Le(bytes, out);
    return;
  }
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  char* const begin = room(out, 2 * n);  // one stored byte gives at most 2 bytes of UTF-8
  char* w = begin;
  bool oneByte = true;
  size_t i = 2;
  while (i < n) {
    uint8_t b = p[i];
    if (b == 0) {
      oneByte = !oneByte;
      ++i;
    } else if (oneByte) {
      w = b < 0x80 ? (*w = char(b), w + 1) : putCodePoint(w, b);
      ++i;
    } else {
      if (i + 1 >= n) break;  // half a character at the end carries nothing
      uint32_t u = unitAt(p + i);
      i += 2;
      if (isHigh(u) && i + 1 < n && p[i] != 0 && isLow(unitAt(p + i))) {
        u = 0x10000 + ((u - 0xD800) << 10) + (unitAt(p + i) - 0xDC00);
        i += 2;
      }
      w = putCodePoint(w, u);
    }
  }
  out.resize(size_t(w - begin));
}

}  // namespace jet
