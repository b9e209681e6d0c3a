/*
 * Runs the connection test against the central cheat-blocker server and turns its answer into the
 * text shown to the user. MachineIdentifierText reads a 16-byte registry value and IdentifierText
 * formats it as 32 hex characters. BuildTestRequest puts that text after a two-byte marker and
 * adds a UTC minute stamp. ExchangeTestDatagram sends the request and returns one raw reply, an
 * empty string or a fixed error text. TestReplyText maps a raw reply to the displayed text.
 */
#include "wardencfg/connection_test.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/net.h"
#include "platform/registry.h"

namespace rp::wardencfg {

std::string IdentifierText(const std::string& bytes16) {
  std::string b = bytes16;
  // Shorter input is padded with zero bytes and longer input is cut, so the result is always 32
  // characters.
  b.resize(16, '\0');
  auto u = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(b[i])); };
  char text[40];
  // The first three groups read their bytes little-endian: bytes 01 02 03 04 give "04030201", then
  // bytes 8..15 follow in their own order.
  std::snprintf(text, sizeof text, "%08X%04X%04X", u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24, u(4) | u(5) << 8,
                u(6) | u(7) << 8);
  std::string out = text;
  for (size_t i = 8; i < 16; ++i) {
    std::snprintf(text, sizeof text, "%02X", u(i));
    out += text;
  }
  return out;
}

std::string MachineIdentifierText() {
  std::string bytes(16, '\0');
  try {
    platform::Registry reg(platform::Hive::CurrentUser);
    if (reg.OpenKeyReadOnly("Software\\Microsoft\\Internet Explorer\\Main")) {
      auto value = reg.GetValue("ZSmartKey");
      // Only a Binary value is taken. A shorter value keeps just its bytes, which IdentifierText
      // pads with zeros; any other type leaves all 16 zeros.
      if (value && value->type == platform::RegistryType::Binary) bytes = value->data.substr(0, 16);
    }
  } catch (const std::exception&) {
    // no identifier: zeros
  }
  return IdentifierText(bytes);
}

std::string BuildTestRequest(const std::string& identifierText, std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min);
  // The explicit length is needed here, because a plain literal would end at the zero byte and
  // drop it.
  return std::string("\xFF\x00", 2) + identifierText + "!" + stamp;
}

std::string TestReplyText(const std::string& reply) {
  if (reply.size() < 2) return kParseError1;
  // A reply without the 0xFF marker is shown exactly as received.
  if (static_cast<uint8_t>(reply[0]) != 0xFF) return reply;
  // Skips both marker bytes and shows what follows the first '!': "\xFF\x00ID!ok" shows "ok".
  std::string rest = reply.substr(2);
  size_t bang = rest.find('!');
  return bang == std::string::npos ? std::string(kParseError2) : rest.substr(bang + 1);
}

std::string ExchangeTestDatagram(const std::string& host, uint16_t port, const std::string& request, int timeoutMs) {
  uint32_t address = 0;
  if (!platform::ResolveIPv4(host, address)) return kUnableToReach;
  try {
    platform::UdpSocket socket = platform::UdpSocket::Open();
    // Connected: the system passes on datagrams from the server's address and port only, and
    // reports a port that refused.
    socket.Connect(platform::IPv4Endpoint(address, port));
    // The request is sent twice, so one lost datagram does not fail the test.
    for (int i = 0; i < 2; ++i)
      if (platform::SendConnected(socket.Fd(), request.data(), request.size()) < 0) return kUnableToReach;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Running out of time returns an empty reply; a timeoutMs of zero or less ends at once.
      if (left.count() <= 0) return {};
      // Any result other than Readable, including an interrupted wait, goes back to recompute the
      // time left.
      if (platform::WaitReadable(socket.Fd(), nullptr, static_cast<int>(left.count())) !=
          platform::Readiness::Readable)
        continue;
      ssize_t n = platform::ReceiveConnected(socket.Fd(), buffer, sizeof buffer);
      if (n >= 0) return std::string(buffer, static_cast<size_t>(n));
      // Temporary errors keep waiting. Any other error, such as the refusal a connected socket
      // reports, gives kUnableToReach.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kUnableToReach;
    }
  } catch (const std::exception&) {
    return kUnableToReach;
  }
}

}  // namespace rp::wardencfg
