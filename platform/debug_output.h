#pragma once
// Stand-in for the system debug output: stderr when RALLYPOINT_DEBUG=1, plus a hook tests capture.
#include <functional>
#include <string>

namespace rp::platform {

void DebugOutput(const std::string& text);
// Replaces the capture hook; an empty function removes it. Returns the previous hook.
std::function<void(const std::string&)> SetDebugOutputHook(std::function<void(const std::string&)> hook);

}  // namespace rp::platform
