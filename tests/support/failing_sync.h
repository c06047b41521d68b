// A disk that cannot write what is synced, for one chosen file or folder: this header gives its
// test program an fsync of its own, which the engine and the guard reach before the C library's.
// It fails with EIO for the chosen path and passes every other sync to the system.
//
// Include it in exactly one source file of a test program: it defines fsync itself, so a second
// inclusion fails to link.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace testsupport {

namespace failing_sync {
inline std::mutex mutex;
inline std::filesystem::path path;  // empty: every sync goes to the system

inline bool failsFor(int fd) {
  std::lock_guard lock(mutex);
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == path;
}
}  // namespace failing_sync

// The sync of `path` fails while the object lives.
class FailingSync {
 public:
  explicit FailingSync(const std::filesystem::path& path) {
    set(std::filesystem::weakly_canonical(path));
  }
  FailingSync(const FailingSync&) = delete;
  FailingSync& operator=(const FailingSync&) = delete;
  ~FailingSync() { set({}); }

 private:
  static void set(std::filesystem::path path) {
    std::lock_guard lock(failing_sync::mutex);
    failing_sync::path = std::move(path);
  }
};

}  // namespace testsupport

extern "C" int fsync(int fd) {
  if (testsupport::failing_sync::failsFor(fd)) {
    errno = EIO;
    return -1;
  }
  return int(::syscall(SYS_fsync, fd));
}
