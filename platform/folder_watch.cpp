#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/paths.h"

namespace rp::platform {

namespace {
// File names and last writes of the folder's own entries; the sub-folders' contents are not seen
// because inotify watches one folder only.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                           IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

FolderWatch::FolderWatch(const std::string& folder) : folder_(ExcludeTrailingDelimiter(folder)) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) throw FolderWatchError("Unable to watch folder " + folder_ + ": " + std::strerror(errno));
  if (::inotify_add_watch(inotify_, folder_.c_str(), kMask | IN_ONLYDIR) < 0) {
    int err = errno;
    ::close(inotify_);
    throw FolderWatchError("Unable to watch folder " + folder_ + ": " + std::strerror(err));
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0) {
    int err = errno;
    ::close(inotify_);
    throw FolderWatchError("Unable to watch folder " + folder_ + ": " + std::strerror(err));
  }
}

FolderWatch::~FolderWatch() {
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

void FolderWatch::Stop() {
  uint64_t one = 1;
  ssize_t n = ::write(stop_, &one, sizeof one);
  (void)n;
}

FolderChange FolderWatch::Wait(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    int r = ::poll(fds, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return FolderChange::Failed;
    }
    // The stop flag stays set (the eventfd is not read), so every later wait ends at once too.
    if (fds[0].revents & POLLIN) return FolderChange::Stopped;
    if (r == 0) return FolderChange::TimedOut;
    // Drain everything queued: changes since the last wait count as one.
    bool changed = false, gone = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
        else changed = true;  // an overflow also means something changed
        p += sizeof(inotify_event) + e->len;
      }
    }
    if (gone) {
      error_ = "The folder " + folder_ + " was removed or moved";
      return FolderChange::Failed;
    }
    if (changed) return FolderChange::Changed;
  }
}

}  // namespace rp::platform
