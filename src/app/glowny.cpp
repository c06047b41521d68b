#include "app/glowny.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

#include "app/conversion_run.h"
#include "app/my_proc.h"
#include "app/run_view.h"
#include "app/xp_container.h"
#include "platform/win/shell.h"
#include "platform/win/sound.h"
#include "ui/design_font.h"
#include "ui/dorvan_tab_control.h"
#include "ui/my_message.h"
#include "ui/top_line_bevel.h"

TfmGlowny* fmGlowny = nullptr;

namespace {

using ui::designFont;
using ui::TColor;

// Layout of the window, in pixels.
constexpr QSize kClientSize(394, 276);
constexpr int kHeaderHeight = 16;
constexpr QSize kCloseButtonSize(15, 15);
constexpr QSize kPageSize(386, 232);
constexpr int kButtonWidth = 85;
constexpr int kButtonHeight = 21;
constexpr int kBottomPanelHeight = 41;
constexpr int kDescriptionLineHeight = 14;
constexpr int kListItemHeight = 16;

// Colours of the layout (COLORREF 0x00BBGGRR).
constexpr TColor kWindowColor = 0x00FFE9D2;
constexpr TColor kHeaderColor = 0x00FFCB97;
constexpr TColor kPanelColor = 0x00FFCE9D;
constexpr TColor kListColor = 0x00FFE0C1;
constexpr TColor kDialogColor = 0x00FFD9B3;
constexpr TColor kDialogPanelColor = 0x00FFB871;

const char* const kContactAddress = MVX_CONTACT_ADDRESS;

void setRoleColor(QWidget* widget, QPalette::ColorRole role, TColor color) {
  QPalette palette = widget->palette();
  palette.setColor(role, ui::toQColor(color));
  widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const QRect& geometry, const QString& text, const QFont& font,
                  TColor color, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(geometry);
  label->setFont(font);
  label->setAlignment(alignment);
  setRoleColor(label, QPalette::WindowText, color);
  return label;
}

// A label of simple HTML-style markup (<B>, <I>), one line.
QLabel* makeMarkupLabel(QWidget* parent, const QRect& geometry, const QString& markup) {
  auto* label = new QLabel(parent);
  label->setGeometry(geometry);
  label->setTextFormat(Qt::RichText);
  label->setText(markup);
  return label;
}

// A static text of fixed size whose centred lines are broken at word boundaries.
QLabel* makeStaticText(QWidget* parent, const QRect& geometry, const QString& text,
                       const QFont& font, TColor color) {
  QLabel* label = makeLabel(parent, geometry, text, font, color, Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

QPushButton* makeButton(QWidget* parent, int left, int top, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(left, top, kButtonWidth, kButtonHeight);
  return button;
}

// A panel along the bottom of a page, with a top-line bevel along its upper edge.
QWidget* makeBottomPanel(QWidget* page, QWidget** bevel, int bevelHeight) {
  auto* panel = new QWidget(page);
  panel->setGeometry(0, kPageSize.height() - kBottomPanelHeight, kPageSize.width(),
                     kBottomPanelHeight);
  panel->setAutoFillBackground(true);
  setRoleColor(panel, QPalette::Window, kPanelColor);
  *bevel = new ui::TopLineBevel(panel);
  (*bevel)->setGeometry(0, 0, kPageSize.width(), bevelHeight);
  return panel;
}

// The close glyph of the header's tool button.
QIcon closeGlyph() {
  QPixmap glyph(9, 9);
  glyph.fill(Qt::transparent);
  QPainter p(&glyph);
  p.setPen(QPen(Qt::black, 1.5));
  p.setRenderHint(QPainter::Antialiasing);
  p.drawLine(QPointF(1, 1), QPointF(8, 8));
  p.drawLine(QPointF(8, 1), QPointF(1, 8));
  return QIcon(glyph);
}

// A label that reports a click (press and release over it).
class ClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (onClick && rect().contains(event->position().toPoint())) onClick();
  }
};

// The run's view of the main window: the database list, the progress bar, the message dialog
// in the run's colours, the plain message box, the sounds and the event loop.
class WindowRunView : public app::RunView {
 public:
  explicit WindowRunView(TfmGlowny& window) : w_(window) {}

