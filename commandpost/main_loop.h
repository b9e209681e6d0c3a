#pragma once
// The headless program's main thread: work handed to "the main thread" (posted tasks, repeating
// timers such as the game-cycle timer) runs here, one item at a time, until Stop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace rp {

class MainLoop {
 public:
  using Task = std::function<void()>;

  // Both may be called from any thread.
  void Post(Task task);
  void Stop();

  // A repeating timer; its first run is one interval from now. Returns its id.
  int AddTimer(int intervalMs, Task task);
  void RemoveTimer(int id);

  // Runs tasks and timers on the calling thread until Stop. An exception from a task goes to the
  // error handler (the default ignores it) and the loop goes on.
  void Run();
  void SetErrorHandler(std::function<void(const std::string&)> handler) { onError_ = std::move(handler); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    int id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
    Task task;
  };
  void Invoke(const Task& task);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<Timer> timers_;
  int nextTimerId_ = 1;
  bool stopped_ = false;
  std::function<void(const std::string&)> onError_;
};

}  // namespace rp
