/*
 * Paints a widget's top two pixel rows in fixed-scheme system colours, whatever the desktop theme.
 */
#include "ui/top_line_bevel.h"

#include <QPainter>

#include "ui/tcolor.h"

namespace ui {

void TopLineBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(toQColor(0x80000010));  // COLOR_BTNSHADOW
  // Both end points are drawn, so a width of 100 ends at x = 99.
  painter.drawLine(0, 0, width() - 1, 0);
  painter.setPen(toQColor(0x80000014));  // COLOR_BTNHIGHLIGHT
  painter.drawLine(0, 1, width() - 1, 1);
}

}  // namespace ui
