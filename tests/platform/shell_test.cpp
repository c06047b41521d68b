#include "platform/win/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Without a handler of the program's own, the open goes to the desktop's opener, which gets the
// text as it is. A stand-in opener earlier in PATH writes down what it was given.
TEST(ShellExecuteOpen, HandsTheTextToTheDesktopsOpener) {
  const fs::path dir = testsupport::scratchDir("opener");
  const fs::path said = dir / "opened.txt";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << said.string() << ".new\"\nmv \""
           << said.string() << ".new\" \"" << said.string() << "\"\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms(0755));
  const char* oldPath = std::getenv("PATH");
  const std::string path = oldPath ? std::string(oldPath) : std::string();
  ::setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
  const win::ShellOpenHandler previous = win::setShellOpenHandler({});

  const bool started = win::ShellExecuteOpen("mailto: kino@example.org");

  win::setShellOpenHandler(previous);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(started);
  // The opener runs on its own, detached; it is given a generous while to have run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(said) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(said)) << "the desktop's opener was not run";
  EXPECT_EQ(testsupport::readBytes(said), "mailto: kino@example.org");
}

// A handler is installed for a while and the one it replaced put back: the opens go where they
// went before.
TEST(SetShellOpenHandler, HandsBackTheHandlerItReplaced) {
  std::vector<std::string> outer, inner;
  const win::ShellOpenHandler before = win::setShellOpenHandler([&](const std::string& target) {
    outer.push_back(target);
    return true;
  });
  const win::ShellOpenHandler replaced = win::setShellOpenHandler([&](const std::string& target) {
    inner.push_back(target);
    return false;
  });
  EXPECT_FALSE(win::ShellExecuteOpen("mailto: a@example.org"));
  win::setShellOpenHandler(replaced);
  EXPECT_TRUE(win::ShellExecuteOpen("mailto: b@example.org"));
  win::setShellOpenHandler(before);
  EXPECT_EQ(inner, std::vector<std::string>{"mailto: a@example.org"});
  EXPECT_EQ(outer, std::vector<std::string>{"mailto: b@example.org"});
}

}  // namespace
