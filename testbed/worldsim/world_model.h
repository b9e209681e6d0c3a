#pragma once
// The servers a local world lists in its lobbies, and the texts of the service's pages.
#include <cstdint>
#include <string>
#include <vector>

namespace rp::testbed {

struct LobbyServer {
  int32_t game = 0;           // game index 0..3
  bool privateLobby = false;
  int64_t rid = 0;
  std::string address;        // "ip:port" of the game server
  std::string name;
  std::string gameType;       // as the lobby shows it, e.g. "Deathmatch"
  int32_t players = 0;
  int32_t maxPlayers = 16;
  std::string country = "US";
  std::string mission = "mission.bms";
  bool skins = true;
  std::vector<std::string> playerNames;
  std::string connectKey;     // CK of the join answer
};

// One server a line, fields separated by tabs, '#' starts a comment line:
//   game  pub|pri  rid  ip:port  name  type  players  max  country  mission  yes|no  player,player...
// Throws std::runtime_error naming the line on a malformed entry.
std::vector<LobbyServer> ParseServerList(const std::string& text);
// A small built-in world: two servers per lobby of each game, on 127.0.0.1.
std::vector<LobbyServer> DefaultServers();

struct PageOptions {
  std::string baseUrl;   // "http://127.0.0.1:8080", no trailing slash
  int32_t pageSize = 10;
};

// The path part (from the first '/' after the host) of a game row's URL, without its query.
std::string UrlPath(const std::string& url);

// The lobby page `page` (1-based) of a game's public or private lobby; empty when the page
// number is out of range. Row 3 gets the page with the server-list marker instead of rows.
std::string LobbyPage(const std::vector<LobbyServer>& servers, int32_t game, bool privateLobby,
                      int32_t page, const PageOptions& options);
// Number of pages of a lobby (at least 1).
int32_t LobbyPageCount(const std::vector<LobbyServer>& servers, int32_t game, bool privateLobby,
                       int32_t pageSize);
// The join answer for a rid: a page whose title holds "[NK=...&CK=...&]"; empty when unknown.
std::string JoinPage(const std::vector<LobbyServer>& servers, int32_t game, int64_t rid);
// The Duskrotor server list, unscrambled.
std::string DuskrotorGlb(const std::vector<LobbyServer>& servers);

}  // namespace rp::testbed
