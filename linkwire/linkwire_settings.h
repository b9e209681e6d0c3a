#pragma once
// linkwire.ini [Host], the test settings of the stub, and the pure texts the posting thread builds:
// the post datagram, the players file lines and the DEM lobby datagram.
#include <cstdint>
#include <string>
#include <vector>

#include "linkwire/state_readers.h"

namespace rp::linkwire {

struct TLinkwireSettings {
  std::string server = "127.0.0.1";  // may carry ":port" (the locator's web host)
  int32_t squadCode = 0;
  std::string authCode;
  bool acpEnabled = false;
  bool acpOldEnabled = false;
  int32_t multiSend = 0;
  int32_t allowResetGames = 0;
  int32_t demEnabled = 0;
  std::string demServer = "127.0.0.1";
  int32_t demPort = 5035;
};

// A missing file gives the defaults.
TLinkwireSettings ReadLinkwireSettings(const std::string& iniPath);

// The address part of "Server": the text before a colon.
std::string ServerHost(const std::string& server);
bool IsLoopbackServer(const std::string& host);

// Length of one stub second in real milliseconds (RALLYPOINT_LINKWIRE_SECOND_MS, default 1000):
// every wait of the stub scales with it.
uint32_t ScaledMs(uint32_t ms);
// The ports, each with a test override: RALLYPOINT_LINKWIRE_STATS_PORT (7113),
// RALLYPOINT_LINKWIRE_CENTRAL_PORT (7120), RALLYPOINT_LINKWIRE_SERVER_PORT (7122).
int StatsPort();
int CentralPort();
int GameServerPort();

// The post text before the filters: the game's packet text up to its first zero byte,
// " game_mode=", " squad_code=", " auth_code=" when set, one " _p%d=%s%s" item per player.
std::string BuildPostText(const std::string& packet, int gameMode, const TLinkwireSettings& settings,
                          const std::vector<TGamePlayer>& players);

// One "players.txt" line ("%d\t%d\t%d\t%s\t%s"); control characters of the name become "?".
std::string PlayersFileLine(const TCorewirePlayer& player);

// "COOP" ... "FB" for 0-8, else "UNK".
std::string GameTypeName(int gameType);
// The whole run of digits after " Players = ", 0 without one.
int CurrentPlayers(const std::string& packet);
// The DEM lobby datagram; byte 1 is removed from every field.
std::string BuildDemDatagram(const std::string& sessionName, int gameType, uint32_t slotCount, int currentPlayers,
                             const std::string& stubVersion, int gameMode);

}  // namespace rp::linkwire
