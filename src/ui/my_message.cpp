#include "ui/my_message.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <memory>

#include "platform/win/sound.h"
#include "ui/design_font.h"
#include "ui/message_images.h"
#include "ui/top_line_bevel.h"

namespace ui {

namespace {

// Dialog layout, in pixels.
constexpr QSize kClientSize(292, 123);
constexpr QRect kImageRect(3, 15, 48, 48);
constexpr int kPanelHeight = 41;
constexpr int kBevelHeight = 13;
constexpr int kButtonTop = 10;
constexpr QSize kButtonSize(75, 25);
constexpr int kDesignLefts[3] = {17, 109, 201};
constexpr int kLabelCentreX = 170;
constexpr int kLabelFreeHeight = 110;
constexpr int kOutOfView = 500;
// Above and below a message too tall for the design's room.
constexpr int kTallMessageMargin = 10;

constexpr const char* kCaptions[kButtonKindCount] = {"&Ok",      "&Anuluj",  "&Pomoc",   "&Tak",
                                                     "&Nie",     "&Zamknij", "Przerwij", "P&onów",
                                                     "&Ignoruj", "&Wszystko"};
constexpr int kResults[kButtonKindCount] = {kMrOk,   kMrCancel, kMrNone,  kMrYes,    kMrNo,
                                            kMrNone, kMrAbort,  kMrRetry, kMrIgnore, kMrAll};

// Flags of the message text: "&" underlines the next character and "&&" shows one "&".
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;

QPointer<TOknoKomunikatu> current;

// messageLabelSize of a message already made into messageLines.
QSize sizeOfLines(const QFontMetrics& fm, const QString& text, bool* wrapped) {
  constexpr int kUnbounded = 1 << 20;
  const QRect natural = fm.boundingRect(QRect(0, 0, kUnbounded, kUnbounded), kTextFlags, text);
  QSize size(natural.width(), std::max(natural.height(), fm.height()));
  const bool wrap = size.width() > kMessageWrapWidth;
  if (wrap) {
    const QRect broken = fm.boundingRect(QRect(0, 0, kMessageWrapWidth, kUnbounded),
                                         kTextFlags | Qt::TextWordWrap, text);
    size = QSize(broken.width(), std::max(broken.height(), fm.height()));
  }
  if (wrapped) *wrapped = wrap;
  return size;
}

// The message label: draws its text at its own size, wrapped when the text was too wide.
class MessageLabel : public QWidget {
 public:
  explicit MessageLabel(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

  void setCaption(const QString& text) {
    text_ = text;
    const QFontMetrics fm(font());
    shown_ = messageLines(fm, text);
    bool wrapped = false;
    resize(sizeOfLines(fm, shown_, &wrapped));
    wrapped_ = wrapped;
    update();
  }
  QString caption() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), kTextFlags | (wrapped_ ? Qt::TextWordWrap : 0), shown_);
  }

 private:
  QString text_;
  QString shown_;  // text_ as messageLines draws it
  bool wrapped_ = false;
};

void setRoleColor(QWidget* widget, QPalette::ColorRole role, TColor color) {
  QPalette palette = widget->palette();
  palette.setColor(role, toQColor(color));
  widget->setPalette(palette);
}

// The picture with its white background left out.
QPixmap transparentPicture(uint8_t kind) {
  QPixmap picture = messagePicture(kind);
  if (!picture.isNull()) picture.setMask(picture.createMaskFromColor(Qt::white));
  return picture;
}

}  // namespace

QString ButtonCaptions(uint8_t kind) {
  return kind < kButtonKindCount ? QString::fromUtf8(kCaptions[kind]) : QString();
}

int buttonResult(uint8_t kind) {
  return kind < kButtonKindCount ? kResults[kind] : -1;
}

std::array<int, 3> ButtonLefts(size_t buttonCount) {
  switch (buttonCount) {
    case 1:
      return {105, kOutOfView, kOutOfView};
    case 2:
      return {52, 168, kOutOfView};
    default:
      return {17, 109, 201};
  }
}

QPoint messageLabelPosition(const QSize& size) {
  // C++ integer division truncates toward zero, as the layout rule asks.
  return QPoint(kLabelCentreX - size.width() / 2, (kLabelFreeHeight - size.height()) / 3);
}

