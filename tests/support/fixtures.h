// Paths of the shared test files, and a way to skip a test when they are absent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// ../shared beside the project's root.
std::filesystem::path sharedDir();
// A file under ../shared/fixtures/<sub>; empty path when the folder is absent.
std::filesystem::path fixture(const std::string& sub);
// Every *.mdb under ../shared/fixtures/<folder>, sorted by name.
std::vector<std::filesystem::path> fixtureFiles(const std::string& folder);
// A fresh empty folder under the build tree, inside a folder of the running test.
std::filesystem::path scratchDir(const std::string& name);
// A writable copy of `source` in a fresh scratch folder `name`; `source` itself when it does not
// exist, so that REQUIRE_FIXTURE on the result still skips the test.
std::filesystem::path writableCopy(const std::filesystem::path& source, const std::string& name);
// Every byte of `file`; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& file);

}  // namespace testsupport

// Skips the current test with a clear message when the shared fixtures are not there.
#define REQUIRE_FIXTURE(path)                                                 \
  do {                                                                        \
    if (!std::filesystem::exists(path))                                       \
      GTEST_SKIP() << "shared fixture not found: " << (path).string()         \
                   << " (the ../shared folder beside the project is absent)"; \
  } while (0)
