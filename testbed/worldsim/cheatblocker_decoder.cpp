/*
 * Turns one cheat-blocker datagram into a single log line. It decodes the datagram with the shared
 * packet unit against the system clock, then adds fields only as far as the decode status allows.
 */
#include "testbed/worldsim/cheatblocker_decoder.h"

#include "shared/unitCBOSPacketIntf.h"
#include "testbed/worldsim/world_services.h"

namespace rp::testbed {

std::string DecodeCheatBlockerDatagram(const std::string& datagram) {
  const TCBOSDecoded decoded = DecodeMessage(datagram, TCBOSClock::System());
  std::string text = "status=" + std::to_string(int(decoded.status));
  // An unenciphered datagram yields only its status. Any other status also adds the version, and
  // only an Ok decode adds kind and payload.
  if (decoded.status == TCBOSStatus::NotEnciphered) return text;
  text += " version=" + EscapeDatagram(decoded.version);
  if (decoded.status != TCBOSStatus::Ok) return text;
  text += " kind=" + std::string(CBOSKindName(decoded.kind));
  text += " payload=" + EscapeDatagram(decoded.payload);
  return text;
}

}  // namespace rp::testbed
