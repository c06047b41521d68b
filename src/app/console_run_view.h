// ConsoleRunView: the conversion run's window in a terminal, for the console front end.
//
// The run's dialogs become lines of text with their titles; the database list becomes one line
// per database as the run finishes it. On a terminal the progress of the film copy is a bar
// redrawn in place, at most ten times a second; into a pipe or a file it is a plain line at
// every tenth of the way, so a log stays short and readable.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/run_view.h"

namespace app {

// What the console says about an outcome, e.g. "przekonwertowana" or, for a check run,
// "zostanie przekonwertowana".
std::string outcomeText(DatabaseOutcome outcome, bool checkRun);

class ConsoleRunView : public RunView {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `terminal`: draw the bar in place (the output is a terminal). `stop` is read by
  // stopRequested(); a signal handler may set it.
  ConsoleRunView(std::ostream& out, bool terminal, const std::atomic<bool>& stop);

  void setDatabases(const std::vector<std::string>& names) override;
  void checkDatabase(int index) override;
  void setProgressMax(int max) override;
  void setProgressPosition(int position) override;
  void stepProgress() override;
  void messageBox(uint8_t kind, const std::string& title, const std::string& text) override;
  void showMessage(const std::string& text) override;
  void warningBeep() override;
  void defaultBeep() override;
  void processMessages() override;
  bool stopRequested() override;
  void databaseDone(int index, DatabaseOutcome outcome) override;

  // The outcomes are those a check run foresees: "konwersja się nie powiedzie" for a failure.
  void setCheckRun(bool checkRun) { checkRun_ = checkRun; }
  // For tests: the clock that paces the redraws of the bar.
  void setClock(Clock clock) { clock_ = std::move(clock); }

  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  static constexpr int kBarWidth = 30;

 private:
  void drawBar(bool force);
  void endBarLine();
  std::string currentName() const;

  std::ostream& out_;
  bool terminal_;
  bool checkRun_ = false;
  const std::atomic<bool>& stop_;
  Clock clock_;
  std::vector<std::string> names_;
  int current_ = 0;  // the database the run works on: the one after the last one done
  int max_ = 0;
  int position_ = 0;
  int lastTenth_ = -1;
  bool barShown_ = false;       // a bar line is open on the terminal
  bool filmsProgress_ = false;  // the run's first maximum (its databases) has gone by
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace app
