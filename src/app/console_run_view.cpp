#include "app/console_run_view.h"

#include <algorithm>
#include <ostream>

namespace app {

std::string outcomeText(DatabaseOutcome outcome, bool checkRun) {
  switch (outcome) {
    case DatabaseOutcome::kNotProcessed:
      return checkRun ? "niesprawdzona (przebieg zakończony przedwcześnie)"
                      : "nieprzetworzona (przebieg zakończony przedwcześnie)";
    case DatabaseOutcome::kPatchedAlready:
      return "ma już nowy układ (pominięta)";
    case DatabaseOutcome::kNotCatalogue:
      return "nie jest katalogiem filmów (pominięta)";
    case DatabaseOutcome::kNeedsEarlierPatch:
      return "wymaga patcha mvx_1.2.6.2-02_k (pominięta)";
    case DatabaseOutcome::kRefused:
      return "odrzucona przed konwersją (bez zmian)";
    case DatabaseOutcome::kConverted:
      return "przekonwertowana";
    case DatabaseOutcome::kFailed:
      return checkRun ? "konwersja się nie powiedzie (bez zmian)" : "błąd konwersji (bez zmian)";
    case DatabaseOutcome::kRunEnded:
      return "błąd tworzenia tabeli Seriale (bez zmian)";
    case DatabaseOutcome::kStopped:
      return "konwersja przerwana (bez zmian)";
    case DatabaseOutcome::kWouldConvert:
      return "zostanie przekonwertowana";
  }
  return "";
}

ConsoleRunView::ConsoleRunView(std::ostream& out, bool terminal, const std::atomic<bool>& stop)
    : out_(out),
      terminal_(terminal),
      stop_(stop),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

void ConsoleRunView::setDatabases(const std::vector<std::string>& names) {
  names_ = names;
  current_ = 0;
  filmsProgress_ = false;
  if (names.empty()) return;
  out_ << "Znalezione bazy (" << names.size() << "):";
  for (const std::string& name : names) out_ << ' ' << name;
  out_ << '\n' << std::flush;
}

void ConsoleRunView::checkDatabase(int /*index*/) {
  // The outcome line that databaseDone prints says it.
}

// The run first sets the bar to the number of databases; every later maximum is the number of
// films of the database being patched, and only that is worth drawing.
void ConsoleRunView::setProgressMax(int max) {
  position_ = 0;
  lastTenth_ = -1;
  if (!filmsProgress_) {
    filmsProgress_ = true;
    max_ = 0;
    return;
  }
  endBarLine();
  max_ = max;
  out_ << currentName() << ": przenoszenie filmów (" << max << ")\n" << std::flush;
  drawBar(true);
}

void ConsoleRunView::setProgressPosition(int position) {
  position_ = position;
  drawBar(false);
}

void ConsoleRunView::stepProgress() {
  ++position_;
  // Redrawn when the run lets the window breathe, or here when the bar fills up.
  if (position_ >= max_) drawBar(true);
}

void ConsoleRunView::messageBox(uint8_t /*kind*/, const std::string& title,
                                const std::string& text) {
  endBarLine();
  out_ << title << ": " << text << '\n' << std::flush;
}

void ConsoleRunView::showMessage(const std::string& text) {
  endBarLine();
  out_ << text << '\n' << std::flush;
}

void ConsoleRunView::warningBeep() {
  if (terminal_) out_ << '\a' << std::flush;
}

void ConsoleRunView::defaultBeep() {
  if (terminal_) out_ << '\a' << std::flush;
}

void ConsoleRunView::processMessages() {
  drawBar(false);
}

bool ConsoleRunView::stopRequested() {
  return stop_.load();
}

void ConsoleRunView::databaseDone(int index, DatabaseOutcome outcome) {
  endBarLine();
  if (index >= 0 && size_t(index) < names_.size()) {
    out_ << names_[size_t(index)] << ": " << outcomeText(outcome, checkRun_) << '\n' << std::flush;
  }
  current_ = index + 1;
  max_ = 0;
}

std::string ConsoleRunView::currentName() const {
  return size_t(current_) < names_.size() ? names_[size_t(current_)] : std::string();
}

void ConsoleRunView::drawBar(bool force) {
  if (max_ <= 0) return;
  const int position = std::min(position_, max_);
  if (!terminal_) {
    // Plain lines: one at every tenth of the way, so a log shows progress without a line a film.
    const int tenth = int(int64_t(position) * 10 / max_);
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    out_ << currentName() << ": " << tenth * 10 << "% (" << position << '/' << max_ << ")\n"
         << std::flush;
    return;
  }
  const auto now = clock_();
  if (!force && barShown_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  const int filled = int(int64_t(position) * kBarWidth / max_);
  out_ << "\r  [" << std::string(size_t(filled), '#')
       << std::string(size_t(kBarWidth - filled), '.') << "] "
       << int(int64_t(position) * 100 / max_) << "% " << position << '/' << max_ << std::flush;
  barShown_ = true;
}

void ConsoleRunView::endBarLine() {
  if (!barShown_) return;
  drawBar(true);
  out_ << '\n' << std::flush;
  barShown_ = false;
}

}  // namespace app
