// PageFile: pread of whole pages through a bounded least-recently-used cache.
//
// The file is never mapped as a whole: a scan of a large catalogue touches every page once, and a
// bounded cache keeps memory flat however large the file is. A PageRef handed out stays valid
// after its page leaves the cache; a buffer is recycled only when nobody holds it any more, so a
// long sequential scan allocates nothing once the cache is warm.
//
// Writing goes through the same cache. A changed page carries a dirty mark; when the cache is full
// the least recently used page is written back (pwrite) before its buffer is reused, so a long
// series of inserts keeps memory flat, and flush() writes the remaining dirty pages in page order
// and syncs the file. Pages written back are also handed to the disk a few MB at a time, so that
// the disk works while the inserts go on and the final sync has little left to wait for. Nothing is
// written when a PageFile is dropped without flush(): an abandoned change is the failure path, and
// the file is a working copy that the caller then discards.
//
// A PageRef is a snapshot. modify() never changes bytes that someone holds through a PageRef: when
// the cached buffer is shared it first gives the cache a private copy and changes that, so a
// reader walking a page keeps a consistent (older) picture and sees the change on its next read.
#include "jet/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "jet/error.h"
#include "jet/huge_slab.h"

namespace jet {

namespace {

// Enough for the TDEFs, usage maps and the upper index levels of a large table plus the pages in
// flight of a few cursors and a bulk insert, so that index leaves touched again soon are not
// written back in between; 16 MB at most.
constexpr size_t kCachedPages = 4096;
// A file only read is mostly scanned, a read-ahead run at a time, and each page of the cache
// costs fresh memory the first time: 4 MB at most.
constexpr size_t kCachedPagesReadOnly = 1024;

std::string systemError(const std::string& path, const char* action) {
  return path + ": cannot " + action + ": " + std::strerror(errno);
}

// Writes `pages` as the pages `number`, `number` + 1, … of the file, in one call when it can.
void writePages(int fd, const std::string& path, uint32_t number,
                const std::vector<const Page*>& pages) {
  std::vector<iovec> parts;
  for (const Page* page : pages) parts.push_back({const_cast<uint8_t*>(page->data()), kPageSize});
  const off_t at = off_t(uint64_t(number) * kPageSize);
  size_t done = 0;
  for (size_t first = 0; first < parts.size();) {
    const int count = int(std::min<size_t>(parts.size() - first, IOV_MAX));
    ssize_t n = ::pwritev(fd, parts.data() + first, count, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Error(ErrorCode::kIo,
                  systemError(path, ("write page " + std::to_string(number + done / kPageSize) +
                                     " of the file")
                                        .c_str()));
    }
    done += size_t(n);
    // Past the parts written whole; a part written in half continues where it stopped.
    for (size_t got = size_t(n); got > 0;) {
      const size_t step = std::min(got, parts[first].iov_len);
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + step;
      parts[first].iov_len -= step;
      got -= step;
      if (parts[first].iov_len == 0) ++first;
    }
  }
}

// The least recently used pages whose dirty ones are written back together when the cache must
// make room: a long series of inserts then costs one write per run of neighbouring pages rather
// than one per page.
constexpr size_t kWriteBackBatch = 64;

// How many written-back pages the kernel is asked to start writing to the disk at a time (8 MB).
constexpr size_t kWriteOutPages = 2048;

// Room for a cache's pages, taken a huge slab at a time (huge_slab.h). A slab is never given
// back piecemeal (the cache reuses its buffers); the slabs go when the cache and every page
// handed out of them are gone.
class PageSlabs : public std::enable_shared_from_this<PageSlabs> {
 public:
  std::shared_ptr<Page> take() {
    if (slabs_.empty() || used_ == kPagesPerSlab) {
      slabs_.push_back(newHugeSlab());
      used_ = 0;
    }
    auto* page = reinterpret_cast<Page*>(slabs_.back().get() + used_ * kPageSize);
    ++used_;
    return std::shared_ptr<Page>(page, [slabs = shared_from_this()](Page*) {});
  }

 private:
  static constexpr size_t kPagesPerSlab = kHugeSlabBytes / kPageSize;
  std::vector<HugeSlab> slabs_;
  size_t used_ = 0;  // pages handed out of the last slab
};

}  // namespace

struct PageFile::Cache {
  struct Entry {
    uint32_t number;
    std::shared_ptr<Page> page;
    bool dirty = false;
  };
  explicit Cache(size_t pages) : capacity(pages) {}

  size_t capacity;
  std::shared_ptr<PageSlabs> slabs = std::make_shared<PageSlabs>();
  std::list<Entry> lru;  // most recently used first
  std::unordered_map<uint32_t, std::list<Entry>::iterator> byNumber;

  // The entry of a cached page, moved to the front; nullptr when the page is not cached.
  Entry* find(uint32_t number) {
    auto it = byNumber.find(number);
    if (it == byNumber.end()) return nullptr;
    if (it->second != lru.begin()) lru.splice(lru.begin(), lru, it->second);
    return &*it->second;
  }

