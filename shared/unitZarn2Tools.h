#pragma once
// Client tools shared by rallydesk and linkgate: the games' UDP status queries and the favorites
// file. The XML document wrapper and the HTTP GET they build on have units of their own, included
// here for the unit's callers.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net.h"
#include "shared/http_get.h"
#include "shared/unitCausedError.h"
#include "shared/unitZarnToolsBasic.h"
#include "shared/xml_document.h"

namespace rp {

// --- Status-query settings --------------------------------------------------------------------
// HKLM Software\Vtl\zarn2fav, read once per process. The last two are ours and off by default:
// a pause between the datagrams of a bulk query and one resend to servers that stayed silent.
struct TQuerySettings {
  int32_t sendTimeoutMs = 1000;  // "UdpSendTimeout"
  int32_t recvTimeoutMs = 1750;  // "UdpRecvTimeout"
  int32_t sendIntervalMs = 0;    // "UdpSendInterval"
  bool resendSilent = false;     // "UdpResendSilent" (1 = on)
};
inline constexpr const char* kClientRegistryKey = "Software\\Vtl\\zarn2fav";
TQuerySettings ReadQuerySettings();                     // reads the registry now
const TQuerySettings& QuerySettings();                  // read once, then kept
void SetQuerySettings(const TQuerySettings& settings);  // replaces the kept values

// --- Status queries -----------------------------------------------------------------------------
// Error texts of failed queries; the number in front is the sockets error number.
inline constexpr const char* kSendFailed = ": unable able to send(1).";
inline constexpr const char* kRecvFailed = ": unable able to receive.";
inline constexpr const char* kDidNotRespond = "Did not respond.";
inline constexpr const char* kDisabled = "Disabled.";

// Puts the separately carried low bits of bytes 12..35 back, then corrects a dedicated
// server's counts (short reply layout).
void UnpackLowBits(std::string& reply);
// Fills name, players, type, version, password and dedicated from a reply of the entry's game.
void DecodeStatusReply(const std::string& reply, TRallypointStats& entry);
// The sockets error number (Windows numbering) for an errno value, and the receive from one host
// with a time-out, as the network seam has them.
using platform::ReceiveFromHost;
using platform::SocketErrorNumber;

// The status text of an entry while a bulk query waits for its server.
inline constexpr const char* kQueryWaiting = "!";

void QueryServer(TRallypointStats& entry);

// A bulk status query: one socket for all entries, which all share the game index of the first.
// Every enabled entry is sent the game's query, then replies are read until each entry is settled
// or the receive time-out passes; servers still silent get one more datagram when the settings ask.
// At the end each entry holds the decoded reply, the sockets error number of its unreachable port,
// "Did not respond." or "Disabled.". A failed send ends the whole query at once, with that entry's
// send error and the other entries left waiting.
class TServerQuery {
 public:
  explicit TServerQuery(const std::vector<TRallypointStats*>& entries);
  void Run();

 private:
  // Where an entry stands; its status text shows kQueryWaiting while Waiting.
  enum class TEntryState { Waiting, Answered, Unreachable, SendFailed };

  bool SendTo(const std::vector<size_t>& which);
  void ReceiveReplies();
  void Answer(size_t index, std::string& reply, bool& unpacked);
  void SettleWithError(size_t index, int err);
  void SettleSilent();
  // The entries a datagram's sender stands for (one server may be listed twice), or null.
  const std::vector<size_t>* EntriesOf(const sockaddr_in& sender) const;

  const std::vector<TRallypointStats*>& entries_;
  std::vector<TEntryState> state_;
  const int32_t gameIndex_;
  const TGameDefinition& row_;
  const TQuerySettings& settings_;
  std::unordered_map<std::string, std::vector<size_t>> byNk_;
  long remaining_ = 0;  // signed: an entry settled with an error may still answer and count twice
  platform::UdpSocket sock_;
  std::string packet_;
  size_t replyLength_ = 0;
};

void QueryServers(std::vector<TRallypointStats*>& entries);
void QueryServers(std::vector<TRallypointStats>& entries);

// --- The favorites file ------------------------------------------------------------------------
inline constexpr const char* kUnableToLoadConfiguration = "Unable to load configuration.";
// Loads the favorites file; "Unable to load configuration." when it cannot be read or parsed.
void LoadFavoritesFile(const std::string& path, TXmlDocument& doc);
// The root with an empty path, else the node the path selects relative to the root;
// "Unable to load configuration node: %s" when there is none.
xmlNodePtr FavoritesNode(const TXmlDocument& doc, const std::string& path);

}  // namespace rp
