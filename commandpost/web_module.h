#pragma once
// The web interface on port 7115: one TCommandPostWebModule answers every request of the HTTP
// server (web_server.h): the Remote Lite page, the pictures, "/players.txt", the XML bridge
// "/kmbridge", the SOAP service ICommandPost and its WSDL. The module knows nothing of the HTTP
// library; the server hands it a WebRequest and sends back the WebResponse.
//
// Every request is checked before its path: Origin (403), body size (413), Basic credentials
// (401) and the single-user lock. The state of one request lives in a TWebRequestState of its
// own, so requests run on many threads at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commandpost/command_post.h"
#include "commandpost/game_control.h"
#include "shared/unitCommandTypes.h"

namespace rp {

inline constexpr int kWebPort = 7115;
inline constexpr const char* kWebServerName = "COMMANDPOST/1.0";
inline constexpr const char* kWebRealm = "Rallypoint CommandPost";
inline constexpr const char* kWebPageContentType = "text/html; charset=windows-1252";
inline constexpr const char* msgWebAuthFailed = "<html><body>Authorization failed or insufficient privileges.</body></html>";
inline constexpr const char* msgWebLockedText = "Server is current locked for single use.";
inline constexpr const char* msgWebCrossSite = "Cross-site request refused.";
inline constexpr const char* msgWebFileNotFound = "File not found.";
inline constexpr const char* msgWebTooLarge = "Request body too large.";
inline constexpr const char* msgNoRights = "You do not have sufficient rights.";
inline constexpr size_t kWebMaxBody = 64 * 1024;      // page and bridge
inline constexpr size_t kSoapMaxBody = 1024 * 1024;   // SOAP
inline constexpr int32_t kWebMinLevel = LevelCycleMap;  // web access
// Failed credentials from one address within a minute before its requests go unchecked.
inline constexpr int kWebMaxFailuresPerMinute = 10;

// Lengths of the protocol's text fields without their NUL: longer texts are refused.
inline constexpr size_t kMaxMessageText = 243;
inline constexpr size_t kMaxReasonText = 239;
inline constexpr size_t kMaxKeystrokesText = 247;
inline constexpr size_t kMaxNameText = 31;
// "<what> is longer than N characters." when text is longer than limit.
void CheckTextLength(const std::string& what, const std::string& text, size_t limit);

using WebFields = std::multimap<std::string, std::string>;

struct WebRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::map<std::string, std::string> headers;  // names lower case
  WebFields fields;    // query and form fields
  std::string body;
  std::string remoteAddress;
  std::string listenAddress;  // the server's own address and port, "a.b.c.d:port"
  bool secure = false;

  std::string Header(const std::string& lowerName) const;
  // The first value of a field, or `def`.
  std::string Field(const std::string& name, const std::string& def = {}) const;
};

struct WebResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  void SetHeader(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

// Checks Basic credentials: the user looked up afresh, level at least kWebMinLevel, the password
// checked exactly (CommandPost::CheckPassword). Verified credentials are remembered (name, stored
// secret and a keyed digest of the password, never the password), so the slow hash runs once
// per user and password. More than kWebMaxFailuresPerMinute failures from one address in a
// minute: that address's requests fail unchecked for the rest of the minute (logged once).
class WebAuthenticator {
 public:
  explicit WebAuthenticator(CommandPost& post);
  // The user (with the request's address) when the Authorization header passes.
  std::optional<TUserInfo> Check(const std::string& authorization, const std::string& address);
  // Splits "Basic base64(name:password)"; false when it is no such header.
  static bool ParseBasic(const std::string& authorization, std::string& name, std::string& password);

 private:
  bool Blocked(const std::string& address);
  void Failed(const std::string& address);
  std::string Digest(const std::string& name, const std::string& password) const;

  struct Verified {
    std::string secret, digest;
  };
  struct Failures {
    std::chrono::steady_clock::time_point start;
    int count = 0;
    bool logged = false;
  };
  CommandPost& post_;
  std::string key_;  // random, for the digests
  std::mutex mutex_;
  std::unordered_map<std::string, Verified> verified_;
  std::unordered_map<std::string, Failures> failures_;
};

struct WebModuleOptions {
  // The window that a web start brings to the front first (commandpost's own), 0 for none.
  HWND ownWindow = 0;
  std::string version;  // <#commandpost_version>
};

// The per-request fields of the page and the bridge.
struct TWebRequestState {
  TUserInfo user;
  int32_t gameMode = 0;
  HWND target = 0;
  int32_t player = -1;
  int32_t puntBan = 0;
  std::string reason, stockMessage, textMessage, action, status;
  std::string page;  // the path without its leading "/"
  std::string userName, password;  // the request's credentials, for the edits
};

class WebService;

class TCommandPostWebModule {
 public:
  TCommandPostWebModule(CommandPost& post, GameControl& control, WebModuleOptions options = {});
  ~TCommandPostWebModule();

  WebResponse Handle(const WebRequest& request);

  // The page for a state (the template from the folder, else the built-in one).
  std::string RenderPage(TWebRequestState& state);
  static std::string BuiltInTemplate();
  // Replaces every <#name> of the template.
  std::string ExpandTemplate(const std::string& text, TWebRequestState& state);
  // The answer of the bridge for one request body.
  std::string Bridge(const std::string& body, TWebRequestState& state);
  static std::string BridgeAnswer(bool ok, const std::string& text);
  static std::string BridgeEscape(const std::string& text);

  // The page's game mode: [Config] WebRemoteGameMode (0-3, else 0).
  int32_t WebRemoteGameMode() const;
  // The target: a posted window while it is a game server window, else the first server of modes
  // 0, 1, 2, 3; sets state.gameMode from its title.
  void ResolveTarget(TWebRequestState& state, HWND posted);
  WebService& Service() { return *service_; }
  // The SOAP endpoint's address for the WSDL: from a plain host[:port] Host header, else the
  // listen address.
  static std::string SoapLocation(const WebRequest& request);

 private:
  WebResponse Page(const WebRequest& request, TWebRequestState& state);
  void RunAction(TWebRequestState& state);
  void DoAction(TWebRequestState& state);
  std::string Directive(const std::string& name, TWebRequestState& state);
  WebResponse Picture(const std::string& name);
  WebResponse PlayersText();
  std::string LinkwireVersion(const TWebRequestState& state);

  CommandPost& post_;
  GameControl& control_;
  WebModuleOptions options_;
  WebAuthenticator auth_;
  std::unique_ptr<WebService> service_;
};

// HTML text with &, <, >, " and ' escaped.
std::string HtmlEscape(const std::string& text);

}  // namespace rp
