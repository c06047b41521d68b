#include "ui/tcolor.h"

namespace ui {

namespace {

constexpr TColor kSystemBit = 0x80000000;

struct SystemColor {
  uint32_t index;
  TColor value;
};

// The standard Windows scheme for the system colours the program's layouts use.
constexpr SystemColor kSystemColors[] = {
    {5, 0x00FFFFFF},   // COLOR_WINDOW
    {8, 0x00000000},   // COLOR_WINDOWTEXT
    {15, 0x00F0F0F0},  // COLOR_BTNFACE
    {16, 0x00A0A0A0},  // COLOR_BTNSHADOW
    {18, 0x00000000},  // COLOR_BTNTEXT
    {20, 0x00FFFFFF},  // COLOR_BTNHIGHLIGHT
    {21, 0x00696969},  // COLOR_3DDKSHADOW
    {22, 0x00E3E3E3},  // COLOR_3DLIGHT
};

QColor fromColorRef(TColor c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

QColor toQColor(TColor color) {
  if (color & kSystemBit) {
    for (const auto& s : kSystemColors)
      if (s.index == (color & 0xFF)) return fromColorRef(s.value);
    return fromColorRef(0);
  }
  return fromColorRef(color);
}

TColor fromQColor(const QColor& color) {
  return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
         (static_cast<TColor>(color.blue()) << 16);
}

}  // namespace ui
