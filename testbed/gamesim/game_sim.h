#pragma once
// One running game: its players, its console and commands, its games and score reports.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testbed/gamesim/game_memory.h"
#include "testbed/gamesim/status_reply.h"

namespace rp::testbed {

struct GameConfig {
  int mode = 0;                  // game index 0..3
  bool build37 = false;          // Ironveil build 37 (title and addresses)
  std::string installDir;        // with trailing '/'
  std::string serverName = "Gamesim Server";
  std::string password;
  int32_t gameType = 1;
  int32_t maxPlayers = 16;
  bool dedicated = true;
  uint8_t version[4] = {1, 0, 0, 0};
  std::vector<std::string> bots;  // players present from the start
  int32_t gameSeconds = 0;        // 0: a game ends only on command
  char consoleKey = '`';          // opens and closes the console
  std::string winner = "alternate";  // blue, red, none, or alternate (by game number)
  int32_t intermissionSeconds = 0;   // between a game's end and the next start (the score screen)
  bool scoresInPlace = false;        // scores.txt written in place, in two parts 300 ms apart
};

// The line a game logs about the mission it starts, read from the mission file's header with the
// game's own offsets: "MISSION layout=2 title=... sky=... clouds=... env=... weather=0 strength=0
// wind=0,0 night=0 light=24,24,24".
std::string MissionLine(const std::string& missionBytes);

class GameSim {
 public:
  // memory may be null (then nothing is mirrored into fixed addresses).
  GameSim(GameConfig config, GameMemory* memory);

  const GameConfig& Config() const { return config_; }
  ServerStatus Status() const;

  // Keyboard input as characters: the command key '`' opens and closes the console, Enter runs
  // the console text, other characters are typed into the console while it is open.
  void TypeChar(char c);
  bool ConsoleOpen() const { return consoleOpen_; }
  // Runs one console command; returns what the game logged for it.
  std::string RunCommand(const std::string& text);
  bool QuitRequested() const { return quit_; }

  // Players: slot number or -1 when the server is full (or the name is banned).
  // preferredSlot: the slot to take when it is free (a network player takes his connection's).
  int AddPlayer(const std::string& name, int preferredSlot = -1);
  bool RemovePlayer(int slot);
  std::vector<std::string> Players() const;  // 17 slots, empty names for free slots

  // The end of a game: writes scores.txt and starts the next game (reading mainmap.bms).
  void EndGame();
  void StartGame();
  int32_t GameNumber() const { return gameNumber_; }
  // Ends the game when its time is up. nowMs: a monotonic clock in milliseconds.
  void Tick(uint64_t nowMs);

  // The address text the network stub reads ("ip:port" of the game traffic).
  void SetNetworkAddress(const std::string& address);

  // Called after a player left the table (punt, ban), with the slot and name.
  std::function<void(int slot, const std::string& name)> onPlayerRemoved;
  // Console commands the game itself does not know (word lower-cased, the rest trimmed): the
  // line to log, or empty for "UNKNOWN".
  std::function<std::string(const std::string& word, const std::string& argument)> onOtherCommand;
  // Called once at the end of each game (the game cycle), before the next game starts.
  std::function<void()> onGameEnd;

  // The status text the game sends to the service while it hosts: blank-separated items, the
  // player count as " Players = N".
  std::string StatusPacketText() const;

  void Log(const std::string& text);
  std::string LogPath() const { return config_.installDir + "gamesim.log"; }

 private:
  void MirrorPlayers();
  GameConfig config_;
  GameMemory* memory_;
  mutable std::mutex mutex_;
  std::vector<std::string> slots_;
  std::set<std::string> banned_;
  std::string consoleText_;      // used only without mapped memory
  bool consoleOpen_ = false;
  std::string pendingChat_;      // "talk", "talkblue", "talkred" while the next line is the message
  bool quit_ = false;
  int32_t gameNumber_ = 0;
  uint64_t gameStartMs_ = 0;
  bool gameClockStarted_ = false;
  std::string nextWinner_;        // "winner X" for the next game end only
  bool startPending_ = false;     // in the intermission
  uint64_t startAtMs_ = 0;
  std::string networkAddress_;
  std::string mission_;
};

}  // namespace rp::testbed
