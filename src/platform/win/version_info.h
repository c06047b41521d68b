// Version resources: the Windows VS_VERSIONINFO block, read from a program file and written
// for our own.
//
// Where the block lives:
//   - Windows PE files: the RT_VERSION entry of the resource directory, as Windows keeps it;
//   - ELF files (our own program): the whole content of the section kElfSection, which the
//     build fills with a block in the same format.
//
// Block format. Every node of the tree starts at a 4-byte boundary of the block:
//   offset 0  u16  wLength       bytes of the node with its value and children
//          2  u16  wValueLength  value size: bytes for binary values, UTF-16 units for text
//          4  u16  wType         0 binary, 1 text
//          6  u16[] szKey        UTF-16 key with its terminating 0
//          then padding to 4, the value, padding to 4, and the child nodes.
// The root node's key is "VS_VERSION_INFO" and its value the fixed information below;
// "StringFileInfo\<language+code page>\<name>" hold the text entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace win {

inline constexpr const char* kElfSection = ".vs_version_info";
inline constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

// VS_FIXEDFILEINFO, 13 little-endian 32-bit words in this order.
struct FixedFileInfo {
  uint32_t signature = kFixedInfoSignature;
  uint32_t strucVersion = 0x00010000;
  uint32_t fileVersionMS = 0;
  uint32_t fileVersionLS = 0;
  uint32_t productVersionMS = 0;
  uint32_t productVersionLS = 0;
  uint32_t fileFlagsMask = 0x3F;
  uint32_t fileFlags = 0;
  uint32_t fileOS = 0x00040004;  // VOS_NT_WINDOWS32
  uint32_t fileType = 1;         // VFT_APP
  uint32_t fileSubtype = 0;
  uint32_t fileDateMS = 0;
  uint32_t fileDateLS = 0;
};
inline constexpr size_t kFixedFileInfoSize = 13 * 4;

// What our build writes: versions as four 16-bit parts and the text entries (UTF-8).
struct VersionResource {
  uint16_t fileVersion[4] = {0, 0, 0, 0};
  uint16_t productVersion[4] = {0, 0, 0, 0};
  uint16_t language = 0x0415;  // Polish
  uint16_t codePage = 1250;
  std::vector<std::pair<std::string, std::string>> strings;
};

// The block in its on-disk form.
std::vector<uint8_t> buildVersionInfo(const VersionResource& resource);

// The version block of a program file, as GetFileVersionInfo gives it; empty when the file
// cannot be read, is neither PE nor ELF, or carries no block. Never throws.
std::vector<uint8_t> readFileVersionInfo(const std::filesystem::path& file);

// The root block's fixed information ("\"); nullopt when the root node is malformed, has no
// value of the fixed size or a wrong signature.
std::optional<FixedFileInfo> queryFixedFileInfo(std::span<const uint8_t> block);

// A text entry, e.g. queryString(block, "041504E2", "FileDescription"), as UTF-8.
std::optional<std::string> queryString(std::span<const uint8_t> block,
                                       const std::string& languageCodePage,
                                       const std::string& name);

}  // namespace win
