// bench_read: how fast the engine reads every row of a table, next to mdbtools' mdb-export
// reading the same table of the same file in the same run.
//
//   bench_read [FILE] [--table NAME] [--repeat N]
//
// Defaults: the 2000-film catalogue of the shared fixtures, table FILMY, 5 repeats; the best run
// of each reader is reported. Peak memory is the process's maximum resident set (ru_maxrss), ours
// for the whole run (it includes the program itself), mdb-export's per run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"

// POSIX leaves this declaration to the program. exportOnce passes it on, so mdb-export runs with
// this process's own environment.
extern char** environ;

namespace {

// A relative path, resolved against the current working directory, so the default is found only
// when the tool is started from a folder that has ../shared beside it.
constexpr const char* kDefaultFile = "../shared/fixtures/catalogues/default-2000.mdb";
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::string file = kDefaultFile;
  std::string table = "FILMY";
  int repeat = 5;
};

struct ScanRun {
  double seconds = 0;
  uint64_t rows = 0;
  uint64_t valueBytes = 0;  // decoded bytes of the values, text as UTF-8
};

// `ok` turns true only for a child that started and exited with 0. A run that failed after
// starting still carries a time, so check `ok` before using `seconds`.
struct ExportRun {
  double seconds = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text and binary count by their length, NULL counts nothing, and every other type counts the
// in-memory size of its C++ type. A row of "abc", an int32_t and a NULL gives 3 + 4 + 0 = 7 bytes.
uint64_t valueSize(const jet::Value& value) {
  return std::visit(
      [](const auto& v) -> uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, jet::Value::Bytes>) {
          return v.size();
        } else if constexpr (std::is_same_v<T, jet::Null>) {
          return 0;
        } else {
          return sizeof(T);
        }
      },
      value.storage());
}

// Opening the file is part of the run: mdb-export has to do it too.
ScanRun scanOnce(const Options& options) {
  ScanRun run;
  Clock::time_point start = Clock::now();
  const jet::Database db = jet::Database::open(options.file, jet::OpenMode::kReadOnly);
  const jet::TableDef table = db.tableDef(options.table);
  for (jet::RowCursor rows = db.scan(table); rows.next();) {
    ++run.rows;
    for (const auto& value : rows.values()) run.valueBytes += valueSize(value);
  }
  // The clock is read while the database is still open, so tearing it down on return is not part
  // of the time.
  run.seconds = secondsSince(start);
  return run;
}

// mdb-export -H FILE TABLE > /dev/null, with no shell between us and it.
ExportRun exportOnce(const Options& options) {
  ExportRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file action applies in the child only; this process keeps its stdout for the report. The
  // child's stderr is left alone, so messages from mdb-export still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"mdb-export", "-H", options.file, options.table};
  std::vector<char*> argv;
  // These pointers refer to the strings inside `args`, which must stay alive and unchanged until
  // the spawn call has returned. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Clock::time_point start = Clock::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "mdb-export", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself. The untouched `run` has `ok` false, which main
  // prints as "failed" without ending the benchmark.
  if (rc != 0) return run;
  int status = 0;
  rusage usage{};
  // A signal can interrupt the wait before the child has ended, so EINTR means wait again. wait4
  // fills `usage` for this one child, which keeps its peak memory apart from ours and from earlier
  // runs.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = secondsSince(start);
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall, so a reading after the
// last run covers all of them.
long ownMaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::optional<Options> parseArgs(int argc, char** argv) {
  Options options;
  bool haveFile = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option given last, without a value, fails this test and, as it starts with a dash, ends
    // in the usage error below.
    if ((arg == "--table" || arg == "--repeat") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--table") {
        options.table = value;
      } else {
        // atoi gives 0 for text that does not start with a number, so "abc" is refused by the same
        // check as 0 or a negative count. Main relies on at least one repeat.
        options.repeat = std::atoi(value.c_str());
        if (options.repeat < 1) return std::nullopt;
      }
    } else if (!haveFile && !arg.empty() && arg[0] != '-') {
      options.file = arg;
      haveFile = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> parsed = parseArgs(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "usage: bench_read [FILE] [--table NAME] [--repeat N]\n");
    return 2;
  }
  const Options& options = *parsed;
  try {
    // This throws when the file is missing, so a wrong path ends in the handler below before any
    // run starts.
    const double fileMiB = double(std::filesystem::file_size(options.file)) / kMiB;
    std::printf("file %s (%.1f MiB), table %s, %d runs\n", options.file.c_str(), fileMiB,
                options.table.c_str(), options.repeat);

    std::optional<ScanRun> best;
    std::optional<ExportRun> bestExport;
    for (int i = 0; i < options.repeat; ++i) {
      ScanRun scan = scanOnce(options);
      ExportRun exported = exportOnce(options);
      std::printf("run %d: jet %.3f s, mdb-export %s\n", i + 1, scan.seconds,
                  exported.ok ? (std::to_string(exported.seconds) + " s").c_str() : "failed");
      // The first round always fills `best`, and there is at least one round, so the summary can
      // use it unchecked. `bestExport` stays empty if every export failed.
      if (!best || scan.seconds < best->seconds) best = scan;
      if (exported.ok && (!bestExport || exported.seconds < bestExport->seconds)) {
        bestExport = exported;
      }
    }

    std::printf(
        "jet:        %llu rows in %.3f s = %.0f rows/s, %.1f MiB/s of file, %.1f MiB/s of "
        "values, peak RSS %.1f MiB\n",
        static_cast<unsigned long long>(best->rows), best->seconds,
        double(best->rows) / best->seconds, fileMiB / best->seconds,
        double(best->valueBytes) / kMiB / best->seconds, double(ownMaxRssKiB()) / 1024.0);
    if (bestExport) {
      // The export's output is discarded and never counted, so its rate uses the row count of our
      // own scan. With 2000 rows, 0.050 s gives 40000 rows/s; against 0.010 s for jet the ratio is
      // 5.0.
      std::printf("mdb-export: %.3f s = %.0f rows/s, peak RSS %.1f MiB\n", bestExport->seconds,
                  double(best->rows) / bestExport->seconds, double(bestExport->maxRssKiB) / 1024.0);
      std::printf("ratio:      jet is %.1fx as fast as mdb-export\n",
                  bestExport->seconds / best->seconds);
    } else {
      std::printf("mdb-export: not available or failed; no comparison\n");
    }
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "bench_read: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_read: %s: %s\n", options.file.c_str(), e.what());
    return 1;
  }
  return 0;
}
