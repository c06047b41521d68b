// File search in the manner of the Windows one: a folder and a name mask with "*" and "?",
// matched without regard to letter case, each entry reported with Windows attribute bits.
//
// Linux has no such attributes, so they are derived from what the file system does know:
// hidden = the name begins with a dot, read-only = the owner may not write it, archive = a
// regular file, system = anything that is neither a regular file nor a directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr uint32_t kFaReadOnly = 0x01;
inline constexpr uint32_t kFaHidden = 0x02;
inline constexpr uint32_t kFaSysFile = 0x04;
inline constexpr uint32_t kFaVolumeId = 0x08;
inline constexpr uint32_t kFaDirectory = 0x10;
inline constexpr uint32_t kFaArchive = 0x20;
inline constexpr uint32_t kFaAnyFile = 0x3F;

struct SearchRec {
  std::string name;  // without the folder
  uint32_t attr = 0;
};

// True when `name` matches `mask` ("*" any run of characters, "?" one character); ASCII
// letters compare without regard to case, every other byte exactly.
bool matchesMask(std::string_view name, std::string_view mask);

// The attribute bits of one entry; nullopt when the entry cannot be examined.
std::optional<uint32_t> attributesOf(const std::filesystem::path& entry);

// Every entry of the folder part of `pattern` (everything up to its last "/") whose name
// matches the rest, in the order the file system yields them. An entry carrying hidden,
// system, volume or directory bits that `attrMask` lacks is left out, as the Windows search
// does. nullopt when the search cannot start (no such folder, no right to read it); an empty
// list when it started and found nothing.
std::optional<std::vector<SearchRec>> findFiles(const std::string& pattern, uint32_t attrMask);

}  // namespace win
