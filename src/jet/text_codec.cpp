#include "jet/text_codec.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JET_UTF16_BLOCKS 1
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

#if JET_UTF16_BLOCKS

// Eight characters below U+0800 as UTF-8: each 16-bit lane holds a character's first byte low
// and its second high, and a shuffle keeps one byte of an ASCII lane, both of any other. For
// every set of ASCII lanes (bit k for lane k): the shuffle, and how many bytes it keeps.
struct PackTable {
  std::array<std::array<uint8_t, 16>, 256> shuffle;
  std::array<uint8_t, 256> length;
};
constexpr PackTable makePackTable() {
  PackTable table{};
  for (unsigned ascii = 0; ascii < 256; ++ascii) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table.shuffle[ascii][at++] = uint8_t(2 * lane);
      if (!(ascii & (1u << lane))) table.shuffle[ascii][at++] = uint8_t(2 * lane + 1);
    }
    table.length[ascii] = uint8_t(at);
    while (at < 16) table.shuffle[ascii][at++] = 0x80;  // a zero byte
  }
  return table;
}
constexpr PackTable kPack = makePackTable();

// Writes the UTF-8 of the first `count` (1 to 8) of eight units, each of them below U+0800, at
// `w`, which needs room for 16 bytes; returns its length.
__attribute__((target("ssse3"))) inline size_t packUnits(__m128i units, unsigned count, char* w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii =
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(int16_t(0xFF80))), zero);
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
  const __m128i trail =
      _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  const __m128i first = _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, lead));
  const __m128i both = _mm_or_si128(first, _mm_slli_epi16(trail, 8));
  const unsigned lanes = unsigned(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero)));
  const __m128i shuffle =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[lanes].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(both, shuffle));
  // The shuffle puts the lanes in order, so the first `count` take their own bytes only: as many
  // as all eight would with the lanes past them counted as ASCII. (A table rather than popcount,
  // which is a library call on processors without the instruction.)
  return size_t(kPack.length[(lanes | ~((1u << count) - 1)) & 0xFF]) - (8 - count);
}

// The `units` UTF-16LE units at `p`, eight at a time while at least 8 are left, up to the first
// unit of U+0800 or above (three bytes, or half a surrogate pair), which the caller decodes on
// its own. Returns how many units were done, with `w` moved past their UTF-8, which needs room
// for 3 bytes a unit.
__attribute__((target("ssse3"))) size_t unitBlocks(const uint8_t* p, size_t units, char*& w) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  while (i + 8 <= units) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    const unsigned small = unsigned(_mm_movemask_epi8(
        _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(int16_t(0xF800))), zero)));
    const unsigned count = small == 0xFFFF ? 8 : unsigned(std::countr_zero(~small)) / 2;
    if (count > 0) w += packUnits(block, count, w);
    i += count;
    if (count < 8) break;
  }
  return i;
}

// The `n` bytes at `p` of a one-byte run of compressed text (U+0001…U+00FF each), eight at a
// time while at least 8 are left, up to the 00 that ends the run. Returns how many bytes were
// done, with `w` moved past their UTF-8, which needs room for 2 bytes a stored byte.
__attribute__((target("ssse3"))) size_t byteBlocks(const uint8_t* p, size_t n, char*& w) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  while (i + 8 <= n) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
    const unsigned ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & 0xFF;
    const unsigned count = ends == 0 ? 8 : unsigned(std::countr_zero(ends));
    if (count > 0) w += packUnits(_mm_unpacklo_epi8(bytes, zero), count, w);
    i += count;
    if (count < 8) break;
  }
  return i;
}

bool canPackBlocks() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

const bool kPackBlocks = canPackBlocks();

#endif

}  // namespace

// The number of ASCII units among the 8 at `p` (before the first other one), with their bytes
// written at `w`, which must have room for 8 bytes whatever the count.
inline size_t asciiUnits8(const uint8_t* p, char* w) {
#if defined(__SSE2__)
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ascii =
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(int16_t(0xFF80))), _mm_setzero_si128());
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

// The number of ASCII bytes other than NUL among the 16 at `p` (before the first other one),
// with all 16 copied to `w`, which must have room for 16 bytes whatever the count.
inline size_t asciiBytes16(const uint8_t* p, char* w) {
#if defined(__SSE2__)
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), chunk);
  // A top bit set, or a byte equal to zero, ends the run.
  const unsigned other =
      unsigned(_mm_movemask_epi8(_mm_or_si128(chunk, _mm_cmpeq_epi8(chunk, _mm_setzero_si128()))));
  return other == 0 ? 16 : size_t(std::countr_zero(other));
#else
  std::memcpy(w, p, 16);
  for (size_t n = 0; n < 16; ++n)
    if (p[n] == 0 || p[n] >= 0x80) return n;
  return 16;
#endif
}

void decodeUtf16Le(std::span<const uint8_t> bytes, std::string& out) {
  const uint8_t* p = bytes.data();
  size_t units = bytes.size() / 2;
  char* const begin = room(out, 3 * units);  // a unit gives at most 3 bytes, a pair 4 for 2
  char* w = begin;
  for (size_t i = 0; i < units; ++i) {
    // Runs of ASCII, the bulk of most text, go eight characters at a time, and so do runs of
    // characters below U+0800 (the Latin, Greek and Cyrillic letters among them). With 8 units
    // left there are 24 bytes of room, so writing 8 or 16 is always safe.
    while (i + 8 <= units) {
      const size_t ascii = asciiUnits8(p + 2 * i, w);
      w += ascii, i += ascii;
      if (ascii == 8) continue;
#if JET_UTF16_BLOCKS
      if (kPackBlocks) i += unitBlocks(p + 2 * i, units - i, w);
#endif
      break;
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
    // One-byte runs of ASCII, most of a compressed text, go sixteen at a time. Every stored byte
    // so far gave at most two of UTF-8 and the mark none, so with 16 left there is room for 16.
    if (oneByte) {
      while (i + 16 <= n) {
        const size_t ascii = asciiBytes16(p + i, w);
        w += ascii, i += ascii;
        if (ascii == 16) continue;
#if JET_UTF16_BLOCKS
        // Letters of U+0080…U+00FF among them, eight at a time up to a block with a 00 switch.
        if (kPackBlocks) i += byteBlocks(p + i, n - i, w);
#endif
        break;
      }
      if (i >= n) break;
    }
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
