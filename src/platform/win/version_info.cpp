#include "platform/win/version_info.h"

#include <array>
#include <fstream>

namespace win {

namespace {

// ---- little helpers over bytes -------------------------------------------------------------

uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
size_t align4(size_t n) {
  return (n + 3) & ~size_t{3};
}
void padTo4(std::vector<uint8_t>& out) {
  out.resize(align4(out.size()), 0);
}

std::u16string utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F, len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F, len = 3;
    } else {
      cp = c & 0x07, len = 4;
    }
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ---- the node tree ---------------------------------------------------------------------------

constexpr size_t kNodeHeaderSize = 6;  // wLength, wValueLength, wType
constexpr uint16_t kBinary = 0;
constexpr uint16_t kText = 1;

struct Node {
  std::u16string key;
  uint16_t type = 0;
  std::span<const uint8_t> value;     // bounded by the node
  std::span<const uint8_t> children;  // the bytes after the value, up to wLength
};

// Parses the node at the start of `bytes`; nullopt when it does not fit.
std::optional<Node> parseNode(std::span<const uint8_t> bytes) {
  if (bytes.size() < kNodeHeaderSize) return std::nullopt;
  const size_t length = le16(bytes, 0);
  const size_t valueLength = le16(bytes, 2);
  Node node;
  node.type = le16(bytes, 4);
  if (length < kNodeHeaderSize || length > bytes.size()) return std::nullopt;
  bytes = bytes.first(length);
  size_t at = kNodeHeaderSize;
  for (;;) {
    if (at + 2 > bytes.size()) return std::nullopt;
    const char16_t c = le16(bytes, at);
    at += 2;
    if (c == 0) break;
    node.key += c;
  }
  at = align4(at);
  const size_t valueBytes = node.type == kText ? valueLength * 2 : valueLength;
  if (valueBytes == 0) at = std::min(at, bytes.size());  // no value: padding may be left off
  if (at > bytes.size() || valueBytes > bytes.size() - at) return std::nullopt;
  node.value = bytes.subspan(at, valueBytes);
  const size_t childrenAt = std::min(align4(at + valueBytes), bytes.size());
  node.children = bytes.subspan(childrenAt);
  return node;
}

// The child node named `key` (exactly), walking siblings at 4-byte steps.
std::optional<Node> findChild(std::span<const uint8_t> children, const std::u16string& key) {
  size_t at = 0;
  while (at + kNodeHeaderSize <= children.size()) {
    const auto child = parseNode(children.subspan(at));
    if (!child) return std::nullopt;
    if (child->key == key) return child;
    at += align4(le16(children, at));
  }
  return std::nullopt;
}

std::vector<uint8_t> encodeNode(const std::u16string& key, uint16_t type,
                                const std::vector<uint8_t>& value, uint16_t valueLength,
                                const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> out(kNodeHeaderSize, 0);
  for (char16_t c : key) put16(out, c);
  put16(out, 0);
  padTo4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    padTo4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  out[2] = static_cast<uint8_t>(valueLength);
  out[3] = static_cast<uint8_t>(valueLength >> 8);
  out[4] = static_cast<uint8_t>(type);
  return out;
}

std::vector<uint8_t> encodeString(const std::string& name, const std::string& text) {
  const std::u16string units = utf8ToUtf16(text);
  std::vector<uint8_t> value;
  for (char16_t c : units) put16(value, c);
  put16(value, 0);
  return encodeNode(utf8ToUtf16(name), kText, value, static_cast<uint16_t>(units.size() + 1), {});
}

std::string hex4(uint16_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
  return s;
}

// ---- reading the containers --------------------------------------------------------------------

// Random access to a file with every read bounded by its size.
class FileBytes {
 public:
  explicit FileBytes(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(std::max<std::streamoff>(in_.tellg(), 0));
    }
  }
  bool ok() const { return static_cast<bool>(in_); }
  uint64_t size() const { return size_; }
  std::vector<uint8_t> read(uint64_t at, uint64_t count) {
    if (!in_ || at > size_ || count > size_ - at) return {};
    std::vector<uint8_t> out(count);
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    if (!in_) {
      in_.clear();
      return {};
    }
    return out;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// A version block never exceeds what its 16-bit length can say.
constexpr uint64_t kMaxBlock = 0xFFFF;

std::vector<uint8_t> clampBlock(std::vector<uint8_t> bytes) {
  if (bytes.size() > kMaxBlock) bytes.resize(kMaxBlock);
  return bytes;
}

// ELF: section headers, the section-name string table, our section by name.
std::vector<uint8_t> readElfBlock(FileBytes& file) {
  const auto ident = file.read(0, 16);
  if (ident.size() < 16) return {};
  const bool is64 = ident[4] == 2;
  const bool bigEndian = ident[5] == 2;
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return {};

  auto num = [bigEndian](const std::vector<uint8_t>& b, size_t at, size_t width) -> uint64_t {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      const size_t k = bigEndian ? at + i : at + width - 1 - i;
      v = (v << 8) | b[k];
    }
    return v;
  };
  const size_t word = is64 ? 8 : 4;
  const auto header = file.read(0, is64 ? 64 : 52);
  if (header.empty()) return {};
  const uint64_t shoff = num(header, is64 ? 0x28 : 0x20, word);
  const uint64_t shentsize = num(header, is64 ? 0x3A : 0x2E, 2);
  const uint64_t shnum = num(header, is64 ? 0x3C : 0x30, 2);
  const uint64_t shstrndx = num(header, is64 ? 0x3E : 0x32, 2);
  const size_t minEntry = is64 ? 64 : 40;
  if (shoff == 0 || shentsize < minEntry || shstrndx >= shnum) return {};

  struct Section {
    uint64_t name, type, offset, size;
  };
  auto section = [&](uint64_t index) -> std::optional<Section> {
    const auto b = file.read(shoff + index * shentsize, minEntry);
    if (b.empty()) return std::nullopt;
    return Section{num(b, 0, 4), num(b, 4, 4), num(b, is64 ? 0x18 : 0x10, word),
                   num(b, is64 ? 0x20 : 0x14, word)};
  };
  const auto names = section(shstrndx);
  if (!names) return {};
  const std::string wanted = kElfSection;
  constexpr uint64_t kShtNobits = 8;
  for (uint64_t i = 0; i < shnum; ++i) {
    const auto s = section(i);
    if (!s) return {};
    if (s->name >= names->size) continue;
    const auto name = file.read(names->offset + s->name,
                                std::min<uint64_t>(wanted.size() + 1, names->size - s->name));
    if (name.size() != wanted.size() + 1 || name.back() != 0 ||
        !std::equal(wanted.begin(), wanted.end(), name.begin()))
      continue;
    if (s->type == kShtNobits) return {};
    return clampBlock(file.read(s->offset, std::min(s->size, kMaxBlock)));
  }
  return {};
}

// PE: optional header's resource directory, then type RT_VERSION, its first name and its
// first language.
std::vector<uint8_t> readPeBlock(FileBytes& file) {
  constexpr size_t kLfanewAt = 0x3C;
  constexpr size_t kCoffSize = 20;
  constexpr size_t kSectionSize = 40;
  constexpr uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
  constexpr uint32_t kRtVersion = 16;
  constexpr uint32_t kSubdirectoryBit = 0x80000000u;

  const auto dos = file.read(0, 0x40);
  if (dos.size() < 0x40) return {};
  const uint32_t peAt = le32(dos, kLfanewAt);
  const auto coff = file.read(peAt, 4 + kCoffSize);
  if (coff.empty() || coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return {};
  const uint16_t sectionCount = le16(coff, 4 + 2);
  const uint16_t optionalSize = le16(coff, 4 + 16);
  const uint64_t optionalAt = uint64_t{peAt} + 4 + kCoffSize;
  const auto optional = file.read(optionalAt, optionalSize);
  if (optional.size() < 2) return {};
  const uint16_t magic = le16(optional, 0);
  if (magic != kPe32 && magic != kPe32Plus) return {};
  const size_t countAt = magic == kPe32 ? 92 : 108;
  const size_t directoriesAt = countAt + 4;
  constexpr size_t kResourceDirectory = 2;
  if (optional.size() < directoriesAt + (kResourceDirectory + 1) * 8) return {};
  if (le32(optional, countAt) <= kResourceDirectory) return {};
  const uint32_t resourceRva = le32(optional, directoriesAt + kResourceDirectory * 8);
  if (resourceRva == 0) return {};

  const auto sections = file.read(optionalAt + optionalSize, uint64_t{sectionCount} * kSectionSize);
  if (sections.empty()) return {};
  auto fileOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
    for (size_t i = 0; i < sectionCount; ++i) {
      const size_t s = i * kSectionSize;
      const uint32_t va = le32(sections, s + 12);
      const uint32_t extent = std::max(le32(sections, s + 8), le32(sections, s + 16));
      if (rva >= va && rva - va < extent) return uint64_t{le32(sections, s + 20)} + (rva - va);
    }
    return std::nullopt;
  };
  const auto base = fileOffset(resourceRva);
  if (!base) return {};

  // One directory level: the entry with `id`, or the first entry when id is nullopt.
  auto pick = [&](uint32_t dirOffset, std::optional<uint32_t> id) -> std::optional<uint32_t> {
    const auto dir = file.read(*base + dirOffset, 16);
    if (dir.empty()) return std::nullopt;
    const size_t count = size_t{le16(dir, 12)} + le16(dir, 14);
    const auto entries = file.read(*base + dirOffset + 16, count * 8);
    if (entries.empty()) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t name = le32(entries, i * 8);
      if (!id || name == *id) return le32(entries, i * 8 + 4);
    }
    return std::nullopt;
  };
  const auto names = pick(0, kRtVersion);
  if (!names || !(*names & kSubdirectoryBit)) return {};
  const auto languages = pick(*names & ~kSubdirectoryBit, std::nullopt);
  if (!languages || !(*languages & kSubdirectoryBit)) return {};
  const auto data = pick(*languages & ~kSubdirectoryBit, std::nullopt);
  if (!data || (*data & kSubdirectoryBit)) return {};
  const auto entry = file.read(*base + *data, 16);
  if (entry.empty()) return {};
  const auto at = fileOffset(le32(entry, 0));
  if (!at) return {};
  return clampBlock(file.read(*at, std::min<uint64_t>(le32(entry, 4), kMaxBlock)));
}

}  // namespace

