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
// and syncs the file. Nothing is written when a PageFile is dropped without flush(): an abandoned
// change is the failure path, and the file is a working copy that the caller then discards.
//
// A PageRef is a snapshot. modify() never changes bytes that someone holds through a PageRef: when
// the cached buffer is shared it first gives the cache a private copy and changes that, so a
// reader walking a page keeps a consistent (older) picture and sees the change on its next read.
#include "jet/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "jet/error.h"

namespace jet {

namespace {

// Enough for the TDEFs, usage maps and the upper index levels of a large table plus the pages in
// flight of a few cursors and a bulk insert, so that index leaves touched again soon are not
// written back in between; 16 MB at most.
constexpr size_t kCachedPages = 4096;

std::string systemError(const std::string& path, const char* action) {
  return path + ": cannot " + action + ": " + std::strerror(errno);
}

// Writes `count` pages' bytes starting with page `number`.
void writePages(int fd, const std::string& path, uint32_t number, const uint8_t* bytes,
                size_t count) {
  size_t done = 0;
  const size_t total = count * kPageSize;
  off_t at = off_t(uint64_t(number) * kPageSize);
  while (done < total) {
    ssize_t n = ::pwrite(fd, bytes + done, total - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Error(ErrorCode::kIo,
                  systemError(path, ("write page " + std::to_string(number + done / kPageSize) +
                                     " of the file")
                                        .c_str()));
    }
    done += size_t(n);
  }
}

void writeWholePage(int fd, const std::string& path, uint32_t number, const Page& page) {
  writePages(fd, path, number, page.data(), 1);
}

// The least recently used pages whose dirty ones are written back together when the cache must
// make room: a long series of inserts then costs one write per run of neighbouring pages rather
// than one per page.
constexpr size_t kWriteBackBatch = 64;

}  // namespace

struct PageFile::Cache {
  struct Entry {
    uint32_t number;
    std::shared_ptr<Page> page;
    bool dirty = false;
  };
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
    if (lru.size() < kCachedPages) return std::make_shared<Page>();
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
    std::sort(batch.begin(), batch.end(),
              [](const Entry* a, const Entry* b) { return a->number < b->number; });
    for (size_t from = 0; from < batch.size();) {
      size_t to = from + 1;
      while (to < batch.size() && batch[to]->number == batch[to - 1]->number + 1) ++to;
      staging.resize((to - from) * kPageSize);
      for (size_t i = from; i < to; ++i) {
        std::memcpy(staging.data() + (i - from) * kPageSize, batch[i]->page->data(), kPageSize);
      }
      writePages(fd, path, batch[from]->number, staging.data(), to - from);
      for (size_t i = from; i < to; ++i) batch[i]->dirty = false;
      from = to;
    }
  }

  std::vector<uint8_t> staging;  // a run of pages being written back
};

PageFile::PageFile(std::string path, OpenMode mode)
    : path_(std::move(path)), mode_(mode), cache_(std::make_unique<Cache>()) {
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
  std::shared_ptr<Page> page = cache_->takeBuffer(fd_, path_);
  readPage(number, *page);
  cache_->insert(number, page, false);
  return page;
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

void PageFile::flush() {
  std::vector<Cache::Entry*> dirty;
  for (Cache::Entry& e : cache_->lru) {
    if (e.dirty) dirty.push_back(&e);
  }
  if (dirty.empty() && mode_ != OpenMode::kReadWrite) return;
  // In page order, so that pages appended at the end extend the file front to back.
  std::sort(dirty.begin(), dirty.end(),
            [](const Cache::Entry* a, const Cache::Entry* b) { return a->number < b->number; });
  for (Cache::Entry* e : dirty) {
    writeWholePage(fd_, path_, e->number, *e->page);
    e->dirty = false;
  }
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw Error(ErrorCode::kIo, systemError(path_, "sync the file to disk"));
}

void PageFile::readPage(uint32_t number, Page& page) const {
  size_t done = 0;
  off_t at = off_t(uint64_t(number) * kPageSize);
  while (done < kPageSize) {
    ssize_t n = ::pread(fd_, page.data() + done, kPageSize - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(ErrorCode::kIo, systemError(path_, "read from the file"));
    if (n == 0) {
      throw Error(ErrorCode::kIo, path_ + ": the file became shorter while it was read (page " +
                                      std::to_string(number) + ")");
    }
    done += size_t(n);
  }
}

}  // namespace jet
