// The console front end killed at random moments of a conversion: whatever the moment, the
// catalogue's name holds either the original bytes or a patched file that passes the guard's
// verification, nothing else looks like a catalogue, and the next run finishes the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "app/patch_guard.h"
#include "jet/database.h"
#include "support/fixtures.h"
#include "tools/mkcatalog/catalogue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFilms = 20'000;
constexpr int kKills = 20;

using testsupport::readBytes;

// mvxpatch on `folder` (with --check when `checkOnly`), its output into `log`; returns its
// process id.
pid_t startMvxpatch(const fs::path& folder, const fs::path& log, bool checkOnly = false) {
  // Gone before the child starts, so that no one reads an earlier run's words as this one's.
  fs::remove(log);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    if (checkOnly)
      ::execl(MVXPATCH_PATH, MVXPATCH_PATH, "--check", folder.c_str(), static_cast<char*>(nullptr));
    else
      ::execl(MVXPATCH_PATH, MVXPATCH_PATH, folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// What the console front end prints, into a file, when the last film is back.
const std::string kLastFilm = "100% (" + std::to_string(kFilms) + "/";

// Whether the process `pid` has ended; it is left to be waited for.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the output of the run `pid` holds `line`. False when the run ended without it, or
// after five minutes without it: a machine busy with other tests may be slow, but a run that
// never gets there has gone wrong.
bool waitForLine(const fs::path& log, const std::string& line, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (readBytes(log).find(line) == std::string::npos) {
    if (ended(pid)) return readBytes(log).find(line) != std::string::npos;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The exit code, or 128 + the signal that ended it.
int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> catalogueNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".mdb") names.push_back(entry.path().filename().string());
  }
  return names;
}

// Whether `file` is `original` patched completely (the guard's own verification).
::testing::AssertionResult patchedFrom(const fs::path& file, const fs::path& original) {
  try {
    app::verifyPatched({original, file, {}, {}}, "FILMY");
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what();
  }
}

// A small PRNG of our own, so the moments are the same on every machine for the seed.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class KilledRun : public ::testing::Test {
 protected:
  // Each test makes its own catalogue in its own folder: ctest runs the tests of this suite as
  // processes side by side, and a catalogue shared between them would be rewritten under the
  // other's feet.
  void SetUp() override {
    source_ = testsupport::scratchDir("source") / "kino.mdb";
    mkcatalog::writeCatalogue(source_.string(), {.films = kFilms, .seed = 11});
    original_ = readBytes(source_);
    folder_ = testsupport::scratchDir("folder");
    db_ = folder_ / "kino.mdb";
  }

  void freshFolder() {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(source_, db_);
  }

  bool untouched() const { return readBytes(db_) == original_; }

  // The state after a run ended however it ended: the original, or the patched file with the
  // original as its backup; no other catalogue, no work copy that a run would mistake.
  void expectOriginalOrPatched(const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(catalogueNames(folder_), std::vector<std::string>{"kino.mdb"});
    if (untouched()) return;
    const fs::path backup = folder_ / "kino.mdb.bak";
    ASSERT_TRUE(fs::exists(backup)) << "changed, and no backup";
    EXPECT_EQ(readBytes(backup), original_);
    EXPECT_TRUE(patchedFrom(db_, backup));
  }

  fs::path source_;
  std::string original_;
  fs::path folder_, db_;
};

