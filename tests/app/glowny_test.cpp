/*
 * Drives the program's main window with simulated clicks and mouse events and checks its title,
 * layout, colours, texts and what "&Start" does with a folder of files. The window is made from
 * the path of a program file, which gives it both the version for its title and the folder to
 * search. Tests that press "&Start" therefore copy the program into a scratch folder, while most
 * of the others use the built program in place. The window opens on the description page, so a
 * test turns to page 0 before it clicks a control there. DialogWatch has to exist before such a
 * click, because it answers the modal dialogs that the run waits on.
 */
#include "app/glowny.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fstream>

#include "app/xp_container.h"
#include "platform/crafted_files.h"
#include "platform/win/shell.h"
#include "platform/win/version_info.h"
#include "support/fixtures.h"
#include "ui/dorvan_tab_control.h"
#include "ui/my_message.h"
#include "ui/recording_sound.h"

namespace fs = std::filesystem;

namespace {

// The colour constants here carry blue in the high byte and red in the low one: 0x00800000 is navy
// and 0x000000FF is pure red.
QColor rgb(ui::TColor c) {
  return ui::toQColor(c);
}

// A folder holding a copy of the built program, as the user sets it up.
fs::path programFolder(const std::string& name) {
  const fs::path dir = testsupport::scratchDir(name);
  // Without an overwrite option copy_file throws when the target exists, so each caller passes a
  // folder name of its own.
  fs::copy_file(MVX_PROGRAM_PATH, dir / "mvx1267k01");
  return dir;
}

TEST(TfmGlowny, TitleFromTheProgramsVersion) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  EXPECT_EQ(w.windowTitle(), "Patch dla: Movarix w wersji: 1.2.6.7 - 01");
  // The header line starts with a space that the window title does not have.
  EXPECT_EQ(headerLineFor("1.2.6.7"), " Patch dla: Movarix w wersji: 1.2.6.7 - 01");
  EXPECT_EQ(w.ProgramFolder, fs::path(MVX_PROGRAM_PATH).parent_path().string() + "/");

  const fs::path dir = testsupport::scratchDir("glowny_versions");
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // window reads the file. A file without version data counts as 0.0.0.0.
  std::ofstream(dir / "plain") << "no version here";
  EXPECT_EQ(TfmGlowny((dir / "plain").string()).windowTitle(),
            "Patch dla: Movarix w wersji: 0.0.0.0 - 01");
  win::VersionResource r;
  auto block = win::buildVersionInfo(r);
  crafted::put(block, 2, 0, 2);
  const auto bytes = crafted::elfWithSection(win::kElfSection, block);
  std::ofstream(dir / "noroot", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(TfmGlowny((dir / "noroot").string()).windowTitle(),
            "Patch dla: Movarix w wersji:  - 01");
}

// A header too narrow for its line shows the line's beginning cut with an ellipsis, centred as a
// line that fits would be, not the middle of the line with both of its ends cut off.
TEST(TfmGlowny, TheHeaderLineIsCutWithAnEllipsisWhenItDoesNotFit) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  // The area starts at x = 150 in an image 400 wide, so a line centred on the image instead of on
  // the area would show up as a difference.
  const QRect area(150, 0, 100, 16);
  const QFontMetrics fm(w.cntHeader->font());
  const QString cut = fm.elidedText(headerLineFor("1.2.6.7"), Qt::ElideRight, area.width());
  // Guards the test itself: with a font narrow enough to fit the line, nothing would be cut and
  // the comparison below would prove nothing about the ellipsis.
  ASSERT_TRUE(cut.startsWith(" Patch dla:") && cut.endsWith(QChar(0x2026)))
      << "the stand-in font should not fit the line into 100 pixels: " << cut.toStdString();
  // Both drawings get the same image format, font and pen, so any differing pixel comes from the
  // drawing call alone.
  auto paint = [&](const std::function<void(QPainter&)>& draw) {
    QImage image(400, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    canvas.setFont(w.cntHeader->font());
    canvas.setPen(Qt::black);
    draw(canvas);
    return image;
  };
  const QImage shown = paint([&](QPainter& canvas) { w.cntHeaderPaint(canvas, area); });
  const QImage expected = paint(
      [&](QPainter& canvas) { canvas.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, cut); });
  // Compares the whole image, so paint that strays outside the area fails the test as well.
  EXPECT_EQ(shown, expected);
}

