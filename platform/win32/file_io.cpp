// Whole-file reads and writes through Win32: a temporary file beside the target, flushed, then
// moved over it in one step, so a failed write leaves the old file.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_io.h"

namespace rp::platform {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\".");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned) {
  const std::string tmp = path + ".tmp." + std::to_string(::GetCurrentProcessId()) + "." +
                          std::to_string(::GetCurrentThreadId());
  HANDLE h = ::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot create file \"" + tmp + "\".");
  DWORD written = 0;
  bool ok = bytes.empty() || (::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                              written == bytes.size());
  ok = ::FlushFileBuffers(h) && ok;
  ::CloseHandle(h);
  if (!ok || !::MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(tmp.c_str());
    throw std::runtime_error("Cannot write file \"" + path + "\".");
  }
}

FileLock::FileLock(const std::string& lockPath) {
  HANDLE h = ::CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open lock file \"" + lockPath + "\".");
  OVERLAPPED o{};
  ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o);
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
}

FileLock::~FileLock() {
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  OVERLAPPED o{};
  ::UnlockFileEx(h, 0, 1, 0, &o);
  ::CloseHandle(h);
}

}  // namespace rp::platform
