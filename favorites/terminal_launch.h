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

// Loads the game table as the terminal modes start and checks that the chosen game has a row;
// prints the reason and returns the exit code when not, else 0.
int LoadGameTableForTerminal(const std::vector<std::string>& args, int game);

}  // namespace rp
