#include "support/file_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// A file descriptor closed with its owner.
struct Fd {
  int fd;
  explicit Fd(int fd) : fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs a system program found in the usual folders, its output thrown away; its exit code, or
// -1 when it could not be started or did not end normally. Not toolstest::runProcess: that one
// reads the output to its end, which a mount program's daemon, still holding it, would delay.
int runQuietly(std::vector<std::string> argv) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (::access((folder + argv[0]).c_str(), X_OK) == 0) {
      argv[0] = folder + argv[0];
      break;
    }
  }
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Attaches `image` to a free loop device that lets go of it by itself once the last user closes
// it; the device's path, or empty with `why` set. `device` stays open: until it is closed the
// loop device is held.
std::string attachLoopDevice(const std::filesystem::path& image, Fd& device, std::string& why) {
  const Fd control{::open("/dev/loop-control", O_RDWR | O_CLOEXEC)};
  const Fd file{::open(image.c_str(), O_RDWR | O_CLOEXEC)};
  if (control.fd < 0 || file.fd < 0) {
    why = "no loop device can be made here (" + errorText(errno) + ")";
    return {};
  }
  for (int attempt = 0; attempt < 8; ++attempt) {  // another process may take the free one first
    const int number = ::ioctl(control.fd, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string path = "/dev/loop" + std::to_string(number);
    Fd loop{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (loop.fd < 0) break;
    if (::ioctl(loop.fd, LOOP_SET_FD, file.fd) != 0) {
      if (errno == EBUSY) continue;
      break;
    }
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.fd, LOOP_SET_STATUS64, &info) != 0) {
      ::ioctl(loop.fd, LOOP_CLR_FD, 0);
      break;
    }
    std::swap(device.fd, loop.fd);
    return path;
  }
  why = "no loop device can be attached here (" + errorText(errno) + ")";
  return {};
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

MountedDisk::MountedDisk(const std::string& name) : root_(scratchDir(name)) {}

MountedDisk::~MountedDisk() {
  if (mounted_ && ::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
}

uint64_t MountedDisk::freeBytes() const {
  struct statvfs st {};
  if (::statvfs(root_.c_str(), &st) != 0) return 0;
  return uint64_t(st.f_bavail) * st.f_frsize;
}

SmallDisk::SmallDisk(const std::string& name, uint64_t bytes) : MountedDisk(name) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = "no tmpfs can be mounted here (" + errorText(errno) +
           "): the test needs the right to mount a small file system";
    return;
  }
  mounted_ = true;
}

ExfatDisk::ExfatDisk(const std::string& name, uint64_t bytes) : MountedDisk(name) {
  const std::filesystem::path image = scratchDir(name + ".image") / "exfat.img";
  const std::string needs =
      ": the test needs exfatprogs, exfat-fuse, a loop device and FUSE (as root)";
  {
    const Fd file{::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (file.fd < 0 || ::ftruncate(file.fd, off_t(bytes)) != 0) {
      why_ = "no disk image can be made (" + errorText(errno) + ")" + needs;
      return;
    }
  }
  if (runQuietly({"mkfs.exfat", image.string()}) != 0) {
    why_ = "mkfs.exfat did not format the image" + needs;
    return;
  }
  Fd held{-1};
  const std::string device = attachLoopDevice(image, held, why_);
  if (device.empty()) {
    why_ += needs;
    return;
  }
  // Once `held` is closed, the device is let go of when the mount ends, or at once should the
  // mount fail.
  if (runQuietly({"mount.exfat-fuse", device, root_.string()}) != 0) {
    why_ = "mount.exfat-fuse did not mount the image" + needs;
    return;
  }
  mounted_ = true;
}

NtfsDisk::NtfsDisk(const std::string& name, uint64_t bytes) : MountedDisk(name) {
  const std::filesystem::path image = scratchDir(name + ".image") / "ntfs.img";
  const std::string needs = ": the test needs ntfs-3g and FUSE (as root)";
  {
    const Fd file{::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (file.fd < 0 || ::ftruncate(file.fd, off_t(bytes)) != 0) {
      why_ = "no disk image can be made (" + errorText(errno) + ")" + needs;
      return;
    }
  }
  if (runQuietly({"mkntfs", "-F", "-Q", image.string()}) != 0) {
    why_ = "mkntfs did not format the image" + needs;
    return;
  }
  if (runQuietly({"ntfs-3g", "-o", "acl", image.string(), root_.string()}) != 0) {
    why_ = "ntfs-3g did not mount the image" + needs;
    return;
  }
  mounted_ = true;
}

void MountedDisk::fill() {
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

void MountedDisk::makeRoom() {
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

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_ = limit.rlim_cur;
  signal_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = rlim_t(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = rlim_t(saved_);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, signal_);
}

}  // namespace testsupport
