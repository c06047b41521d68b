// SHA-256 (FIPS 180-4), enough to recompute the row hashes that describe the catalogue fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace toolstest {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::array<uint8_t, 32> finish();
  // Lower-case hex of the digest; the object is spent afterwards.
  std::string hexDigest();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

std::string sha256Hex(std::string_view bytes);

}  // namespace toolstest
