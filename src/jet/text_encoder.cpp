#include "jet/text_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jet/error.h"
#include "jet/text_codec.h"
#include "jet/value.h"

namespace jet {

namespace {

// Where the run of ASCII bytes starting at `i` ends: sixteen or eight bytes at a time while it
// can.
size_t asciiRunEnd(const uint8_t* bytes, size_t i, size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const unsigned high = unsigned(_mm_movemask_epi8(chunk));
    if (high != 0) return i + size_t(std::countr_zero(high));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && bytes[i] < 0x80) ++i;
  return i;
}

// Writes `count` ASCII bytes as UTF-16LE units.
void widen(const uint8_t* __restrict from, size_t count, uint8_t* __restrict to) {
  for (size_t k = 0; k < count; ++k) {
    to[2 * k] = from[k];
    to[2 * k + 1] = 0;
  }
}

// Calls `unit` with every UTF-16 code unit of `utf8`; runs of ASCII bytes, one unit each, go to
// `asciiRun(bytes, count)` in one call.
template <class Unit, class AsciiRun>
void forEachUnit(std::string_view utf8, Unit&& unit, AsciiRun&& asciiRun) {
  const size_t n = utf8.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {  // the common case, one unit per byte
      size_t from = i;
      i = asciiRunEnd(bytes, i, n);
      asciiRun(bytes + from, i - from);
      continue;
    }
    uint32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(char16_t(0xD800 + (cp >> 10)));
      unit(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(char16_t(cp));
    }
  }
}

template <class Unit>
void forEachUnit(std::string_view utf8, Unit&& unit) {
  forEachUnit(utf8, unit, [&](const uint8_t* run, size_t count) {
    for (size_t k = 0; k < count; ++k) unit(char16_t(run[k]));
  });
}

}  // namespace

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  forEachUnit(utf8, [&](char16_t) { ++units; });
  return units;
}

size_t encodeStoredText(std::string_view utf8, bool compress, size_t compressedLimit,
                        std::vector<uint8_t>& out) {
  // Most text is ASCII without NULs: one unit per byte, each unit's low byte the byte itself.
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  if (asciiRunEnd(bytes, 0, n) == n && !std::memchr(bytes, 0, n)) {
    out.clear();
    if (compress && n >= kMinCompressedChars && n + 2 <= compressedLimit) {
      out.resize(n + 2);
      out[0] = kCompressedTextMark0;
      out[1] = kCompressedTextMark1;
      std::copy(bytes, bytes + n, out.begin() + 2);
    } else {
      out.resize(2 * n);
      widen(bytes, n, out.data());
    }
    return n;  // no U+FEFF can start it
  }
  // One decoding pass writes the plain form two bytes in (a text never has more UTF-16 units than
  // UTF-8 bytes); the compressed form is then taken from its low bytes in place.
  out.resize(2 + 2 * n);
  uint8_t* const plain = out.data() + 2;
  uint8_t* at = plain;
  bool oneByte = true;
  auto put = [&](char16_t u) {
    at[0] = uint8_t(u);
    at[1] = uint8_t(u >> 8);
    at += 2;
    oneByte = oneByte && u >= 0x01 && u <= 0xFF;
  };
  for (size_t i = 0; i < n;) {
#if defined(__SSE2__)
    // Sixteen bytes widened at a time; only the ASCII ones before the first other byte count.
    // Writing all 32 bytes is safe: the units so far are at most the bytes so far.
    if (i + 16 <= n) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi8(chunk, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_unpackhi_epi8(chunk, zero));
      const unsigned high = unsigned(_mm_movemask_epi8(chunk));
      const size_t run = high == 0 ? 16 : size_t(std::countr_zero(high));
      const unsigned nuls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero)));
      if (nuls & ((1u << run) - 1)) oneByte = false;
      at += 2 * run;
      i += run;
      if (run > 0) continue;
    }
#endif
    if (bytes[i] < 0x80) {
      put(char16_t(bytes[i++]));
      continue;
    }
    // Two-byte sequences (Latin letters with diacritics, Greek, Cyrillic) decoded here, as
    // nextCodePoint would.
    if ((bytes[i] & 0xE0) == 0xC0 && i + 1 < n && (bytes[i + 1] & 0xC0) == 0x80) {
      put(char16_t((bytes[i] & 0x1F) << 6 | (bytes[i + 1] & 0x3F)));
      i += 2;
      continue;
    }
    const uint32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      put(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      put(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      put(char16_t(cp));
    }
  }
  const size_t units = size_t(at - plain) / 2;
  if (compress && oneByte && units >= kMinCompressedChars && units + 2 <= compressedLimit) {
    out[0] = kCompressedTextMark0;
    out[1] = kCompressedTextMark1;
    for (size_t k = 0; k < units; ++k) out[2 + k] = out[2 + 2 * k];
    out.resize(2 + units);
    return units;
  }
  std::memmove(out.data(), out.data() + 2, 2 * units);
  out.resize(2 * units);
  if (isCompressedText(out)) {
    // Plain text starting with U+FEFF would read as compressed. The compressed form can say it
    // instead: mark, a switch to two-byte runs, the units; safe only while no unit has a zero low
    // byte, which would read as another switch.
    for (size_t i = 0; i < out.size(); i += 2) {
      if (out[i] == 0) {
        throw Error(ErrorCode::kInvalidArgument,
                    "a text starting with U+FEFF and holding a character with a zero low byte "
                    "cannot be stored");
      }
    }
    out.insert(out.begin(), {kCompressedTextMark0, kCompressedTextMark1, 0});
  }
  return units;
}

}  // namespace jet
