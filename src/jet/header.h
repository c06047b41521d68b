// Page 0 of a Jet file: the format check and the database header.
//
// Page 0 is the only page read before the format is known, so every refusal of a file that is
// not ours (another format, another Jet version, an encrypted database, a truncated copy)
// happens here, with a message that names the file and what it is.
#pragma once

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

// XORs `bytes` with the RC4 key stream of `key` (applying it twice restores the input).
void rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> bytes);

// Decodes and checks page 0. `fileSize` is the length of the whole file, for the size checks.
// An incomplete last page (a copy cut short) is tolerated read-only, where the pages before it
// can still be read and any reference to the missing one fails; read-write it is refused, since
// pages appended after it would land at the wrong offsets.
// Throws kNotJet, kUnsupported or kCorrupt, each naming `path` and the problem.
Header decodeHeader(std::span<const uint8_t> page0, uint64_t fileSize, OpenMode mode,
                    const std::string& path);

}  // namespace jet
