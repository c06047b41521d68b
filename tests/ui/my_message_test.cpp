#include "ui/my_message.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "recording_sound.h"
#include "ui/design_font.h"
#include "ui/message_images.h"

namespace {

using ui::TOknoKomunikatu;

// Counts dialogs that were shown, application-wide.
struct ShowCounter : QObject {
  ShowCounter() { qApp->installEventFilter(this); }
  ~ShowCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && qobject_cast<TOknoKomunikatu*>(o)) ++shown;
    // Returning false lets the event travel on, so counting doesn't disturb the dialog.
    return false;
  }
  int shown = 0;
};

// Shows a message with `buttons` and runs `act` on the dialog once its modal loop runs. A
// dialog still open a while later is closed and the test fails, so a fault cannot hang it.
int showAnd(std::vector<uint8_t> buttons, const std::function<void(TOknoKomunikatu&)>& act) {
  // Queued before MyMessageBox blocks, so it fires inside the modal loop. Capturing by reference
  // works because showAnd is still on the stack then. A failed ASSERT leaves just this lambda, and
  // the watchdog then has to end the dialog.
  QTimer::singleShot(0, [&] {
    auto* dialog = ui::currentMessageDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    act(*dialog);
  });
  QPointer<QTimer> watchdog = new QTimer;
  watchdog->setSingleShot(true);
  QObject::connect(watchdog, &QTimer::timeout, [] {
    ADD_FAILURE() << "the dialog did not close";
    if (auto* d = ui::currentMessageDialog()) d->done(-1);
  });
  watchdog->start(5000);
  const int result = ui::MyMessageBox(0, "Informacja", "Tekst", std::move(buttons));
  // Deleting the timer cancels it. Left running, it could fire during a later test, fail that one
  // and close its dialog.
  delete watchdog;
  return result;
}

void click(QToolButton* button) {
  QTest::mouseClick(button, Qt::LeftButton);
}

// Over the main window, even while the user works in another program (no window of ours
// active).
TEST(MyMessageBox, TheDialogBelongsToTheMainWindowEvenWhenNoneIsActive) {
  QWidget main;
  main.resize(600, 400);
  main.show();
  QApplication::setActiveWindow(nullptr);
  QWidget* parent = nullptr;
  showAnd({0}, [&](TOknoKomunikatu& dialog) {
    parent = dialog.parentWidget();
    dialog.done(ui::kMrOk);
  });
  EXPECT_EQ(parent, &main);
}

// Tooltips, menus and other dialogs are windows of ours too, but the dialog stands over the main
// window. Which top-level window Qt names first changes from one set of windows to the next, so
// the check is made over a few of them.
TEST(MyMessageBox, TheDialogBelongsToTheMainWindowNotToATooltipShownBesideIt) {
  QWidget main;
  main.resize(600, 400);
  main.show();
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<QLabel>> tips;
    for (int i = 0; i < 3; ++i) {
      tips.push_back(std::make_unique<QLabel>("Zakończ program", nullptr, Qt::ToolTip));
      tips.back()->show();
    }
    QWidget* parent = nullptr;
    showAnd({0}, [&](TOknoKomunikatu& dialog) {
      parent = dialog.parentWidget();
      dialog.done(ui::kMrOk);
    });
    EXPECT_EQ(parent, &main) << "round " << round;
  }
}

TEST(MyMessageBox, ClickGivesTheResultOfTheButtonsKind) {
  // Kinds 2 and 5 are absent because their buttons don't close the dialog; the next test covers
  // them.
  const struct {
    uint8_t kind;
    int result;
  } cases[] = {{0, 1}, {1, 2}, {3, 6}, {4, 7}, {6, 3}, {7, 4}, {8, 5}, {9, 8}};
  for (const auto& c : cases) {
    // The tested kind sits between 4 and 0, so a result taken from a neighbour (7 or 1) shows up
    // as a mismatch for the other kinds.
    EXPECT_EQ(showAnd({4, c.kind, 0}, [](TOknoKomunikatu& d) { click(d.cmdBtn2); }), c.result)
        << "kind " << int(c.kind);
  }
}

