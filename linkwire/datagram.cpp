// One datagram from the game's socket.
#include "linkwire/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace rp::linkwire {

void SendDatagramFrom(int socket, uint32_t address, int port, const std::string& data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(uint16_t(port));
  if (::sendto(socket, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    throw std::runtime_error(std::strerror(errno));
}

}  // namespace rp::linkwire
