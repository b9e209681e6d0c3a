// linkwire's level-filtered log.
#include "linkwire/linkwire_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/debug_output.h"

namespace rp::linkwire {

namespace {

// Never destroyed: the posting thread may log while the process exits.
std::mutex& LogLock() {
  // Heap-allocated and never deleted, so no static destructor runs at exit. The function-local
  // static is initialised exactly once, even when the first calls come from several threads at the
  // same time.
  static auto* lock = new std::mutex;
  return *lock;
}

std::string& LogPath() {
  static auto* path = new std::string;
  return *path;
}

// Names from the network end up in log texts: control characters could forge lines.
std::string OneLine(const std::string& text) {
  // Works on a copy and turns each CR and LF into a space, so one call always writes one file
  // line. For example, "a\nb" becomes "a b".
  std::string out = text;
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

void SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(LogLock());
  LogPath() = path;
}

const std::string& LogFile() { return LogPath(); }

void DebugLog(int level, const std::string& text) {
  platform::DebugOutput(text);
  // Level 0 and below stop here, after the debug output.
  if (level <= 0) return;
  std::lock_guard<std::mutex> guard(LogLock());
  // The path is read under the same lock that SetLogFile takes. The file is opened and closed on
  // each call, so a new path applies from the next line on.
  if (LogPath().empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + ": " + OneLine(text) + "\n";
  const int fd = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
    // errno is saved before close can change it. A failed open or a short write is reported only
    // to the debug output.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    platform::DebugOutput("LINKWIRE.DLL.DebugLog.Error: " + std::string(std::strerror(error)));
    return;
  }
  ::close(fd);
}

void ExportDebugLine(const char* exportName) { platform::DebugOutput(std::string("LINKWIRE: ") + exportName); }

}  // namespace rp::linkwire