QString messageLines(const QFontMetrics& fm, const QString& text) {
  constexpr QChar kBreak(0x200B);  // zero width space: a place to break, drawn as nothing
  QString out;
  out.reserve(text.size());
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start;
    while (end < text.size() && !text[end].isSpace()) ++end;
    const QString word = text.mid(start, end - start);
    if (fm.horizontalAdvance(word) <= kMessageWrapWidth) {
      out += word;
    } else {
      for (qsizetype i = 0; i < word.size(); ++i) {
        out += word[i];
        // Not inside a surrogate pair, nor between "&" and the letter it underlines.
        if (i + 1 < word.size() && !word[i].isHighSurrogate() && word[i] != u'&') out += kBreak;
      }
    }
    while (end < text.size() && text[end].isSpace()) out += text[end++];
    start = end;
  }
  return out;
}

QSize messageLabelSize(const QFont& font, const QString& message, bool* wrapped) {
  const QFontMetrics fm(font);
  return sizeOfLines(fm, messageLines(fm, message), wrapped);
}

TOknoKomunikatu::TOknoKomunikatu(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("OknoKomunikatu");
  setWindowTitle("OknoKomunikatu");
  setFixedSize(kClientSize);
  setFont(designFont("MS Sans Serif", -11));
  setRoleColor(this, QPalette::Window, kClBtnFace);
  setRoleColor(this, QPalette::WindowText, kClWindowText);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);

  Image = new QLabel(this);
  Image->setObjectName("Image");
  Image->setGeometry(kImageRect);

  auto* label = new MessageLabel(this);
  label->setObjectName("Text");
  label->setFont(designFont("MS Sans Serif", -11, true));
  label->move(60, 10);
  label->setCaption("Text");
  Text = label;

  // Created after the label, which it would cover if a message ever reached below its top.
  PANEL = new QWidget(this);
  PANEL->setObjectName("PANEL");
  PANEL->setGeometry(0, kClientSize.height() - kPanelHeight, kClientSize.width(), kPanelHeight);
  PANEL->setAutoFillBackground(true);
  setRoleColor(PANEL, QPalette::Window, kClSilver);

  Bevel1 = new TopLineBevel(PANEL);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setGeometry(0, 0, kClientSize.width(), kBevelHeight);

  cmdBtn1 = makeButton(kDesignLefts[0], "&Ok", 0);
  cmdBtn2 = makeButton(kDesignLefts[1], "&Anuluj", 1);
  cmdBtn3 = makeButton(kDesignLefts[2], "&Przerwij", 6);
  cmdBtn1->setObjectName("cmdBtn1");
  cmdBtn2->setObjectName("cmdBtn2");
  cmdBtn3->setObjectName("cmdBtn3");
  connect(cmdBtn1, &QToolButton::clicked, this, [this] { cmdBtn2Click(0); });
  connect(cmdBtn2, &QToolButton::clicked, this, [this] { cmdBtn2Click(1); });
  connect(cmdBtn3, &QToolButton::clicked, this, [this] { cmdBtn2Click(2); });
}

TOknoKomunikatu::~TOknoKomunikatu() = default;

QToolButton* TOknoKomunikatu::makeButton(int left, const QString& caption, uint8_t glyph) {
  auto* button = new QToolButton(PANEL);
  button->setGeometry(QRect(QPoint(left, kButtonTop), kButtonSize));
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIconSize(QSize(16, 16));
  // Speed buttons never take the focus: every key reaches the dialog's own handling.
  button->setFocusPolicy(Qt::NoFocus);
  button->setText(caption);
  button->setIcon(QIcon(buttonGlyph(glyph)));
  return button;
}

void TOknoKomunikatu::setModalResult(int result) {
  modalResult_ = result;
  if (result != kMrNone && isVisible()) done(result);
}

