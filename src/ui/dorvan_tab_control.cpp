#include "ui/dorvan_tab_control.h"

#include <qdrawutil.h>

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyleOptionTab>
#include <QStylePainter>

namespace ui {

// ---- the colour rules ---------------------------------------------------------------------

bool PageControlColours::setColor(TColor value) {
  if (color == value) return false;
  color = value;
  backgroundBrush = value;
  return true;
}

void PageControlColours::setColorTab(TColor value) {
  colorTab = value;
  if (!parentColor) tabBrush = value;
}

void PageControlColours::setColorWindow(TColor value) {
  colorWindow = value;
  if (!parentColor) backgroundBrush = value;
}

void PageControlColours::setEqualColor(bool value) {
  if (value) backgroundBrush = tabBrush;
  setColor(backgroundBrush);
  equalColor = value;
}

void PageControlColours::setParentColor(bool value, TColor parentBrush) {
  parentColor = value;
  if (value) {
    tabBrush = parentBrush;
    backgroundBrush = parentBrush;
    setColor(parentBrush);
  } else {
    // Color keeps the parent's colour: only the brushes come back.
    backgroundBrush = colorWindow;
    tabBrush = colorTab;
  }
  if (equalColor) backgroundBrush = tabBrush;
}

bool PageControlColours::parentColorChanged(TColor parentBrush) {
  if (!parentColor) return false;
  setColor(parentBrush);
  return true;
}

void PageControlColours::prepareTabPaint(TColor parentBrush) {
  if (parentColor) {
    backgroundBrush = parentBrush;
    tabBrush = parentBrush;
  } else {
    // This undoes EqualColor on the background brush; Color keeps what EqualColor gave it.
    backgroundBrush = colorWindow;
    tabBrush = colorTab;
  }
}

QRect tabCaptionRect(const QRect& tabRect, bool active, bool ownerDraw, TabPosition position) {
  constexpr int kActiveBottomDrop = 4;
  QRect r = tabRect;
  if (active && ownerDraw && position == TabPosition::tpBottom)
    r.setTop(r.top() + kActiveBottomDrop);
  return r;
}

// ---- the tab strip --------------------------------------------------------------------------

namespace {

constexpr int kTabPadding = 6;      // each side of a caption
constexpr int kTabExtraHeight = 7;  // above and below the caption's line
constexpr int kStripMargin = 2;     // between the strip and the frame or the control's edge
constexpr int kPageInset = 4;       // frame to page, on the sides away from the tabs

bool isVertical(TabPosition p) {
  return p == TabPosition::tpLeft || p == TabPosition::tpRight;
}

QTabBar::Shape shapeFor(TabPosition p) {
  switch (p) {
    case TabPosition::tpBottom:
      return QTabBar::RoundedSouth;
    case TabPosition::tpLeft:
      return QTabBar::RoundedWest;
    case TabPosition::tpRight:
      return QTabBar::RoundedEast;
    default:
      return QTabBar::RoundedNorth;
  }
}

// The face inside a tab's outline: the outline takes two pixels on every side but the one
// that opens onto the page.
QRect faceRect(const QRect& r, TabPosition p) {
  switch (p) {
    case TabPosition::tpBottom:
      return r.adjusted(2, 0, -2, -2);
    case TabPosition::tpLeft:
      return r.adjusted(2, 2, 0, -2);
    case TabPosition::tpRight:
      return r.adjusted(0, 2, -2, -2);
    default:
      return r.adjusted(2, 2, -2, 0);
  }
}

// How deep the tab strip is, margin included; a control without pages has no tabs to show.
int stripThickness(const QTabBar* bar, TabPosition position) {
  const QSize hint = bar->count() > 0 ? bar->sizeHint() : QSize(0, 0);
  return (isVertical(position) ? hint.width() : hint.height()) + kStripMargin;
}

}  // namespace

class DorvanTabBar : public QTabBar {
 public:
  explicit DorvanTabBar(TDorvanPageControl* control) : QTabBar(control), control_(control) {
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
  }

