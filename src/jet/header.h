// Page 0 of a Jet file: the format check and the database header.
//
// Page 0 is the only page read before the format is known, so every refusal of a file that is
// not ours (another format, another Jet version, an encrypted database, a truncated copy)
// happens here, with a message that names the file and what it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "jet/database.h"

namespace jet {

// Format codes at offset 0x14 of page 0.
inline constexpr uint32_t kFormatJet3 = 0;
inline constexpr uint32_t kFormatJet4 = 1;
inline constexpr uint32_t kFormatAce12 = 2;  // Access 2007 (.accdb)
inline constexpr uint32_t kFormatAce14 = 3;  // Access 2010 and later (.accdb)

// Size of the area from 0x18 that is masked with the fixed RC4 key stream.
inline constexpr size_t kHeaderMaskedLength = 128;

// Layout of page 0. The area from kMaskedOffset is stored XORed with the key stream of
// kMaskKey; the fields inside it are given as offsets in the page.
namespace page0 {
inline constexpr size_t kMagicOffset = 0x00;      // 00 01 00 00
inline constexpr size_t kSignatureOffset = 0x04;  // "Standard Jet DB\0" or "Standard ACE DB\0"
inline constexpr size_t kFormatOffset = 0x14;
inline constexpr size_t kMaskedOffset = 0x18;
inline constexpr size_t kMaskedPrologueOffset = 0x18;
inline constexpr size_t kCodePageOffset = 0x3C;
inline constexpr size_t kDatabaseKeyOffset = 0x3E;
inline constexpr size_t kPasswordOffset = 0x42;
inline constexpr size_t kPasswordLength = 40;
inline constexpr size_t kEngineBuildOffset = 0x6A;
inline constexpr size_t kSortOrderOffset = 0x6E;  // locale id (2), 0, version (1)
inline constexpr size_t kCreationDateOffset = 0x72;
inline constexpr size_t kUnmaskedWordOffset = 0x98;
inline constexpr size_t kVersionTextOffset = 0x9C;
inline constexpr size_t kTrailerOffset = 0xE00;  // 256 little-endian words up to the page end

inline constexpr std::array<uint8_t, 4> kMagic = {0x00, 0x01, 0x00, 0x00};
inline constexpr char kJetSignature[] = "Standard Jet DB";
inline constexpr char kAceSignature[] = "Standard ACE DB";
inline constexpr std::array<uint8_t, 4> kMaskKey = {0xC7, 0xDA, 0x39, 0x6B};
}  // namespace page0

// XORs `bytes` with the RC4 key stream of `key` (applying it twice restores the input).
void rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> bytes);

// Whether `head`, the first bytes of a file, agree with the magic number and with the Jet or the
// ACE signature of a database header for as far as they go (the magic at least). A whole page 0
// passes only with both in full.
bool beginsAsDatabaseHeader(std::span<const uint8_t> head);

// Decodes and checks page 0. `fileSize` is the length of the whole file, for the size checks.
// An incomplete last page (a copy cut short) is tolerated read-only, where the pages before it
// can still be read and any reference to the missing one fails; read-write it is refused, since
// pages appended after it would land at the wrong offsets.
// Throws kNotJet, kUnsupported or kCorrupt, each naming `path` and the problem.
Header decodeHeader(std::span<const uint8_t> page0, uint64_t fileSize, OpenMode mode,
                    const std::string& path);

}  // namespace jet
