#include "ui/dorvan_tab_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTabBar>

namespace {

using ui::PageControlColours;
using ui::TColor;

// TColor keeps red in the lowest byte and blue in the third, so 0x000000FF is red and kParent,
// 0x00FFE9D2, is RGB 210, 233, 255.
constexpr TColor kRed = 0x000000FF;
constexpr TColor kBlue = 0x00FF0000;
constexpr TColor kParent = 0x00FFE9D2;
constexpr TColor kOtherParent = 0x0000FF00;

// Parent colour mode goes off first; while it is on, the two setters only store their colours and
// the brushes stay as they are.
PageControlColours ownColours(TColor tab, TColor window) {
  PageControlColours c;
  c.setParentColor(false, kParent);
  c.setColorTab(tab);
  c.setColorWindow(window);
  return c;
}

TEST(PageControlColours, OwnColoursPaintTabsAndStripButNotThePages) {
  auto c = ownColours(kRed, kBlue);
  EXPECT_EQ(c.tabBrush, kRed);
  EXPECT_EQ(c.backgroundBrush, kBlue);
  EXPECT_EQ(c.color, ui::kClBtnFace);  // the pages keep their colour
}

TEST(PageControlColours, EqualColourGivesThePagesTheTabColourAndATabPaintTakesTheStripBack) {
  auto c = ownColours(kRed, kBlue);
  c.setEqualColor(true);
  EXPECT_EQ(c.backgroundBrush, kRed);
  EXPECT_EQ(c.color, kRed);
  // The paint puts the strip's brush back from red to blue but leaves the page colour red.
  // Switching EqualColor off then copies that brush, which is why the pages end up blue.
  c.prepareTabPaint(kParent);
  EXPECT_EQ(c.backgroundBrush, kBlue);
  EXPECT_EQ(c.color, kRed);
  // Switching it off makes Color the background brush as it is now.
  c.setEqualColor(false);
  EXPECT_EQ(c.color, kBlue);
  EXPECT_FALSE(c.equalColor);
}

// The same switch without a paint in between: the background brush is still red when it is copied,
// so the pages stay red instead of turning blue.
TEST(PageControlColours, EqualColourOffRightAfterOnKeepsTheTabColour) {
  auto c = ownColours(kRed, kBlue);
  c.setEqualColor(true);
  c.setEqualColor(false);
  EXPECT_EQ(c.backgroundBrush, kRed);
  EXPECT_EQ(c.color, kRed);
}

TEST(PageControlColours, ParentColourWinsOverOwnColoursWhichAreOnlyStored) {
  PageControlColours c;
  c.setParentColor(true, kParent);
  c.setColorTab(kRed);
  c.setColorWindow(kBlue);
  c.setEqualColor(false);
  EXPECT_EQ(c.colorTab, kRed);
  EXPECT_EQ(c.colorWindow, kBlue);
  EXPECT_EQ(c.tabBrush, kParent);
  EXPECT_EQ(c.backgroundBrush, kParent);
  EXPECT_EQ(c.color, kParent);
  c.prepareTabPaint(kParent);
  EXPECT_EQ(c.tabBrush, kParent);
  EXPECT_EQ(c.backgroundBrush, kParent);
}

TEST(PageControlColours, ParentChangeIsFollowedOnlyInParentColourMode) {
  PageControlColours c;
  c.setParentColor(true, kParent);
  // The return value tells whether the change was taken over; in own colour mode it is false and
  // the colours stay put.
  EXPECT_TRUE(c.parentColorChanged(kOtherParent));
  EXPECT_EQ(c.color, kOtherParent);
  EXPECT_EQ(c.backgroundBrush, kOtherParent);

  auto own = ownColours(kRed, kBlue);
  const auto before = own;
  EXPECT_FALSE(own.parentColorChanged(kOtherParent));
  EXPECT_EQ(own.color, before.color);
  EXPECT_EQ(own.backgroundBrush, before.backgroundBrush);
}

TEST(PageControlColours, LeavingParentColourRestoresBrushesButNotColor) {
  PageControlColours c;
  c.setColorTab(kRed);
  c.setColorWindow(kBlue);
  c.setParentColor(true, kParent);
  c.setParentColor(false, kParent);
  EXPECT_EQ(c.tabBrush, kRed);
  EXPECT_EQ(c.backgroundBrush, kBlue);
  EXPECT_EQ(c.color, kParent);
  // With EqualColor on, the background brush takes the tab colour as well.
  c.equalColor = true;
  // equalColor was set as a plain field, which moves no brush, so the red background checked next
  // comes from this call alone.
  c.setParentColor(false, kParent);
  EXPECT_EQ(c.backgroundBrush, kRed);
}

// The active tab's top moves from 100 to 104 while its bottom stays at 119, so the caption area
// shrinks to 16 pixels instead of sliding down.
TEST(TabCaptionRect, OnlyTheActiveOwnerDrawnBottomTabDrops) {
  const QRect tab(10, 100, 60, 20);
  using ui::TabPosition;
  const struct {
    bool active, ownerDraw;
    TabPosition position;
    int top;
  } cases[] = {
      {true, true, TabPosition::tpBottom, 104},  {false, true, TabPosition::tpBottom, 100},
      {true, false, TabPosition::tpBottom, 100}, {true, true, TabPosition::tpTop, 100},
      {true, true, TabPosition::tpLeft, 100},    {true, true, TabPosition::tpRight, 100},
  };
  for (const auto& c : cases) {
    const QRect r = ui::tabCaptionRect(tab, c.active, c.ownerDraw, c.position);
    EXPECT_EQ(r.top(), c.top);
    EXPECT_EQ(r.bottom(), tab.bottom());
    EXPECT_EQ(r.left(), tab.left());
    EXPECT_EQ(r.right(), tab.right());
  }
}

// A parent window with a page control of two pages, as a layout would make it.
struct ControlOnWindow {
  ControlOnWindow() {
    QPalette p;
    p.setColor(QPalette::Window, ui::toQColor(kParent));
    window.setPalette(p);
    window.resize(394, 276);
    // The window is the control's Qt parent and deletes it, so the raw pointer stays valid as long
    // as this struct does.
    control = new ui::TDorvanPageControl(&window);
    control->setGeometry(0, 16, 394, 260);
    control->addPage(new QWidget, "Patch");
    control->addPage(new QWidget, "Opis patcha");
    control->setOwnerDraw(true);
  }
  QImage shot() {
    window.show();
    QApplication::processEvents();
    return control->grab().toImage();
  }
  // tabRect is relative to the tab bar, so it is shifted by the bar's position to fit an image of
  // the whole control. The sample lies 4 pixels in from the tab's top left corner.
  QColor faceOf(const QImage& image, int tab) {
    const QRect r = control->tabBar()->tabRect(tab).translated(control->tabBar()->pos());
    return image.pixelColor(r.left() + 4, r.top() + 4);
  }
  QWidget window;
  ui::TDorvanPageControl* control;
};

TEST(TDorvanPageControl, OwnColoursShowOnTabsAndStrip) {
  ControlOnWindow w;
  w.control->setParentColor(false);
  w.control->setColorTab(kRed);
  w.control->setColorWindow(kBlue);
  w.control->setActivePageIndex(1);
  QImage image = w.shot();
  image = w.control->grab().toImage();  // the strip as the tab paint left the brushes
  EXPECT_EQ(w.faceOf(image, 0), QColor(255, 0, 0));
  EXPECT_EQ(w.faceOf(image, 1), QColor(255, 0, 0));
  // Ten pixels from the right edge, at the height of the tabs, lies the strip beyond the last tab.
  EXPECT_EQ(image.pixelColor(image.width() - 10, 6), QColor(0, 0, 255));
  // The pages have not taken a tab colour.
  EXPECT_NE(w.control->page(1)->grab().toImage().pixelColor(5, 5), QColor(255, 0, 0));
  w.control->setEqualColor(true);
  EXPECT_EQ(w.control->page(1)->grab().toImage().pixelColor(5, 5), QColor(255, 0, 0));
}

// The tab colour fills each tab's face inside its outline: the outline stays the platform's, so
// that the tabs stand apart from each other and from the strip.
TEST(TDorvanPageControl, TheTabColourFillsTheFaceInsideThePlatformsOutline) {
  ControlOnWindow w;
  w.control->setParentColor(false);
  w.control->setColorTab(kRed);
  w.control->setColorWindow(kBlue);
  w.shot();
  const QImage image = w.control->grab().toImage();
  for (int tab = 0; tab < 2; ++tab) {
    const QRect r = w.control->tabBar()->tabRect(tab).translated(w.control->tabBar()->pos());
    const int y = r.center().y();
    EXPECT_EQ(image.pixelColor(r.left() + 4, y), QColor(255, 0, 0)) << "tab " << tab;
    for (const int x : {r.left(), r.right()})
      EXPECT_NE(image.pixelColor(x, y), QColor(255, 0, 0)) << "tab " << tab << " at " << x;
    EXPECT_NE(image.pixelColor(r.center().x(), r.top()), QColor(255, 0, 0)) << "tab " << tab;
  }
}

// The caption is written in the control's font colour over the tab colour: nothing of the strip's
// colour shows inside a tab's face.
TEST(TDorvanPageControl, CaptionsInTheFontColourOverTheTabColour) {
  ControlOnWindow w;
  w.control->setFontColor(0x0000FF00);  // green
  w.control->setParentColor(false);
  w.control->setColorTab(kRed);
  w.control->setColorWindow(kBlue);
  w.shot();
  const QImage image = w.control->grab().toImage();
  for (int tab = 0; tab < 2; ++tab) {
    const QRect r = w.control->tabBar()->tabRect(tab).translated(w.control->tabBar()->pos());
    int ink = 0, strip = 0;
    for (int y = r.top() + 3; y < r.bottom() - 1; ++y)
      for (int x = r.left() + 3; x < r.right() - 2; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.green() > 160 && c.red() < 96 && c.blue() < 96) ++ink;
        if (c == QColor(0, 0, 255)) ++strip;
      }
    EXPECT_GT(ink, 10) << "tab " << tab << ": no caption in the font colour";
    EXPECT_EQ(strip, 0) << "tab " << tab << ": the strip's colour behind the caption";
  }
}