TEST_F(KilledRun, SigkillAtAnyMomentLeavesTheOriginalOrTheVerifiedPatch) {
  // How long a whole conversion takes here, and how long its tail after the last film (the
  // closing of the tables, the verification and the replace), to spread the kills over both.
  freshFolder();
  const fs::path fullLog = folder_.parent_path() / "full.log";
  const auto start = Clock::now();
  const pid_t full = startMvxpatch(folder_, fullLog);
  ASSERT_TRUE(waitForLine(fullLog, kLastFilm, full)) << "the run said:\n" << readBytes(fullLog);
  const auto lastFilm = Clock::now();
  ASSERT_EQ(waitFor(full), 0);
  const auto runTime = Clock::now() - start, tailTime = Clock::now() - lastFilm;
  expectOriginalOrPatched("after a whole run");
  ASSERT_FALSE(untouched());

  // Even kills: one in each of kKills / 2 equal slices of the run (a little past its end), at a
  // seeded place in the slice. Odd kills: at a seeded moment of the tail, where the replace
  // happens, counted from the run's last film (tails vary, so a good way past the measured one).
  // Each killed run starts from what the one before it left (a work copy, a backup made just before
  // the rename), so those leftovers are met by the next run; a folder found patched starts afresh.
  uint64_t seed = 20261214;
  int leftOriginal = 0, foundPatched = 0;
  freshFolder();
  const fs::path log = folder_.parent_path() / "killed.log";
  for (int k = 0; k < kKills && !HasFailure(); ++k) {
    if (!untouched()) freshFolder();
    const double place = double(splitmix(seed) % 1000) / 1000.0;
    const pid_t pid = startMvxpatch(folder_, log);
    auto moment = std::chrono::duration_cast<Clock::duration>(runTime * (k / 2 + place) /
                                                              (kKills / 2) * 1.05);
    std::string phase = "of the whole run";
    if (k % 2 == 1 && waitForLine(log, kLastFilm, pid)) {
      moment = std::chrono::duration_cast<Clock::duration>(tailTime * place * 1.6);
      phase = "after the last film";
    }
    std::this_thread::sleep_for(moment);
    ::kill(pid, SIGKILL);
    waitFor(pid);
    // What the run had said by then names the step it was killed in, should the check fail.
    const std::string said = readBytes(log);
    expectOriginalOrPatched(
        "killed " + std::to_string(std::chrono::duration<double>(moment).count()) + " s " + phase +
        ", the run's last line: " + said.substr(said.rfind('\n', said.size() - 2) + 1));
    (untouched() ? leftOriginal : foundPatched)++;
  }

  // Whatever the last kill left, the next run finishes the job.
  EXPECT_EQ(waitFor(startMvxpatch(folder_, folder_.parent_path() / "next.log")), 0);
  expectOriginalOrPatched("after the kills, a whole run");
  EXPECT_FALSE(untouched()) << "the run after the kills did not convert the catalogue";
  std::cout << "kills: " << leftOriginal << " left the original, " << foundPatched
            << " found the patch in place; a whole run takes "
            << std::chrono::duration<double>(runTime).count() << " s, its tail "
            << std::chrono::duration<double>(tailTime).count() << " s\n";
}

TEST_F(KilledRun, AnInterruptStopsTheRunSafelyWithExitCodeThree) {
  freshFolder();
  const fs::path log = folder_.parent_path() / "interrupted.log";
  const pid_t pid = startMvxpatch(folder_, log);
  // Interrupt once the films are being copied back.
  EXPECT_TRUE(waitForLine(log, "przenoszenie filmów", pid));
  ::kill(pid, SIGINT);
  const int code = waitFor(pid);
  const std::string said = readBytes(log);
  expectOriginalOrPatched("interrupted");
  if (untouched()) {
    EXPECT_EQ(code, 3) << said;
    EXPECT_NE(said.find("kino.mdb: konwersja przerwana (bez zmian)"), std::string::npos) << said;
  } else {
    // The signal came after the last film: the database was finished, and nothing was left.
    EXPECT_EQ(code, 0) << said;
  }
  EXPECT_FALSE(fs::exists(app::patchFilesFor(db_).work));
}