TEST(TfmGlowny, LayoutWithoutTitleBar) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  w.show();
  QApplication::processEvents();
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.size(), QSize(394, 276));
  EXPECT_EQ(w.cntHeader->geometry(), QRect(0, 0, 394, 16));
  // QRect::right() is left + width - 1, so a button flush with the edge of a window 394 wide ends
  // at 393.
  EXPECT_EQ(w.cmdlClose->geometry().right(), 393);
  EXPECT_EQ(w.cmdlClose->toolTip(), "Zakończ program");
  EXPECT_EQ(w.DorvanPageControl1->geometry(), QRect(0, 16, 394, 260));
  // Page 1, the description, is the one shown first; the patch page with "&Start" is page 0.
  EXPECT_EQ(w.DorvanPageControl1->activePageIndex(), 1);
  EXPECT_EQ(w.TabSheet2->size(), QSize(386, 232));

  const struct {
    QWidget* widget;
    QRect geometry;
  } placed[] = {
      {w.L4, {0, 0, 386, 17}},
      {w.Panel2, {0, 17, 386, 40}},
      {w.JvHTLabel13, {46, 5, 293, 14}},
      {w.JvHTLabel14, {21, 21, 344, 14}},
      {w.lbBase, {0, 57, 386, 89}},
      {w.Label1, {365, 159, 16, 11}},
      {w.Pozycja, {0, 175, 386, 16}},
      {w.Panel1, {0, 191, 386, 41}},
      {w.cmdStart, {68, 12, 85, 21}},
      {w.cmdCloseProgram, {233, 12, 85, 21}},
      {w.StaticText3, {150, 64, 85, 27}},
      {w.StaticText1, {23, 88, 341, 41}},
      {w.StaticText2, {16, 128, 345, 33}},
      {w.JvXPButton1, {151, 164, 85, 21}},
      {w.Panel3, {0, 191, 386, 41}},
      {w.JvXPButton2, {151, 12, 85, 21}},
      {w.descriptionLines[0], {0, 0, 386, 14}},
      {w.descriptionLines[11], {0, 154, 386, 14}},
  };
  for (const auto& p : placed)
    EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->objectName().toStdString();

  EXPECT_EQ(w.cmdStart->text(), "&Start");
  EXPECT_EQ(w.JvXPButton1->text(), "Rozpocznij");
  EXPECT_EQ(w.Label1->text(), "kvit");
  EXPECT_EQ(w.lbBase->count(), 0);
  // The idle range is 0 to 100; no run has set it to a number of films yet.
  EXPECT_EQ(w.Pozycja->minimum(), 0);
  EXPECT_EQ(w.Pozycja->maximum(), 100);
  EXPECT_EQ(w.Pozycja->value(), 0);
  EXPECT_EQ(w.font().pixelSize(), 11);
  EXPECT_TRUE(w.StaticText1->font().bold());
  EXPECT_EQ(w.StaticText1->font().pixelSize(), 16);
}

