#include "jet/page_file.h"

#include <gtest/gtest.h>

#include <cstring>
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
