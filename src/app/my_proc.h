// MyProc: the general procedures of the program: version text of a program file, removing a
// window's caption, listing the files of a folder, and the warning sound.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

// Window style bits, with the values the program's windows were designed with.
inline constexpr uint32_t kWsCaption = 0x00C00000;  // title bar (border and dialog frame)
inline constexpr uint32_t kWsSysMenu = 0x00080000;
inline constexpr uint32_t kWsThickFrame = 0x00040000;
inline constexpr uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr uint32_t kWsVisible = 0x10000000;

// The file version of a program file as "a.b.c.d" (each part an unsigned 16-bit number):
// "0.0.0.0" when the file carries no version information, "" when its root block cannot be
// read.
std::string GetFileVersionText(const std::string& FileName);

// The window's style as the platform's style bits.
uint32_t windowStyle(const QWidget* window);

// Clears (Hide true) or sets the caption of a top-level window, keeping its client size and
// place, and returns the new style.
uint32_t HideCaption(QWidget* Handle, bool Hide);

// The names of the entries of Folder (which ends with "/") matching Mask, each followed by
// CR LF, in the order the file system gives them; plain directories are left out. Empty when
// nothing matches or the folder cannot be searched.
std::string ListFiles(const std::string& Folder, const std::string& Mask, bool StripExtension);

// FileName without its last "." and what follows it.
std::string CutExtension(const std::string& FileName);

// The system's warning sound, played before an unexpected failure is reported.
void WarningBeep();