TEST(TfmGlowny, Colours) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  w.show();
  QApplication::processEvents();
  const QColor window = rgb(0x00FFE9D2);
  EXPECT_EQ(w.palette().color(QPalette::Window), window);
  // The page control takes the window's colour for its tabs, strip and pages.
  EXPECT_EQ(w.DorvanPageControl1->color(), 0x00FFE9D2u);
  // A grabbed image shows what is really painted, while the palette checks further down only read
  // the colour a widget has been given.
  const QImage control = w.DorvanPageControl1->grab().toImage();
  // Ten pixels in from the right edge, at the height of the tabs, lies the strip beside the last
  // tab.
  EXPECT_EQ(control.pixelColor(control.width() - 10, 6), window);
  // tabRect() is in the tab bar's coordinates and the image in the page control's, so the bar's
  // position is added.
  const QRect tab =
      w.DorvanPageControl1->tabBar()->tabRect(0).translated(w.DorvanPageControl1->tabBar()->pos());
  EXPECT_EQ(control.pixelColor(tab.left() + 4, tab.top() + 4), window);
  EXPECT_EQ(w.TabSheet2->grab().toImage().pixelColor(300, 40), window);

  const QImage header = w.cntHeader->grab().toImage();
  EXPECT_EQ(header.pixelColor(3, 3), rgb(0x00FFCB97));
  // The header is 16 high, so y = 15 is its last row, the bound line.
  EXPECT_EQ(header.pixelColor(3, 15), rgb(0x00800000));
  EXPECT_EQ(w.lbBase->palette().color(QPalette::Base), rgb(0x00FFE0C1));
  EXPECT_EQ(w.Panel1->grab().toImage().pixelColor(5, 20), rgb(0x00FFCE9D));
  EXPECT_EQ(w.Panel3->grab().toImage().pixelColor(5, 20), rgb(0x00FFCE9D));
  EXPECT_EQ(w.L4->palette().color(QPalette::WindowText), rgb(0x00000080));
  EXPECT_EQ(w.StaticText3->palette().color(QPalette::WindowText), rgb(0x000000FF));
  EXPECT_EQ(w.Label1->palette().color(QPalette::WindowText), rgb(0x00008000));
}

// Every text of the window as the system has it: Polish letters, access keys and markup.
TEST(TfmGlowny, TheWindowsTextsStandAsTheSystemHasThem) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  const struct {
    QString shown;
    const char* text;
  } texts[] = {
      {w.cmdStart->text(), "&Start"},
      {w.cmdCloseProgram->text(), "&Zakończ"},
      {w.JvXPButton1->text(), "Rozpocznij"},
      {w.JvXPButton2->text(), "&Zakończ"},
      {w.cmdlClose->toolTip(), "Zakończ program"},
      {w.DorvanPageControl1->tabBar()->tabText(0), "Patch"},
      {w.DorvanPageControl1->tabBar()->tabText(1), "Opis patcha"},
      {w.L4->text(), "PAMIĘTAJ - ZABEZPIECZ SWOJE DANE"},
      {w.JvHTLabel13->text(), "Patch wgrywamy do folderu zawierającego bazę(y)"},
      {w.JvHTLabel14->text(), "przeznaczone do uaktualnienia i naciskamy przycisk <I>START</I>."},
      {w.descriptionLines[0]->text(), "Modyfikacja zawiera:"},
      {w.descriptionLines[1]->text(), "1. Dodaną tabelę <B>SERIALE</B>."},
      {w.descriptionLines[2]->text(),
       "2. Modyfikacja pól w tabeli <b>FILMY</b> związanych z reorganizacją"},
      {w.descriptionLines[3]->text(), "seriali filmowych"},
      {w.StaticText3->text(), "UWAGA"},
      {w.StaticText1->text(),
       "Patch usuwa zawartość pól: Tytuł serialu i Tytuł oryginalny serialu."},
      {w.StaticText2->text(),
       "Należy wprowadzić ponownie seriale do bazy seriali i ręcznie przypisać je do odpowiednich "
       "pozycji filmowych."},
  };
  // The literals hold UTF-8 bytes, so they are decoded explicitly before the comparison with the
  // widgets' text.
  for (const auto& t : texts) EXPECT_EQ(t.shown, QString::fromUtf8(t.text));
  // Only the first four description lines have text; the rest exist as labels but stay blank.
  for (size_t i = 4; i < w.descriptionLines.size(); ++i)
    EXPECT_EQ(w.descriptionLines[i]->text(), "") << i;
}

// The tab captions are navy on the window's colour.
TEST(TfmGlowny, TheTabCaptionsAreNavy) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  w.show();
  QApplication::processEvents();
  const QImage image = w.DorvanPageControl1->grab().toImage();
  const QTabBar* bar = w.DorvanPageControl1->tabBar();
  for (int tab = 0; tab < bar->count(); ++tab) {
    const QRect r = bar->tabRect(tab).translated(bar->pos());
    int navy = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Navy is (0, 0, 128). The limits also take in slightly blended glyph edges, yet leave out
        // the window's colour (210, 233, 255) by its red and green, and black by its blue.
        if (c.blue() > 90 && c.red() < 48 && c.green() < 48) ++navy;
      }
    // Asks for more than a few stray pixels, and on each tab separately, so the selected and the
    // unselected caption both have to be navy.
    EXPECT_GT(navy, 10) << "tab " << tab;
  }
}

