#pragma once
// The join and launch commands of the terminal mode: --join, --start, --make-startup and
// --send-link run the same sequences as the window's actions.
#include <string>
#include <vector>

namespace rp {

// True when the arguments ask for one of these commands.
bool IsLaunchCommand(const std::vector<std::string>& args);
// Runs it; the exit code.
int RunLaunchCommand(const std::vector<std::string>& args);
extern const char* const kLaunchUsage;

}  // namespace rp
