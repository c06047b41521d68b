// Glowny: the program's main window, TfmGlowny. It has no system title bar: a painted header
// strip shows the title, moves the window when dragged and carries a close button. Below it,
// the coloured page control holds the description page ("Opis patcha") and the patch page
// ("Patch") with the list of databases, the progress bar and "&Start".
#pragma once

#include <QPoint>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;
class XPContainer;

namespace ui {
class TDorvanPageControl;
}
namespace app {
class ConversionRun;
class RunView;
}  // namespace app

// The text shown in the window's title for a version text.
QString windowCaptionFor(const std::string& version);
// The header's title line for a version text (it begins with a blank).
QString headerLineFor(const std::string& version);

class TfmGlowny : public QWidget {
  Q_OBJECT

 public:
  // `programFile` is the program's own file, whose version and folder the window uses; by
  // default the running program's. Creating the window creates its database components, which
  // fail (and with them the window) when no DAO engine is registered.
  explicit TfmGlowny(const std::string& programFile = {}, QWidget* parent = nullptr);
  ~TfmGlowny() override;

  // The folder of the program's own file, ending with "/".
  std::string ProgramFolder;
  // 1 (OK) once a run has ended the window.
  int ModalResult = 0;

  // Components, named as in the window's layout.
  XPContainer* cntHeader;
  QToolButton* cmdlClose;
  ui::TDorvanPageControl* DorvanPageControl1;
  QWidget* TabSheet1;
  QLabel* L4;
  QWidget* Panel2;
  QLabel* JvHTLabel13;
  QLabel* JvHTLabel14;
  QListWidget* lbBase;
  QLabel* Label1;
  QProgressBar* Pozycja;
  QWidget* Panel1;
  QWidget* Bevel3;
  QPushButton* cmdStart;
  QPushButton* cmdCloseProgram;
  QWidget* TabSheet2;
  // JvHTLabel7, 6, 5, 4, 3, 2, 11, 10, 12, 9, 8, 1, top to bottom.
  std::array<QLabel*, 12> descriptionLines;
  QLabel* StaticText3;
  QLabel* StaticText1;
  QLabel* StaticText2;
  QPushButton* JvXPButton1;
  QWidget* Panel3;
  QWidget* Bevel1;
  QPushButton* JvXPButton2;

  // Event handlers.
  void FormCreate();
  void cntHeaderPaint(QPainter& canvas, const QRect& area);
  void cntHeaderMouseDown(QMouseEvent* event);
  void cmdCloseProgramClick();
  void Label1Click();
  void JvXPButton1Click();
  void cmdStartClick();

  // The run over the "*.mdb" databases of ProgramFolder, shown in lbBase and Pozycja.
  void ConvertDatabases();

 protected:
  // A close asked for while a run copies rows waits for the end of the run.
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildHeader();
  void buildPatchPage();
  void buildDescriptionPage();

  std::string programFile_;
  std::unique_ptr<app::RunView> runView_;
  std::unique_ptr<app::ConversionRun> run_;
  // A move by hand, for window systems that offer no move of their own.
  bool dragging_ = false;
  QPoint dragOffset_;
};

// The program's main window while it exists.
extern TfmGlowny* fmGlowny;
