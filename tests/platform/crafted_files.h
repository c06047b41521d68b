// Program files made up for tests: an ELF file with one named section and a PE file with a
// resource directory holding an RT_VERSION entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace crafted {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes& b, size_t at, uint64_t v, size_t width) {
  if (b.size() < at + width) b.resize(at + width, 0);
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBytes(Bytes& b, size_t at, const Bytes& what) {
  if (b.size() < at + what.size()) b.resize(at + what.size(), 0);
  std::memcpy(b.data() + at, what.data(), what.size());
}

// A little-endian ELF64 file with a section-name table and one section `name` holding `data`.
inline Bytes elfWithSection(const std::string& name, const Bytes& data) {
  const std::string names = std::string("\0.shstrtab\0", 11) + name + '\0';
  constexpr size_t kHeader = 64, kEntry = 64;
  const size_t namesAt = kHeader, dataAt = namesAt + names.size();
  const size_t tableAt = (dataAt + data.size() + 7) & ~size_t{7};
  Bytes b(kHeader, 0);
  putBytes(b, 0, {0x7F, 'E', 'L', 'F', 2, 1, 1});
  put(b, 0x28, tableAt, 8);
  put(b, 0x3A, kEntry, 2);
  put(b, 0x3C, 3, 2);
  put(b, 0x3E, 1, 2);
  putBytes(b, namesAt, Bytes(names.begin(), names.end()));
  putBytes(b, dataAt, data);
  b.resize(tableAt + 3 * kEntry, 0);
  auto section = [&](size_t index, uint32_t nameAt, uint32_t type, size_t at, size_t size) {
    const size_t h = tableAt + index * kEntry;
    put(b, h + 0, nameAt, 4);
    put(b, h + 4, type, 4);
    put(b, h + 0x18, at, 8);
    put(b, h + 0x20, size, 8);
  };
  section(1, 1, 3, namesAt, names.size());
  section(2, 11, 1, dataAt, data.size());
  return b;
}

// A PE32 file (PE32+ when `plus`) whose resource section holds an RT_VERSION entry with `block`
// (or no version type at all when `type` is another resource type).
inline Bytes peWithVersion(const Bytes& block, uint32_t type = 16, bool plus = false) {
  constexpr size_t kPeAt = 0x40, kRawAt = 0x200;
  // The 64-bit header's stack and heap sizes are 8 bytes each: its directories come 16 later.
  const size_t optionalSize = plus ? 240 : 224, directoriesAt = plus ? 112 : 96;
  constexpr uint32_t kRva = 0x1000;
  Bytes b(kRawAt, 0);
  b[0] = 'M', b[1] = 'Z';
  put(b, 0x3C, kPeAt, 4);
  putBytes(b, kPeAt, {'P', 'E', 0, 0});
  const size_t coff = kPeAt + 4;
  put(b, coff + 0, 0x14C, 2);
  put(b, coff + 2, 1, 2);
  put(b, coff + 16, optionalSize, 2);
  const size_t opt = coff + 20;
  put(b, opt + 0, plus ? 0x20B : 0x10B, 2);
  put(b, opt + directoriesAt - 4, 16, 4);
  put(b, opt + directoriesAt + 2 * 8, kRva, 4);
  const size_t sec = opt + optionalSize;
  putBytes(b, sec, {'.', 'r', 's', 'r', 'c'});
  // Resource tree: type dir at 0, name dir at 0x18, language dir at 0x30, data entry at 0x48.
  Bytes rsrc(0x58, 0);
  auto dir = [&](size_t at, uint32_t id, uint32_t target) {
    put(rsrc, at + 14, 1, 2);
    put(rsrc, at + 16, id, 4);
    put(rsrc, at + 20, target, 4);
  };
  dir(0x00, type, 0x80000000u | 0x18);
  dir(0x18, 1, 0x80000000u | 0x30);
  dir(0x30, 0x415, 0x48);
  put(rsrc, 0x48, kRva + 0x58, 4);
  put(rsrc, 0x4C, block.size(), 4);
  putBytes(rsrc, 0x58, block);
  put(b, sec + 8, rsrc.size(), 4);
  put(b, sec + 12, kRva, 4);
  put(b, sec + 16, rsrc.size(), 4);
  put(b, sec + 20, kRawAt, 4);
  putBytes(b, kRawAt, rsrc);
  return b;
}

}  // namespace crafted
