#include "jet/bulk_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "jet/error.h"
#include "jet/index_page.h"

namespace jet {

namespace {

using index_page::kRowPointerSize;
static_assert(kMaxIndexKeyLength + kRowPointerSize <= kHugeSlabBytes);
static_assert(kMaxIndexKeyLength + kRowPointerSize <= 0xFFFF);  // a run's length fields

// Writes to the spill file go out in pieces of this size, and each run is read back through a
// buffer of at most this size while the runs are merged.
constexpr size_t kWriteBufferBytes = size_t(1) << 20;
constexpr size_t kReadBufferBytes = size_t(128) << 10;

bool lessBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? c < 0 : a.size() < b.size();
}

// An unnamed file in `folder` (a named one, unlinked at once, on file systems without unnamed
// files); -1 with errno set when the folder takes no new file.
int openTemporaryFile(const std::filesystem::path& folder) {
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string name = (folder / ".index-entries-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  return fd;
}

}  // namespace

// --- SpillFile ---

SpillFile::SpillFile(const std::string& databasePath)
    : what_(databasePath + ": a temporary file for index entries") {
  // Beside the database, on the disk its own growth is planned for; in the system's temporary
  // folder when the database's folder takes no new file.
  std::filesystem::path folder = std::filesystem::path(databasePath).parent_path();
  if (folder.empty()) folder = ".";
  fd_ = openTemporaryFile(folder);
  if (fd_ < 0) {
    const int besideDatabase = errno;
    std::error_code ec;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    if (!ec) fd_ = openTemporaryFile(temporary);
    if (fd_ < 0) {
      errno = besideDatabase;
      fail("create");
    }
  }
  buffer_.reserve(kWriteBufferBytes);
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::fail(const char* action) const {
  const int error = errno;
  throw Error(ErrorCode::kIo, what_ + ": cannot " + action + ": " + std::strerror(error), error);
}

void SpillFile::requireIntact() const {
  if (failure_ != 0) {
    throw Error(ErrorCode::kIo,
                what_ + ": an earlier write to it failed: " + std::strerror(failure_), failure_);
  }
}

void SpillFile::append(std::span<const uint8_t> bytes) {
  requireIntact();
  if (buffer_.size() + bytes.size() > kWriteBufferBytes) flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_ += bytes.size();
}

void SpillFile::flush() {
  requireIntact();
  const uint8_t* at = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      failure_ = errno;
      fail("write");
    }
    at += n;
    left -= size_t(n);
  }
  buffer_.clear();
}

