// The conversion run in the main window: "&Start" runs it over the program's folder, with the
// list's check marks, the progress bar, the run's dialogs and the plain message box; a second
// "&Start" or a close while the run is under way waits for its end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iterator>

#include "app/glowny.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"
#include "support/fixtures.h"
#include "tools/mkcatalog/catalogue.h"
#include "ui/dorvan_tab_control.h"
#include "ui/my_message.h"
#include "ui/recording_sound.h"

namespace fs = std::filesystem;

namespace {

// The window's connection component looks for a DAO engine when the window is made: every test
// of this program makes windows, so the engine is registered before any of them runs.
const bool kEnginesRegistered = [] {
  dao::registerEngines(automation::Registry::system());
  return true;
}();

using testsupport::readBytes;

// Answers every dialog of the run once it shows, after an optional action, and keeps what each
// said.
struct Answerer : QObject {
  Answerer() { qApp->installEventFilter(this); }
  ~Answerer() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    if (auto* d = qobject_cast<ui::TOknoKomunikatu*>(o)) {
      said.push_back(d->windowTitle().toStdString() + ": " + d->messageText().toStdString());
      QTimer::singleShot(0, d, [this, d] {
        if (whileShown) whileShown();
        QTest::keyClick(d, Qt::Key_Return);
      });
    } else if (auto* box = qobject_cast<QMessageBox*>(o)) {
      said.push_back("plain " + box->windowTitle().toStdString() + ": " +
                     box->text().toStdString());
      QTimer::singleShot(0, box, [box] { box->accept(); });
    }
    return false;
  }
  std::vector<std::string> said;
  std::function<void()> whileShown;
};

fs::path programFolder(const std::string& name) {
  const fs::path dir = testsupport::scratchDir(name);
  fs::copy_file(MVX_PROGRAM_PATH, dir / "mvx1267k01");
  return dir;
}

Qt::CheckState checkOf(const TfmGlowny& w, const std::string& name) {
  for (int i = 0; i < w.lbBase->count(); ++i)
    if (w.lbBase->item(i)->text().toStdString() == name) return w.lbBase->item(i)->checkState();
  ADD_FAILURE() << name << " is not listed";
  return Qt::PartiallyChecked;
}

TEST(WindowRun, StartConvertsTheFoldersCataloguesChecksThemAndCloses) {
  const fs::path noSerId = testsupport::fixture("catalogues/no-serid.mdb");
  REQUIRE_FIXTURE(noSerId);
  const fs::path dir = programFolder("window-run");
  mkcatalog::writeCatalogue((dir / "kino.mdb").string(), {10, 4, mkcatalog::Variant::kDefault});
  fs::copy_file(noSerId, dir / "stara.mdb");
  const std::string old = readBytes(dir / "stara.mdb");

  RecordingSoundPlayer sounds;
  Answerer dialogs;
  TfmGlowny w((dir / "mvx1267k01").string());
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  EXPECT_EQ(checkOf(w, "kino.mdb"), Qt::Checked);
  EXPECT_EQ(checkOf(w, "stara.mdb"), Qt::Unchecked);
  EXPECT_EQ(w.Pozycja->maximum(), 10);
  EXPECT_EQ(w.Pozycja->value(), 10);
  ASSERT_EQ(dialogs.said.size(), 1u);
  EXPECT_EQ(dialogs.said[0].rfind("plain ", 0), 0u);
  EXPECT_NE(dialogs.said[0].find(": Tabela FILMY wymaga patcha mvx_1.2.6.2-02_k."),
            std::string::npos)
      << dialogs.said[0];
  // The plain message box carries the application's title as its caption.
  EXPECT_EQ(dialogs.said[0], "plain " + QApplication::applicationName().toStdString() +
                                 ": Tabela FILMY wymaga patcha mvx_1.2.6.2-02_k.");
  EXPECT_EQ(sounds.played, std::vector<unsigned>{win::kMbOk});
  EXPECT_EQ(readBytes(dir / "stara.mdb"), old);
  EXPECT_TRUE(fs::exists(dir / "kino.mdb.bak"));
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.ModalResult, ui::kMrOk);
}

