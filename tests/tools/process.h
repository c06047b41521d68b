// Running another program from a test: arguments passed as they are (no shell), output captured.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toolstest {

struct ProcessResult {
  int exitCode = -1;  // -1 when it could not be started or was killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) with the arguments in argv; no shell sees them, so file and
// table names from fixtures cannot change what runs.
ProcessResult runProcess(const std::vector<std::string>& argv);

// The full path of a program in PATH; nullopt when it is not installed.
std::optional<std::string> findProgram(const std::string& name);

}  // namespace toolstest
