#pragma once
// The options every program of the suite understands, handled by one line at the top of main:
//   --version    prints the program's name and version (from its version block) and exits
//   --data DIR   the program's data folder (see data_folder.h); removed from argv
#include <string>

namespace rp::platform {

// Handles and removes the common options from argc/argv before the program parses the rest.
// Exits the process after --version, and with 64 (usage) when --data lacks its folder.
void HandleCommonOptions(int& argc, char** argv);

// The --version text of a program file: "<name> <FileVersion>", its description and copyright.
std::string VersionText(const std::string& programPath);

}  // namespace rp::platform
