// The temporary file a bulk load's index entries go to: what it leaves behind, and what a failed
// write does to the load.
#include "jet/bulk_entries.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "jet/error.h"
#include "support/fixtures.h"

namespace jet {
namespace {

ErrorCode codeOf(const auto& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "no error";
  return ErrorCode::kCorrupt;
}

// A file size limit for this process while it lives: writes past it fail (EFBIG) instead of
// raising the signal that would end the tests.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit saved_{};
  void (*signal_)(int) = nullptr;
};

TEST(SpillFile, LeavesNothingInTheFolderAndFailsForGoodAfterAFailedWrite) {
  const std::filesystem::path folder = testsupport::scratchDir("spill_file");
  const std::string database = (folder / "kino.mdb").string();
  PendingEntries pending;
  for (uint32_t i = 0; i < 100000; ++i) {
    const std::string key = "klucz " + std::to_string(i * 7919 % 100000);
    pending.add({reinterpret_cast<const uint8_t*>(key.data()), key.size()}, RowId{i / 100 + 1, 0});
  }
  {
    SpillFile file(database);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              0);
    {
      FileSizeLimit limit(256 << 10);  // the entries take about 1.5 MB
      EXPECT_EQ(codeOf([&] { pending.spill(file); }), ErrorCode::kIo);
    }
    // What went out before the failure is not to be trusted, however much room there is again.
    std::vector<uint8_t> more(10, 0x41);
    EXPECT_EQ(codeOf([&] { file.append(more); }), ErrorCode::kIo);
    EXPECT_EQ(codeOf([&] { file.flush(); }), ErrorCode::kIo);
    std::vector<uint8_t> back(10);
    EXPECT_EQ(codeOf([&] { file.read(0, back); }), ErrorCode::kIo);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            0);
}

// The database's folder refuses the file here by not being there at all.
TEST(SpillFile, GoesToTheTemporaryFolderWhenTheDatabasesFolderTakesNoFile) {
  const std::filesystem::path temporary = testsupport::scratchDir("spill_file_temporary");
  const std::string database =
      (testsupport::scratchDir("spill_file_gone") / "missing" / "kino.mdb").string();
  const char* savedTmpdir = std::getenv("TMPDIR");
  const std::string saved = savedTmpdir ? savedTmpdir : "";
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
  if (savedTmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace jet
