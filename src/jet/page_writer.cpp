#include "jet/page_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "jet/error.h"

namespace jet {

namespace {

// How many written pages the kernel is asked to start writing to the disk at a time (8 MB).
constexpr size_t kWriteOutPages = 2048;

// Writes the `count` pages at `bytes` as the pages `number`, `number` + 1, … of the file.
void writeRun(int fd, const std::string& path, uint32_t number, const uint8_t* bytes,
              size_t count) {
  const size_t size = count * kPageSize;
  const off_t at = off_t(uint64_t(number) * kPageSize);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      throw Error(ErrorCode::kIo,
                  path + ": cannot write page " + std::to_string(number + done / kPageSize) +
                      " of the file: " + std::strerror(error),
                  error);
    }
    done += size_t(n);
  }
}

}  // namespace

PageWriter::PageWriter(int fd, const std::string& path) : fd_(fd), path_(path) {
  for (size_t i = 0; i < kSlots; ++i) {
    slots_[i].bytes = memory_.get() + i * kPagesPerSlot * kPageSize;
    slots_[i].numbers.reserve(kPagesPerSlot);
  }
  thread_ = std::thread([this] { run(); });
}

PageWriter::~PageWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void PageWriter::queue(const std::vector<uint32_t>& numbers,
                       const std::vector<const Page*>& pages) {
  for (size_t from = 0; from < pages.size(); from += kPagesPerSlot) {
    const size_t count = std::min(kPagesPerSlot, pages.size() - from);
    Slot* slot;
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return failure_ || !slots_[tail_].busy; });
      throwIfFailed();
      slot = &slots_[tail_];
    }
    // The slot is not busy, so the thread does not look at it until it is queued below.
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(slot->bytes + i * kPageSize, pages[from + i]->data(), kPageSize);
    }
    slot->numbers.assign(numbers.begin() + ptrdiff_t(from),
                         numbers.begin() + ptrdiff_t(from + count));
    {
      std::lock_guard lock(mutex_);
      slot->busy = true;
      tail_ = (tail_ + 1) % kSlots;
    }
    queued_.notify_one();
  }
}

void PageWriter::waitFor(uint32_t first, uint32_t count) {
  auto pending = [&] {
    for (const Slot& slot : slots_) {
      if (!slot.busy) continue;
      for (uint32_t number : slot.numbers) {
        if (number - first < count) return true;
      }
    }
    return false;
  };
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return !pending(); });
  throwIfFailed();
}

void PageWriter::drain() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] {
    return std::none_of(std::begin(slots_), std::end(slots_),
                        [](const Slot& slot) { return slot.busy; });
  });
  throwIfFailed();
}

void PageWriter::throwIfFailed() const {
  if (failure_) std::rethrow_exception(failure_);
}

void PageWriter::run() {
  for (size_t head = 0;; head = (head + 1) % kSlots) {
    Slot& slot = slots_[head];
    bool skip;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || slot.busy; });
      if (!slot.busy) return;  // stopping, and everything queued is written
      skip = failure_ != nullptr;
    }
    if (!skip) {
      try {
        write(slot);
      } catch (...) {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mutex_);
      slot.busy = false;
    }
    done_.notify_all();
  }
}

void PageWriter::write(const Slot& slot) {
  const std::vector<uint32_t>& numbers = slot.numbers;
  for (size_t from = 0; from < numbers.size();) {
    size_t to = from + 1;
    while (to < numbers.size() && numbers[to] == numbers[to - 1] + 1) ++to;
    writeRun(fd_, path_, numbers[from], slot.bytes + from * kPageSize, to - from);
    from = to;
  }
  startWriteOut(slot);
}

// A hint to the kernel, every few MB written: start putting these pages on the disk, without
// waiting for it. The sync at the end then finds little left to do; a refusal changes nothing.
void PageWriter::startWriteOut(const Slot& slot) {
#if defined(__linux__)
  writtenLow_ = std::min(writtenLow_, slot.numbers.front());
  writtenHigh_ = std::max(writtenHigh_, slot.numbers.back());
  writtenPages_ += slot.numbers.size();
  if (writtenPages_ < kWriteOutPages) return;
  // One range over them all: the pages between that were not written are either clean or are
  // written at the sync anyway.
  ::sync_file_range(fd_, off_t(uint64_t(writtenLow_) * kPageSize),
                    off_t(uint64_t(writtenHigh_ - writtenLow_ + 1) * kPageSize),
                    SYNC_FILE_RANGE_WRITE);
  writtenPages_ = 0;
  writtenLow_ = UINT32_MAX;
  writtenHigh_ = 0;
#else
  (void)slot;
#endif
}

}  // namespace jet
