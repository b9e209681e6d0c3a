#pragma once
// wardencfg without a window: the game words of the command line and the options for shells,
// servers and headless machines.
#include <string>
#include <vector>

namespace rp::wardencfg {

struct TTerminalOptions {
  std::string command;  // "", "--status", "--install-all", "--lookup", "--update", "--test"
  bool beta = false;
  bool yes = false;
  std::vector<std::string> words;  // the words without "--"
};

// Throws std::invalid_argument for an unknown option.
TTerminalOptions ParseTerminalOptions(const std::vector<std::string>& args);
// True when an option asks for the terminal whatever the display.
bool IsTerminalCommand(const TTerminalOptions& options);

// Runs the options (or the game words) on the console; the exit code.
int RunTerminal(const TTerminalOptions& options);

extern const char* const kUsage;

}  // namespace rp::wardencfg
