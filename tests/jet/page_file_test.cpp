#include "jet/page_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "jet/error.h"
#include "support/fixtures.h"

namespace {

using jet::PageFile;

TEST(PageFile, ReadsPagesAndRefusesPagesPastTheEnd) {
  auto path = testsupport::fixture("access/testV2000.mdb");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadOnly);
  EXPECT_EQ(file.pageCount(), 3043328u / jet::kPageSize);
  jet::PageRef zero = file.read(0);
  EXPECT_EQ(std::memcmp(zero->data() + 4, "Standard Jet DB", 15), 0);
  EXPECT_EQ((*file.read(2))[0], 0x02);  // MSysObjects' table definition
  try {
    file.read(file.pageCount(), "data page");
    FAIL() << "a page past the end was read";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kCorrupt);
    EXPECT_NE(std::string(e.what()).find("testV2000.mdb: data page 743"), std::string::npos)
        << e.what();
  }
}

// A page held by a reader must keep its bytes while a scan pushes every other page through the
// cache, and a re-read after eviction must give the same bytes.
TEST(PageFile, HeldPagesSurviveEviction) {
  auto path = testsupport::fixture("access/testV2000.mdb");
  REQUIRE_FIXTURE(path);
  PageFile file(path.string(), jet::OpenMode::kReadOnly);
  jet::PageRef held = file.read(2);
  jet::Page copy = *held;
  std::vector<jet::Page> firstPass;
  for (uint32_t n = 0; n < file.pageCount(); ++n) firstPass.push_back(*file.read(n));
  for (uint32_t n = file.pageCount(); n-- > 0;) ASSERT_EQ(*file.read(n), firstPass[n]) << n;
  EXPECT_EQ(*held, copy);
}

// A file larger than the cache in either mode: a held page keeps its bytes while a scan reuses
// every other buffer of the cache, and every page reads back as it is in the file.
TEST(PageFile, HeldPagesSurviveEvictionFromAFullCache) {
  auto source = testsupport::fixture("access/emptyJet4.mdb");
  REQUIRE_FIXTURE(source);
  const std::filesystem::path path = testsupport::writableCopy(source, "pf_held_full");
  constexpr uint32_t kAdded = 6000;  // beyond the cache of either mode
  uint32_t first = 0;
  {
    PageFile file(path.string(), jet::OpenMode::kReadWrite);
    first = file.pageCount();
    for (uint32_t i = 0; i < kAdded; ++i) file.modify(file.append())[100] = uint8_t(i * 7 + 1);
    file.flush();
  }
  for (const jet::OpenMode mode : {jet::OpenMode::kReadOnly, jet::OpenMode::kReadWrite}) {
    SCOPED_TRACE(mode == jet::OpenMode::kReadOnly ? "read-only" : "read-write");
    PageFile file(path.string(), mode);
    jet::PageRef held = file.read(first + 5);
    const jet::Page copy = *held;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < kAdded; ++i) {
        ASSERT_EQ((*file.read(first + i))[100], uint8_t(i * 7 + 1)) << i;
      }
    }
    EXPECT_EQ(*held, copy) << "the held page's buffer was given to another page";
  }
}

// A named pipe is refused without being opened: an open would wait until some program came to
// write into it. Here the test holds the pipe open itself, so that an open would not wait, and
// watches whether anyone else opens it.
TEST(PageFile, ANamedPipeIsRefusedWithoutBeingOpened) {
  const std::filesystem::path pipe = testsupport::scratchDir("pf_fifo") / "kino.mdb";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << std::strerror(errno);
  const int held = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0) << std::strerror(errno);
  for (const jet::OpenMode mode : {jet::OpenMode::kReadOnly, jet::OpenMode::kReadWrite}) {
    try {
      PageFile file(pipe.string(), mode);
      ADD_FAILURE() << "a named pipe was taken for a database file";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kIo);
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
  alignas(inotify_event) char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the named pipe was opened";
  ::close(watch);
  ::close(held);
}

// A folder is no database file either: opened to be read it would pass for a file of the
// folder's size, and reading it would fail with an error that says nothing about why.
TEST(PageFile, AFolderIsRefused) {
  const std::filesystem::path folder = testsupport::scratchDir("pf_folder") / "kino.mdb";
  std::filesystem::create_directories(folder);
  for (const jet::OpenMode mode : {jet::OpenMode::kReadOnly, jet::OpenMode::kReadWrite}) {
    try {
      PageFile file(folder.string(), mode);
      ADD_FAILURE() << "a folder was taken for a database file";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), jet::ErrorCode::kIo);
      EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
    }
  }
}

TEST(PageFile, MissingFileIsAnIoErrorNamingIt) {
  try {
    PageFile file("/nonexistent/kino.mdb", jet::OpenMode::kReadOnly);
    FAIL();
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), jet::ErrorCode::kIo);
    EXPECT_NE(std::string(e.what()).find("/nonexistent/kino.mdb"), std::string::npos);
  }
}

}  // namespace
