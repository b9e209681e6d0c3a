/*
 * Stands in for commandpost and the machine under the gate. The test fills the public maps with
 * windows, games, player slots and ini values and sets now. The gate's calls read those back, or
 * append to logs, chats and commands, which the test then checks with Logged and Count. Game
 * builds the usual one-window server, and the free functions make identity texts, source
 * endpoints, heartbeats and reports that fit it. Reads and writes of logs, windows, games and ini
 * take a mutex, because the listener thread may call Log, FindGameWindows and ReadGame while the
 * test thread works.
 */
#pragma once
// A scripted host for the gate: games, players, configuration and clock are the test's; what the
// gate logs, says and types is kept for the test to read.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kmxSentry/unitCheatBlockerOnly.h"
#include "platform/net.h"
#include "shared/unitCBOSPacketIntf.h"

namespace rp::sentry::fake {

inline constexpr std::time_t kUtc = 1'800'000'000;  // a fixed hour for the message keys

struct Chat {
  std::string text;
  int32_t mode;
  uint32_t window;
};

class FakeHost : public ISentryHost {
 public:
  std::vector<std::string> logs;
  std::vector<Chat> chats;
  std::vector<std::string> commands;
  std::map<int32_t, std::vector<uint32_t>> windows;
  std::map<uint32_t, TSentryGame> games;
  std::map<std::string, int32_t> playerSlots;
  std::map<std::string, std::string> ini;  // "section/key"
  bool dem = false;
  int64_t now = 0;
  int timers = 0;

  void Log(const std::string& line) override {
    std::lock_guard lock(m);
    logs.push_back(line);
  }
  // operator[] adds an empty entry for a mode the test never set, so such a mode reports no
  // windows.
  std::vector<uint32_t> FindGameWindows(int32_t mode) override {
    std::lock_guard lock(m);
    return windows[mode];
  }
  // A window the test never set yields a default TSentryGame, whose readable is false.
  TSentryGame ReadGame(uint32_t window) override {
    std::lock_guard lock(m);
    return games[window];
  }
  bool DemServerRunning() override { return dem; }
  void SendChat(const std::string& text, int32_t mode, uint32_t window) override { chats.push_back({text, mode, window}); }
  void SendConsoleCommand(const std::string& text, int32_t, uint32_t) override { commands.push_back(text); }
  // Only names put in playerSlots are found; any other name gives -1, and the gate still sends its
  // punt with that value.
  int32_t FindPlayerSlot(const std::string& name, int32_t, uint32_t) override {
    return playerSlots.count(name) ? playerSlots[name] : -1;
  }
  // Keys are joined as "section/key", the same form the tests use to preset and check ini; a
  // missing key yields its fallback.
  std::vector<std::string> ReadConfig(const std::vector<TConfigKey>& keys) override {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& k : keys) {
      auto it = ini.find(k.section + "/" + k.key);
      out.push_back(it == ini.end() ? k.fallback : it->second);
    }
    return out;
  }
  // Adds or overwrites each value under its "section/key", and reports success.
  bool WriteConfig(const std::vector<TConfigValue>& values) override {
    std::lock_guard lock(m);
    for (const auto& v : values) ini[v.section + "/" + v.key] = v.value;
    return true;
  }
  // Ids count up from 1, which keeps them above 0, but the task is dropped. No timer ever fires,
  // so the tests call RunPass themselves.
  int32_t AddTimer(int32_t, std::function<void()>) override { return ++timers; }
  void RemoveTimer(int32_t) override {}
  int64_t NowMs() override { return now; }
  std::time_t UtcNow() override { return kUtc; }

  // Logged and Count match substrings anywhere in a line, so text may include or leave out the
  // "CB: " prefix the gate adds.
  bool Logged(const std::string& text) {
    std::lock_guard lock(m);
    for (const auto& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& text) {
    std::lock_guard lock(m);
    int n = 0;
    for (const auto& l : logs) n += l.find(text) != std::string::npos;
    return n;
  }

  // A game server of mode 0 in window 100 with the given players ("name" -> identity).
  void Game(std::vector<std::pair<std::string, std::string>> players, const std::string& session = "Local zarn2") {
    // Replaces the window list of mode 0 and the game in window 100. The default session equals
    // the serverName that Heartbeat and Report put into packets.
    std::lock_guard lock(m);
    windows[0] = {100};
    TSentryGame g;
    g.readable = true;
    g.pid = 4242;
    g.sessionName = session;
    g.slotList.push_back({"Server", "", false, 0, -1});  // the host's own player: no identity
    for (auto& [name, id] : players) g.slotList.push_back({name, id, false, 0, -1});
    games[100] = g;
  }

 private:
  std::mutex m;
};

// "%08x:%04x" of 127.0.0.1 and a port, as the network library writes it.
inline std::string Identity(uint16_t port, const char* address = "0100007f") {
  // Identity(4001) gives "0100007f:0fa1", because 4001 is 0x0fa1.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s:%04x", address, port);
  return buf;
}

inline sockaddr_in From(uint16_t port, const char* ip = "127.0.0.1") {
  // The port picks which slot's identity a datagram from this endpoint matches.
  uint32_t a = 0;
  platform::ParseIPv4(ip, a);
  return platform::IPv4Endpoint(a, port);
}

// Both clocks are constants; the UTC one is the same kUtc that FakeHost::UtcNow returns.
inline TCBOSClock FixedClock() { return {[] { return kUtc; }, [] { return 1234u; }}; }

inline std::string Heartbeat(const std::string& version, uint32_t sequence, uint32_t flags = 0x100) {
  // The default flags 0x100 draw no reset-games warning, while flags 0 do, as ResetGamesWarning
  // shows.
  TCBOSHeartbeat h;
  h.serverName = "Local zarn2";
  h.version = version;
  h.sequence = sequence;
  h.flags = flags;
  return EncodeMessage(version, BuildHeartbeatPayload(h), FixedClock());
}

inline std::string Report(uint8_t category, int32_t detail, uint32_t sequence) {
  // Category and detail choose the DetectionMessage text; for example, Report(0, 8501, n) is
  // logged as "Modified game binary used (8501)[exe crc].".
  TCBOSDetectionReport r;
  r.serverName = "Local zarn2";
  r.version = "3.1.6.4434";
  r.category = category;
  r.detail = detail;
  r.sequence = sequence;
  return EncodeMessage("3.1.6.4434", BuildDetectionPayload(r), FixedClock());
}

}  // namespace rp::sentry::fake
