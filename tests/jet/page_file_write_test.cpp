// Writing through the page cache: changes, new pages, write-back on eviction, flush, snapshots.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include "jet/error.h"
#include "jet/page_file.h"
#include "support/failing_sync.h"
#include "support/file_system.h"
#include "support/fixtures.h"
#include "support/held_write.h"

namespace {

namespace fs = std::filesystem;
using jet::Page;
using jet::PageFile;

// A writable copy of a fixture (the shared files are read-only, and so are plain copies).
fs::path writableCopy(const std::string& fixtureName, const std::string& test) {
  return testsupport::writableCopy(testsupport::fixture("access/" + fixtureName), test);
}

void stamp(Page& page, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) page[100 + i] = uint8_t(value >> (8 * i));
}
uint32_t stampOf(const Page& page) {
  return uint32_t(page[100]) | uint32_t(page[101]) << 8 | uint32_t(page[102]) << 16 |
         uint32_t(page[103]) << 24;
}

TEST(PageFileWrite, ChangesAndNewPagesReachTheFileOnFlush) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_flush");
  REQUIRE_FIXTURE(path);
  uint32_t before = 0;
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    before = file.pageCount();
    stamp(file.modify(3), 0xA1B2C3D4);
    uint32_t added = file.append();
    EXPECT_EQ(added, before);
    EXPECT_EQ(file.pageCount(), before + 1);
    EXPECT_EQ(stampOf(*file.read(added)), 0u);  // a new page starts zero-filled
    stamp(file.modify(added), 77);
    EXPECT_EQ(stampOf(*file.read(3)), 0xA1B2C3D4u);
    file.flush();
  }
  EXPECT_EQ(fs::file_size(path), uint64_t(before + 1) * jet::kPageSize);
  PageFile again(path.string(), jet::OpenMode::kReadOnly);
  EXPECT_EQ(stampOf(*again.read(3)), 0xA1B2C3D4u);
  EXPECT_EQ(stampOf(*again.read(before)), 77u);
}

// Without flush, nothing still in the cache is written: dropping the file abandons the change.
TEST(PageFileWrite, DroppingWithoutFlushWritesNothingCached) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_abandon");
  REQUIRE_FIXTURE(path);
  uint32_t old = 0;
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    old = stampOf(*file.read(3));
    stamp(file.modify(3), old + 1);
    file.append();
  }
  PageFile again(path.string(), jet::OpenMode::kReadOnly);
  EXPECT_EQ(stampOf(*again.read(3)), old);
  EXPECT_EQ(again.pageCount() * uint64_t(jet::kPageSize), fs::file_size(path));
}

// More new pages than the cache holds: the oldest dirty ones must be written back before their
// buffers are reused, and read back with their content, before and after flush.
TEST(PageFileWrite, EvictedDirtyPagesAreWrittenBackNotLost) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_evict");
  REQUIRE_FIXTURE(path);
  constexpr uint32_t kAdded = 6000;  // beyond the cache's capacity
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  uint32_t first = file.pageCount();
  for (uint32_t i = 0; i < kAdded; ++i) stamp(file.modify(file.append()), first + i);
  for (uint32_t i = 0; i < kAdded; ++i) ASSERT_EQ(stampOf(*file.read(first + i)), first + i);
  // Reading the first pages again waited for their write-back.
  EXPECT_GT(fs::file_size(path), uint64_t(first) * jet::kPageSize) << "nothing was written back";
  file.flush();
  PageFile again(path.string(), jet::OpenMode::kReadOnly);
  ASSERT_EQ(again.pageCount(), first + kAdded);
  for (uint32_t i = 0; i < kAdded; i += 97) EXPECT_EQ(stampOf(*again.read(first + i)), first + i);
}

