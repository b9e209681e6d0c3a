/*
 * Finds the suite's state folders from environment variables with fixed fallbacks, locates the
 * running program through /proc/self/exe and a loaded module through dladdr, and works on
 * '/'-separated path text. RallypointHome and RuntimeDir create the folder they return through
 * MakeDirs on every call; ExecutableDir builds on DirectoryOf. No function keeps state between
 * calls.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace rp::platform {
namespace {

// A variable that is unset and one set to the empty string both give the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string Ensure(const std::string& dir) {
  MakeDirs(dir);
  return dir;
}

}  // namespace

void MakeDirs(const std::string& path) {
  if (path.empty()) return;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps past a leading '/', so "/a/b" creates "/a" and then "/a/b". The
    // last pass finds npos and takes the whole path, which ends the loop.
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    // A folder that already exists is accepted, so repeated calls do no harm; new folders get mode
    // 0700.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("Unable to create folder " + cur + ": " + std::strerror(errno));
    }
  }
}

std::string RallypointHome() {
  const char* home = std::getenv("RALLYPOINT_HOME");
  if (home && *home) return Ensure(home);
  // With neither variable set this gives /tmp/.config/rallypoint.
  std::string xdg = EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/tmp") + "/.config");
  return Ensure(xdg + "/rallypoint");
}

std::string RuntimeDir() {
  const char* rt = std::getenv("RALLYPOINT_RUNTIME_DIR");
  if (rt && *rt) return Ensure(rt);
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return Ensure(std::string(xdg) + "/rallypoint");
  // The user id in the name keeps each user's folder apart under the shared /tmp.
  return Ensure("/tmp/rallypoint-" + std::to_string(::getuid()));
}

std::string ExecutablePath() {
  char buf[4096];
  // readlink does not terminate its text, so n alone bounds the string; a failure or an empty link
  // gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// An empty ExecutablePath has no '/', so this is empty too.
std::string ExecutableDir() { return DirectoryOf(ExecutablePath()); }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) && info.dli_fname) {
    char resolved[4096];
    // Gives the canonical path when it resolves, else the name dladdr reported; an address in no
    // module gives the running program's path.
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
  }
  return ExecutablePath();
}

std::string DirectoryOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return {};
  // Keeps the '/', so "/usr/bin/x" gives "/usr/bin/"; a bare name gives empty.
  return path.substr(0, pos + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string ExcludeTrailingDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links; a folder or a missing path gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace rp::platform
