#pragma once
// Where each game keeps what other programs read or write in its memory. One table, so a
// different build only changes rows here.
#include <cstdint>

namespace rp::testbed {

struct GameAddresses {
  uint64_t consoleBuffer;        // console input text, NUL-terminated
  uint64_t playerTable;          // 17 slots of 16 bytes, NUL-padded names
  // The state fields the network stub reads (0: the game has none).
  uint64_t serverNamePrimary;
  uint64_t serverNameSecondary;
  uint64_t serverAddressText;
  uint64_t secondServerText;
  uint64_t gameTypeByte;
  // The stub's player table: either in place at `statsTable`, or found through the 32-bit
  // pointer at `statsTablePointer` plus `statsTablePointerOffset`.
  uint64_t statsTable;
  uint64_t statsTablePointer;
  uint32_t statsTablePointerOffset;
  uint32_t statsSlotSize;        // 0: no such table
};

inline constexpr uint32_t kConsoleBufferSize = 256;
inline constexpr int kPlayerSlots = 17;
inline constexpr int kPlayerNameSize = 16;
inline constexpr int kStatsSlots = 64;

// game mode 0..3; build37 only matters for game mode 1.
const GameAddresses& AddressesFor(int mode, bool build37);

// The window title each game shows; the title prefix tells the command server which game it is.
const char* WindowTitleFor(int mode, bool build37);

}  // namespace rp::testbed
