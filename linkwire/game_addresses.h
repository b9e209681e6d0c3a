#pragma once
// Where the games keep what the stub reads and writes, per game mode and build. One table, so a
// different build only changes rows here (the testbed's game keeps the same addresses).
#include <cstdint>

namespace rp::linkwire {

enum TGameMode : int { kModeZarn2 = 0, kModeIronveil = 1, kModeRedknife = 2 };

struct TServerFieldAddresses {
  uint64_t serverNamePrimary;
  uint64_t serverNameSecondary;
  uint64_t serverAddressText;
  uint64_t secondServerText;
  uint64_t gameTypeByte;
};

struct TPlayerTableLayout {
  uint64_t table;            // in place, or 0
  uint64_t tablePointer;     // else: 32-bit pointer here, plus pointerOffset (no table when 0)
  uint32_t pointerOffset;
  uint32_t slotSize;
  uint32_t occupiedWord;     // mode 0: 32-bit value here must be >= 0x10000 (kNoOffset: not used)
  uint32_t nameOffset;       // 16 characters; the slot is occupied when its first byte is not 0
  uint32_t teamOffset;       // 16-bit team index
  uint32_t numberOffset;     // 16-bit player number, or kRunningCount
};

inline constexpr uint32_t kNoOffset = 0xFFFFFFFF;
inline constexpr uint32_t kRunningCount = 0xFFFFFFFF;
inline constexpr int kGamePlayerSlots = 64;

struct TGameAddressTable {
  TServerFieldAddresses zarn2Standard, zarn2Alternate, ironveilStandard, ironveil37, redknife;
  TPlayerTableLayout zarn2Players, ironveil37Players, ironveilPlayers, redknifePlayers;
  uint64_t alternateBuildMarker;   // "salto a " here in Stormline 2's alternate build
  uint64_t commandPatch[3];        // one byte per mode
  // Stormline 2 only: the advertised game-type text, the settings the old anti-cheat patch holds
  // and the field the value reset keeps in range.
  uint64_t advertisedGameType;     // text of up to 32 bytes
  uint64_t heldSettings[3];        // 32-bit settings held at 0 (crosshair aid, third person, radar)
  uint64_t resetField;             // 32-bit zoom level, permitted 0..4
};

inline constexpr char kAlternateBuildMarker[] = "salto a ";
inline constexpr int32_t kResetFieldMax = 4;

const TGameAddressTable& GameAddresses();

}  // namespace rp::linkwire