  Entry& insert(uint32_t number, std::shared_ptr<Page> page, bool dirty) {
    lru.push_front({number, std::move(page), dirty});
    byNumber.emplace(number, lru.begin());
    return lru.front();
  }

  // A buffer for a new page: the least recently used one if the cache is full and nobody holds
  // it any more, else a fresh one. A dirty victim is written back first; if that fails the cache
  // is left as it was.
  std::shared_ptr<Page> takeBuffer(int fd, const std::string& path) {
    if (lru.size() < capacity) return slabs->take();
    Entry& victim = lru.back();
    if (victim.dirty) writeBack(fd, path);
    std::shared_ptr<Page> buffer = std::move(victim.page);
    byNumber.erase(victim.number);
    lru.pop_back();
    if (buffer.use_count() == 1) return buffer;
    return std::make_shared<Page>();
  }

  // Writes the dirty pages among the least recently used ones (the victim among them), in page
  // order, runs of neighbouring pages in one write each. Only pages about to leave the cache
  // anyway are taken, so that a page still being changed is not written twice. A page is marked
  // clean once its run is written.
  void writeBack(int fd, const std::string& path) {
    std::vector<Entry*> batch;
    size_t looked = 0;
    for (auto it = lru.rbegin(); it != lru.rend() && looked < kWriteBackBatch; ++it, ++looked) {
      if (it->dirty) batch.push_back(&*it);
    }
    write(fd, path, batch);
    startWriteOut(fd, batch);
  }

  // Asks the kernel to start writing the pages written back so far to the disk, a few MB at a
  // time, without waiting for it: a long series of inserts then overlaps with the disk, and the
  // sync at the end finds little left to do. Only a hint: the sync is what makes pages durable,
  // so a refusal changes nothing.
  void startWriteOut(int fd, const std::vector<Entry*>& batch) {
#if defined(__linux__)
    for (const Entry* e : batch) {
      writtenLow = std::min(writtenLow, e->number);
      writtenHigh = std::max(writtenHigh, e->number);
    }
    writtenPages += batch.size();
    if (writtenPages < kWriteOutPages) return;
    // One range over them all: the pages between that were not written are either clean or
    // were to be written at the sync anyway.
    ::sync_file_range(fd, off_t(uint64_t(writtenLow) * kPageSize),
                      off_t(uint64_t(writtenHigh - writtenLow + 1) * kPageSize),
                      SYNC_FILE_RANGE_WRITE);
    writtenPages = 0;
    writtenLow = UINT32_MAX;
    writtenHigh = 0;
#else
    (void)fd, (void)batch;
#endif
  }

  // Writes the pages of `batch` in page order (so that pages appended at the end extend the
  // file front to back), runs of neighbouring pages in one call each, and marks them clean.
  void write(int fd, const std::string& path, std::vector<Entry*>& batch) {
    std::sort(batch.begin(), batch.end(),
              [](const Entry* a, const Entry* b) { return a->number < b->number; });
    for (size_t from = 0; from < batch.size();) {
      size_t to = from + 1;
      while (to < batch.size() && batch[to]->number == batch[to - 1]->number + 1) ++to;
      std::vector<const Page*> run;
      for (size_t i = from; i < to; ++i) run.push_back(batch[i]->page.get());
      writePages(fd, path, batch[from]->number, run);
      unsynced = true;
      for (size_t i = from; i < to; ++i) batch[i]->dirty = false;
      from = to;
    }
  }

