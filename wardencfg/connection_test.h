#pragma once
// The connection test: a request datagram to the central cheat-blocker server and the rules that
// turn its answer into the text the user sees.
#include <cstdint>
#include <ctime>
#include <string>

namespace rp::wardencfg {

inline constexpr const char* kUnableToReach = "Unable to reach Cheat Blocker Server.";
inline constexpr const char* kParseError1 = "Unable to parse response from server [1].";
inline constexpr const char* kParseError2 = "Unable to parse response from server [2].";

// The 16 bytes as a GUID text (little-endian 32-, 16-, 16-bit groups, then 8 bytes in order),
// upper-case, without braces and dashes: 32 characters.
std::string IdentifierText(const std::string& bytes16);
// The machine identifier of the current user ("ZSmartKey" under HKCU Software\Microsoft\Internet
// Explorer\Main); 16 zero bytes when there is none. Nothing is created.
std::string MachineIdentifierText();

// 0xFF 0x00, then "<identifier>!<yyyy-mm-dd hh:nn>" in UTC.
std::string BuildTestRequest(const std::string& identifierText, std::time_t now);
// The text shown for a reply (empty: none came).
std::string TestReplyText(const std::string& reply);

// Sends the request twice to host:port and waits up to timeoutMs for one datagram from that
// address (others are ignored). The reply, empty after the time-out; "Unable to reach Cheat
// Blocker Server." as the reply when the host cannot be resolved or the socket fails.
std::string ExchangeTestDatagram(const std::string& host, uint16_t port, const std::string& request, int timeoutMs);

}  // namespace rp::wardencfg
