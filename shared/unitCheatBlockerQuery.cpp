#include "shared/unitCheatBlockerQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

namespace {
void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
uint8_t B(const std::string& r, size_t i) { return i < r.size() ? static_cast<uint8_t>(r[i]) : 0; }
}  // namespace

std::string BuildCheatBlockerQuery(int32_t gamePort, int32_t gameIndex, const std::string& serverName) {
  std::string q;
  q.reserve(kCheatBlockerQuerySize);
  PutLe(q, kCheatBlockerMagic, 2);
  PutLe(q, kCheatBlockerQueryType, 2);
  PutLe(q, static_cast<uint32_t>(gamePort), 4);
  q += static_cast<char>(gameIndex & 0xFF);
  std::string name = serverName.substr(0, 32);  // 32 or more characters: no terminator
  name.resize(32, '\0');
  q += name;
  return q;
}

void ApplyCheatBlockerReply(const std::string& datagram, TRallypointStats& entry) {
  if (datagram.empty()) {
    entry.cbState = -1;
    entry.cbVersion.clear();
    return;
  }
  std::string r = datagram.substr(0, kCheatBlockerReplySize);
  entry.cbState = B(r, 11);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", B(r, 18), B(r, 19), B(r, 20), B(r, 21) | (B(r, 22) << 8));
  entry.cbVersion = text;
}

void QueryCheatBlocker(TRallypointStats& entry, int queryPort) {
  std::string address = entry.address;
  size_t colon = address.find(':');
  std::string host = platform::Trim(address.substr(0, colon));
  int32_t gamePort = 0;
  if (colon == std::string::npos || !platform::TryStrToInt(platform::Trim(address.substr(colon + 1)), gamePort))
    throw std::runtime_error("Not a valid IP:Port number.");

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
  timeval sendTimeout{0, 250 * 1000}, recvTimeout{0, 500 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &recvTimeout, sizeof recvTimeout);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(queryPort));
  std::string query = BuildCheatBlockerQuery(gamePort, entry.gameIndex, entry.serverName);
  int sendErr = ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1 ? 0 : EADDRNOTAVAIL;
  if (sendErr == 0 && ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    sendErr = errno;
  if (sendErr != 0) {
    int err = sendErr;
    ::close(fd);
    entry.statusText = std::to_string(SocketErrorNumber(err)) + kSendFailed;
    return;
  }
  std::string reply(1024, '\0');
  long n = ReceiveFromHost(fd, reply.data(), reply.size(), to.sin_addr.s_addr, 500);
  int err = errno;
  ::close(fd);
  if (n < 0) {
    entry.statusText = std::to_string(SocketErrorNumber(err)) + kRecvFailed;
    return;
  }
  reply.resize(static_cast<size_t>(n));
  ApplyCheatBlockerReply(reply, entry);
}

}  // namespace rp
