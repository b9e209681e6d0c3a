#pragma once
// The cheat-blocker-only gate: listens on UDP 7122 for the players' heartbeats and detection
// reports and for rallydesk's cheat-blocker query, matches the messages to the players it reads
// out of the local game servers every pass, warns in game chat those without a valid heartbeat
// or with a stub too old, punts them after a grace time, and logs detection reports.
//
// Threads: the listener thread decodes datagrams, answers queries at once and hands heartbeats
// and reports to the pass through the locked packet list; everything else runs on the main
// thread (the pass in the host's timer, settings from the page or at start).
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kmxSentry/sentry_host.h"
#include "platform/net.h"
#include "shared/unitCheatBlockerQuery.h"

namespace rp::sentry {

inline constexpr int kSentryPort = 7122;
inline constexpr int32_t kPassSeconds = 10;    // the timer
inline constexpr int32_t kGraceSeconds = 60;   // first seen to the version check
inline constexpr int32_t kKickSeconds = 60;    // warning to the punt
inline constexpr size_t kChatColumns = 48;
inline constexpr const char* kChatPrefix = "[CB] ";
inline constexpr const char* kWarningFile = "cbwarning.txt";
inline constexpr const char* kCheatLogFile = "cheatlog.log";
inline constexpr const char* kBadPacketFile = "cbonlybad.log";
inline constexpr const char* kDefaultWebSite = "http://www.vantrel.example/cheatblocker";
// Below this stub version the sequence check does not apply (older stubs repeat numbers).
inline constexpr std::array<uint32_t, 4> kSequencedVersion{3, 1, 6, 0};
// Bounds on what strangers on the port can cost.
inline constexpr size_t kMaxPackets = 1024;            // heartbeats and reports waiting for a pass
inline constexpr size_t kMaxPlayers = 1024;            // players kept in the list
inline constexpr int32_t kMaxSlotsPerGame = 256;       // slots read of one game

// The values of the "cboss" section and "cbwarning.txt".
struct TCheatBlockerOnlySettings {
  bool enabled = false;
  std::string requiredVersion = "3.1.6";
  int32_t puntAction = 0;           // 0 "Warn and Punt", 1 "Warn Only"
  std::string commandKey = "`";     // Windows-1252
  int32_t badPackets = 0;
  int32_t cheatPackets = 0;
  bool disallowResetGames = false;
  std::string warningMessage;       // the memo, lines separated by CR LF
  std::string webSite = kDefaultWebSite;
};

enum class TPacketKind : int { Query = 0, Heartbeat = 1, DetectionReport = 2 };

// A heartbeat or detection report waiting for the pass.
struct TPacketInfo {
  std::string sender;   // "a.b.c.d:port"
  std::string address;  // "a.b.c.d"
  TPacketKind kind = TPacketKind::Heartbeat;
  std::string text;     // the payload after its kind tag
};

struct TPlayerInfo {
  std::string key;      // "a.b.c.d:port"
  std::string address;
  int32_t port = 0;
  std::string name;
  uint32_t window = 0;
  int32_t mode = 0;
  pid_t pid = 0;
  std::string versionText;        // from "nv"; empty until a packet came
  std::array<uint32_t, 4> version{0, 0, 0, 0};
  uint32_t flags = 0;             // from "fg"
  uint64_t lastSequence = 0;
  int32_t repeats = 0;
  int64_t graceDeadline = 0;
  int64_t kickDeadline = 0;
  bool stale = false, tooOld = false, warned = false, allowsResetGames = false, addressOnly = false;
};

// The sorted player list, keyed by "address:port".
using TStringListEx = std::map<std::string, TPlayerInfo>;

// A query handler registered by type.
class TPacketTypeHandler {
 public:
  explicit TPacketTypeHandler(uint16_t type) : type_(type) {}
  virtual ~TPacketTypeHandler() = default;
  uint16_t Type() const { return type_; }
  virtual void Handle(const TCheatBlockerQuery& query, const sockaddr_in& from) = 0;

 private:
  uint16_t type_;
};

// A handler that calls a method of the gate (or does nothing when it has none).
class TPacketTypeMethodHandler : public TPacketTypeHandler {
 public:
  using Method = std::function<void(const TCheatBlockerQuery&, const sockaddr_in&)>;
  TPacketTypeMethodHandler(uint16_t type, Method method) : TPacketTypeHandler(type), method_(std::move(method)) {}
  void Handle(const TCheatBlockerQuery& query, const sockaddr_in& from) override {
    if (method_) method_(query, from);
  }

 private:
  Method method_;
};

// Versions as four numbers, missing ones 0.
bool VersionBelow(const std::array<uint32_t, 4>& a, const std::array<uint32_t, 4>& b);
// The key of an identity text "%08x:%04x" (the address in network order as eight hex digits, the
// port in hex): "a.b.c.d:port"; empty when the text is not in that form.
std::string KeyFromIdentity(std::string_view identity);
// The slot's key: from its identity text, else from its connection record; empty when neither.
std::string KeyOfSlot(const TSentrySlot& slot);
// The message of a detection report's category and detail code.
std::string DetectionMessage(int32_t category, int32_t detail);
// Control characters (and DEL) replaced with "?", for texts from datagrams.
std::string PrintableText(std::string_view text);
// The chat text of a warning: each line wrapped at 48 columns, "[CB] " before each.
std::string ChatLines(const std::string& text);

// Limits the query replies per source address and in all (token buckets).
class TReplyLimiter {
 public:
  TReplyLimiter(double perAddressBurst = 8, double perAddressPerSecond = 2, double totalBurst = 64,
                double totalPerSecond = 32, size_t maxAddresses = 4096);
  // True (and one reply counted) when a reply to this address may go now.
  bool Allow(uint32_t address, int64_t nowMs);

