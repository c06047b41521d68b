// Text as Jet stores it, decoded straight into UTF-8.
//
// Jet 4 keeps text as UTF-16LE, or "compressed": FF FE, then one byte per character (its low
// byte, the high byte being 0), where a 00 byte switches between one-byte and two-byte runs. A
// lone surrogate is kept as its generalised UTF-8 form, as utf16ToUtf8 does.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace jet {

inline constexpr uint8_t kCompressedTextMark0 = 0xFF;
inline constexpr uint8_t kCompressedTextMark1 = 0xFE;

// Replaces `out` with the UTF-8 of UTF-16LE `bytes` (an odd last byte is ignored; the caller
// decides whether that is corrupt).
void decodeUtf16Le(std::span<const uint8_t> bytes, std::string& out);
// Replaces `out` with the UTF-8 of a stored text value, compressed or not. Compression is
// recognised by its FF FE mark whatever the column's flag says: Access has been seen to
// compress values of columns without the flag.
void decodeStoredText(std::span<const uint8_t> bytes, std::string& out);
bool isCompressedText(std::span<const uint8_t> bytes);

}  // namespace jet
