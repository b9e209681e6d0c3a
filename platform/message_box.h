#pragma once
// A message box for code that runs inside a game (the network stub), as MessageBox over the
// desktop window, system-modal: the call waits until the box is closed.
//
// RALLYPOINT_MESSAGEBOX names a command that gets the caption and the text as two more arguments
// (tests record them); otherwise, with a display, the small Qt program rpmessagebox (found beside
// the calling module, then beside the program) shows the box; without a display, or when no
// program can be started, caption and text go to the debug output.
#include <string>

namespace rp::platform {

enum class MessageBoxIcon { Information, Warning, Error };

// `callerModule`: an address inside the calling library, to find rpmessagebox beside it.
void SystemMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon,
                      const void* callerModule = nullptr);

}  // namespace rp::platform
