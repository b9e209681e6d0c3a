#pragma once
// A game server stand-in for tests: answers status queries on a loopback UDP port in the short
// or the long reply layout, or misbehaves on purpose (silent, twice, from another port, late).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"

namespace rp::testing {

struct ServerInfo {
  std::string name = "Test Server";
  int players = 3;
  int maximum = 16;
  int gameType = 2;   // short layout: the code; long layout: the game's own play-mode code
  bool dedicated = false;
  bool password = false;
  uint8_t version[4] = {1, 2, 3, 4};  // first number first
};

// Short layout (264 bytes) with the low bits of bytes 12..35 carried in bytes 1..3; the bytes
// themselves get the wrong low bit, so a reader that skips the step reads wrong values.
inline std::string ShortReply(const ServerInfo& s) {
  std::string r(264, '\0');
  r[12] = static_cast<char>(s.password ? 15 : 0);
  r[16] = static_cast<char>(s.maximum);
  r[20] = static_cast<char>(s.players);
  std::memcpy(&r[24], s.name.data(), std::min<size_t>(s.name.size(), 223));
  r[248] = static_cast<char>(s.gameType & 0xFF);
  r[249] = static_cast<char>((s.gameType >> 8) & 0xFF);
  r[252] = static_cast<char>(s.dedicated ? 1 : 0);
  r[259] = static_cast<char>(s.version[0]);
  r[258] = static_cast<char>(s.version[1]);
  r[257] = static_cast<char>(s.version[2]);
  for (int k = 0; k < 3; ++k) {
    uint8_t bits = 0;
    for (int j = 0; j < 8; ++j) {
      char& c = r[12 + 8 * k + j];
      bits |= static_cast<uint8_t>((c & 1) << j);
      c = static_cast<char>(c ^ 1);
    }
    r[1 + k] = static_cast<char>(bits);
  }
  return r;
}

inline void PutI32(std::string& r, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

// Long layout (288 bytes).
inline std::string LongReply(const ServerInfo& s) {
  std::string r(288, '\0');
  PutI32(r, 36, s.maximum);
  PutI32(r, 40, s.players);
  std::memcpy(&r[44], s.name.data(), std::min<size_t>(s.name.size(), 223));
  PutI32(r, 268, s.gameType);
  PutI32(r, 272, s.dedicated ? 1 : 0);
  r[279] = static_cast<char>(s.version[0]);
  r[278] = static_cast<char>(s.version[1]);
  r[277] = static_cast<char>(s.version[2]);
  r[276] = static_cast<char>(s.version[3]);
  r[280] = static_cast<char>(s.password ? 8 : 0);
  return r;
}

enum class Behaviour { Answer, Silent, Twice, FromOtherPort, FromOtherHost, IgnoreFirst };

// One responder socket with its own thread; the reply is fixed bytes (any layout).
class UdpResponder {
 public:
  UdpResponder(std::string reply, Behaviour behaviour = Behaviour::Answer, int delayMs = 0)
      : reply_(std::move(reply)), behaviour_(behaviour), delayMs_(delayMs) {
    fd_ = BindLoopbackUdp();
    if (behaviour_ == Behaviour::FromOtherPort) other_ = BindLoopbackUdp();
    if (behaviour_ == Behaviour::FromOtherHost) other_ = BindLoopbackUdp(0, "127.0.0.2");
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    if (other_ >= 0) ::close(other_);
  }
  uint16_t Port() const { return PortOf(fd_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
  std::vector<std::string> Queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  void Run() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      int count;
      {
        std::lock_guard lock(mutex_);
        queries_.emplace_back(buf, static_cast<size_t>(n));
        count = static_cast<int>(queries_.size());
      }
      if (behaviour_ == Behaviour::Silent) continue;
      if (behaviour_ == Behaviour::IgnoreFirst && count == 1) continue;
      if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
      int out = other_ >= 0 ? other_ : fd_;
      int times = behaviour_ == Behaviour::Twice ? 2 : 1;
      for (int i = 0; i < times; ++i)
        ::sendto(out, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::string reply_;
  Behaviour behaviour_;
  int delayMs_;
  int fd_ = -1;
  int other_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

}  // namespace rp::testing