size_t SpillFile::read(uint64_t offset, std::span<uint8_t> out) const {
  requireIntact();
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read");
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

// --- Sources of sorted entries ---

// The entries a PendingEntries holds, in order: each run of records sorted, then the runs merged.
// Entries often come in order already (an autonumber key, a column that is null in every row,
// whose entries then go by row): such runs are not sorted again, and runs that follow one
// another are read one after the other without a merge.
class HeldEntries : public LeafEntrySource {
  using Ref = PendingEntries::Ref;
  struct Cursor {
    const Ref* at;
    const Ref* end;
  };
  struct Less {
    const HeldEntries* held;
    bool operator()(const Ref& a, const Ref& b) const {
      if (a.head != b.head) return a.head < b.head;
      return lessBytes(held->bytesOf(a), held->bytesOf(b));
    }
  };
  // For a heap whose top is the run with the least next entry.
  struct After {
    Less less;
    bool operator()(const Cursor& a, const Cursor& b) const { return less(*b.at, *a.at); }
  };

 public:
  explicit HeldEntries(PendingEntries& held) : held_(held) {
    if (held.count_ == 0) return;
    const Less less{this};
    bool inOrder = true;  // every run starts after the one before ends
    for (size_t r = 0; r <= held.refRun_; ++r) {
      std::vector<Ref>& run = held.refs_[r];
      if (run.empty()) continue;
      if (!std::is_sorted(run.begin(), run.end(), less)) std::sort(run.begin(), run.end(), less);
      if (!fronts_.empty() && !less(fronts_.back().end[-1], run.front())) inOrder = false;
      fronts_.push_back({run.data(), run.data() + run.size()});
    }
    merging_ = !inOrder;
    if (merging_) std::make_heap(fronts_.begin(), fronts_.end(), After{less});
  }

  std::span<const uint8_t> next() override {
    if (!merging_) {
      while (run_ < fronts_.size() && fronts_[run_].at == fronts_[run_].end) ++run_;
      if (run_ == fronts_.size()) return {};
      return bytesOf(*fronts_[run_].at++);
    }
    if (fronts_.empty()) return {};
    const After after{Less{this}};
    std::pop_heap(fronts_.begin(), fronts_.end(), after);
    Cursor& run = fronts_.back();
    std::span<const uint8_t> out = bytesOf(*run.at);
    if (++run.at == run.end) {
      fronts_.pop_back();
    } else {
      std::push_heap(fronts_.begin(), fronts_.end(), after);
    }
    return out;
  }

 private:
  std::span<const uint8_t> bytesOf(const Ref& r) const {
    return {held_.blocks_[r.at / PendingEntries::kBlockBytes].get() +
                r.at % PendingEntries::kBlockBytes,
            r.length};
  }

  PendingEntries& held_;
  std::vector<Cursor> fronts_;
  size_t run_ = 0;
  bool merging_ = false;
};

// One run of a spill file: records of a 2-byte length (little-endian) and the entry.
class SpilledRun : public LeafEntrySource {
 public:
  SpilledRun(const SpillFile& file, uint64_t offset, uint64_t bytes)
      : file_(file),
        offset_(offset),
        left_(bytes),
        buffer_(size_t(std::min<uint64_t>(bytes, kReadBufferBytes))) {}

  std::span<const uint8_t> next() override {
    if (!have(2)) {
      if (filled_ != at_) truncated();
      return {};
    }
    const size_t length = size_t(buffer_[at_]) | size_t(buffer_[at_ + 1]) << 8;
    if (length == 0 || !have(2 + length)) truncated();
    std::span<const uint8_t> out(buffer_.data() + at_ + 2, length);
    at_ += 2 + length;
    return out;
  }

 private:
  // Whether `n` bytes from at_ are in the buffer, reading more as needed. Moves what is left to
  // the front, so the entry returned last is gone.
  bool have(size_t n) {
    if (filled_ - at_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + at_, filled_ - at_);
    filled_ -= at_;
    at_ = 0;
    while (filled_ < n && left_ > 0) {
      size_t want = size_t(std::min<uint64_t>(buffer_.size() - filled_, left_));
      size_t got = file_.read(offset_, std::span(buffer_).subspan(filled_, want));
      if (got == 0) truncated();
      offset_ += got;
      left_ -= got;
      filled_ += got;
    }
    return filled_ >= n;
  }
  [[noreturn]] static void truncated() {
    throw Error(ErrorCode::kIo, "a temporary file of index entries ended inside an entry");
  }

  const SpillFile& file_;
  uint64_t offset_;  // of the bytes not read yet
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
};

// Sources merged into one increasing sequence. A source is asked for its next entry only when
// the merge is asked for the one after the entry it gave, so that entry stays valid until then.
class MergedEntries : public LeafEntrySource {
 public:
  explicit MergedEntries(std::vector<std::unique_ptr<LeafEntrySource>> sources)
      : sources_(std::move(sources)) {
    for (size_t i = 0; i < sources_.size(); ++i) push(i);
  }

  std::span<const uint8_t> next() override {
    if (taken_ != kNone) push(taken_);
    taken_ = kNone;
    if (heap_.empty()) return {};
    std::pop_heap(heap_.begin(), heap_.end(), after);
    Front front = heap_.back();
    heap_.pop_back();
    taken_ = front.source;
    return front.bytes;
  }

 private:
  struct Front {
    std::span<const uint8_t> bytes;
    size_t source;
  };
  static constexpr size_t kNone = SIZE_MAX;
  static bool after(const Front& a, const Front& b) { return lessBytes(b.bytes, a.bytes); }
  void push(size_t source) {
    std::span<const uint8_t> bytes = sources_[source]->next();
    if (bytes.empty()) return;
    heap_.push_back({bytes, source});
    std::push_heap(heap_.begin(), heap_.end(), after);
  }

  std::vector<std::unique_ptr<LeafEntrySource>> sources_;
  std::vector<Front> heap_;
  size_t taken_ = kNone;
};

// --- PendingEntries ---

void PendingEntries::add(std::span<const uint8_t> key, RowId row) {
  const size_t length = key.size() + kRowPointerSize;
  if (blocks_.empty()) {
    blocks_.push_back(newHugeSlab());
  } else if (used_ + length > kBlockBytes) {
    if (++block_ == blocks_.size()) blocks_.push_back(newHugeSlab());
    used_ = 0;
  }
  uint8_t* at = blocks_[block_].get() + used_;
  std::memcpy(at, key.data(), key.size());
  writeRowPointer(at + key.size(), row);
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < length ? at[i] : 0);
  if (refs_.empty()) {
    refs_.emplace_back().reserve(kRefsPerRun);
  } else if (refs_[refRun_].size() == kRefsPerRun) {
    if (++refRun_ == refs_.size()) refs_.emplace_back().reserve(kRefsPerRun);
  }
  refs_[refRun_].push_back({head, uint32_t(block_ * kBlockBytes + used_), uint32_t(length)});
  used_ += length;
  ++count_;
}

