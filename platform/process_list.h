#pragma once
// Running processes and the own process's tracer, as the ToolHelp process snapshot and
// IsDebuggerPresent.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rp::platform {

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;  // the program's file name (up to 15 characters, as the system keeps it)
};

// Every process the caller may see; an unreadable one is left out.
std::vector<ProcessEntry> ListProcesses();
struct MemoryRegion {
  uint64_t start = 0;
  uint64_t size = 0;
};
// The read-only executable mappings of a file in this process (its code), in address order.
std::vector<MemoryRegion> OwnCodeRegions(const std::string& path);

// The process id of the debugger (tracer) attached to this process, 0 for none, -1 when unknown.
int TracerProcessId();

}  // namespace rp::platform
