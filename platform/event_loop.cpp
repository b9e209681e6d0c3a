/*
 * Runs posted work, repeating timers and readable-descriptor watches on the thread that calls Run
 * or RunPending. One mutex guards the three lists and the stop flag; other threads add under it
 * and then write to an eventfd that wakes a blocked poll. Each RunOnce pass snapshots the
 * descriptors under the lock, polls without it, then takes items one at a time under the lock and
 * runs each with the lock released, so an item may post, add timers or unwatch without deadlocking
 * on the mutex.
 */
#include "platform/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "platform/debug_output.h"

namespace rp::platform {

EventLoop::EventLoop() {
  // Non-blocking so Drain never waits; every Signal adds to the eventfd counter and one read
  // clears it, so many signals before a pass cost a single wake.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventLoop::~EventLoop() { ::close(wakeFd_); }

namespace {
void Signal(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}
void Drain(int fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}
}  // namespace

void EventLoop::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  Signal(wakeFd_);
}

void EventLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  Signal(wakeFd_);
}

bool EventLoop::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

int EventLoop::AddTimer(int intervalMs, Task task) {
  int id;
  {
    std::lock_guard lock(mutex_);
    auto interval = std::chrono::milliseconds(std::max(intervalMs, 1));
    id = nextId_++;
    timers_.push_back(Timer{id, interval, Clock::now() + interval, std::move(task)});
  }
  Signal(wakeFd_);
  return id;
}

void EventLoop::RemoveTimer(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

int EventLoop::WatchReadable(int fd, Task task) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    watches_.push_back(Watch{id, fd, std::move(task)});
  }
  Signal(wakeFd_);
  return id;
}

void EventLoop::Unwatch(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

// An exception is reported and swallowed here, so one failing item neither ends the loop nor keeps
// later items from running.
void EventLoop::Invoke(const Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    if (onError_)
      onError_(e.what());
    else
      DebugOutput(std::string("event loop: ") + e.what());
  } catch (...) {
    if (onError_)
      onError_("unknown error");
    else
      DebugOutput("event loop: unknown error");
  }
}

int EventLoop::RunOnce(Clock::time_point deadline) {
  std::vector<pollfd> fds;
  std::vector<int> watchIds;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return 0;
    if (tasks_.empty()) {
      // With no posted work the wait ends at the earliest timer; queued work makes the deadline
      // now, so poll only checks the descriptors without blocking.
      for (const Timer& t : timers_) deadline = std::min(deadline, t.due);
    } else {
      deadline = Clock::now();
    }
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (const Watch& w : watches_) {
      fds.push_back(pollfd{w.fd, POLLIN, 0});
      watchIds.push_back(w.id);
    }
  }
  // Rounding up turns 0.3 ms left into 1 ms; truncating would give 0 and spin through empty passes
  // until the timer fell due. The one-hour cap keeps the int timeout in range for Run's endless
  // deadline, after which Run simply starts another pass.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  int timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 60 * 60 * 1000));
  if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "poll");
  if (fds[0].revents & POLLIN) Drain(wakeFd_);

  int ran = 0;
  // Posted work before timers, as each item may post more; every timer runs at most once a pass so
  // readable descriptors get their turn. Items are looked up again under the lock, since an
  // earlier one may have removed them.
  std::vector<int> timersRun;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return ran;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else {
        auto now = Clock::now();
        Timer* due = nullptr;
        for (Timer& t : timers_)
          if (t.due <= now && std::find(timersRun.begin(), timersRun.end(), t.id) == timersRun.end() &&
              (!due || t.due < due->due))
            due = &t;
        if (!due) break;
        // Next run one interval after this one was due, without piling up missed runs.
        due->due = std::max(due->due + due->interval, now);
        timersRun.push_back(due->id);
        task = due->task;
      }
    }
    Invoke(task);
    ++ran;
  }
  // fds[0] is the wake eventfd, so fds[i] belongs to watchIds[i - 1]; hang-ups and errors also run
  // the task, which must read or unwatch.
  for (size_t i = 1; i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return ran;
      auto w = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& x) { return x.id == watchIds[i - 1]; });
      if (w == watches_.end()) continue;
      task = w->task;
    }
    Invoke(task);
    ++ran;
  }
  return ran;
}

void EventLoop::Run() {
  while (!Stopped()) RunOnce(Clock::time_point::max());
}

int EventLoop::RunPending(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  int ran = 0;
  do {
    ran += RunOnce(deadline);
  } while (ran == 0 && !Stopped() && Clock::now() < deadline);
  return ran;
}

}  // namespace rp::platform
