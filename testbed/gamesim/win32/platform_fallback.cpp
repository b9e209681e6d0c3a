// The few platform functions the Windows stand-in needs, for builds without the Win32 platform
// library (rp_platform_win32, windows/platform.cmake); once that is there it is used instead.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace rp::platform {

namespace {
bool IsDelimiter(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file throws rather than returning empty, so callers can tell an absent
  // file from an empty one.
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\".");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned) {
  // The temporary name is unique per process and thread, so two writers of the same file never
  // share a temporary.
  std::string tmp = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetCurrentThreadId());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing before the check makes write errors show on the stream; on failure the temporary is
    // removed and nothing at path changes.
    out.flush();
    if (!out) {
      DeleteFileA(tmp.c_str());
      throw std::runtime_error("Cannot write file \"" + path + "\".");
    }
  }
  // The rename replaces any existing file, so readers see either the old contents or the new,
  // never a partial write.
  if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(tmp.c_str());
    throw std::runtime_error("Cannot write file \"" + path + "\".");
  }
}

FileLock::FileLock(const std::string& lockPath) {
  HANDLE h = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open lock file \"" + lockPath + "\".");
  OVERLAPPED o{};
  // Exclusively locks one byte at offset 0; without the fail-immediately flag the call waits until
  // no other holder has it.
  LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o);
  // The handle is kept in the int field fd_ and cast back in the destructor.
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
}

FileLock::~FileLock() {
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  OVERLAPPED o{};
  UnlockFileEx(h, 0, 1, 0, &o);
  CloseHandle(h);
}

void MakeDirs(const std::string& path) {
  for (size_t pos = 0; pos != std::string::npos;) {
    // Creates every prefix in turn at each delimiter: "C:\a\b" tries "C:" (skipped as a bare
    // drive), then "C:\a", then "C:\a\b". Folders that already exist are not errors.
    pos = path.find_first_of("/\\", pos + 1);
    std::string cur = path.substr(0, pos);
    if (cur.empty() || (cur.size() == 2 && cur[1] == ':')) continue;
    if (!CreateDirectoryA(cur.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("Unable to create folder " + cur);
  }
}

std::string RallypointHome() {
  const char* v = std::getenv("RALLYPOINT_HOME");
  // RALLYPOINT_HOME wins only when set and non-empty; otherwise the folder is Rallypoint under
  // APPDATA, or under the current folder if APPDATA is unset.
  std::string home = v && *v ? v : std::string(std::getenv("APPDATA") ? std::getenv("APPDATA") : ".") + "\\Rallypoint";
  MakeDirs(home);
  return home;
}

std::string ExecutableDir() {
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // Uses the n characters written; DirectoryOf keeps the trailing delimiter.
  return DirectoryOf(std::string(buf, n));
}

std::string DirectoryOf(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  // A path with no delimiter has no folder part and gives an empty string.
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  return !path.empty() && IsDelimiter(path.back()) ? path : path + "\\";
}

std::string ExcludeTrailingDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && IsDelimiter(p.back())) p.pop_back();
  return p;
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // A directory at the path counts as no file.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace rp::platform