// Whether the process `pid` stands stopped (by SIGSTOP); false once it has ended.
bool waitUntilStopped(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (Clock::now() < deadline && !ended(pid)) {
    const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(") ");
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Whether an interrupt sent to the process `pid` waits for one of its threads to take it.
bool interruptWaiting(pid_t pid) {
  std::istringstream status(readBytes("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    }
  }
  return false;
}

// The first interrupt asks the run to stop; a second one ends the program at once, the guard
// keeping the catalogue whole. The run is held stopped between the two, so that the first has
// been taken before the second comes. That does not always work out: the run may end on the
// first before it is held (or finish before either), and a thread that blocks interrupts may
// take the stop first, leaving the interrupt waiting, so that a second one would only join it.
// Then the catalogue must still be whole, and it is tried again.
TEST_F(KilledRun, ASecondInterruptEndsTheProgramAtOnce) {
  const fs::path log = folder_.parent_path() / "interrupted-twice.log";
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    freshFolder();
    const pid_t pid = startMvxpatch(folder_, log);
    ASSERT_TRUE(waitForLine(log, "przenoszenie filmów", pid)) << readBytes(log);
    // A thread that can take both takes the lower-numbered interrupt before the stop.
    ::kill(pid, SIGINT);
    ::kill(pid, SIGSTOP);
    if (!waitUntilStopped(pid)) {
      waitFor(pid);
      expectOriginalOrPatched("ended before it was held");
      continue;
    }
    if (interruptWaiting(pid)) {
      ::kill(pid, SIGCONT);
      waitFor(pid);
      expectOriginalOrPatched("held before it took the interrupt");
      continue;
    }
    ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(waitFor(pid), 128 + SIGINT) << readBytes(log);
    expectOriginalOrPatched("interrupted twice");
    return;
  }
  FAIL() << "the run ended before it could be held between two interrupts, every time";
}

// A closed terminal (SIGHUP) stops the run as an interrupt does; the databases it did not come
// to are named as such, since no outcome line would otherwise mention them.
TEST_F(KilledRun, AHangUpStopsTheRunAndNamesTheDatabasesItDidNotComeTo) {
  freshFolder();
  fs::copy_file(source_, folder_ / "kopia.mdb");
  const fs::path log = folder_.parent_path() / "hung-up.log";
  const pid_t pid = startMvxpatch(folder_, log);
  EXPECT_TRUE(waitForLine(log, "przenoszenie filmów", pid));
  ::kill(pid, SIGHUP);
  EXPECT_EQ(waitFor(pid), 3);
  const std::string said = readBytes(log);
  // "Znalezione bazy (2): FIRST SECOND"
  const std::string list = said.substr(0, said.find('\n'));
  const std::string second = list.substr(list.rfind(' ') + 1);
  EXPECT_NE(said.find(second + ": nieprzetworzona (przebieg zakończony przedwcześnie)"),
            std::string::npos)
      << said;
  EXPECT_EQ(readBytes(folder_ / second), original_);
  EXPECT_FALSE(fs::exists(app::patchFilesFor(folder_ / second).work));
}

// An interrupt stops a check run before its next database as well; the databases it did not come
// to are named as not checked, since a check converts nothing. Each database is read whole, which
// takes its while, but a check may still be over before the interrupt comes: it is tried again.
TEST_F(KilledRun, AnInterruptedCheckNamesTheDatabasesItDidNotCheck) {
  const fs::path folder = testsupport::scratchDir("checked");
  // Links to the one catalogue: a check changes none of them.
  for (int i = 0; i < 8; ++i)
    fs::create_hard_link(source_, folder / ("kino" + std::to_string(i) + ".mdb"));
  const fs::path log = folder.parent_path() / "check-interrupted.log";
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const pid_t pid = startMvxpatch(folder, log, true);
    ASSERT_TRUE(waitForLine(log, "Znalezione bazy (8)", pid)) << readBytes(log);
    ::kill(pid, SIGINT);
    const int code = waitFor(pid);
    if (code == 0) continue;  // every database was checked before the interrupt came
    const std::string said = readBytes(log);
    EXPECT_EQ(code, 3) << said;
    EXPECT_NE(said.find(": niesprawdzona (przebieg zakończony przedwcześnie)\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("nieprzetworzona"), std::string::npos) << said;
    EXPECT_EQ(readBytes(source_), original_);
    return;
  }
  FAIL() << "every check was over before the interrupt came";
}

}  // namespace
