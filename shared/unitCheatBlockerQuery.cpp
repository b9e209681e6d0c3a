/*
 * Builds and reads the UDP datagrams of the cheat-blocker exchange, for both ends. On the client
 * side, QueryCheatBlocker splits the entry's address and sends the 41-byte query built by
 * BuildCheatBlockerQuery. It passes whatever arrives to ApplyCheatBlockerReply, which writes
 * cbState and cbVersion into the entry; send and receive failures only set statusText. On the
 * server side, ParseCheatBlockerQuery turns one datagram into zero or more queries, and
 * BuildCheatBlockerReply lays a TCheatBlockerReplyInfo into the 96-byte reply, using
 * VersionNumbers to split the version text. Multi-byte fields are little-endian and are written
 * and read byte by byte.
 */
#include "shared/unitCheatBlockerQuery.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/net.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

namespace {
// Appends the low `bytes` bytes of value, least significant first: 0xFEED with 2 bytes appends
// 0xED, then 0xFE.
void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
// Returns 0 past the end, so a short reply reads as zeros instead of failing.
uint8_t B(const std::string& r, size_t i) { return i < r.size() ? static_cast<uint8_t>(r[i]) : 0; }
}  // namespace

// 2 + 2 + 4 + 1 + 32 bytes give the 41 of kCheatBlockerQuerySize. Only the low byte of gameIndex
// travels, and a negative port goes out as its two's-complement bits.
std::string BuildCheatBlockerQuery(int32_t gamePort, int32_t gameIndex, const std::string& serverName) {
  std::string q;
  q.reserve(kCheatBlockerQuerySize);
  PutLe(q, kCheatBlockerMagic, 2);
  PutLe(q, kCheatBlockerQueryType, 2);
  PutLe(q, static_cast<uint32_t>(gamePort), 4);
  q += static_cast<char>(gameIndex & 0xFF);
  std::string name = serverName.substr(0, 32);  // 32 or more characters: no terminator
  // Pads a shorter name with NULs to exactly 32 bytes, so the query always has the same length.
  name.resize(32, '\0');
  q += name;
  return q;
}

// An empty datagram sets the state to -1 and clears the version.
void ApplyCheatBlockerReply(const std::string& datagram, TRallypointStats& entry) {
  if (datagram.empty()) {
    entry.cbState = -1;
    entry.cbVersion.clear();
    return;
  }
  // Bytes past 96 are ignored. A shorter reply still works because B yields 0 for missing bytes: a
  // 12-byte reply gives its state and version 0.0.0.0.
  std::string r = datagram.substr(0, kCheatBlockerReplySize);
  entry.cbState = B(r, 11);
  char text[64];
  // The fourth number spans bytes 21 and 22, little-endian: 0x10 and 0x01 give 16 + 256 = 272,
  // matching the two bytes BuildCheatBlockerReply writes at 21.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", B(r, 18), B(r, 19), B(r, 20), B(r, 21) | (B(r, 22) << 8));
  entry.cbVersion = text;
}

// The host is the trimmed text before the first colon, and the text after it must parse as an
// integer. A bad address throws instead of going to statusText.
void QueryCheatBlocker(TRallypointStats& entry, int queryPort, int replyMs) {
  std::string address = entry.address;
  size_t colon = address.find(':');
  std::string host = platform::Trim(address.substr(0, colon));
  int32_t gamePort = 0;
  if (colon == std::string::npos || !platform::TryStrToInt(platform::Trim(address.substr(colon + 1)), gamePort))
    throw std::runtime_error("Not a valid IP:Port number.");

  platform::UdpSocket sock = platform::UdpSocket::Open();
  sock.SetTimeouts(250, replyMs);
  std::string query = BuildCheatBlockerQuery(gamePort, entry.gameIndex, entry.serverName);
  uint32_t hostAddress = 0;
  // An unparsable host is reported like a failed send, with EADDRNOTAVAIL, and the function
  // returns before anything is sent or received.
  int sendErr = platform::ParseIPv4(host, hostAddress) ? 0 : EADDRNOTAVAIL;
  sockaddr_in to = platform::IPv4Endpoint(hostAddress, static_cast<uint16_t>(queryPort));
  if (sendErr == 0 && platform::SendDatagram(sock.Fd(), query.data(), query.size(), to) < 0) sendErr = errno;
  if (sendErr != 0) {
    entry.statusText = std::to_string(SocketErrorNumber(sendErr)) + kSendFailed;
    return;
  }
  std::string reply(1024, '\0');
  long n = ReceiveFromHost(sock.Fd(), reply.data(), reply.size(), hostAddress, replyMs);
  // errno is captured right after the receive, before Close can overwrite it.
  int err = errno;
  sock.Close();
  if (n < 0) {
    entry.statusText = std::to_string(SocketErrorNumber(err)) + kRecvFailed;
    return;
  }
  // Cuts the 1024-byte buffer back to the n bytes actually received, so an empty datagram reaches
  // ApplyCheatBlockerReply as empty.
  reply.resize(static_cast<size_t>(n));
  ApplyCheatBlockerReply(reply, entry);
}

