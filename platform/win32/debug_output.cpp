// The system debug output (OutputDebugString), plus the capture hook of the Linux side.
#include <windows.h>

#include <mutex>

#include "platform/debug_output.h"

namespace rp::platform {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_hook;
}  // namespace

void DebugOutput(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  if (hook) hook(text);
  ::OutputDebugStringA(text.c_str());
}

std::function<void(const std::string&)> SetDebugOutputHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_mutex);
  std::swap(g_hook, hook);
  return hook;
}

}  // namespace rp::platform
