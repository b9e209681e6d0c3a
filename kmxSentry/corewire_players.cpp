/*
 * Reads a game server's session and player slots out of another process's memory. It finds the
 * state block the network library publishes and checks its magic, then reads the slot table and
 * each slot's connection record. Each read that fails stops early, with readable left false.
 */
#include "kmxSentry/corewire_players.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kmxSentry/unitCheatBlockerOnly.h"
#include "shared/corewire_state_layout.h"

namespace rp::sentry {

namespace cl = rp::corewire_layout;

namespace {
// Stops at the first NUL or at size, so a remote buffer with no terminator still gives a bounded
// string.
std::string CText(const void* bytes, size_t size) {
  const char* c = static_cast<const char*>(bytes);
  return std::string(c, strnlen(c, size));
}
}  // namespace

TSentryGame ReadCorewireGame(pid_t pid) {
  TSentryGame game;
  game.pid = pid;
  if (pid <= 0) return game;
  uint64_t at = 0;
  try {
    at = cl::FindCorewireState(pid);
  } catch (...) {
    return game;
  }
  cl::CorewireState state{};
  if (at == 0 || !cl::ReadRemote(pid, at, &state, sizeof state) ||
      std::memcmp(state.magic, cl::kStateMagic, sizeof state.magic) != 0)
    return game;
  game.readable = true;
  game.sessionName = CText(state.session.name, sizeof state.session.name);
  if (state.playerSlotTable == 0) return game;
  // A remote maximum is capped, so a corrupt 10000 reads only kMaxSlotsPerGame slots.
  uint32_t count = std::min<uint32_t>(state.session.maxPlayers, kMaxSlotsPerGame);
  std::vector<cl::TNetPlayerSlot> slots(count);
  // A zero count or a failed table read marks the game unreadable, though sessionName is already
  // set.
  if (count == 0 || !cl::ReadRemote(pid, state.playerSlotTable, slots.data(), count * sizeof(cl::TNetPlayerSlot))) {
    game.readable = false;
    return game;
  }
  for (const auto& s : slots) {
    TSentrySlot slot;
    slot.name = CText(s.record.data, 16);
    slot.identity = CText(s.record.identity, sizeof s.record.identity);
    if (s.connection != 0) {
      cl::TNetConnection c{};
      // A connection record counts only when it is read whole and marked in use.
      if (cl::ReadRemote(pid, s.connection, &c, sizeof c) && c.inUse) {
        slot.hasConnection = true;
        slot.address = c.address;
        slot.port = c.port;
      }
    }
    game.slotList.push_back(std::move(slot));
  }
  return game;
}

}  // namespace rp::sentry
