/*
 * Turns game-cycle broadcasts into delayed actions in game processes. GameCycleListener drains
 * desktop messages and hands the process id of each matching broadcast to a callback.
 * GameCycleMonitor::OnGameCycle then adds or refreshes a pending event for that process under
 * mutex_. OnTimer removes the events whose delay has run out and calls RunCycleAction for each,
 * which sends a console command and a chat message into the game's window. Delays are read from
 * the ini file when each broadcast arrives, and all timing uses a 32-bit millisecond tick count
 * that may wrap.
 */
#include "commandpost/game_cycle.h"

#include <algorithm>
#include <exception>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

// Example: 0 or -5 gives 0, so the event is due at the next timer; 30 is raised to the minimum 90;
// 300 stays 300.
int32_t GameCycleWaitSeconds(int32_t configured) {
  if (configured <= 0) return 0;
  if (configured < kMinimumGameCycleWaitSeconds) return kMinimumGameCycleWaitSeconds;
  return configured;
}

// An empty clock is replaced by the platform tick count, so Now() never calls an empty function.
GameCycleMonitor::GameCycleMonitor(GameControl& control, TickClock clock)
    : control_(control), clock_(clock ? std::move(clock) : TickClock([] { return platform::GetTickCount(); })) {}

uint32_t GameCycleMonitor::Now() const { return clock_(); }

namespace {
// Tick differences survive the wrap at 2^32: the signed distance between two tick counts.
int64_t TickDistance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }
}  // namespace

// A broadcast for a process that already has a cycle event within kGameCycleMergeMs of now, on
// either side, refreshes that event instead of adding one, so the delay restarts from the latest
// broadcast. Example with the default 120 s: broadcasts at ticks 10000 and 40000 give one event,
// due at 160000.
void GameCycleMonitor::OnGameCycle(pid_t pid) {
  platform::IniFile ini(control_.Post().IniPath());
  uint32_t delay = static_cast<uint32_t>(
      GameCycleWaitSeconds(ini.ReadInteger("Config", "GameCycleWait", kDefaultGameCycleWaitSeconds)) * 1000);
  uint32_t now = Now();
  std::lock_guard lock(mutex_);
  for (auto& e : events_) {
    // Example across the wrap: Arrived 0xFFFFFF00 and now 0x100 give 512, not a value near -4
    // billion.
    int64_t distance = TickDistance(e.Arrived, now);
    if (e.ProcessId == pid && e.Kind == kGameEventCycle && distance < kGameCycleMergeMs &&
        distance > -static_cast<int64_t>(kGameCycleMergeMs)) {
      e.Arrived = now;
      e.Delay = delay;
      return;
    }
  }
  events_.push_back(TGameEvent{pid, kGameEventCycle, now, delay});
}

void GameCycleMonitor::OnTimer() {
  std::vector<TGameEvent> due;
  {
    uint32_t now = Now();
    std::lock_guard lock(mutex_);
    // Walks backwards so that erasing index i leaves the indices still to visit unchanged; as a
    // result, due holds the events from last to first.
    for (size_t i = events_.size(); i-- > 0;) {
      if (TickDistance(events_[i].Arrived, now) >= static_cast<int64_t>(events_[i].Delay)) {
        due.push_back(events_[i]);
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // The actions run after the lock is released, because RunCycleAction can wait on the busy flag
  // and sleep.
  for (const auto& e : due)
    if (e.Kind == kGameEventCycle) RunCycleAction(e.ProcessId);
}

std::vector<TGameEvent> GameCycleMonitor::Pending() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void GameCycleMonitor::RunCycleAction(pid_t pid) {
  CommandPost& post = control_.Post();
  platform::IniFile ini(post.IniPath());
  std::string messageName = platform::Trim(ini.ReadString("Config", "GameCycleMessage", ""));
  bool netDelay = ini.ReadInteger("Config", "GameCycleNetDelay", 0) == 1;
  std::string messageFile;
  // A failure to resolve the name is logged and treated as having no message file.
  if (!messageName.empty()) {
    try {
      std::string path = post.MessageFilePath(messageName);
      if (platform::FileExists(path)) messageFile = path;
    } catch (const std::exception& e) {
      post.Log("", "", std::string("ERROR: ") + e.what());
    }
  }
  // With nothing to send, it returns before taking the busy flag.
  if (messageFile.empty() && !netDelay) return;
  // Waits its turn: the test and the set of the flag are one step.
  BusyFlag& busy = post.Busy();
  // Waits at least 1 ms between tries, even when the scaled poll is 0.
  const int32_t poll = std::max(1, control_.Scaled(game_wait::kBusyPoll));
  while (!busy.TryAcquire()) control_.Desk().Sleep(poll);
  try {
    HWND window = control_.WindowOfProcess(pid);
    if (!window) {
      post.Log("", "", msgNoCycleGameServer);
    } else {
      int32_t mode = control_.GameModeOfWindow(window);
      if (netDelay) control_.ConsoleCommand("netdelay 0", mode, window, true);
      if (!messageFile.empty()) {
        std::string text;
        try {
          text = platform::ReadFileBytes(messageFile);
          // An empty or unreadable file still sends a fixed notice into the game rather than
          // nothing.
          if (text.empty()) text = msgCycleFileEmpty;
        } catch (const std::exception&) {
          text = msgCycleFileUnreadable;
        }
        control_.ChatToAll(text, window);
      }
    }
  } catch (const std::exception& e) {
    post.Log("", "", std::string("ERROR: ") + e.what());
  }
  // Also reached after any std::exception from the block above, so the flag is released on those
  // paths too.
  busy.Release();
}

// ---- GameCycleListener ----

GameCycleListener::GameCycleListener(platform::Desktop& desktop, std::function<void(pid_t)> onCycle,
                                     std::function<void()> onQuit)
    : desktop_(desktop), onCycle_(std::move(onCycle)), onQuit_(std::move(onQuit)) {
  messageId_ = desktop_.RegisterWindowMessage(kGameCycleMessageName);
  window_ = desktop_.CreateWindow(kMainWindowClass, kMainWindowTitle, false);
}

GameCycleListener::~GameCycleListener() {
  if (window_) desktop_.DestroyWindow(window_);
}

// Returns true only for the registered message with first word kGameEventCycle; WM_QUIT calls
// onQuit_ but returns false.
bool GameCycleListener::Handle(const platform::Message& message) {
  if (message.message == platform::WM_QUIT) {
    if (onQuit_) onQuit_();
    return false;
  }
  if (message.message != messageId_ || message.wParam != static_cast<uint32_t>(kGameEventCycle)) return false;
  // The second word carries the game's process id.
  if (onCycle_) onCycle_(static_cast<pid_t>(message.lParam));
  return true;
}

// Handles every message waiting now; Handle's result is not needed here.
void GameCycleListener::Pump() {
  while (auto m = desktop_.PeekMessage()) Handle(*m);
}

}  // namespace rp
