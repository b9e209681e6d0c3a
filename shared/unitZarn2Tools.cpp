/*
 * Runs the games' UDP status queries and reads the favorites XML file. Query settings come from
 * the registry on first use, under a mutex, until SetQuerySettings replaces them. QueryServer asks
 * one server and listens only to that host. TServerQuery sends to every enabled entry on one
 * socket, maps each reply's sender back to entries through their keys, settles unreachable ports
 * from queued socket errors, and finally marks silent and disabled entries. Both paths pass a
 * reply through UnpackLowBits when the game row asks for it, then through DecodeStatusReply. A
 * thread-local scope lets a caller watch the answered count while replies arrive.
 */
#include "shared/unitZarn2Tools.h"

#include "shared/query_progress.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace rp {

using platform::Trim;

// --- Settings ---------------------------------------------------------------------------------

TQuerySettings ReadQuerySettings() {
  using platform::Hive;
  // The struct's own defaults stand for the two time-outs when the registry has no value.
  TQuerySettings s;
  // A read that throws keeps the values read before it and the defaults for the rest.
  try {
    s.sendTimeoutMs =
        platform::RegistryReadInteger(Hive::LocalMachine, kClientRegistryKey, "UdpSendTimeout", s.sendTimeoutMs);
    s.recvTimeoutMs =
        platform::RegistryReadInteger(Hive::LocalMachine, kClientRegistryKey, "UdpRecvTimeout", s.recvTimeoutMs);
    s.sendIntervalMs = platform::RegistryReadInteger(Hive::LocalMachine, kClientRegistryKey, "UdpSendInterval", 0);
    // Only exactly 1 turns the resend on; any other stored number leaves it off.
    s.resendSilent = platform::RegistryReadInteger(Hive::LocalMachine, kClientRegistryKey, "UdpResendSilent", 0) == 1;
  } catch (const std::exception&) {
    // Registry read failures at start are ignored; defaults stay.
  }
  // A negative interval becomes 0, which SendTo treats as no pause.
  if (s.sendIntervalMs < 0) s.sendIntervalMs = 0;
  return s;
}

namespace {
std::mutex g_settingsMutex;
std::optional<TQuerySettings> g_settings;
}  // namespace

// The returned reference points into g_settings. SetQuerySettings assigns into the same optional,
// so a holder such as TServerQuery::settings_ sees the new values rather than a dangling copy.
const TQuerySettings& QuerySettings() {
  std::lock_guard lock(g_settingsMutex);
  if (!g_settings) g_settings = ReadQuerySettings();
  return *g_settings;
}

void SetQuerySettings(const TQuerySettings& settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = settings;
}

// --- Sockets ----------------------------------------------------------------------------------

