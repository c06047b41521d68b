// The message dialog's pictures, drawn by our own code: four 48 x 48 message pictures on a
// white background (white is what the dialog leaves out when it shows them) and ten 16 x 16
// button glyphs on a transparent background.
#pragma once

#include <QPixmap>
#include <cstdint>

namespace ui {

inline constexpr int kMessagePictureCount = 4;
inline constexpr int kButtonGlyphCount = 10;

// 0 information, 1 warning, 2 question, 3 error; a null pixmap for any other kind.
QPixmap messagePicture(uint8_t kind);

// The glyph of a button kind (0 to 9); a null pixmap for any other kind.
QPixmap buttonGlyph(uint8_t kind);

}  // namespace ui
