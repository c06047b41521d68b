// PageFile: pread of whole pages through a bounded least-recently-used cache.
//
// The file is never mapped as a whole: a scan of a large catalogue touches every page once, and a
// bounded cache keeps memory flat however large the file is. A PageRef handed out stays valid
// after its page leaves the cache; a buffer is recycled only when nobody holds it any more, so a
// long sequential scan allocates nothing once the cache is warm.
//
// Writing goes through the same cache. A changed page carries a dirty mark; when the cache is full
// the least recently used pages are written back before their buffers are reused, so a long
// series of inserts keeps memory flat, and flush() writes the remaining dirty pages in page order
// and syncs the file. Written back means handed to a PageWriter, whose thread copies them into
// the file while the inserts go on and has the disk start on them a few MB at a time; a read that
// misses the cache waits for the pages it reads, and writeBack() and flush() for all of them.
// Nothing more is written when a PageFile is dropped without flush(): an abandoned change is the
// failure path, and the file is a working copy that the caller then discards.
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
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "jet/error.h"
#include "jet/huge_slab.h"
#include "jet/page_writer.h"

namespace jet {

namespace {

// Enough for the TDEFs, usage maps and the upper index levels of a large table plus the pages in
// flight of a few cursors and a bulk insert, so that index leaves touched again soon are not
// written back in between; 16 MB at most.
constexpr size_t kCachedPages = 4096;
// A file only read is mostly scanned, a read-ahead run at a time, and each page of the cache
// costs fresh memory the first time: 4 MB at most.
constexpr size_t kCachedPagesReadOnly = 1024;

// The error of a failed system call, errno saying why.
Error systemError(const std::string& path, const char* action) {
  const int error = errno;
  return Error(ErrorCode::kIo, path + ": cannot " + action + ": " + std::strerror(error), error);
}

// The least recently used pages whose dirty ones are written back together when the cache must
// make room: a long series of inserts then costs one write per run of neighbouring pages rather
// than one per page.
constexpr size_t kWriteBackBatch = 64;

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

struct PageFile::CacheEntry {
  uint32_t number;
  std::shared_ptr<Page> page;
  bool dirty = false;
};

struct PageFile::Cache {
  using Entry = CacheEntry;
  explicit Cache(size_t pages) : capacity(pages) {}

  size_t capacity;
  std::shared_ptr<PageSlabs> slabs = std::make_shared<PageSlabs>();
  std::list<Entry> lru;  // most recently used first
  std::unordered_map<uint32_t, std::list<Entry>::iterator> byNumber;

  // The entry of a cached page, moved to the front; nullptr when the page is not cached.
  Entry* find(uint32_t number) {
    if (!lru.empty() && lru.front().number == number) return &lru.front();  // the usual repeat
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
  // it any more, else a fresh one. A dirty victim is written back first; if the writer reports an
  // earlier failure the cache is left as it was.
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
  }

  // Hands the pages of `batch` to the writer in page order (so that pages appended at the end
  // extend the file front to back) and marks them clean: the writer has its own copy.
  void write(int fd, const std::string& path, std::vector<Entry*>& batch) {
    if (batch.empty()) return;
    std::sort(batch.begin(), batch.end(),
              [](const Entry* a, const Entry* b) { return a->number < b->number; });
    std::vector<uint32_t> numbers;
    std::vector<const Page*> pages;
    for (const Entry* e : batch) {
      numbers.push_back(e->number);
      pages.push_back(e->page.get());
    }
    if (!writer) writer = std::make_unique<PageWriter>(fd, path);
    writer->queue(numbers, pages);
    unsynced = true;
    for (Entry* e : batch) e->dirty = false;
  }

  // Waits until every page handed to the writer is in the file.
  void drain() {
    if (writer) writer->drain();
  }

  std::unique_ptr<PageWriter> writer;  // started by the first write
  bool unsynced = false;  // pages written since the file was opened or last synced
};

PageFile::PageFile(std::string path, OpenMode mode)
    : path_(std::move(path)),
      mode_(mode),
      cache_(std::make_unique<Cache>(mode == OpenMode::kReadWrite ? kCachedPages
                                                                  : kCachedPagesReadOnly)) {
  // A named pipe would hold the open up until some writer came. (Opening with O_NONBLOCK
  // instead would fail at once on a file another program holds a lease on, as Samba does.)
  struct stat named {};
  if (::stat(path_.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
    throw Error(ErrorCode::kIo, path_ + ": cannot open the file: not a regular file");
  int flags = (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  do {
    fd_ = ::open(path_.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw systemError(path_, "open the file");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Error error = systemError(path_, "read the file's size");
    ::close(fd_);
    throw error;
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
  cache_.reset();  // its writer finishes the writes it was given while the file is open
  if (fd_ >= 0) ::close(fd_);
}

PageRef PageFile::read(uint32_t number, const char* why) {
  return load(number, why).page;
}

PageFile::CacheEntry& PageFile::load(uint32_t number, const char* why) {
  if (Cache::Entry* e = cache_->find(number)) return *e;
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
  // A page written back but still on its way to the file would be read in its older form.
  if (cache_->writer) cache_->writer->waitFor(number, count);
  readPages(number, buffers, count);
  // The page asked for goes in last, so that it is the most recently used.
  for (uint32_t i = count; i-- > 1;) cache_->insert(number + i, std::move(buffers[i]), false);
  nextMiss_ = number + count;
  return cache_->insert(number, std::move(buffers[0]), false);
}

void PageFile::requireWritable(const char* action) const {
  if (mode_ != OpenMode::kReadWrite) {
    throw Error(ErrorCode::kReadOnly,
                path_ + ": cannot " + action + ": the database was opened read-only");
  }
}

Page& PageFile::modify(uint32_t number, const char* why) {
  requireWritable("change a page");
  ++changes_;
  CacheEntry& e = load(number, why);
  if (e.page.use_count() > 1) e.page = std::make_shared<Page>(*e.page);
  e.dirty = true;
  return *e.page;
}

Page& PageFile::overwrite(uint32_t number, const char* why) {
  requireWritable("change a page");
  ++changes_;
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
  ++changes_;
  if (fileSize_ % kPageSize != 0) {
    throw Error(ErrorCode::kCorrupt,
                path_ + ": cannot add a page: the file ends in an incomplete page");
  }
  if (pageCount_ >= kMaxPages) {
    throw Error(ErrorCode::kTooLarge,
                path_ +
                    ": cannot add a page: the file has reached 2 GB, the most a Jet database "
                    "may hold",
                EFBIG);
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
  cache_->drain();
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
  if (rc != 0) throw systemError(path_, "sync the file to disk");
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
    if (n < 0) throw systemError(path_, "read from the file");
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
