#pragma once
// Whole-file reads and atomic whole-file writes: a failed write leaves the old file as it was.
#include <string>

namespace rp::platform {

// Throws std::runtime_error naming the file when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes an unnamed temporary file beside the target (a named "NAME.tmp.PID.TID" where the file
// system has none), flushes it and renames it over the target. Temporary files of writers that
// were killed are removed on the next write.
// mode: the permissions of the new file (before the umask); 0600 for files holding secrets.
void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// An exclusive advisory lock on a lock file, held for the object's lifetime; serialises
// read-change-write cycles between processes.
class FileLock {
 public:
  explicit FileLock(const std::string& lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace rp::platform
