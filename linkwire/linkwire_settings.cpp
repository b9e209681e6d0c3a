// linkwire.ini, test settings and the texts of the posting thread.
#include "linkwire/linkwire_settings.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ini_file.h"
#include "platform/net.h"

namespace rp::linkwire {

TLinkwireSettings ReadLinkwireSettings(const std::string& iniPath) {
  const platform::IniFile ini(iniPath);
  TLinkwireSettings s;
  s.server = ini.ReadString("Host", "Server", s.server);
  s.squadCode = ini.ReadInteger("Host", "SquadCode", 0);
  s.authCode = ini.ReadString("Host", "AuthCode", "");
  const size_t begin = s.authCode.find_first_not_of(" \t");
  // Trims spaces and tabs at both ends, so "  ab \t" becomes "ab". A value of only blanks becomes
  // empty, and BuildPostText then leaves out auth_code.
  s.authCode = begin == std::string::npos ? "" : s.authCode.substr(begin, s.authCode.find_last_not_of(" \t") - begin + 1);
  s.acpEnabled = ini.ReadBool("Host", "AcpEnabled", false);
  s.acpOldEnabled = ini.ReadBool("Host", "AcpOldEnabled", false);
  s.multiSend = ini.ReadInteger("Host", "MultiSend", 0);
  s.allowResetGames = ini.ReadInteger("Host", "AllowResetGames", 0);
  s.demEnabled = ini.ReadInteger("Host", "DEM.Enabled", 0);
  s.demServer = ini.ReadString("Host", "DEM.Server", s.demServer);
  s.demPort = ini.ReadInteger("Host", "DEM.Port", 5035);
  return s;
}

std::string ServerHost(const std::string& server) { return server.substr(0, server.find(':')); }

bool IsLoopbackServer(const std::string& host) { return host == "127.0.0.1"; }

namespace {

int EnvInt(const char* name, int fallback, int low, int high) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // A variable that is unset or empty, has trailing characters, or falls outside [low, high] gives
  // the fallback. For example, "7200x" and, for a port, "0" both give the fallback.
  if (*end != 0 || value < low || value > high) return fallback;
  return int(value);
}

}  // namespace

uint32_t ScaledMs(uint32_t ms) {
  // Read once on the first call; later changes to the variable are ignored. The 64-bit product
  // cannot overflow: 6000 ms with secondMs 10 gives 60.
  static const int secondMs = EnvInt("RALLYPOINT_LINKWIRE_SECOND_MS", 1000, 1, 1000000);
  return uint32_t(uint64_t(ms) * uint64_t(secondMs) / 1000);
}

// Unlike the second length, the ports are read again on every call.
int StatsPort() { return EnvInt("RALLYPOINT_LINKWIRE_STATS_PORT", 7113, 1, 65535); }
int CentralPort() { return EnvInt("RALLYPOINT_LINKWIRE_CENTRAL_PORT", 7120, 1, 65535); }
int GameServerPort() { return EnvInt("RALLYPOINT_LINKWIRE_SERVER_PORT", 7122, 1, 65535); }

std::string BuildPostText(const std::string& packet, int gameMode, const TLinkwireSettings& settings,
                          const std::vector<TGamePlayer>& players) {
  std::string text = packet.substr(0, packet.find('\0'));
  text += " game_mode=" + std::to_string(gameMode);
  text += " squad_code=" + std::to_string(settings.squadCode);
  if (!settings.authCode.empty()) text += " auth_code=" + settings.authCode;
  for (const auto& p : players) {
    // The player number 3 gives " _p3=", then the team prefix and the escaped name.
    text += " _p" + std::to_string(p.number) + "=" + TeamPrefix(p.team) + EscapeForPost(p.name);
  }
  return text;
}

std::string PlayersFileLine(const TCorewirePlayer& player) {
  // The name is cut to 16 bytes, then each byte below 32, and byte 127, becomes '?'.
  std::string name = player.name.substr(0, 16);
  for (char& c : name) {
    if (uint8_t(c) < 32 || c == 127) c = '?';
  }
  char line[128];
  // The id is split into its low and high 16 bits, so 0x00020005 gives "5\t2". snprintf cuts a
  // line that does not fit in 128 bytes.
  std::snprintf(line, sizeof line, "%d\t%d\t%d\t%s\t%s", player.slot, int(player.playerId & 0xFFFF),
                int(player.playerId >> 16), IdentityAddress(player.identity).c_str(), name.c_str());
  return line;
}

std::string GameTypeName(int gameType) {
  static const char* names[] = {"COOP", "DM", "TDM", "KOTH", "TKOTH", "CTF", "S&D", "A&D", "FB"};
  // For example, 5 gives "CTF", and -1 or 9 gives "UNK".
  return gameType >= 0 && gameType <= 8 ? names[gameType] : "UNK";
}

int CurrentPlayers(const std::string& packet) {
  const std::string marker = " Players = ";
  const size_t at = packet.find(marker);
  if (at == std::string::npos) return 0;
  long value = 0;
  // Reading stops at the first non-digit, so "Players = 12/16" gives 12. The loop breaks once the
  // value passes 1000000, which keeps long and int from overflowing.
  for (size_t i = at + marker.size(); i < packet.size() && packet[i] >= '0' && packet[i] <= '9'; ++i) {
    value = value * 10 + (packet[i] - '0');
    if (value > 1000000) break;
  }
  return int(value);
}

std::string BuildDemDatagram(const std::string& sessionName, int gameType, uint32_t slotCount, int currentPlayers,
                             const std::string& stubVersion, int gameMode) {
  auto field = [](std::string text) {
    std::string out;
    for (const char c : text) {
      // Byte 1 separates the datagram's keys and values, so it is stripped to keep a field from
      // adding separators.
      if (c != '\x01') out += c;
    }
    return out;
  };
  static const char* builds[] = {"V1.06.15", "V1.00.42", "V1.00.09"};
  std::string text = "heartbeat\tsv\x01" + field(sessionName);
  text += "\x01gt\x01" + GameTypeName(gameType);
  text += "\x01mp\x01" + std::to_string(int32_t(slotCount));
  text += "\x01" "cp\x01" + std::to_string(currentPlayers);
  text += "\x01" "dv\x01" "CB/" + field(stubVersion);
  text += "\x01jd\x01N/A";
  // Mode 1 gives "3". For a mode outside 0-2, the build text is empty.
  text += "\x01zarnv\x01" + std::to_string(gameMode + 2);
  text += "\x01zarnvv\x01" + std::string(gameMode >= 0 && gameMode <= 2 ? builds[gameMode] : "");
  return text;
}

}  // namespace rp::linkwire
