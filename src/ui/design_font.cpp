#include "ui/design_font.h"

#include <QStringList>
#include <cstdlib>

namespace ui {

namespace {

// Stand-ins close in width and look: Verdana and the sans bitmap face are wide humanist
// sans serifs, like DejaVu Sans; the serif bitmap face is closest to DejaVu Serif.
QStringList withStandIns(const QString& family) {
  if (family == "MS Serif" || family == "Times New Roman")
    return {family, "DejaVu Serif", "Liberation Serif", "serif"};
  return {family, "DejaVu Sans", "Liberation Sans", "sans-serif"};
}

}  // namespace

QFont designFont(const QString& family, int height, bool bold) {
  QFont font;
  font.setFamilies(withStandIns(family));
  font.setPixelSize(std::abs(height));
  font.setBold(bold);
  // Layout positions are in whole pixels: hinting keeps the text within them.
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

}  // namespace ui