// The header's title line is written in the window-text colour, black, not in the navy of the
// header's bound line.
TEST(TfmGlowny, TheHeaderTitleIsBlack) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  w.show();
  QApplication::processEvents();
  const QImage header = w.cntHeader->grab().toImage();
  // The darkest pixel above the bound line and left of the close button: the title's ink.
  QColor darkest = Qt::white;
  // Stopping one row short of the height leaves out the navy bound line, which would otherwise be
  // taken for dark ink.
  for (int y = 0; y < header.height() - 1; ++y)
    for (int x = 0; x < w.cmdlClose->x(); ++x) {
      const QColor c = header.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() < darkest.red() + darkest.green() + darkest.blue())
        darkest = c;
    }
  EXPECT_LT(darkest.red(), 48) << darkest.name().toStdString();
  // This is the check that tells black from navy: navy has red 0 too and would pass the line
  // above, but its blue is 128.
  EXPECT_LT(darkest.blue(), 48) << darkest.name().toStdString();
}

// The author label's "MS Serif" stands in as a serif face where the family itself is missing.
TEST(TfmGlowny, TheAuthorLabelIsInASerifFace) {
  TfmGlowny w(MVX_PROGRAM_PATH);
  // QFontInfo names the family really used to draw, whereas the label's QFont would only repeat
  // the one asked for.
  const QString family = QFontInfo(w.Label1->font()).family();
  if (family != "MS Serif" && !QFontDatabase::families().contains("DejaVu Serif") &&
      !QFontDatabase::families().contains("Liberation Serif"))
    GTEST_SKIP() << "neither MS Serif nor a serif stand-in is installed";
  EXPECT_TRUE(family == "MS Serif" || family == "DejaVu Serif" || family == "Liberation Serif")
      << family.toStdString();
}

TEST(TfmGlowny, RozpocznijShowsThePatchPageWithoutARun) {
  // The folder holds the program and no database. A run there would show a dialog and close the
  // window, so a window still visible after the click means that no run took place.
  TfmGlowny w(programFolder("glowny_rozpocznij").string() + "/mvx1267k01");
  w.show();
  QTest::mouseClick(w.JvXPButton1, Qt::LeftButton);
  EXPECT_EQ(w.DorvanPageControl1->activePageIndex(), 0);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.lbBase->count(), 0);
}

TEST(TfmGlowny, EachCloseControlClosesTheWindow) {
  // Each entry brings its button into reach before returning it: the first two can be clicked on
  // the page shown at the start, while cmdCloseProgram needs page 0.
  const std::function<QAbstractButton*(TfmGlowny&)> controls[] = {
      [](TfmGlowny& w) -> QAbstractButton* { return w.cmdlClose; },
      [](TfmGlowny& w) -> QAbstractButton* { return w.JvXPButton2; },
      [](TfmGlowny& w) -> QAbstractButton* {
        w.DorvanPageControl1->setActivePageIndex(0);
        return w.cmdCloseProgram;
      },
  };
  for (const auto& control : controls) {
    TfmGlowny w(MVX_PROGRAM_PATH);
    w.show();
    QAbstractButton* button = control(w);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible()) << button->objectName().toStdString();
    // Closing by hand leaves ModalResult at 0, which sets it apart from the kMrOk that a run
    // leaves.
    EXPECT_EQ(w.ModalResult, 0);
  }
}

