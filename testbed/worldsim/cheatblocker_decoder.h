#pragma once
// The central cheat-blocker server's reading of a datagram: the message's status, kind and payload
// through the shared packet unit, as one log text.
#include <string>

namespace rp::testbed {

// "status=0 kind=heartbeat version=3.1.6.0 payload=<escaped payload>"; status 1 and 2 without
// payload.
std::string DecodeCheatBlockerDatagram(const std::string& datagram);

}  // namespace rp::testbed
