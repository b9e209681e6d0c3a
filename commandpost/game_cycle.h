#pragma once
// The automation after every game cycle: the network library in each game process broadcasts the
// registered message "Vantrel_Zarn23_Message" (first word 1, second the game's process id); the
// main thread turns it into a pending TGameEvent, and Timer1 (every 3000 ms) runs the cycle action
// of each event whose delay has passed: "netdelay 0" and the cycle message into that game.
//
// Everything here runs on the main thread, except Pending(), which any thread may call.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commandpost/game_control.h"
#include "platform/desktop.h"

namespace rp {

inline constexpr const char* kGameCycleMessageName = "Vantrel_Zarn23_Message";
// The private message the main window gets for a game-cycle broadcast.
inline constexpr uint32_t kGameCycleEvent = 0x9001;
inline constexpr int32_t kGameEventCycle = 1;
inline constexpr int kTimer1IntervalMs = 3000;
// Two broadcasts of one game closer than this are one cycle.
inline constexpr uint32_t kGameCycleMergeMs = 60000;
inline constexpr int32_t kDefaultGameCycleWaitSeconds = 120;
inline constexpr int32_t kMinimumGameCycleWaitSeconds = 90;

inline constexpr const char* msgNoCycleGameServer = "Unable to locate game server to display cycle game message.";
inline constexpr const char* msgCycleFileUnreadable = "Unable to load cycle message file";
inline constexpr const char* msgCycleFileEmpty = "Empty cycle message file";

struct TGameEvent {
  pid_t ProcessId = 0;
  int32_t Kind = kGameEventCycle;
  uint32_t Arrived = 0;  // tick count in ms
  uint32_t Delay = 0;    // ms
};

// [Config] GameCycleWait as the delay of a cycle event: negative counts as 0, 1-89 as 90 (seconds).
int32_t GameCycleWaitSeconds(int32_t configured);

class GameCycleMonitor {
 public:
  using TickClock = std::function<uint32_t()>;
  // The clock defaults to the system's tick count (wrapping at 2^32 like Windows).
  explicit GameCycleMonitor(GameControl& control, TickClock clock = {});

  // A game-cycle event for a game process (the 0x9001 message).
  void OnGameCycle(pid_t pid);
  // Timer1: examines the pending events from the last to the first and runs the due ones.
  void OnTimer();
  // The cycle action for one game process.
  void RunCycleAction(pid_t pid);

  std::vector<TGameEvent> Pending() const;

 private:
  uint32_t Now() const;
  GameControl& control_;
  TickClock clock_;
  mutable std::mutex mutex_;
  std::vector<TGameEvent> events_;
};

// Listens on the desktop for the game-cycle broadcast: joins the desktop with the program's
// hidden main window (title "OPX", which other programs look for), registers the message name and
// turns each broadcast with first word 1 into a call of onCycle(process id). Other first words and
// other messages are ignored; WM_QUIT is handed to onQuit.
class GameCycleListener {
 public:
  GameCycleListener(platform::Desktop& desktop, std::function<void(pid_t)> onCycle,
                    std::function<void()> onQuit = {});
  ~GameCycleListener();
  platform::HWND Window() const { return window_; }
  uint32_t MessageId() const { return messageId_; }
  // Readable while messages wait (watch it in the main loop), and the drain that handles them.
  int QueueFd() { return desktop_.QueueFd(); }
  void Pump();
  // Handles one message; true when it was a game-cycle broadcast.
  bool Handle(const platform::Message& message);

 private:
  platform::Desktop& desktop_;
  std::function<void(pid_t)> onCycle_;
  std::function<void()> onQuit_;
  platform::HWND window_ = 0;
  uint32_t messageId_ = 0;
};

inline constexpr const char* kMainWindowTitle = "OPX";
inline constexpr const char* kMainWindowClass = "TCommandControlMainForm";

}  // namespace rp
