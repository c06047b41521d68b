// Little-endian encoding and decoding, and a bounds-checked view of bytes read from a file.
//
// All multi-byte numbers in a Jet file are little-endian unless a structure says otherwise (index
// keys are big-endian and are encoded in index_key.cpp). Code that decodes file structures reads
// through ByteReader, which throws a kCorrupt jet::Error instead of reading past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "jet/error.h"

namespace jet {

inline uint16_t decodeU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t decodeU24(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)); }
inline uint32_t decodeU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t decodeU64(const uint8_t* p) {
  return uint64_t(decodeU32(p)) | (uint64_t(decodeU32(p + 4)) << 32);
}
inline double decodeDouble(const uint8_t* p) {
  uint64_t bits = decodeU64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline float decodeFloat(const uint8_t* p) {
  uint32_t bits = decodeU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline void encodeU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void encodeU24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
inline void encodeU32(uint8_t* p, uint32_t v) {
  encodeU16(p, uint16_t(v));
  encodeU16(p + 2, uint16_t(v >> 16));
}
inline void encodeU64(uint8_t* p, uint64_t v) {
  encodeU32(p, uint32_t(v));
  encodeU32(p + 4, uint32_t(v >> 32));
}
inline void encodeDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  encodeU64(p, bits);
}
inline void encodeFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof f);
  encodeU32(p, bits);
}

// A window on bytes taken from a file. Every access is checked against the window; a failed
// check throws kCorrupt with `context` (e.g. "kino.mdb: table FILMY, page 42") and what was read.
class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> bytes, std::string context)
      : bytes_(bytes), context_(std::move(context)) {}

  size_t size() const { return bytes_.size(); }
  const std::string& context() const { return context_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  uint8_t u8(size_t at, const char* what) const { return *check(at, 1, what); }
  uint16_t u16(size_t at, const char* what) const { return decodeU16(check(at, 2, what)); }
  uint32_t u24(size_t at, const char* what) const { return decodeU24(check(at, 3, what)); }
  uint32_t u32(size_t at, const char* what) const { return decodeU32(check(at, 4, what)); }
  std::span<const uint8_t> slice(size_t at, size_t length, const char* what) const {
    return {check(at, length, what), length};
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw Error(ErrorCode::kCorrupt, context_ + ": " + what);
  }

 private:
  const uint8_t* check(size_t at, size_t length, const char* what) const {
    if (at > bytes_.size() || length > bytes_.size() - at) {
      fail(std::string(what) + " lies outside its structure (offset " + std::to_string(at) +
           ", " + std::to_string(length) + " bytes of " + std::to_string(bytes_.size()) + ")");
    }
    return bytes_.data() + at;
  }

  std::span<const uint8_t> bytes_;
  std::string context_;
};

}  // namespace jet
