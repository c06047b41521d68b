// File-system conditions that permissions cannot make while the tests run as root: a disk that
// fills up, and a folder that takes no new file. Making them takes privileges (mounting a
// tmpfs, the immutable flag); where they are missing, the test is skipped and says why.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// A tmpfs of `bytes` mounted on the scratch folder `name` while the object lives.
class SmallDisk {
 public:
  SmallDisk(const std::string& name, uint64_t bytes);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  // Empty when the disk is there; otherwise why it is not.
  const std::string& unavailable() const { return why_; }
  const std::filesystem::path& root() const { return root_; }
  uint64_t freeBytes() const;
  // Takes every byte left with a file in the root folder; makeRoom() deletes it.
  void fill();
  void makeRoom();

 private:
  std::filesystem::path root_;
  std::string why_;
  bool mounted_ = false;
};

// While the object lives, `path` is immutable, for root too: a folder takes no new entry and
// loses none (the files in it can still be written); a file cannot be opened for writing.
class Immutable {
 public:
  explicit Immutable(std::filesystem::path path);
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  ~Immutable();

  const std::string& unavailable() const { return why_; }

 private:
  std::filesystem::path path_;
  std::string why_;
  bool set_ = false;
};

// Unmounts the disks and clears the immutable flags under `dir` that a test killed half-way
// left.
void releaseLeftovers(const std::filesystem::path& dir);

}  // namespace testsupport

// Skips the current test when a SmallDisk or Immutable could not be made.
#define REQUIRE_AVAILABLE(condition)                                                   \
  do {                                                                                 \
    if (!(condition).unavailable().empty()) GTEST_SKIP() << (condition).unavailable(); \
  } while (0)
