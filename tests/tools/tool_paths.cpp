/*
 * Lists the Jet 4 fixtures of two folders, derives test names from their paths and reads files
 * whole.
 */
#include "tool_paths.h"

#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace toolstest {

std::vector<std::filesystem::path> jet4Fixtures() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"access", "catalogues"}) {
    for (auto& file : testsupport::fixtureFiles(folder)) {
      if (file.filename() != "testV1997.mdb") files.push_back(file);
    }
  }
  return files;
}

std::string fixtureTestName(const std::filesystem::path& file) {
  std::string name = file.parent_path().filename().string() + "_" + file.stem().string();
  for (char& c : name) {
    // The cast keeps isalnum within its valid range for bytes above 127. A file "no-filmy.mdb" in
    // "catalogues" gives catalogues_no_filmy.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace toolstest