  void setDatabases(const std::vector<std::string>& names) override {
    w_.lbBase->clear();
    for (const std::string& name : names) {
      auto* item = new QListWidgetItem(QFile::decodeName(name.c_str()), w_.lbBase);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  }
  void checkDatabase(int index) override {
    if (QListWidgetItem* item = w_.lbBase->item(index)) item->setCheckState(Qt::Checked);
  }
  void setProgressMax(int max) override {
    // A bar whose maximum is 0 would turn into Qt's busy indicator; 0 of 1 shows the same empty
    // bar that 0 of 0 is.
    w_.Pozycja->setRange(0, max > 0 ? max : 1);
  }
  void setProgressPosition(int position) override { w_.Pozycja->setValue(position); }
  void stepProgress() override {
    w_.Pozycja->setValue(std::min(w_.Pozycja->value() + 1, w_.Pozycja->maximum()));
  }
  void messageBox(uint8_t kind, const std::string& title, const std::string& text) override {
    ui::MyMessageBox(kind, QString::fromStdString(title), QString::fromStdString(text), {0},
                     {kDialogColor, kDialogPanelColor, ui::kClMaroon}, true);
  }
  void showMessage(const std::string& text) override {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok, &w_);
    box.exec();
  }
  void warningBeep() override { WarningBeep(); }
  void defaultBeep() override { win::MessageBeep(win::kMbOk); }
  void processMessages() override { QApplication::processEvents(); }

 private:
  TfmGlowny& w_;
};

}  // namespace

QString windowCaptionFor(const std::string& version) {
  return "Patch dla: Movarix w wersji: " + QString::fromStdString(version) + " - 01";
}

QString headerLineFor(const std::string& version) {
  return " " + windowCaptionFor(version);
}