 protected:
  QSize tabSizeHint(int index) const override {
    const QFontMetrics fm(font());
    QString caption = tabText(index);
    caption.remove(QRegularExpression("&(?!&)"));
    const QSize size(fm.horizontalAdvance(caption) + 2 * kTabPadding,
                     fm.height() + kTabExtraHeight);
    return isVertical(control_->tabPosition()) ? size.transposed() : size;
  }

  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    // The active tab last: its outline overlaps its neighbours'.
    for (int i = 0; i < count(); ++i)
      if (i != currentIndex()) paintTab(painter, i);
    if (currentIndex() >= 0) paintTab(painter, currentIndex());
  }

 private:
  void paintTab(QStylePainter& painter, int index) {
    QStyleOptionTab option;
    initStyleOption(&option, index);
    painter.drawControl(QStyle::CE_TabBarTabShape, option);
    if (!control_->ownerDraw()) {
      painter.drawControl(QStyle::CE_TabBarTabLabel, option);
      return;
    }
    painter.save();
    control_->drawTab(painter, index, faceRect(option.rect, control_->tabPosition()),
                      index == currentIndex());
    painter.restore();
  }

  TDorvanPageControl* control_;
};

// ---- the control ----------------------------------------------------------------------------

TDorvanPageControl::TDorvanPageControl(QWidget* parent)
    : QWidget(parent), tabBar_(new DorvanTabBar(this)), pages_(new QStackedWidget(this)) {
  connect(tabBar_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
  applyColorToPages();
  watchParent();
  layOut();
}

int TDorvanPageControl::addPage(QWidget* page, const QString& caption) {
  page->setAutoFillBackground(true);
  const int index = pages_->addWidget(page);
  tabBar_->addTab(caption);
  layOut();
  return index;
}

QWidget* TDorvanPageControl::page(int index) const {
  return pages_->widget(index);
}
int TDorvanPageControl::activePageIndex() const {
  return tabBar_->currentIndex();
}
void TDorvanPageControl::setActivePageIndex(int index) {
  tabBar_->setCurrentIndex(index);
}

void TDorvanPageControl::setOwnerDraw(bool value) {
  ownerDraw_ = value;
  tabBar_->update();
}

void TDorvanPageControl::setTabPosition(TabPosition position) {
  tabPosition_ = position;
  tabBar_->setShape(shapeFor(position));
  layOut();
  update();
}

void TDorvanPageControl::setFontColor(TColor color) {
  fontColor_ = color;
  tabBar_->update();
}

void TDorvanPageControl::setColorTab(TColor value) {
  colours_.setColorTab(value);
  repaintNow();
}

void TDorvanPageControl::setColorWindow(TColor value) {
  colours_.setColorWindow(value);
  repaintNow();
}

void TDorvanPageControl::setEqualColor(bool value) {
  const TColor before = colours_.color;
  colours_.setEqualColor(value);
  if (colours_.color != before) applyColorToPages();
}

void TDorvanPageControl::setParentColor(bool value) {
  const TColor before = colours_.color;
  colours_.setParentColor(value, parentBrush());
  if (colours_.color != before) applyColorToPages();
  if (parentWidget()) parentColorChanged();
}

void TDorvanPageControl::parentColorChanged() {
  const TColor before = colours_.color;
  if (!colours_.parentColorChanged(parentBrush())) return;
  if (colours_.color != before) applyColorToPages();
  if (testAttribute(Qt::WA_WState_Created)) {
    // What a restored-size message does to the platform's tab control: lay out again and
    // redraw the whole window.
    layOut();
    update();
    tabBar_->update();
  }
}

void TDorvanPageControl::drawTab(QPainter& painter, int index, const QRect& rect, bool active) {
  colours_.prepareTabPaint(parentBrush());
  if (onDrawTab)
    onDrawTab(painter, index, rect, active);
  else
    painter.fillRect(rect, toQColor(colours_.tabBrush));

  const QRect textRect = tabCaptionRect(rect, active, ownerDraw_, tabPosition_);
  painter.setFont(font());
  painter.setPen(toQColor(fontColor_));
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(toQColor(colours_.tabBrush));
  painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                   tabBar_->tabText(index));
}

void TDorvanPageControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(colours_.backgroundBrush));
  QPalette bevel;
  bevel.setColor(QPalette::Light, toQColor(0x80000014));     // COLOR_BTNHIGHLIGHT
  bevel.setColor(QPalette::Midlight, toQColor(0x80000016));  // COLOR_3DLIGHT
  bevel.setColor(QPalette::Dark, toQColor(0x80000010));      // COLOR_BTNSHADOW
  bevel.setColor(QPalette::Shadow, toQColor(0x80000015));    // COLOR_3DDKSHADOW
  qDrawWinPanel(&painter, frameRect(), bevel, false, nullptr);
}

void TDorvanPageControl::resizeEvent(QResizeEvent*) {
  layOut();
}

bool TDorvanPageControl::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    watchParent();
    parentColorChanged();
  } else if (event->type() == QEvent::FontChange) {
    layOut();
  }
  return QWidget::event(event);
}

bool TDorvanPageControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedParent_ && event->type() == QEvent::PaletteChange) parentColorChanged();
  return QWidget::eventFilter(watched, event);
}

TColor TDorvanPageControl::parentBrush() const {
  // Without a parent, the control's own background stands in for it.
  const QWidget* source = parentWidget() ? parentWidget() : this;
  return fromQColor(source->palette().color(source->backgroundRole()));
}

void TDorvanPageControl::applyColorToPages() {
  QPalette palette;
  palette.setColor(QPalette::Window, toQColor(colours_.color));
  pages_->setPalette(palette);
}

void TDorvanPageControl::repaintNow() {
  repaint();
  tabBar_->repaint();
}

QRect TDorvanPageControl::frameRect() const {
  const int strip = stripThickness(tabBar_, tabPosition_);
  switch (tabPosition_) {
    case TabPosition::tpBottom:
      return rect().adjusted(0, 0, 0, -strip);
    case TabPosition::tpLeft:
      return rect().adjusted(strip, 0, 0, 0);
    case TabPosition::tpRight:
      return rect().adjusted(0, 0, -strip, 0);
    default:
      return rect().adjusted(0, strip, 0, 0);
  }
}

void TDorvanPageControl::layOut() {
  const int strip = stripThickness(tabBar_, tabPosition_);
  const int thickness = strip - kStripMargin;
  const QRect frame = frameRect();
  const int w = width(), h = height();
  switch (tabPosition_) {
    case TabPosition::tpBottom:
      tabBar_->setGeometry(kStripMargin, h - strip, w - 2 * kStripMargin, thickness);
      pages_->setGeometry(frame.adjusted(kPageInset, kPageInset, -kPageInset, -kStripMargin));
      break;
    case TabPosition::tpLeft:
      tabBar_->setGeometry(kStripMargin, kStripMargin, thickness, h - 2 * kStripMargin);
      pages_->setGeometry(frame.adjusted(kStripMargin, kPageInset, -kPageInset, -kPageInset));
      break;
    case TabPosition::tpRight:
      tabBar_->setGeometry(w - strip, kStripMargin, thickness, h - 2 * kStripMargin);
      pages_->setGeometry(frame.adjusted(kPageInset, kPageInset, -kStripMargin, -kPageInset));
      break;
    default:
      tabBar_->setGeometry(kStripMargin, kStripMargin, w - 2 * kStripMargin, thickness);
      pages_->setGeometry(frame.adjusted(kPageInset, kStripMargin, -kPageInset, -kPageInset));
      break;
  }
}

void TDorvanPageControl::watchParent() {
  if (watchedParent_ == parentWidget()) return;
  if (watchedParent_) watchedParent_->removeEventFilter(this);
  watchedParent_ = parentWidget();
  if (watchedParent_) watchedParent_->installEventFilter(this);
}

}  // namespace ui
