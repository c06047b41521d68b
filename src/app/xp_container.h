// An XP-style container: a panel in one colour with a bound line along its bottom edge, whose
// painting and mouse handling are left to the window that owns it (its events).
#pragma once

#include <QWidget>
#include <functional>

#include "ui/tcolor.h"

class XPContainer : public QWidget {
 public:
  explicit XPContainer(QWidget* parent = nullptr);

  void setColor(ui::TColor color);
  void setBoundLineColor(ui::TColor color);

  // OnPaint: raised after the container has filled its area and drawn its bound line, with
  // a clear brush and the container's font on the painter.
  std::function<void(QPainter& canvas, const QRect& area)> onPaint;
  std::function<void(QMouseEvent*)> onMouseDown;
  std::function<void(QMouseEvent*)> onMouseMove;
  std::function<void(QMouseEvent*)> onMouseUp;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ui::TColor color_ = ui::kClBtnFace;
  ui::TColor boundLine_ = ui::kClBlack;
};
