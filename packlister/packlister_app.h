#pragma once
// The archive program: copies the entries of a PFF archive, all or those matching a mask, into
// files of the current directory.
#include <ostream>
#include <string>
#include <vector>

namespace rp {

// Runs the program on its arguments (without the program name); writes its lines to `out`, the
// note that a mask matched nothing to `err`, and returns the exit code.
int RunPacklister(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The path an entry name is written to, relative to the current directory: '\' becomes '/'.
// Throws std::runtime_error for a name that is absolute or climbs out with "..".
std::string SafeEntryPath(const std::string& entryName);

}  // namespace rp
