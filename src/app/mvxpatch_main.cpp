// mvxpatch: the conversion run in a terminal.
//
//   mvxpatch [--check] [FOLDER]
//
// Runs the same conversion as the window's "&Start" on the *.mdb files of FOLDER (default: the
// current folder), with the same outcomes and texts. --check says what would happen to each
// database and changes nothing.
//
// Exit codes: 0 every database fine (converted or rightly left alone), 1 some database failed
// or was refused, or the run could not start, 2 bad usage, 3 the run ended early (interrupted, or
// creating Seriale failed, which stops the run as in the window).
//
// SIGINT, SIGTERM and SIGHUP ask the run to stop: the database under way is finished or discarded
// safely (its original stays as it was unless it was already put in place), no further one is
// started. A second signal ends the program at once, which the guard makes safe too.
#include <libintl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/console_run_view.h"
#include "app/conversion_run.h"
#include "app/my_proc.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"
#include "platform/win/version_info.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFine = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitEndedEarly = 3;

std::atomic<bool> stopAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int) {
  stopAsked = true;
}

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // The first signal asks; the handler is then reset, so the second one ends the program.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal asks the same; a reader of the output that went away does not end the
  // run half-way (what it would have read is lost, not the work).
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// "mvxpatch 1.2.6.7 (Patch MVX_1.2.6.7-01_K)" from the program's own version resource.
std::string versionText() {
  const std::string self = "/proc/self/exe";
  std::string text = "mvxpatch " + GetFileVersionText(self);
  const auto block = win::readFileVersionInfo(self);
  if (auto description = win::queryString(block, "041504E2", "FileDescription")) {
    text += " (" + *description + ")";
  }
  return text;
}

// The folder as the run wants it: absolute, with its trailing separator. Links are resolved
// first, so that "link/.." is the folder above the link's target, as the shell finds it.
std::string programFolder(const std::string& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) resolved = fs::absolute(folder);
  std::string path = resolved.string();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

int exitCode(const app::RunReport& report) {
  if (report.endedEarly) return kExitEndedEarly;
  return report.anyFailed() ? kExitFailed : kExitFine;
}

// A check run shows no dialogs: the reasons come here, after the list.
void printCheckDetails(const app::RunReport& report) {
  if (!report.detail.empty()) std::cout << report.detail << '\n';
  for (const app::DatabaseReport& d : report.databases) {
    if (!d.detail.empty()) std::cout << d.name << ": " << d.detail << '\n';
  }
}

// The databases a run that ended early did not come to, which no outcome line names.
void printNotReached(const app::RunReport& report, bool checkRun) {
  for (const app::DatabaseReport& d : report.databases) {
    if (d.outcome == app::DatabaseOutcome::kNotProcessed)
      std::cout << d.name << ": " << app::outcomeText(d.outcome, checkRun) << '\n';
  }
}

// What is wrong with the folder to convert, in the program's language; empty when nothing.
std::string folderProblem(const std::string& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status)) return "nie ma takiego folderu: " + folder;
  if (!fs::is_directory(status)) return "to nie jest folder: " + folder;
  // Unread, it would look like a folder without catalogues.
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return "brak dostępu do folderu: " + folder;
  return {};
}

const CLI::Validator kExistingFolder(folderProblem, "");

// The parser's own words (help, usage, errors) in the program's language.
void speakPolish(CLI::App& cli) {
  cli.option_defaults()->group("Opcje");
  cli.set_help_flag("-h,--help", "Pokazuje ten opis i kończy działanie");
  const auto formatter = cli.get_formatter();
  formatter->label("Usage", "Użycie");
  formatter->label("OPTIONS", "OPCJE");
  formatter->label("Positionals", "Argumenty");
}

// A usage error as the user reads it: what was wrong, and where to look.
std::string usageText(const std::string& what) {
  return "mvxpatch: " + what + "\nOpis wywołania: mvxpatch --help\n";
}

// The parser's error in those words.
std::string usageError(const CLI::App& cli, const CLI::ParseError& e) {
  std::string text;
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const std::vector<std::string> extras = cli.remaining();
    text = extras.size() == 1 ? "nieznany argument:" : "nieznane argumenty:";
    for (const std::string& extra : extras) text += " " + extra;
  } else if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    // The parser says "Could not convert: --check = maybe"; only what follows is the user's.
    const std::string what = e.what();
    const size_t colon = what.find(": ");
    text = "nieprawidłowa wartość opcji" +
           (colon == std::string::npos ? std::string() : " (" + what.substr(colon + 2) + ")") +
           "; --check podaje się bez wartości";
  } else {
    text = e.what();
  }
  return usageText(text);
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, as the window program has it: the system's own error texts (a file that
  // cannot be read, say) come in the user's language and characters; numbers in text are read
  // and written the same way in every locale.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // The program's texts are UTF-8 whatever the locale's character set: so are the system's.
  ::bind_textdomain_codeset("libc", "UTF-8");
  CLI::App cli{
      "Dostosowuje bazy katalogu filmów (*.mdb) z podanego folderu do nowego układu tabel: dodaje "
      "tabelę Seriale i przebudowuje tabelę FILMY, zachowując każdy film. Oryginał zostaje obok "
      "jako kopia .bak.",
      "mvxpatch"};
  speakPolish(cli);
  std::string folder = ".";
  bool checkOnly = false;
  CLI::Option* folderOption =
      cli.add_option("FOLDER", folder, "Folder z bazami *.mdb (domyślnie bieżący)")
          ->check(kExistingFolder)
          ->type_name("");
  cli.add_flag("--check", checkOnly,
               "Tylko sprawdza, co stałoby się z każdą bazą; niczego nie zmienia");
  cli.set_version_flag("--version", versionText(), "Pokazuje wersję programu i kończy działanie");
  cli.footer(
      "Kody wyjścia:\n"
      "  0  każda baza w porządku (przekonwertowana albo słusznie pominięta)\n"
      "  1  konwersja którejś bazy nie powiodła się, któraś baza została odrzucona\n"
      "     albo przebieg nie mógł się rozpocząć\n"
      "  2  błędne wywołanie\n"
      "  3  przebieg zakończył się przedwcześnie (przerwany albo nie udało się utworzyć tabeli "
      "Seriale)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return cli.exit(e) == 0 ? kExitFine : kExitUsage;  // --help, --version
  } catch (const CLI::ParseError& e) {
    std::cerr << usageError(cli, e);
    return kExitUsage;
  }
  // The parser checks only a folder that was given.
  if (folderOption->count() == 0) {
    if (const std::string problem = folderProblem(folder); !problem.empty()) {
      std::cerr << usageText(problem);
      return kExitUsage;
    }
  }

  dao::registerEngines(automation::Registry::system());
  installStopHandlers();
  app::ConsoleRunView view(std::cout, ::isatty(STDOUT_FILENO) == 1, stopAsked);
  view.setCheckRun(checkOnly);
  try {
    app::ConversionRun run(view, programFolder(folder));
    if (checkOnly) {
      run.CheckDatabases();
    } else {
      run.ConvertDatabases();
    }
    printNotReached(run.report(), checkOnly);
    if (checkOnly) printCheckDetails(run.report());
    std::cout << std::flush;
    return exitCode(run.report());
  } catch (const std::exception& e) {
    // Only the start can fail here (no DAO engine): the run reports its own failures.
    std::cerr << "mvxpatch: " << e.what() << '\n';
    return kExitFailed;
  }
}
