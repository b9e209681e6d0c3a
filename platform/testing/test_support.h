#pragma once
// Small helpers for tests: a scratch folder and where the built programs are.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/net.h"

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

// What ErrorText gives for a call that returned.
inline constexpr const char* kNoError = "(no error)";

// The text of the error a call throws (an exception of type E), or kNoError when it returns, for
// "this call fails with this text": EXPECT_EQ(testing::ErrorText([&] { s.DeleteList("Default"); }),
// "Default list cannot be removed.").
template <class E = std::exception, class F>
std::string ErrorText(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return kNoError;
}

// A fresh folder under the test's RALLYPOINT_HOME, removed with the home at exit.
inline std::string ScratchDir(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(std::getenv("RALLYPOINT_HOME")) / "scratch" / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

// A UDP socket bound to a loopback address (port 0: the system picks); -1 when it fails. The
// caller closes it.
inline int BindLoopbackUdp(uint16_t port = 0, const char* ip = "127.0.0.1") {
  try {
    platform::UdpSocket sock = platform::UdpSocket::Open();
    uint32_t address = 0;
    if (!platform::ParseIPv4(ip, address) || sock.TryBind(address, port) != 0) return -1;
    return sock.Release();
  } catch (const std::exception&) {
    return -1;
  }
}

inline uint16_t PortOf(int fd) { return platform::LocalPortOf(fd); }

// Sends one datagram to 127.0.0.1:port; with wantReply, waits up to timeoutMs for the answer.
// The answer, or an empty text.
inline std::string UdpExchange(int port, const std::string& data, bool wantReply = true, int timeoutMs = 2000) {
  try {
    platform::UdpSocket sock = platform::UdpSocket::Open();
    uint32_t loopback = 0;
    platform::ParseIPv4("127.0.0.1", loopback);
    platform::SendDatagram(sock.Fd(), data.data(), data.size(),
                           platform::IPv4Endpoint(loopback, static_cast<uint16_t>(port)));
    if (!wantReply || platform::WaitReadable(sock.Fd(), nullptr, timeoutMs) != platform::Readiness::Readable) return {};
    std::string reply(65536, '\0');
    ssize_t n = platform::ReceiveConnected(sock.Fd(), reply.data(), reply.size());
    reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return reply;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace rp::testing
