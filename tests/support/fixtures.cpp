#include "support/fixtures.h"

#include <algorithm>

namespace testsupport {

std::filesystem::path sharedDir() { return std::filesystem::path(MVX_SHARED_DIR); }

std::filesystem::path fixture(const std::string& sub) {
  return sharedDir() / "fixtures" / sub;
}

std::vector<std::filesystem::path> fixtureFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fixture(folder), ec)) {
    if (entry.path().extension() == ".mdb") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::filesystem::path scratchDir(const std::string& name) {
  auto dir = std::filesystem::path(MVX_BINARY_DIR) / "scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace testsupport
