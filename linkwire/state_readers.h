#pragma once
// What the stub knows about the game and its network library it reads out of memory: the game's
// server fields and player tables at the fixed addresses of game_addresses.h, and the state that
// corewire.so publishes (shared/corewire_state_layout.h). Reads go through TMemoryAccess, so an
// unmapped address is an error and never a signal inside the game.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linkwire/game_addresses.h"

namespace rp::linkwire {

class TMemoryAccess {
 public:
  virtual ~TMemoryAccess() = default;
  // Exactly `size` bytes or false.
  virtual bool Read(uint64_t address, void* out, size_t size) const = 0;
  virtual bool Write(uint64_t address, const void* data, size_t size) const = 0;
};

// The own process through the platform's process memory.
class TOwnProcessMemory : public TMemoryAccess {
 public:
  bool Read(uint64_t address, void* out, size_t size) const override;
  bool Write(uint64_t address, const void* data, size_t size) const override;
};

// Reads a NUL-terminated text of at most maxLength bytes; false when the first byte cannot be read.
// A text that runs into unmapped memory ends there.
bool ReadText(const TMemoryAccess& memory, uint64_t address, size_t maxLength, std::string& text);

// blank -> "+", "=" -> "&#061;", CR, LF, backspace, tab -> "-".
std::string EscapeForPost(const std::string& text);
// 0 none, 1 "b:", 2 "r:", 3 "y:", 4 "v:", other "u:".
std::string TeamPrefix(int team);

struct TGamePlayer {
  int slot = 0;
  int number = 0;
  int team = 0;
  std::string name;
};

struct TCorewirePlayer {
  int slot = 0;
  uint32_t playerId = 0;
  std::string name;
  std::string identity;
};

class TGameReaders {
 public:
  TGameReaders(int gameMode, const TMemoryAccess& memory, const TGameAddressTable& table = GameAddresses());

  int GameMode() const { return mode_; }
  const TMemoryAccess& Memory() const { return memory_; }
  const TGameAddressTable& Table() const { return table_; }

  // The address of corewire's published state block (0: none, every corewire reader is empty).
  void SetCorewireState(uint64_t address) { corewireState_ = address; }
  // Evaluated by the check start of Ironveil.
  void SetIronveilBuild37(bool on) { ironveil37_ = on; }
  bool IronveilBuild37() const { return ironveil37_; }
  // Stormline 2's alternate build, evaluated at every use; a fault counts as the standard build.
  bool AlternateBuild() const;

  std::string GameServerName() const;
  std::string GameServerAddress() const;
  std::string GameServerSecondText() const;
  // 0-255; a fault reads 255 ("UNK", no tag).
  int GameType() const;

  int32_t CorewireSocket() const;
  // Table address (0: none) and slot count.
  std::pair<uint64_t, uint32_t> CorewirePlayers() const;
  std::string CorewireSessionName() const;
  std::string CorewireJoinedAddressText() const;
  uint16_t CorewireJoinedShort() const;
  std::string CorewireBrowseName() const;

  // Occupied slots of the game's player table, in slot order; a slot that cannot be read is
  // handed to onError and skipped.
  std::vector<TGamePlayer> GamePlayers(const std::function<void(int, const std::string&)>& onError) const;
  // corewire's player slots with a name, in slot order.
  std::vector<TCorewirePlayer> CorewirePlayerList(const std::function<void(int, const std::string&)>& onError) const;

 private:
  const TServerFieldAddresses* Fields() const;
  const TPlayerTableLayout* PlayerLayout() const;
  bool ReadCorewire(size_t offset, void* out, size_t size, std::atomic<bool>* switchOff) const;
  bool JoinedAddress(uint8_t bytes[4]) const;

  int mode_;
  const TMemoryAccess& memory_;
  const TGameAddressTable& table_;
  uint64_t corewireState_ = 0;
  std::atomic<bool> ironveil37_{false};
  // A corewire reader that faulted once stays off for the rest of the process.
  mutable std::atomic<bool> playerTableOff_{false}, slotCountOff_{false}, joinedOff_{false}, browseOff_{false},
      sessionNameOff_{false};
};

// Items written into the players file from a corewire identity text: "a.b.c.d" or " ".
std::string IdentityAddress(const std::string& identity);

// The per-user machine identifier: 16 bytes in the registry, shown as 32 hexadecimal digits of
// each byte plus one.
std::string MachineIdText();
// Forgets the cached identifier (tests).
void ForgetMachineId();

}  // namespace rp::linkwire
