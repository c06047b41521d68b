#include "platform/win/version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/crafted_files.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using crafted::Bytes;
using crafted::elfWithSection;
using crafted::peWithVersion;
using crafted::put;

win::VersionResource resource(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  win::VersionResource r;
  r.fileVersion[0] = a, r.fileVersion[1] = b, r.fileVersion[2] = c, r.fileVersion[3] = d;
  r.strings = {{"FileVersion", "x"}, {"Comments", "Patch modyfikujący bazy."}};
  return r;
}

// Each test writes into a folder of its own: ctest runs tests as parallel processes.
fs::path write(const std::string& name, const Bytes& bytes) {
  static const fs::path dir = testsupport::scratchDir(
      std::string("version_info_") + testing::UnitTest::GetInstance()->current_test_info()->name());
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string versionText(const fs::path& file) {
  const auto block = win::readFileVersionInfo(file);
  if (block.empty()) return "(none)";
  const auto fixed = win::queryFixedFileInfo(block);
  if (!fixed) return "(no root)";
  return std::to_string(fixed->fileVersionMS >> 16) + "." +
         std::to_string(fixed->fileVersionMS & 0xFFFF) + "." +
         std::to_string(fixed->fileVersionLS >> 16) + "." +
         std::to_string(fixed->fileVersionLS & 0xFFFF);
}

TEST(VersionInfo, BuiltBlockReadsBackWithItsTexts) {
  const auto block = win::buildVersionInfo(resource(1, 2, 6, 7));
  ASSERT_EQ(block.size() % 2, 0u);
  EXPECT_EQ(block[0] | (block[1] << 8), static_cast<int>(block.size()));
  const auto fixed = win::queryFixedFileInfo(block);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->fileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->fileVersionLS, 0x00060007u);
  EXPECT_EQ(win::queryString(block, "041504E2", "Comments"), "Patch modyfikujący bazy.");
  EXPECT_EQ(win::queryString(block, "041504E2", "FileVersion"), "x");
  EXPECT_FALSE(win::queryString(block, "041504E2", "ProductName"));
  EXPECT_FALSE(win::queryString(block, "040904B0", "Comments"));
}

TEST(VersionInfo, FoundInElfSectionAndPeResources) {
  const auto block = win::buildVersionInfo(resource(1, 2, 6, 7));
  EXPECT_EQ(versionText(write("elf", elfWithSection(win::kElfSection, block))), "1.2.6.7");
  EXPECT_EQ(versionText(write("pe", peWithVersion(block))), "1.2.6.7");
  EXPECT_EQ(versionText(write("pe64", peWithVersion(block, 16, true))), "1.2.6.7");
  const auto wide = win::buildVersionInfo(resource(65535, 0, 65535, 1));
  EXPECT_EQ(versionText(write("elf_wide", elfWithSection(win::kElfSection, wide))),
            "65535.0.65535.1");
  EXPECT_EQ(versionText(write("pe_wide", peWithVersion(wide))), "65535.0.65535.1");
}

TEST(VersionInfo, FilesWithoutABlockGiveNone) {
  const auto block = win::buildVersionInfo(resource(1, 2, 6, 7));
  const Bytes elf = elfWithSection(win::kElfSection, block);
  const Bytes pe = peWithVersion(block);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"empty", Bytes{}},
      {"elf_other_section", elfWithSection(".data", block)},
      {"pe_other_resource", peWithVersion(block, 3)},
      {"elf_header_only", Bytes(elf.begin(), elf.begin() + 64)},
      {"pe_headers_only", Bytes(pe.begin(), pe.begin() + 0x180)},
      {"mz_only", Bytes{'M', 'Z'}},
  };
  for (const auto& c : cases) EXPECT_EQ(versionText(write(c.name, c.bytes)), "(none)") << c.name;
  EXPECT_EQ(versionText("/nonexistent/file"), "(none)");
  // Near misses: a section whose name only begins or ends like ours, one that holds no bytes
  // in the file, a PE signature that is not "PE\0\0", a header whose directory count stops
  // before the resource directory, and a version type whose entry is no folder of names.
  const std::string ours = win::kElfSection;
  Bytes noBits = elf;
  const size_t table = noBits[0x28] | (noBits[0x29] << 8);
  put(noBits, table + 2 * 64 + 4, 8, 4);
  Bytes badSignature = pe;
  put(badSignature, 0x42, 1, 1);
  Bytes typeNotAFolder = pe;
  put(typeNotAFolder, 0x200 + 20, 0x18, 4);
  Bytes twoDirectories = pe;
  put(twoDirectories, 0x40 + 4 + 20 + 92, 2, 4);
  const struct {
    const char* name;
    Bytes bytes;
  } nearMisses[] = {
      {"elf_longer_name", elfWithSection(ours + "x", block)},
      {"elf_shorter_name", elfWithSection(ours.substr(0, ours.size() - 1), block)},
      {"elf_no_bits", noBits},
      {"pe_bad_signature", badSignature},
      {"pe_two_directories", twoDirectories},
      {"pe_type_entry_not_a_folder", typeNotAFolder},
  };
  for (const auto& c : nearMisses)
    EXPECT_EQ(versionText(write(c.name, c.bytes)), "(none)") << c.name;
}