TEST(TfmGlowny, AnyMouseButtonOnTheHeaderMovesTheWindow) {
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    TfmGlowny w(MVX_PROGRAM_PATH);
    w.show();
    w.move(100, 100);
    QApplication::processEvents();
    // The position is read back after the events are handled, so the check does not depend on the
    // window standing exactly at (100, 100).
    const QPoint start = w.pos();
    const QPoint grab(150, 6);
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons held) {
      // A move event names no button of its own and reports the pressed one only among those held,
      // as Qt does for real mouse moves.
      QMouseEvent e(type, local, w.cntHeader->mapToGlobal(local),
                    type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
      QApplication::sendEvent(w.cntHeader, &e);
    };
    send(QEvent::MouseButtonPress, grab, button);
    send(QEvent::MouseMove, grab + QPoint(30, 20), button);
    // The window has already moved when the release is sent, so the same local point now maps
    // further along the screen. The offset is still expected once, so the release itself must not
    // move the window.
    send(QEvent::MouseButtonRelease, grab + QPoint(30, 20), Qt::NoButton);
    EXPECT_EQ(w.pos(), start + QPoint(30, 20)) << "button " << int(button);
  }
}

TEST(TfmGlowny, AuthorLabelOpensANewMail) {
  std::vector<std::string> opened;
  // The handler refers to the local vector, so the previous one is put back before the test ends.
  // The checks in between are EXPECTs, which do not return early and skip that step.
  const auto previous = win::setShellOpenHandler([&](const std::string& target) {
    opened.push_back(target);
    return false;  // no mail program: nothing is shown
  });
  TfmGlowny w(MVX_PROGRAM_PATH);
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  // A press on the label that the user takes off it before letting go is no click.
  QTest::mousePress(w.Label1, Qt::LeftButton);
  // The release point is 20 pixels past the label's right edge and 10 above its top.
  QTest::mouseRelease(w.Label1, Qt::LeftButton, {}, QPoint(w.Label1->width() + 20, -10));
  EXPECT_TRUE(opened.empty());
  QTest::mouseClick(w.Label1, Qt::LeftButton);
  win::setShellOpenHandler(previous);
  // Exactly one entry: the abandoned press added none and the full click one. The target has a
  // space after "mailto:".
  EXPECT_EQ(opened, std::vector<std::string>{std::string("mailto: ") + MVX_CONTACT_ADDRESS});
  EXPECT_TRUE(w.isVisible());
}

// Counts message dialogs shown, and what the last one said.
struct DialogWatch : QObject {
  DialogWatch() { qApp->installEventFilter(this); }
  ~DialogWatch() override { qApp->removeEventFilter(this); }
  // Installed on the application, the filter sees the events of every object. It returns false
  // throughout, so the dialogs still get their Show event and appear as usual.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* d = qobject_cast<ui::TOknoKomunikatu*>(o)) {
        ++shown;
        title = d->windowTitle();
        text = d->messageText();
        dialogColour = d->palette().color(QPalette::Window);
        panelColour = d->PANEL->palette().color(QPalette::Window);
        textColour = d->Text->palette().color(QPalette::WindowText);
        okCaption = d->cmdBtn1->text();
        // Answer it once its modal loop runs.
        QTimer::singleShot(0, d, [d] { QTest::keyClick(d, Qt::Key_Return); });
      }
    return false;
  }
  int shown = 0;
  QString title, text, okCaption;
  QColor dialogColour, panelColour, textColour;
};

