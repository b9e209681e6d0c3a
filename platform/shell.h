#pragma once
// Handing files and web addresses to the desktop, as ShellExecute "open" and notepad.
#include <string>

namespace rp::platform {

// Opens a file, folder or web address with the desktop's default program: the command in
// RALLYPOINT_OPEN (words split at blanks, the target appended), else xdg-open. Does not wait for
// the program. Returns false when it could not be started.
bool ShellOpen(const std::string& target);
// Opens a text file in the user's editor: $VISUAL, else $EDITOR, else like ShellOpen.
bool OpenInEditor(const std::string& path);

}  // namespace rp::platform
