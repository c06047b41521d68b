// What a bulk load gathers for an index until the table is closed, in bounded memory.
//
// A load into an empty table does not touch the index trees row by row: it collects each index's
// entries and builds the trees in one pass at the end (index_writer.h). A big table has millions
// of entries, so when they outgrow the load's memory they are sorted and moved to a temporary
// file as runs; at the end each tree is built while the runs and what is still held are merged.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/huge_slab.h"
#include "jet/index_writer.h"
#include "jet/table_def.h"

namespace jet {

// A temporary file in the folder of a database, for runs of entries. It has no name (or loses it
// as soon as it is made), so it goes with the load, a crash included. Writes are buffered. After
// a failed write the file's content is unknown, so every later call fails too.
class SpillFile {
 public:
  // In the folder of `databasePath`, else in the system's temporary folder; kIo when neither
  // takes a new file.
  explicit SpillFile(const std::string& databasePath);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Bytes from here on go to the end of the file; returns where they begin.
  uint64_t size() const { return size_; }
  void append(std::span<const uint8_t> bytes);
  // Writes what is buffered; reads see only what was flushed.
  void flush();
  // Reads up to out.size() bytes at `offset`; returns how many there were.
  size_t read(uint64_t offset, std::span<uint8_t> out) const;

 private:
  [[noreturn]] void fail(const char* action) const;
  void requireIntact() const;

  std::string what_;  // names the file in errors
  int fd_ = -1;
  int failure_ = 0;  // errno of a failed write: every later step fails with it
  uint64_t size_ = 0;  // flushed + buffered
  std::vector<uint8_t> buffer_;
};

// The entries of one index (key, then 4-byte row pointer), packed back to back in large blocks,
// with a small record per entry that sorts without touching the blocks as long as the first
// eight bytes differ. A hundred thousand rows then cost a few allocations, not one per entry.
class PendingEntries {
 public:
  PendingEntries() = default;
  PendingEntries(PendingEntries&&) noexcept = default;
  PendingEntries& operator=(PendingEntries&&) noexcept = default;

  void add(std::span<const uint8_t> key, RowId row);
  // Nothing held and nothing spilled.
  bool empty() const { return count_ == 0 && runs_.empty(); }
  // Memory taken by the entries held (blocks and records in use).
  size_t bytesHeld() const;
  // Sorts the entries held, appends them to `file` as one run and forgets them; their memory is
  // kept for the entries that follow.
  void spill(SpillFile& file);
  // Every entry, held or spilled to `file`, in increasing byte order. Valid while this object
  // and the file live and nothing is added; flushes and reads `file` when runs were spilled.
  std::unique_ptr<LeafEntrySource> sorted(SpillFile* file);

 private:
  friend class HeldEntries;
  struct Ref {
    uint64_t head;  // the first eight bytes, big-endian, zero-padded
    uint32_t at;    // block number × kBlockBytes + offset in the block
    uint32_t length;
  };
  struct Run {
    uint64_t offset, bytes;
  };
  // Entries go into blocks of this size (huge_slab.h), filled one after the other, so that
  // growing never moves the entries already held.
  static constexpr size_t kBlockBytes = kHugeSlabBytes;
  // Their records go into runs of a fixed size for the same reason (64 KB each).
  static constexpr size_t kRefsPerRun = 4096;

  std::vector<HugeSlab> blocks_;
  size_t block_ = 0;  // the block being filled
  size_t used_ = 0;   // bytes of that block in use
  std::vector<std::vector<Ref>> refs_;
  size_t refRun_ = 0;  // the run of records being filled
  size_t count_ = 0;   // entries held
  std::vector<Run> runs_;  // spilled
};

// The keys of a unique index a bulk load has taken, as 64-bit hashes: about 11 to 21 bytes a
// key, since the table is kept between three eighths and three quarters full. A hash seen before
// means the key may repeat (rarely, two keys share a hash); the load then settles it against the
// trees.
class KeyHashes {
 public:
  // Whether a key with the hash of `key` was added.
  bool mayHold(std::span<const uint8_t> key) const;
  void add(std::span<const uint8_t> key);
  size_t bytesHeld() const { return slots_.size() * sizeof(uint64_t); }

 private:
  std::vector<uint64_t> slots_;  // 0: empty; a hash of 0 is stored as 1
  size_t count_ = 0;
};

}  // namespace jet