// The pages cover the control's background with the control's colour.
TEST(TDorvanPageControl, PagesShowTheControlsColourOverItsBackground) {
  ControlOnWindow w;
  w.control->setParentColor(false);
  w.control->setColorTab(kRed);
  w.control->setColorWindow(kBlue);
  w.shot();
  const QImage image = w.control->grab().toImage();
  const QPoint inPage = w.control->page(0)->mapTo(w.control, w.control->page(0)->rect().center());
  EXPECT_EQ(image.pixelColor(inPage), ui::toQColor(w.control->color()));
  EXPECT_NE(image.pixelColor(inPage), QColor(0, 0, 255));
}

// Where the green caption of a tab shows, relative to the tab: the box around its pixels.
QRect captionInk(ui::TDorvanPageControl* control, const QImage& image, int tab) {
  const QRect r = control->tabBar()->tabRect(tab).translated(control->tabBar()->pos());
  QRect ink;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.green() > 160 && c.red() < 96 && c.blue() < 96)
        ink |= QRect(x - r.left(), y - r.top(), 1, 1);
    }
  return ink;
}

// Two tabs of the same caption in green on red, the first one active.
struct TwinTabs {
  explicit TwinTabs(const QString& first, const QString& second) {
    window.resize(394, 276);
    control = new ui::TDorvanPageControl(&window);
    control->setGeometry(0, 16, 394, 260);
    control->addPage(new QWidget, first);
    control->addPage(new QWidget, second);
    control->setOwnerDraw(true);
    control->setFontColor(0x0000FF00);
    control->setParentColor(false);
    control->setColorTab(kRed);
    control->setActivePageIndex(0);
  }
  QImage shot() {
    window.show();
    QApplication::processEvents();
    return control->grab().toImage();
  }
  QWidget window;
  ui::TDorvanPageControl* control;
};

