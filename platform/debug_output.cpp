/*
 * Sends debug text to an optional capture hook and, when RALLYPOINT_DEBUG is exactly "1", to
 * stderr.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rp::platform {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_hook;
}  // namespace

void DebugOutput(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_mutex);
    // The hook is copied under the lock and called outside it, so a hook may call DebugOutput or
    // SetDebugOutputHook without deadlocking.
    hook = g_hook;
  }
  if (hook) hook(text);
  // The variable is read on every call, so changing it takes effect at once.
  const char* on = std::getenv("RALLYPOINT_DEBUG");
  if (on && std::strcmp(on, "1") == 0) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

std::function<void(const std::string&)> SetDebugOutputHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_mutex);
  // After the swap, the parameter holds the old hook, which is returned.
  std::swap(g_hook, hook);
  return hook;
}

}  // namespace rp::platform
