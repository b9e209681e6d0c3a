#pragma once
// The pageforge command for hosts: import the score processor's "_stats.csv" into a database and
// render a template over a query, without a window.
#include <iosfwd>
#include <string>
#include <vector>

namespace rp::pageforge {

extern const char* const kCommandUsage;

// Runs the command with its arguments (without the program name); messages go to out and err.
// Returns the exit code: 0, or 1 for any error.
int RunPageforgeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rp::pageforge
