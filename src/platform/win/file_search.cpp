#include "platform/win/file_search.h"

#include <sys/stat.h>

namespace win {

namespace {

char foldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bits that exclude an entry unless the caller's mask names them.
constexpr uint32_t kSpecialAttributes = kFaHidden | kFaSysFile | kFaVolumeId | kFaDirectory;

}  // namespace

bool matchesMask(std::string_view name, std::string_view mask) {
  // Iterative glob with one backtrack point: the last "*" seen and where it started matching.
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || foldAscii(mask[m]) == foldAscii(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::optional<uint32_t> attributesOf(const std::filesystem::path& entry) {
  struct stat st {};
  // Follow symbolic links: the search reports what a program opening the name would get.
  if (::stat(entry.c_str(), &st) != 0) return std::nullopt;
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode))
    attr |= kFaDirectory;
  else if (S_ISREG(st.st_mode))
    attr |= kFaArchive;
  else
    attr |= kFaSysFile;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kFaReadOnly;
  const std::string name = entry.filename().string();
  if (!name.empty() && name[0] == '.') attr |= kFaHidden;
  return attr;
}

std::optional<std::vector<SearchRec>> findFiles(const std::string& pattern, uint32_t attrMask) {
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;

  const uint32_t excluded = ~attrMask & kSpecialAttributes;
  std::vector<SearchRec> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!matchesMask(name, mask)) continue;
    // An entry that vanished or cannot be examined between listing and stat is not reported.
    const auto attr = attributesOf(it->path());
    if (!attr || (*attr & excluded) != 0) continue;
    found.push_back({name, *attr});
  }
  // A folder that fails half-way still yields what was read: the Windows search behaves the
  // same way when FindNextFile fails.
  return found;
}

}  // namespace win