TEST(MyMessageBox, HelpAndCloseButtonsLeaveTheDialogOpen) {
  for (uint8_t kind : {2, 5}) {
    const int result = showAnd({kind}, [](TOknoKomunikatu& d) {
      click(d.cmdBtn1);
      // Return is tried as well as the click, because it can answer for a button: with {3, 4} it
      // gives kMrYes.
      QTest::keyClick(&d, Qt::Key_Return);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.modalResult(), 0);
      d.close();  // the close box
    });
    EXPECT_EQ(result, ui::kMrCancel) << "kind " << int(kind);
  }
}

TEST(MyMessageBox, KeysAndCloseRequests) {
  EXPECT_EQ(showAnd({3, 4}, [](TOknoKomunikatu& d) { QTest::keyClick(&d, Qt::Key_Return); }),
            ui::kMrYes);
  EXPECT_EQ(showAnd({0}, [](TOknoKomunikatu& d) { QTest::keyClick(&d, Qt::Key_Enter); }),
            ui::kMrOk);
  EXPECT_EQ(showAnd({0}, [](TOknoKomunikatu& d) { QTest::keyClick(&d, Qt::Key_Escape); }),
            ui::kMrCancel);
  EXPECT_EQ(showAnd({3, 4, 9}, [](TOknoKomunikatu&) { ui::postMessageDialogCloseRequest(); }),
            ui::kMrCancel);
  EXPECT_EQ(showAnd({0}, [](TOknoKomunikatu& d) { d.closeRequest(); }), ui::kMrCancel);
  // A key other than Enter and Esc does nothing.
  EXPECT_EQ(showAnd({0},
                    [](TOknoKomunikatu& d) {
                      QTest::keyClick(&d, Qt::Key_X);
                      EXPECT_TRUE(d.isVisible());
                      // The dialog is still open after X, so Escape ends the modal loop before the
                      // watchdog would fail the test.
                      QTest::keyClick(&d, Qt::Key_Escape);
                    }),
            ui::kMrCancel);
}

TEST(MyMessageBox, ShownDialogBeepsOnceAndIsGoneAfterwards) {
  // Both recorders must be in place before the dialog opens, or its beep and Show event would be
  // missed. Their destructors put the earlier sound player back and remove the filter.
  RecordingSoundPlayer sounds;
  ShowCounter shows;
  showAnd({0}, [](TOknoKomunikatu& d) {
    EXPECT_EQ(d.windowTitle(), "Informacja");
    click(d.cmdBtn1);
  });
  // Comparing the whole vector checks the number of beeps and their type together.
  EXPECT_EQ(sounds.played, std::vector<unsigned>{win::kMbOk});
  EXPECT_EQ(shows.shown, 1);
  EXPECT_EQ(ui::currentMessageDialog(), nullptr);
}

TEST(MyMessageBox, WithoutShowingAnswersAtOnceSilently) {
  RecordingSoundPlayer sounds;
  ShowCounter shows;
  // With the last argument false the first button decides: {0, 1} gives 1 and {1, 0} gives 2.
  // Kinds 2 and 5 and the unknown 42 give 0.
  const struct {
    std::vector<uint8_t> buttons;
    int result;
  } cases[] = {{{3}, 6}, {{2}, 0}, {{5}, 0}, {{0, 1}, 1}, {{1, 0}, 2}, {{42}, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ui::MyMessageBox(1, "Błąd", "x", c.buttons, {}, false), c.result);
  EXPECT_TRUE(sounds.played.empty());
  EXPECT_EQ(shows.shown, 0);
  EXPECT_EQ(ui::currentMessageDialog(), nullptr);
}

TEST(MessageDialog, ButtonsStandAtTheirLeftsWithCaptionsAndGlyphs) {
  // Unused buttons are parked at 500, beyond the 292-pixel dialog width, yet still carry a caption
  // and an icon. Three buttons of 75 pixels start at 17, 109 and 201, leaving 17 pixels between
  // them. The unknown kind 99 shows "&Ok".
  const struct {
    std::vector<uint8_t> buttons;
    std::array<int, 3> lefts;
    std::array<const char*, 3> captions;
  } cases[] = {
      {{3}, {105, 500, 500}, {"&Tak", "&Anuluj", "&Przerwij"}},
      {{3, 4}, {52, 168, 500}, {"&Tak", "&Nie", "&Przerwij"}},
      {{6, 7, 8}, {17, 109, 201}, {"Przerwij", "P&onów", "&Ignoruj"}},
      {{99, 9, 5}, {17, 109, 201}, {"&Ok", "&Wszystko", "&Zamknij"}},
  };
  for (const auto& c : cases) {
    TOknoKomunikatu d;
    ui::setUpMessageDialog(d, 0, "T", "M", c.buttons, {});
    QToolButton* b[3] = {d.cmdBtn1, d.cmdBtn2, d.cmdBtn3};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(b[i]->geometry(), QRect(c.lefts[i], 10, 75, 25));
      EXPECT_EQ(b[i]->text(), QString::fromUtf8(c.captions[i]));
      EXPECT_FALSE(b[i]->icon().isNull());
    }
    // The button's own y is relative to the panel, so it is mapped to the dialog: panel top 82
    // plus 10.
    EXPECT_EQ(b[0]->mapTo(&d, QPoint(0, 0)).y(), 82 + 10);
  }
}

