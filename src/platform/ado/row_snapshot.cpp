#include "platform/ado/row_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "jet/error.h"

namespace ado {
namespace {

// Cell tags of the encoding. Numbers are stored in the machine's own byte order: the file never
// leaves this process.
enum Tag : uint8_t {
  kNull,
  kFalse,
  kTrue,
  kByte,
  kInt16,
  kInt32,
  kCurrency,
  kFloat,
  kDouble,
  kDate,
  kText,
  kBytes,
  kGuid,
  kDecimal
};

// Row header: the length of its cells and how many there are.
constexpr size_t kRowHeader = sizeof(uint32_t) + sizeof(uint16_t);
// How much of the file a read fetches at once.
constexpr size_t kReadWindow = size_t(1) << 20;
// The most the write buffer reserves up front.
constexpr size_t kMaxReservation = size_t(64) << 20;

template <class T>
void put(std::vector<uint8_t>& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

void putBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
  put(out, uint32_t(length));
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}

void encodeCell(std::vector<uint8_t>& out, const jet::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, jet::Null>) {
          put(out, kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          put(out, v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          put(out, kByte), put(out, v);
        } else if constexpr (std::is_same_v<T, int16_t>) {
          put(out, kInt16), put(out, v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          put(out, kInt32), put(out, v);
        } else if constexpr (std::is_same_v<T, jet::Currency>) {
          put(out, kCurrency), put(out, v.scaled);
        } else if constexpr (std::is_same_v<T, float>) {
          put(out, kFloat), put(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          put(out, kDouble), put(out, v);
        } else if constexpr (std::is_same_v<T, jet::DateTime>) {
          put(out, kDate), put(out, v.days);
        } else if constexpr (std::is_same_v<T, std::string>) {
          put(out, kText), putBytes(out, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, jet::Value::Bytes>) {
          put(out, kBytes), putBytes(out, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, jet::Guid>) {
          put(out, kGuid), put(out, v.bytes);
        } else {
          static_assert(std::is_same_v<T, jet::Decimal>);
          put(out, kDecimal), put(out, v.precision), put(out, v.scale), put(out, v.negative),
              put(out, v.words);
        }
      },
      value.storage());
}

// Reads the cells of one row; the bytes were written by encodeCell in this process, so only
// the end of the row is checked.
class CellReader {
 public:
  CellReader(const uint8_t* p, size_t length) : p_(p), end_(p + length) {}

  template <class T>
  T get() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, p_, sizeof(T));
    p_ += sizeof(T);
    return value;
  }
  std::string_view bytes() {
    uint32_t length = get<uint32_t>();
    need(length);
    std::string_view out(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    return out;
  }

 private:
  void need(size_t n) const {
    if (size_t(end_ - p_) < n) {
      throw jet::Error(jet::ErrorCode::kCorrupt, "a cloned row is damaged in its temporary file");
    }
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

void decodeCell(CellReader& in, jet::Value& cell) {
  using S = jet::Value::Storage;
  switch (in.get<uint8_t>()) {
    case kNull:
      cell = jet::Value::null();
      return;
    case kFalse:
      cell = S(false);
      return;
    case kTrue:
      cell = S(true);
      return;
    case kByte:
      cell = S(in.get<uint8_t>());
      return;
    case kInt16:
      cell = S(in.get<int16_t>());
      return;
    case kInt32:
      cell = S(in.get<int32_t>());
      return;
    case kCurrency:
      cell = S(jet::Currency{in.get<int64_t>()});
      return;
    case kFloat:
      cell = S(in.get<float>());
      return;
    case kDouble:
      cell = S(in.get<double>());
      return;
    case kDate:
      cell = S(jet::DateTime{in.get<double>()});
      return;
    case kText:
      cell = S(std::string(in.bytes()));
      return;
    case kBytes: {
      std::string_view b = in.bytes();
      cell = S(jet::Value::Bytes(b.begin(), b.end()));
      return;
    }
    case kGuid:
      cell = S(jet::Guid{in.get<std::array<uint8_t, 16>>()});
      return;
    case kDecimal: {
      jet::Decimal d;
      d.precision = in.get<uint8_t>();
      d.scale = in.get<uint8_t>();
      d.negative = in.get<bool>();
      d.words = in.get<std::array<uint32_t, 4>>();
      cell = S(d);
      return;
    }
  }
  throw jet::Error(jet::ErrorCode::kCorrupt, "a cloned row is damaged in its temporary file");
}

[[noreturn]] void fileError(const std::string& what) {
  const int error = errno;
  throw jet::Error(jet::ErrorCode::kIo,
                   "temporary file of cloned rows: " + what + ": " + std::strerror(error), error);
}

// An unnamed file in `folder`; -1 when the folder takes none.
int unnamedFileIn(const std::string& folder) {
  if (folder.empty()) return -1;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string pattern = folder + "/.ado-clone-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

RowSnapshot::RowSnapshot(std::string folder, size_t memoryLimit)
    : folder_(std::move(folder)), memoryLimit_(memoryLimit) {
  // Room for the limit and a row past it, so the buffer never doubles beyond it; pages of a
  // reservation that are never written cost no memory.
  buffer_.reserve(std::min(memoryLimit_, kMaxReservation) + kReadWindow);
}

RowSnapshot::~RowSnapshot() {
  if (fd_ >= 0) ::close(fd_);
}

void RowSnapshot::append(const std::vector<jet::Value>& row) {
  size_t start = buffer_.size();
  put(buffer_, uint32_t(0));
  put(buffer_, uint16_t(row.size()));
  for (const jet::Value& cell : row) encodeCell(buffer_, cell);
  uint32_t length = uint32_t(buffer_.size() - start - kRowHeader);
  std::memcpy(buffer_.data() + start, &length, sizeof length);
  size_ += buffer_.size() - start;
  ++rows_;
  if (buffer_.size() > memoryLimit_) {
    if (fd_ < 0) spill();
    writeOut();
  }
}

void RowSnapshot::spill() {
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& folder : {folder_, std::string(tmp ? tmp : ""), std::string("/tmp")}) {
    fd_ = unnamedFileIn(folder);
    if (fd_ >= 0) return;
  }
  fileError("cannot create it");
}

void RowSnapshot::writeOut() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, off_t(written_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fileError("cannot write");
    done += size_t(n);
  }
  written_ += done;
  buffer_.clear();
}

void RowSnapshot::seal() {
  if (sealed_) return;
  sealed_ = true;
  if (fd_ < 0) {
    buffer_.shrink_to_fit();
    return;
  }
  writeOut();
  std::vector<uint8_t>().swap(buffer_);
}

const uint8_t* RowSnapshot::bytesAt(size_t offset, size_t length) {
  if (fd_ < 0) return buffer_.data() + offset;
  if (offset >= windowStart_ && offset + length <= windowStart_ + window_.size()) {
    return window_.data() + (offset - windowStart_);
  }
  size_t want = std::min(std::max(kReadWindow, length), size_ - offset);
  window_.resize(want);
  windowStart_ = offset;
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(fd_, window_.data() + done, want - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fileError("cannot read");
    done += size_t(n);
  }
  return window_.data();
}

bool RowSnapshot::read(size_t& offset, std::vector<jet::Value>& row) {
  if (offset + kRowHeader > size_) return false;
  const uint8_t* header = bytesAt(offset, kRowHeader);
  uint32_t length;
  uint16_t cells;
  std::memcpy(&length, header, sizeof length);
  std::memcpy(&cells, header + sizeof length, sizeof cells);
  if (offset + kRowHeader + length > size_) {
    throw jet::Error(jet::ErrorCode::kCorrupt, "a cloned row is damaged in its temporary file");
  }
  CellReader in(bytesAt(offset + kRowHeader, length), length);
  row.resize(cells);
  for (jet::Value& cell : row) decodeCell(in, cell);
  offset += kRowHeader + length;
  return true;
}

}  // namespace ado
