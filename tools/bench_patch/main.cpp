// bench_patch: how long the whole conversion of one catalogue takes, against copying the same
// file, and how much memory it needs.
//
//   bench_patch [--films N[,N...]] [--runs R] [--seed S] [--memo-mb M] [--dir DIR] [--keep]
//
// Defaults: 10 000 and 100 000 films, 3 runs, seed 1, files in a fresh folder under the
// system's temporary folder, removed at the end unless --keep. For each size:
//   generate  an old-layout catalogue (mkcatalog's default variant), in a child process; with
//             --memo-mb, films whose AKTORZY and OPIS hold M MB of text each (Polish, so stored
//             two bytes a character) and nothing else but a title: what films of very long memos
//             cost, memory first;
// then R times, one right after the other, so that both meet the disk in the same mood:
//   cp+sync   `cp` of the file to a new name, then `sync` of the copy: the floor any safe patch
//             that writes a whole new file must pay;
//   convert   the conversion run (ConversionRun on a folder holding only a fresh copy of the
//             file: pre-checks, work copy, patch, verification, replace), in a child process of
//             its own so that its peak resident memory (ru_maxrss) is the conversion's alone.
// The disk's speed drifts by a factor of two or more within minutes on shared machines: the
// summary line gives the medians of the R runs and the ratio of the medians.
// Targets: convert ≤ 7 × cp+sync, peak ≤ 100 MB whatever the size.
// Below each conversion, where its time went: the moments the run passed its named steps
// (the guard's and the run's fault points; of the per-row step only the first), counted from
// the start of the run.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion_run.h"
#include "app/patch_guard.h"
#include "app/run_view.h"
#include "jet/database.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"
#include "tools/mkcatalog/catalogue.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kTargetRatio = 7.0;
constexpr double kTargetPeakMiB = 100.0;

struct Options {
  std::vector<uint32_t> films = {10'000, 100'000};
  uint64_t seed = 1;
  int runs = 3;
  uint32_t memoMB = 0;  // 0: the generated films
  fs::path dir;
  bool keep = false;
};

// What a child reports to the parent through a pipe.
struct ChildReport {
  bool ok = false;
  char error[400] = {};
  struct Step {
    char name[24] = {};
    double at = 0;  // seconds since the run started
  };
  Step steps[24];
  int stepCount = 0;
};

