// The temporary file a bulk load's index entries go to: what it leaves behind, and what a failed
// write does to the load.
#include "jet/bulk_entries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jet/error.h"
#include "support/file_system.h"
#include "support/fixtures.h"

namespace jet {
namespace {

// The error a failed step throws: its code and the system's error number.
std::pair<ErrorCode, int> errorOf(const auto& action) {
  try {
    action();
  } catch (const Error& e) {
    return {e.code(), e.systemError()};
  }
  ADD_FAILURE() << "no error";
  return {ErrorCode::kCorrupt, 0};
}

// Spills 1.5 MB of entries to a file beside `database` while `refuse` makes writes fail with
// `error`; after `allow` there is room again, yet every later step must fail with the same
// error, and nothing may be left in the folder.
void expectAFailedWriteFailsForGood(const std::filesystem::path& database, int error,
                                    const std::function<void()>& refuse,
                                    const std::function<void()>& allow) {
  const std::filesystem::path folder = database.parent_path();
  PendingEntries pending;
  for (uint32_t i = 0; i < 100000; ++i) {
    const std::string key = "klucz " + std::to_string(i * 7919 % 100000);
    pending.add({reinterpret_cast<const uint8_t*>(key.data()), key.size()}, RowId{i / 100 + 1, 0});
  }
  {
    SpillFile file(database.string());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    refuse();
    EXPECT_EQ(errorOf([&] { pending.spill(file); }), std::make_pair(ErrorCode::kIo, error));
    allow();
    // What went out before the failure is not to be trusted, however much room there is again.
    std::vector<uint8_t> more(10, 0x41);
    EXPECT_EQ(errorOf([&] { file.append(more); }), std::make_pair(ErrorCode::kIo, error));
    EXPECT_EQ(errorOf([&] { file.flush(); }), std::make_pair(ErrorCode::kIo, error));
    std::vector<uint8_t> back(10);
    EXPECT_EQ(errorOf([&] { file.read(0, back); }), std::make_pair(ErrorCode::kIo, error));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(SpillFile, AWriteOverTheFileSizeLimitFailsForGoodAndLeavesNothing) {
  const std::filesystem::path database = testsupport::scratchDir("spill_file") / "kino.mdb";
  std::optional<testsupport::FileSizeLimit> limit;
  expectAFailedWriteFailsForGood(
      database, EFBIG, [&] { limit.emplace(256 << 10); }, [&] { limit.reset(); });
}

TEST(SpillFile, AWriteToAFullDiskFailsForGoodAndLeavesNothing) {
  testsupport::SmallDisk disk("disk", 4 << 20);
  REQUIRE_AVAILABLE(disk);
  const std::filesystem::path folder = disk.root() / "catalogues";
  std::filesystem::create_directory(folder);
  expectAFailedWriteFailsForGood(
      folder / "kino.mdb", ENOSPC, [&] { disk.fill(); }, [&] { disk.makeRoom(); });
}

// A folder that is not there, and one that is there but takes no new file.
TEST(SpillFile, GoesToTheTemporaryFolderWhenTheDatabasesFolderTakesNoFile) {
  const std::filesystem::path temporary = testsupport::scratchDir("spill_file_temporary");
  const std::filesystem::path sealed = testsupport::scratchDir("spill_file_sealed");
  testsupport::Immutable seal(sealed);
  const char* savedTmpdir = std::getenv("TMPDIR");
  const std::string saved = savedTmpdir ? savedTmpdir : "";
  for (const std::filesystem::path& folder :
       {testsupport::scratchDir("spill_file_gone") / "missing", sealed}) {
    SCOPED_TRACE(folder.string());
    if (folder == sealed && !seal.unavailable().empty()) {
      std::cout << "[ SKIPPED  ] the immutable folder: " << seal.unavailable() << "\n";
      continue;
    }
    const std::string database = (folder / "kino.mdb").string();
    setenv("TMPDIR", temporary.c_str(), 1);
    {
      SpillFile file(database);
      const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
      file.append(bytes);
      file.flush();
      std::vector<uint8_t> back(8);
      EXPECT_EQ(file.read(0, back), bytes.size());
      back.resize(bytes.size());
      EXPECT_EQ(back, bytes);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    setenv("TMPDIR", (temporary / "missing too").c_str(), 1);
    try {
      SpillFile file(database);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::kIo);
      EXPECT_NE(std::string(e.what()).find(database), std::string::npos) << e.what();
    }
  }
  if (savedTmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace jet
