#pragma once
// The client side of the cheat-blocker query: asks the module beside a game server (UDP 7122)
// whether the server requires the cheat blocker, and which version.
#include <cstdint>
#include <string>

#include "shared/unitZarnToolsBasic.h"

namespace rp {

inline constexpr int kCheatBlockerPort = 7122;
inline constexpr uint16_t kCheatBlockerMagic = 0xFEED;
inline constexpr uint16_t kCheatBlockerQueryType = 0x8001;
inline constexpr size_t kCheatBlockerQuerySize = 41;
inline constexpr size_t kCheatBlockerReplySize = 96;

// The 41-byte request: magic, type, game port, game index, 32 bytes of the server name.
std::string BuildCheatBlockerQuery(int32_t gamePort, int32_t gameIndex, const std::string& serverName);
// Applies a reply datagram: an empty one gives -1 and no version, else byte 11 and bytes 18..22.
void ApplyCheatBlockerReply(const std::string& datagram, TRallypointStats& entry);
// Sends the query about the entry's server to its host (port 7122 unless another is given)
// and applies the reply; failures go to statusText, cbState keeps its value then.
void QueryCheatBlocker(TRallypointStats& entry, int queryPort = kCheatBlockerPort);

}  // namespace rp