// Changes scattered over more pages than the cache holds, some pages changed again after they
// were written back: runs of neighbouring and lone pages are written where they belong, and the
// file ends with every page's last change.
TEST(PageFileWrite, ScatteredChangesBeyondTheCacheEndWithTheLastOfEach) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_scatter");
  REQUIRE_FIXTURE(path);
  constexpr uint32_t kAdded = 6000;
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  uint32_t first = file.pageCount();
  for (uint32_t i = 0; i < kAdded; ++i) file.append();
  std::vector<uint32_t> last(kAdded, 0);
  uint32_t value = 1;
  for (uint32_t step = 0; step < 3 * kAdded; ++step) {
    uint32_t i = (step * 7919u + step / 5) % kAdded;  // jumps about, returns to pages later
    stamp(file.modify(first + i), value);
    last[i] = value++;
  }
  file.flush();
  PageFile again(path.string(), jet::OpenMode::kReadOnly);
  ASSERT_EQ(again.pageCount(), first + kAdded);
  for (uint32_t i = 0; i < kAdded; ++i) ASSERT_EQ(stampOf(*again.read(first + i)), last[i]) << i;
}

// A reader holding a page keeps the bytes it took; the change is seen by the next read.
TEST(PageFileWrite, HeldPageIsASnapshot) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_snapshot");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  jet::PageRef held = file.read(2);
  Page copy = *held;
  stamp(file.modify(2), 0x12345678);
  EXPECT_EQ(*held, copy);
  EXPECT_EQ(stampOf(*file.read(2)), 0x12345678u);
  // A second change without anyone holding the page changes the cached copy in place.
  stamp(file.modify(2), 5);
  EXPECT_EQ(stampOf(*file.read(2)), 5u);
  EXPECT_EQ(*held, copy);
}

// A scan reads the pages after a miss in one call; a page the cache holds changed must never be
// replaced by its older bytes from the file, wherever it lies in such a run.
TEST(PageFileWrite, ReadingAheadKeepsCachedChanges) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_read_ahead");
  REQUIRE_FIXTURE(path);
  constexpr uint32_t kAdded = 6000;  // beyond the cache: the early pages leave it
  uint32_t first = 0;
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    first = file.pageCount();
    for (uint32_t i = 0; i < kAdded; ++i) stamp(file.modify(file.append()), first + i);
    file.flush();
  }
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  const std::vector<uint32_t> changed = {first + 1, first + 2, first + 40, first + 41, first + 99};
  for (uint32_t n : changed) stamp(file.modify(n), 1'000'000 + n);
  for (uint32_t i = 0; i < kAdded; ++i) {
    const uint32_t n = first + i;
    const bool isChanged = std::find(changed.begin(), changed.end(), n) != changed.end();
    ASSERT_EQ(stampOf(*file.read(n)), isChanged ? 1'000'000 + n : n) << i;
  }
}

