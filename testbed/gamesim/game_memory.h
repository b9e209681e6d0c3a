#pragma once
// The game's memory that other programs read and write: mapped at the game's fixed addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/gamesim/game_addresses.h"

namespace rp::testbed {

struct StatsPlayer {
  std::string name;
  int team = 0;      // 0 none, 1 blue, 2 red, 3 yellow, 4 violet
  int number = 0;    // the game's player number
};

class GameMemory {
 public:
  // Maps every page the game's addresses fall in (fixed addresses, never over existing
  // mappings). Throws std::runtime_error naming the address when a page cannot be mapped.
  // alternate: Stormline 2's alternate build (its marker and server field column).
  GameMemory(int mode, bool build37, bool alternate = false);
  ~GameMemory();
  GameMemory(const GameMemory&) = delete;
  GameMemory& operator=(const GameMemory&) = delete;

  const GameAddresses& Addresses() const { return a_; }

  // The console input text (up to its NUL) and clearing it.
  std::string ConsoleText() const;
  void ClearConsole();
  void SetConsoleText(const std::string& text);

  // The 17-slot player table; an empty name empties the slot.
  void SetPlayerSlot(int slot, const std::string& name);
  std::string PlayerSlot(int slot) const;

  // State the network stub reads: server name, address texts, game type, player table.
  void SetServerState(const std::string& name, const std::string& address, int gameType);
  void SetStatsPlayers(const std::vector<StatsPlayer>& players);

  // The command patch byte: players may reset games only while it holds "r" (the game starts so).
  bool ResetGamesAllowed() const;

 private:
  void WriteText(uint64_t address, const std::string& text, size_t size);
  uint8_t* StatsTable() const;
  int mode_;
  bool build37_;
  GameAddresses a_;
  std::vector<std::pair<uint64_t, size_t>> mappings_;
  void* indirectTable_ = nullptr;
  size_t indirectSize_ = 0;
};

}  // namespace rp::testbed
