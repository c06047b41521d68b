// Colours as the program's layouts give them: a 32-bit TColor, either a COLORREF 0x00BBGGRR
// or, with the top byte 0x80, one of the system colours by its index.
#pragma once

#include <QColor>
#include <cstdint>

namespace ui {

using TColor = uint32_t;

inline constexpr TColor kClBlack = 0x00000000;
inline constexpr TColor kClMaroon = 0x00000080;
inline constexpr TColor kClGreen = 0x00008000;
inline constexpr TColor kClNavy = 0x00800000;
inline constexpr TColor kClRed = 0x000000FF;
inline constexpr TColor kClSilver = 0x00C0C0C0;
inline constexpr TColor kClWhite = 0x00FFFFFF;
inline constexpr TColor kClWindowText = 0x80000008;  // system colour COLOR_WINDOWTEXT
inline constexpr TColor kClBtnFace = 0x8000000F;     // system colour COLOR_BTNFACE
// "Keep the design colour" in colour lists.
inline constexpr TColor kClNone = 0xFFFFFFFF;

// System colours resolve to the Windows standard scheme, so that a layout looks the same
// whatever the desktop's theme is.
QColor toQColor(TColor color);

// The COLORREF of an opaque colour.
TColor fromQColor(const QColor& color);

}  // namespace ui
