#pragma once
// The cheat-blocker stub's messages to the joined game server (UDP 7122), sent by a gamesim client
// that runs on bare corewire.so: heartbeats from the client's own state every few seconds and, on
// the console command "cbreport", one detection report. Built with the shared packet unit, sent
// from the network library's own socket as the stub sends them (or from a socket of its own).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/net.h"

namespace rp::testbed {

struct CbSenderConfig {
  double heartbeatSeconds = 0;   // 0: no heartbeats
  std::string version = "3.1.6.4434";
  uint32_t flags = 0x100;        // the stub's flags word (0x100: reset-games not allowed)
  int port = 7122;
  bool ownSocket = false;        // send from a socket of our own (another port than the game's)
  bool repeatSequence = false;   // every message with the same sequence number
};

class CbSender {
 public:
  CbSender(CbSenderConfig config, int gameMode, std::function<void(const std::string&)> log);

  // The joined server: its session name, dotted address and game type, and the network library's
  // socket (-1 when it has none: nothing is sent then).
  void Joined(const std::string& sessionName, const std::string& serverAddress, int32_t gameType, int librarySocket);
  // Sends a heartbeat when one is due. nowMs: a monotonic clock.
  void Tick(int64_t nowMs);
  // "cbreport CB CI [EXTRA]": one detection report; returns the game's log line.
  std::string ReportCommand(const std::string& arguments);

 private:
  bool Send(const std::string& payload);
  uint32_t NextSequence();

  CbSenderConfig config_;
  int gameMode_;
  std::function<void(const std::string&)> log_;
  std::string sessionName_, serverAddress_;
  int32_t gameType_ = 0;
  int librarySocket_ = -1;
  platform::UdpSocket own_;
  sockaddr_in target_{};
  bool joined_ = false;
  uint32_t sequence_ = 0;
  int64_t nextBeatMs_ = -1;
  bool firstBeatLogged_ = false;
};

}  // namespace rp::testbed