// A run without a window: it says nothing, and remembers the first message it was given.
class SilentView : public app::RunView {
 public:
  std::string message;
  void setDatabases(const std::vector<std::string>&) override {}
  void checkDatabase(int) override {}
  void setProgressMax(int) override {}
  void setProgressPosition(int) override {}
  void stepProgress() override {}
  void messageBox(uint8_t, const std::string& title, const std::string& text) override {
    if (message.empty()) message = title + ": " + text;
  }
  void showMessage(const std::string& text) override {
    if (message.empty()) message = text;
  }
  void warningBeep() override {}
  void defaultBeep() override {}
  void processMessages() override {}
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the child process used: peak resident memory, and processor time in seconds.
struct ChildUsage {
  long maxRssKiB = 0;
  double user = 0, system = 0;
};

double seconds(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Runs `work` in a child process and reports what it used.
template <class Fn>
ChildReport inChild(Fn&& work, ChildUsage& used) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    ChildReport r;
    try {
      work(r);
    } catch (const std::exception& e) {
      std::snprintf(r.error, sizeof r.error, "%s", e.what());
    }
    const ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == ssize_t(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  ChildReport r;
  const ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  used = {usage.ru_maxrss, seconds(usage.ru_utime), seconds(usage.ru_stime)};
  if (n != ssize_t(sizeof r)) {
    r = ChildReport();
    std::snprintf(r.error, sizeof r.error, "the child ended without a report (status %d)", status);
  }
  return r;
}

// Runs a program with its arguments (no shell); true when it exits with 0.
bool runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `films` films of two memos of `memoMB` MB each, after the generated ones of `file`.
void addLongMemoFilms(const fs::path& file, uint32_t films, uint32_t memoMB) {
  jet::Database db = jet::Database::open(file.string(), jet::OpenMode::kReadWrite);
  jet::TableWriter writer = db.openTable("FILMY");
  const jet::TableDef& def = writer.definition();
  const auto at = [&](std::string_view name) {
    const jet::ColumnDef* column = def.findColumn(name);
    if (column == nullptr) throw std::runtime_error("no column " + std::string(name));
    return size_t(column - def.columns.data());
  };
  std::string memo;
  while (memo.size() < size_t(memoMB) << 20) memo += "Łódź, żółć – opis filmu. ";
  for (uint32_t i = 0; i < films; ++i) {
    std::vector<jet::Value> row(def.columns.size());
    row[at("T_ORG")] = jet::Value::text("Film " + std::to_string(i));
    row[at("AKTORZY")] = jet::Value::text(memo);
    row[at("OPIS")] = jet::Value::text(memo);
    row[at("OBEJRZAN")] = jet::Value(false);
    writer.insert(row);
  }
  writer.finish();
  db.flush();
}

void generate(const fs::path& file, uint32_t films, uint64_t seed, uint32_t memoMB) {
  ChildUsage used;
  const ChildReport r = inChild(
      [&](ChildReport& report) {
        if (memoMB == 0) {
          mkcatalog::writeCatalogue(file.string(), {.films = films, .seed = seed});
        } else {
          mkcatalog::writeCatalogue(file.string(), {.films = 0, .seed = seed});
          addLongMemoFilms(file, films, memoMB);
        }
        report.ok = true;
      },
      used);
  if (!r.ok) throw std::runtime_error(std::string("generating failed: ") + r.error);
  // What the generator left in the page cache goes to disk now, not inside a timed part.
  if (!runProgram({"sync", file.string()})) throw std::runtime_error("sync failed");
}

double copyAndSync(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  const auto start = Clock::now();
  if (!runProgram({"cp", from.string(), to.string()}) || !runProgram({"sync", to.string()})) {
    throw std::runtime_error("cp or sync failed");
  }
  const double seconds = secondsSince(start);
  fs::remove(to);
  return seconds;
}

bool hasSeriale(const fs::path& file) {
  for (const jet::TableInfo& t : jet::Database::open(file.string()).tables()) {
    if (t.name == "Seriale") return true;
  }
  return false;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What one conversion took; convertSeconds < 0 when it failed.
struct RunFigures {
  double copySeconds = 0, convertSeconds = -1, peakMiB = 0;
};

// One cp+sync of `pristine`, then the conversion of a fresh copy of it in `folder`.
RunFigures benchRun(const Options& o, uint32_t films, const fs::path& pristine,
                    const fs::path& folder, int run) {
  const fs::path catalogue = folder / "kino.mdb";
  const double sizeMiB = double(fs::file_size(pristine)) / kMiB;
  RunFigures figures;
  figures.copySeconds = copyAndSync(pristine, o.dir / "copy.mdb");
  // The fresh copy reaches the disk before the conversion's clock starts.
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(pristine, catalogue);
  if (!runProgram({"sync", catalogue.string()})) throw std::runtime_error("sync failed");

  ChildUsage used;
  const auto start = Clock::now();
  const ChildReport r = inChild(
      [&](ChildReport& report) {
        dao::registerEngines(automation::Registry::system());
        SilentView view;
        const auto runStart = Clock::now();
        bool appending = false;
        app::setFaultHook([&](std::string_view step) {
          if (step == "patch.append") {
            if (appending) return;
            appending = true;
          }
          if (report.stepCount == int(std::size(report.steps))) return;
          ChildReport::Step& s = report.steps[report.stepCount++];
          std::snprintf(s.name, sizeof s.name, "%.*s", int(step.size()), step.data());
          s.at = secondsSince(runStart);
        });
        app::ConversionRun run(view, folder.string() + "/");
        run.ConvertDatabases();
        app::setFaultHook(nullptr);
        const auto& databases = run.report().databases;
        report.ok =
            databases.size() == 1 && databases[0].outcome == app::DatabaseOutcome::kConverted;
        if (!report.ok)
          std::snprintf(report.error, sizeof report.error, "%s", view.message.c_str());
      },
      used);
  const double convertSeconds = secondsSince(start);
  if (!r.ok || !hasSeriale(catalogue)) {
    std::printf("%7u films  run %d  %7.1f MiB  conversion FAILED: %s\n", films, run, sizeMiB,
                r.error);
    return figures;
  }
  figures.convertSeconds = convertSeconds;
  figures.peakMiB = double(used.maxRssKiB) / 1024.0;
  std::printf(
      "%7u films  run %d  %7.1f MiB  cp+sync %6.3f s  convert %6.3f s  %8.0f films/s  "
      "ratio %5.2f  peak %6.1f MiB  patched %7.1f MiB\n",
      films, run, sizeMiB, figures.copySeconds, convertSeconds, films / convertSeconds,
      convertSeconds / figures.copySeconds, figures.peakMiB,
      double(fs::file_size(catalogue)) / kMiB);
  std::printf("        steps (s):");
  for (int i = 0; i < r.stepCount; ++i) std::printf(" %s %.3f", r.steps[i].name, r.steps[i].at);
  std::printf(", end %.3f\n", convertSeconds);
  std::printf("        processor time: user %.2f s, system %.2f s\n", used.user, used.system);
  return figures;
}

// Returns false when a conversion failed.
bool benchOne(const Options& o, uint32_t films) {
  const fs::path folder = o.dir / std::to_string(films);
  // Outside the converted folder, so that no run ever takes it for a catalogue.
  const fs::path pristine = o.dir / (std::to_string(films) + ".generated");
  fs::remove(pristine);
  generate(pristine, films, o.seed, o.memoMB);
  std::vector<double> copies, converts;
  double peakMiB = 0;
  for (int run = 1; run <= o.runs; ++run) {
    const RunFigures f = benchRun(o, films, pristine, folder, run);
    if (f.convertSeconds < 0) return false;
    copies.push_back(f.copySeconds);
    converts.push_back(f.convertSeconds);
    peakMiB = std::max(peakMiB, f.peakMiB);
  }
  const double ratio = median(converts) / median(copies);
  std::printf(
      "%7u films  median of %d: cp+sync %6.3f s  convert %6.3f s  %8.0f films/s  "
      "ratio %5.2f (%s)  peak %6.1f MiB (%s)\n\n",
      films, o.runs, median(copies), median(converts), films / median(converts), ratio,
      ratio <= kTargetRatio ? "ok" : "over 7x", peakMiB,
      peakMiB <= kTargetPeakMiB ? "ok" : "over 100 MiB");
  return true;
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "bench_patch: %s\nusage: bench_patch [--films N[,N...]] [--runs R] [--seed S] "
               "[--memo-mb M] [--dir DIR] [--keep]\n",
               problem);
  return 2;
}

bool parseFilms(const std::string& text, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t at = 0; at <= text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(part.c_str(), &end, 10);
    if (part.empty() || *end || n > 10'000'000) return false;
    out.push_back(uint32_t(n));
    at = comma + 1;
  }
  return !out.empty();
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--films") {
      if (!parseFilms(value, o.films)) return false;
    } else if (arg == "--runs") {
      const long runs = std::strtol(value.c_str(), &end, 10);
      if (*end || value.empty() || runs < 1 || runs > 100) return false;
      o.runs = int(runs);
    } else if (arg == "--seed") {
      o.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end || value.empty()) return false;
    } else if (arg == "--memo-mb") {
      const long mb = std::strtol(value.c_str(), &end, 10);
      if (*end || value.empty() || mb < 1 || mb > 256) return false;
      o.memoMB = uint32_t(mb);
    } else if (arg == "--dir") {
      o.dir = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) return usage("bad arguments");
  const bool madeDir = o.dir.empty();
  if (madeDir) {
    std::string pattern = (fs::temp_directory_path() / "bench_patch.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return usage("cannot make a temporary folder");
    o.dir = pattern;
  }
  fs::create_directories(o.dir);
  std::printf("bench_patch: seed %" PRIu64
              ", files in %s; targets: convert <= %.0fx cp+sync, "
              "peak <= %.0f MiB\n",
              o.seed, o.dir.c_str(), kTargetRatio, kTargetPeakMiB);
  int status = 0;
  for (uint32_t films : o.films) {
    try {
      if (!benchOne(o, films)) status = 1;
    } catch (const std::exception& e) {
      std::printf("%7u films  FAILED: %s\n", films, e.what());
      status = 1;
    }
  }
  if (!o.keep) {
    std::error_code ec;
    if (madeDir) {
      fs::remove_all(o.dir, ec);
    } else {
      for (uint32_t films : o.films) {
        fs::remove_all(o.dir / std::to_string(films), ec);
        fs::remove(o.dir / (std::to_string(films) + ".generated"), ec);
      }
    }
  }
  return status;
}
