/*
 * Checks the patch program's helper functions against real files and a real widget: reading a
 * version number from ELF and PE files, cutting extensions, listing a folder, hiding a title bar
 * and sounding a warning. Version blocks are built in memory, damaged where a case needs it,
 * wrapped in a file image and written to a scratch folder, from which GetFileVersionText reads
 * them back.
 */
#include "app/my_proc.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/crafted_files.h"
#include "platform/win/version_info.h"
#include "support/fixtures.h"
#include "ui/recording_sound.h"

namespace fs = std::filesystem;

namespace {

fs::path writeFile(const fs::path& path, const crafted::Bytes& bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete when its
  // path is returned and can be read in the same expression.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

crafted::Bytes block(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  win::VersionResource r;
  // Each part has 16 bits, so 65535 is the largest; the cases below use it to catch a reader that
  // treats the parts as signed.
  r.fileVersion[0] = a, r.fileVersion[1] = b, r.fileVersion[2] = c, r.fileVersion[3] = d;
  return win::buildVersionInfo(r);
}

TEST(GetFileVersionText, OurOwnProgramCarriesItsVersionResource) {
  EXPECT_EQ(GetFileVersionText(MVX_PROGRAM_PATH), "1.2.6.7");
  const auto info = win::readFileVersionInfo(MVX_PROGRAM_PATH);
  const std::pair<const char*, const char*> entries[] = {
      {"FileVersion", "1.2.6.7"},
      {"ProductVersion", "1.2.6.7"},
      {"FileDescription", "Patch MVX_1.2.6.7-01_K"},
      {"ProductName", "Movarix Patch"},
      {"InternalName", "DorvanBASE Film Patch"},
      {"OriginalFilename", "mvx1267k01.exe"},
      {"Comments", "Patch modyfikujący bazy w programie Movarix."},
  };
  for (const auto& [name, text] : entries)
    EXPECT_EQ(win::queryString(info, "041504E2", name), text) << name;
}

TEST(GetFileVersionText, CraftedFiles) {
  const fs::path dir = testsupport::scratchDir("get_file_version_text");
  auto noRoot = block(1, 2, 6, 7);
  crafted::put(noRoot, 2, 0, 2);  // the root node's value length: no fixed information
  const struct {
    const char* name;
    crafted::Bytes bytes;
    const char* text;
  } cases[] = {
      {"wide.elf", crafted::elfWithSection(win::kElfSection, block(65535, 65535, 65535, 65535)),
       "65535.65535.65535.65535"},
      {"mixed.exe", crafted::peWithVersion(block(65535, 0, 1, 40000)), "65535.0.1.40000"},
      {"plain.exe", crafted::peWithVersion(block(1, 2, 6, 7), 3), "0.0.0.0"},
      {"notes.txt", crafted::Bytes{'a', 'b', 'c'}, "0.0.0.0"},
      {"noroot.elf", crafted::elfWithSection(win::kElfSection, noRoot), ""},
      {"noroot.exe", crafted::peWithVersion(noRoot), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFileVersionText(writeFile(dir / c.name, c.bytes).string()), c.text) << c.name;
  EXPECT_EQ(GetFileVersionText((dir / "missing").string()), "0.0.0.0");
}

TEST(CutExtension, OnlyTheLastDotCounts) {
  // A name that is all extension is cut to nothing, one without a dot stays whole, and a dot at
  // the end is removed.
  const std::pair<const char*, const char*> cases[] = {
      {"kino.mdb", "kino"}, {"a.b.mdb", "a.b"}, {".mdb", ""}, {"abc", "abc"}, {"abc.", "abc"}};
  for (const auto& [name, cut] : cases) EXPECT_EQ(CutExtension(name), cut) << name;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every name ends with CR LF";
    // EXPECT_NE records the failure but does not leave the function. Without the break, npos + 2
    // would wrap round to 1 and the loop would start again from there.
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // Directory order is not fixed. Sorting by bytes puts capitals first, so A.mdb comes before
  // a.b.mdb.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ListFiles, ListsMatchingEntriesButPlainDirectories) {
  const fs::path dir = testsupport::scratchDir("list_files");
  for (const char* name : {"A.mdb", "b.MDB", ".hidden.mdb", "ro.mdb", "notes.txt", "a.b.mdb"})
    std::ofstream(dir / name) << "x";
  fs::permissions(dir / "ro.mdb", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(dir / "old.mdb");     // attributes exactly "directory": skipped
  fs::create_directory(dir / ".stare.mdb");  // hidden directory: listed
  fs::create_directory(dir / "locked.mdb");  // read-only directory: listed
  fs::permissions(dir / "locked.mdb", fs::perms::owner_write, fs::perm_options::remove);

  // The folder is passed with its slash at the end, the form in which TfmGlowny keeps
  // ProgramFolder.
  const std::string folder = dir.string() + "/";
  EXPECT_EQ(lines(ListFiles(folder, "*.mdb", false)),
            (std::vector<std::string>{".hidden.mdb", ".stare.mdb", "A.mdb", "a.b.mdb", "b.MDB",
                                      "locked.mdb", "ro.mdb"}));
  // With true, the last extension is cut from every listed name, directories included.
  EXPECT_EQ(lines(ListFiles(folder, "*.mdb", true)),
            (std::vector<std::string>{".hidden", ".stare", "A", "a.b", "b", "locked", "ro"}));
}

TEST(ListFiles, NothingGivesTheEmptyText) {
  const fs::path dir = testsupport::scratchDir("list_files_empty");
  std::ofstream(dir / "program") << "x";
  EXPECT_EQ(ListFiles(dir.string() + "/", "*.mdb", false), "");
  // A missing folder gives the same result as one without a match, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(ListFiles((dir / "missing").string() + "/", "*.mdb", false), "");
}

TEST(HideCaption, RemovesAndRestoresTheTitleBarKeepingTheClientSize) {
  QWidget window;
  window.setFixedSize(394, 276);
  window.show();
  EXPECT_NE(windowStyle(&window) & kWsCaption, 0u);

  const uint32_t hidden = HideCaption(&window, true);
  EXPECT_EQ(hidden & kWsCaption, 0u);
  EXPECT_NE(hidden & kWsVisible, 0u);
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  // Qt hides a widget when its window flags change, so HideCaption has to show it again.
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(394, 276));

  const uint32_t shown = HideCaption(&window, false);
  // Compared with the whole mask, so that every bit of the caption style must be back; a test for
  // non-zero would accept a part of it.
  EXPECT_EQ(shown & kWsCaption, kWsCaption);
  EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window.size(), QSize(394, 276));
}

TEST(WarningBeep, PlaysTheWarningSound) {
  // The recorder is not passed to WarningBeep: it catches sounds while it exists, so it must be
  // created first.
  RecordingSoundPlayer sounds;
  WarningBeep();
  EXPECT_EQ(sounds.played, std::vector<unsigned>{win::kMbIconWarning});
}

}  // namespace
