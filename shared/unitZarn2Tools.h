#pragma once
// Client tools shared by rallydesk and linkgate: the games' UDP status queries, a small XML
// document wrapper over libxml2 (the favorites file and the server lists) and a synchronous HTTP GET.
#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net.h"
#include "shared/unitCausedError.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

// --- Status-query settings --------------------------------------------------------------------
// HKLM Software\Vtl\zarn2fav, read once per process. The last two are ours and off by default:
// a pause between the datagrams of a bulk query and one resend to servers that stayed silent.
struct TQuerySettings {
  int32_t sendTimeoutMs = 1000;    // "UdpSendTimeout"
  int32_t recvTimeoutMs = 1750;    // "UdpRecvTimeout"
  int32_t sendIntervalMs = 0;      // "UdpSendInterval"
  bool resendSilent = false;       // "UdpResendSilent" (1 = on)
};
inline constexpr const char* kClientRegistryKey = "Software\\Vtl\\zarn2fav";
TQuerySettings ReadQuerySettings();        // reads the registry now
const TQuerySettings& QuerySettings();      // read once, then kept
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

// --- XML documents ----------------------------------------------------------------------------
// A libxml2 document. Texts in and out are Windows-1252 bytes; the tree holds UTF-8.
class TXmlDocument {
 public:
  TXmlDocument() = default;
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;
  TXmlDocument(TXmlDocument&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

  bool LoadFile(const std::string& path);  // false when missing or not well formed
  bool LoadText(const std::string& bytes);
  // Why the last load failed: the file and the system's error, or the parser's line and message.
  const std::string& LoadError() const { return loadError_; }
  // A new document whose root is a deep copy of the given element.
  void CreateFromCopy(xmlNodePtr element);
  xmlDocPtr Doc() const { return doc_; }
  xmlNodePtr Root() const;
  // Serialised with the standard declaration, two-space indentation and CR LF line ends.
  std::string Text() const;
  // Whole file, atomically; refused (nothing written) when a name cannot be written in
  // Windows-1252 or the text would not load again.
  // mode: the permissions of a new file (0600 for files holding secrets).
  void SaveFile(const std::string& path, unsigned mode = 0644) const;

 private:
  xmlDocPtr doc_ = nullptr;
  std::string loadError_;
};

// An XPath string literal that stands for the value whatever quotes it holds (values come
// from files and links written by others, so they must not change the expression).
std::string XPathLiteral(const std::string& cp1252Value);
// Nodes selected by an expression relative to a context node (expression in Windows-1252).
std::vector<xmlNodePtr> XPathSelect(xmlNodePtr context, const std::string& expression);
xmlNodePtr XPathSelectSingle(xmlNodePtr context, const std::string& expression);

std::string NodeName(xmlNodePtr node);
bool HasAttr(xmlNodePtr node, const std::string& name);
std::string GetAttr(xmlNodePtr node, const std::string& name);  // empty when absent
void SetAttr(xmlNodePtr node, const std::string& name, const std::string& value);
void RemoveAttr(xmlNodePtr node, const std::string& name);
std::vector<xmlNodePtr> ChildElements(xmlNodePtr node, const std::string& name = {});
xmlNodePtr AppendElement(xmlNodePtr parent, const std::string& name);
void RemoveElement(xmlNodePtr node);  // unlinks and frees

// --- The favorites file ------------------------------------------------------------------------
inline constexpr const char* kUnableToLoadConfiguration = "Unable to load configuration.";
// Loads the favorites file; "Unable to load configuration." when it cannot be read or parsed.
void LoadFavoritesFile(const std::string& path, TXmlDocument& doc);
// The root with an empty path, else the node the path selects relative to the root;
// "Unable to load configuration node: %s" when there is none.
xmlNodePtr FavoritesNode(const TXmlDocument& doc, const std::string& path);

// --- HTTP ---------------------------------------------------------------------------------------
struct THttpResponse {
  long status = 0;          // 0 when no answer came
  std::string statusText;   // reason phrase, or the transfer error
  std::string body;
};
// Synchronous GET following redirects; only http and https are fetched. A body longer than
// maxBodyBytes (0: no bound) ends the transfer: status 0 and "The answer is larger than N bytes.".
THttpResponse HttpGet(const std::string& url, size_t maxBodyBytes = 0);
// False when the HTTP client cannot be created.
bool HttpClientAvailable();
// What went wrong with a request, for the line after an error's text: "HTTP 404 Not Found from
// URL", or the transfer error and the address when no answer came.
std::string HttpFailureText(const THttpResponse& r, const std::string& url);

}  // namespace rp
