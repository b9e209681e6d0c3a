#pragma once
// linkwire's debug log: every text goes to the system debug output; texts of a level above 0 are
// also appended to the log file beside the library ("linkwire.log"), one line each, prefixed with
// the local time. A failure to write never reaches the caller.
#include <string>

namespace rp::linkwire {

// The log file; empty (the default) writes no file.
void SetLogFile(const std::string& path);
const std::string& LogFile();

void DebugLog(int level, const std::string& text);

// One line per debug output for the exports: "LINKWIRE: " and the export's name.
void ExportDebugLine(const char* exportName);

}  // namespace rp::linkwire