TEST(Discovery, StartListsTheCatalogueFilesAndCloses) {
  const fs::path dir = programFolder("discovery_found");
  // Covers what counts as a catalogue: the extension in either case, hidden files and read-only
  // ones. The text file must not be listed.
  for (const char* name : {"A.mdb", "b.MDB", ".ukryta.mdb", "tylko-do-odczytu.mdb", "notes.txt"})
    std::ofstream(dir / name) << "x";
  fs::permissions(dir / "tylko-do-odczytu.mdb", fs::perms::owner_write, fs::perm_options::remove);
  // A folder whose name ends in .mdb must be passed over.
  fs::create_directory(dir / "old.mdb");

  RecordingSoundPlayer sounds;
  DialogWatch dialogs;
  TfmGlowny w((dir / "mvx1267k01").string());
  EXPECT_EQ(w.windowTitle(), "Patch dla: Movarix w wersji: 1.2.6.7 - 01");
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  // The whole run takes place inside this click, dialogs included, so its results can be checked
  // straight afterwards.
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  std::vector<std::string> items;
  for (int i = 0; i < w.lbBase->count(); ++i) {
    items.push_back(w.lbBase->item(i)->text().toStdString());
    EXPECT_EQ(w.lbBase->item(i)->checkState(), Qt::Unchecked);
    // An empty check box, shown from the start, not one that appears only once checked.
    EXPECT_TRUE(w.lbBase->item(i)->data(Qt::CheckStateRole).isValid()) << items.back();
  }
  // The test does not fix the order of the list, so the names are sorted by byte value: "." before
  // "A" before "b" before "t".
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items,
            (std::vector<std::string>{".ukryta.mdb", "A.mdb", "b.MDB", "tylko-do-odczytu.mdb"}));
  // None of them is a database: the run reports each, after the warning sound, and goes on.
  EXPECT_EQ(dialogs.shown, 4);
  EXPECT_EQ(dialogs.title, "Informacja");
  EXPECT_TRUE(dialogs.text.startsWith("Wystąpił nieznany błąd konwersji dla bazy: "))
      << dialogs.text.toStdString();
  // Two sounds for each failed file, the warning and the dialog's own: 4 * 2 = 8.
  EXPECT_EQ(sounds.played.size(), 8u);
  EXPECT_EQ(std::count(sounds.played.begin(), sounds.played.end(), win::kMbIconWarning), 4);
  EXPECT_FALSE(w.isVisible());
  // kMrOk marks a run that reached its end, not a successful one: every file failed here.
  EXPECT_EQ(w.ModalResult, ui::kMrOk);
}

TEST(Discovery, ListFillsTwoColumnsOfFiveRows) {
  // Seven databases, and ten: as many as the two columns hold, with no room left for a scroll bar.
  for (const int count : {7, 10}) {
    SCOPED_TRACE(count);
    const fs::path dir = programFolder("discovery_columns_" + std::to_string(count));
    for (int i = 0; i < count; ++i)
      std::ofstream(dir / ("baza" + std::to_string(i) + ".mdb")) << "x";
    DialogWatch dialogs;  // answers the run's report of each, since none is a database
    TfmGlowny w((dir / "mvx1267k01").string());
    w.show();
    w.DorvanPageControl1->setActivePageIndex(0);
    QTest::mouseClick(w.cmdStart, Qt::LeftButton);
    // Stops the test if the number is wrong, since item(i) below would be null for a missing row.
    ASSERT_EQ(w.lbBase->count(), count);
    w.show();  // closed by the run; shown again to be laid out
    QApplication::processEvents();
    for (int i = 0; i < count; ++i) {
      const QRect r = w.lbBase->visualItemRect(w.lbBase->item(i));
      // Rows are 16 high and fill downwards before the next column starts: item 7 is in row 7 % 5
      // = 2, so its top is at 32, in the second column.
      EXPECT_EQ(r.top(), (i % 5) * 16) << i;
      EXPECT_EQ(r.left() > 0, i >= 5) << i;
      // Five rows take 5 * 16 = 80 of the list's 89 pixels, so with ten items each must still lie
      // wholly in view.
      EXPECT_TRUE(w.lbBase->viewport()->rect().contains(r)) << i;
    }
  }
}

TEST(Discovery, NoCatalogueGivesTheInformationDialogAndCloses) {
  const fs::path dir = programFolder("discovery_none");
  // With only a folder of a matching name present, the search has to come out empty.
  fs::create_directory(dir / "old.mdb");
  RecordingSoundPlayer sounds;
  DialogWatch dialogs;
  TfmGlowny w((dir / "mvx1267k01").string());
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  EXPECT_EQ(dialogs.shown, 1);
  EXPECT_EQ(dialogs.title, "Informacja");
  EXPECT_EQ(dialogs.text, "Nie odnaleziono żadnej bazy *.mdb do konwersji.");
  EXPECT_EQ(dialogs.okCaption, "&Ok");
  EXPECT_EQ(dialogs.dialogColour, rgb(0x00FFD9B3));
  EXPECT_EQ(dialogs.panelColour, rgb(0x00FFB871));
  EXPECT_EQ(dialogs.textColour, rgb(0x00000080));
  // Only the dialog's own sound is played; the warning belongs to files that fail to convert.
  EXPECT_EQ(sounds.played, std::vector<unsigned>{win::kMbOk});
  EXPECT_EQ(w.lbBase->count(), 0);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
