// UTF-8 to UTF-16, the step every text takes on its way into a row or an index key.
//
// The result is exactly that of decoding with nextCodePoint (value.h) one code point at a time:
// invalid sequences become U+FFFD, and the generalised UTF-8 of a lone surrogate becomes that
// surrogate. Sixteen bytes of ASCII, or of ASCII mixed with two-byte sequences (Latin letters
// with diacritics, Greek, Cyrillic), are decoded at a time where the processor allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jet {

// Room beyond utf8.size() units that decodeUtf8 may write over (but never counts).
inline constexpr size_t kUtf8DecodeSlack = 16;

// Writes the UTF-16 code units of `utf8` to `out` as little-endian byte pairs and returns how many
// units there are. `out` must have room for utf8.size() + kUtf8DecodeSlack units: a text never
// has more units than bytes, and the slack lets whole blocks be stored.
size_t decodeUtf8(std::string_view utf8, uint8_t* out);

}  // namespace jet
