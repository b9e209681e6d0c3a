/*
 * A single-thread event loop for the headless program: any thread may post tasks, add or remove
 * repeating timers, or stop it, all under one mutex, with a condition variable that wakes Run. Run
 * takes every posted task before it looks at timers, then the earliest due timer, and runs each
 * with the lock released, so a task may post work or add and remove timers itself.
 */
#include "commandpost/main_loop.h"

#include <algorithm>
#include <exception>
#include <string>

namespace rp {

void MainLoop::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void MainLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_one();
}

int MainLoop::AddTimer(int intervalMs, Task task) {
  std::lock_guard lock(mutex_);
  // An interval below 1 ms is raised to 1 ms, so 0 or a negative value cannot make the timer run
  // without pause.
  auto interval = std::chrono::milliseconds(std::max(intervalMs, 1));
  timers_.push_back(Timer{nextTimerId_, interval, Clock::now() + interval, std::move(task)});
  wake_.notify_one();
  return nextTimerId_++;
}

void MainLoop::RemoveTimer(int id) {
  std::lock_guard lock(mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
                timers_.end());
}

void MainLoop::Invoke(const Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    if (onError_) onError_(e.what());
  } catch (...) {
    if (onError_) onError_("unknown error");
  }
}

void MainLoop::Run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // Queued tasks come first, so a steady stream of posts delays timers but never loses them.
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      Invoke(task);
      lock.lock();
      continue;
    }
    auto now = Clock::now();
    auto due = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (due != timers_.end() && due->due <= now) {
      // Next run one interval after this one was due, without piling up missed runs.
      due->due = std::max(due->due + due->interval, now);
      // Copied before unlocking, so a RemoveTimer that erases this entry during the run cannot
      // destroy the function being run.
      Task task = due->task;
      lock.unlock();
      Invoke(task);
      lock.lock();
      continue;
    }
    if (due == timers_.end()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, due->due);
    }
  }
}

}  // namespace rp
