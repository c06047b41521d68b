#include "platform/engine/open_databases.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace platform::engine {
namespace {

// A file's identity: device and inode, so that "kino.mdb", "./kino.mdb" and a link to it
// are one database.
using FileKey = std::pair<dev_t, ino_t>;

std::mutex registryMutex;
std::map<FileKey, std::weak_ptr<jet::Database>>& registry() {
  static std::map<FileKey, std::weak_ptr<jet::Database>> open;
  return open;
}

bool fileKey(const std::string& path, FileKey& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

std::shared_ptr<jet::Database> openDatabase(const std::string& path) {
  FileKey key;
  // A missing file: let the engine report it in its own words.
  if (!fileKey(path, key))
    return std::make_shared<jet::Database>(jet::Database::open(path, jet::OpenMode::kReadWrite));

  std::lock_guard lock(registryMutex);
  auto& open = registry();
  if (auto it = open.find(key); it != open.end()) {
    if (auto held = it->second.lock()) return held;
    open.erase(it);
  }
  auto db = std::make_shared<jet::Database>(jet::Database::open(path, jet::OpenMode::kReadWrite));
  open[key] = db;
  return db;
}

bool isOpen(const std::string& path) {
  FileKey key;
  if (!fileKey(path, key)) return false;
  std::lock_guard lock(registryMutex);
  auto it = registry().find(key);
  return it != registry().end() && !it->second.expired();
}

}  // namespace platform::engine