// A page written back by the cache goes to the file on the writer's thread; until it is there the
// file still holds its older bytes. A scan that reads the page ahead in a run must wait for that
// write, wherever in the run the page lies, or the cache keeps the older bytes. The write of the
// page is held in pwrite until the scan waits for it, so the scan gets no chance to be early by
// luck.
TEST(PageFileWrite, AReadAheadWaitsForEveryPageOfItsRunStillOnItsWayToTheFile) {
  constexpr uint32_t kRun = 32;      // the pages a read ahead takes at most
  constexpr uint32_t kScan = 200;    // where the scan that pushes the changed page out starts
  constexpr uint32_t kCache = 4096;  // pages the cache of a writable file holds
  constexpr uint32_t kPages = kScan + kCache + 3 * kRun;
  const fs::path path = testsupport::scratchDir("pf_queued_read_ahead") / "pages.bin";
  {
    std::ofstream out(path, std::ios::binary);
    Page page{};
    for (uint32_t n = 0; n < kPages; ++n) {
      stamp(page, n);
      out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
    }
    ASSERT_TRUE(out.good()) << path;
  }
  const struct {
    const char* name;
    uint32_t page;  // the changed page
    uint32_t at;    // its place in the run read ahead
  } cases[] = {
      {"first of the run", 150, 0}, {"inside the run", 80, 2}, {"last of the run", 40, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t changed = 1'000'000 + c.page;
    const uint32_t runStart = c.page - c.at;
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    testsupport::HeldWrite held(path, c.page, jet::kPageSize);
    stamp(file.modify(c.page), changed);
    // A scan of more other pages than the cache holds (it may hold a run more while it reads one)
    // pushes the changed page out: it is handed to the writer, whose write of it stops in pwrite.
    for (uint32_t n = kScan; n < kScan + kCache + kRun; ++n) ASSERT_EQ(stampOf(*file.read(n)), n);
    ASSERT_TRUE(held.waitUntilHeld()) << "the changed page was not written back";
    // One miss just before the run, then the run's first page: a scan, which reads ahead.
    ASSERT_EQ(stampOf(*file.read(runStart - 1)), runStart - 1);
    held.openWhenThisThreadWaits();
    file.read(runStart);
    held.open();
    EXPECT_TRUE(held.openedByWait()) << "the read did not wait for the page's write";
    EXPECT_FALSE(held.timedOut());
    for (uint32_t n = runStart; n < runStart + kRun; ++n) {
      EXPECT_EQ(stampOf(*file.read(n)), n == c.page ? changed : n) << "page " << n;
    }
    file.flush();
    EXPECT_EQ(stampOf(*PageFile(path.string(), jet::OpenMode::kReadOnly).read(c.page)), changed);
  }
}

// A page taken for new content is zero-filled without its old bytes being read, and its new
// content reaches the file.
TEST(PageFileWrite, OverwrittenPageStartsEmpty) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_overwrite");
  REQUIRE_FIXTURE(path);
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    stamp(file.overwrite(4), 11);  // not read before
    ASSERT_NE(*file.read(2), Page{});
    jet::PageRef held = file.read(3);  // held: overwriting must not change what it shows
    const Page before = *held;
    EXPECT_EQ(file.overwrite(2), Page{});  // cached
    stamp(file.overwrite(3), 9);
    EXPECT_EQ(*held, before);
    EXPECT_THROW(file.overwrite(file.pageCount()), jet::Error);
    file.flush();
  }
  PageFile again(path.string(), jet::OpenMode::kReadOnly);
  EXPECT_EQ(*again.read(2), Page{});
  Page expected{};
  stamp(expected, 9);
  EXPECT_EQ(*again.read(3), expected);
  stamp(expected, 11);
  EXPECT_EQ(*again.read(4), expected);
}

// A write-back that fails, here because the file may not grow past 1 MB, is an I/O error naming
// the file, reported by a later change or at the latest by flush(); it is never passed over.
TEST(PageFileWrite, AFailedWriteBackIsReported) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_write_fails");
  REQUIRE_FIXTURE(path);
  ASSERT_LT(fs::file_size(path), 1u << 20);
  struct Limit {  // the file size limit of the process, for this test only
    rlimit old{};
    void (*oldSignal)(int) = nullptr;
    Limit() {
      getrlimit(RLIMIT_FSIZE, &old);
      oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      rlimit small = old;
      small.rlim_cur = 1 << 20;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, oldSignal);
    }
  };
  try {
    Limit limit;
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    for (uint32_t i = 0; i < 6000; ++i) stamp(file.modify(file.append()), i);
    file.flush();
    FAIL() << "pages past the limit were taken as written";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kIo) << e.what();
    EXPECT_NE(std::string(e.what()).find("cannot write page"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << e.what();
  }
}

