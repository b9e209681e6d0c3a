/*
 * Sends cheat-blocker messages for a gamesim client. Joined records the server and resolves the
 * target; after that, Tick sends heartbeats when due and ReportCommand sends one detection report.
 * Both build their payloads from the same joined state, share one sequence counter and go through
 * Send, which picks the library's socket or the sender's own.
 */
#include "testbed/gamesim/cb_sender.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/text.h"
#include "shared/unitCBOSPacketIntf.h"

namespace rp::testbed {

CbSender::CbSender(CbSenderConfig config, int gameMode, std::function<void(const std::string&)> log)
    : config_(std::move(config)), gameMode_(gameMode), log_(std::move(log)) {}

void CbSender::Joined(const std::string& sessionName, const std::string& serverAddress, int32_t gameType,
                      int librarySocket) {
  sessionName_ = sessionName;
  serverAddress_ = serverAddress;
  gameType_ = gameType;
  librarySocket_ = librarySocket;
  uint32_t address = 0;
  // An unresolvable address leaves joined_ false, so later heartbeats and reports send nothing.
  if (!platform::ResolveIPv4(serverAddress, address)) {
    log_("CB NO TARGET " + serverAddress);
    return;
  }
  target_ = platform::IPv4Endpoint(address, static_cast<uint16_t>(config_.port));
  if (config_.ownSocket) {
    own_ = platform::UdpSocket::Open();
    // Binding to port 0 lets the system pick the port, which puts these messages on another port
    // than the game's.
    own_.Bind(INADDR_ANY, 0);
  }
  joined_ = true;
}

// Heartbeat, report, heartbeat in turn carry 0, 1 and 2; with repeatSequence the counter never
// moves, so every message carries 0.
uint32_t CbSender::NextSequence() { return config_.repeatSequence ? sequence_ : sequence_++; }

bool CbSender::Send(const std::string& payload) {
  int fd = config_.ownSocket ? own_.Fd() : librarySocket_;
  if (!joined_ || fd <= 0) return false;
  std::string datagram = EncodeMessage(config_.version, payload, TCBOSClock::System());
  if (platform::SendDatagram(fd, datagram.data(), datagram.size(), target_) < 0) {
    log_(std::string("CB SEND failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

void CbSender::Tick(int64_t nowMs) {
  if (!joined_ || config_.heartbeatSeconds <= 0) return;
  // nextBeatMs_ starts at -1, so the first Tick after joining beats at once. The next beat is due
  // heartbeatSeconds after that tick (2.5 gives 2500 ms), so late ticks do not cause a burst.
  if (nextBeatMs_ >= 0 && nowMs < nextBeatMs_) return;
  nextBeatMs_ = nowMs + static_cast<int64_t>(config_.heartbeatSeconds * 1000);
  TCBOSHeartbeat h;
  h.serverName = sessionName_;
  h.gameMode = gameMode_;
  h.version = config_.version;
  h.secondText = sessionName_;
  h.address = serverAddress_;
  h.gameType = gameType_;
  h.sequence = NextSequence();
  h.flags = config_.flags;
  h.machineId = "gamesim-" + std::to_string(::getpid());
  h.sessionName = sessionName_;
  // Only a successful send marks the first beat as logged, so the message waits for a beat that
  // gets out.
  if (Send(BuildHeartbeatPayload(h)) && !firstBeatLogged_) {
    firstBeatLogged_ = true;
    log_("CB HEARTBEATS " + config_.version + " to " + platform::EndpointText(target_));
  }
}

std::string CbSender::ReportCommand(const std::string& arguments) {
  std::istringstream in(arguments);
  std::string cb, ci;
  in >> cb >> ci;
  std::string extra;
  std::getline(in >> std::ws, extra);
  int32_t category = 0, detail = 0;
  // "3 17 speed check" gives category 3, detail 17 and extra "speed check"; a missing number or a
  // category outside one byte gives the usage line.
  if (!platform::TryStrToInt(cb, category) || !platform::TryStrToInt(ci, detail) || category < 0 || category > 255)
    return "COMMAND cbreport: usage cbreport CB CI [EXTRA]";
  TCBOSDetectionReport r;
  r.serverName = sessionName_;
  r.gameMode = gameMode_;
  r.version = config_.version;
  r.joinedAddress = serverAddress_;
  r.browseName = sessionName_;
  r.sequence = NextSequence();
  r.detail = detail;
  r.category = static_cast<uint8_t>(category);
  r.gameType = gameType_;
  r.machineId = "gamesim-" + std::to_string(::getpid());
  r.extra = extra;
  // Unlike the stub, the stand-in does not end the game after a report.
  if (!Send(BuildDetectionPayload(r))) return "COMMAND cbreport " + arguments + ": not sent";
  return "CB REPORT " + std::to_string(category) + " " + std::to_string(detail) + " to " + platform::EndpointText(target_);
}

}  // namespace rp::testbed
