// The database file as a sequence of 4096-byte pages, with a small cache.
//
// Readers take a PageRef, which keeps the page's bytes alive while it is held, whatever the
// cache evicts meanwhile. Page numbers past the end of the file are a kCorrupt error naming the
// file, never a read of garbage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "jet/database.h"

namespace jet {

inline constexpr uint32_t kPageSize = 4096;
// The most pages a database may have: Access and the Jet engine hold at most 2 GB in one file,
// and cannot open a larger one.
inline constexpr uint32_t kMaxPages = uint32_t((uint64_t(2) << 30) / kPageSize);
using Page = std::array<uint8_t, kPageSize>;
using PageRef = std::shared_ptr<const Page>;

class PageFile {
 public:
  // Throws kIo (naming the file) when it cannot be opened in the mode asked.
  PageFile(std::string path, OpenMode mode);
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  const std::string& path() const { return path_; }
  OpenMode mode() const { return mode_; }
  uint32_t pageCount() const { return pageCount_; }
  // Bytes in the file; more than pageCount() × kPageSize when the last page is incomplete.
  uint64_t fileSize() const { return fileSize_; }

  // The page's bytes. `why` says what the page was read for, for the error text.
  PageRef read(uint32_t number, const char* why = "page");

  // --- Writing (read-write files only; kReadOnly otherwise) ---
  // The page's bytes for changing in place; the page is marked dirty. The reference stays
  // valid until the next call of modify/append/read on this file, so take it, change the page,
  // and let go. Dirty pages are written back when the cache evicts them and by flush().
  // PageRefs taken before are snapshots: they keep the bytes they had (the page is copied when
  // someone holds it), so re-read a page after changing it.
  Page& modify(uint32_t number, const char* why = "page");
  // The page zero-filled and dirty, for new content: its old bytes are not read.
  Page& overwrite(uint32_t number, const char* why = "page");
  // A new zero-filled page at the end of the file (dirty); returns its number. kTooLarge, with
  // EFBIG as the system's error, when the file has kMaxPages already.
  uint32_t append();
  // Writes every dirty page to the file without waiting for the disk: every reader of the file
  // sees the changes, but a crash of the machine may still lose them.
  void writeBack();
  // writeBack(), then has the system start putting the file on disk without waiting for it, so
  // that a sync soon after finds little left to wait for. Still no promise against a crash.
  void writeOut();
  // Writes every dirty page and syncs the file to disk; no sync when nothing was written since
  // the file was opened or last synced. Dropping the PageFile without flush()
  // writes nothing more (pages already written back by the cache stay written).
  void flush();
  // How many times a page was handed out for change or added (modify, overwrite, append).
  // Whatever was decoded from the pages is still what they hold while this number stays the
  // same.
  uint64_t changes() const { return changes_; }

 private:
  struct Cache;
  struct CacheEntry;
  // Pages read ahead by a miss that continues a scan: a long scan then costs one call per 128 KB
  // instead of one per page.
  static constexpr uint32_t kReadAheadPages = 32;
  // Reads pages `number` … `number + count − 1` into `pages`.
  void readPages(uint32_t number, const std::shared_ptr<Page>* pages, uint32_t count) const;
  void requireWritable(const char* action) const;
  // The cache entry of page `number`, read from the file if need be; it becomes the most
  // recently used.
  CacheEntry& load(uint32_t number, const char* why);

  std::string path_;
  OpenMode mode_;
  int fd_ = -1;
  uint32_t pageCount_ = 0;
  uint64_t fileSize_ = 0;
  std::unique_ptr<Cache> cache_;
  uint32_t nextMiss_ = UINT32_MAX;  // the page after the last run read from the file
  uint64_t changes_ = 0;
};

}  // namespace jet