namespace {

// A datagram socket for status queries, with the query time-outs and unreachable ports reported
// as errors that name their destination, as the original platform's sockets do for unconnected
// UDP, so such a server is settled at once.
platform::UdpSocket QuerySocket(const TQuerySettings& settings) {
  platform::UdpSocket sock = platform::UdpSocket::Open();
  sock.SetTimeouts(settings.sendTimeoutMs, settings.recvTimeoutMs);
  sock.ReportIcmpErrors();
  return sock;
}

// An IPv4 socket address for host text (dotted or a name) and port; false when it has none.
bool ResolveIPv4(const std::string& host, int port, sockaddr_in& out) {
  uint32_t address = 0;
  if (!platform::ResolveIPv4(host, address)) return false;
  out = platform::IPv4Endpoint(address, static_cast<uint16_t>(port));
  return true;
}

// Bytes past the end of the reply read as 0, so a short datagram decodes as zeros instead of
// reading out of range.
uint8_t B(const std::string& r, size_t i) { return i < r.size() ? static_cast<uint8_t>(r[i]) : 0; }
// Little-endian 32-bit value; bytes 01 02 00 00 give 513.
int32_t I32(const std::string& r, size_t i) {
  uint32_t v = B(r, i) | (B(r, i + 1) << 8) | (B(r, i + 2) << 16) | (static_cast<uint32_t>(B(r, i + 3)) << 24);
  return static_cast<int32_t>(v);
}
// Up to maxLen bytes from offset, cut at the first NUL; empty when offset lies past the end.
std::string ZeroTerminated(const std::string& r, size_t offset, size_t maxLen) {
  if (offset >= r.size()) return {};
  std::string s = r.substr(offset, maxLen);
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

// The row's length is clamped to 0..40, so at most 40 bytes of queryPacket are read and a negative
// length sends an empty datagram.
std::string QueryPacketOf(const TGameDefinition& row) {
  int32_t n = row.queryLength;
  if (n < 0) n = 0;
  if (n > 40) n = 40;
  return std::string(reinterpret_cast<const char*>(row.queryPacket), static_cast<size_t>(n));
}

// A row without a positive reply length gets 264.
size_t ReplyLengthOf(const TGameDefinition& row) {
  return row.replyLength > 0 ? static_cast<size_t>(row.replyLength) : 264;
}

}  // namespace

// Short replies are padded to 288 so index 252 and bytes 12..35 exist. Bit j of byte 1+k becomes
// the low bit of byte 12+8k+j; byte 2 = 0x05, for example, sets the low bit of bytes 20 and 22 and
// clears it in 21 and 23..27. Because the dedicated correction then lowers bytes 16 and 20, the
// step must not run twice on one buffer.
void UnpackLowBits(std::string& reply) {
  if (reply.size() < 253) reply.resize(288, '\0');
  for (size_t k = 0; k < 3; ++k) {
    uint8_t bits = static_cast<uint8_t>(reply[1 + k]);
    for (size_t j = 0; j < 8; ++j) {
      char& c = reply[12 + 8 * k + j];
      c = static_cast<char>((static_cast<uint8_t>(c) & 0xFE) | ((bits >> j) & 1));
    }
  }
  if (reply[252] != 0) {
    reply[16] = static_cast<char>(static_cast<uint8_t>(reply[16]) - 1);
    reply[20] = static_cast<char>(static_cast<uint8_t>(reply[20]) - 1);
  }
}

// Two layouts are chosen by the row's reply length. The 264 layout uses single bytes for counts,
// and only its name goes through FilterServerName. Its version reads bytes 259, 258, 257 in that
// order, so 1, 2, 3 there give "1.2.3". A password is flagged when byte 12, with its low bit
// restored, equals 15.
void DecodeStatusReply(const std::string& reply, TRallypointStats& entry) {
  const TGameDefinition& row = GameRow(entry.gameIndex);
  char text[64];
  if (row.replyLength == 264) {
    entry.serverName = FilterServerName(ZeroTerminated(reply, 24, 224));
    entry.gameType = B(reply, 248) | (B(reply, 249) << 8);
    entry.playerCount = B(reply, 20);
    entry.playerMaximum = B(reply, 16);
    entry.dedicated = B(reply, 252) != 0;
    std::snprintf(text, sizeof text, "%d.%d.%d", B(reply, 259), B(reply, 258), B(reply, 257));
    entry.version = text;
    entry.password = B(reply, 12) == 15;
    return;
  }
  // Counts are what a stranger's datagram says: never below 0, and lowering them cannot wrap.
  entry.playerMaximum = std::max<int32_t>(I32(reply, 36), 0);
  entry.playerCount = std::max<int32_t>(I32(reply, 40), 0);
  entry.serverName = ZeroTerminated(reply, 44, 224);
  // Wire game types are mapped to the program's numbers; wire 7 gives 5, and any unlisted value
  // gives 0.
  switch (I32(reply, 268)) {
    case 0: entry.gameType = 1; break;
    case 1: entry.gameType = 2; break;
    case 3: entry.gameType = 4; break;
    case 6: entry.gameType = 7; break;
    case 7: entry.gameType = 5; break;
    default: entry.gameType = 0; break;
  }
  entry.dedicated = I32(reply, 272) == 1;
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", B(reply, 279), B(reply, 278), B(reply, 277), B(reply, 276));
  entry.version = text;
  // The password is bit 3 of byte 280.
  entry.password = (B(reply, 280) & 8) != 0;
  // A dedicated server's own slot is taken off both counts, floored at 0, so a reported 8/8
  // becomes 7/7.
  if (entry.dedicated) {
    entry.playerMaximum = std::max<int32_t>(entry.playerMaximum - 1, 0);
    entry.playerCount = std::max<int32_t>(entry.playerCount - 1, 0);
  }
}

void QueryServer(TRallypointStats& entry) {
  const TGameDefinition& row = GameRow(entry.gameIndex);
  // Clearing current and stamping queryTime first leaves a failed query marked stale with this
  // attempt's time.
  entry.current = false;
  entry.queryTime = NowAsDateTime();

  std::string address = Trim(entry.address), host = address;
  int port = row.port;
  size_t colon = address.find(':');
  if (colon != std::string::npos) {
    host = Trim(address.substr(0, colon));
    port = platform::StrToIntDef(Trim(address.substr(colon + 1)), row.port);
  }

  const TQuerySettings& settings = QuerySettings();
  platform::UdpSocket sock = QuerySocket(settings);
  sockaddr_in to{};
  std::string packet = QueryPacketOf(row);
  // A host that does not resolve is reported with the sockets number of EADDRNOTAVAIL plus the
  // send-failure text.
  if (!ResolveIPv4(host, port, to)) {
    entry.statusText = std::to_string(SocketErrorNumber(EADDRNOTAVAIL)) + kSendFailed;
    return;
  }
  if (platform::SendDatagram(sock.Fd(), packet.data(), packet.size(), to) < 0) {
    entry.statusText = std::to_string(SocketErrorNumber(errno)) + kSendFailed;
    return;
  }
  // Timing starts once the send has returned. Ping is counter ticks × 1000 / frequency, so 35000
  // ticks at 1000000 Hz gives 35 ms.
  int64_t start = platform::PerformanceCounter();
  // The buffer keeps its full length whatever the datagram's size, so bytes beyond what arrived
  // read as zero when decoded.
  std::string reply(ReplyLengthOf(row), '\0');
  // Only the queried host is listened to, so another host cannot pass off a status as its own.
  long n = ReceiveFromHost(sock.Fd(), reply.data(), reply.size(), to.sin_addr.s_addr, settings.recvTimeoutMs);
  if (n < 0) {
    entry.statusText = std::to_string(SocketErrorNumber(errno)) + kRecvFailed;
    return;
  }
  int64_t elapsed = platform::PerformanceCounter() - start;
  if (row.unpackLowBits != 0) UnpackLowBits(reply);
  entry.current = true;
  // previousQueryTime moves forward only on a reply.
  entry.previousQueryTime = entry.queryTime;
  entry.ping = static_cast<int32_t>(elapsed * 1000 / platform::PerformanceFrequency());
  entry.statusText.clear();
  DecodeStatusReply(reply, entry);
}

// entries_ is a reference to the caller's vector, which must outlive the query. The initializers
// rely on member declaration order: row_ needs gameIndex_, and sock_ needs settings_.
TServerQuery::TServerQuery(const std::vector<TRallypointStats*>& entries)
    : entries_(entries),
      state_(entries.size(), TEntryState::Waiting),
      gameIndex_(entries.empty() ? 0 : entries.front()->gameIndex),
      row_(GameRow(gameIndex_)),
      settings_(QuerySettings()),
      remaining_(static_cast<long>(entries.size())),
      sock_(QuerySocket(settings_)) {
  // Every entry gets the same query time. byNk_ groups indices by key, so entries 0 and 3 with one
  // nk give byNk_[nk] = {0, 3}.
  const double now = NowAsDateTime();
  // A list may name one server twice (two spellings of its address): a reply settles every entry
  // of its key, so none of them is left waiting as if the server had been silent.
  for (size_t i = 0; i < entries_.size(); ++i) {
    TRallypointStats& e = *entries_[i];
    e.answered = false;
    e.current = false;
    e.queryTime = now;
    e.statusText = kQueryWaiting;
    byNk_[e.nk].push_back(i);
  }
  sock_.SetReceiveBuffer(4 * 1024 * 1024);  // a burst of replies must not overflow the queue
  packet_ = QueryPacketOf(row_);
  // Capped at 288 because ReceiveReplies reads into a 288-byte buffer.
  replyLength_ = std::min<size_t>(ReplyLengthOf(row_), 288);
}

// Disabled entries are never sent to and stay Waiting until SettleSilent. remaining_ also counts
// them, so with any disabled entry each receive round ends only at the time-out. A failed send
// returns before SettleSilent, leaving the others with status "!" and answered false.
void TServerQuery::Run() {
  std::vector<size_t> enabled;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->enabled) enabled.push_back(i);
  if (!SendTo(enabled)) return;
  ReceiveReplies();

