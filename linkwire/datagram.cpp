// One datagram from the game's socket.
#include "linkwire/datagram.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/net.h"

namespace rp::linkwire {

void SendDatagramFrom(int socket, uint32_t address, int port, const std::string& data) {
  // A negative return means failure. errno's text becomes the exception message, which callers
  // such as DemFilter catch and log.
  if (platform::SendDatagram(socket, data.data(), data.size(), platform::IPv4Endpoint(address, uint16_t(port))) < 0)
    throw std::runtime_error(std::strerror(errno));
}

}  // namespace rp::linkwire