// ---- The server side ----

namespace {
// Has no bounds check; ParseCheatBlockerQuery checks the length (41, or 57 for a list) before
// every read.
uint16_t Le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8));
}
}  // namespace

std::vector<TCheatBlockerQuery> ParseCheatBlockerQuery(std::string_view d) {
  std::vector<TCheatBlockerQuery> out;
  if (d.size() < kCheatBlockerQuerySize || Le16(d, 0) != kCheatBlockerMagic) return out;
  TCheatBlockerQuery q;
  q.type = Le16(d, 2);
  // Rebuilds the 32-bit port from the 16-bit halves at offsets 4 and 6.
  q.gamePort = static_cast<int32_t>(Le16(d, 4) | (static_cast<uint32_t>(Le16(d, 6)) << 16));
  q.gameMode = static_cast<uint8_t>(d[8]);
  std::string_view name = d.substr(9, 32);
  // The name stops at its first NUL, or keeps all 32 bytes when there is none.
  q.sessionName = std::string(name.substr(0, name.find('\0')));
  if (q.type != kCheatBlockerTypeList) {
    out.push_back(q);
    return out;
  }
  if (d.size() < kCheatBlockerTypeListSize) return out;
  // Entries sit at offsets 41, 43, … 55. Zero entries are skipped, and each kept one copies the
  // header's port, mode and name.
  for (size_t i = 0; i < kCheatBlockerTypeListEntries; ++i) {
    uint16_t type = Le16(d, kCheatBlockerQuerySize + 2 * i);
    if (type == 0) continue;
    TCheatBlockerQuery one = q;
    one.type = type;
    out.push_back(one);
  }
  return out;
}

// Each dot-separated part is trimmed and parsed. Unreadable or negative parts stay 0, and parts
// after the fourth are ignored: "3.x.7" gives 3, 0, 7, 0.
std::array<uint32_t, 4> VersionNumbers(std::string_view text) {
  std::array<uint32_t, 4> n{0, 0, 0, 0};
  size_t start = 0;
  for (size_t i = 0; i < 4 && start <= text.size(); ++i) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int32_t v = 0;
    if (platform::TryStrToInt(platform::Trim(part), v) && v >= 0) n[i] = static_cast<uint32_t>(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return n;
}

std::string BuildCheatBlockerReply(const TCheatBlockerReplyInfo& info) {
  // Starts all zero, so bytes 2-3, 8-9, 16-17 and everything after the text stay 0.
  std::string r(kCheatBlockerReplySize, '\0');
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(0, kCheatBlockerMagic, 2);
  put(4, static_cast<uint32_t>(info.gamePort), 4);
  r[10] = info.hosted ? 1 : 0;
  r[11] = info.enforced ? 1 : 0;
  r[12] = info.wrEnabled ? 1 : 0;
  r[13] = info.ctEnabled ? 1 : 0;
  r[14] = 1;
  r[15] = info.demServer ? 1 : 0;
  std::array<uint32_t, 4> v = VersionNumbers(info.requiredVersion);
  // The first three numbers keep only their low byte (256 becomes 0), and the fourth keeps its low
  // 16 bits.
  put(18, v[0], 1);
  put(19, v[1], 1);
  put(20, v[2], 1);
  put(21, v[3], 2);
  // Allowed writes 0x100, so byte 24 is 1 and bytes 23, 25 and 26 are 0.
  put(23, info.resetGamesAllowed ? 0x100u : 0u, 4);
  // Keeps at most 15 characters and cuts at an embedded NUL. The zero-filled reply supplies the
  // terminator at byte 42 or earlier.
  std::string wr = info.wrText.substr(0, 15);
  wr = wr.substr(0, wr.find('\0'));
  r.replace(27, wr.size(), wr);
  return r;
}

}  // namespace rp
