#include "platform/win/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace win {

bool shellOpenWithDesktop(const std::string& target) {
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};

  // Double fork: the opener may live as long as the mail program it starts, and the
  // grandchild, adopted by init, never becomes our zombie.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execvp(argv[0], argv);
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

ShellOpenHandler& handler() {
  static ShellOpenHandler h;
  return h;
}

}  // namespace

bool ShellExecuteOpen(const std::string& target) {
  return handler() ? handler()(target) : shellOpenWithDesktop(target);
}

ShellOpenHandler setShellOpenHandler(ShellOpenHandler h) {
  ShellOpenHandler previous = std::move(handler());
  handler() = std::move(h);
  return previous;
}

}  // namespace win
