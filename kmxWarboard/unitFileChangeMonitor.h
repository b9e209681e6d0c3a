#pragma once
// TFileChangeMonitorThread: watches one game folder (not its sub-folders) for file-name and
// last-write changes in waits of 1000 ms and hands each change to the main thread. It remembers the
// age of the folder's "scores.txt" so that only a newer report counts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/folder_watch.h"

namespace rp {

class TFileChangeMonitorThread {
 public:
  using Task = std::function<void()>;
  // post runs a task on the main thread; onChange runs there for every change.
  // Throws platform::FolderWatchError when the folder cannot be watched.
  TFileChangeMonitorThread(std::string folder, int32_t game, std::function<void(Task)> post, Task onChange);
  // Stops the wait and joins the thread.
  ~TFileChangeMonitorThread();
  TFileChangeMonitorThread(const TFileChangeMonitorThread&) = delete;
  TFileChangeMonitorThread& operator=(const TFileChangeMonitorThread&) = delete;

  const std::string& Folder() const { return folder_; }  // without a trailing '/'
  int32_t Game() const { return game_; }
  bool Running() const { return running_; }

  // The age of "scores.txt" last seen (main thread only); 0 when it was missing.
  int64_t LastAge = 0;

  static constexpr int kWaitMs = 1000;

 private:
  void Run();
  std::string folder_;
  int32_t game_;
  std::function<void(Task)> post_;
  Task onChange_;
  platform::FolderWatch watch_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The age of a file (its modification time in nanoseconds), 0 when it is missing.
int64_t FileAgeOf(const std::string& path);

// Whether some process holds the file open for writing: asked with a read lease, which the system
// refuses while a writer has the file open. Unknown where no lease can be had (another owner, a
// file system without leases); Missing when the file is not there.
enum class FileWriters { None, Writing, Unknown, Missing };
FileWriters FileOpenForWriting(const std::string& path);

}  // namespace rp
