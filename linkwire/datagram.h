#pragma once
// Sending one UDP datagram from a socket the stub does not own (the game's, from corewire).
#include <cstdint>
#include <string>

namespace rp::linkwire {

// address: IPv4 in network order. Raises std::runtime_error with the system's text on failure.
void SendDatagramFrom(int socket, uint32_t address, int port, const std::string& data);

}  // namespace rp::linkwire