// At the bottom the active tab's caption sits 2 pixels lower than the others'; elsewhere level.
TEST(TDorvanPageControl, TheActiveBottomTabsCaptionSitsLower) {
  using ui::TabPosition;
  for (const auto& [position, drop] :
       {std::pair{TabPosition::tpBottom, 2}, std::pair{TabPosition::tpTop, 0}}) {
    TwinTabs w("Patch", "Patch");
    w.control->setTabPosition(position);
    const QImage image = w.shot();
    const QRect active = captionInk(w.control, image, 0), other = captionInk(w.control, image, 1);
    ASSERT_FALSE(active.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    EXPECT_EQ(active.top() - other.top(), drop) << "position " << int(position);
  }
}

// "&" underlines the letter after it instead of showing: the caption takes the room of its
// letters alone, as a caption without the "&" does.
TEST(TDorvanPageControl, AnAmpersandInACaptionUnderlinesTheNextLetter) {
  TwinTabs w("&Patch", "Patch");
  const QImage image = w.shot();
  const QRect marked = captionInk(w.control, image, 0), plain = captionInk(w.control, image, 1);
  ASSERT_FALSE(plain.isEmpty());
  // The underline may reach a little before the letter; the caption ends where it ends.
  EXPECT_NEAR(marked.left(), plain.left(), 2);
  EXPECT_NEAR(marked.right(), plain.right(), 1);
  EXPECT_GT(marked.bottom(), plain.bottom()) << "no underline";
}

TEST(TDorvanPageControl, ParentColourModeFollowsTheWindow) {
  ControlOnWindow w;
  w.control->setParentColor(true);
  w.control->setColorTab(kRed);
  w.control->setColorWindow(kBlue);
  const QImage image = w.shot();
  EXPECT_EQ(w.faceOf(image, 0), ui::toQColor(kParent));
  EXPECT_EQ(image.pixelColor(image.width() - 10, 6), ui::toQColor(kParent));
  EXPECT_EQ(w.control->page(0)->grab().toImage().pixelColor(5, 5), ui::toQColor(kParent));

  QPalette p;
  p.setColor(QPalette::Window, ui::toQColor(kOtherParent));
  w.window.setPalette(p);
  // No events are processed in between, so the control must have followed by the time setPalette
  // returns.
  EXPECT_EQ(w.control->color(), kOtherParent);
  EXPECT_EQ(w.control->page(0)->grab().toImage().pixelColor(5, 5), ui::toQColor(kOtherParent));
  EXPECT_EQ(w.faceOf(w.control->grab().toImage(), 1), ui::toQColor(kOtherParent));
}

TEST(TDorvanPageControl, OwnColourModeIgnoresTheWindow) {
  ControlOnWindow w;
  w.control->setParentColor(false);
  const TColor before = w.control->color();
  QPalette p;
  p.setColor(QPalette::Window, ui::toQColor(kOtherParent));
  w.window.setPalette(p);
  EXPECT_EQ(w.control->color(), before);
}

// No colour or mode is set here, so this pins down the starting state of the brushes.
TEST(TDorvanPageControl, WithoutALayoutOwnerDrawnTabsAreBlack) {
  ControlOnWindow w;
  const QImage image = w.shot();
  EXPECT_EQ(w.faceOf(image, 0), QColor(0, 0, 0));
  EXPECT_EQ(w.faceOf(image, 1), QColor(0, 0, 0));
}

TEST(TDorvanPageControl, TabsSwitchPages) {
  ControlOnWindow w;
  // The window must be shown first, because isVisible() is false for any widget whose parent is
  // hidden.
  w.shot();
  w.control->setActivePageIndex(1);
  EXPECT_TRUE(w.control->page(1)->isVisible());
  EXPECT_FALSE(w.control->page(0)->isVisible());
  // Goes the other way round: the tab bar is changed directly and the control's index and pages
  // must follow.
  w.control->tabBar()->setCurrentIndex(0);
  EXPECT_EQ(w.control->activePageIndex(), 0);
  EXPECT_TRUE(w.control->page(0)->isVisible());
}

}  // namespace
