// bench_ado CATALOGUE.mdb [--threshold BYTES]
//
// Works on two scratch copies of the catalogue and prints, per phase, the time, rows per second
// (wall clock and CPU) and how far the peak resident memory rose above where it stood when the
// phase began:
//   clone     CustomADODataSet::Clone of FILMY (the snapshot, spilled past the threshold)
//   walk      every field of every cloned row read as a variant
//   append    the cloned rows appended back into the emptied FILMY
//   finish    closing FILMY: the indexes of the appended rows built at once
//   flush     Connection::Close writing the file
//   jet scan  the engine's own scan of FILMY (reference for clone)
//   jet copy  the engine's scan into a TableWriter on the emptied second copy, then its finish
//             (references for append and finish)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "jet/database.h"
#include "platform/ado/ado.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Resident and peak resident memory in kB, from /proc.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// CPU seconds of the process, user and system: on a shared machine the wall clock says little.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Starts a new peak: the kernel sets the peak resident size back to the current one.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

class Phase {
 public:
  explicit Phase(const char* name) : name_(name) {
    resetPeak();
    startKb_ = statusKb("VmRSS:");
    start_ = Clock::now();
    startCpu_ = cpuSeconds();
  }
  void report(long rows, const std::string& note = "") const {
    double s = std::chrono::duration<double>(Clock::now() - start_).count();
    double cpu = cpuSeconds() - startCpu_;
    long peakKb = statusKb("VmHWM:");
    std::printf(
        "%-10s %7ld rows  wall %7.3f s  cpu %7.3f s %10.0f rows/cpu-s  peak +%6.1f MB  %s\n", name_,
        rows, s, cpu, cpu > 0 ? rows / cpu : 0.0, (peakKb - startKb_) / 1024.0, note.c_str());
  }

 private:
  const char* name_;
  long startKb_;
  Clock::time_point start_;
  double startCpu_;
};

int run(const fs::path& source, size_t threshold) {
  fs::path dir = fs::temp_directory_path() / ("bench_ado_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path first = dir / "a.mdb", second = dir / "b.mdb";
  fs::copy_file(source, first);
  fs::copy_file(source, second);
  std::printf("%s: %.1f MB, threshold %zu bytes\n", source.c_str(),
              double(fs::file_size(source)) / (1 << 20), threshold);

  ado::Connection connection;
  connection.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + first.string());
  connection.Open();
  ado::CustomADODataSet films, clone;
  films.setConnectionObject(&connection);
  films.command().CommandText = "FILMY";
  films.command().Type = ado::CommandType::cmdTable;
  films.Open();
  clone.setSpillThreshold(threshold);
  long rows = films.RecordCount();
  {
    Phase p("clone");
    clone.Clone(films);
    p.report(clone.RecordCount(), clone.spilled() ? "spilled to a temporary file" : "in memory");
  }
  {
    Phase p("walk");
    size_t bytes = 0;
    long n = 0;
    for (clone.First(); !clone.Eof(); clone.Next(), ++n) {
      for (int32_t i = 0; i < clone.FieldCount(); ++i) {
        const automation::Variant& v = clone.Fields(i).Value();
        if (v.type() == automation::VarType::kWString) bytes += v.toString().size();
      }
    }
    p.report(n, std::to_string(bytes >> 20) + " MB of text");
  }
  films.Close();
  connection.Execute("DELETE FROM FILMY");
  films.Open();
  {
    Phase p("append");
    std::vector<automation::Variant> values;
    long n = 0;
    for (clone.First(); !clone.Eof(); clone.Next(), ++n) {
      values.clear();
      for (int32_t i = 0; i < clone.FieldCount(); ++i) values.push_back(clone.Fields(i).Value());
      films.AppendRecord(values);
    }
    p.report(n);
  }
  {
    Phase p("finish");
    films.Close();
    p.report(rows, "indexes of the appended rows built");
  }
  {
    Phase p("flush");
    clone.Close();
    connection.Close();
    p.report(rows);
  }

  jet::Database a = jet::Database::open(first.string());
  jet::TableDef def = a.tableDef("FILMY");
  {
    Phase p("jet scan");
    long n = 0;
    for (jet::RowCursor cursor = a.scan(def); cursor.next();) ++n;
    p.report(n);
  }
  jet::Database b = jet::Database::open(second.string(), jet::OpenMode::kReadWrite);
  b.deleteAllRows("FILMY");
  {
    Phase p("jet copy");
    jet::TableWriter writer = b.openTable("FILMY");
    long n = 0;
    for (jet::RowCursor cursor = a.scan(def); cursor.next(); ++n) writer.insert(cursor.values());
    p.report(n);
    Phase f("jet finish");
    writer.finish();
    f.report(n);
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ado CATALOGUE.mdb [--threshold BYTES]\n");
    return 2;
  }
  size_t threshold = ado::CustomADODataSet::kDefaultSpillThreshold;
  if (argc >= 4 && std::strcmp(argv[2], "--threshold") == 0) threshold = std::stoull(argv[3]);
  try {
    return run(argv[1], threshold);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ado: %s\n", e.what());
    return 1;
  }
}