  bool unsynced = false;  // pages written since the file was opened or last synced
  // Pages written back since the kernel was last asked to start writing, and their span.
  size_t writtenPages = 0;
  uint32_t writtenLow = UINT32_MAX, writtenHigh = 0;
};

PageFile::PageFile(std::string path, OpenMode mode)
    : path_(std::move(path)),
      mode_(mode),
      cache_(std::make_unique<Cache>(mode == OpenMode::kReadWrite ? kCachedPages
                                                                  : kCachedPagesReadOnly)) {
  int flags = (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  do {
    fd_ = ::open(path_.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw Error(ErrorCode::kIo, systemError(path_, "open the file"));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    std::string text = systemError(path_, "read the file's size");
    ::close(fd_);
    throw Error(ErrorCode::kIo, text);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw Error(ErrorCode::kIo, path_ + ": cannot open the file: not a regular file");
  }
  fileSize_ = uint64_t(st.st_size);
  // A partial last page is not counted: it cannot be read as a page. Whether such a file is
  // acceptable at all is decided where page 0 is checked.
  uint64_t pages = fileSize_ / kPageSize;
  if (pages > UINT32_MAX) {
    ::close(fd_);
    throw Error(ErrorCode::kCorrupt, path_ + ": the file is too large for a Jet database");
  }
  pageCount_ = uint32_t(pages);
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

PageRef PageFile::read(uint32_t number, const char* why) {
  if (Cache::Entry* e = cache_->find(number)) return e->page;
  if (number >= pageCount_) {
    throw Error(ErrorCode::kCorrupt, path_ + ": " + why + " " + std::to_string(number) +
                                         " lies past the end of the file (" +
                                         std::to_string(pageCount_) + " pages)");
  }
  // A miss right after the previous one's pages is a scan: read the next pages with it, in one
  // call, up to the first page the cache already holds (its cached bytes may be newer).
  uint32_t count = 1;
  if (number == nextMiss_) {
    const uint32_t limit = std::min<uint32_t>(kReadAheadPages, pageCount_ - number);
    while (count < limit && !cache_->byNumber.contains(number + count)) ++count;
  }
  std::shared_ptr<Page> buffers[kReadAheadPages];
  for (uint32_t i = 0; i < count; ++i) buffers[i] = cache_->takeBuffer(fd_, path_);
  readPages(number, buffers, count);
  // The page asked for goes in last, so that it is the most recently used.
  for (uint32_t i = count; i-- > 1;) cache_->insert(number + i, std::move(buffers[i]), false);
  nextMiss_ = number + count;
  return cache_->insert(number, std::move(buffers[0]), false).page;
}

void PageFile::requireWritable(const char* action) const {
  if (mode_ != OpenMode::kReadWrite) {
    throw Error(ErrorCode::kReadOnly,
                path_ + ": cannot " + action + ": the database was opened read-only");
  }
}

Page& PageFile::modify(uint32_t number, const char* why) {
  requireWritable("change a page");
  read(number, why);  // loads the page and brings its entry to the front
  Cache::Entry& e = cache_->lru.front();
  if (e.page.use_count() > 1) e.page = std::make_shared<Page>(*e.page);
  e.dirty = true;
  return *e.page;
}

Page& PageFile::overwrite(uint32_t number, const char* why) {
  requireWritable("change a page");
  if (!cache_->find(number)) {
    if (number >= pageCount_) {
      throw Error(ErrorCode::kCorrupt, path_ + ": " + why + " " + std::to_string(number) +
                                           " lies past the end of the file (" +
                                           std::to_string(pageCount_) + " pages)");
    }
    cache_->insert(number, cache_->takeBuffer(fd_, path_), true);
  }
  Cache::Entry& e = cache_->lru.front();
  if (e.page.use_count() > 1) e.page = std::make_shared<Page>();
  e.dirty = true;
  e.page->fill(0);
  return *e.page;
}

uint32_t PageFile::append() {
  requireWritable("add a page");
  if (fileSize_ % kPageSize != 0) {
    throw Error(ErrorCode::kCorrupt,
                path_ + ": cannot add a page: the file ends in an incomplete page");
  }
  if (pageCount_ == UINT32_MAX) {
    throw Error(ErrorCode::kTooLarge, path_ +
                                          ": cannot add a page: the file has the most pages "
                                          "a Jet database can address");
  }
  std::shared_ptr<Page> page = cache_->takeBuffer(fd_, path_);
  page->fill(0);
  uint32_t number = pageCount_;
  cache_->insert(number, std::move(page), true);
  ++pageCount_;
  fileSize_ = uint64_t(pageCount_) * kPageSize;
  return number;
}

void PageFile::writeBack() {
  std::vector<Cache::Entry*> dirty;
  for (Cache::Entry& e : cache_->lru) {
    if (e.dirty) dirty.push_back(&e);
  }
  cache_->write(fd_, path_, dirty);
}

void PageFile::writeOut() {
  writeBack();
#if defined(__linux__)
  // Only a hint: whatever it does, the sync is what makes the file durable.
  if (cache_->unsynced) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void PageFile::flush() {
  writeBack();
  // Nothing of ours to wait for: a file only read, or already synced, costs no sync.
  if (!cache_->unsynced) return;
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw Error(ErrorCode::kIo, systemError(path_, "sync the file to disk"));
  cache_->unsynced = false;
}

void PageFile::readPages(uint32_t number, const std::shared_ptr<Page>* pages,
                         uint32_t count) const {
  iovec parts[kReadAheadPages];
  for (uint32_t i = 0; i < count; ++i) parts[i] = {pages[i]->data(), kPageSize};
  const off_t at = off_t(uint64_t(number) * kPageSize);
  iovec* next = parts;
  int left = int(count);
  size_t done = 0;
  while (left > 0) {
    ssize_t n = ::preadv(fd_, next, left, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(ErrorCode::kIo, systemError(path_, "read from the file"));
    if (n == 0) {
      throw Error(ErrorCode::kIo, path_ + ": the file became shorter while it was read (page " +
                                      std::to_string(number + done / kPageSize) + ")");
    }
    done += size_t(n);
    // Past the parts read whole; a part read in half continues where it stopped.
    for (size_t got = size_t(n); got > 0;) {
      const size_t step = std::min(got, next->iov_len);
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + step;
      next->iov_len -= step;
      got -= step;
      if (next->iov_len == 0) {
        ++next;
        --left;
      }
    }
  }
}

}  // namespace jet
