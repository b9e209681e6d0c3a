#pragma once
// The cheat-blocker query, both ends: rallydesk asks the module beside a game server (UDP 7122)
// whether the server requires the cheat blocker, and which version; kmxSentry parses the query and
// builds the 96-byte reply.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/unitZarnToolsBasic.h"

namespace rp {

inline constexpr int kCheatBlockerPort = 7122;
inline constexpr uint16_t kCheatBlockerMagic = 0xFEED;
inline constexpr uint16_t kCheatBlockerQueryType = 0x8001;
inline constexpr size_t kCheatBlockerQuerySize = 41;
inline constexpr size_t kCheatBlockerReplySize = 96;
// Types a query may carry: 0x8002-0x8004 are accepted and not answered; 0x8FFF lists up to eight
// types at offsets 41-56 (a 57-byte datagram).
inline constexpr uint16_t kCheatBlockerTypeList = 0x8FFF;
inline constexpr size_t kCheatBlockerTypeListSize = 57;
inline constexpr size_t kCheatBlockerTypeListEntries = 8;

// The 41-byte request: magic, type, game port, game index, 32 bytes of the server name.
std::string BuildCheatBlockerQuery(int32_t gamePort, int32_t gameIndex, const std::string& serverName);
// Applies a reply datagram: an empty one gives -1 and no version, else byte 11 and bytes 18..22.
void ApplyCheatBlockerReply(const std::string& datagram, TRallypointStats& entry);
// Sends the query about the entry's server to its host (port 7122 unless another is given)
// and applies the reply; failures go to statusText, cbState keeps its value then. The reply wait is
// the client's half second; tests on a loaded machine give their local responder longer.
inline constexpr int kCheatBlockerReplyMs = 500;
void QueryCheatBlocker(TRallypointStats& entry, int queryPort = kCheatBlockerPort,
                       int replyMs = kCheatBlockerReplyMs);

// ---- The server side (kmxSentry) ----

// One query as a handler sees it.
struct TCheatBlockerQuery {
  uint16_t type = 0;
  int32_t gamePort = 0;
  uint8_t gameMode = 0;
  std::string sessionName;  // up to the first NUL of the 32 bytes
};
// The queries one datagram holds, in order: none when it is shorter than 41 bytes or lacks the
// magic (and for a type list shorter than 57 bytes); one for a plain query; one per non-zero
// listed type for a type list (a listed 0x8FFF is passed on as such; it has no handler).
std::vector<TCheatBlockerQuery> ParseCheatBlockerQuery(std::string_view datagram);

// The four numbers of a version text ("3.1.6" gives 3, 1, 6, 0); missing or unreadable numbers
// count 0.
std::array<uint32_t, 4> VersionNumbers(std::string_view text);

// What the 96-byte reply says.
struct TCheatBlockerReplyInfo {
  int32_t gamePort = 0;
  bool hosted = false;            // byte 10
  bool enforced = false;          // byte 11
  bool wrEnabled = false;         // byte 12
  bool ctEnabled = false;         // byte 13
  bool demServer = false;         // byte 15
  std::string requiredVersion;    // bytes 18-22
  bool resetGamesAllowed = false; // bytes 23-26: 0x100 when allowed
  std::string wrText;             // bytes 27-42, NUL-terminated (15 characters at most)
};
std::string BuildCheatBlockerReply(const TCheatBlockerReplyInfo& info);

}  // namespace rp