TEST(VersionInfo, UnreadableRootBlockIsToldApart) {
  auto block = win::buildVersionInfo(resource(1, 2, 6, 7));
  // Root node: header 6 bytes, key "VS_VERSION_INFO" with its 0 (32 bytes), padding to 40.
  constexpr size_t kValueLengthAt = 2, kSignatureAt = 40;
  auto noValue = block;
  put(noValue, kValueLengthAt, 0, 2);
  auto badSignature = block;
  put(badSignature, kSignatureAt, 0x12345678, 4);
  auto tooLong = block;
  put(tooLong, 0, block.size() + 100, 2);
  for (const auto& [name, bytes] :
       {std::pair{"no_value", noValue}, std::pair{"bad_signature", badSignature},
        std::pair{"too_long", tooLong}}) {
    EXPECT_EQ(
        versionText(write(std::string("elf_") + name, elfWithSection(win::kElfSection, bytes))),
        "(no root)")
        << name;
    EXPECT_EQ(versionText(write(std::string("pe_") + name, peWithVersion(bytes))), "(no root)")
        << name;
  }
}

TEST(VersionInfo, TextsOfEveryUtf8LengthReadBack) {
  win::VersionResource r;
  r.strings = {
      {"Plain", "Zażółć gęślą jaźń"}, {"ThreeBytes", "Film – 20 € ✓"}, {"FourBytes", "🎬 Kino 𝄞"}};
  const auto block = win::buildVersionInfo(r);
  for (const auto& [name, text] : r.strings)
    EXPECT_EQ(win::queryString(block, "041504E2", name), text) << name;
}

TEST(VersionInfo, ProductVersionAndTranslationAreTheirOwn) {
  auto r = resource(1, 2, 6, 7);
  const uint16_t product[4] = {3, 4, 5, 8};
  std::copy(std::begin(product), std::end(product), r.productVersion);
  const auto block = win::buildVersionInfo(r);
  const auto fixed = win::queryFixedFileInfo(block);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->fileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->fileVersionLS, 0x00060007u);
  EXPECT_EQ(fixed->productVersionMS, 0x00030004u);
  EXPECT_EQ(fixed->productVersionLS, 0x00050008u);

  // VarFileInfo's "Translation" holds the language, then the code page, of the string table.
  const std::u16string key = u"Translation";
  Bytes pattern;
  for (char16_t c : key) pattern.push_back(static_cast<uint8_t>(c)), pattern.push_back(0);
  pattern.push_back(0), pattern.push_back(0);
  const auto found = std::search(block.begin(), block.end(), pattern.begin(), pattern.end());
  ASSERT_NE(found, block.end());
  const size_t node = static_cast<size_t>(found - block.begin()) - 6;
  const size_t value = node + ((6 + pattern.size() + 3) & ~size_t{3});
  ASSERT_LE(value + 4, block.size());
  EXPECT_EQ(block[node + 2] | (block[node + 3] << 8), 4);
  EXPECT_EQ(block[value] | (block[value + 1] << 8), r.language);
  EXPECT_EQ(block[value + 2] | (block[value + 3] << 8), r.codePage);
}

// The resource section's place in memory is found by its virtual size or, where a linker left
// that 0 or short, by its size in the file.
TEST(VersionInfo, PeSectionSizesEitherWayLocateTheResources) {
  const auto block = win::buildVersionInfo(resource(1, 2, 6, 7));
  constexpr size_t kSectionAt = 0x40 + 4 + 20 + 224;
  auto noVirtualSize = peWithVersion(block);
  put(noVirtualSize, kSectionAt + 8, 0, 4);
  auto shortRawSize = peWithVersion(block);
  put(shortRawSize, kSectionAt + 16, 0x10, 4);
  EXPECT_EQ(versionText(write("pe_no_virtual_size", noVirtualSize)), "1.2.6.7");
  EXPECT_EQ(versionText(write("pe_short_raw_size", shortRawSize)), "1.2.6.7");
}

}  // namespace
