#include "app/xp_container.h"

#include <QMouseEvent>
#include <QPainter>

XPContainer::XPContainer(QWidget* parent) : QWidget(parent) {}

void XPContainer::setColor(ui::TColor color) {
  color_ = color;
  update();
}

void XPContainer::setBoundLineColor(ui::TColor color) {
  boundLine_ = color;
  update();
}

void XPContainer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ui::toQColor(color_));
  painter.setPen(ui::toQColor(boundLine_));
  painter.drawLine(0, height() - 1, width() - 1, height() - 1);
  if (onPaint) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    onPaint(painter, rect());
  }
}

void XPContainer::mousePressEvent(QMouseEvent* event) {
  if (onMouseDown) onMouseDown(event);
}

void XPContainer::mouseMoveEvent(QMouseEvent* event) {
  if (onMouseMove) onMouseMove(event);
}

void XPContainer::mouseReleaseEvent(QMouseEvent* event) {
  if (onMouseUp) onMouseUp(event);
}