// A kind just past the last one is out of range as well: its button keeps the design caption and
// glyph.
TEST(MessageDialog, AButtonKindJustPastTheLastKeepsTheDesignCaptionAndGlyph) {
  TOknoKomunikatu d;
  ui::setUpMessageDialog(d, 0, "T", "M", {10, 10, 10}, {});
  const QToolButton* b[3] = {d.cmdBtn1, d.cmdBtn2, d.cmdBtn3};
  const char* const captions[3] = {"&Ok", "&Anuluj", "&Przerwij"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b[i]->text(), captions[i]);
    EXPECT_FALSE(b[i]->icon().isNull()) << i;
  }
}

// The panel's top edge is one etched line: the button shadow's grey over the highlight's white,
// the panel's colour below them.
TEST(MessageDialog, ThePanelsTopIsOneEtchedLine) {
  TOknoKomunikatu d;
  ui::setUpMessageDialog(d, 0, "T", "M", {0}, {});
  d.show();
  const QImage panel = d.PANEL->grab().toImage();
  for (const int x : {0, panel.width() / 2, panel.width() - 1}) {
    EXPECT_EQ(panel.pixelColor(x, 0), QColor(160, 160, 160)) << x;
    EXPECT_EQ(panel.pixelColor(x, 1), QColor(255, 255, 255)) << x;
    EXPECT_EQ(panel.pixelColor(x, 2), QColor(192, 192, 192)) << x;
  }
}

