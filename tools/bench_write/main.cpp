// bench_write: how fast the engine inserts films into the new 41-field, 7-index films table, how
// much memory that takes, and how large the file becomes.
//
//   bench_write [--films N] [--seed S] [--rows-from OLD.mdb] [--dir DIR] [--keep]
//               [--only bulk|rows]
//
// Defaults: 100 000 films, seed 1, files in a fresh folder under the system's temporary folder,
// removed at the end unless --keep. --rows-from takes the films from the FILMY table of an
// old-layout catalogue instead, in turn and numbered anew, as many times over as N needs: with a
// catalogue written by another program, the file sizes compare with that program's output for
// the same rows. Three runs, each in a child process of its own so that its
// peak memory (ru_maxrss of the child) is its own:
//   generate  only generating the rows, for a sense of what the generator costs;
//   bulk      inserts into the empty table (the engine may build the indexes at finish());
//   rows      the same inserts into a table that already holds one row, so every index is
//             maintained row by row.
// The insert runs generate the films in batches outside the timed part, so their rate is the
// engine's alone while memory stays bounded by one batch. --only runs one insert run and skips
// the size comparison (for profiling).
// Then an old-layout catalogue with the same films (mkcatalog's default variant, which also
// holds OSOBY and the films it deleted) is written for the size comparison.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "jet/database.h"
#include "jet/error.h"
#include "tools/mkcatalog/catalogue.h"
#include "tools/mkcatalog/film_data.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  uint32_t films = 100'000;
  uint64_t seed = 1;
  std::string rowsFrom;  // an old-layout catalogue whose films are used instead of generated ones
  fs::path dir;
  bool keep = false;
  std::string only;  // "bulk", "rows" or empty for everything
};

// Films generated ahead of each timed stretch of inserts.
constexpr size_t kBatch = 2048;

