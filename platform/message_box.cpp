// SystemMessageBox: a command, a program of ours, or the debug output.
#include "platform/message_box.h"

#include <cstdlib>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace rp::platform {

namespace {

// Information and Warning have their own words; Error, and any other value, gives "error".
const char* IconWord(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Information: return "information";
    case MessageBoxIcon::Warning: return "warning";
    case MessageBoxIcon::Error: break;
  }
  return "error";
}

// Gives true once the program has started and the wait has returned. A failure to start or wait is
// written to the debug output and gives false, so the caller can fall back.
bool RunAndWait(std::vector<std::string> args) {
  try {
    Process process = Process::Start(args);
    process.Wait(-1);
    return true;
  } catch (const std::exception& e) {
    DebugOutput(std::string("SystemMessageBox: ") + e.what());
    return false;
  }
}

}  // namespace

void SystemMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon,
                      const void* callerModule) {
  if (const char* command = std::getenv("RALLYPOINT_MESSAGEBOX"); command && *command) {
    auto args = SplitCommandLine(command);
    args.push_back(caption);
    args.push_back(text);
    // When the command is set but cannot be run, the box goes straight to the debug output; the
    // rpmessagebox programs are not tried.
    if (RunAndWait(args)) return;
  } else if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) {
    std::vector<std::string> places;
    // The caller's folder is tried first, then the running program's folder, and only files that
    // exist are started.
    if (callerModule) places.push_back(DirectoryOf(ModulePathOf(callerModule)) + "rpmessagebox");
    places.push_back(ExecutableDir() + "rpmessagebox");
    for (const auto& program : places) {
      if (FileExists(program) && RunAndWait({program, "--icon", IconWord(icon), caption, text})) return;
    }
  }
  DebugOutput(caption + ": " + text);
}

}  // namespace rp::platform