TEST(MessageDialog, GeometryAndDesignColours) {
  TOknoKomunikatu d;
  ui::setUpMessageDialog(d, 3, "Błąd", "M", {0}, {});
  EXPECT_EQ(d.size(), QSize(292, 123));
  EXPECT_EQ(d.PANEL->geometry(), QRect(0, 82, 292, 41));
  EXPECT_EQ(d.Image->geometry(), QRect(3, 15, 48, 48));
  EXPECT_EQ(d.windowTitle(), "Błąd");
  EXPECT_EQ(d.palette().color(QPalette::Window), ui::toQColor(ui::kClBtnFace));
  EXPECT_EQ(d.PANEL->palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_EQ(d.Text->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_TRUE(d.Text->font().bold());
}

TEST(MessageDialog, ColoursReplaceOnlyTheEntriesGiven) {
  TOknoKomunikatu d;
  // The entries are dialog, panel and text colour in that order, and kClNone keeps the default.
  // Red is in the lowest byte, so 0x00000080 becomes QColor(128, 0, 0).
  ui::setUpMessageDialog(d, 0, "T", "M", {0}, {ui::kClNone, ui::kClNone, 0x00000080});
  EXPECT_EQ(d.palette().color(QPalette::Window), ui::toQColor(ui::kClBtnFace));
  EXPECT_EQ(d.PANEL->palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_EQ(d.Text->palette().color(QPalette::WindowText), QColor(128, 0, 0));

  TOknoKomunikatu all;
  // Read from the low byte up, 0x00FFD9B3 is red 0xB3 = 179, green 0xD9 = 217, blue 0xFF = 255.
  ui::setUpMessageDialog(all, 0, "T", "M", {0}, {0x00FFD9B3, 0x00FFB871, 0x00000080});
  EXPECT_EQ(all.palette().color(QPalette::Window), QColor(179, 217, 255));
  EXPECT_EQ(all.PANEL->palette().color(QPalette::Window), QColor(113, 184, 255));
  // The label's background follows the dialog.
  all.show();
  // Grabbing the label tests the pixels painted, not just the palette; the bottom right corner is
  // sampled to get background rather than lettering.
  const QImage shot = all.Text->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(179, 217, 255));
}

TEST(MessageDialog, PictureByKindWithItsWhiteLeftOut) {
  for (uint8_t kind = 0; kind < 4; ++kind) {
    TOknoKomunikatu d;
    ui::setUpMessageDialog(d, kind, "T", "M", {0}, {});
    const QPixmap picture = d.Image->pixmap();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(48, 48));
    const QImage image = picture.toImage();
    // The corner must be fully transparent while the centre stays opaque, so an entirely cleared
    // picture fails too.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "kind " << int(kind);
    EXPECT_EQ(image.pixelColor(24, 24).alpha(), 255) << "kind " << int(kind);
  }
  // Kind 4 is the first one past those with a picture, and leaves the label without a pixmap.
  TOknoKomunikatu none;
  ui::setUpMessageDialog(none, 4, "T", "M", {0}, {});
  EXPECT_TRUE(none.Image->pixmap().isNull());
}

TEST(MessageLabel, PositionTruncatesTowardZero) {
  // The expected point is x = 170 - width / 2, y = (110 - height) / 3 in integer division. Height
  // 130 gives -20 / 3 = -6, where rounding down would give -7; height 111 gives 0, not -1.
  const struct {
    QSize size;
    QPoint at;
  } cases[] = {
      {{200, 13}, {70, 32}},  {{201, 13}, {70, 32}},  {{235, 104}, {53, 2}},
      {{235, 130}, {53, -6}}, {{100, 111}, {120, 0}}, {{0, 13}, {170, 32}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::messageLabelPosition(c.size), c.at) << c.size.width();
}

TEST(MessageLabel, ShortAndWrappedMessages) {
  const QFont font = ui::designFont("MS Sans Serif", -11, true);
  const QFontMetrics fm(font);
  ASSERT_EQ(fm.height(), 13) << "the stand-in font should keep the 13-pixel line";

  auto placed = [](const QString& text) {
    TOknoKomunikatu d;
    ui::setUpMessageDialog(d, 0, "T", text, {0}, {});
    return d.Text->geometry();
  };

  const QString shortText = "Krótko.";
  const QRect s = placed(shortText);
  // Within a pixel of the text's advance: the label rounds the width up.
  EXPECT_NEAR(s.width(), fm.horizontalAdvance(shortText), 1);
  EXPECT_EQ(s.height(), 13);
  EXPECT_EQ(s.topLeft(), QPoint(170 - s.width() / 2, (110 - 13) / 3));

  const QString longText = "Nie odnaleziono żadnej bazy *.mdb do konwersji w folderze programu.";
  ASSERT_GT(fm.horizontalAdvance(longText), 235);
  // Every beginning of it, word by word: one line while it fits in 235 pixels, wrapped within
  // them from the first word that goes past.
  for (qsizetype end = longText.indexOf(' '); end != -1; end = longText.indexOf(' ', end + 1)) {
    const QString beginning = longText.left(end);
    const QRect r = placed(beginning);
    SCOPED_TRACE(beginning.toStdString());
    EXPECT_LE(r.width(), 235);
    EXPECT_EQ(r.height(), fm.horizontalAdvance(beginning) <= 235 ? 13 : 26);
  }
  const QRect w = placed(longText);
  EXPECT_LE(w.width(), 235);
  EXPECT_GT(w.width(), 150);
  EXPECT_EQ(w.height(), 26);
  EXPECT_EQ(w.topLeft(), QPoint(170 - w.width() / 2, (110 - 26) / 3));
}

// A file name longer than the wrap width is broken where the line ends instead of running out of
// the dialog; the message itself keeps its text.
TEST(MessageLabel, AWordLongerThanALineIsBrokenInsideTheDialog) {
  const QString name = "Katalog_filmow_rodzinnych_2009_kopia_z_dysku.mdb";
  const QFontMetrics fm(ui::designFont("MS Sans Serif", -11, true));
  ASSERT_GT(fm.horizontalAdvance(name), 235);
  const QString text = "Nie można przekonwertować bazy: " + name + "\nBaza pozostała bez zmian.";
  TOknoKomunikatu d;
  ui::setUpMessageDialog(d, 0, "T", text, {0}, {});
  EXPECT_LE(d.Text->width(), 235);
  EXPECT_GE(d.Text->x(), 51) << "over the picture";
  EXPECT_LE(d.Text->geometry().right(), 292);
  EXPECT_EQ(d.messageText(), text);
  // Words that fit are left whole, and "&" keeps the letter it underlines.
  EXPECT_EQ(ui::messageLines(fm, "Baza &kino.mdb"), "Baza &kino.mdb");
  EXPECT_EQ(ui::messageLines(fm, name).remove(QChar(0x200B)), name);
  // Nor in a word too long for a line: "&&" stays one "&" and "&" keeps its letter.
  const QString marked = "Filmy&&Seriale_&kino_" + name;
  const QString broken = ui::messageLines(fm, marked);
  EXPECT_NE(broken, marked) << "broken somewhere";
  EXPECT_FALSE(broken.contains(QString("&") + QChar(0x200B))) << broken.toStdString();
  EXPECT_EQ(QString(broken).remove(QChar(0x200B)), marked);
}

// A word too long for a line that is made of characters beyond the 16-bit range (a file name
// with emoji) is broken between characters, never inside one.
TEST(MessageLabel, AWordOfWideCharactersIsNeverBrokenInsideACharacter) {
  const QFontMetrics fm(ui::designFont("MS Sans Serif", -11, true));
  QString word;
  for (int i = 0; i < 200; ++i) word += QString::fromUcs4(U"\U0001F3AC");
  ASSERT_GT(fm.horizontalAdvance(word), 235) << "the font gives these characters no width";
  const QString broken = ui::messageLines(fm, word);
  EXPECT_NE(broken, word) << "broken somewhere";
  EXPECT_EQ(QString(broken).remove(QChar(0x200B)), word);
  for (qsizetype i = 0; i + 1 < broken.size(); ++i)
    EXPECT_FALSE(broken[i].isHighSurrogate() && !broken[i + 1].isLowSurrogate()) << i;
}

// A message wrapped within 235 pixels is drawn on the lines it was measured for: the second line
// carries ink, not only the first one cut off at the label's edge.
TEST(MessageLabel, AWrappedMessageIsDrawnOnItsLines) {
  const QString text = "Nie odnaleziono żadnej bazy *.mdb do konwersji w folderze programu.";
  TOknoKomunikatu d;
  ui::setUpMessageDialog(d, 0, "T", text, {0}, {});
  ASSERT_EQ(d.Text->height(), 26);
  d.show();
  const QImage shot = d.Text->grab().toImage();
  auto inkIn = [&](int top, int bottom) {
    int ink = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y).lightness() < 100) ++ink;
    return ink;
  };
  EXPECT_GT(inkIn(0, 13), 20);
  EXPECT_GT(inkIn(13, 26), 20);
}

