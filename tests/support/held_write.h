// A write to the file held back until the reader has had its chance to read around it: this header
// gives its test program a pwrite of its own, which the engine's page writer reaches before the C
// library's, and a pthread_cond_wait, which the standard library's condition variables reach.
//
// The write of one chosen page of one chosen file stops in pwrite until the gate opens: when the
// thread that armed it starts waiting on a condition (it is then waiting for that write, since
// nothing else of the test keeps it), when the test opens it, or when the object goes. Every other
// write and wait goes to the system unchanged.
//
// Include it in exactly one source file of a test program: it defines pwrite and
// pthread_cond_wait itself, so a second inclusion fails to link.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

namespace held_write {
inline std::mutex mutex;
inline std::condition_variable changed;
inline std::filesystem::path path;  // empty: no write is held
inline uint64_t heldAt = 0;         // the first byte of the held page
inline uint64_t heldSize = 0;
inline bool arrived = false;  // a write of the page came and was held
inline bool opened = false;
inline bool openedByWait = false;  // opened because the armed thread waited
inline bool timedOut = false;      // the write waited too long and went on without the gate
inline std::atomic<bool> watching{false};
inline std::atomic<bool> armed{false};
inline std::atomic<std::thread::id> opener{};

// The longest a held write waits for the gate before it goes on, and the test fails.
inline constexpr std::chrono::seconds kMaxHold{60};

inline void open(bool byWait) {
  {
    std::lock_guard lock(mutex);
    if (!opened) openedByWait = byWait;
    opened = true;
  }
  changed.notify_all();
}

// Holds the calling write while it covers the chosen page of the chosen file.
inline void holdIfChosen(int fd, uint64_t at, size_t size) {
  if (!watching.load()) return;
  std::unique_lock lock(mutex);
  if (path.empty() || opened || at >= heldAt + heldSize || at + size <= heldAt) return;
  std::error_code ec;
  if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) != path) return;
  arrived = true;
  changed.notify_all();
  if (!changed.wait_for(lock, kMaxHold, [] { return opened; })) timedOut = true;
}
}  // namespace held_write

// The write of page `number` (of `pageSize` bytes) of `path` is held while the object lives, or
// until the gate opens.
class HeldWrite {
 public:
  HeldWrite(const std::filesystem::path& path, uint32_t number, uint32_t pageSize) {
    std::lock_guard lock(held_write::mutex);
    held_write::path = std::filesystem::weakly_canonical(path);
    held_write::heldAt = uint64_t(number) * pageSize;
    held_write::heldSize = pageSize;
    held_write::arrived = held_write::opened = held_write::openedByWait = false;
    held_write::timedOut = false;
    held_write::watching = true;
  }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;
  ~HeldWrite() {
    held_write::armed = false;
    held_write::open(false);
    std::lock_guard lock(held_write::mutex);
    held_write::watching = false;
    held_write::path.clear();
  }

  // Waits until the write of the page is held; false when it did not come within a minute.
  bool waitUntilHeld() {
    std::unique_lock lock(held_write::mutex);
    return held_write::changed.wait_for(lock, held_write::kMaxHold,
                                        [] { return held_write::arrived; });
  }
  // The gate opens when the calling thread next waits on a condition variable.
  void openWhenThisThreadWaits() {
    held_write::opener = std::this_thread::get_id();
    held_write::armed = true;
  }
  void open() {
    held_write::armed = false;
    held_write::open(false);
  }
  // Whether the armed thread's wait opened the gate; whether the write waited in vain.
  bool openedByWait() const {
    std::lock_guard lock(held_write::mutex);
    return held_write::openedByWait;
  }
  bool timedOut() const {
    std::lock_guard lock(held_write::mutex);
    return held_write::timedOut;
  }
};

}  // namespace testsupport

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t size, off_t at) {
  testsupport::held_write::holdIfChosen(fd, uint64_t(at), size);
  return ssize_t(::syscall(SYS_pwrite64, fd, bytes, size, at));
}

extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  using namespace testsupport::held_write;
  if (armed.load() && opener.load() == std::this_thread::get_id() && armed.exchange(false)) {
    open(true);  // the mutex the caller holds is released only inside the wait below
  }
  // Looked up on each call: a function-local static would take a guard that may itself wait.
  auto next = reinterpret_cast<int (*)(pthread_cond_t*, pthread_mutex_t*)>(
      dlsym(RTLD_NEXT, "pthread_cond_wait"));
  return next(condition, mutex);
}
