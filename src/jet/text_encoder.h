// Text as Jet stores it, encoded from UTF-8: the counterpart of text_codec.h.
//
// Access compresses a value (FF FE, then one byte per character) when its column has the
// compression flag, the value has at least 3 characters and every character lies in
// U+0001…U+00FF; otherwise the whole value is plain UTF-16LE. It never writes the mixed form with
// 00 switches. We write it for one kind of value only, a plain one starting with U+FEFF, and then
// refuse a character with a zero low byte (see encodeStoredText).
// Invalid UTF-8 becomes U+FFFD; the generalised UTF-8 of a lone surrogate, which the reader
// produces for one found in a file, becomes that surrogate again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace jet {

// Values shorter than this stay plain even in a compressing column.
inline constexpr size_t kMinCompressedChars = 3;
// No limit on the compressed size (text columns; their length is checked separately).
inline constexpr size_t kNoCompressedLimit = SIZE_MAX;
// Memo values are compressed only while the result stays within this many bytes.
inline constexpr size_t kMemoCompressedLimit = 4096;

// Replaces `out` with the stored bytes of `utf8`. `compress` is the column's flag; a compressed
// form longer than `compressedLimit` bytes is not used. Returns the UTF-16 length. A plain value
// starting with U+FEFF is written in the switching form, since its first bytes would otherwise
// read as the compression mark (kInvalidArgument when that form cannot hold it either).
size_t encodeStoredText(std::string_view utf8, bool compress, size_t compressedLimit,
                        std::vector<uint8_t>& out);

}  // namespace jet