// Five lines fit above the panel in the design's size. A taller message would hide its last lines
// behind the panel: the dialog grows instead, the message starting 10 pixels from the top and
// ending 10 above the panel, which keeps its 41 pixels at the bottom.
TEST(MessageLabel, ATallMessageMakesTheDialogTallerInsteadOfHidingBehindThePanel) {
  // With 13-pixel lines, five take 65 pixels from y = 15 and end at 80, above the panel at 82. Six
  // take 78 from y = 10 and would end at 88, so the height becomes 139 and the panel moves to 98.
  const struct {
    QString text;
    int labelTop;
    int clientHeight;
  } cases[] = {
      {"1\n2\n3\n4\n5", (110 - 65) / 3, 123},
      {"1\n2\n3\n4\n5\n6", 10, 10 + 78 + 10 + 41},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 10, 10 + 130 + 10 + 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.count('\n') + 1);
    TOknoKomunikatu d;
    ui::setUpMessageDialog(d, 0, "T", c.text, {0}, {});
    EXPECT_EQ(d.Text->y(), c.labelTop);
    EXPECT_EQ(d.size(), QSize(292, c.clientHeight));
    EXPECT_EQ(d.PANEL->geometry(), QRect(0, c.clientHeight - 41, 292, 41));
    EXPECT_LE(d.Text->geometry().bottom(), d.PANEL->y()) << "a line behind the panel";
  }
}