  // Only enabled entries still Waiting are sent again; entries settled as unreachable are not, and
  // the second round waits a full receive time-out once more.
  if (settings_.resendSilent) {
    std::vector<size_t> silent;
    for (size_t i : enabled)
      if (state_[i] == TEntryState::Waiting) silent.push_back(i);
    if (!silent.empty()) {
      if (!SendTo(silent)) return;
      ReceiveReplies();
    }
  }
  SettleSilent();
}

// The sender's endpoint text is normalized and encoded into the same key form as nk, so a reply
// from another port of a listed host gives a different key and is ignored. An exception while
// building the key counts as no match.
const std::vector<size_t>* TServerQuery::EntriesOf(const sockaddr_in& sender) const {
  try {
    auto it = byNk_.find(EncodeGridmoorKey(NormalizeAddress(platform::EndpointText(sender)), gameIndex_));
    return it == byNk_.end() ? nullptr : &it->second;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// An entry whose datagram came back as unreachable is settled with the error number.
void TServerQuery::SettleWithError(size_t index, int err) {
  // Only a Waiting entry is settled. Its status is the bare error number, without the send-failure
  // text.
  if (state_[index] != TEntryState::Waiting) return;
  state_[index] = TEntryState::Unreachable;
  entries_[index]->statusText = std::to_string(SocketErrorNumber(err));
  --remaining_;
}

// Sends to the chosen entries; false when a send failed, which ends the whole query.
bool TServerQuery::SendTo(const std::vector<size_t>& which) {
  for (size_t k = 0; k < which.size(); ++k) {
    TRallypointStats& e = *entries_[which[k]];
    // ping holds the send tick until Answer subtracts it.
    e.ping = static_cast<int32_t>(platform::GetTickCount());
    // The address is rebuilt from the key, so the datagram goes to the host and port the reply
    // will be matched against.
    e.address = DecodeGridmoorKey(e.nk, gameIndex_);
    std::string host, port;
    sockaddr_in to{};
    int err = 0;
    try {
      SplitAddress(e.address, host, port);
      if (!ResolveIPv4(host, platform::StrToIntDef(port, -1), to)) err = EADDRNOTAVAIL;
    } catch (const std::exception&) {
      err = EADDRNOTAVAIL;
    }
    // At most 64 attempts. A failed send may be carrying an earlier datagram's unreachable port:
    // the entries of that destination other than this one are settled and the send is retried.
    // When no queued error names another entry, err stays set and the loop ends.
    for (int attempt = 0; err == 0 && attempt < 64; ++attempt) {
      if (platform::SendDatagram(sock_.Fd(), packet_.data(), packet_.size(), to) >= 0) break;
      err = errno;
      // The socket may report an earlier datagram's unreachable port here: settle that entry and
      // send this one again.
      sockaddr_in target{};
      int queued = err;
      const std::vector<size_t>* earlier =
          platform::TakeQueuedError(sock_.Fd(), target, queued) ? EntriesOf(target) : nullptr;
      for (size_t i = 0; earlier && i < earlier->size(); ++i) {
        if (entries_[(*earlier)[i]] == &e) continue;
        SettleWithError((*earlier)[i], queued);
        err = 0;
      }
    }
    if (err != 0) {
      state_[which[k]] = TEntryState::SendFailed;
      e.statusText = std::to_string(SocketErrorNumber(err)) + kSendFailed;
      return false;
    }
    // The pause falls between datagrams, never after the last one.
    if (settings_.sendIntervalMs > 0 && k + 1 < which.size()) platform::SleepMs(settings_.sendIntervalMs);
  }
  return true;
}

// A duplicate reply returns at once. An entry already settled as unreachable still answers and
// lowers remaining_ a second time, which is why the counter is signed.
void TServerQuery::Answer(size_t index, std::string& reply, bool& unpacked) {
  if (state_[index] == TEntryState::Answered) return;  // a duplicate
  --remaining_;
  // unpacked is shared across all entries of one datagram, so the buffer is unpacked once even
  // when two entries share the key.
  if (row_.unpackLowBits != 0 && !unpacked) UnpackLowBits(reply);
  unpacked = true;
  state_[index] = TEntryState::Answered;
  TRallypointStats& e = *entries_[index];
  e.current = true;
  e.previousQueryTime = e.queryTime;
  // Unsigned 32-bit tick difference, correct across a tick wrap; sent at 1000 and answered at 1042
  // gives 42.
  e.ping = static_cast<int32_t>(platform::GetTickCount() - static_cast<uint32_t>(e.ping));
  e.statusText.clear();
  e.answered = true;
  DecodeStatusReply(reply, e);
}

void TServerQuery::ReceiveReplies() {
  std::string buffer;
  while (remaining_ > 0) {
    // Refilling with zeros on each pass keeps bytes of an earlier, longer reply out of a shorter
    // one.
    buffer.assign(288, '\0');
    sockaddr_in from{};
    ssize_t n = platform::ReceiveDatagram(sock_.Fd(), buffer.data(), replyLength_, from, true);
    if (n < 0) {
      int err = errno;
      // An interrupted receive is retried, while EAGAIN or EWOULDBLOCK means the receive time-out
      // passed and the round ends.
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      // Any other error may name an earlier datagram's destination; its entries are settled and
      // receiving goes on. An error naming no known entry is logged and ends the round.
      sockaddr_in target{};
      const std::vector<size_t>* group =
          platform::TakeQueuedError(sock_.Fd(), target, err) ? EntriesOf(target) : nullptr;
      if (!group) {
        platform::DebugOutput("recvfrom: " + std::to_string(SocketErrorNumber(err)));
        break;
      }
      for (size_t i : *group) SettleWithError(i, err);
      continue;
    }
    const std::vector<size_t>* group = EntriesOf(from);
    if (!group) continue;  // not one of ours (or from another port): not recognised
    bool unpacked = false;
    for (size_t i : *group) Answer(i, buffer, unpacked);
    // The count for a terminal that shows it while the replies come in.
    if (const QueryProgress* progress = unpacked ? TQueryProgressScope::Current() : nullptr) {
      size_t answered = static_cast<size_t>(std::count(state_.begin(), state_.end(), TEntryState::Answered));
      size_t asked = static_cast<size_t>(
          std::count_if(entries_.begin(), entries_.end(), [](const TRallypointStats* e) { return e->enabled; }));
      (*progress)(answered, asked);
    }
  }
}

// Entries no reply reached: silent servers, and the disabled ones that were never asked.
void TServerQuery::SettleSilent() {
  // Every entry ends with answered set. Unanswered ones get ping 0. Unreachable and send-failed
  // entries keep the status text they already have.
  for (size_t i = 0; i < entries_.size(); ++i) {
    TRallypointStats& e = *entries_[i];
    if (state_[i] == TEntryState::Answered) continue;
    e.ping = 0;
    if (state_[i] == TEntryState::Waiting) e.statusText = e.enabled ? kDidNotRespond : kDisabled;
    e.answered = true;
  }
}

namespace {
// Innermost progress scope of this thread. Scopes nest: each saves the outer one and restores it
// when destroyed, so they must end in reverse order of creation.
thread_local const TQueryProgressScope* tProgressScope = nullptr;
}  // namespace

TQueryProgressScope::TQueryProgressScope(QueryProgress progress)
    : progress_(std::move(progress)), outer_(tProgressScope) {
  tProgressScope = this;
}

TQueryProgressScope::~TQueryProgressScope() { tProgressScope = outer_; }

const QueryProgress* TQueryProgressScope::Current() {
  // Null when no scope is active or when the active scope's progress tests false.
  return tProgressScope && tProgressScope->progress_ ? &tProgressScope->progress_ : nullptr;
}

void QueryServers(std::vector<TRallypointStats*>& entries) {
  // An empty list opens no socket and sends nothing.
  if (entries.empty()) return;
  TServerQuery(entries).Run();
}

void QueryServers(std::vector<TRallypointStats>& entries) {
  // The pointers point into the caller's vector, which is not resized while the query runs.
  std::vector<TRallypointStats*> ptrs;
  ptrs.reserve(entries.size());
  for (auto& e : entries) ptrs.push_back(&e);
  QueryServers(ptrs);
}

// --- The favorites file ----------------------------------------------------------------------

void LoadFavoritesFile(const std::string& path, TXmlDocument& doc) {
  // The thrown error carries the fixed message together with the document's own load error.
  if (!doc.LoadFile(path)) throw ECaused(kUnableToLoadConfiguration, doc.LoadError());
}

xmlNodePtr FavoritesNode(const TXmlDocument& doc, const std::string& path) {
  xmlNodePtr root = doc.Root();
  if (!root) throw std::runtime_error("Unable to load configuration node: root");
  if (path.empty()) return root;
  xmlNodePtr node = XPathSelectSingle(root, path);
  if (!node) throw std::runtime_error("Unable to load configuration node: " + path);
  return node;
}

}  // namespace rp
