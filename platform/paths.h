#pragma once
// Where the suite keeps its state, and where a program or library lives.
#include <string>

namespace rp::platform {

// $RALLYPOINT_HOME, else $XDG_CONFIG_HOME/rallypoint, else ~/.config/rallypoint. Created on demand.
std::string RallypointHome();

// $RALLYPOINT_RUNTIME_DIR, else $XDG_RUNTIME_DIR/rallypoint, else /tmp/rallypoint-$UID. Created on demand.
std::string RuntimeDir();

// Full path of the running program.
std::string ExecutablePath();
// Folder of the running program, with a trailing '/'.
std::string ExecutableDir();
// Full path of the program or shared library that holds the given address (dladdr).
std::string ModulePathOf(const void* address);

// Creates a folder and its parents; throws std::runtime_error on failure.
void MakeDirs(const std::string& path);

// The folder part of a path with a trailing '/', as IncludeTrailingPathDelimiter(ExtractFilePath()).
std::string DirectoryOf(const std::string& path);
std::string IncludeTrailingDelimiter(const std::string& path);
std::string ExcludeTrailingDelimiter(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace rp::platform