void TOknoKomunikatu::setMessageText(const QString& text) {
  auto* label = static_cast<MessageLabel*>(Text);
  label->setCaption(text);
  QPoint at = messageLabelPosition(label->size());
  // The room above the panel shows five lines. A taller message would lose its last lines behind
  // the panel, so the dialog grows by what the message needs instead, the message near its top.
  int height = kClientSize.height();
  if (at.y() + label->height() > kClientSize.height() - kPanelHeight) {
    at.setY(kTallMessageMargin);
    height = kTallMessageMargin + label->height() + kTallMessageMargin + kPanelHeight;
  }
  label->move(at);
  setFixedSize(kClientSize.width(), height);
  PANEL->move(0, height - kPanelHeight);
}

QString TOknoKomunikatu::messageText() const {
  return static_cast<const MessageLabel*>(Text)->caption();
}

void TOknoKomunikatu::closeRequest() {
  close();
}

void TOknoKomunikatu::cmdBtn2Click(int sender) {
  const int result = buttonResult(ButtonKinds[static_cast<size_t>(sender)]);
  if (result >= 0) setModalResult(result);
}

void TOknoKomunikatu::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      cmdBtn1->click();
      return;
    case Qt::Key_Escape:
      setModalResult(kMrCancel);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void TOknoKomunikatu::reject() {
  // The close box and a close request end a modal dialog as Cancel.
  setModalResult(kMrCancel);
}

void setUpMessageDialog(TOknoKomunikatu& dialog, uint8_t Kind, const QString& Title,
                        const QString& MessageText, const std::vector<uint8_t>& Buttons,
                        const std::vector<TColor>& Colors) {
  for (size_t i = 0; i < dialog.ButtonKinds.size(); ++i)
    dialog.ButtonKinds[i] = i < Buttons.size() ? Buttons[i] : 0xFF;
  dialog.setWindowTitle(Title);
  dialog.Image->setPixmap(transparentPicture(Kind));

  if (Colors.size() == 3) {
    if (Colors[0] != kClNone) setRoleColor(&dialog, QPalette::Window, Colors[0]);
    if (Colors[1] != kClNone) setRoleColor(dialog.PANEL, QPalette::Window, Colors[1]);
    if (Colors[2] != kClNone) setRoleColor(dialog.Text, QPalette::WindowText, Colors[2]);
  }

  const auto lefts = ButtonLefts(Buttons.size());
  QToolButton* buttons[3] = {dialog.cmdBtn1, dialog.cmdBtn2, dialog.cmdBtn3};
  for (size_t i = 0; i < 3; ++i) {
    buttons[i]->move(lefts[i], buttons[i]->y());
    const uint8_t kind = dialog.ButtonKinds[i];
    // A kind out of range keeps the design caption and glyph.
    if (kind < kButtonKindCount) {
      buttons[i]->setText(ButtonCaptions(kind));
      buttons[i]->setIcon(QIcon(buttonGlyph(kind)));
    }
  }
  dialog.setMessageText(MessageText);
}

namespace {
// The window a dialog is centred over (Qt centres a dialog over its parent): the program's main
// window, its one shown plain window (not a dialog, menu or tooltip), also while the user works
// in another program and none of ours is active.
QWidget* mainWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->windowType() == Qt::Window) return window;
  return QApplication::activeWindow();
}
}  // namespace

int MyMessageBox(uint8_t Kind, const QString& Title, const QString& MessageText,
                 std::vector<uint8_t> Buttons, std::vector<TColor> Colors, bool ShowDialog) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return kMrNone;

  auto dialog = std::make_unique<TOknoKomunikatu>(mainWindow());
  current = dialog.get();

  if (!ShowDialog) {
    for (size_t i = 0; i < dialog->ButtonKinds.size(); ++i)
      dialog->ButtonKinds[i] = i < Buttons.size() ? Buttons[i] : 0xFF;
    dialog->cmdBtn1->click();
    return dialog->modalResult();
  }

  setUpMessageDialog(*dialog, Kind, Title, MessageText, Buttons, Colors);
  win::MessageBeep(win::kMbOk);
  dialog->exec();
  return dialog->modalResult();
}

TOknoKomunikatu* currentMessageDialog() {
  return current.data();
}

void postMessageDialogCloseRequest() {
  if (current) QMetaObject::invokeMethod(current.data(), "closeRequest", Qt::QueuedConnection);
}

}  // namespace ui
