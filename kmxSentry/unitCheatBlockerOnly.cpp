/*
 * Runs a gate that checks the players of hosted games for heartbeats with a recent enough client
 * version, warns the too-old ones in chat and punts them after a delay. A listener thread receives
 * UDP datagrams: decoded heartbeats and detection reports are queued under packetMutex_, and query
 * datagrams are answered at once through a rate limiter. A pass, run by the host's timer, reads
 * the players from the game windows, applies the queued packets to them and then enforces.
 * Settings sit under settingsMutex_ because the listener reads them for replies; players_ is
 * touched only by the pass and by PlayerLines.
 */
#include "kmxSentry/unitCheatBlockerOnly.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/chat_text.h"
#include "shared/unitCBOSPacketIntf.h"

namespace rp::sentry {

// ---- small rules ------------------------------------------------------------------------------

bool VersionBelow(const std::array<uint32_t, 4>& a, const std::array<uint32_t, 4>& b) { return a < b; }

namespace {

// Returns the value 0..15 of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, uint32_t& value) {
  // At most eight digits fit in uint32_t, so the loop below cannot overflow; an empty text is
  // rejected.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

std::string IntText(int64_t v) { return std::to_string(v); }

// The separator goes only between names, and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& names, const char* sep) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : sep) + n;
  return out;
}

// The value of an item, as the payload's tab-separated "key=value" items give it.
bool ItemValue(const TCBOSItems& items, std::string_view key, std::string& value) {
  if (!items.Has(key)) return false;
  value = items.Value(key);
  return true;
}

// The memo's text: lines separated by CR LF, none after the last.
std::string JoinCrLf(const std::vector<std::string>& lines) { return Join(lines, "\r\n"); }

// Accepts a whole base-10 integer after trimming: "12" gives 12, while "12x" and "" fail, and a
// value outside the range of long long fails through errno.
bool TryInt64(const std::string& text, int64_t& out) {
  std::string t = platform::Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

std::string KeyFromIdentity(std::string_view id) {
  // "%08x:%04x": eight hex digits of the address as it lies in memory, ":", the port in hex.
  if (id.size() < 10 || id[8] != ':') return {};
  uint32_t pairs[4], port = 0;
  for (int i = 0; i < 4; ++i) {
    int hi = HexDigit(id[2 * i]), lo = HexDigit(id[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    pairs[i] = static_cast<uint32_t>(hi * 16 + lo);
  }
  // The port part may have one to eight hex digits but must not exceed 65535.
  if (!ParseHex(id.substr(9), port) || port > 0xFFFF) return {};
  char key[32];
  std::snprintf(key, sizeof key, "%u.%u.%u.%u:%u", pairs[3], pairs[2], pairs[1], pairs[0], port);
  return key;
}

std::string KeyOfSlot(const TSentrySlot& slot) {
  std::string key = KeyFromIdentity(slot.identity);
  if (!key.empty()) return key;
  // Identity texts of another form (a customer id): the slot's connection knows the sender.
  if (slot.hasConnection && slot.port >= 0 && slot.port <= 0xFFFF)
    return platform::DottedText(slot.address) + ":" + std::to_string(slot.port);
  // An empty key makes ReadPlayers skip the slot.
  return {};
}

// Picks the text first by the category cb and then by the code ci within it. Unlisted codes fall
// back to the category's generic text, and cb -1 is what HandleReport passes when the report has
// no usable cb item.
std::string DetectionMessage(int32_t cb, int32_t ci) {
  const std::string c = IntText(ci), b = IntText(cb);
  switch (cb) {
    case 0:
      if (ci == -9999) return "Modified game binary used (" + c + ")[memory crc].";
      if (ci == -1000) return "Modified game binary used (" + c + ")[softice].";
      if (ci == 8499) return "Modified game binary used (" + c + ")[cb crc].";
      if (ci >= 8500 && ci <= 8503) return "Modified game binary used (" + c + ")[exe crc].";
      return "Modified game binary used (" + c + ").";
    case 1:
      if (ci == 2200) return "Weapon modification detected.";
      if (ci == 2201) return "Ammo modification detected.";
      if (ci == 2202) return "Clip modification detected.";
      if (ci == 2210) return "Fog modification detected.";
      return "Game modification detected (" + c + ")[" + b + "].";
    case 2:
      return "Skin usage detected (" + c + ").";
    case 3:
      return "Game trainer detected (" + c + ")[" + b + "].";
    case 4:
      if (ci == -2000) return "Game trainer detected [TMK].";
      return "Game trainer detected (" + c + ")[" + b + "].";
    case 5:
      return "Known cheat related library detected (" + c + ").";
    case -1:
      return "Unknown CB alert, possible cheat attempt.";
    default:
      return "Unknown CB alert (" + b + "), possible cheat attempt.";
  }
}

// Bytes below 0x20 and DEL become '?', while bytes of 0x80 and above are kept, so Windows-1252
// text survives.
std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string ChatLines(const std::string& text) {
  std::string out;
  // Each wrapped line gets kChatPrefix, and lines are joined with CR LF with none after the last.
  for (const auto& line : WrapChatText(text, kChatColumns)) out += (out.empty() ? "" : "\r\n") + (kChatPrefix + line);
  return out;
}

// ---- reply limits -------------------------------------------------------------------------------

TReplyLimiter::TReplyLimiter(double perAddressBurst, double perAddressPerSecond, double totalBurst,
                             double totalPerSecond, size_t maxAddresses)
    : addressBurst_(perAddressBurst),
      addressRate_(perAddressPerSecond),
      totalBurst_(totalBurst),
      totalRate_(totalPerSecond),
      maxAddresses_(maxAddresses),
      total_{totalBurst, -1} {}

void TReplyLimiter::Refill(Bucket& b, double burst, double rate, int64_t nowMs) const {
  if (b.lastMs >= 0 && nowMs > b.lastMs) b.tokens = std::min(burst, b.tokens + rate * double(nowMs - b.lastMs) / 1000.0);
  b.lastMs = nowMs;
}

// Both the per-address bucket and the total bucket must hold a whole token, and an allowed reply
// takes one from each; a refused reply takes none.
bool TReplyLimiter::Allow(uint32_t address, int64_t nowMs) {
  Refill(total_, totalBurst_, totalRate_, nowMs);
  auto it = addresses_.find(address);
  if (it == addresses_.end()) {
    // When the address table is full, buckets that have refilled to the burst are dropped, since a
    // fresh bucket would be the same; if none can go, the new address is refused rather than
    // growing the table.
    if (addresses_.size() >= maxAddresses_) {
      // Forget the buckets that are full again; they would allow a whole burst anyway.
      for (auto i = addresses_.begin(); i != addresses_.end();) {
        Refill(i->second, addressBurst_, addressRate_, nowMs);
        i = i->second.tokens >= addressBurst_ ? addresses_.erase(i) : std::next(i);
      }
      if (addresses_.size() >= maxAddresses_) return false;
    }
    // A new address starts with a full burst.
    it = addresses_.emplace(address, Bucket{addressBurst_, nowMs}).first;
  }
  Refill(it->second, addressBurst_, addressRate_, nowMs);
  if (it->second.tokens < 1 || total_.tokens < 1) return false;
  it->second.tokens -= 1;
  total_.tokens -= 1;
  return true;
}

// ---- options ------------------------------------------------------------------------------------

TSentryOptions TSentryOptions::FromEnvironment(const std::string& folder) {
  // A value that does not parse or lies outside its range keeps the default from TSentryOptions.
  TSentryOptions o;
  o.folder = folder;
  int32_t v = 0;
  if (const char* p = std::getenv("RALLYPOINT_SENTRY_PORT"); p && platform::TryStrToInt(p, v) && v >= 0 && v <= 65535)
    o.port = v;
  if (const char* s = std::getenv("RALLYPOINT_SENTRY_SECOND_MS"); s && platform::TryStrToInt(s, v) && v >= 1 && v <= 1000)
    o.secondMs = v;
  return o;
}

// ---- the gate -----------------------------------------------------------------------------------

TCheatBlockerOnlyGate::TCheatBlockerOnlyGate(ISentryHost& host, TSentryOptions options)
    : host_(host), options_(std::move(options)) {
  // File names are appended directly to the folder, so "/srv/data" becomes "/srv/data/"; an empty
  // folder stays empty and the names stay relative.
  if (!options_.folder.empty() && options_.folder.back() != '/') options_.folder += '/';
}

// The timer goes first so no pass starts during teardown; setting stopping_ and then signalling
// the wake event lets the listener leave its blocking wait before the join.
TCheatBlockerOnlyGate::~TCheatBlockerOnlyGate() {
  if (timer_) host_.RemoveTimer(timer_);
  stopping_ = true;
  if (wake_) wake_->Signal();
  if (listener_.joinable()) listener_.join();
}

void TCheatBlockerOnlyGate::Log(const std::string& line) {
  host_.Log(options_.insideHost ? "CB: " + line : line);
}

// Clears the handlers before adding them, so a second call does not duplicate them: queries of
// kCheatBlockerQueryType are answered, and the three other listed types get handlers with no
// callback. A missing warning file is written here, and a failure is only logged.
void TCheatBlockerOnlyGate::Initialise() {
  handlers_.clear();
  handlers_.push_back(std::make_unique<TPacketTypeMethodHandler>(
      kCheatBlockerQueryType, [this](const TCheatBlockerQuery& q, const sockaddr_in& from) { ReplyToQuery(q, from); }));
  for (uint16_t type : {0x8002, 0x8003, 0x8004})
    handlers_.push_back(std::make_unique<TPacketTypeMethodHandler>(type, nullptr));
  const std::string path = options_.folder + kWarningFile;
  if (!platform::FileExists(path)) {
    std::string site = host_.ReadConfig({{"cboss", "WebSite", kDefaultWebSite}})[0];
    if (site.empty()) site = kDefaultWebSite;
    try {
      platform::WriteFileAtomic(path, "This server requires the use of Cheat Blocker. Please download and install the CB Software from " +
                                          site + " and come back after you have it up and running.\r\n");
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
}

void TCheatBlockerOnlyGate::LoadSettings() {
  // Each entry is a section, a key and a default, and the values come back in the same order,
  // which the indexes below rely on.
  std::vector<std::string> v = host_.ReadConfig({{"cboss", "Enabled", "0"},
                                                 {"cboss", "RequiredVersion", "3.1.6"},
                                                 {"cboss", "PuntAction", "0"},
                                                 {"cboss", "CommandKey", "`"},
                                                 {"cboss", "BadPackets", "0"},
                                                 {"cboss", "CheatPackets", "0"},
                                                 {"cboss", "DisallowResetGames", "0"},
                                                 {"cboss", "WebSite", kDefaultWebSite},
                                                 {"Config", "CommandKey", "`"}});
  TCheatBlockerOnlySettings s;
  // Only exactly 1 enables, and any other value, such as 2, reads as disabled; puntAction is
  // likewise reduced to 0 or 1.
  s.enabled = platform::StrToIntDef(v[0], 0) == 1;
  s.requiredVersion = v[1];
  s.puntAction = platform::StrToIntDef(v[2], 0) == 1 ? 1 : 0;
  s.commandKey = v[3];
  s.badPackets = platform::StrToIntDef(v[4], 0);
  s.cheatPackets = platform::StrToIntDef(v[5], 0);
  s.disallowResetGames = platform::StrToIntDef(v[6], 0) != 0;
  s.webSite = v[7].empty() ? kDefaultWebSite : v[7];
  // The host's own console key wins.
  s.commandKey = v[8];
  const std::string path = options_.folder + kWarningFile;
  // A missing warning file gets the built-in text, written with a final CR LF. A present file is
  // read and its lines are rejoined with CR LF, so the memo never ends in a line break, and a
  // failed read leaves the message empty.
  if (!platform::FileExists(path)) {
    s.warningMessage = JoinCrLf({"You must have Cheat Blocker in this server.",
                                                "You must enable CB Server checkbox.",
                                                "Make sure it says CB:ENABLED in favorites.",
                                                "See " + s.webSite + " for details.",
                                                "You will be automatically punted."});
    try {
      platform::WriteFileAtomic(path, s.warningMessage + "\r\n");
    } catch (const std::exception& e) {
      Log(e.what());
    }
  } else {
    try {
      s.warningMessage = JoinCrLf(platform::SplitLines(platform::ReadFileBytes(path)));
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
  {
    std::lock_guard lock(settingsMutex_);
    settings_ = s;
  }
  // The reply flags come from the configuration as well, because the queries answered by the
  // listener use them.
  RefreshReplySettings();
}

void TCheatBlockerOnlyGate::SaveSettings() {
  // Writes the warning file before the configuration, and either failure throws. Enabled is not
  // written here; Apply writes it.
  TCheatBlockerOnlySettings s = Settings();
  platform::WriteFileAtomic(options_.folder + kWarningFile, s.warningMessage + "\r\n");
  if (!host_.WriteConfig({{"cboss", "RequiredVersion", s.requiredVersion},
                          {"cboss", "PuntAction", std::to_string(s.puntAction)},
                          {"cboss", "CommandKey", s.commandKey},
                          {"cboss", "DisallowResetGames", s.disallowResetGames ? "1" : "0"}}))
    throw std::runtime_error("Unable to save the settings.");
  RefreshReplySettings();
}

void TCheatBlockerOnlyGate::Apply(bool enabled) {
  // Enabled is written first, then the rest, then the gate switches; a throw at any step skips the
  // later ones.
  if (!host_.WriteConfig({{"cboss", "Enabled", enabled ? "1" : "0"}})) throw std::runtime_error("Unable to save the settings.");
  SaveSettings();
  SwitchOn(enabled);
}

// Calling this again only changes enabled: the listener is started only while unbound, and the
// timer is added only once, its id kept in timer_ for the destructor.
void TCheatBlockerOnlyGate::SwitchOn(bool enabled) {
  {
    std::lock_guard lock(settingsMutex_);
    settings_.enabled = enabled;
  }
  if (!ListenerBound()) StartListener();
  if (!timer_) timer_ = host_.AddTimer(PassIntervalMs(), [this] { RunPass(); });
}

TCheatBlockerOnlySettings TCheatBlockerOnlyGate::Settings() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

void TCheatBlockerOnlyGate::SetSettings(const TCheatBlockerOnlySettings& s) {
  std::lock_guard lock(settingsMutex_);
  settings_ = s;
}

bool TCheatBlockerOnlyGate::Enabled() const {
  std::lock_guard lock(settingsMutex_);
  return settings_.enabled;
}

// The reply flags come from the wr and ct sections as well as cboss, and here DisallowResetGames
// defaults to 1 when absent, unlike in LoadSettings. The four wr texts are indexed by game mode
// 0..3.
void TCheatBlockerOnlyGate::RefreshReplySettings() {
  std::vector<std::string> v = host_.ReadConfig({{"wr", "Enabled", "0"},
                                                 {"ct", "Enabled", "0"},
                                                 {"cboss", "DisallowResetGames", "1"},
                                                 {"wr", "0", ""},
                                                 {"wr", "1", ""},
                                                 {"wr", "2", ""},
                                                 {"wr", "3", ""}});
  std::lock_guard lock(settingsMutex_);
  reply_.wrEnabled = platform::StrToIntDef(v[0], 0) != 0;
  reply_.ctEnabled = platform::StrToIntDef(v[1], 0) != 0;
  reply_.disallowResetGames = platform::StrToIntDef(v[2], 1) != 0;
  for (size_t i = 0; i < 4; ++i) reply_.wrTexts[i] = v[3 + i];
}

// ---- the listener ------------------------------------------------------------------------------

uint16_t TCheatBlockerOnlyGate::ListenerPort() const { return socket_.IsOpen() ? socket_.LocalPort() : 0; }

bool TCheatBlockerOnlyGate::StartListener() {
  // A running listener thread means the socket is already bound.
  if (listener_.joinable()) return true;
  platform::UdpSocket s = platform::UdpSocket::Open(true);
  int err = s.TryBind(INADDR_ANY, static_cast<uint16_t>(options_.port));
  if (err != 0) {
    std::string reason = std::strerror(err);
    // Once per failure: everyone would look silent, so nobody is warned or punted meanwhile.
    if (bindFailure_ != reason)
      Log("Unable to listen on UDP port " + std::to_string(options_.port) + ": " + reason +
          ". Nobody is warned or punted until the port can be bound; trying again at each pass.");
    // bindFailure_ keeps the last reason, so the same failure is not logged again at each pass,
    // while a different reason is logged.
    bindFailure_ = reason;
    return false;
  }
  // Success is announced only when it follows a failure.
  if (!bindFailure_.empty()) Log("Listening on UDP port " + std::to_string(s.LocalPort()) + ".");
  bindFailure_.clear();
  // The socket and the wake event must be in place before the thread starts, since ListenLoop
  // reads both.
  socket_ = std::move(s);
  wake_ = std::make_unique<platform::WakeEvent>();
  listener_ = std::thread([this] { ListenLoop(); });
  return true;
}

void TCheatBlockerOnlyGate::ListenLoop() {
  // One 64 KiB buffer holds any UDP datagram whole.
  std::string buffer(65536, '\0');
  while (!stopping_) {
    // A wait that ends on the wake event, or with any result other than readable, loops back to
    // check stopping_.
    if (platform::WaitReadable(socket_.Fd(), wake_.get(), -1) != platform::Readiness::Readable) continue;
    // Take what is waiting, then wait again.
    for (int i = 0; i < 256 && !stopping_; ++i) {
      sockaddr_in from{};
      ssize_t n = platform::ReceiveDatagram(socket_.Fd(), buffer.data(), buffer.size(), from);
      // A failed receive ends the batch, and the cap of 256 lets the loop recheck stopping_ under
      // a steady stream.
      if (n < 0) break;
      try {
        HandleDatagram(std::string_view(buffer.data(), static_cast<size_t>(n)), from);
      } catch (const std::exception& e) {
        Log("EXCEPTION: " + std::string(e.what()));
      }
    }
  }
}

void TCheatBlockerOnlyGate::HandleDatagram(std::string_view datagram, const sockaddr_in& from) {
  // Runs on the listener thread, or is called directly by tests. Valid heartbeats and detection
  // reports are only queued for the pass; the queue is capped at kMaxPackets, and the extra ones
  // are counted for RunPass to log.
  const std::string sender = platform::EndpointText(from);
  TCBOSClock clock{[this] { return host_.UtcNow(); }, [] { return 0u; }};
  TCBOSDecoded d = DecodeMessage(datagram, clock);
  if (d.status == TCBOSStatus::Ok && (d.kind == TCBOSKind::Heartbeat || d.kind == TCBOSKind::DetectionReport)) {
    TPacketInfo p;
    p.sender = sender;
    p.address = platform::HostText(from);
    p.kind = d.kind == TCBOSKind::Heartbeat ? TPacketKind::Heartbeat : TPacketKind::DetectionReport;
    p.text = d.payload;
    std::lock_guard lock(packetMutex_);
    if (packets_.size() < kMaxPackets)
      packets_.push_back(std::move(p));
    else
      ++droppedPackets_;
    return;
  }
  // Datagrams that start with these two bytes are parsed as queries, and each query goes to every
  // handler registered for its type.
  if (datagram.size() >= 2 && static_cast<uint8_t>(datagram[0]) == 0xED && static_cast<uint8_t>(datagram[1]) == 0xFE) {
    for (const TCheatBlockerQuery& q : ParseCheatBlockerQuery(datagram))
      for (const auto& h : handlers_)
        if (h->Type() == q.type) h->Handle(q, from);
    return;
  }
  // The decoded payload is logged only when decoding succeeded, that is, for a valid message of
  // another kind.
  LogUndecodable(sender, d.status == TCBOSStatus::Ok ? d.payload : std::string());
}

void TCheatBlockerOnlyGate::ReplyToQuery(const TCheatBlockerQuery& q, const sockaddr_in& from) {
  {
    // Anyone can send from a forged address: replies per source and in all are bounded, so the
    // port cannot be used to flood a third party.
    std::lock_guard lock(limitMutex_);
    if (!limiter_.Allow(from.sin_addr.s_addr, host_.NowMs())) return;
  }
  TCheatBlockerReplyInfo info;
  info.gamePort = q.gamePort;
  {
    std::lock_guard lock(settingsMutex_);
    info.enforced = settings_.enabled;
    info.requiredVersion = settings_.requiredVersion;
    info.wrEnabled = reply_.wrEnabled;
    info.ctEnabled = reply_.ctEnabled;
    info.resetGamesAllowed = !reply_.disallowResetGames;
    // Game modes of 4 and above get no wr text and are not searched for a hosted game.
    info.wrText = q.gameMode < 4 ? reply_.wrTexts[q.gameMode] : std::string();
  }
  if (q.gameMode < 4) {
    // hosted is set when any readable game of the query's mode has the queried session name.
    for (uint32_t window : host_.FindGameWindows(q.gameMode)) {
      TSentryGame g = host_.ReadGame(window);
      if (g.readable && platform::SameText(g.sessionName, q.sessionName)) {
        info.hosted = true;
        break;
      }
    }
  }
  info.demServer = host_.DemServerRunning();
  std::string reply = BuildCheatBlockerReply(info);
  // The reply goes back to the sender's address and port through the listening socket.
  platform::SendDatagram(socket_.Fd(), reply.data(), reply.size(), from);
}

void TCheatBlockerOnlyGate::LogUndecodable(const std::string& sender, const std::string& text) {
  // Shares limitMutex_ with the reply limiter; the log call happens after the lock is released.
  int64_t now = host_.NowMs();
  bool first = false;
  {
    std::lock_guard lock(limitMutex_);
    FlushUndecodable(now);
    if (undecodableWindowStart_ < 0) {
      undecodableWindowStart_ = now;
      first = true;
    } else {
      ++undecodableCount_;
    }
  }
  // The first of each minute as it came; the rest only counted.
  if (first) Log(": [" + sender + "]: " + PrintableText(text));
}

void TCheatBlockerOnlyGate::FlushUndecodable(int64_t now) {
  // A window lasts 60 of the gate's seconds, so with secondMs 1000 it is 60000 ms. Ending it
  // reports how many datagrams were only counted and lets the next undecodable one be logged
  // again.
  if (undecodableWindowStart_ < 0 || now - undecodableWindowStart_ < 60 * int64_t{options_.secondMs}) return;
  if (undecodableCount_ > 0)
    Log(std::to_string(undecodableCount_) + " more datagrams in the last minute could not be decoded.");
  undecodableWindowStart_ = -1;
  undecodableCount_ = 0;
}

// ---- the pass ------------------------------------------------------------------------------------

void TCheatBlockerOnlyGate::RunPass() {
  // A nested call, such as one made from onPassDone, which runs before Done resets the flag,
  // returns at once; Done clears the flag on every way out.
  if (inPass_) return;
  inPass_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{inPass_};
  try {
    const int64_t now = host_.NowMs();
    if (!ListenerBound() && StartListener()) {
      // Nobody could be heard until now: everyone gets a fresh grace time.
      for (auto& [key, p] : players_) p.graceDeadline = std::max(p.graceDeadline, now + int64_t{kGraceSeconds} * options_.secondMs);
    }
    {
      std::lock_guard lock(limitMutex_);
      FlushUndecodable(now);
    }
    RefreshReplySettings();
    // One copy of the settings is used for the whole pass.
    const TCheatBlockerOnlySettings s = Settings();
    ReadPlayers(now);

    std::vector<TPacketInfo> packets;
    size_t dropped = 0;
    {
      std::lock_guard lock(packetMutex_);
      // Swapping under the lock takes the queue and the drop count together and leaves both empty
      // for the listener.
      packets.swap(packets_);
      std::swap(dropped, droppedPackets_);
    }
    if (dropped) Log(std::to_string(dropped) + " packets dropped: the packet list was full.");
    for (const TPacketInfo& p : packets) HandlePacket(p, s);

    // Enforce comes after the packets, so this pass's heartbeats count.
    Enforce(now, s);
  } catch (const std::exception& e) {
    Log("EXCEPTION: " + std::string(e.what()));
  }
  // Runs even after an exception, so the page's list is refreshed after every pass.
  if (onPassDone) onPassDone();
}

void TCheatBlockerOnlyGate::ReadPlayers(int64_t now) {
  // Players not seen in any game during this pass stay stale and are erased at the end, while a
  // known key keeps its grace, version and warning state.
  for (auto& [key, p] : players_) p.stale = true;
  for (int32_t mode = 0; mode < 4; ++mode) {
    for (uint32_t window : host_.FindGameWindows(mode)) {
      TSentryGame game = host_.ReadGame(window);
      if (!game.readable) continue;
      int32_t count = 0;
      for (const TSentrySlot& slot : game.slotList) {
        // Only the first kMaxSlotsPerGame slots of a game are read.
        if (++count > kMaxSlotsPerGame) break;
        if (slot.name.empty() || slot.identity.empty()) continue;
        std::string key = KeyOfSlot(slot);
        if (key.empty()) continue;
        auto it = players_.find(key);
        if (it == players_.end()) {
          // New players beyond kMaxPlayers are not tracked.
          if (players_.size() >= kMaxPlayers) continue;
          TPlayerInfo p;
          p.key = key;
          // The key has a colon here, since both KeyFromIdentity and KeyOfSlot build
          // "address:port".
          size_t colon = key.rfind(':');
          p.address = key.substr(0, colon);
          p.port = platform::StrToIntDef(key.substr(colon + 1), 0);
          p.graceDeadline = now + int64_t{kGraceSeconds} * options_.secondMs;
          it = players_.emplace(key, std::move(p)).first;
        }
        TPlayerInfo& p = it->second;
        p.window = window;
        p.mode = mode;
        p.pid = game.pid;
        // Names are cut to 16 bytes.
        p.name = slot.name.substr(0, 16);
        p.stale = false;
      }
    }
  }
  for (auto it = players_.begin(); it != players_.end();) it = it->second.stale ? players_.erase(it) : std::next(it);
}

void TCheatBlockerOnlyGate::HandlePacket(const TPacketInfo& packet, const TCheatBlockerOnlySettings& s) {
  TPlayerInfo* player = nullptr;
  bool addressOnly = false;
  // A match on address and port wins. Otherwise the first player in key order with the same
  // address is taken and flagged addressOnly, which PlayerLines marks with "*".
  if (auto it = players_.find(packet.sender); it != players_.end()) {
    player = &it->second;
  } else {
    for (auto& [key, p] : players_)
      if (p.address == packet.address) {
        player = &p;
        addressOnly = true;
        break;
      }
  }
  if (!player) {
    // With badPackets at 1 the sender is logged, and at 2 or more a hex dump is also appended.
    if (s.badPackets > 0) Log("Packet from player not in game: " + packet.sender);
    if (s.badPackets > 1) LogBadPacket(packet);
    return;
  }
  player->addressOnly = addressOnly;
  TCBOSItems items = ParseCBOSItems(packet.text);
  std::string value;
  player->versionText = ItemValue(items, "nv", value) ? PrintableText(value).substr(0, 32) : "0.0.0.0";
  player->version = VersionNumbers(player->versionText);
  int64_t n = 0;
  player->flags = ItemValue(items, "fg", value) && TryInt64(value, n) ? static_cast<uint32_t>(n) : 0;
  // Set only while the setting disallows reset games and the player's flags lack bit 0x100;
  // Enforce warns about such players.
  player->allowsResetGames = s.disallowResetGames && (player->flags & 0x100) == 0;
  uint64_t sequence = ItemValue(items, "sq", value) && TryInt64(value, n) && n >= 0 ? static_cast<uint64_t>(n) : 0;
  // Sequence numbers must rise. A repeated or lower value adds to repeats and is logged from the
  // third repeat on when cheatPackets is set, and clients below kSequencedVersion are always
  // accepted and reset the count.
  if (player->lastSequence < sequence || VersionBelow(player->version, kSequencedVersion)) {
    player->lastSequence = sequence;
    player->repeats = 0;
  } else {
    ++player->repeats;
    if (player->repeats > 2 && s.cheatPackets > 0) Log(player->name + ", " + player->key + ", sequence mismatch.");
  }
  if (packet.kind == TPacketKind::DetectionReport) HandleReport(packet, s);
}

void TCheatBlockerOnlyGate::HandleReport(const TPacketInfo& packet, const TCheatBlockerOnlySettings& s) {
  // The payload's tabs as line ends: the server name first, then "key=value" lines.
  TCBOSItems items = ParseCBOSItems(packet.text);
  std::string value;
  int64_t n = 0;
  // A missing or out-of-range cb gives -1 and a missing ci gives 0, both of which DetectionMessage
  // handles.
  int32_t cb = ItemValue(items, "cb", value) && TryInt64(value, n) && n >= INT32_MIN && n <= INT32_MAX
                   ? static_cast<int32_t>(n)
                   : -1;
  int32_t ci = ItemValue(items, "ci", value) && TryInt64(value, n) && n >= INT32_MIN && n <= INT32_MAX
                   ? static_cast<int32_t>(n)
                   : 0;
  std::string line = packet.sender + "/" + PrintableText(items.serverName) + ": " + DetectionMessage(cb, ci);
  if (s.cheatPackets > 0) Log(line);
  // With cheatPackets at 1 the line goes to the host's log, and at 2 or more a timestamped copy is
  // also appended to kCheatLogFile.
  if (s.cheatPackets > 1) {
    try {
      AppendToFile(kCheatLogFile, "[" + LocalTimeText("%Y-%m-%d %H:%M") + "]: " + line);
    } catch (...) {
      // A report that cannot be written is only logged.
    }
  }
}

void TCheatBlockerOnlyGate::LogBadPacket(const TPacketInfo& packet) {
  // Each byte becomes two uppercase hex digits, so 0x3C gives "3C".
  static const char* kHex = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(packet.text.size() * 2);
  for (unsigned char c : packet.text) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  try {
    AppendToFile(kBadPacketFile, LocalTimeText("%Y-%m-%d %H:%M:%S") + ", " + packet.sender + ", " +
                                     std::to_string(static_cast<int>(packet.kind)) + ": " + hex);
  } catch (...) {
    Log("Unable to log bad packet.");
  }
}

// Opens the file, appends one line ending in CR LF and closes it on each call, throwing when
// opening, writing or closing fails.
void TCheatBlockerOnlyGate::AppendToFile(const std::string& name, const std::string& line) {
  const std::string path = options_.folder + name;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) throw std::runtime_error("Unable to open " + path);
  std::string out = line + "\r\n";
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose runs even after a short write, so the file is closed in either case.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("Unable to write " + path);
}

// Formats the host's UTC clock as local time; the formats used here need at most 19 characters,
// which fit in the 32-byte buffer.
std::string TCheatBlockerOnlyGate::LocalTimeText(const char* format) {
  std::time_t t = host_.UtcNow();
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

void TCheatBlockerOnlyGate::Enforce(int64_t now, const TCheatBlockerOnlySettings& s) {
  // A port we cannot hear on makes everyone look silent: nobody is marked, warned or punted until
  // it is bound.
  if (!ListenerBound()) return;
  // VersionBelow compares the four numbers in order, so {3,1,5,9} is below {3,1,6,0} while
  // {3,1,6,4434} is not.
  const std::array<uint32_t, 4> required = VersionNumbers(s.requiredVersion);
  std::vector<std::string> warned;
  const TPlayerInfo* first = nullptr;
  for (auto& [key, p] : players_) {
    // Players still in their grace time are skipped entirely.
    if (now < p.graceDeadline) continue;
    // Once warned, a player keeps its kick deadline: tooOld is cleared and the version is not
    // checked again.
    if (p.warned) {
      p.tooOld = false;
      continue;
    }
    p.tooOld = VersionBelow(p.version, required);
    if (!p.tooOld) continue;
    // Players are marked even while the gate is disabled; only the chat, the reset-games warning
    // and the punts below wait for enabled.
    p.kickDeadline = now + int64_t{kKickSeconds} * options_.secondMs;
    p.warned = true;
    warned.push_back(p.name);
    if (!first) first = &p;
  }
  if (!s.enabled) return;
  if (first) {
    Log("Warning: " + Join(warned, ", "));
    // One chat message goes to the game of the first warned player in key order, while the log
    // line names all of them.
    host_.SendChat(ChatLines(s.warningMessage), first->mode, first->window);
  }
  // Players who allow reset games are warned again on every pass for as long as they stay that
  // way.
  if (s.disallowResetGames) {
    std::vector<std::string> names;
    const TPlayerInfo* at = nullptr;
    for (const auto& [key, p] : players_)
      if (p.allowsResetGames) {
        names.push_back(p.name);
        if (!at) at = &p;
      }
    if (at) {
      Log("Warning: " + Join(names, ", "));
      host_.SendChat(ChatLines("Resetgames usage enabled"), at->mode, at->window);
    }
  }
  // Only puntAction 0, "Warn and Punt", punts.
  if (s.puntAction != 0) return;
  for (const auto& [key, p] : players_) {
    // Each warned player past the deadline is punted again on every pass until they leave the game
    // and ReadPlayers drops them.
    if (!p.warned || now < p.kickDeadline) continue;
    Log("Punting: " + p.name);
    int32_t slot = host_.FindPlayerSlot(p.name, p.mode, p.window);
    if (slot < 0) Log("Unable to locate player slot!!!");
    host_.SendConsoleCommand("punt " + std::to_string(slot), p.mode, p.window);
  }
}

std::vector<std::string> TCheatBlockerOnlyGate::PlayerLines() const {
  std::vector<std::string> lines;
  for (const auto& [key, p] : players_) {
    // snprintf cuts longer lines to 255 bytes.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s / %s / %s %s", p.name.c_str(), p.versionText.c_str(), p.key.c_str(),
                  p.addressOnly ? "*" : " ");
    lines.push_back(buf);
  }
  return lines;
}

}  // namespace rp::sentry
