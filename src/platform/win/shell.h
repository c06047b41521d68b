// The shell's open operation: hands a document or a link (such as a "mailto:" text) to the
// desktop's default program for it.
#pragma once

#include <functional>
#include <string>

namespace win {

using ShellOpenHandler = std::function<bool(const std::string& target)>;

// Starts `xdg-open target` detached, with the target as one argument (no shell sees it).
// Returns whether the opener could be started; what it does with the target is not awaited.
bool shellOpenWithDesktop(const std::string& target);

// Opens `target` through the installed handler (the desktop one unless replaced).
bool ShellExecuteOpen(const std::string& target);

// Replaces the handler (tests record the targets); an empty handler restores the desktop one.
// Returns the previous handler.
ShellOpenHandler setShellOpenHandler(ShellOpenHandler handler);

}  // namespace win
