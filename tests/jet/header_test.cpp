#include "jet/header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using jet::ErrorCode;

// A copy of `source` in a scratch folder with `patch` applied to its bytes.
fs::path patchedCopy(const fs::path& source, const std::string& test, const std::string& name,
                     const std::function<void(std::vector<uint8_t>&)>& patch) {
  std::ifstream in(source, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  patch(bytes);
  fs::path path = testsupport::scratchDir("header_" + test) / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

jet::Header headerOf(const fs::path& path, jet::OpenMode mode = jet::OpenMode::kReadOnly) {
  jet::PageFile file(path.string(), mode);
  return jet::decodeHeader(*file.read(0), file.fileSize(), mode, path.string());
}

// The key stream of the fixed mask, as every Jet 4 file shows it.
TEST(Header, MaskKeyStreamIsRc4OfTheFixedKey) {
  std::array<uint8_t, 16> bytes{};
  const std::array<uint8_t, 4> key = {0xC7, 0xDA, 0x39, 0x6B};
  jet::rc4Apply(key, bytes);
  const std::array<uint8_t, 16> expected = {0xB5, 0x6F, 0x03, 0x62, 0x61, 0x08, 0xC2, 0x55,
                                            0xEB, 0xA9, 0x67, 0x72, 0x43, 0x3F, 0x00, 0x9C};
  EXPECT_EQ(bytes, expected);
}

TEST(Header, DecodesTheMaskedFieldsOfAccessFiles) {
  auto path = testsupport::fixture("access/emptyJet4.mdb");
  REQUIRE_FIXTURE(path);
  jet::Header h = headerOf(path);
  EXPECT_EQ(h.formatCode, 1u);
  EXPECT_EQ(h.codePage, 1252);
  EXPECT_EQ(h.sortOrder, 0x0409);
  EXPECT_EQ(h.sortVersion, 0);
  EXPECT_EQ(h.databaseKey, 0u);
  EXPECT_FALSE(h.hasPassword);
  EXPECT_EQ(h.pageCount, 19u);
  EXPECT_EQ(int(h.creationDate), 42850);  // 2017-04-25

  for (const auto& file : testsupport::fixtureFiles("access")) {
    if (file.filename() == "testV1997.mdb") continue;
    jet::Header any = headerOf(file);
    EXPECT_EQ(any.codePage, 1252) << file;
    EXPECT_EQ(any.sortOrder, 0x0409) << file;
    EXPECT_FALSE(any.hasPassword) << file;
    EXPECT_GT(any.creationDate, 36000) << file;  // after 1998
  }
}

// Flipping a byte of the stored (masked) password area gives a non-zero password once both
// masks are removed; the file still opens, as a password does not encrypt pages.
TEST(Header, PasswordIsSeenAfterBothMasks) {
  auto source = testsupport::fixture("access/emptyJet4.mdb");
  REQUIRE_FIXTURE(source);
  auto path = patchedCopy(source, "password", "pw.mdb", [](auto& b) { b[0x42 + 5] ^= 0x41; });
  EXPECT_TRUE(headerOf(path).hasPassword);
  EXPECT_NO_THROW(jet::Database::open(path.string()));
}

struct Refusal {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
  ErrorCode code;
  const char* message;  // the text after the file's path
};

TEST(Header, RefusesOtherFormatsNamingTheFileAndTheFormat) {
  auto source = testsupport::fixture("access/emptyJet4.mdb");
  REQUIRE_FIXTURE(source);
  const char* only = "; only Access 2000-2003 (Jet 4) files are supported";
  auto format = [](uint8_t code) { return [code](std::vector<uint8_t>& b) { b[0x14] = code; }; };
  const std::vector<Refusal> cases = {
      {"jet3.mdb", format(0), ErrorCode::kUnsupported,
       " is an Access 97 (Jet 3) database; only Access 2000-2003 (Jet 4) files are supported"},
      {"ace2007.accdb", format(2), ErrorCode::kUnsupported,
       " is an Access 2007 (ACE, .accdb) database"},
      {"ace2010.accdb", format(3), ErrorCode::kUnsupported,
       " is an Access 2010 or later (ACE, .accdb) database (format code 3)"},
      {"ace2016.accdb", format(5), ErrorCode::kUnsupported,
       " is an Access 2010 or later (ACE, .accdb) database (format code 5)"},
      {"acesig.accdb", [](auto& b) { std::memcpy(&b[4], "Standard ACE DB", 15); },
       ErrorCode::kUnsupported, " is an Access 2010 or later (ACE, .accdb) database"},
      {"encrypted.mdb", [](auto& b) { b[0x3E] ^= 0x5A; }, ErrorCode::kUnsupported,
       " is an encrypted (encoded) Access database"},
      {"text.mdb", [](auto& b) { std::memcpy(&b[4], "Plain text here", 15); }, ErrorCode::kNotJet,
       " is not an Access/Jet database"},
      {"zeros.mdb", [](auto& b) { std::fill(b.begin(), b.begin() + 64, 0); }, ErrorCode::kNotJet,
       " is not an Access/Jet database"},
      {"tiny.mdb", [](auto& b) { b.erase(b.begin() + 100, b.end()); }, ErrorCode::kCorrupt,
       " is damaged: it is only 100 bytes long, less than one page"},
      {"tinycut.mdb", [](auto& b) { b.erase(b.begin() + 12, b.end()); }, ErrorCode::kCorrupt,
       " is damaged: it is only 12 bytes long, less than one page"},
      {"tinytext.mdb",
       [](auto& b) {
         b.erase(b.begin() + 22, b.end());
         std::memcpy(b.data(), "not a database at all", 22);
       },
       ErrorCode::kNotJet, " is not an Access/Jet database (it is only 22 bytes long)"},
      {"tinyother.mdb",
       [](auto& b) {
         b.erase(b.begin() + 100, b.end());
         std::memcpy(&b[4], "Standard Foo DB", 15);
       },
       ErrorCode::kNotJet, " is not an Access/Jet database (it is only 100 bytes long)"},
      {"empty.mdb", [](auto& b) { b.clear(); }, ErrorCode::kNotJet,
       " is not an Access/Jet database (the file is empty)"},
      {"onepage.mdb", [](auto& b) { b.erase(b.begin() + 4096 + 10, b.end()); }, ErrorCode::kCorrupt,
       " is damaged: it is only 4106 bytes long, shorter than the two pages every Access "
       "database has"},
  };
  for (const Refusal& c : cases) {
    auto path = patchedCopy(source, "refusals", c.name, c.patch);
    try {
      jet::Database::open(path.string());
      ADD_FAILURE() << c.name << " was opened";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.what();
      std::string text = e.what();
      EXPECT_EQ(text.rfind(path.string() + c.message, 0), 0u) << c.name << ": " << text;
      if (c.code == ErrorCode::kUnsupported && c.name != std::string("encrypted.mdb")) {
        EXPECT_NE(text.find(only), std::string::npos) << text;
      }
    }
  }
}

TEST(Header, RefusesTheRealJet3File) {
  auto path = testsupport::fixture("access/testV1997.mdb");
  REQUIRE_FIXTURE(path);
  try {
    jet::Database::open(path.string());
    FAIL() << "a Jet 3 file was opened";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kUnsupported);
    EXPECT_EQ(std::string(e.what()),
              path.string() +
                  " is an Access 97 (Jet 3) database; only Access 2000-2003 (Jet 4) files are "
                  "supported");
  }
}

// A copy cut short inside its last page can still be inspected read-only (the missing page is
// an error where it is needed), but is never opened for writing.
TEST(Header, PartialLastPageIsReadOnlyTolerated) {
  auto source = testsupport::fixture("access/emptyJet4.mdb");
  REQUIRE_FIXTURE(source);
  auto path =
      patchedCopy(source, "partial", "cut.mdb", [](auto& b) { b.erase(b.end() - 1000, b.end()); });
  jet::Database db = jet::Database::open(path.string());
  EXPECT_EQ(db.header().pageCount, 18u);
  EXPECT_FALSE(db.tables().empty());
  try {
    jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
    FAIL() << "a cut-short file was opened for writing";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kCorrupt);
    EXPECT_NE(std::string(e.what()).find("is not a whole number of 4096-byte pages"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
