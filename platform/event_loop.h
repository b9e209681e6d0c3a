#pragma once
// The loop of a program's main thread when no window toolkit runs one: work posted from any
// thread, repeating timers and readable descriptors (a signal watch, standard input) all run on
// the thread that runs the loop, one item at a time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rp::platform {

class EventLoop {
 public:
  using Task = std::function<void()>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Post and Stop may be called from any thread; Stop before Run makes Run return at once.
  void Post(Task task);
  void Stop();
  bool Stopped() const;

  // A repeating timer; its first run is one interval from now. Returns its id.
  int AddTimer(int intervalMs, Task task);
  void RemoveTimer(int id);

  // Runs task on the loop thread whenever fd is readable (the task must read, or unwatch).
  // Returns the watch id. Called on the loop thread or before the loop runs.
  int WatchReadable(int fd, Task task);
  void Unwatch(int id);

  // Runs posted work, timers and watches on the calling thread until Stop.
  void Run();
  // Runs everything due now; when nothing is, waits up to timeout for the first item. Returns how
  // many items ran.
  int RunPending(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

  // An exception from an item goes to this handler and the loop goes on; without a handler it goes
  // to the debug output.
  void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    int id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
    Task task;
  };
  struct Watch {
    int id;
    int fd;
    Task task;
  };
  // Waits until something is due or the deadline passes, then runs what is due.
  int RunOnce(Clock::time_point deadline);
  void Invoke(const Task& task);

  mutable std::mutex mutex_;
  int wakeFd_ = -1;
  std::deque<Task> tasks_;
  std::vector<Timer> timers_;
  std::vector<Watch> watches_;
  int nextId_ = 1;
  bool stopped_ = false;
  std::function<void(const std::string&)> onError_;
};

}  // namespace rp::platform
