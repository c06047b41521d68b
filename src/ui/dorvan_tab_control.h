// TDorvanPageControl: a page control whose owner-drawn tabs are painted in colours of the
// program's choosing.
//
// Four colours are in play, as on the platform this control was designed for:
//   - the tab brush, with which the tab faces are filled;
//   - the background brush, which fills what no page covers (the strip behind the tabs and
//     the frame);
//   - Color, the control's colour, which the pages take;
//   - the parent's background colour, which the parent-colour mode follows.
// The property setters act at once and in the order they are called, so the order in which
// a layout sets them matters; PageControlColours holds the rules so tests need no window.
#pragma once

#include <QPointer>
#include <QTabBar>
#include <QWidget>
#include <functional>

#include "ui/tcolor.h"

class QStackedWidget;

namespace ui {

// The colour state of the control and the rules of its four properties.
struct PageControlColours {
  // The control's own state, in the order the layout stores it.
  TColor colorTab = 0;
  TColor colorWindow = 0;
  bool equalColor = false;
  bool parentColor = false;
  // The colours the platform keeps, as it starts them: a button-face control on a white
  // canvas brush.
  TColor tabBrush = kClWhite;
  TColor backgroundBrush = kClBtnFace;
  TColor color = kClBtnFace;

  // Color's own setter: a new value also becomes the background brush (and the pages take
  // it); the value it already has changes nothing. Returns whether it changed.
  bool setColor(TColor value);

  void setColorTab(TColor value);
  void setColorWindow(TColor value);
  void setEqualColor(bool value);
  void setParentColor(bool value, TColor parentBrush);
  // The parent's colour changed (or the control was placed or loaded). Returns whether the
  // control follows it and must be laid out and drawn again.
  bool parentColorChanged(TColor parentBrush);
  // Every tab paint brings the brushes back from the flags and colours.
  void prepareTabPaint(TColor parentBrush);
};

enum class TabPosition { tpTop, tpBottom, tpLeft, tpRight };

// Where a tab's caption goes: the tab rectangle, except that the active tab of owner-drawn
// bottom tabs has its caption 2 pixels lower (the rectangle loses 4 pixels at the top).
QRect tabCaptionRect(const QRect& tabRect, bool active, bool ownerDraw, TabPosition position);

class TDorvanPageControl : public QWidget {
  Q_OBJECT

 public:
  explicit TDorvanPageControl(QWidget* parent = nullptr);

  int addPage(QWidget* page, const QString& caption);
  QWidget* page(int index) const;
  int activePageIndex() const;
  void setActivePageIndex(int index);

  bool ownerDraw() const { return ownerDraw_; }
  void setOwnerDraw(bool value);
  TabPosition tabPosition() const { return tabPosition_; }
  void setTabPosition(TabPosition position);

  // The published properties.
  bool parentColor() const { return colours_.parentColor; }
  void setParentColor(bool value);
  TColor colorTab() const { return colours_.colorTab; }
  void setColorTab(TColor value);
  TColor colorWindow() const { return colours_.colorWindow; }
  void setColorWindow(TColor value);
  bool equalColor() const { return colours_.equalColor; }
  void setEqualColor(bool value);

  // The platform's colours, for those who draw or check the control.
  TColor tabBrushColor() const { return colours_.tabBrush; }
  TColor backgroundBrushColor() const { return colours_.backgroundBrush; }
  TColor color() const { return colours_.color; }
  // The colour of the tab captions.
  void setFontColor(TColor color);

  // The parent's colour changed: what the parent sends its child controls. The control
  // watches its parent's palette and calls this itself; a layout calls it once it is loaded.
  void parentColorChanged();

  // The OnDrawTab handler: when set, it draws the tab face in place of the plain fill.
  std::function<void(QPainter&, int index, const QRect& rect, bool active)> onDrawTab;

  QTabBar* tabBar() const { return tabBar_; }

 protected:
  // Draws one tab face and caption; the tab outlines are drawn around it.
  virtual void drawTab(QPainter& painter, int index, const QRect& rect, bool active);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class DorvanTabBar;

  TColor parentBrush() const;
  void applyColorToPages();
  void setColorAndPages(TColor value);
  void repaintNow();
  void layOut();
  QRect frameRect() const;
  void watchParent();

  PageControlColours colours_;
  bool ownerDraw_ = false;
  TabPosition tabPosition_ = TabPosition::tpTop;
  TColor fontColor_ = kClWindowText;
  QTabBar* tabBar_;
  QStackedWidget* pages_;
  QPointer<QWidget> watchedParent_;
};

}  // namespace ui