// What a run reports to the parent through a pipe.
struct Timing {
  double seconds = 0;        // inserting the films and finish(), generating them not counted
  double finishSeconds = 0;  // of which finish()
  double cpuSeconds = 0;     // CPU time of the same, on every thread
  double flushSeconds = 0;   // writing the file out
  uint64_t rows = 0;
  uint64_t valueBytes = 0;  // text as UTF-8, for a sense of the volume
  bool ok = false;
  char error[240] = {};
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU time of this process so far, all its threads (the page writer's too): on a
// shared machine a steadier measure of the engine's work than the wall clock.
double cpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

uint64_t sizeOf(const jet::Value& v) {
  if (v.is<std::string>()) return v.as<std::string>().size();
  return v.isNull() ? 0 : 4;
}

// Calls `next(values)` for every live film of the generator, in the new layout.
template <class Fn>
void eachFilm(const Options& o, Fn&& next) {
  if (!o.rowsFrom.empty()) {
    std::vector<std::vector<jet::Value>> source;
    {
      const jet::Database db = jet::Database::open(o.rowsFrom, jet::OpenMode::kReadOnly);
      for (jet::RowCursor rows = db.scan(db.tableDef("FILMY")); rows.next();) {
        source.push_back(mkcatalog::toNewLayout(rows.values()));
      }
    }
    if (source.empty()) throw std::runtime_error(o.rowsFrom + " holds no films");
    for (uint32_t k = 0; k < o.films; ++k) {
      std::vector<jet::Value> values = source[k % source.size()];
      values[0] = jet::Value(int32_t(k + 1));
      next(values);
    }
    return;
  }
  mkcatalog::FilmGenerator films(o.seed, o.films);
  for (mkcatalog::Film film; films.next(film);) {
    if (film.deleted) continue;
    next(mkcatalog::toNewLayout(film.values));
  }
}

Timing generateOnly(const Options& o) {
  Timing t;
  auto start = Clock::now();
  eachFilm(o, [&](const std::vector<jet::Value>& values) {
    for (const auto& v : values) t.valueBytes += sizeOf(v);
    ++t.rows;
  });
  t.seconds = secondsSince(start);
  t.ok = true;
  return t;
}

// The films into a new database's new-layout films table; `seedRow` puts one row in first and
// opens the table again, so the timed writer finds a table that is not empty.
Timing insertFilms(const Options& o, const fs::path& file, bool seedRow) {
  Timing t;
  jet::Database db = jet::Database::create(file.string());
  db.createTable(mkcatalog::newFilmsTable());
  if (seedRow) {
    jet::TableWriter first = db.openTable("FILMY");
    std::vector<jet::Value> row(first.definition().columns.size());
    row[0] = jet::Value(int32_t(0));
    row[1] = jet::Value::text("Pierwszy film");
    first.insert(row);
    first.finish();
  }
  jet::TableWriter writer = db.openTable("FILMY");
  // The table's columns are in the layout's order (checked here once, not per row).
  if (writer.definition().columns.size() != mkcatalog::kNewFilmFields) {
    throw std::runtime_error("the new films table does not have 41 columns");
  }
  std::vector<std::vector<jet::Value>> batch;
  batch.reserve(kBatch);
  auto insertBatch = [&] {
    auto start = Clock::now();
    double cpu = cpuSeconds();
    for (const auto& values : batch) writer.insert(values);
    t.cpuSeconds += cpuSeconds() - cpu;
    t.seconds += secondsSince(start);
    t.rows += batch.size();
    batch.clear();
  };
  eachFilm(o, [&](const std::vector<jet::Value>& values) {
    batch.push_back(values);
    if (batch.size() == kBatch) insertBatch();
  });
  insertBatch();
  auto finishStart = Clock::now();
  double cpu = cpuSeconds();
  writer.finish();
  t.cpuSeconds += cpuSeconds() - cpu;
  t.finishSeconds = secondsSince(finishStart);
  t.seconds += t.finishSeconds;
  auto flushStart = Clock::now();
  db.flush();
  t.flushSeconds = secondsSince(flushStart);
  t.ok = true;
  return t;
}

// Runs `work` in a child process; returns its report and its peak resident memory in KiB.
template <class Fn>
Timing inChild(Fn&& work, long& maxRssKiB) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    Timing t;
    try {
      t = work();
    } catch (const std::exception& e) {
      std::snprintf(t.error, sizeof t.error, "%s", e.what());
    }
    ssize_t n = write(fds[1], &t, sizeof t);
    _exit(n == ssize_t(sizeof t) ? 0 : 1);
  }
  close(fds[1]);
  Timing t;
  ssize_t n = read(fds[0], &t, sizeof t);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  maxRssKiB = usage.ru_maxrss;
  if (n != ssize_t(sizeof t)) {
    t = Timing();
    std::snprintf(t.error, sizeof t.error, "the run ended without a report (status %d)", status);
  }
  return t;
}

double fileMiB(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? 0 : double(size) / kMiB;
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "bench_write: %s\nusage: bench_write [--films N] [--seed S] [--rows-from OLD.mdb] "
               "[--dir DIR] [--keep] [--only bulk|rows]\n",
               problem);
  return 2;
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--only") {
      if (value != "bulk" && value != "rows") return false;
      o.only = value;
    } else if (arg == "--films") {
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (*end || value.empty() || n > 10'000'000) return false;
      o.films = uint32_t(n);
    } else if (arg == "--seed") {
      o.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end || value.empty()) return false;
    } else if (arg == "--rows-from") {
      o.rowsFrom = value;
    } else if (arg == "--dir") {
      o.dir = value;
    } else {
      return false;
    }
  }
  return true;
}

