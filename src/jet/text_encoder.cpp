#include "jet/text_encoder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jet/error.h"
#include "jet/text_codec.h"
#include "jet/utf8_decoder.h"

namespace jet {

namespace {

// Whether `n` bytes are all ASCII other than NUL: sixteen or eight at a time while it can.
bool nonNulAscii(const uint8_t* bytes, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (_mm_movemask_epi8(_mm_or_si128(chunk, _mm_cmpeq_epi8(chunk, _mm_setzero_si128())))) {
      return false;
    }
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // Some top bit is set in the word when a byte is >= 0x80, and in zeroByte, among ASCII bytes,
    // exactly when one of them is 0.
    const uint64_t zeroByte = (word - 0x0101010101010101ull) & ~word;
    if ((word | zeroByte) & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
  }
  return true;
}

// Writes `count` ASCII bytes as UTF-16LE units.
void widen(const uint8_t* __restrict from, size_t count, uint8_t* __restrict to) {
  for (size_t k = 0; k < count; ++k) {
    to[2 * k] = from[k];
    to[2 * k + 1] = 0;
  }
}

// Whether every one of `count` UTF-16LE units at `units` lies in U+0001…U+00FF.
bool allOneByte(const uint8_t* units, size_t count) {
  size_t k = 0;
#if defined(__SSE2__)
  // u - 1 wraps U+0000 to FFFF, so one unsigned test finds both kinds of unit that do not fit.
  const __m128i one = _mm_set1_epi16(1);
  const __m128i fits = _mm_set1_epi16(0xFE);
  const __m128i zero = _mm_setzero_si128();
  for (; k + 8 <= count; k += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * k));
    const __m128i beyond = _mm_subs_epu16(_mm_sub_epi16(u, one), fits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(beyond, zero)) != 0xFFFF) return false;
  }
#endif
  for (; k < count; ++k) {
    if (units[2 * k] == 0 || units[2 * k + 1] != 0) return false;
  }
  return true;
}

}  // namespace

size_t encodeStoredText(std::string_view utf8, bool compress, size_t compressedLimit,
                        std::vector<uint8_t>& out) {
  // Most text is ASCII without NULs: one unit per byte, each unit's low byte the byte itself.
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  if (nonNulAscii(bytes, n)) {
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
  out.resize(2 * (n + kUtf8DecodeSlack));
  const size_t units = decodeUtf8(utf8, out.data());
  if (compress && units >= kMinCompressedChars && units + 2 <= compressedLimit &&
      allOneByte(out.data(), units)) {
    // Each unit's low byte, in place: unit k moves from 2k to 2 + k, which for k >= 2 is never
    // past a unit still to be read; the first two wait for the mark.
    const uint8_t first = out[0];
    const uint8_t second = out[2];
    for (size_t k = 2; k < units; ++k) out[2 + k] = out[2 * k];
    out[0] = kCompressedTextMark0;
    out[1] = kCompressedTextMark1;
    out[2] = first;
    out[3] = second;
    out.resize(2 + units);
    return units;
  }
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
