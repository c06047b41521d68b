// File-system conditions that permissions cannot make while the tests run as root: a disk that
// fills up, a folder that takes no new file, a file system without hard links. Making them takes
// privileges (mounting, the immutable flag); where they are missing, the test is skipped and
// says why.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// A small file system mounted on the scratch folder `name` while the object lives.
class MountedDisk {
 public:
  MountedDisk(const MountedDisk&) = delete;
  MountedDisk& operator=(const MountedDisk&) = delete;
  virtual ~MountedDisk();

  // Empty when the disk is there; otherwise why it is not.
  const std::string& unavailable() const { return why_; }
  const std::filesystem::path& root() const { return root_; }
  uint64_t freeBytes() const;
  // Takes every byte left with a file in the root folder; makeRoom() deletes it.
  void fill();
  void makeRoom();

 protected:
  explicit MountedDisk(const std::string& name);

  std::filesystem::path root_;
  std::string why_;
  bool mounted_ = false;
};

// A tmpfs of `bytes`.
class SmallDisk : public MountedDisk {
 public:
  SmallDisk(const std::string& name, uint64_t bytes);
};

// A `bytes` image formatted exFAT, as a USB stick often is, mounted through FUSE from a loop
// device: no hard links and no Unix permissions.
class ExfatDisk : public MountedDisk {
 public:
  ExfatDisk(const std::string& name, uint64_t bytes);
};

// A `bytes` image formatted NTFS, mounted through ntfs-3g with POSIX ACLs on (-o acl), as a
// disk shared with Windows may be.
class NtfsDisk : public MountedDisk {
 public:
  NtfsDisk(const std::string& name, uint64_t bytes);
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

// A file size limit for this process while the object lives: writes past it fail (EFBIG)
// instead of raising the signal that would end the tests.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

 private:
  uint64_t saved_ = 0;
  void (*signal_)(int) = nullptr;
};

// Unmounts the disks and clears the immutable flags under `dir` that a test killed half-way
// left.
void releaseLeftovers(const std::filesystem::path& dir);

}  // namespace testsupport

// Skips the current test when a disk or Immutable could not be made.
#define REQUIRE_AVAILABLE(condition)                                                   \
  do {                                                                                 \
    if (!(condition).unavailable().empty()) GTEST_SKIP() << (condition).unavailable(); \
  } while (0)
