#include "jet/utf8_decoder.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JET_UTF8_BLOCKS 1
#endif

#include "jet/value.h"

namespace jet {

namespace {

inline void put(uint8_t*& w, uint32_t unit) {
  w[0] = uint8_t(unit);
  w[1] = uint8_t(unit >> 8);
  w += 2;
}

// The character starting at `i`, as nextCodePoint decodes it.
inline void decodeOne(std::string_view utf8, size_t& i, uint8_t*& w) {
  const uint8_t b = uint8_t(utf8[i]);
  if (b < 0x80) {
    put(w, b);
    ++i;
    return;
  }
  const uint32_t cp = nextCodePoint(utf8, i);
  if (cp >= 0x10000) {
    put(w, 0xD800 + ((cp - 0x10000) >> 10));
    put(w, 0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    put(w, cp);
  }
}

size_t decodeEach(std::string_view utf8, uint8_t* out) {
  uint8_t* w = out;
  for (size_t i = 0; i < utf8.size();) decodeOne(utf8, i, w);
  return size_t(w - out) / 2;
}

#if JET_UTF8_BLOCKS

// For every choice of kept lanes among eight 16-bit lanes (bit k for lane k), the byte shuffle
// that moves the kept lanes to the front, in order.
using PackTable = std::array<std::array<uint8_t, 16>, 256>;
constexpr PackTable makePackTable() {
  PackTable table{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (keep & (1u << lane)) {
        table[keep][at++] = uint8_t(2 * lane);
        table[keep][at++] = uint8_t(2 * lane + 1);
      }
    }
    while (at < 16) table[keep][at++] = 0x80;  // a zero byte
  }
  return table;
}
alignas(16) constexpr PackTable kPackTable = makePackTable();

// The number of lanes kept by each choice (the processors with SSSE3 do not all count bits).
constexpr std::array<uint8_t, 256> makeKeptCount() {
  std::array<uint8_t, 256> counts{};
  for (unsigned keep = 0; keep < 256; ++keep) counts[keep] = uint8_t(std::popcount(keep));
  return counts;
}
constexpr std::array<uint8_t, 256> kKeptCount = makeKeptCount();

// Eight bytes as 16-bit lanes, `cur`, each with the byte before it in `prev`. A lane holding an
// ASCII byte is that unit; one holding a continuation byte ends a two-byte sequence whose lead is
// in `prev`. The lanes in `keep` (those ending a character) are stored at `w`, packed.
__attribute__((target("ssse3"))) inline uint8_t* storeEnds(__m128i cur, __m128i prev,
                                                           unsigned keep, uint8_t* w) {
  const __m128i two =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(prev, _mm_set1_epi16(0x1F)), 6),
                   _mm_and_si128(cur, _mm_set1_epi16(0x3F)));
  const __m128i isContinuation =
      _mm_cmpeq_epi16(_mm_and_si128(cur, _mm_set1_epi16(0xC0)), _mm_set1_epi16(0x80));
  const __m128i units =
      _mm_or_si128(_mm_and_si128(isContinuation, two), _mm_andnot_si128(isContinuation, cur));
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable[keep].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(units, shuffle));
  return w + 2 * kKeptCount[keep];
}

// Decodes the 16 bytes of `chunk`, of which the first `count` are the text's and the rest zeros, when they are ASCII and whole two-byte sequences (a lead in the last
// lane is left for the next block). Returns the bytes decoded, or 0 when the block holds anything
// else, which the caller decodes on its own.
__attribute__((target("ssse3"))) inline size_t decodeBlock(__m128i chunk, size_t count,
                                                           uint8_t*& w) {
  const __m128i zero = _mm_setzero_si128();
  const unsigned high = unsigned(_mm_movemask_epi8(chunk));
  if (high == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), _mm_unpackhi_epi8(chunk, zero));
    w += 2 * count;
    return count;
  }
  // As signed bytes: continuations 80…BF are below C0, two-byte leads C2…DF lie between C1 and E0.
  const unsigned continuation =
      unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(chunk, _mm_set1_epi8(int8_t(0xC0)))));
  const unsigned lead = unsigned(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8(int8_t(0xC1))),
                    _mm_cmplt_epi8(chunk, _mm_set1_epi8(int8_t(0xE0))))));
  const unsigned ascii = ~high & 0xFFFF;
  if ((ascii | lead | continuation) != 0xFFFF || continuation != ((lead << 1) & 0xFFFF)) return 0;
  const unsigned keep = (ascii | continuation) & ((1u << count) - 1);
  const __m128i prev = _mm_slli_si128(chunk, 1);
  w = storeEnds(_mm_unpacklo_epi8(chunk, zero), _mm_unpacklo_epi8(prev, zero), keep & 0xFF, w);
  w = storeEnds(_mm_unpackhi_epi8(chunk, zero), _mm_unpackhi_epi8(prev, zero), keep >> 8, w);
  return count - (lead >> 15);
}

// Every write stays within the room promised: before a block at byte i at most i units are
// written, and a block stores at most 16 more.
__attribute__((target("ssse3"))) size_t decodeBlocks(std::string_view utf8, uint8_t* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  uint8_t* w = out;
  size_t i = 0;
  while (i < n) {
    __m128i chunk;
    size_t count = 16;
    if (i + 16 <= n) {
      chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    } else {
      alignas(16) uint8_t tail[16] = {};
      std::memcpy(tail, in + i, n - i);
      chunk = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      count = n - i;
    }
    if (const size_t used = decodeBlock(chunk, count, w)) {
      i += used;
      continue;
    }
    // Something else in the block: its ASCII start, then one character on its own.
    const __m128i zero = _mm_setzero_si128();
    const size_t run = size_t(std::countr_zero(unsigned(_mm_movemask_epi8(chunk))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), _mm_unpackhi_epi8(chunk, zero));
    w += 2 * run;
    i += run;
    decodeOne(utf8, i, w);
  }
  return size_t(w - out) / 2;
}

bool canDecodeBlocks() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

const bool kDecodeBlocks = canDecodeBlocks();

#endif

}  // namespace

size_t decodeUtf8(std::string_view utf8, uint8_t* out) {
#if JET_UTF8_BLOCKS
  if (kDecodeBlocks) return decodeBlocks(utf8, out);
#endif
  return decodeEach(utf8, out);
}

}  // namespace jet