// flush() promises the changes are on the disk: a sync the disk refuses is an I/O error naming
// the file, whether the pages were written back by the cache before, by writeBack() or
// writeOut() before (flush() then finds nothing dirty), or by flush() itself; and a flush
// tried again after the failure syncs again rather than taking the failed sync as done. A sync
// failure taken for success would let a patched copy replace the original with pages that never
// reached the disk.
TEST(PageFileWrite, ASyncThatFailsIsReportedByFlush) {
  const struct {
    const char* name;
    uint32_t pages;              // changed pages, beyond the cache's capacity or not
    void (PageFile::*before)();  // what writes them before the flush, if anything
  } cases[] = {{"a few pages written by flush", 3, nullptr},
               {"pages written back before", 6000, nullptr},
               {"pages written by writeBack() before", 3, &PageFile::writeBack},
               {"pages written by writeOut() before", 3, &PageFile::writeOut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = writableCopy("emptyJet4.mdb", "pf_sync_fails");
    REQUIRE_FIXTURE(path);
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    for (uint32_t i = 0; i < c.pages; ++i) stamp(file.modify(file.append()), i);
    if (c.before) (file.*c.before)();
    testsupport::FailingSync failing(path);
    for (const char* attempt : {"first flush", "flush tried again"}) {
      SCOPED_TRACE(attempt);
      try {
        file.flush();
        ADD_FAILURE() << "a sync that failed was taken for success";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::ErrorCode::kIo) << e.what();
        EXPECT_EQ(e.systemError(), EIO) << e.what();
        EXPECT_NE(std::string(e.what()).find("sync"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos)
            << e.what();
      }
    }
  }
}

// A page whose write-back failed, read again before any other write-back or flush, is not read
// from the file, which never got it: the read reports the write's failure, with the system's
// error that says why.
TEST(PageFileWrite, AReadOfAPageWhoseWriteBackFailedReportsTheFailure) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_read_after_failure");
  REQUIRE_FIXTURE(path);
  testsupport::FileSizeLimit limit(fs::file_size(path));  // no page may be added to the file
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  const uint32_t first = file.pageCount();
  // One page more than the cache holds: the first new pages are written back together, and the
  // next buffers come from pages that batch left clean, so no other write-back follows.
  for (uint32_t i = 0; i <= 4096; ++i) stamp(file.modify(file.append()), i);
  try {
    file.read(first);
    FAIL() << "a page whose write failed was read";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kIo) << e.what();
    EXPECT_EQ(e.systemError(), EFBIG) << e.what();
    EXPECT_NE(std::string(e.what()).find("cannot write page"), std::string::npos) << e.what();
  }
}

TEST(PageFileWrite, ReadOnlyFileRefusesEveryWrite) {
  fs::path path = testsupport::fixture("access/emptyJet4.mdb");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadOnly);
  for (auto write : {+[](PageFile& f) { f.modify(2); }, +[](PageFile& f) { f.append(); },
                     +[](PageFile& f) { f.overwrite(2); }}) {
    try {
      write(file);
      FAIL() << "a read-only file was changed";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kReadOnly);
      EXPECT_NE(std::string(e.what()).find("emptyJet4.mdb"), std::string::npos) << e.what();
    }
  }
  file.flush();  // nothing to write: harmless
  EXPECT_EQ(file.pageCount(), fs::file_size(path) / jet::kPageSize);
}

// Access cannot open a file over 2 GB: the last page a file may have is added, the next one is
// refused with the system's "file too large", and the file keeps its 2 GB.
TEST(PageFileWrite, TheFileStopsGrowingAt2GB) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_2gb");
  REQUIRE_FIXTURE(path);
  const uint64_t limit = uint64_t(2) << 30;
  fs::resize_file(path, limit - jet::kPageSize);  // sparse: costs no disk
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    EXPECT_EQ(file.append(), jet::kMaxPages - 1);
    try {
      file.append();
      ADD_FAILURE() << "a page past 2 GB was added";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kTooLarge);
      EXPECT_EQ(e.systemError(), EFBIG);
      EXPECT_NE(std::string(e.what()).find("2 GB"), std::string::npos) << e.what();
    }
    EXPECT_EQ(file.pageCount(), jet::kMaxPages);
    file.flush();
  }
  EXPECT_EQ(fs::file_size(path), limit);
  fs::remove(path);
}

TEST(PageFileWrite, ChangingAPagePastTheEndIsAnError) {
  fs::path path = writableCopy("emptyJet4.mdb", "pf_past_end");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadWrite);
  EXPECT_THROW(file.modify(file.pageCount()), jet::Error);
}

}  // namespace
