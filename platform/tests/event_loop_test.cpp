/*
 * Exercises EventLoop: posted tasks, timers, readable descriptors and a SignalWatch descriptor run
 * their callbacks on the thread that runs the loop. An exception thrown by a task goes to the
 * error handler instead of ending the loop. RunPending runs ready work without Run, waiting up to
 * the given time.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/event_loop.h"
#include "platform/signal_watch.h"

namespace rp::platform {
namespace {

TEST(EventLoop, RunsPostedTasksAndTimersOnItsOwnThread) {
  EventLoop loop;
  std::thread::id loopThread;
  std::vector<std::thread::id> seen;
  int ticks = 0;
  bool postedRan = false;
  std::string error;
  loop.SetErrorHandler([&](const std::string& e) { error = e; });
  loop.AddTimer(1, [&] {
    seen.push_back(std::this_thread::get_id());
    // At the third tick a throwing task is posted; the loop must keep going and pass its message
    // to the error handler.
    if (++ticks == 3) loop.Post([&] { throw std::runtime_error("task failed"); });
    // Both conditions are required because the poster thread may post late.
    if (ticks >= 4 && postedRan) loop.Stop();
  });
  std::thread poster([&] {
    loop.Post([&] {
      seen.push_back(std::this_thread::get_id());
      postedRan = true;
    });
  });
  std::thread runner([&] {
    loopThread = std::this_thread::get_id();
    loop.Run();
  });
  poster.join();
  runner.join();
  EXPECT_GE(ticks, 4);
  // One entry per tick plus the other thread's task; the throwing task records nothing.
  EXPECT_EQ(seen.size(), static_cast<size_t>(ticks) + 1);
  for (auto id : seen) EXPECT_EQ(id, loopThread);
  EXPECT_EQ(error, "task failed");
}

TEST(EventLoop, RemovedTimerNeverRunsAndStopFromAnotherThreadEndsTheLoop) {
  EventLoop loop;
  bool ran = false;
  int timer = loop.AddTimer(1, [&] { ran = true; });
  loop.RemoveTimer(timer);
  // Stop may happen before Run starts, and Run must still return.
  std::thread stopper([&] { loop.Stop(); });
  loop.Run();
  stopper.join();
  EXPECT_FALSE(ran);
}

TEST(EventLoop, WatchedDescriptorsAndSignalsRunOnTheLoopAndPendingWorkRunsWithoutRun) {
  EventLoop loop;
  SignalWatch signals({SIGUSR1});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read;
  int signal = 0;
  int pipeWatch = loop.WatchReadable(fds[0], [&] {
    char c;
    if (::read(fds[0], &c, 1) == 1) read += c;
  });
  loop.WatchReadable(signals.Fd(), [&] { signal = signals.Read(); });
  EXPECT_EQ(loop.RunPending(), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(loop.RunPending(std::chrono::milliseconds(2000)), 1);
  EXPECT_EQ(read, "x");
  ::raise(SIGUSR1);
  EXPECT_EQ(loop.RunPending(std::chrono::milliseconds(2000)), 1);
  EXPECT_EQ(signal, SIGUSR1);
  // After Unwatch the byte y stays unread, so read remains "x" below.
  loop.Unwatch(pipeWatch);
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  bool posted = false;
  std::thread([&] { loop.Post([&] { posted = true; }); }).join();
  EXPECT_EQ(loop.RunPending(std::chrono::milliseconds(2000)), 1);
  EXPECT_TRUE(posted);
  EXPECT_EQ(read, "x");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace rp::platform