TEST(MessageLabel, AmpersandUnderlinesAndDoubledShowsOne) {
  const QFont font = ui::designFont("MS Sans Serif", -11, true);
  const QFontMetrics fm(font);
  // A doubled "&" takes the width of one, and a single "&" takes none; the tolerance of 1 allows
  // for the label's rounding.
  EXPECT_NEAR(ui::messageLabelSize(font, "A&&B").width(), fm.horizontalAdvance("A&B"), 1);
  EXPECT_NEAR(ui::messageLabelSize(font, "&Tak").width(), fm.horizontalAdvance("Tak"), 1);
}

// What a picture or glyph holds, by the colours of its pixels.
struct Inks {
  explicit Inks(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() < 200) continue;
        const int r = c.red(), g = c.green(), b = c.blue();
        if (r > 200 && g > 170 && b < 80) ++yellow;
        if (r > 170 && g < 80 && b < 80) ++red;
        if (g > 90 && r < 80 && b < 110 && g > b) ++green;
        if (g > 120 && b > 150 && r < 80) ++cyan;
        if (b > 150 && r < 80 && g < 120) {
          ++blue;
          blueBox |= QRect(x, y, 1, 1);
        }
      }
  }
  int yellow = 0, red = 0, green = 0, cyan = 0, blue = 0;
  QRect blueBox;
};

// Each message kind shows its own picture: a blue "i" and a blue "?" in speech bubbles, a
// yellow triangle, a red disc.
TEST(MessagePicture, EachKindShowsItsOwnPicture) {
  const Inks information(ui::messagePicture(0).toImage()), warning(ui::messagePicture(1).toImage()),
      question(ui::messagePicture(2).toImage()), error(ui::messagePicture(3).toImage());
  EXPECT_GT(warning.yellow, 300);
  EXPECT_GT(error.red, 300);
  for (const Inks* bubble : {&information, &question}) {
    EXPECT_GT(bubble->blue, 20);
    EXPECT_EQ(bubble->yellow, 0);
    EXPECT_LT(bubble->red, 20);
  }
  EXPECT_EQ(warning.blue, 0);
  EXPECT_LT(error.yellow, 20);
  // The "i" is narrower than the "?".
  EXPECT_LT(information.blueBox.width(), question.blueBox.width());
}

// The speech bubbles are white inside and drawn there: only the picture's background is left out,
// so the bubble does not take the dialog's colour.
TEST(MessagePicture, TheBubblesInsideIsKeptWhenTheWhiteIsLeftOut) {
  for (const uint8_t kind : {0, 2}) {
    TOknoKomunikatu d;
    ui::setUpMessageDialog(d, kind, "T", "M", {0}, {});
    const QImage image = d.Image->pixmap().toImage();
    EXPECT_EQ(image.pixelColor(12, 20).alpha(), 255) << "kind " << int(kind);
    EXPECT_GT(image.pixelColor(12, 20).lightness(), 230) << "kind " << int(kind);
  }
}

// Each button kind has its glyph: green ticks, arrows and the walking figure, red crosses and
// circles, the cyan question mark, the green door with the cyan arrow.
TEST(ButtonGlyph, EachKindShowsItsOwnColours) {
  enum Colour { kGreen, kRed, kCyan, kGreenAndCyan };
  const Colour kinds[ui::kButtonGlyphCount] = {kGreen,        kRed, kCyan,  kGreen, kRed,
                                               kGreenAndCyan, kRed, kGreen, kGreen, kGreen};
  for (uint8_t kind = 0; kind < ui::kButtonGlyphCount; ++kind) {
    const QPixmap glyph = ui::buttonGlyph(kind);
    EXPECT_EQ(glyph.size(), QSize(16, 16));
    const Inks inks(glyph.toImage());
    const Colour c = kinds[kind];
    EXPECT_EQ(inks.green > 5, c == kGreen || c == kGreenAndCyan) << "kind " << int(kind);
    EXPECT_EQ(inks.red > 5, c == kRed) << "kind " << int(kind);
    EXPECT_EQ(inks.cyan > 5, c == kCyan || c == kGreenAndCyan) << "kind " << int(kind);
  }
  EXPECT_TRUE(ui::buttonGlyph(ui::kButtonGlyphCount).isNull());
}

}  // namespace
