/*
 * Serves the HTTP side of the command post. Handle checks origin and body size, then authenticates
 * with HTTP Basic through WebAuthenticator, which throttles failures per address and caches
 * verified logins under a per-process HMAC key. A request then passes the user-lock check and goes
 * to one of several places: the SOAP service and its WSDL, the kmbridge XML protocol, players.txt,
 * a fixed set of pictures, or the HTML page. The page path copies form fields into a
 * TWebRequestState and resolves the target game window. A POST runs one action, then a template
 * with <#name> directives is expanded from that state.
 */
#include "commandpost/web_module.h"

#include <libxml/tree.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "commandpost/game_start.h"
#include "commandpost/web_service.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/xml_reader.h"

namespace rp {

namespace {

// An empty prefix always matches, and a prefix longer than `s` compares unequal without reading
// past the end.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// An HTTP date in UTC for Expires headers; gmtime_r keeps this usable from several request
// threads.
std::string HttpDate(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Wall-clock local time as "YYYY-MM-DD HH:MM:SS" for the <#time> directive.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool Base64Decode(const std::string& text, std::string& out) {
  // Empty text, lengths that are not whole 4-character groups, and text over 1024 characters are
  // refused, so decoded credentials never exceed 768 bytes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return false;
  std::string buf(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock returns -1 on characters outside the Base64 alphabet.
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' is taken back off:
  // "YQ==" gives n = 3, pad = 2, and one byte remains.
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  buf.resize(static_cast<size_t>(n) - pad);
  out = std::move(buf);
  return true;
}

// "host:port" in lower case, the port filled in from the scheme when missing.
std::string Authority(const std::string& hostPort, bool secure) {
  // Example: "Example.com" with secure false becomes "example.com:80". "[::1]" has its last colon
  // inside the brackets, so ":80" is appended, while "[::1]:8080" is kept as it is.
  std::string a = platform::LowerCase(platform::Trim(hostPort));
  size_t colon = a.rfind(':');
  size_t bracket = a.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) a += secure ? ":443" : ":80";
  return a;
}

// An Origin header names the request's own scheme, host and port, or is absent.
bool SameOrigin(const WebRequest& request) {
  // A request without an Origin header passes; only browsers that send Origin are held to the
  // check.
  auto it = request.headers.find("origin");
  if (it == request.headers.end()) return true;
  const std::string& origin = it->second;
  size_t sep = origin.find("://");
  if (sep == std::string::npos) return false;  // "null" and the like
  std::string scheme = platform::LowerCase(origin.substr(0, sep));
  // The scheme must be the one this request actually arrived on, so an https page cannot post to
  // the http listener or the reverse.
  if (scheme != (request.secure ? "https" : "http")) return false;
  std::string host = request.Header("host");
  if (host.empty()) return false;
  std::string rest = origin.substr(sep + 3);
  // Browsers send no path in Origin, but a trailing slash is tolerated.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  return Authority(rest, request.secure) == Authority(host, request.secure);
}

std::string TwoDigits(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

WebResponse TextAnswer(int status, const std::string& contentType, const std::string& body) {
  WebResponse r;
  r.status = status;
  r.contentType = contentType;
  r.body = body;
  return r;
}

// Every page answer forbids framing and caching, which keeps the form out of other sites' frames
// and the browser cache.
WebResponse PageAnswer(int status, const std::string& body) {
  WebResponse r = TextAnswer(status, kWebPageContentType, body);
  r.SetHeader("X-Frame-Options", "DENY");
  r.SetHeader("Cache-Control", "no-store");
  return r;
}

// Thrown for refused actions. RunAction and Bridge catch it as std::exception and show its message
// to the user.
class EWebAction : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// These are the only file names Handle serves from the program directory, so a request path is
// never used to build any other file path.
const char* const kPictures[] = {"opxwtop.jpg", "opxwleft.jpg", "opxwright.jpg", "opxwbottom.jpg"};

}  // namespace

// The thrown message reaches the user as the action status or bridge error, e.g. "Reason is longer
// than N characters."
void CheckTextLength(const std::string& what, const std::string& text, size_t limit) {
  if (text.size() > limit) throw std::runtime_error(what + " is longer than " + std::to_string(limit) + " characters.");
}

// Escaping these five characters lets text go into element content and into single- or
// double-quoted attributes alike.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Headers are keyed by lower-case name; an absent header and an empty one both give an empty
// string.
std::string WebRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

std::string WebRequest::Field(const std::string& name, const std::string& def) const {
  auto it = fields.find(name);
  return it == fields.end() ? def : it->second;
}

// ---- Credentials ---------------------------------------------------------------------------------

WebAuthenticator::WebAuthenticator(CommandPost& post) : post_(post), key_(32, '\0') {
  // The 32-byte HMAC key is random for each authenticator, so cached digests mean nothing outside
  // this process and are gone after a restart.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size())) != 1)
    throw std::runtime_error("No random numbers for the credential cache.");
}

// The scheme word is matched without regard to case. The split is at the first colon, so a
// password may contain colons but a name may not.
bool WebAuthenticator::ParseBasic(const std::string& authorization, std::string& name, std::string& password) {
  std::string h = platform::Trim(authorization);
  if (h.size() < 6 || !platform::SameText(h.substr(0, 6), "basic ")) return false;
  std::string decoded;
  if (!Base64Decode(platform::Trim(h.substr(6)), decoded)) return false;
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  name = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

// The NUL separator keeps ("ab", "c") and ("a", "bc") from producing the same digest.
std::string WebAuthenticator::Digest(const std::string& name, const std::string& password) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string data = name + '\0' + password;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The window is one fixed minute from an address's first failure; an expired entry is erased here.
// An address is refused only once its count exceeds kWebMaxFailuresPerMinute, so failure number
// limit+1 starts the block.
bool WebAuthenticator::Blocked(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(address);
  if (it == failures_.end()) return false;
  if (std::chrono::steady_clock::now() - it->second.start >= std::chrono::minutes(1)) {
    failures_.erase(it);
    return false;
  }
  return it->second.count > kWebMaxFailuresPerMinute;
}

void WebAuthenticator::Failed(const std::string& address) {
  bool logNow = false;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (failures_.size() > 4096) {
      // Forget the minutes that are over, so strangers cannot grow the table without bound.
      for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->second.start >= std::chrono::minutes(1) ? failures_.erase(it) : std::next(it);
      // If pruning still leaves more than 4096 addresses, the whole table is dropped rather than
      // grown.
      if (failures_.size() > 4096) failures_.clear();
    }
    auto& f = failures_[address];
    // A new or expired entry starts a fresh minute, which also clears its logged flag.
    if (f.count == 0 || now - f.start >= std::chrono::minutes(1)) f = Failures{now, 0, false};
    ++f.count;
    // The warning is written once per window, and outside the lock, so the mutex is not held while
    // logging.
    if (f.count > kWebMaxFailuresPerMinute && !f.logged) logNow = f.logged = true;
  }
  if (logNow)
    post_.Log("", address, "Web: more than " + std::to_string(kWebMaxFailuresPerMinute) +
                               " failed logins in a minute; refusing this address for the rest of the minute.");
}

// The order is: a blocked address is refused without parsing; bad syntax, unknown users and wrong
// passwords all count as failures; a cached match skips the password check.
std::optional<TUserInfo> WebAuthenticator::Check(const std::string& authorization, const std::string& address) {
  if (Blocked(address)) return std::nullopt;
  std::string name, password;
  // Over-long names or passwords are refused before any lookup.
  if (!ParseBasic(authorization, name, password) || name.size() > kMaxNameText || password.size() > kMaxNameText) {
    Failed(address);
    return std::nullopt;
  }
  TUserInfo user = post_.LookupUser(name);
  // A name with no stored entry comes back with a negative level, so unknown users and users below
  // kWebMinLevel fail here alike.
  if (user.Level < kWebMinLevel) {
    Failed(address);
    return std::nullopt;
  }
  // The digest uses the stored spelling of the name, so logins that differ only in the name's case
  // share one cache entry.
  std::string digest = Digest(user.Name, password);
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    // A cache hit also requires that the stored secret is unchanged, so a password change in
    // [Users] forces a full check without any explicit eviction. CRYPTO_memcmp compares in
    // constant time.
    auto it = verified_.find(user.Name);
    known = it != verified_.end() && it->second.secret == user.Password && it->second.digest.size() == digest.size() &&
            CRYPTO_memcmp(it->second.digest.data(), digest.data(), digest.size()) == 0;
  }
  if (!known) {
    if (!post_.CheckPassword(user, password)) {
      Failed(address);
      return std::nullopt;
    }
    // A plain password was replaced by its hash: remember the secret as it is stored now.
    std::string secret = post_.LookupUser(user.Name).Password;
    std::lock_guard lock(mutex_);
    // The cache is simply emptied once it holds more than 1024 names; later logins repopulate it.
    if (verified_.size() > 1024) verified_.clear();
    verified_[user.Name] = Verified{secret, digest};
  }
  user.RemoteAddress = address;
  return user;
}

// ---- The module ----------------------------------------------------------------------------------

TCommandPostWebModule::TCommandPostWebModule(CommandPost& post, GameControl& control, WebModuleOptions options)
    : post_(post), control_(control), options_(std::move(options)), auth_(post) {
  // An empty version option falls back to the program's own file version for the
  // <#commandpost_version> directive.
  if (options_.version.empty()) options_.version = OwnFileVersion();
  // The SOAP service gets a callback rather than a value, so it sees the current WebRemoteGameMode
  // setting on each call.
  service_ = std::make_unique<WebService>(post_, control_, options_.ownWindow, [this] { return WebRemoteGameMode(); });
}

TCommandPostWebModule::~TCommandPostWebModule() = default;

// Read from the ini file on every call, so a Config change takes effect on the next request. A
// stored mode that is not valid falls back to 0.
int32_t TCommandPostWebModule::WebRemoteGameMode() const {
  int32_t mode = platform::IniFile(post_.IniPath()).ReadInteger("Config", "WebRemoteGameMode", 0);
  return IsValidGameMode(mode) ? mode : 0;
}

WebResponse TCommandPostWebModule::Handle(const WebRequest& request) {
  // Only routing uses the lower-cased path; Page keeps the path as sent.
  const std::string path = platform::LowerCase(request.path);
  const bool soap = StartsWith(path, "/soap");
  const bool bridge = path == "/kmbridge";
  // Origin and size are checked before authentication, so cross-site and oversized requests
  // neither log in nor count as failed logins.
  if (!SameOrigin(request)) return TextAnswer(403, "text/plain", msgWebCrossSite);
  // SOAP bodies have their own limit, kSoapMaxBody; every other path uses kWebMaxBody.
  if (request.body.size() > (soap ? kSoapMaxBody : kWebMaxBody)) return TextAnswer(413, "text/plain", msgWebTooLarge);

  auto user = auth_.Check(request.Header("authorization"), request.remoteAddress);
  if (!user) {
    WebResponse r = PageAnswer(401, msgWebAuthFailed);
    r.SetHeader("WWW-Authenticate", std::string("Basic realm=\"") + kWebRealm + "\"");
    return r;
  }
  TWebRequestState state;
  state.user = *user;
  // The header was already accepted by Check, so this parse succeeds. It keeps the name as typed
  // for the page's username field.
  WebAuthenticator::ParseBasic(request.Header("authorization"), state.userName, state.password);
  std::string locked = post_.LockedUser();
  // While another user holds the lock, users at or below LevelUserAdmin are refused, each endpoint
  // in its own answer format. Higher levels pass through.
  if (!locked.empty() && !platform::SameText(locked, user->Name) && user->Level <= LevelUserAdmin) {
    if (bridge) {
      WebResponse r = TextAnswer(200, "text/xml", BridgeAnswer(false, msgWebLockedText));
      r.SetHeader("Expires", "Mon, 01 Jan 1990 00:00:00 GMT");
      return r;
    }
    if (soap) return TextAnswer(500, "text/xml; charset=utf-8", soap::WriteFault("Server", msgWebLockedText));
    return PageAnswer(200, std::string("<html><body>") + msgWebLockedText + "</body></html>");
  }

  if (soap) {
    // The SOAP service chooses the HTTP status, for example 500 for a fault envelope.
    auto [status, envelope] = service_->Handle(request.body, *user);
    return TextAnswer(status, "text/xml; charset=utf-8", envelope);
  }
  // The WSDL names a SOAP address built from the request, so clients call back through the host
  // they used.
  if (StartsWith(path, "/wsdl")) return TextAnswer(200, "text/xml; charset=utf-8", service_->Wsdl(SoapLocation(request)));

  if (bridge) {
    state.target = static_cast<HWND>(platform::StrToIntDef(request.Field("_pid", "0"), 0));  // resolved when needed
    WebResponse r = TextAnswer(200, "text/xml", Bridge(request.body, state));
    r.SetHeader("Expires", "Mon, 01 Jan 1990 00:00:00 GMT");
    return r;
  }
  if (path == "/players.txt") return PlayersText();
  for (const char* picture : kPictures)
    if (path == std::string("/") + picture) return Picture(picture);
  // Any other path, including "/", renders the control page.
  return Page(request, state);
}

WebResponse TCommandPostWebModule::Picture(const std::string& name) {
  std::string file = post_.Directory() + name;
  struct stat st{};
  // Only regular files are served. A missing file, a directory, and a read error after the stat
  // all answer 404 alike.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TextAnswer(404, "text/plain", msgWebFileNotFound);
  std::string bytes;
  try {
    bytes = platform::ReadFileBytes(file);
  } catch (const std::exception&) {
    return TextAnswer(404, "text/plain", msgWebFileNotFound);
  }
  WebResponse r = TextAnswer(200, "image/jpeg", bytes);
  // The pictures may be cached for 90 days (90 * 24 * 3600 seconds from now).
  r.SetHeader("Expires", HttpDate(std::time(nullptr) + 90 * 24 * 3600));
  return r;
}

WebResponse TCommandPostWebModule::PlayersText() {
  try {
    // players.txt is taken from the directory of the configured web game's executable. No
    // executable, no regular file, or any exception gives 404.
    auto exe = GameExecutable(WebRemoteGameMode());
    if (exe) {
      std::string file = platform::DirectoryOf(*exe) + "players.txt";
      struct stat st{};
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return TextAnswer(200, "text/plain", platform::ReadFileBytes(file));
    }
  } catch (const std::exception&) {
  }
  return TextAnswer(404, "text/plain", msgWebFileNotFound);
}

std::string TCommandPostWebModule::SoapLocation(const WebRequest& request) {
  std::string host = platform::Trim(request.Header("host"));
  // The Host header is echoed only when it looks like a name or an IPv4 address with at most one
  // optional numeric port, and is at most 261 characters long. Otherwise the listen address is
  // used.
  bool plain = !host.empty() && host.size() <= 261;
  size_t colon = host.rfind(':');
  for (size_t i = 0; plain && i < host.size(); ++i) {
    char c = host[i];
    bool digit = c >= '0' && c <= '9';
    if (colon != std::string::npos && i > colon) plain = digit;
    else plain = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || i == colon;
  }
  // Example: "example.com:8080" is kept. ":80", "host:", "h:123456" (seven characters after the
  // colon) and anything bracketed or holding a second colon fall back to listenAddress.
  if (plain && colon != std::string::npos && (colon == 0 || colon + 1 == host.size() || host.size() - colon > 6))
    plain = false;
  return std::string(request.secure ? "https://" : "http://") + (plain ? host : request.listenAddress) + "/soap";
}

void TCommandPostWebModule::ResolveTarget(TWebRequestState& state, HWND posted) {
  // A posted handle is used only when the control still recognises it as a game window. Otherwise
  // the first window of the lowest game mode that has one is chosen. gameMode is -1 when no game
  // is found.
  state.target = 0;
  if (posted && control_.IsGameWindow(posted)) {
    state.target = posted;
  } else {
    for (int32_t mode = 0; mode < kGameModeCount && !state.target; ++mode) {
      auto windows = control_.FindGameWindows(mode);
      if (!windows.empty()) state.target = windows.front();
    }
  }
  state.gameMode = state.target ? control_.GameModeOfWindow(state.target) : -1;
}

// ---- The page ------------------------------------------------------------------------------------

WebResponse TCommandPostWebModule::Page(const WebRequest& request, TWebRequestState& state) {
  // "/Home" gives "Home"; the value is only echoed, escaped, by <#page>.
  state.page = request.path.empty() ? std::string() : request.path.substr(1);
  // Missing or non-numeric fields take the defaults: player -1 (none) and 0 for punt.
  state.player = platform::StrToIntDef(request.Field("_player", "-1"), -1);
  state.puntBan = platform::StrToIntDef(request.Field("_puntban", "0"), 0);
  state.reason = platform::Trim(request.Field("puntban_reason"));
  state.stockMessage = platform::Trim(request.Field("_stockmsg"));
  state.textMessage = platform::Trim(request.Field("textmessage"));
  state.action = request.Field("__act");
  ResolveTarget(state, static_cast<HWND>(platform::StrToIntDef(request.Field("_pid", "0"), 0)));
  // Only a form posted to the page acts; a link or a picture on another site cannot.
  if (request.method == "POST") RunAction(state);
  return PageAnswer(200, RenderPage(state));
}

void TCommandPostWebModule::RunAction(TWebRequestState& state) {
  // The submit button's label selects the action. A missing or unknown label becomes "refresh",
  // which neither acts nor logs.
  static const std::pair<const char*, const char*> kActions[] = {
      {"Send Message", "message"},   {"Send Text", "textmessage"},     {"Punt/Ban", "puntban"},
      {"Cycle Map", "cyclemap"},     {"Net Delay Zero", "netdelay"},   {"Start Server", "startserver"},
      {"Stop Server", "stopserver"}, {"Refresh Page", "refresh"}};
  std::string action = "refresh";
  for (const auto& [button, name] : kActions)
    if (state.action == button) action = name;
  state.action = action;
  if (action == "refresh") return;
  try {
    DoAction(state);
  } catch (const std::exception& e) {
    // A refused or failed action shows its message as the status, and that status is logged just
    // like a success.
    state.status = e.what();
  }
  post_.LogForUser(&state.user, "WC: " + state.status);
}

void TCommandPostWebModule::DoAction(TWebRequestState& state) {
  const std::string& action = state.action;
  if (action == "startserver" || action == "stopserver") {
    // Starting and stopping a server require LevelServe.
    if (state.user.Level < LevelServe) throw EWebAction(msgNoRights);
  }
  if (action == "startserver") {
    // Start Server needs no running game; every other action needs one.
    if (state.target) throw EWebAction("Game already running.");
  } else if (!state.target) {
    throw EWebAction("No game running.");
  }
  // Checks that need no game come before the busy flag.
  if (action == "message" && state.stockMessage.empty()) throw EWebAction("Unable to send message (None)");
  if (action == "textmessage") {
    if (state.textMessage.empty()) throw EWebAction("Text message was not provided.");
    CheckTextLength("Text message", state.textMessage, kMaxMessageText);
  }
  if (action == "puntban") {
    // The slot must lie in 0 .. kPlayerSlotCount-1 before it indexes PlayerSlots below.
    if (state.player < 0 || state.player >= kPlayerSlotCount) throw EWebAction("Unable to punt/ban player (None)");
    CheckTextLength("Reason", state.reason, kMaxReasonText);
  }
  // BusyGuard claims the shared busy flag. It fails with msgServerBusy when another operation
  // holds the flag, and it releases the flag on every exit, including throws.
  BusyGuard busy(post_.Busy());
  if (!busy.Owned()) throw EWebAction(msgServerBusy);

  if (action == "message") {
    std::string file = post_.MessageFilePath(state.stockMessage);
    if (!platform::FileExists(file)) throw EWebAction("Unable to locate message file.");
    control_.ChatToAll(platform::ReadFileBytes(file), state.target);
    state.status = "Sent message file: " + state.stockMessage;
  } else if (action == "textmessage") {
    control_.ChatToAll(state.textMessage, state.target);
    state.status = "Text was sent to game.";
  } else if (action == "puntban") {
    // Only _puntban = 1 bans; any other value punts.
    bool ban = state.puntBan == 1;
    // The name is read before the command runs, so the status names whoever was in the slot.
    std::string name = control_.PlayerSlots(state.target, state.gameMode)[static_cast<size_t>(state.player)];
    control_.ConsoleCommand(std::string(ban ? "ban " : "punt ") + std::to_string(state.player), state.gameMode,
                            state.target, true);
    state.status = std::string(ban ? "Banned player " : "Punted player ") + name + " for " + state.reason;
  } else if (action == "cyclemap") {
    control_.ConsoleCommand("resetgames", state.gameMode, state.target, true);
    state.status = "Cycled to the next map";
  } else if (action == "netdelay") {
    control_.ConsoleCommand("netdelay 0", state.gameMode, state.target, true);
    state.status = "Performed a net delay 0";
  } else if (action == "startserver") {
    GameStarter starter(control_);
    const TUserInfo* user = &state.user;
    // The log callback holds a pointer to state.user, which outlives this call.
    starter.StartServingForWeb(WebRemoteGameMode(), {}, options_.ownWindow,
                               [this, user](const std::string& line) { post_.LogForUser(user, line); });
    state.status = "Started server";
  } else if (action == "stopserver") {
    control_.ConsoleCommand("quit", state.gameMode, state.target, true);
  }
}

std::string TCommandPostWebModule::RenderPage(TWebRequestState& state) {
  std::string file = post_.Directory() + "commandposthome.htm";
  std::string text;
  struct stat st{};
  // A regular commandposthome.htm in the program directory replaces the built-in page. A missing,
  // unreadable or empty file falls back to BuiltInTemplate.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      text = platform::ReadFileBytes(file);
    } catch (const std::exception&) {
      text.clear();
    }
  }
  if (text.empty()) text = BuiltInTemplate();
  return ExpandTemplate(text, state);
}