 private:
  struct Bucket {
    double tokens;
    int64_t lastMs;
  };
  void Refill(Bucket& b, double burst, double rate, int64_t nowMs) const;
  double addressBurst_, addressRate_, totalBurst_, totalRate_;
  size_t maxAddresses_;
  Bucket total_;
  std::map<uint32_t, Bucket> addresses_;
};

struct TSentryOptions {
  int port = kSentryPort;        // 0: the system picks one (tests)
  int32_t secondMs = 1000;       // one second of the gate's timings
  std::string folder;            // where cbwarning.txt and the logs live (with a trailing "/")
  bool insideHost = true;        // log lines begin with "CB: "; the console key box is hidden
  // RALLYPOINT_SENTRY_PORT and RALLYPOINT_SENTRY_SECOND_MS over the defaults.
  static TSentryOptions FromEnvironment(const std::string& folder);
};

class TCheatBlockerOnlyGate {
 public:
  TCheatBlockerOnlyGate(ISentryHost& host, TSentryOptions options);
  // Stops the timer and the listener.
  ~TCheatBlockerOnlyGate();
  TCheatBlockerOnlyGate(const TCheatBlockerOnlyGate&) = delete;
  TCheatBlockerOnlyGate& operator=(const TCheatBlockerOnlyGate&) = delete;

  // Registers the query handlers and creates "cbwarning.txt" when it is missing.
  void Initialise();
  // [cboss], [Config] CommandKey and "cbwarning.txt" (made with the five default lines when
  // missing).
  void LoadSettings();
  // "cbwarning.txt" and RequiredVersion, PuntAction, CommandKey, DisallowResetGames.
  void SaveSettings();
  // The page's Apply: [cboss] Enabled, SaveSettings, SwitchOn.
  void Apply(bool enabled);
  // Remembers enabled; starts the listener and the timer when they do not run. Both run whether
  // enforcement is enabled or not.
  void SwitchOn(bool enabled);

  TCheatBlockerOnlySettings Settings() const;
  // The page's controls into the gate (not saved).
  void SetSettings(const TCheatBlockerOnlySettings& settings);
  bool Enabled() const;

  // The timer's pass (tests call it directly).
  void RunPass();
  // One datagram as the listener gets it (tests call it directly too).
  void HandleDatagram(std::string_view datagram, const sockaddr_in& from);

  // "name / version / key mark" per player, in key order.
  std::vector<std::string> PlayerLines() const;
  const TStringListEx& Players() const { return players_; }
  bool ListenerBound() const { return socket_.IsOpen(); }
  uint16_t ListenerPort() const;
  int32_t PassIntervalMs() const { return kPassSeconds * options_.secondMs; }
  // Called on the main thread after each pass (the page refreshes its list).
  std::function<void()> onPassDone;

 private:
  void Log(const std::string& line);
  bool StartListener();
  void ListenLoop();
  void ReplyToQuery(const TCheatBlockerQuery& query, const sockaddr_in& from);
  void LogUndecodable(const std::string& sender, const std::string& text);
  void FlushUndecodable(int64_t nowMs);
  void RefreshReplySettings();
  void ReadPlayers(int64_t nowMs);
  void HandlePacket(const TPacketInfo& packet, const TCheatBlockerOnlySettings& s);
  void HandleReport(const TPacketInfo& packet, const TCheatBlockerOnlySettings& s);
  void LogBadPacket(const TPacketInfo& packet);
  void AppendToFile(const std::string& name, const std::string& line);
  std::string LocalTimeText(const char* format);
  void Enforce(int64_t nowMs, const TCheatBlockerOnlySettings& s);

  ISentryHost& host_;
  TSentryOptions options_;

  mutable std::mutex settingsMutex_;
  TCheatBlockerOnlySettings settings_;
  // What the query reply reads from the ini besides [cboss]; refreshed at load and each pass.
  struct ReplySettings {
    bool wrEnabled = false, ctEnabled = false, disallowResetGames = true;
    std::array<std::string, 4> wrTexts;
  } reply_;

  std::vector<std::unique_ptr<TPacketTypeHandler>> handlers_;

  std::mutex packetMutex_;
  std::vector<TPacketInfo> packets_;
  size_t droppedPackets_ = 0;

  TStringListEx players_;
  bool inPass_ = false;
  int32_t timer_ = 0;

  // The listener.
  platform::UdpSocket socket_;
  std::unique_ptr<platform::WakeEvent> wake_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  std::string bindFailure_;  // the reason logged while the port cannot be bound

  std::mutex limitMutex_;
  TReplyLimiter limiter_;
  int64_t undecodableWindowStart_ = -1;
  size_t undecodableCount_ = 0;
};

}  // namespace rp::sentry
