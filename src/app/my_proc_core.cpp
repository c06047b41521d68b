// The procedures of MyProc that need no window: the console front end and the run use them too.
#include <cstdio>

#include "app/my_proc.h"
#include "platform/win/file_search.h"
#include "platform/win/sound.h"
#include "platform/win/version_info.h"

std::string GetFileVersionText(const std::string& FileName) {
  const auto block = win::readFileVersionInfo(FileName);
  if (block.empty()) return "0.0.0.0";
  const auto fixed = win::queryFixedFileInfo(block);
  if (!fixed) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", fixed->fileVersionMS >> 16,
                fixed->fileVersionMS & 0xFFFF, fixed->fileVersionLS >> 16,
                fixed->fileVersionLS & 0xFFFF);
  return text;
}

std::string CutExtension(const std::string& FileName) {
  const auto dot = FileName.rfind('.');
  return dot == std::string::npos ? FileName : FileName.substr(0, dot);
}

std::string ListFiles(const std::string& Folder, const std::string& Mask, bool StripExtension) {
  const auto found = win::findFiles(Folder + Mask, win::kFaAnyFile);
  if (!found) return "";
  std::string text;
  for (const auto& entry : *found) {
    // A directory with no other attribute is not a candidate; one that is hidden or
    // read-only is, and fails later when it is opened.
    if (entry.attr == win::kFaDirectory) continue;
    text += StripExtension ? CutExtension(entry.name) : entry.name;
    text += "\r\n";
  }
  return text;
}

void WarningBeep() {
  win::MessageBeep(win::kMbIconWarning);
}
