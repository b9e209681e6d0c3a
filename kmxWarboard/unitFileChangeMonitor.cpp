/*
 * Watches one game folder on its own thread and posts the given task to the main thread for each
 * change the folder watch reports, until the watch is stopped or fails. FileAgeOf and
 * FileOpenForWriting let callers tell whether a file changed and whether another process still has
 * it open for writing.
 */
#include "kmxWarboard/unitFileChangeMonitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

#include "platform/debug_output.h"

namespace rp {

int64_t FileAgeOf(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined has age 0.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The modification time in nanoseconds.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

FileWriters FileOpenForWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileWriters::Missing : FileWriters::Unknown;
  FileWriters answer = FileWriters::Unknown;
  // On Linux a read lease cannot be taken while any process has the file open for writing; when it
  // is taken, it is released at once.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    answer = FileWriters::None;
  } else if (errno == EAGAIN) {
    answer = FileWriters::Writing;
  }
  ::close(fd);
  return answer;
}

TFileChangeMonitorThread::TFileChangeMonitorThread(std::string folder, int32_t game, std::function<void(Task)> post,
                                                   Task onChange)
    : folder_(std::move(folder)), game_(game), post_(std::move(post)), onChange_(std::move(onChange)),
      watch_(folder_) {
  // Records the current age of scores.txt before the thread starts.
  LastAge = FileAgeOf(folder_ + "/scores.txt");
  thread_ = std::thread([this] { Run(); });
}

TFileChangeMonitorThread::~TFileChangeMonitorThread() {
  // Stopping the watch makes Wait return Stopped, so Run ends and the join cannot block forever.
  watch_.Stop();
  if (thread_.joinable()) thread_.join();
}

void TFileChangeMonitorThread::Run() {
  for (;;) {
    switch (watch_.Wait(kWaitMs)) {
      case platform::FolderChange::Changed:
        // Run calls nothing itself; the change is handled by the task wherever post_ runs it.
        post_(onChange_);
        break;
      case platform::FolderChange::TimedOut:
        break;
      case platform::FolderChange::Stopped:
        running_ = false;
        return;
      case platform::FolderChange::Failed: {
        // The wait's result as the system gives it for a failed wait.
        char code[16];
        std::snprintf(code, sizeof code, "%08X", 0xFFFFFFFFu);
        platform::DebugOutput(code);
        running_ = false;
        return;
      }
    }
  }
}

}  // namespace rp
