#pragma once
// Waiting for changes in one folder (not its sub-folders), as the folder change notifications with
// the file-name and last-write filters. Built on inotify.
#include <stdexcept>
#include <string>

namespace rp::platform {

class FolderWatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FolderChange { Changed, TimedOut, Stopped, Failed };

// Watches one folder from construction on: a file created, deleted, renamed or written there
// counts as a change. Changes between two waits are not lost; several count as one.
class FolderWatch {
 public:
  // Throws FolderWatchError "Unable to watch folder <path>: <system message>".
  explicit FolderWatch(const std::string& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits up to timeoutMs (negative: forever). Failed when the folder itself went away or the
  // wait broke (LastError() tells why); Stopped once Stop() was called, now and in every later wait.
  FolderChange Wait(int timeoutMs);
  // Ends a Wait in another thread; safe from any thread.
  void Stop();
  const std::string& Folder() const { return folder_; }
  const std::string& LastError() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
  int inotify_ = -1;
  int stop_ = -1;
};

}  // namespace rp::platform
