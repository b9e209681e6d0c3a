#pragma once
// The game's answer to a status query, in the reply layout of its game row.
#include <cstdint>
#include <string>

namespace rp::testbed {

struct ServerStatus {
  std::string name;
  int32_t players = 0;      // players on the server, not counting a dedicated server itself
  int32_t maxPlayers = 16;
  int32_t gameType = 1;     // the suite's game-type code (0 COOP, 1 DM, ... 8 FB)
  bool password = false;
  bool dedicated = true;
  uint8_t version[4] = {1, 0, 0, 0};  // major first
};

// True when `datagram` starts with the row's query packet.
bool IsStatusQuery(int32_t gameIndex, const std::string& datagram);
// The reply of the row's layout (replyLength bytes).
std::string BuildStatusReply(int32_t gameIndex, const ServerStatus& status);

}  // namespace rp::testbed
