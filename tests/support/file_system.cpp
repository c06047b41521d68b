#include "support/file_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/fixtures.h"

namespace testsupport {
namespace {

std::string errorText(int error) {
  return std::strerror(error);
}

// Sets or clears the immutable flag of a file or folder; the error number, or 0.
int setImmutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace

void releaseLeftovers(const std::filesystem::path& dir) {
  // What a test killed half-way leaves: a disk still mounted, an immutable file or folder.
  std::error_code ec;
  ::umount2(dir.c_str(), MNT_DETACH);
  setImmutable(dir, false);
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) ::umount2(it->path().c_str(), MNT_DETACH);
    setImmutable(it->path(), false);
  }
}

SmallDisk::SmallDisk(const std::string& name, uint64_t bytes) : root_(scratchDir(name)) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = "no tmpfs can be mounted here (" + errorText(errno) +
           "): the test needs the right to mount a small file system";
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
}

uint64_t SmallDisk::freeBytes() const {
  struct statvfs st {};
  if (::statvfs(root_.c_str(), &st) != 0) return 0;
  return uint64_t(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fill() {
  const std::filesystem::path filler = root_ / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << errorText(errno);
  // Big pieces first, then single pages, until the disk refuses even one.
  const std::vector<char> zeros(1 << 20);
  for (size_t piece : {zeros.size(), size_t(4096)}) {
    while (::write(fd, zeros.data(), piece) == ssize_t(piece)) {
    }
  }
  ::close(fd);
  EXPECT_LT(freeBytes(), 4096u);
}

void SmallDisk::makeRoom() {
  std::filesystem::remove(root_ / "filler");
}

Immutable::Immutable(std::filesystem::path path) : path_(std::move(path)) {
  if (const int error = setImmutable(path_, true)) {
    why_ = path_.filename().string() + " cannot be made immutable here (" + errorText(error) +
           "): the test needs the right to set the immutable flag";
    return;
  }
  set_ = true;
}

Immutable::~Immutable() {
  if (set_) setImmutable(path_, false);
}

}  // namespace testsupport
