#pragma once
// What the cheat-blocker-only gate needs of commandpost and the machine. The plug-in answers it
// through the host's slots and services; tests answer it with scripted games, players and clock.
//
// Threads: FindGameWindows, ReadGame, DemServerRunning, Log, NowMs and UtcNow are also called on
// the listener thread (for queries and datagrams); everything else on the main thread.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace rp::sentry {

// One player slot of a game's network library as the pass reads it.
struct TSentrySlot {
  std::string name;        // up to the first NUL of the record's name (16 characters at most)
  std::string identity;    // the record's identity text, up to the first NUL
  bool hasConnection = false;
  uint32_t address = 0;    // the slot's connection: IPv4 in network order
  int32_t port = -1;       // host order; -1 when unknown
};

// One game server process.
struct TSentryGame {
  bool readable = false;   // false: its memory could not be read (no players this pass)
  pid_t pid = 0;
  std::string sessionName;
  std::vector<TSentrySlot> slotList;
};

struct TConfigKey {
  std::string section, key, fallback;
};
struct TConfigValue {
  std::string section, key, value;
};

class ISentryHost {
 public:
  virtual ~ISentryHost() = default;
  // A line for commandpost's log (the gate adds "CB: ").
  virtual void Log(const std::string& line) = 0;
  // Game server windows of a game mode 0-3.
  virtual std::vector<uint32_t> FindGameWindows(int32_t mode) = 0;
  // The session and players of the window's game process.
  virtual TSentryGame ReadGame(uint32_t window) = 0;
  // True when a window titled "DEM Server" exists on the desktop.
  virtual bool DemServerRunning() = 0;
  // Chat to all (the text's lines as they stand) and a console command, in a game window.
  virtual void SendChat(const std::string& text, int32_t mode, uint32_t window) = 0;
  virtual void SendConsoleCommand(const std::string& text, int32_t mode, uint32_t window) = 0;
  // The first slot holding exactly that name, or -1.
  virtual int32_t FindPlayerSlot(const std::string& name, int32_t mode, uint32_t window) = 0;
  // commandpost.ini: values read in one go (the fallback when missing), and values written in one
  // read-change-write under the host's configuration lock (false when it failed).
  virtual std::vector<std::string> ReadConfig(const std::vector<TConfigKey>& keys) = 0;
  virtual bool WriteConfig(const std::vector<TConfigValue>& values) = 0;
  // A repeating timer on the main thread: its id (above 0), or 0 when none could be set.
  virtual int32_t AddTimer(int32_t intervalMs, std::function<void()> task) = 0;
  virtual void RemoveTimer(int32_t id) = 0;
  // Clocks: a monotonic millisecond count, and the time of day (seconds since 1970, UTC).
  virtual int64_t NowMs() = 0;
  virtual std::time_t UtcNow() = 0;
};

}  // namespace rp::sentry
