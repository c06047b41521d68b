#include "jet/header.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "jet/coding.h"
#include "jet/error.h"
#include "jet/page_file.h"

namespace jet {

namespace {

using namespace page0;  // the layout constants

// Jet files have at least the header page and the global usage map.
constexpr uint64_t kMinimumPages = 2;

bool hasSignature(std::span<const uint8_t> page, const char* signature) {
  return std::memcmp(page.data() + kSignatureOffset, signature, std::strlen(signature) + 1) == 0;
}

void checkSize(uint64_t fileSize, OpenMode mode, const std::string& path) {
  if (fileSize < kMinimumPages * kPageSize) {
    throw Error(ErrorCode::kCorrupt, path + " is damaged: it is only " + std::to_string(fileSize) +
                                         " bytes long, shorter than the two pages every Access "
                                         "database has");
  }
  if (fileSize % kPageSize != 0 && mode == OpenMode::kReadWrite) {
    throw Error(ErrorCode::kCorrupt,
                path + " is damaged: its length (" + std::to_string(fileSize) +
                    " bytes) is not a whole number of 4096-byte pages; the file was probably "
                    "cut short while it was copied");
  }
}

// Formats this engine refuses, told apart so the user learns what the file is.
[[noreturn]] void refuseFormat(uint32_t format, bool ace, const std::string& path) {
  const char* supported = "; only Access 2000-2003 (Jet 4) files are supported";
  if (format == kFormatJet3 && !ace) {
    throw Error(ErrorCode::kUnsupported, path + " is an Access 97 (Jet 3) database" + supported);
  }
  if (format == kFormatAce12) {
    throw Error(ErrorCode::kUnsupported,
                path + " is an Access 2007 (ACE, .accdb) database" + supported);
  }
  if (format >= kFormatAce14 || ace) {
    throw Error(ErrorCode::kUnsupported,
                path + " is an Access 2010 or later (ACE, .accdb) database (format code " +
                    std::to_string(format) + ")" + supported);
  }
  throw Error(ErrorCode::kUnsupported,
              path + " has an unknown Jet format code " + std::to_string(format) + supported);
}

}  // namespace

void rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> bytes) {
  std::array<uint8_t, 256> s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    j = uint8_t(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (uint8_t& byte : bytes) {
    a = uint8_t(a + 1);
    b = uint8_t(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[uint8_t(s[a] + s[b])];
  }
}

bool beginsAsDatabaseHeader(std::span<const uint8_t> head) {
  if (head.size() < kSignatureOffset ||
      std::memcmp(head.data() + kMagicOffset, kMagic.data(), kMagic.size()) != 0) {
    return false;
  }
  const size_t length = std::min(head.size() - kSignatureOffset, sizeof kJetSignature);
  const auto like = [&](const char* signature) {
    return std::memcmp(head.data() + kSignatureOffset, signature, length) == 0;
  };
  return like(kJetSignature) || like(kAceSignature);
}

Header decodeHeader(std::span<const uint8_t> page0, uint64_t fileSize, OpenMode mode,
                    const std::string& path) {
  if (page0.size() < kPageSize || !beginsAsDatabaseHeader(page0)) {
    throw Error(ErrorCode::kNotJet, path + " is not an Access/Jet database");
  }
  uint32_t format = decodeU32(page0.data() + kFormatOffset);
  bool ace = hasSignature(page0, kAceSignature);
  if (format != kFormatJet4 || ace) refuseFormat(format, ace, path);
  checkSize(fileSize, mode, path);

  std::array<uint8_t, kPageSize> page;
  std::memcpy(page.data(), page0.data(), kPageSize);
  rc4Apply(kMaskKey, std::span(page).subspan(kMaskedOffset, kHeaderMaskedLength));

  Header h;
  h.formatCode = format;
  h.pageSize = kPageSize;
  h.pageCount = uint32_t(fileSize / kPageSize);
  h.codePage = decodeU16(&page[kCodePageOffset]);
  h.databaseKey = decodeU32(&page[kDatabaseKeyOffset]);
  h.sortOrder = decodeU16(&page[kSortOrderOffset]);
  h.sortVersion = page[kSortOrderOffset + 3];
  h.creationDate = decodeDouble(&page[kCreationDateOffset]);
  if (h.databaseKey != 0) {
    throw Error(ErrorCode::kUnsupported,
                path + " is an encrypted (encoded) Access database; decrypt it in Access first");
  }
  // The password area carries a second mask: the whole days of the creation date, repeated.
  uint8_t dateMask[4];
  double days = h.creationDate;
  uint32_t whole = (days > -2147483648.0 && days < 2147483648.0) ? uint32_t(int32_t(days)) : 0;
  encodeU32(dateMask, whole);
  for (size_t i = 0; i < kPasswordLength; ++i) {
    if ((page[kPasswordOffset + i] ^ dateMask[i % 4]) != 0) h.hasPassword = true;
  }
  return h;
}

}  // namespace jet
