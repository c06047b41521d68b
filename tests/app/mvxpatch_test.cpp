// The console front end as a user meets it: options, exit codes, what --check says, and that
// --check and a second run change nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "app/console_run_view.h"
#include "app/patch_guard.h"
#include "jet/database.h"
#include "support/fixtures.h"
#include "support/page_damage.h"
#include "tools/mkcatalog/catalogue.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
using toolstest::ProcessResult;

ProcessResult mvxpatch(std::vector<std::string> args) {
  // The program's path becomes the first argument; args is the function's own copy, so the
  // caller's list is unchanged.
  args.insert(args.begin(), MVXPATCH_PATH);
  return toolstest::runProcess(args);
}

using testsupport::readBytes;

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keyed by name, so two snapshots compare equal whatever order the directory is read in. Only
  // the folder's direct entries are taken, and each is read as a plain file.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = readBytes(entry.path());
  }
  return files;
}

bool hasSeriale(const fs::path& file) {
  // The tests take the presence of this table as the sign that a catalogue has the new layout.
  for (const jet::TableInfo& t : jet::Database::open(file.string()).tables()) {
    if (t.name == "Seriale") return true;
  }
  return false;
}

void copyFixture(const std::string& name, const fs::path& folder) {
  const fs::path from = testsupport::fixture("catalogues/" + name);
  fs::copy_file(from, folder / name);
  // copy_file carries the permissions over too, so a read-only fixture would give a catalogue that
  // its owner could not write to.
  fs::permissions(folder / name, fs::perms(0644));
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search goes on one character after each hit, so overlapping matches count as well: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void writeCatalogue(const fs::path& file, uint32_t films) {
  mkcatalog::writeCatalogue(file.string(), {.films = films, .seed = 5});
}

TEST(Mvxpatch, AnswersItsOptionsWithTheRightExitCodes) {
  const fs::path empty = testsupport::scratchDir("empty");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string says;  // in the standard output or error
  } cases[] = {
      {{"--help"}, 0, "Tylko sprawdza, co stałoby się z każdą bazą"},
      {{"--help"}, 0, "Kody wyjścia:\n  0  każda baza w porządku"},
      {{"--version"}, 0, "mvxpatch 1.2.6.7 (Patch MVX_1.2.6.7-01_K)"},
      {{"--bogus"}, 2, "mvxpatch: nieznany argument: --bogus\nOpis wywołania: mvxpatch --help"},
      {{(empty / "no-such-folder").string()}, 2, "nie ma takiego folderu: "},
      {{"/proc/self/exe"}, 2, "to nie jest folder: /proc/self/exe"},
      {{empty.string(), empty.string()}, 2, "nieznany argument: " + empty.string()},
      {{"--bogus", "--other"}, 2, "nieznane argumenty: --bogus --other"},
      {{empty.string()}, 0, "Nie odnaleziono żadnej bazy *.mdb do konwersji."},
      {{"--check", empty.string()}, 0, "Nie odnaleziono żadnej bazy *.mdb do konwersji."},
      {{"--check=maybe", empty.string()}, 2, "nieprawidłowa wartość opcji (--check = maybe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessResult r = mvxpatch(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }

  // A folder the user may not read is not one without catalogues (root reads every folder).
  const fs::path closed = testsupport::scratchDir("closed");
  fs::permissions(closed, fs::perms::none);
  if (::access(closed.c_str(), R_OK | X_OK) != 0) {
    const ProcessResult r = mvxpatch({closed.string()});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("brak dostępu do folderu: " + closed.string()), std::string::npos)
        << r.err;
  }
  fs::permissions(closed, fs::perms(0755));
}

TEST(Mvxpatch, CheckSaysWhatWouldHappenAndChangesNothing) {
  const fs::path folder = testsupport::scratchDir("folder");
  REQUIRE_FIXTURE(testsupport::fixture("catalogues/default.mdb"));
  for (const char* name :
       {"default.mdb", "patched.mdb", "no-filmy.mdb", "no-serid.mdb", "short.mdb"}) {
    copyFixture(name, folder);
  }
  std::ofstream(folder / "broken.mdb") << std::string(4096, 'x');
  const auto before = snapshot(folder);

  const ProcessResult r = mvxpatch({"--check", folder.string()});
  EXPECT_EQ(r.exitCode, 1) << "a refused and a broken database" << r.out << r.err;
  for (const char* line : {
           "default.mdb: zostanie przekonwertowana",
           "patched.mdb: ma już nowy układ (pominięta)",
           "no-filmy.mdb: nie jest katalogiem filmów (pominięta)",
           "no-serid.mdb: wymaga patcha mvx_1.2.6.2-02_k (pominięta)",
           "short.mdb: odrzucona przed konwersją (bez zmian)",
           "mniej niż 38 pól",
           "broken.mdb: konwersja się nie powiedzie (bez zmian)",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(snapshot(folder), before);
}

TEST(Mvxpatch, ConvertsWhatNeedsItAndASecondRunLeavesEverythingAlone) {
  const fs::path folder = testsupport::scratchDir("folder");
  REQUIRE_FIXTURE(testsupport::fixture("catalogues/patched.mdb"));
  writeCatalogue(folder / "kino.mdb", 10);
  copyFixture("patched.mdb", folder);
  copyFixture("no-filmy.mdb", folder);
  const auto before = snapshot(folder);

  const ProcessResult first = mvxpatch({folder.string()});
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("kino.mdb: przekonwertowana"), std::string::npos) << first.out;
  EXPECT_TRUE(hasSeriale(folder / "kino.mdb"));
  // The backup must hold the catalogue's bytes from before the run, which the snapshot kept.
  EXPECT_EQ(readBytes(folder / "kino.mdb.bak"), before.at("kino.mdb"));
  // The backup takes the place of the original and the catalogue that of the patched file, so the
  // finished conversion goes through the guard's own verification.
  const app::PatchFiles patched{folder / "kino.mdb.bak", folder / "kino.mdb", {}, {}};
  EXPECT_NO_THROW(app::verifyPatched(patched, "FILMY"));
  auto after = snapshot(folder);
  EXPECT_EQ(after.at("patched.mdb"), before.at("patched.mdb"));
  EXPECT_EQ(after.at("no-filmy.mdb"), before.at("no-filmy.mdb"));
  // Three files before and four after: the extra one is kino.mdb.bak, and no work copy remains.
  EXPECT_EQ(after.size(), before.size() + 1) << "only the backup is new";

  const ProcessResult second = mvxpatch({folder.string()});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("kino.mdb: ma już nowy układ (pominięta)"), std::string::npos)
      << second.out;
  // The snapshot includes the backup, so this also shows that the second run does not overwrite it
  // with the already converted catalogue.
  EXPECT_EQ(snapshot(folder), after);
}

// A folder named through a link is the one the shell finds: "link/.." is the folder above the
// link's target, not the folder holding the link.
TEST(Mvxpatch, AFolderNamedThroughALinkIsTheOneTheShellFinds) {
  const fs::path root = testsupport::scratchDir("linked");
  fs::create_directories(root / "other" / "sub");
  fs::create_directories(root / "here");
  writeCatalogue(root / "other" / "tam.mdb", 3);
  writeCatalogue(root / "here" / "tu.mdb", 3);
  fs::create_directory_symlink("../other/sub", root / "here" / "link");

  const ProcessResult r = mvxpatch({"--check", (root / "here" / "link" / "..").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tam.mdb: zostanie przekonwertowana"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tu.mdb"), std::string::npos) << r.out;
}

TEST(Mvxpatch, ARefusedDatabaseMakesTheRunFailButTheOthersAreConverted) {
  const fs::path folder = testsupport::scratchDir("folder");
  REQUIRE_FIXTURE(testsupport::fixture("catalogues/short.mdb"));
  writeCatalogue(folder / "kino.mdb", 10);
  copyFixture("short.mdb", folder);
  const std::string shortBefore = readBytes(folder / "short.mdb");

  const ProcessResult r = mvxpatch({folder.string()});
  // One refused database is enough for exit code 1, even though kino.mdb is converted in the same
  // run.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("mniej niż 38 pól"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kino.mdb: przekonwertowana"), std::string::npos) << r.out;
  EXPECT_EQ(readBytes(folder / "short.mdb"), shortBefore);
}

// A folder without catalogues is told once, in the one line of the dialog with its title: no
// empty list of databases before it, and no repetition of it after.
TEST(Mvxpatch, AFolderWithoutCataloguesIsToldInOneLine) {
  const fs::path empty = testsupport::scratchDir("empty");
  const ProcessResult r = mvxpatch({empty.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Informacja: Nie odnaleziono żadnej bazy *.mdb do konwersji.\n");
  EXPECT_EQ(r.err, "");
}

// A catalogue whose system catalogue is damaged where Seriale must be entered: creating Seriale
// fails, which ends the run as in the window. The dialog comes with its title and once, the
// catalogue's line names what failed, and the exit code says that the run ended early.
TEST(Mvxpatch, ACatalogueWhereSerialeCannotBeCreatedEndsTheRunWithExitCodeThree) {
  const fs::path folder = testsupport::scratchDir("folder");
  const fs::path file = folder / "kino.mdb";
  writeCatalogue(file, 10);
  testsupport::damageCatalogueIndex(file);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string before = readBytes(file);

  const ProcessResult r = mvxpatch({file.parent_path().string()});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(count(r.out, "Błąd: Nieznany błąd w trakcie tworzenia nowej tabeli."), 1) << r.out;
  EXPECT_NE(r.out.find("\nkino.mdb: błąd tworzenia tabeli Seriale (bez zmian)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readBytes(file), before);
}

// A folder the user may not read is a usage error whether it is named or is the current one,
// not a folder without catalogues. Root reads every folder: the program runs as nobody then.
TEST(Mvxpatch, AFolderTheUserMayNotReadIsAUsageErrorNamedOrCurrent) {
  const fs::path closed = testsupport::scratchDir("unreadable");
  writeCatalogue(closed / "kino.mdb", 3);
  // Entered, not listed: the user may stand in it but not see what it holds.
  fs::permissions(closed, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::vector<std::string> asUser;
  if (::geteuid() == 0) {
    const auto setpriv = toolstest::findProgram("setpriv");
    if (!setpriv) GTEST_SKIP() << "running as root and setpriv is not installed";
    asUser = {*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = asUser;
    probe.insert(probe.end(), {MVXPATCH_PATH, "--version"});
    if (toolstest::runProcess(probe).exitCode != 0)
      GTEST_SKIP() << "the program cannot be run as nobody here";
    // The folders above the test's own must let nobody through, or every case fails for that.
    probe = asUser;
    probe.insert(probe.end(), {"/bin/sh", "-c", "cd \"$1\"", "sh", closed.string()});
    if (toolstest::runProcess(probe).exitCode != 0)
      GTEST_SKIP() << "nobody cannot reach " << closed << " here";
  }
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{MVXPATCH_PATH, closed.string()}, "brak dostępu do folderu: " + closed.string()},
      // The current folder, as a shell in it would start the program.
      {{"/bin/sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", closed.string(), MVXPATCH_PATH},
       "brak dostępu do folderu: ."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = asUser;
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const ProcessResult r = toolstest::runProcess(args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.out << r.err;
  }
  fs::permissions(closed, fs::perms(0755));
  EXPECT_FALSE(hasSeriale(closed / "kino.mdb"));
}

// The reader of the output goes away at once (a pager quit, a closed pipe): what it would have
// read is lost, the conversion is not.
TEST(Mvxpatch, AReaderThatWentAwayDoesNotStopTheConversion) {
  const fs::path folder = testsupport::scratchDir("folder");
  writeCatalogue(folder / "kino.mdb", 10);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // As a shell starts a program: the broken pipe's signal in its default action.
    std::signal(SIGPIPE, SIG_DFL);
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::execl(MVXPATCH_PATH, MVXPATCH_PATH, folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(hasSeriale(folder / "kino.mdb"));
}

// --- The progress of the film copy ---

// The run's calls for one database of `films` films, breathing after every film.
void copyFilms(app::ConsoleRunView& view, int films) {
  view.setDatabases({"kino.mdb"});
  view.setProgressMax(1);  // the number of databases
  view.setProgressPosition(0);
  // The maximum now means the films of kino.mdb. The view gets the same call for both meanings and
  // has to keep the first from appearing as a film count.
  view.setProgressMax(films);
  view.setProgressPosition(0);
  for (int i = 0; i < films; ++i) {
    view.stepProgress();
    view.processMessages();
  }
  view.databaseDone(0, app::DatabaseOutcome::kConverted);
}

TEST(ConsoleRunView, WritesAPlainLineAtEveryTenthIntoAFile) {
  std::ostringstream out;
  std::atomic<bool> stop{false};
  app::ConsoleRunView view(out, false, stop);
  copyFilms(view, 1000);
  // Eleven lines are the tenths from 0% to 100%, both ends included. The other three are single
  // lines, among them the heading with the number of films and the closing outcome, which makes
  // 14.
  EXPECT_EQ(count(out.str(), "\n"), 1 + 1 + 11 + 1) << out.str();
  EXPECT_NE(out.str().find("kino.mdb: przenoszenie filmów (1000)\nkino.mdb: 0% (0/1000)\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("kino.mdb: 100% (1000/1000)\nkino.mdb: przekonwertowana\n"),
            std::string::npos)
      << out.str();
  // A carriage return redraws a line on a terminal; in a file it would only leave control
  // characters.
  EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST(ConsoleRunView, RedrawsTheBarOnATerminalAtMostTenTimesASecond) {
  std::ostringstream out;
  std::atomic<bool> stop{false};
  app::ConsoleRunView view(out, true, stop);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Time moves only when the view asks for it, so the number of redraws does not depend on the
  // speed of the machine.
  view.setClock([&] {
    // Every film takes 1 ms: 1000 films are a second, so about ten redraws.
    return now += std::chrono::milliseconds(1);
  });
  copyFilms(view, 1000);
  // Each redraw of the bar writes one carriage return, so counting them counts the redraws.
  const int draws = count(out.str(), "\r");
  // Ten in the second, and the forced ones: at the start, when full, and when the line ends.
  EXPECT_GE(draws, 10) << out.str();
  EXPECT_LE(draws, 14) << out.str();
  EXPECT_NE(out.str().find("[##############################] 100% 1000/1000\n"), std::string::npos)
      << out.str();
  // The flag is set after the view was built, so the view has to look at the caller's flag itself
  // and not at a value taken at construction.
  stop = true;
  EXPECT_TRUE(view.stopRequested());
}

// Two databases of 10 and 20 films, into a file: each one's lines carry its own name.
TEST(ConsoleRunView, NamesTheDatabaseWhoseFilmsAreCopied) {
  std::ostringstream out;
  std::atomic<bool> stop{false};
  app::ConsoleRunView view(out, false, stop);
  view.setDatabases({"kino.mdb", "seriale.mdb"});
  view.setProgressMax(2);
  view.setProgressPosition(0);
  for (int index : {0, 1}) {
    const int films = 10 * (index + 1);
    view.setProgressMax(films);
    view.setProgressPosition(0);
    for (int i = 0; i < films; ++i) {
      view.stepProgress();
      view.processMessages();
    }
    view.databaseDone(index, app::DatabaseOutcome::kConverted);
  }
  for (const char* line : {"kino.mdb: przenoszenie filmów (10)\n",
                           "kino.mdb: 100% (10/10)\nkino.mdb: przekonwertowana\n",
                           "seriale.mdb: przenoszenie filmów (20)\n",
                           "seriale.mdb: 100% (20/20)\nseriale.mdb: przekonwertowana\n"})
    EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
}

// The bell is a terminal's: in a file it would only be a stray character.
TEST(ConsoleRunView, RingsTheBellOnlyOnATerminal) {
  for (const bool terminal : {false, true}) {
    std::ostringstream out;
    std::atomic<bool> stop{false};
    app::ConsoleRunView view(out, terminal, stop);
    view.warningBeep();
    view.defaultBeep();
    EXPECT_EQ(out.str(), terminal ? "\a\a" : "") << "terminal " << terminal;
  }
}

// The last film fills the bar at once, however soon it comes after the last redraw: the bar does
// not stand short of full while the database is finished.
TEST(ConsoleRunView, ATerminalBarIsFullAsSoonAsTheLastFilmIsCopied) {
  std::ostringstream out;
  std::atomic<bool> stop{false};
  app::ConsoleRunView view(out, true, stop);
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  view.setClock([&] { return now; });
  view.setDatabases({"kino.mdb"});
  view.setProgressMax(1);
  view.setProgressMax(50);
  view.setProgressPosition(0);
  for (int i = 0; i < 50; ++i) {
    view.stepProgress();
    view.processMessages();
  }
  const std::string shown = out.str();
  EXPECT_EQ(shown.substr(shown.rfind('\r')), "\r  [##############################] 100% 50/50")
      << shown;
}

// Between two databases the bar of the one done is over: the run's breathing while the next one
// is opened, copied and checked draws no bar of its own until that one's films are counted.
TEST(ConsoleRunView, NoBarShowsBetweenTwoDatabases) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    std::ostringstream out;
    std::atomic<bool> stop{false};
    app::ConsoleRunView view(out, terminal, stop);
    // Every breath comes a second after the one before: each one may redraw.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    view.setClock([&] { return now += std::chrono::seconds(1); });
    view.setDatabases({"kino.mdb", "seriale.mdb"});
    view.setProgressMax(2);
    view.setProgressPosition(0);
    view.setProgressMax(10);
    view.setProgressPosition(0);
    for (int i = 0; i < 10; ++i) {
      view.stepProgress();
      view.processMessages();
    }
    view.databaseDone(0, app::DatabaseOutcome::kConverted);
    const std::string done = out.str();
    view.processMessages();
    view.processMessages();
    EXPECT_EQ(out.str(), done);
  }
}

// A message that cuts the copy short (a failure half-way) ends the bar line where the copy stood,
// not where the last paced redraw left it.
TEST(ConsoleRunView, ABarCutShortByAMessageShowsWhereTheCopyStood) {
  std::ostringstream out;
  std::atomic<bool> stop{false};
  app::ConsoleRunView view(out, true, stop);
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  view.setClock([&] { return now; });  // no redraw falls due
  view.setDatabases({"kino.mdb"});
  view.setProgressMax(1);
  view.setProgressMax(100);
  view.setProgressPosition(0);
  for (int i = 0; i < 37; ++i) {
    view.stepProgress();
    view.processMessages();
  }
  view.messageBox(0, "Informacja", "Wystąpił nieznany błąd konwersji dla bazy: kino.mdb");
  EXPECT_NE(out.str().find("] 37% 37/100\nInformacja: Wystąpił nieznany błąd konwersji dla bazy: "
                           "kino.mdb\n"),
            std::string::npos)
      << out.str();
}

}  // namespace
