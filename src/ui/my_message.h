// MyMessage: the program's own message dialog, TOknoKomunikatu, and MyMessageBox, which
// builds one for each message, shows it modally and returns the button's modal result.
//
// The dialog: client 292 x 123; a 48 x 48 picture by message kind at the left; the message in
// bold, centred on x = 170 above the button panel; a 41-pixel bottom panel with up to three
// flat buttons, each with a glyph and a Polish caption. A message of more than five lines makes
// the dialog taller, so that none of it hides behind the panel. A dialog lives for one call only.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "ui/tcolor.h"

class QLabel;
class QToolButton;

namespace ui {

// The platform's modal results.
inline constexpr int kMrNone = 0;
inline constexpr int kMrOk = 1;
inline constexpr int kMrCancel = 2;
inline constexpr int kMrAbort = 3;
inline constexpr int kMrRetry = 4;
inline constexpr int kMrIgnore = 5;
inline constexpr int kMrYes = 6;
inline constexpr int kMrNo = 7;
inline constexpr int kMrAll = 8;

inline constexpr int kButtonKindCount = 10;

// Caption of a button kind (0 to 9).
QString ButtonCaptions(uint8_t kind);
// Modal result a click on a button of that kind sets; 0 (the dialog stays open) for "&Pomoc"
// and "&Zamknij"; -1 for a kind out of range, whose click changes nothing.
int buttonResult(uint8_t kind);
// Lefts of cmdBtn1..cmdBtn3 for 1 to 3 buttons; the unused ones stand out of view at 500.
std::array<int, 3> ButtonLefts(size_t buttonCount);

// Where the message label goes for its final size: centred on x = 170, a third of the free
// height above it (integer division truncating toward zero, so it may stand above the top).
QPoint messageLabelPosition(const QSize& labelSize);
// The message label's size: the unwrapped text, or, when wider than 235 pixels, the text
// word-wrapped within 235; a single word longer than that (a long file name) is broken where the
// line ends, so that nothing sticks out of the dialog.
QSize messageLabelSize(const QFont& font, const QString& text, bool* wrapped = nullptr);
// The message as it is drawn: `text` with a break allowed after every character of a word too
// wide for the wrap width.
QString messageLines(const QFontMetrics& fm, const QString& text);

inline constexpr int kMessageWrapWidth = 235;

class TOknoKomunikatu : public QDialog {
  Q_OBJECT

 public:
  explicit TOknoKomunikatu(QWidget* parent = nullptr);
  ~TOknoKomunikatu() override;

  // The modal result: a non-zero value ends a shown dialog with it.
  int modalResult() const { return modalResult_; }
  void setModalResult(int result);

  // Lays out the message label for `text` (caption, size, position).
  void setMessageText(const QString& text);
  QString messageText() const;

  std::array<uint8_t, 3> ButtonKinds{0xFF, 0xFF, 0xFF};

  QLabel* Image;
  QWidget* Text;
  QWidget* PANEL;
  QWidget* Bevel1;
  QToolButton* cmdBtn1;
  QToolButton* cmdBtn2;
  QToolButton* cmdBtn3;

 public slots:
  // The close request other windows may send (the platform message WM_USER + 101): closes
  // the dialog the way its close box does.
  void closeRequest();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void cmdBtn2Click(int sender);
  QToolButton* makeButton(int left, const QString& caption, uint8_t glyph);

  int modalResult_ = kMrNone;
};

// Sets a dialog up for one message, as MyMessageBox shows it (caption, picture, colours,
// buttons and message), without showing it. Tools that render the dialog use it too.
void setUpMessageDialog(TOknoKomunikatu& dialog, uint8_t Kind, const QString& Title,
                        const QString& MessageText, const std::vector<uint8_t>& Buttons,
                        const std::vector<TColor>& Colors);

// Shows a message and returns the modal result with which its dialog closed (see
// buttonResult; 2 for Esc, the close box or a close request). With ShowDialog false, nothing
// is shown or heard and the result of the first button's kind comes back at once. Without an
// application object no dialog can exist: the answer is 0.
int MyMessageBox(uint8_t Kind, const QString& Title, const QString& MessageText,
                 std::vector<uint8_t> Buttons, std::vector<TColor> Colors = {},
                 bool ShowDialog = true);

// The dialog that exists now (there is at most one), or nullptr.
TOknoKomunikatu* currentMessageDialog();

// Posts a close request to the current dialog, if any, to be handled by its event loop.
void postMessageDialogCloseRequest();

}  // namespace ui