std::string TCommandPostWebModule::ExpandTemplate(const std::string& text, TWebRequestState& state) {
  std::string out;
  out.reserve(text.size() + 2048);
  size_t pos = 0;
  // Example: "a<#time>b" copies "a", expands "time", resumes after '>' and copies the tail "b".
  while (pos < text.size()) {
    size_t start = text.find("<#", pos);
    if (start == std::string::npos) break;
    size_t end = start + 2;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    // A "<#" not followed by at least one letter, digit or '_' and then '>' is copied literally,
    // e.g. "<# x>" or a "<#abc" at the end. Because end > pos, the loop always advances.
    if (end == start + 2 || end >= text.size() || text[end] != '>') {
      out.append(text, pos, end - pos);
      pos = end;
      continue;
    }
    out.append(text, pos, start - pos);
    out += Directive(text.substr(start + 2, end - start - 2), state);
    pos = end + 1;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

namespace {
// Every button shares the name __act, so the posted value is the label RunAction matches.
std::string Submit(const char* value) {
  return std::string("<input type=\"submit\" name=\"__act\" value=\"") + value + "\">";
}
}  // namespace

std::string TCommandPostWebModule::Directive(const std::string& rawName, TWebRequestState& state) {
  // Directive names are case-insensitive. An unknown name is written visibly into the page.
  const std::string name = platform::LowerCase(rawName);
  // Without a game window, every game control renders as a blank cell and only Start Server is
  // offered.
  const bool target = state.target != 0;
  const std::string none = "&nbsp;";
  if (name == "form_start") return "<form name=\"theForm\" action=\"/\" method=\"post\">";
  if (name == "form_end") return "</form>";
  if (name == "errors") return state.status.empty() ? none : HtmlEscape(state.status);
  if (name == "time") return LocalTimeText();
  if (name == "page") return HtmlEscape(state.page);
  if (name == "target_select") {
    if (!target) return "<input type=\"hidden\" name=\"_gm\" value=\"-1\">No games detected";
    // The hidden _pid sends the chosen window back with the next POST, where ResolveTarget checks
    // it again.
    return "<input type=\"hidden\" name=\"_gm\" value=\"" + std::to_string(state.gameMode) +
           "\"><input type=\"hidden\" name=\"_pid\" value=\"" + std::to_string(state.target) + "\">" +
           HtmlEscape(control_.ServerName(state.target));
  }
  if (name == "message_select") {
    if (!target) return none;
    std::string s = "<select name=\"_stockmsg\"><option value=\"\">(None)</option>";
    for (const auto& m : post_.StandardMessages())
      s += "<option value=\"" + HtmlEscape(m) + "\">" + HtmlEscape(m) + "</option>";
    return s + "</select>";
  }
  if (name == "player_select") {
    if (!target) return none;
    // The "(None)" option posts -1, which is also Page's default for a missing _player field.
    std::string s = "<select name=\"_player\"><option value=\"-1\" selected>(None)</option>";
    auto slots = control_.PlayerSlots(state.target, state.gameMode);
    for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
      // Empty slots are left out. The option value is the slot number, shown padded to two digits,
      // e.g. "Bob (03)".
      if (slots[static_cast<size_t>(i)].empty()) continue;
      s += "<option value=\"" + std::to_string(i) + "\">" + HtmlEscape(slots[static_cast<size_t>(i)]) + " (" +
           TwoDigits(i) + ")</option>";
    }
    return s + "</select>";
  }
  if (name == "puntban_select")
    return target ? "<select name=\"_puntban\"><option value=\"0\" selected>Punt</option><option value=\"1\">Ban</option></select>"
                  : none;
  if (name == "puntban_reason")
    return target ? "<input class=\"edit\" type=\"text\" name=\"puntban_reason\" value=\"Enter reason for action\">" : none;
  if (name == "textmessage_edit")
    return target ? "<input class=\"edit\" type=\"text\" name=\"textmessage\" value=\"\">" : none;
  if (name == "message_action") return target ? Submit("Send Message") : none;
  if (name == "puntban_action") return target ? Submit("Punt/Ban") : none;
  if (name == "cyclemap_action") return target ? Submit("Cycle Map") : none;
  if (name == "textmessage_action") return target ? Submit("Send Text") : none;
  if (name == "netdelay_action") return target ? Submit("Net Delay Zero") : none;
  if (name == "startserver_action") return target ? none : Submit("Start Server");
  if (name == "stopserver_action") return target ? Submit("Stop Server") : none;
  if (name == "refresh_action") return Submit("Refresh Page");
  if (name == "playerstxt_action") return "<a target=\"_playerstxt\" href=\"/players.txt\">Players.txt file</a>";
  // The name is prefilled from the Basic credentials of this request.
  if (name == "username")
    return "<input class=\"edit\" type=\"text\" name=\"username\" value=\"" + HtmlEscape(state.userName) + "\">";
  // Never the password: the page would carry it in clear into the browser's cache and history.
  if (name == "password") return "<input class=\"edit\" type=\"password\" name=\"password\" value=\"\">";
  if (name == "commandpost_version") return HtmlEscape(options_.version);
  if (name == "linkwire_version") return HtmlEscape(LinkwireVersion(state));
  return "*** UNKNOWN DIRECTIVE: " + HtmlEscape(rawName) + "***";
}

std::string TCommandPostWebModule::LinkwireVersion(const TWebRequestState& state) {
  try {
    // The running target's mode is used when there is one, otherwise the configured web mode. A
    // missing executable, a missing linkwire.so or any exception gives an empty string.
    int32_t mode = state.target ? state.gameMode : WebRemoteGameMode();
    auto exe = GameExecutable(mode);
    if (!exe) return {};
    std::string file = platform::DirectoryOf(*exe) + "linkwire.so";
    if (!platform::FileExists(file)) return {};
    TVtlVersionInfo info;
    info.SetFileName(file);
    return info.StringValue("FileVersion");
  } catch (const std::exception&) {
    return {};
  }
}

// The built-in page uses only directives that Directive knows.
std::string TCommandPostWebModule::BuiltInTemplate() {
  return "<html>\r\n<head>\r\n<title>Rallypoint CommandPost::Home</title>\r\n<style type=\"text/css\">\r\n"
         "body { font-family: arial; font-size: 10pt; background-color: #000080; color: #ffff00; }\r\n"
         "table { border-collapse: collapse; }\r\n"
         "td { vertical-align: top; font-family: arial; font-size: 10pt; color: #ffff00; }\r\n"
         "select { width: 260px; }\r\n"
         ".edit { width: 260px; }\r\n"
         "</style>\r\n</head>\r\n<body>\r\n"
         "<h2>Rallypoint Command and Control Remote Lite</h2>\r\n"
         "<p>Welcome to the browser based remote control server for Rallypoint. Using this remote is very simple. "
         "Enter your username and password, choose a message or choose a player and a punt/ban action, or choose to "
         "cycle a map. After choosing the action to perform click on the <i>Execute Action</i> button and the command "
         "will be performed if you have the required permissions.</p>\r\n"
         "<div style=\"margin-left: 0.5in\">\r\n<#form_start>\r\n<table border=\"1\">\r\n"
         "<tr><td>Last Error:</td><td><#errors></td></tr>\r\n"
         "<tr><td>Game Name:</td><td><#target_select></td></tr>\r\n"
         "<tr><td colspan=\"2\"><hr></td></tr>\r\n"
         "<tr><td>Messages:</td><td><#message_select><br>\r\n<#message_action></td></tr>\r\n"
         "<tr><td colspan=\"2\"><hr></td></tr>\r\n"
         "<tr><td>Punt/Ban:</td><td><#player_select><br>\r\n<#puntban_select><br>\r\n<#puntban_reason><br>\r\n"
         "<#puntban_action></td></tr>\r\n"
         "<tr><td colspan=\"2\"><hr></td></tr>\r\n"
         "<tr><td>Cycle Map:</td><td><#cyclemap_action></td></tr>\r\n"
         "<tr><td colspan=\"2\"><hr></td></tr>\r\n"
         "<tr><td>&nbsp;</td><td><#refresh_action></td></tr>\r\n"
         "</table>\r\n<#form_end>\r\n"
         "<p>If there are no options that you can select that means there was not a game server (Zarn2 or ZarnIV) "
         "detected on the remote system.</p>\r\n"
         "<p>The web remote only supports a single game server at a time and the first running game detected will be "
         "used. If you require more control over the game server such as starting and stopping servers, running "
         "mulitple instances then please use the full remote control that is available with the Rallypoint "
         "program.</p>\r\n</div>\r\n</body>\r\n</html>\r\n";
}

// ---- The bridge ----------------------------------------------------------------------------------

std::string TCommandPostWebModule::BridgeEscape(const std::string& text) {
  // Windows-1252 characters 128-159 as their Unicode numbers, so the answer reads the same in any
  // XML parser.
  static const int kCp1252High[32] = {8364, 129,  8218, 402,  8222, 8230, 8224, 8225, 710,  8240, 352,
                                      8249, 338,  141,  381,  143,  144,  8216, 8217, 8220, 8221, 8226,
                                      8211, 8212, 732,  8482, 353,  8250, 339,  157,  382,  376};
  // NUL bytes are dropped and other control characters become '?'. Tab, LF, CR and the markup
  // characters become references. Bytes above 127 become numeric references; 128-159 go through
  // the table, and 160-255 keep their own number, e.g. 233 becomes "&#233;".
  std::string out;
  out.reserve(text.size() + 16);
  char buf[16];
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0: break;
      case '\t': out += "&#009;"; break;
      case '\n': out += "&#010;"; break;
      case '\r': out += "&#013;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (c < 32) {
          out += '?';  // no XML document may hold these, not even as references
        } else if (c > 127) {
          std::snprintf(buf, sizeof buf, "&#%03d;", c < 160 ? kCp1252High[c - 128] : c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// A success carries retcode 0 and a response attribute; a failure carries retcode 1 and an error
// attribute. The text is escaped either way.
std::string TCommandPostWebModule::BridgeAnswer(bool ok, const std::string& text) {
  return std::string("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?><kmbridge retcode=\"") +
         (ok ? "0\" response=\"" : "1\" error=\"") + BridgeEscape(text) + "\"/>";
}

namespace {

// libxml returns UTF-8, which is converted to Windows-1252 for the rest of the bridge code. A
// missing attribute gives an empty string.
std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s = platform::Utf8ToCp1252(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// The holder frees the parsed document on every return and exception path in Bridge.
struct XmlDocHolder {
  xmlDocPtr doc;
  ~XmlDocHolder() {
    if (doc) xmlFreeDoc(doc);
  }
};

}  // namespace

std::string TCommandPostWebModule::Bridge(const std::string& body, TWebRequestState& state) {
  XmlDocHolder holder{ReadXmlDocument(body)};
  xmlDocPtr doc = holder.doc;
  // A document with any DTD, internal or external, is refused, so no declared entities or defaults
  // can shape the request.
  if (!doc || doc->intSubset || doc->extSubset) return BridgeAnswer(false, "Unable load request packet.");
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // The root must be an unqualified kmbridge element.
  if (!root || xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>("kmbridge")) != 0 || root->ns)
    return BridgeAnswer(false, "Unable to parse input.");
  const std::string method = Attribute(root, "method");
  const TUserInfo* user = &state.user;
  auto log = [this, user](const std::string& text) { post_.LogForUser(user, text); };
  // A missing level throws msgNoRights, which the catch below turns into an error answer.
  auto require = [&](int32_t level) {
    if (state.user.Level < level) throw EWebAction(msgNoRights);
  };
  // Each method that needs a game re-checks the posted _pid, falling back to the first running
  // game.
  auto needTarget = [&] {
    ResolveTarget(state, state.target);
    if (!state.target) throw EWebAction("Game is not running.");
  };
  try {
    // Authentication already succeeded in Handle, so login only confirms it.
    if (method == "login") return BridgeAnswer(true, "Welcome to CommandPost");
    if (method == "getplayerlist") {
      needTarget();
      std::string text = "Player List:\r\n";
      auto slots = control_.PlayerSlots(state.target, state.gameMode);
      for (int i = 0; i < static_cast<int>(slots.size()); ++i)
        if (!slots[static_cast<size_t>(i)].empty()) text += slots[static_cast<size_t>(i)] + " (" + TwoDigits(i) + ")\r\n";
      return BridgeAnswer(true, text);
    }
    if (method == "puntplayer" || method == "banplayer") {
      require(LevelPuntBan);
      bool ban = method == "banplayer";
      // A missing or non-numeric slot reads as 0. Only slots 1 .. kPlayerSlotCount-1 with a
      // non-empty reason are accepted.
      int32_t slot = platform::StrToIntDef(platform::Trim(Attribute(root, "slot")), 0);
      std::string reason = platform::Trim(Attribute(root, "reason"));
      if (slot <= 0 || slot >= kPlayerSlotCount || reason.empty())
        return BridgeAnswer(false, "Invalid parameters for punt/ban.");
      CheckTextLength("Reason", reason, kMaxReasonText);
      needTarget();
      BusyGuard busy(post_.Busy());
      if (!busy.Owned()) throw EWebAction(msgServerBusy);
      std::string name = control_.PlayerSlots(state.target, state.gameMode)[static_cast<size_t>(slot)];
      log(std::string("CC: ") + (ban ? "Ban" : "Punt") + " " + name + " for " + reason);
      // The game window is brought to the front before the console command is sent to it.
      control_.BringToFront(state.target, true);
      control_.ConsoleCommand(std::string(ban ? "ban " : "punt ") + std::to_string(slot), state.gameMode, state.target,
                              true);
      return BridgeAnswer(true, "Command completed.");
    }
    if (method == "netdelay" || method == "cyclemap") {
      require(LevelCycleMap);
      needTarget();
      BusyGuard busy(post_.Busy());
      if (!busy.Owned()) throw EWebAction(msgServerBusy);
      log("CC: " + state.status);
      control_.BringToFront(state.target, true);
      bool netdelay = method == "netdelay";
      control_.ConsoleCommand(netdelay ? "netdelay 0" : "resetgames", state.gameMode, state.target, true);
      return BridgeAnswer(true, netdelay ? "Net delay zero performed." : "Cycle map was performed.");
    }
    if (method == "talk") {
      require(LevelView);
      std::string text = Attribute(root, "text");
      if (platform::Trim(text).empty()) return BridgeAnswer(false, "No text was provided to send.");
      CheckTextLength("Text", text, kMaxMessageText);
      needTarget();
      BusyGuard busy(post_.Busy());
      if (!busy.Owned()) throw EWebAction(msgServerBusy);
      log("CC: " + text);
      control_.BringToFront(state.target, true);
      control_.ChatToAll(text, state.target);
      return BridgeAnswer(true, "Text message was sent.");
    }
    if (method == "stockmsg" || method == "stockmsglist") return BridgeAnswer(false, "Not implemented yet.");
    return BridgeAnswer(false, "Unknown method requested.");
  } catch (const std::exception& e) {
    return BridgeAnswer(false, e.what());
  }
}

}  // namespace rp
