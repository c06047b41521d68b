#include "ui/message_images.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

constexpr int kPicture = 48;
constexpr int kGlyph = 16;

const QColor kInfoBlue(0, 70, 200);
const QColor kOutline(90, 90, 90);
// Pure white is the pictures' background, which the dialog leaves out: white parts of a
// picture are drawn a shade off it.
const QColor kAlmostWhite(252, 252, 252);
const QColor kTickGreen(0, 150, 40);
const QColor kDarkGreen(0, 100, 30);
const QColor kRed(210, 20, 20);
const QColor kCyan(0, 170, 200);

// A speech bubble with its tail at the lower left, filled almost white.
void drawBubble(QPainter& p) {
  QPainterPath bubble;
  bubble.addEllipse(QRectF(4, 4, 40, 32));
  QPainterPath tail;
  tail.moveTo(12, 30);
  tail.lineTo(8, 44);
  tail.lineTo(22, 34);
  tail.closeSubpath();
  p.setPen(QPen(kOutline, 1.5));
  p.setBrush(kAlmostWhite);
  p.drawPath(bubble.united(tail));
}

void drawCentredText(QPainter& p, const QRectF& box, const QString& text, const QColor& color,
                     int pixelSize, const QString& family = "DejaVu Serif") {
  QFont font(family);
  font.setPixelSize(pixelSize);
  font.setBold(true);
  p.setFont(font);
  p.setPen(color);
  p.drawText(box, Qt::AlignCenter, text);
}

void drawInformation(QPainter& p) {
  drawBubble(p);
  drawCentredText(p, QRectF(4, 4, 40, 32), "i", kInfoBlue, 26);
}

void drawWarning(QPainter& p) {
  QPainterPath triangle;
  triangle.moveTo(24, 4);
  triangle.lineTo(45, 42);
  triangle.lineTo(3, 42);
  triangle.closeSubpath();
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(255, 215, 0));
  p.drawPath(triangle);
  drawCentredText(p, QRectF(3, 14, 42, 28), "!", Qt::black, 26, "DejaVu Sans");
}

void drawQuestion(QPainter& p) {
  drawBubble(p);
  drawCentredText(p, QRectF(4, 4, 40, 32), "?", kInfoBlue, 26, "DejaVu Sans");
}

void drawError(QPainter& p) {
  p.setPen(QPen(QColor(140, 0, 0), 1.5));
  p.setBrush(kRed);
  p.drawEllipse(QRectF(4, 4, 40, 40));
  p.setPen(QPen(kAlmostWhite, 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16, 16), QPointF(32, 32));
  p.drawLine(QPointF(32, 16), QPointF(16, 32));
}

// ---- glyphs ----

void tick(QPainter& p, const QPointF& at, double scale, const QColor& color) {
  p.setPen(QPen(color, 2.2 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(at + QPointF(0, 5) * scale);
  path.lineTo(at + QPointF(4, 9) * scale);
  path.lineTo(at + QPointF(12, 0) * scale);
  p.drawPath(path);
}

void drawGlyphOk(QPainter& p) {
  tick(p, QPointF(2, 3), 1.0, kTickGreen);
}

void drawGlyphCancel(QPainter& p) {
  p.setPen(QPen(kRed, 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void drawGlyphHelp(QPainter& p) {
  QFont font("DejaVu Sans");
  font.setPixelSize(15);
  font.setBold(true);
  p.setFont(font);
  p.setPen(kCyan);
  p.drawText(QRectF(0, 0, kGlyph, kGlyph), Qt::AlignCenter, "?");
}

void drawGlyphNo(QPainter& p) {
  p.setPen(QPen(kRed, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2, 2, 12, 12));
  p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
}

void drawGlyphClose(QPainter& p) {
  // A green door, open, with a cyan arrow going in.
  p.setPen(QPen(kDarkGreen, 1));
  p.setBrush(QColor(60, 170, 60));
  p.drawRect(QRectF(8.5, 1.5, 6, 13));
  p.setBrush(QColor(20, 110, 20));
  p.drawPolygon(
      QPolygonF({QPointF(8.5, 1.5), QPointF(12, 3), QPointF(12, 15), QPointF(8.5, 14.5)}));
  p.setPen(QPen(kCyan, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(1.5, 8), QPointF(9, 8));
  p.drawPolyline(QPolygonF({QPointF(6, 5), QPointF(9, 8), QPointF(6, 11)}));
}

void drawGlyphAbort(QPainter& p) {
  p.setPen(QPen(QColor(150, 0, 0), 1));
  p.setBrush(kRed);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  // A curved arrow turning back.
  p.setPen(QPen(kAlmostWhite, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4.5, 4.5, 7, 7), 90 * 16, 270 * 16);
  p.setBrush(kAlmostWhite);
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({QPointF(7, 2.5), QPointF(10, 4.5), QPointF(7, 6.5)}));
}

void drawGlyphRetry(QPainter& p) {
  // Two arrows chasing each other round a circle.
  p.setPen(QPen(kTickGreen, 2, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  const QRectF ring(3, 3, 10, 10);
  p.drawArc(ring, 20 * 16, 140 * 16);
  p.drawArc(ring, 200 * 16, 140 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(kTickGreen);
  p.drawPolygon(QPolygonF({QPointF(2, 7), QPointF(6, 7), QPointF(4, 10.5)}));
  p.drawPolygon(QPolygonF({QPointF(10, 9), QPointF(14, 9), QPointF(12, 5.5)}));
}

void drawGlyphIgnore(QPainter& p) {
  // A walking figure: head, body, arms and striding legs.
  p.setPen(Qt::NoPen);
  p.setBrush(kTickGreen);
  p.drawEllipse(QRectF(7, 0.5, 3.5, 3.5));
  p.setPen(QPen(kTickGreen, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(8.5, 5), QPointF(7.5, 10));
  p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(6.5, 5.5), QPointF(8.5, 5)}));
  p.drawPolyline(QPolygonF({QPointF(8.5, 5), QPointF(10.5, 7), QPointF(12.5, 8)}));
  p.drawPolyline(QPolygonF({QPointF(7.5, 10), QPointF(5.5, 12.5), QPointF(3.5, 14.5)}));
  p.drawPolyline(QPolygonF({QPointF(7.5, 10), QPointF(9.5, 12), QPointF(10.5, 15)}));
}

void drawGlyphAll(QPainter& p) {
  tick(p, QPointF(0.5, 2), 0.75, kTickGreen);
  tick(p, QPointF(5.5, 6), 0.75, kTickGreen);
}

using Draw = void (*)(QPainter&);

QPixmap paint(int size, const QColor& background, Draw draw) {
  QPixmap pixmap(size, size);
  pixmap.fill(background);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  draw(p);
  return pixmap;
}

}  // namespace

QPixmap messagePicture(uint8_t kind) {
  static constexpr Draw kDraw[kMessagePictureCount] = {drawInformation, drawWarning, drawQuestion,
                                                       drawError};
  if (kind >= kMessagePictureCount) return {};
  return paint(kPicture, Qt::white, kDraw[kind]);
}

QPixmap buttonGlyph(uint8_t kind) {
  static constexpr Draw kDraw[kButtonGlyphCount] = {
      drawGlyphOk,    drawGlyphCancel, drawGlyphHelp,  drawGlyphOk,     drawGlyphNo,
      drawGlyphClose, drawGlyphAbort,  drawGlyphRetry, drawGlyphIgnore, drawGlyphAll};
  if (kind >= kButtonGlyphCount) return {};
  return paint(kGlyph, Qt::transparent, kDraw[kind]);
}

}  // namespace ui
