// A bevel drawn as one etched line along its top edge (a dark line over a light one), as the
// platform's top-line bevel shape looks.
#pragma once

#include <QWidget>

namespace ui {

class TopLineBevel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
