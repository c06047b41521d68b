// PageFile: pread of whole pages through a bounded least-recently-used cache.
//
// The file is never mapped as a whole: a scan of a large catalogue touches every page once, and a
// bounded cache keeps memory flat however large the file is. A PageRef handed out stays valid
// after its page leaves the cache; a buffer is recycled only when nobody holds it any more, so a
// long sequential scan allocates nothing once the cache is warm.
//
// Writing is not done here yet. The place for it is the cache entry: a written page will carry a
// dirty mark, and eviction and an explicit flush will write dirty pages back before dropping them.
#include "jet/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>

#include "jet/error.h"

namespace jet {

namespace {

// Enough for the TDEFs, usage maps and index roots of a database plus the pages in flight of a
// few cursors, small enough to stay a couple of megabytes.
constexpr size_t kCachedPages = 512;

std::string systemError(const std::string& path, const char* action) {
  return path + ": cannot " + action + ": " + std::strerror(errno);
}

}  // namespace

struct PageFile::Cache {
  struct Entry {
    uint32_t number;
    std::shared_ptr<Page> page;
  };
  std::list<Entry> lru;  // most recently used first
  std::unordered_map<uint32_t, std::list<Entry>::iterator> byNumber;

  // A buffer for a new page: the least recently used one if the cache is full and nobody holds
  // it any more, else a fresh one.
  std::shared_ptr<Page> takeBuffer() {
    if (lru.size() < kCachedPages) return std::make_shared<Page>();
    Entry& victim = lru.back();
    std::shared_ptr<Page> buffer = std::move(victim.page);
    byNumber.erase(victim.number);
    lru.pop_back();
    if (buffer.use_count() == 1) return buffer;
    return std::make_shared<Page>();
  }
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
  if (auto it = cache_->byNumber.find(number); it != cache_->byNumber.end()) {
    if (it->second != cache_->lru.begin()) {
      cache_->lru.splice(cache_->lru.begin(), cache_->lru, it->second);
    }
    return it->second->page;
  }
  if (number >= pageCount_) {
    throw Error(ErrorCode::kCorrupt, path_ + ": " + why + " " + std::to_string(number) +
                                         " lies past the end of the file (" +
                                         std::to_string(pageCount_) + " pages)");
  }
  std::shared_ptr<Page> page = cache_->takeBuffer();
  readPage(number, *page);
  cache_->lru.push_front({number, page});
  cache_->byNumber.emplace(number, cache_->lru.begin());
  return page;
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