void printRun(const char* name, const Timing& t, long rssKiB) {
  if (!t.ok) {
    std::printf("%-9s FAILED: %s\n", name, t.error);
    return;
  }
  std::printf("%-9s %8" PRIu64
              " rows  %7.2f s  %9.0f rows/s  (finish %5.2f s; CPU %5.2f s, %9.0f rows/s)  "
              "flush %5.2f s  peak %6.1f MiB\n",
              name, t.rows, t.seconds, t.rows / t.seconds, t.finishSeconds, t.cpuSeconds,
              t.cpuSeconds > 0 ? t.rows / t.cpuSeconds : 0.0, t.flushSeconds, rssKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) return usage("bad arguments");
  bool madeDir = o.dir.empty();
  if (madeDir) {
    std::string pattern = (fs::temp_directory_path() / "bench_write.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return usage("cannot make a temporary folder");
    o.dir = pattern;
  }
  const fs::path bulkFile = o.dir / "bulk.mdb";
  const fs::path rowsFile = o.dir / "rows.mdb";
  const fs::path oldFile = o.dir / "old-layout.mdb";
  for (const fs::path& f : {bulkFile, rowsFile, oldFile}) fs::remove(f);

  std::printf("bench_write: %u films, seed %" PRIu64 ", files in %s\n", o.films, o.seed,
              o.dir.c_str());
  long rss = 0;
  if (!o.only.empty()) {
    bool bulkRun = o.only == "bulk";
    Timing t =
        inChild([&] { return insertFilms(o, bulkRun ? bulkFile : rowsFile, !bulkRun); }, rss);
    printRun(o.only.c_str(), t, rss);
    std::printf("file size: %.2f MiB\n", fileMiB(bulkRun ? bulkFile : rowsFile));
    if (!o.keep) {
      fs::remove(bulkRun ? bulkFile : rowsFile);
      if (madeDir) fs::remove(o.dir);
    }
    return t.ok ? 0 : 1;
  }
  Timing gen = inChild([&] { return generateOnly(o); }, rss);
  std::printf("%-9s %8" PRIu64 " rows  %7.2f s  %9.0f rows/s  %.1f MiB of values  peak %6.1f MiB\n",
              "generate", gen.rows, gen.seconds, gen.rows / gen.seconds, gen.valueBytes / kMiB,
              rss / 1024.0);
  Timing bulk = inChild([&] { return insertFilms(o, bulkFile, false); }, rss);
  printRun("bulk", bulk, rss);
  Timing rows = inChild([&] { return insertFilms(o, rowsFile, true); }, rss);
  printRun("rows", rows, rss);

  if (!o.rowsFrom.empty()) {
    // The source holds fewer films than were inserted; its size per film is what compares.
    uint64_t sourceFilms = 0;
    const jet::Database db = jet::Database::open(o.rowsFrom, jet::OpenMode::kReadOnly);
    for (jet::RowCursor r = db.scan(db.tableDef("FILMY")); r.next();) ++sourceFilms;
    const double perFilm = double(fs::file_size(o.rowsFrom)) / double(sourceFilms);
    std::printf(
        "file size: new layout %.2f MiB (bulk, %.0f bytes per film), %.2f MiB (row by row); "
        "source %.0f bytes per film (%" PRIu64 " films, %.2f MiB)\n",
        fileMiB(bulkFile), fileMiB(bulkFile) * kMiB / o.films, fileMiB(rowsFile), perFilm,
        sourceFilms, double(fs::file_size(o.rowsFrom)) / kMiB);
    if (!o.keep) {
      for (const fs::path& f : {bulkFile, rowsFile}) fs::remove(f);
      if (madeDir) fs::remove(o.dir);
    }
    return bulk.ok && rows.ok ? 0 : 1;
  }

  Timing old = inChild(
      [&] {
        Timing t;
        auto start = Clock::now();
        mkcatalog::writeCatalogue(oldFile.string(),
                                  {o.films, o.seed, mkcatalog::Variant::kDefault});
        t.seconds = secondsSince(start);
        t.ok = true;
        return t;
      },
      rss);
  if (!old.ok) std::printf("old layout FAILED: %s\n", old.error);
  std::printf(
      "file size: new layout %.2f MiB (bulk), %.2f MiB (row by row); "
      "old layout %.2f MiB (mkcatalog, with OSOBY and its deleted films)\n",
      fileMiB(bulkFile), fileMiB(rowsFile), fileMiB(oldFile));
  if (fileMiB(oldFile) > 0) {
    std::printf("new / old: %.2f (bulk), %.2f (row by row)\n", fileMiB(bulkFile) / fileMiB(oldFile),
                fileMiB(rowsFile) / fileMiB(oldFile));
  }
  if (!o.keep) {
    for (const fs::path& f : {bulkFile, rowsFile, oldFile}) fs::remove(f);
    if (madeDir) fs::remove(o.dir);
  }
  return bulk.ok && rows.ok ? 0 : 1;
}