TfmGlowny::TfmGlowny(const std::string& programFile, QWidget* parent)
    : QWidget(parent, Qt::Window),
      programFile_(programFile.empty()
                       ? QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()
                       : programFile) {
  setObjectName("fmGlowny");
  setFixedSize(kClientSize);
  setFont(designFont("Verdana", -11));
  setRoleColor(this, QPalette::Window, kWindowColor);
  setRoleColor(this, QPalette::WindowText, ui::kClWindowText);
  setAutoFillBackground(true);

  buildHeader();

  DorvanPageControl1 = new ui::TDorvanPageControl(this);
  DorvanPageControl1->setGeometry(0, kHeaderHeight, kClientSize.width(),
                                  kClientSize.height() - kHeaderHeight);
  DorvanPageControl1->setFont(designFont("Verdana", -11));
  DorvanPageControl1->setFontColor(ui::kClNavy);
  DorvanPageControl1->setOwnerDraw(true);
  // The order matters: each setter acts on what the earlier ones left.
  DorvanPageControl1->setParentColor(true);
  DorvanPageControl1->setColorTab(kWindowColor);
  DorvanPageControl1->setColorWindow(kWindowColor);
  DorvanPageControl1->setEqualColor(false);

  buildPatchPage();
  buildDescriptionPage();
  DorvanPageControl1->setActivePageIndex(1);
  // The layout is loaded: the page control takes its parent's colour once more.
  DorvanPageControl1->parentColorChanged();

  FormCreate();
  runView_ = std::make_unique<WindowRunView>(*this);
  run_ = std::make_unique<app::ConversionRun>(*runView_, ProgramFolder);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TfmGlowny::~TfmGlowny() = default;

void TfmGlowny::buildHeader() {
  cntHeader = new XPContainer(this);
  cntHeader->setObjectName("cntHeader");
  cntHeader->setGeometry(0, 0, kClientSize.width(), kHeaderHeight);
  cntHeader->setColor(kHeaderColor);
  cntHeader->setBoundLineColor(ui::kClNavy);
  cntHeader->setFont(designFont("MS Sans Serif", -11, true));
  cntHeader->onPaint = [this](QPainter& canvas, const QRect& area) {
    cntHeaderPaint(canvas, area);
  };
  cntHeader->onMouseDown = [this](QMouseEvent* e) { cntHeaderMouseDown(e); };
  cntHeader->onMouseMove = [this](QMouseEvent* e) {
    if (dragging_ && e->buttons() != Qt::NoButton)
      move(e->globalPosition().toPoint() - dragOffset_);
  };
  cntHeader->onMouseUp = [this](QMouseEvent*) { dragging_ = false; };

  cmdlClose = new QToolButton(cntHeader);
  cmdlClose->setObjectName("cmdlClose");
  cmdlClose->setGeometry(
      QRect(QPoint(kClientSize.width() - kCloseButtonSize.width(), 0), kCloseButtonSize));
  cmdlClose->setAutoRaise(true);
  cmdlClose->setIcon(closeGlyph());
  cmdlClose->setToolTip("Zakończ program");
  connect(cmdlClose, &QToolButton::clicked, this, [this] { cmdCloseProgramClick(); });
}

void TfmGlowny::buildPatchPage() {
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName("TabSheet1");
  TabSheet1->setFont(designFont("Verdana", -11));
  setRoleColor(TabSheet1, QPalette::WindowText, ui::kClWindowText);
  DorvanPageControl1->addPage(TabSheet1, "Patch");

  // Top-aligned controls, stacked.
  L4 = makeLabel(TabSheet1, QRect(0, 0, kPageSize.width(), 17), "PAMIĘTAJ - ZABEZPIECZ SWOJE DANE",
                 designFont("Verdana", -13, true), ui::kClMaroon, Qt::AlignHCenter | Qt::AlignTop);
  Panel2 = new QWidget(TabSheet1);
  Panel2->setGeometry(0, 17, kPageSize.width(), 40);
  JvHTLabel13 = makeMarkupLabel(Panel2, QRect(46, 5, 293, 14),
                                "Patch wgrywamy do folderu zawierającego bazę(y)");
  JvHTLabel14 = makeMarkupLabel(Panel2, QRect(21, 21, 344, 14),
                                "przeznaczone do uaktualnienia i naciskamy przycisk <I>START</I>.");

  lbBase = new QListWidget(TabSheet1);
  lbBase->setObjectName("lbBase");
  lbBase->setGeometry(0, 57, kPageSize.width(), 89);
  setRoleColor(lbBase, QPalette::Base, kListColor);
  // Two columns: items run down the first column, then the second.
  lbBase->setFlow(QListView::TopToBottom);
  lbBase->setWrapping(true);
  lbBase->setResizeMode(QListView::Adjust);
  lbBase->setUniformItemSizes(true);
  lbBase->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int columnWidth = (kPageSize.width() - 2 * lbBase->frameWidth()) / 2;
  lbBase->setGridSize(QSize(columnWidth, kListItemHeight));
  // The view lays its columns out as if the scroll bar were there whenever it may appear, one
  // row short; it is allowed only once the items overflow the two full-height columns.
  auto fitColumns = [this] {
    const int rows = (lbBase->height() - 2 * lbBase->frameWidth()) / kListItemHeight;
    lbBase->setHorizontalScrollBarPolicy(lbBase->count() > 2 * rows ? Qt::ScrollBarAsNeeded
                                                                    : Qt::ScrollBarAlwaysOff);
  };
  fitColumns();
  connect(lbBase->model(), &QAbstractItemModel::rowsInserted, this, fitColumns);
  connect(lbBase->model(), &QAbstractItemModel::rowsRemoved, this, fitColumns);

  auto* author = new ClickLabel("kvit", TabSheet1);
  author->setGeometry(365, 159, 16, 11);
  author->setFont(designFont("MS Serif", -9));
  setRoleColor(author, QPalette::WindowText, ui::kClGreen);
  author->setCursor(Qt::PointingHandCursor);
  author->onClick = [this] { Label1Click(); };
  Label1 = author;

  // Bottom-aligned controls, from the bottom up.
  Panel1 = makeBottomPanel(TabSheet1, &Bevel3, 9);
  cmdStart = makeButton(Panel1, 68, 12, "&Start");
  cmdCloseProgram = makeButton(Panel1, 233, 12, "&Zakończ");
  connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStartClick(); });
  connect(cmdCloseProgram, &QPushButton::clicked, this, [this] { cmdCloseProgramClick(); });

  Pozycja = new QProgressBar(TabSheet1);
  Pozycja->setObjectName("Pozycja");
  Pozycja->setGeometry(0, Panel1->y() - 16, kPageSize.width(), 16);
  Pozycja->setRange(0, 100);
  Pozycja->setValue(0);
  Pozycja->setTextVisible(false);
}

