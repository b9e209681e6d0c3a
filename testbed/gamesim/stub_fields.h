#pragma once
// The fields of a game that only the cheat-blocker stub uses: the command patch byte (the game
// lets players reset games only while it holds "r"), Stormline 2's alternate build (its marker
// and its own column of server fields), the settings the old anti-cheat patch holds, the
// advertised game-type text, and the field the value reset keeps in range. The stub keeps the same
// addresses (linkwire/game_addresses.cpp).
#include <cstdint>
#include <utility>
#include <vector>

#include "testbed/gamesim/game_addresses.h"

namespace rp::testbed {

struct StubFieldAddresses {
  uint64_t commandPatch;        // one byte
  uint64_t advertisedGameType;  // Stormline 2: up to 32 bytes
  uint64_t heldSettings[3];     // Stormline 2: 32-bit settings (crosshair aid, third person, radar)
  uint64_t resetField;          // Stormline 2: 32-bit zoom level, permitted 0..4
};

inline constexpr uint64_t kAlternateBuildMarker = 0xA67A24;
inline constexpr char kAlternateBuildText[] = "salto a ";

const StubFieldAddresses& StubFieldsFor(int mode);
// Stormline 2's alternate build keeps its server fields in a column of its own.
const GameAddresses& Zarn2AlternateAddresses();
// (address, size) of every stub field of a game, for the pages the game maps.
std::vector<std::pair<uint64_t, uint64_t>> StubFieldRanges(int mode, bool alternate);

}  // namespace rp::testbed
