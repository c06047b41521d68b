// What the tool tests run: our jetdump, mdbtools' programs, and the Jet 4 fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace toolstest {

// The jetdump built with these tests.
inline std::string jetdumpPath() {
  return JETDUMP_PATH;
}

// Every Jet 4 fixture: the Access-written files and the generated catalogues. The Jet 3 file is
// left out here; its refusal has a test of its own.
std::vector<std::filesystem::path> jet4Fixtures();
// A test name made of the folder and the file's stem, e.g. "access_testV2000".
std::string fixtureTestName(const std::filesystem::path& file);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

}  // namespace toolstest

// Skips the current test when an mdbtools program is not installed (CI installs it).
#define REQUIRE_PROGRAM(name)                                                                    \
  do {                                                                                           \
    if (!toolstest::findProgram(name))                                                           \
      GTEST_SKIP() << name << " is not installed (Debian package mdbtools); comparison skipped"; \
  } while (0)
