// RunView: what the conversion run needs of the window it runs in. The main window, the console
// front end and the tests each give one, so the same run drives all three.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Kinds (pictures) of the program's message dialog the run uses.
inline constexpr uint8_t kMessageInformation = 0;
inline constexpr uint8_t kMessageError = 3;

// What became of one database of a run.
enum class DatabaseOutcome {
  kNotProcessed,       // the run ended before it
  kPatchedAlready,     // it has a SERIALE table: left alone, silently
  kNotCatalogue,       // no FILMY table: left alone, silently
  kNeedsEarlierPatch,  // FILMY without SER_ID: plain message, left alone
  kRefused,            // a check before any change said no: reported, left alone
  kConverted,          // patched, verified and put in place: its item is checked
  kFailed,             // reported; the file is as it was
  kRunEnded,           // creating Seriale failed: reported, and the run stops
  kStopped,            // a stop was asked for while it was under way; the file is as it was
  kWouldConvert,       // a check run found it ready for the patch (nothing was changed)
};

class RunView {
 public:
  virtual ~RunView() = default;

  // The database list: one item per name, in order, all unchecked.
  virtual void setDatabases(const std::vector<std::string>& names) = 0;
  // Puts the check mark on item `index`: that database was converted in this run.
  virtual void checkDatabase(int index) = 0;

  // The progress bar (minimum 0, step 1).
  virtual void setProgressMax(int max) = 0;
  virtual void setProgressPosition(int position) = 0;
  virtual void stepProgress() = 0;

  // The program's message dialog with one "&Ok" button in the run's colours; returns when the
  // user has closed it.
  virtual void messageBox(uint8_t kind, const std::string& title, const std::string& text) = 0;
  // The platform's plain message box: no picture, one OK button, the program's title.
  virtual void showMessage(const std::string& text) = 0;

  // The warning sound played before an unexpected failure is reported.
  virtual void warningBeep() = 0;
  // The default system sound (MessageBeep(0)).
  virtual void defaultBeep() = 0;

  // Lets the window handle what is pending (repaint, the progress bar, the user's clicks).
  virtual void processMessages() = 0;
  // True once the user asked the run to stop (the console's interrupt); the run then ends the
  // current database safely and processes no further one.
  virtual bool stopRequested() { return false; }

  // Told once per database when the run is done with it.
  virtual void databaseDone(int /*index*/, DatabaseOutcome /*outcome*/) {}
};

}  // namespace app
