/*
 * Runs two MainLoop checks, with every callback sharing stack state by reference. The first runs a
 * 1 ms timer and a task posted from another thread, and sends one throwing task to the error
 * handler. All of these must run on the thread inside Run. The second has Stop called from a
 * second thread to end Run, and a removed timer must never fire.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commandpost/main_loop.h"

namespace rp {
namespace {

TEST(CommandMainLoop, RunsPostedTasksAndTimersOnItsOwnThread) {
  MainLoop loop;
  std::thread::id loopThread;
  std::vector<std::thread::id> seen;
  int ticks = 0;
  bool postedRan = false;
  std::string error;
  loop.SetErrorHandler([&](const std::string& e) { error = e; });
  loop.AddTimer(1, [&] {
    seen.push_back(std::this_thread::get_id());
    // Every callback runs on the loop thread, so the plain ticks, seen and postedRan need no
    // locking. At the third tick a task is posted that throws; the loop must pass its message to
    // the error handler and keep running.
    if (++ticks == 3) loop.Post([&] { throw std::runtime_error("task failed"); });
    // Stopping waits for the cross-thread task as well, so seen holds one entry per tick plus that
    // task. The throwing task pushes nothing, which gives the ticks + 1 below.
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
  EXPECT_EQ(seen.size(), static_cast<size_t>(ticks) + 1);
  for (auto id : seen) EXPECT_EQ(id, loopThread);
  EXPECT_EQ(error, "task failed");
}

TEST(CommandMainLoop, RemovedTimerNeverRunsAndStopFromAnotherThreadEndsTheLoop) {
  MainLoop loop;
  bool ran = false;
  int timer = loop.AddTimer(1, [&] { ran = true; });
  loop.RemoveTimer(timer);
  // Stop may land before or after Run starts, and Run must return in both cases.
  std::thread stopper([&] { loop.Stop(); });
  loop.Run();
  stopper.join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace rp