void TfmGlowny::buildDescriptionPage() {
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName("TabSheet2");
  TabSheet2->setFont(designFont("Verdana", -11));
  setRoleColor(TabSheet2, QPalette::WindowText, ui::kClWindowText);
  DorvanPageControl1->addPage(TabSheet2, "Opis patcha");

  // The eight empty lines only keep their places free.
  const char* const lines[12] = {
      "Modyfikacja zawiera:",
      "1. Dodaną tabelę <B>SERIALE</B>.",
      "2. Modyfikacja pól w tabeli <b>FILMY</b> związanych z reorganizacją",
      "seriali filmowych",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      ""};
  for (int i = 0; i < 12; ++i)
    descriptionLines[static_cast<size_t>(i)] = makeMarkupLabel(
        TabSheet2, QRect(0, i * kDescriptionLineHeight, kPageSize.width(), kDescriptionLineHeight),
        QString::fromUtf8(lines[i]));

  StaticText3 = makeLabel(TabSheet2, QRect(150, 64, 85, 27), "UWAGA",
                          designFont("Verdana", -19, true), ui::kClRed);
  StaticText1 =
      makeStaticText(TabSheet2, QRect(23, 88, 341, 41),
                     "Patch usuwa zawartość pól: Tytuł serialu i Tytuł oryginalny serialu.",
                     designFont("Verdana", -16, true), ui::kClMaroon);
  StaticText2 = makeStaticText(TabSheet2, QRect(16, 128, 345, 33),
                               "Należy wprowadzić ponownie seriale do bazy seriali i ręcznie "
                               "przypisać je do odpowiednich pozycji filmowych.",
                               designFont("Verdana", -11), ui::kClMaroon);

  JvXPButton1 = makeButton(TabSheet2, 151, 164, "Rozpocznij");
  JvXPButton1->setFont(designFont("Verdana", -11, true));
  setRoleColor(JvXPButton1, QPalette::ButtonText, ui::kClMaroon);
  connect(JvXPButton1, &QPushButton::clicked, this, [this] { JvXPButton1Click(); });

  Panel3 = makeBottomPanel(TabSheet2, &Bevel1, 9);
  JvXPButton2 = makeButton(Panel3, 151, 12, "&Zakończ");
  connect(JvXPButton2, &QPushButton::clicked, this, [this] { cmdCloseProgramClick(); });
}

void TfmGlowny::FormCreate() {
  HideCaption(this, true);
  setWindowTitle(windowCaptionFor(GetFileVersionText(programFile_)));
  ProgramFolder =
      QFile::encodeName(QFileInfo(QFile::decodeName(programFile_.c_str())).absolutePath())
          .toStdString() +
      "/";
}

void TfmGlowny::cntHeaderPaint(QPainter& canvas, const QRect& area) {
  // Read from the file on every paint, as the title line always was.
  const QString line = headerLineFor(GetFileVersionText(programFile_));
  const QString shown = canvas.fontMetrics().elidedText(line, Qt::ElideRight, area.width());
  canvas.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void TfmGlowny::cntHeaderMouseDown(QMouseEvent* event) {
  // Any button moves the window: the window system's own move when it offers one, as if a
  // title bar had been grabbed; otherwise the header follows the mouse by hand.
  if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - pos();
}

void TfmGlowny::cmdCloseProgramClick() {
  close();
}

void TfmGlowny::Label1Click() {
  // What the shell does with it is its own affair: a missing mail program shows nothing.
  win::ShellExecuteOpen(std::string("mailto: ") + kContactAddress);
}

void TfmGlowny::JvXPButton1Click() {
  DorvanPageControl1->setActivePageIndex(0);
}

void TfmGlowny::cmdStartClick() {
  // The button stays clickable while rows are copied; a second run must not start then.
  if (run_->running()) return;
  lbBase->clear();
  ConvertDatabases();
  ModalResult = ui::kMrOk;
  close();
}

void TfmGlowny::ConvertDatabases() {
  run_->ConvertDatabases();
}

void TfmGlowny::closeEvent(QCloseEvent* event) {
  // The run closes the window itself when it is over.
  if (run_ && run_->running())
    event->ignore();
  else
    QWidget::closeEvent(event);
}
