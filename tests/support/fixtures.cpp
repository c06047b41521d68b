#include "support/fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/file_system.h"

namespace testsupport {

std::filesystem::path sharedDir() {
  return std::filesystem::path(MVX_SHARED_DIR);
}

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
  // ctest runs tests as separate processes side by side: the running test's own name keeps
  // their folders apart even when two of them ask for the same one.
  auto dir = std::filesystem::path(MVX_BINARY_DIR) / "scratch";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    dir /= std::string(test->test_suite_name()) + "." + test->name();
  }
  dir /= name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) {  // a disk still mounted or a flag still set by a test killed half-way
    releaseLeftovers(dir);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path writableCopy(const std::filesystem::path& source, const std::string& name) {
  if (!std::filesystem::exists(source)) return source;
  auto to = scratchDir(name) / source.filename();
  std::filesystem::copy_file(source, to);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::add);
  return to;
}

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testsupport
