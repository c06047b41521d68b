// libFuzzer target: any bytes as a database file, read the way jetdump reads it (definitions,
// index walks, the page maps, every row, the index check). The engine may refuse them with
// jet::Error; anything else (a crash, a sanitizer report, another exception, a hang) is a bug.
//
// The input goes to an in-memory file opened by its /proc path, so the engine reads it through
// its ordinary file code without touching the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_reader.h"
#include "jet/table_check.h"

namespace {

int memoryFile() {
  static const int fd = [] {
    int f = memfd_create("jet_fuzz.mdb", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

void loadInput(const uint8_t* data, size_t size) {
  int fd = memoryFile();
  if (ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    if (n <= 0) std::abort();
    done += size_t(n);
  }
}

// A damaged table must not stop the walk over the others: each one is a separate chance to
// reach code the others do not.
void walkIndex(const jet::Database& db, const jet::TableDef& table, const jet::RealIndex& index) {
  try {
    for (jet::IndexReader entries(db.pages(), table, index); entries.next();) {
      (void)entries.key();
      (void)entries.rowId();
    }
  } catch (const jet::Error&) {
  }
}

void readTable(const jet::Database& db, const jet::TableInfo& info) {
  try {
    const jet::TableDef table = db.tableDefAt(info.tdefPage);
    for (const auto& index : table.realIndexes) walkIndex(db, table, index);
    (void)jet::checkTable(db, info);  // the page maps, every row, the index check
  } catch (const jet::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  loadInput(data, size);
  static const std::string path = "/proc/self/fd/" + std::to_string(memoryFile());
  try {
    const jet::Database db = jet::Database::open(path, jet::OpenMode::kReadOnly);
    (void)db.header();
    (void)db.catalog();
    for (const auto& info : db.tables()) {
      if (info.tdefPage != 0) readTable(db, info);
    }
    (void)jet::checkPageClaims(db);  // which map holds which page, against the global map
  } catch (const jet::Error&) {
  }
  return 0;
}
