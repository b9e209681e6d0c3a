#include "testbed/gamesim/status_reply.h"

#include <algorithm>
#include <cstring>

#include "shared/unitZarnToolsBasic.h"

namespace rp::testbed {

bool IsStatusQuery(int32_t gameIndex, const std::string& datagram) {
  const auto& row = GameRow(gameIndex);
  size_t n = static_cast<size_t>(row.queryLength);
  return datagram.size() >= n && std::memcmp(datagram.data(), row.queryPacket, n) == 0;
}

namespace {

void Put32(std::string& s, size_t at, int32_t v) { std::memcpy(s.data() + at, &v, 4); }

// The long layout carries the game's own play-mode numbers.
int32_t PlayModeOf(int32_t gameType) {
  switch (gameType) {
    case 1: return 0;  // DM
    case 2: return 1;  // TDM
    case 4: return 3;  // TKOTH
    case 7: return 6;  // A&D
    case 5: return 7;  // CTF
    default: return 2;  // read back as COOP
  }
}

}  // namespace

std::string BuildStatusReply(int32_t gameIndex, const ServerStatus& st) {
  const auto& row = GameRow(gameIndex);
  std::string r(static_cast<size_t>(row.replyLength), '\0');
  // A dedicated server counts itself as a player; readers take one off again.
  int32_t extra = st.dedicated ? 1 : 0;
  if (row.replyLength == 264) {
    r[12] = st.password ? 15 : 0;
    r[16] = static_cast<char>(std::clamp(st.maxPlayers + extra, 0, 255));
    r[20] = static_cast<char>(std::clamp(st.players + extra, 0, 255));
    std::memcpy(r.data() + 24, st.name.data(), std::min<size_t>(st.name.size(), 223));
    uint16_t type = static_cast<uint16_t>(st.gameType);
    std::memcpy(r.data() + 248, &type, 2);
    r[252] = st.dedicated ? 1 : 0;
    r[257] = static_cast<char>(st.version[2]);
    r[258] = static_cast<char>(st.version[1]);
    r[259] = static_cast<char>(st.version[0]);
    if (row.unpackLowBits) {
      // The low bit of each of bytes 12..35 travels in bytes 1..3, lowest bit first.
      for (int k = 0; k < 3; ++k) {
        uint8_t bits = 0;
        for (int j = 0; j < 8; ++j) bits |= static_cast<uint8_t>((r[12 + 8 * k + j] & 1) << j);
        r[1 + k] = static_cast<char>(bits);
      }
    }
  } else {
    Put32(r, 36, st.maxPlayers + extra);
    Put32(r, 40, st.players + extra);
    std::memcpy(r.data() + 44, st.name.data(), std::min<size_t>(st.name.size(), 223));
    Put32(r, 268, PlayModeOf(st.gameType));
    Put32(r, 272, st.dedicated ? 1 : 0);
    r[279] = static_cast<char>(st.version[0]);
    r[278] = static_cast<char>(st.version[1]);
    r[277] = static_cast<char>(st.version[2]);
    r[276] = static_cast<char>(st.version[3]);
    r[280] = st.password ? 8 : 0;
  }
  return r;
}

}  // namespace rp::testbed