std::vector<uint8_t> buildVersionInfo(const VersionResource& r) {
  FixedFileInfo fixed;
  fixed.fileVersionMS = (uint32_t{r.fileVersion[0]} << 16) | r.fileVersion[1];
  fixed.fileVersionLS = (uint32_t{r.fileVersion[2]} << 16) | r.fileVersion[3];
  fixed.productVersionMS = (uint32_t{r.productVersion[0]} << 16) | r.productVersion[1];
  fixed.productVersionLS = (uint32_t{r.productVersion[2]} << 16) | r.productVersion[3];
  std::vector<uint8_t> fixedBytes;
  for (uint32_t w :
       {fixed.signature, fixed.strucVersion, fixed.fileVersionMS, fixed.fileVersionLS,
        fixed.productVersionMS, fixed.productVersionLS, fixed.fileFlagsMask, fixed.fileFlags,
        fixed.fileOS, fixed.fileType, fixed.fileSubtype, fixed.fileDateMS, fixed.fileDateLS})
    put32(fixedBytes, w);

  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [name, text] : r.strings) strings.push_back(encodeString(name, text));
  const auto table =
      encodeNode(utf8ToUtf16(hex4(r.language) + hex4(r.codePage)), kText, {}, 0, strings);
  const auto stringInfo = encodeNode(u"StringFileInfo", kText, {}, 0, {table});

  std::vector<uint8_t> translation;
  put16(translation, r.language);
  put16(translation, r.codePage);
  const auto var = encodeNode(u"Translation", kBinary, translation, 4, {});
  const auto varInfo = encodeNode(u"VarFileInfo", kText, {}, 0, {var});

  return encodeNode(u"VS_VERSION_INFO", kBinary, fixedBytes, kFixedFileInfoSize,
                    {stringInfo, varInfo});
}

