#pragma once
// Small helpers for tests: a scratch folder and where the built programs are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rp::testing {

// The folder holding the built programs and libraries (RALLYPOINT_BIN, set by CTest).
inline std::string BinDir() {
  const char* b = std::getenv("RALLYPOINT_BIN");
  return b ? std::string(b) : std::string(".");
}

// A file of the source tree (RALLYPOINT_SOURCE, set by the test main), read whole.
inline std::string SourceFile(const std::string& relative) {
  const char* src = std::getenv("RALLYPOINT_SOURCE");
  std::ifstream in(std::string(src ? src : ".") + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under the test's RALLYPOINT_HOME, removed with the home at exit.
inline std::string ScratchDir(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(std::getenv("RALLYPOINT_HOME")) / "scratch" / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

// A UDP socket bound to a loopback address (port 0: the system picks); -1 when it fails.
inline int BindLoopbackUdp(uint16_t port = 0, const char* ip = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Sends one datagram to 127.0.0.1:port; with wantReply, waits up to timeoutMs for the answer.
// The answer, or an empty text.
inline std::string UdpExchange(int port, const std::string& data, bool wantReply = true, int timeoutMs = 2000) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::string reply;
  if (wantReply) {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) reply.assign(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace rp::testing
