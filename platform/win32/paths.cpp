// Program and module paths through Win32; paths keep Windows separators, and both separators count.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/paths.h"

namespace rp::platform {

namespace {
bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

std::string ModuleFile(HMODULE module) {
  char buf[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameA(module, buf, sizeof buf);
  return n ? std::string(buf, n) : std::string();
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}
}  // namespace

void MakeDirs(const std::string& path) {
  for (size_t pos = 0; pos != std::string::npos;) {
    pos = path.find_first_of("/\\", pos + 1);
    const std::string cur = path.substr(0, pos);
    if (cur.empty() || (cur.size() == 2 && cur[1] == ':')) continue;
    if (!::CreateDirectoryA(cur.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("Unable to create folder " + cur);
  }
}

std::string RallypointHome() {
  const std::string home = EnvOr("RALLYPOINT_HOME", EnvOr("APPDATA", ".") + "\\Rallypoint");
  MakeDirs(home);
  return home;
}

std::string RuntimeDir() {
  const std::string dir = EnvOr("RALLYPOINT_RUNTIME_DIR", EnvOr("TEMP", ".") + "\\Rallypoint");
  MakeDirs(dir);
  return dir;
}

std::string ExecutablePath() { return ModuleFile(nullptr); }

std::string ExecutableDir() { return DirectoryOf(ExecutablePath()); }

std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(address), &module))
    return ModuleFile(module);
  return ExecutablePath();
}

std::string DirectoryOf(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return {};
  return path.substr(0, pos + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && IsDelimiter(path.back())) return path;
  return path + "\\";
}

std::string ExcludeTrailingDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && IsDelimiter(p.back())) p.pop_back();
  return p;
}

bool FileExists(const std::string& path) {
  DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace rp::platform
