// Fonts as the program's layouts name them (a Windows face and a height in pixels), with a
// similar free face in their place when the Windows one is not installed.
#pragma once

#include <QFont>
#include <QString>

namespace ui {

// `height` follows the layouts' convention: negative is the character height in pixels
// (-11 is 8 points at 96 dpi); the pixel size is kept whatever face stands in.
QFont designFont(const QString& family, int height, bool bold = false);

}  // namespace ui