// A catalogue without films is converted with the bar at 0 of 0 films: an empty bar, not the
// busy indicator that a bar whose maximum is its minimum turns into.
TEST(WindowRun, ACatalogueWithoutFilmsLeavesTheBarEmpty) {
  const fs::path dir = programFolder("window-empty");
  mkcatalog::writeCatalogue((dir / "pusta.mdb").string(), {0, 4, mkcatalog::Variant::kDefault});
  RecordingSoundPlayer sounds;
  Answerer dialogs;
  TfmGlowny w((dir / "mvx1267k01").string());
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  EXPECT_EQ(checkOf(w, "pusta.mdb"), Qt::Checked);
  EXPECT_TRUE(dialogs.said.empty()) << dialogs.said.front();
  EXPECT_LT(w.Pozycja->minimum(), w.Pozycja->maximum());
  EXPECT_EQ(w.Pozycja->value(), 0);
}

// The bar moves one step per film copied, up to full, and the window handles its events while the
// films are copied: a timer that is due when "&Start" is pressed fires during the run, not after
// it.
TEST(WindowRun, TheBarStepsOnceAFilmAndTheWindowBreathesDuringTheCopy) {
  const fs::path dir = programFolder("window-steps");
  mkcatalog::writeCatalogue((dir / "kino.mdb").string(), {10, 4, mkcatalog::Variant::kDefault});
  RecordingSoundPlayer sounds;
  Answerer dialogs;
  TfmGlowny w((dir / "mvx1267k01").string());
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  QApplication::processEvents();
  std::vector<int> values;
  QObject::connect(w.Pozycja, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
  bool firedDuringTheRun = false, fired = false;
  QTimer::singleShot(0, &w, [&] {
    fired = true;
    firedDuringTheRun = w.lbBase->count() == 1 && w.isVisible();
  });
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  EXPECT_TRUE(dialogs.said.empty()) << dialogs.said.front();
  EXPECT_EQ(checkOf(w, "kino.mdb"), Qt::Checked);
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(firedDuringTheRun) << (fired ? "before or after the run" : "never");
}

// The missing earlier patch is told in the platform's plain box: no picture, one OK button.
TEST(WindowRun, TheMissingEarlierPatchIsToldInAPlainBoxWithoutAPicture) {
  const fs::path noSerId = testsupport::fixture("catalogues/no-serid.mdb");
  REQUIRE_FIXTURE(noSerId);
  const fs::path dir = programFolder("window-plain-box");
  fs::copy_file(noSerId, dir / "stara.mdb");
  struct PlainBoxWatch : QObject {
    PlainBoxWatch() { qApp->installEventFilter(this); }
    ~PlainBoxWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
      if (auto* box = qobject_cast<QMessageBox*>(o); box && e->type() == QEvent::Show) {
        ++shown;
        icon = box->icon();
        buttons = box->standardButtons();
        QTimer::singleShot(0, box, [box] { box->accept(); });
      }
      return false;
    }
    int shown = 0;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
  } boxes;
  RecordingSoundPlayer sounds;
  TfmGlowny w((dir / "mvx1267k01").string());
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  EXPECT_EQ(boxes.shown, 1);
  EXPECT_EQ(boxes.icon, QMessageBox::NoIcon);
  EXPECT_EQ(boxes.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// While the run waits on a dialog, "&Start" and a close of the window come in: the first must
// not start a second run over a cleared list, the second waits for the run's end.
TEST(WindowRun, AStartOrACloseDuringTheRunWaitsForItsEnd) {
  const fs::path dir = programFolder("window-reentry");
  std::ofstream(dir / "broken.mdb") << "not a database";
  mkcatalog::writeCatalogue((dir / "kino.mdb").string(), {10, 4, mkcatalog::Variant::kDefault});

  RecordingSoundPlayer sounds;
  Answerer dialogs;
  TfmGlowny w((dir / "mvx1267k01").string());
  dialogs.whileShown = [&] {
    w.cmdStartClick();  // what a click on "&Start" does, the dialog's modality aside
    w.close();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.lbBase->count(), 2);
  };
  w.show();
  w.DorvanPageControl1->setActivePageIndex(0);
  QTest::mouseClick(w.cmdStart, Qt::LeftButton);

  EXPECT_EQ(dialogs.said,
            std::vector<std::string>{"Informacja: Wystąpił nieznany błąd konwersji dla bazy: "
                                     "broken.mdb"});
  EXPECT_EQ(sounds.played, (std::vector<unsigned>{win::kMbIconWarning, win::kMbOk}));
  EXPECT_EQ(checkOf(w, "kino.mdb"), Qt::Checked);
  EXPECT_EQ(checkOf(w, "broken.mdb"), Qt::Unchecked);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
