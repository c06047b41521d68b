// Writing pages to the file on a thread of its own.
//
// Handing a page to the kernel (pwrite into the page cache) costs about as much as building it.
// A PageWriter copies the pages it is given into one of a few buffers and returns; its thread
// writes them while the caller goes on, and asks the kernel every few MB to start putting them on
// the disk. Writes happen in the order they were queued.
//
// Until a queued page is written, the file still holds its older bytes: a caller that reads the
// file calls waitFor() first for the pages it reads. A write that fails is reported by the next
// call that queues, waits or drains, with the error's text; the pages after it are not written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jet/huge_slab.h"
#include "jet/page_file.h"

namespace jet {

class PageWriter {
 public:
  // Pages go to `fd`, which must stay open while the writer lives; `path` names the file in error
  // texts.
  PageWriter(int fd, const std::string& path);
  // Waits for the pages queued; an error left unreported is dropped.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Queues `pages`, sorted by number, as the pages `numbers`; they are copied, so the caller may
  // change them as soon as this returns. Waits while every buffer is in use.
  void queue(const std::vector<uint32_t>& numbers, const std::vector<const Page*>& pages);
  // Waits until none of the pages first … first + count − 1 is still to be written.
  void waitFor(uint32_t first, uint32_t count);
  // Waits until every page queued is written.
  void drain();

 private:
  // A buffer of pages with their numbers, which the thread writes runs of neighbours at a time.
  struct Slot {
    uint8_t* bytes = nullptr;
    std::vector<uint32_t> numbers;
    bool busy = false;  // queued or being written
  };
  static constexpr size_t kPagesPerSlot = 64;
  static constexpr size_t kSlots = kHugeSlabBytes / (kPagesPerSlot * kPageSize);

  void run();
  void write(const Slot& slot);
  void throwIfFailed() const;  // with the lock held
  void startWriteOut(const Slot& slot);

  int fd_;
  std::string path_;
  HugeSlab memory_ = newHugeSlab();
  Slot slots_[kSlots];
  std::mutex mutex_;
  std::condition_variable queued_;  // the thread waits for work
  std::condition_variable done_;    // callers wait for a slot or for writes
  size_t tail_ = 0;                 // the slot to fill next; slots are written in turn
  std::exception_ptr failure_;
  bool stopping_ = false;
  // Pages written since the kernel was last asked to start writing, and their span (thread only).
  size_t writtenPages_ = 0;
  uint32_t writtenLow_ = UINT32_MAX, writtenHigh_ = 0;
  std::thread thread_;  // last: started when everything else is ready
};

}  // namespace jet