size_t PendingEntries::bytesHeld() const {
  if (count_ == 0) return 0;
  return (block_ + 1) * kBlockBytes + (refRun_ + 1) * kRefsPerRun * sizeof(Ref);
}

void PendingEntries::spill(SpillFile& file) {
  if (count_ == 0) return;
  const uint64_t offset = file.size();
  HeldEntries held(*this);
  for (std::span<const uint8_t> entry = held.next(); !entry.empty(); entry = held.next()) {
    const uint8_t length[2] = {uint8_t(entry.size()), uint8_t(entry.size() >> 8)};
    file.append(length);
    file.append(entry);
  }
  runs_.push_back({offset, file.size() - offset});
  for (std::vector<Ref>& run : refs_) run.clear();
  block_ = used_ = refRun_ = count_ = 0;
}

std::unique_ptr<LeafEntrySource> PendingEntries::sorted(SpillFile* file) {
  auto held = std::make_unique<HeldEntries>(*this);
  if (runs_.empty()) return held;
  if (!file) throw Error(ErrorCode::kInvalidArgument, "index entries were spilled to no file");
  file->flush();
  std::vector<std::unique_ptr<LeafEntrySource>> sources;
  sources.push_back(std::move(held));
  for (const Run& run : runs_) {
    sources.push_back(std::make_unique<SpilledRun>(*file, run.offset, run.bytes));
  }
  return std::make_unique<MergedEntries>(std::move(sources));
}

// --- KeyHashes ---

namespace {

uint64_t hashOf(std::span<const uint8_t> key) {
  uint64_t h = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return h ? h : 1;
}

}  // namespace

bool KeyHashes::mayHold(std::span<const uint8_t> key) const {
  if (slots_.empty()) return false;
  const uint64_t h = hashOf(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask; slots_[i] != 0; i = (i + 1) & mask) {
    if (slots_[i] == h) return true;
  }
  return false;
}

void KeyHashes::add(std::span<const uint8_t> key) {
  // At most three quarters full; the table doubles beyond that.
  if ((count_ + 1) * 4 > slots_.size() * 3) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(1024, old.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (uint64_t h : old) {
      if (h == 0) continue;
      size_t i = h & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = h;
    }
  }
  const uint64_t h = hashOf(key);
  const size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    if (slots_[i] == h) return;
  }
  slots_[i] = h;
  ++count_;
}

}  // namespace jet
