/*
 * Reads whole files and replaces them atomically: WriteFileAtomic writes the new bytes to a
 * temporary file in the target's folder, flushes it to disk and renames it over the target, so
 * readers see either the old or the new contents. The temporary is unnamed where the file system
 * allows, otherwise named after the path, process id and thread id, and named ones whose process
 * is gone are deleted at the start of the next write. FileLock holds a blocking exclusive flock on
 * a separate lock file.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace rp::platform {

namespace {

constexpr const char* kTempInfix = ".tmp.";

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

// 0, or the error number.
int WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  // Loops because write may take fewer bytes than asked or be interrupted; the fsync makes the
  // data durable before the rename publishes it.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

std::string TempName(const std::string& path) {
  // Both process and thread id, so two threads of one process writing the same file never share a
  // temporary name.
  return path + kTempInfix + std::to_string(::getpid()) + "." + std::to_string(::gettid());
}

// The temporary files a killed writer left beside the file ("NAME.tmp.PID[.TID]" of a process
// that is gone) go when the file is next written.
void RemoveStaleTemps(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTempInfix;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    long pid = 0;
    size_t i = 0;
    // Reads only digits and stops once the value reaches 2^30, so it cannot overflow;
    // a.ini.tmp.1234.1240 gives 1234, while a.ini.tmp.12ab is skipped because 'a' is not a dot.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && pid < 1L << 30; ++i) pid = pid * 10 + (rest[i] - '0');
    if (i == 0 || (i < rest.size() && rest[i] != '.') || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still run
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
  RemoveStaleTemps(path);
  const std::string tmp = TempName(path);
  size_t slash = path.find_last_of('/');
  // The folder without its trailing slash, or "/" for a file at the root, because O_TMPFILE opens
  // the folder itself.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

  // An unnamed file gets a name only once it is complete, so a writer killed before that leaves
  // nothing behind; file systems without O_TMPFILE get a named temporary file.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) Fail("Cannot create file", path, errno);
  }
  // WriteAll returns the error instead of throwing, so the descriptor is closed and any named
  // temporary removed before the exception.
  if (int err = WriteAll(fd, bytes)) {
    ::close(fd);
    if (!unnamed) ::unlink(tmp.c_str());
    Fail("Cannot write file", path, err);
  }
  if (unnamed) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Gives the unnamed file the temporary name through its /proc entry; this has to happen before
    // close, while the descriptor still reaches the file.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int err = errno;
      if (err == EEXIST) {  // a thread of a process with a recycled id left it: replace it
        ::unlink(tmp.c_str());
        err = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      }
      if (err != 0) {
        ::close(fd);
        Fail("Cannot write file", path, err);
      }
    }
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    Fail("Cannot write file", path, err);
  }
  // rename swaps the target in one step; when it fails the temporary is removed and the target
  // stays as it was.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    Fail("Cannot replace file", path, err);
  }
}

FileLock::FileLock(const std::string& lockPath) {
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("Cannot open lock file \"" + lockPath + "\". " + std::strerror(errno));
  // Blocks until the lock is held, retrying when a signal interrupts; the lock file is created if
  // missing and stays in place after the lock is released.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd_);
      throw std::runtime_error("Cannot lock \"" + lockPath + "\". " + std::strerror(err));
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace rp::platform
