// libFuzzer target: any bytes as the one catalogue of a program folder, converted by the run as
// the program converts it. Whatever the bytes, the run must end on its own (no crash, no
// sanitizer report, no exception out of it), and the file must come out either as it was, byte
// for byte, with nothing left beside it, or patched: the original kept as its backup, the
// patched file a catalogue that a second run leaves alone.
//
// The folder lives under /dev/shm where there is one, so that the fsyncs of the commit cost
// nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/conversion_run.h"
#include "app/run_view.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"

namespace {

namespace fs = std::filesystem;

class QuietView : public app::RunView {
 public:
  void setDatabases(const std::vector<std::string>&) override {}
  void checkDatabase(int) override {}
  void setProgressMax(int) override {}
  void setProgressPosition(int) override {}
  void stepProgress() override {}
  void messageBox(uint8_t, const std::string&, const std::string&) override {}
  void showMessage(const std::string&) override {}
  void warningBeep() override {}
  void defaultBeep() override {}
  void processMessages() override {}
};

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "patch_fuzz: " << what << '\n';
  std::abort();
}

// The folder, made on first use and removed when the fuzzer ends normally (after a finding it
// stays, with the input). Never destroyed, so that the removal at exit can still name it.
const fs::path& folder() {
  static const fs::path* const path = [] {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto* dir = new fs::path(base / ("patch_fuzz." + std::to_string(::getpid())));
    fs::create_directories(*dir);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder(), ignored);
    });
    dao::registerEngines(automation::Registry::system());
    return dir;
  }();
  return *path;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> folderNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

app::RunReport convert() {
  QuietView view;
  app::ConversionRun run(view, folder().string() + "/");
  try {
    run.ConvertDatabases();
  } catch (const std::exception& e) {
    fail(std::string("an exception left the run: ") + e.what());
  }
  return run.report();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path catalogue = folder() / "kino.mdb";
  fs::remove_all(folder());
  fs::create_directories(folder());
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(catalogue, std::ios::binary).write(input.data(), std::streamsize(input.size()));

  const app::RunReport first = convert();
  if (first.databases.size() != 1) fail("the run did not list the one catalogue");
  const app::DatabaseOutcome outcome = first.databases[0].outcome;
  const std::vector<std::string> names = folderNames();
  if (outcome == app::DatabaseOutcome::kConverted) {
    if (names != std::vector<std::string>{"kino.mdb", "kino.mdb.bak"}) {
      fail("a converted catalogue left other files beside it");
    }
    if (readAll(folder() / "kino.mdb.bak") != input) fail("the backup is not the original");
    const std::string patched = readAll(catalogue);
    const app::RunReport second = convert();
    if (second.databases.size() != 1 ||
        second.databases[0].outcome != app::DatabaseOutcome::kPatchedAlready) {
      fail("a second run did not find the catalogue patched");
    }
    if (readAll(catalogue) != patched) fail("a second run changed the patched catalogue");
  } else {
    if (names != std::vector<std::string>{"kino.mdb"})
      fail("a run that did not convert left files");
    if (readAll(catalogue) != input) fail("a run that did not convert changed the catalogue");
  }
  return 0;
}