std::vector<uint8_t> readFileVersionInfo(const std::filesystem::path& path) {
  try {
    FileBytes file(path);
    if (!file.ok()) return {};
    const auto magic = file.read(0, 4);
    if (magic.size() < 2) return {};
    if (magic.size() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' &&
        magic[3] == 'F')
      return readElfBlock(file);
    if (magic[0] == 'M' && magic[1] == 'Z') return readPeBlock(file);
    return {};
  } catch (const std::exception&) {
    // Windows answers "no version information" for a file it cannot read; so do we (an
    // allocation failure on a hostile size is the only way here).
    return {};
  }
}

std::optional<FixedFileInfo> queryFixedFileInfo(std::span<const uint8_t> block) {
  const auto root = parseNode(block);
  if (!root || root->key != u"VS_VERSION_INFO" || root->value.size() < kFixedFileInfoSize)
    return std::nullopt;
  std::array<uint32_t, 13> w{};
  for (size_t i = 0; i < w.size(); ++i) w[i] = le32(root->value, i * 4);
  if (w[0] != kFixedInfoSignature) return std::nullopt;
  return FixedFileInfo{w[0], w[1], w[2], w[3],  w[4],  w[5], w[6],
                       w[7], w[8], w[9], w[10], w[11], w[12]};
}

std::optional<std::string> queryString(std::span<const uint8_t> block,
                                       const std::string& languageCodePage,
                                       const std::string& name) {
  const auto root = parseNode(block);
  if (!root) return std::nullopt;
  const auto info = findChild(root->children, u"StringFileInfo");
  if (!info) return std::nullopt;
  const auto table = findChild(info->children, utf8ToUtf16(languageCodePage));
  if (!table) return std::nullopt;
  const auto entry = findChild(table->children, utf8ToUtf16(name));
  if (!entry) return std::nullopt;
  std::u16string text;
  for (size_t at = 0; at + 1 < entry->value.size(); at += 2) {
    const char16_t c = le16(entry->value, at);
    if (c == 0) break;
    text += c;
  }
  return utf16ToUtf8(text);
}

}  // namespace win
