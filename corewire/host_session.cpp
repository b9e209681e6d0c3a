/*
 * Hosts a session. HostSession allocates the player-slot and connection tables in low memory,
 * publishes them in corewire_state and starts HostThread last. The thread loops: it receives when
 * the game is not polling, dispatches each datagram under tables_ to one handler, flushes outgoing
 * messages, runs usage housekeeping and the periodic session record, and calls HostSecond once per
 * library second. Connection 0 is the host's own. Clients use connections 1 to maxPlayers-1, and a
 * player's id is kFirstPlayerId plus its slot index.
 */
#include "corewire/engine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "corewire/low_memory.h"
#include "corewire/wire_messages.h"
#include "platform/net.h"

// The host side: the session's tables, one handler per client message, the one-second pass that
// drops silent connections, and the usage records.
namespace rp::corewire {
namespace {

using rp::corewire_layout::kSessionFlagPassword;

const char* kDefaultUsageServer = "127.0.0.1";  // the service's usage server (override: env)
constexpr int kDefaultUsagePort = 2827;

}  // namespace

using namespace wire;

TNetConnection* Engine::Connections() const { return FromLow32<TNetConnection>(corewire_state.connectionTable); }
TNetPlayerSlot* Engine::Slots() const { return FromLow32<TNetPlayerSlot>(corewire_state.playerSlotTable); }

void Engine::FreeSession() {
  // Takes recvPass_ before tables_, the same order as HostReceivePass then HostDispatch, so no
  // receive pass can dispatch into tables that are being freed.
  std::lock_guard<std::mutex> r(recvPass_);
  std::lock_guard<std::mutex> g(tables_);
  if (auto* slots = Slots()) {
    for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i)
      LowFree(FromLow32<void>(slots[i].record.extraData));
    LowFree(slots);
  }
  LowFree(Connections());
  corewire_state.playerSlotTable = 0;
  corewire_state.connectionTable = 0;
  SetRole(Role::None);
  sessionOpen_ = false;
  usage_.reset();
  // Emptying all four queues keeps messages from the closed session from reaching the game later.
  for (auto* q : {hostIn_.get(), hostOut_.get(), clientIn_.get(), clientOut_.get()}) q->Clear();
}

void Engine::ReadUsageSettings() {
  std::string server = kDefaultUsageServer;
  int port = kDefaultUsagePort;
  if (const char* env = std::getenv("RALLYPOINT_COREWIRE_USAGE_SERVER"); env && *env) {
    std::string e = env;
    // The variable has the form name:port; without a colon rfind gives npos and the whole string
    // is the server, keeping the default port.
    size_t colon = e.rfind(':');
    server = e.substr(0, colon);
    if (colon != std::string::npos) port = std::atoi(e.c_str() + colon + 1);
  }
  std::ifstream in("GRIDMOORUSAGE.CFG", std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UsageSettings s = ParseUsageSettings(text);
    // The file is read after the variable, so its values win, but only fields it actually sets: a
    // port of zero or more, a non-empty address.
    if (s.port >= 0) port = s.port;
    if (!s.address.empty()) server = s.address;
    if (s.hasMask) appId_.SetMask(s.mask);
  }
  uint32_t addr = 0;
  // If resolution fails, usageKnown_ stays false, and UsageSend and OnUsage then do nothing.
  usageKnown_ = platform::ResolveIPv4(server, addr);
  usageServer_ = sockaddr_in{};
  usageServer_.sin_family = AF_INET;
  usageServer_.sin_addr.s_addr = addr;
  usageServer_.sin_port = htons(static_cast<uint16_t>(port));
}

void Engine::UsageSend(const std::string& payload) {
  if (!usageKnown_) return;
  SendFrame(payload, usageServer_.sin_addr.s_addr, ntohs(usageServer_.sin_port), false);
}

int32_t Engine::HostSession(TSessionDesc* session) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!session) return CW_MISSING_ARGUMENT;
  if (session->size != 256) return CW_BAD_DESCRIPTION;
  if (sessionOpen_) return CW_SESSION_OPEN;
  // Stops browsing and joining, and frees any leftover tables, before the descriptor and tables
  // are rebuilt.
  StopBrowse();
  StopJoin();
  FreeSession();
  TSessionDesc& desc = corewire_state.session;
  desc = *session;
  desc.curPlayers = 0;
  // A non-empty password sets the flag that makes OnJoin check passwords and OnBrowse blank them.
  if (desc.password[0]) desc.flags |= kSessionFlagPassword;
  uint32_t max = desc.maxPlayers;
  // With maxPlayers zero both pointers are null, so the call fails with CW_OUT_OF_MEMORY and the
  // descriptor is reset.
  void* slots = max ? LowAlloc(sizeof(TNetPlayerSlot) * max) : nullptr;
  void* conns = max ? LowAlloc(sizeof(TNetConnection) * max) : nullptr;
  if (!slots || !conns) {
    LowFree(slots);
    LowFree(conns);
    desc = TSessionDesc{};
    return CW_OUT_OF_MEMORY;
  }
  corewire_state.playerSlotTable = Low32(slots);
  corewire_state.connectionTable = Low32(conns);
  TNetConnection& own = Connections()[0];
  own.inUse = 1;
  // Connection 0 stands for the host itself; FindConnection and OnJoin both start at index 1, so
  // it is never matched or handed out.
  own.address = 0xFFFFFFFFu;
  own.port = -1;
  ReadUsageSettings();
  usage_ = std::make_unique<UsageTable>([this](const std::string& p) { UsageSend(p); });
  sessionCycles_ = 0;
  // The baseline for the five-minute session record; the first such record reports zero seconds.
  lastSessionRecord_ = LibNow();
  sessionRecordMade_ = false;
  serverPlayerId_ = kNoPlayer;
  SetRole(Role::Host);
  sessionOpen_ = true;
  // The thread starts only after the tables, role and usage table are in place, since it uses all
  // of them.
  hostThread_ = std::jthread([this](std::stop_token st) { HostThread(st); });
  return CW_OK;
}

int Engine::FindConnection(uint32_t address, uint16_t port) const {
  auto* c = Connections();
  for (uint32_t i = 1; c && i < corewire_state.session.maxPlayers; ++i)
    if (c[i].inUse && c[i].address == address && c[i].port == port) return static_cast<int>(i);
  return -1;
}

int Engine::FindPlayer(uint32_t playerId) const {
  auto* s = Slots();
  if (!s || playerId < kFirstPlayerId) return -1;
  // Ids map straight to slots: 0x10003 is slot 3.
  uint32_t i = playerId - kFirstPlayerId;
  if (i >= corewire_state.session.maxPlayers || !s[i].inUse) return -1;
  return static_cast<int>(i);
}

int Engine::PlayerOfConnection(int connection) const {
  auto* s = Slots();
  // Slots refer to their connection by the connection entry's low 32-bit address, so the match
  // compares that value.
  uint32_t want = Low32(&Connections()[connection]);
  for (uint32_t i = 0; s && i < corewire_state.session.maxPlayers; ++i)
    if (s[i].inUse && s[i].connection == want) return static_cast<int>(i);
  return -1;
}

void Engine::RemovePlayer(int slot) {
  TNetPlayerSlot& s = Slots()[slot];
  auto notice = Make<PlayerNotice>(kPlayerLeft);
  notice.playerId = s.playerId;
  if (hostIn_) hostIn_->Put(&notice, sizeof notice, 0, 0, true);
  LogPlayer("removed", s);
  if (auto* c = FromLow32<TNetConnection>(s.connection)) c->hasPlayer = 0;
  // Removing the server player clears serverPlayerId_, which OnJoin reports to joining clients.
  if (s.playerId == serverPlayerId_) serverPlayerId_ = kNoPlayer;
  LowFree(FromLow32<void>(s.record.extraData));
  s = TNetPlayerSlot{};
  // Guards against the count wrapping below zero.
  if (corewire_state.session.curPlayers > 0) --corewire_state.session.curPlayers;
}

void Engine::UsagePlayerRecord(TNetPlayerSlot& s, uint16_t kind) {
  if (!usage_) return;
  auto* c = FromLow32<TNetConnection>(s.connection);
  usage_->Record(s.record.identity, kind, s.seconds, s.messages, s.cycles, c ? c->address : 0, appId_.Bytes(),
                 static_cast<uint16_t>(recvPort_), LibNow());
  // Counters reset after each record, so the next record covers only the time since this one.
  s.seconds = s.messages = s.cycles = 0;
}

void Engine::RemoveConnection(int connection, bool silenceDrop) {
  TNetConnection& c = Connections()[connection];
  // Looks the player up again after each removal, because RemovePlayer frees the slot.
  for (int p; (p = PlayerOfConnection(connection)) >= 0;) {
    TNetPlayerSlot& s = Slots()[p];
    // A silence drop subtracts the silent seconds, clamped at zero; e.g. 150 seconds with 121
    // silent are recorded as 29.
    if (silenceDrop) s.seconds = s.seconds > c.silentSeconds ? s.seconds - c.silentSeconds : 0;
    UsagePlayerRecord(s, kKindLeft);
    RemovePlayer(p);
  }
  // Zeroing the entry frees it for the next join.
  c = TNetConnection{};
}

void Engine::HostDispatch(const Datagram& d) {
  std::lock_guard<std::mutex> g(tables_);
  int conn = FindConnection(d.address, d.port);
  // Any datagram from a known connection resets its silence count, even one of an unknown type.
  if (conn >= 0) Connections()[conn].silentSeconds = 0;
  switch (TypeOf(d.payload)) {
    case kBrowseRequest: return OnBrowse(d, conn);
    case kJoinRequest: return OnJoin(d, conn);
    case kCreatePlayer: return OnCreatePlayer(d, conn);
    case kDestroyPlayer: return OnDestroyPlayer(d, conn);
    case kLeave: return OnLeave(d, conn);
    case kUsageMessage: return OnUsage(d);
    case kGameData: return OnGameData(d, conn);
    default: return;
  }
}

void Engine::Reply(const Datagram& to, const std::string& message) {
  SendFrame(message, to.address, to.port, false);
}

void Engine::OnBrowse(const Datagram& d, int conn) {
  const TSessionDesc& desc = corewire_state.session;
  if (d.payload.size() < sizeof(BrowseRequest) ||
      std::memcmp(Read<BrowseRequest>(d.payload).applicationId, desc.applicationId, 16) != 0)
    return;
  // A browse from a connection that still has a player drops that connection and its players,
  // without the silence adjustment.
  if (conn >= 0 && Connections()[conn].hasPlayer) RemoveConnection(conn, false);
  auto answer = Make<BrowseReply>();
  answer.session = desc;
  // Only the copy sent back is blanked; the host's descriptor keeps the password.
  if (desc.flags & kSessionFlagPassword) std::memset(answer.session.password, 0, sizeof answer.session.password);
  Reply(d, Bytes(answer));
}

void Engine::OnJoin(const Datagram& d, int conn) {
  const auto& m = d.payload;
  const TSessionDesc& desc = corewire_state.session;
  if (m.size() < offsetof(JoinRequest, password)) return;
  const JoinRequest ask = Read<JoinRequest>(m);  // a shorter password reads as zeros
  // One byte longer than the field, so strncmp always meets a terminator.
  char password[sizeof ask.password + 1] = {};
  std::memcpy(password, ask.password, sizeof ask.password);
  auto answer = Make<JoinReply>();
  answer.result = JoinResult::Refused;
  answer.reason = JoinRefusal::None;
  answer.serverPlayerId = serverPlayerId_;
  if (std::memcmp(ask.applicationId, desc.applicationId, 16) != 0) {
    answer.reason = JoinRefusal::WrongApplication;
  } else if ((desc.flags & kSessionFlagPassword) && strncmp(password, desc.password, sizeof desc.password) != 0) {
    answer.reason = JoinRefusal::WrongPassword;
  } else {
    int c = conn;
    // A sender that already has a connection keeps it; otherwise the first free entry from index 1
    // is taken.
    for (uint32_t i = 1; c < 0 && i < desc.maxPlayers; ++i)
      if (!Connections()[i].inUse) c = static_cast<int>(i);
    if (c < 0) {
      answer.reason = JoinRefusal::NoFreeSlot;
    } else {
      TNetConnection& nc = Connections()[c];
      if (!nc.inUse) nc = TNetConnection{1, d.address, 0, 0, 1, d.port};
      answer.result = JoinResult::Accepted;
    }
  }
  Reply(d, Bytes(answer));
}

void Engine::OnCreatePlayer(const Datagram& d, int conn) {
  const auto& m = d.payload;
  TSessionDesc& desc = corewire_state.session;
  auto answer = Make<CreateReply>();
  answer.result = 1;
  answer.playerId = kNoPlayer;
  // Unknown senders and short requests get result 1 with no player id.
  if (conn < 0 || m.size() < sizeof(CreatePlayerRequest)) return Reply(d, Bytes(answer));
  // One player per connection: a repeated create returns the existing id with success, so a resent
  // request adds no second player.
  if (int p = PlayerOfConnection(conn); p >= 0) {
    answer.result = 0;
    answer.playerId = Slots()[p].playerId;
    return Reply(d, Bytes(answer));
  }
  const TNetPlayerRecord rec = Read<CreatePlayerRequest>(m).record;
  // The extra data is clamped to the bytes actually present; a record declaring 100 bytes with 40
  // present keeps 40.
  size_t extra = std::min<size_t>(rec.extraLength, m.size() - sizeof(CreatePlayerRequest));
  int free = -1;
  for (uint32_t i = 0; free < 0 && i < desc.maxPlayers; ++i)
    if (!Slots()[i].inUse) free = static_cast<int>(i);
  void* copy = extra ? LowAlloc(extra) : nullptr;
  if (free < 0 || (extra && !copy)) {
    LowFree(copy);
    return Reply(d, Bytes(answer));
  }
  if (extra) std::memcpy(copy, m.data() + sizeof(CreatePlayerRequest), extra);
  TNetConnection& c = Connections()[conn];
  TNetPlayerSlot& s = Slots()[free];
  s = TNetPlayerSlot{};
  s.record = rec;
  s.record.extraData = Low32(copy);
  s.record.extraLength = static_cast<uint32_t>(extra);
  // An empty identity is replaced by one derived from the connection's address and port; byte 15
  // is then forced to zero so every identity is terminated.
  if (s.record.identity[0] == 0) {
    std::string id = AddressIdentity(c.address, static_cast<uint16_t>(c.port));
    std::memcpy(s.record.identity, id.data(), 16);
  }
  s.record.identity[15] = 0;
  s.remote = 1;
  s.inUse = 1;
  s.playerId = kFirstPlayerId + static_cast<uint32_t>(free);
  s.connection = Low32(&c);
  c.hasPlayer = 1;
  ++desc.curPlayers;
  answer.result = 0;
  answer.playerId = s.playerId;
  Reply(d, Bytes(answer));
  auto notice = Make<PlayerNotice>(kPlayerJoined);
  notice.playerId = s.playerId;
  hostIn_->Put(&notice, sizeof notice, 0, 0, false);
  LogPlayer("joined", s);
  UsagePlayerRecord(s, kKindJoined);
}

void Engine::OnDestroyPlayer(const Datagram& d, int conn) {
  auto answer = Make<DestroyReply>();
  answer.result = 1;
  int p = conn >= 0 ? PlayerOfConnection(conn) : -1;
  // A client may destroy only its own connection's player, and only by its matching id.
  if (p >= 0 && Slots()[p].playerId == Read<DestroyPlayerRequest>(d.payload).playerId) {
    UsagePlayerRecord(Slots()[p], kKindLeft);
    RemovePlayer(p);
    answer.result = 0;
  }
  Reply(d, Bytes(answer));
}

void Engine::OnLeave(const Datagram& d, int conn) {
  auto answer = Make<LeaveReply>();
  // Result 0 only when the sender had a connection, which is then removed with all its players.
  answer.result = conn >= 0 ? 0u : 1u;
  if (conn >= 0) RemoveConnection(conn, false);
  Reply(d, Bytes(answer));
}

void Engine::OnUsage(const Datagram& d) {
  // Only the configured usage server may acknowledge records or ask about players.
  if (!usageKnown_ || d.address != usageServer_.sin_addr.s_addr || d.payload.size() < sizeof(UsageMessage) ||
      !usage_)
    return;
  const UsageMessage ask = Read<UsageMessage>(d.payload);
  const TSessionDesc& desc = corewire_state.session;
  if (ask.request == UsageRequest::WhereIsPlayer) {
    for (uint32_t i = 0; i < desc.maxPlayers; ++i) {
      TNetPlayerSlot& s = Slots()[i];
      // Only remote players are reported.
      if (!s.inUse || !s.remote || std::memcmp(s.record.identity, ask.identity, 16) != 0) continue;
      auto* c = FromLow32<TNetConnection>(s.connection);
      UsagePlayerAddress answer{};
      std::memcpy(answer.identity, ask.identity, 16);
      answer.value = kUsagePlayerAddress;
      answer.serverValue = ask.serverValue;
      answer.address = c ? c->address : 0u;
      UsageSend(Bytes(answer));
      break;
    }
  } else if (ask.request == UsageRequest::Acknowledge) {
    usage_->Acknowledge(ask.identity, ask.recordTime, ask.serverValue, LibNow());
  }
}

void Engine::OnGameData(const Datagram& d, int conn) {
  const auto& m = d.payload;
  if (conn < 0 || m.size() < kGameDataOverhead) return;
  int p = PlayerOfConnection(conn);
  if (p < 0) return;
  TNetPlayerSlot& s = Slots()[p];
  ++s.messages;
  // The game gets only the bytes after the header, tagged with the sender's player id; messages is
  // counted for the usage records.
  hostIn_->Put(m.data() + sizeof(GameDataHeader), m.size() - kGameDataOverhead, s.playerId, 0, true);
}

void Engine::HostSecond() {
  std::lock_guard<std::mutex> g(tables_);
  TSessionDesc& desc = corewire_state.session;
  // Starts at 1 so the host's own connection never ages out; a client is dropped when its count
  // reaches 121 silent seconds.
  for (uint32_t i = 1; i < desc.maxPlayers; ++i) {
    TNetConnection& c = Connections()[i];
    if (!c.inUse) continue;
    if (++c.silentSeconds > 120) RemoveConnection(static_cast<int>(i), true);
  }
  for (uint32_t i = 0; i < desc.maxPlayers; ++i) {
    TNetPlayerSlot& s = Slots()[i];
    if (!s.inUse || !s.remote) continue;
    // Once seconds passes 300, a periodic record is made and the counters reset, so each remote
    // player is reported about every 301 passes.
    if (++s.seconds > 300) UsagePlayerRecord(s, kKindPeriodic);
  }
}

void Engine::HostThread(std::stop_token st) {
  try {
    uint32_t nextSecond = LibNow() + 1000;
    while (!st.stop_requested()) {
      // The thread waits on the socket only while the game has stopped polling; otherwise the
      // game's calls receive.
      if (!GameReadsSocket()) HostReceivePass(true);
      FlushOutgoing(*hostOut_, serverCompression_);
      uint32_t now = LibNow();
      {
        std::lock_guard<std::mutex> g(tables_);
        usage_->Housekeeping(now, static_cast<uint16_t>(recvPort_));
        // Every 300000 library ms a session record is made; after the first it reports the elapsed
        // seconds.
        if (now - lastSessionRecord_ >= 300000) {
          uint32_t seconds = sessionRecordMade_ ? (now - lastSessionRecord_) / 1000 : 0;
          std::string id = SessionIdentity();
          usage_->Record(id.data(), kKindSession, seconds, 0, sessionCycles_, 0, appId_.Bytes(),
                         static_cast<uint16_t>(recvPort_), now);
          sessionCycles_ = 0;
          lastSessionRecord_ = now;
          sessionRecordMade_ = true;
        }
      }
      // The signed difference survives the 32-bit millisecond counter wrapping, and the loop runs
      // one HostSecond for each second that has passed, catching up after a slow pass.
      while (static_cast<int32_t>(LibNow() - nextSecond) >= 0) {
        HostSecond();
        nextSecond += 1000;
      }
      WaitPass(5);
    }
  } catch (const std::exception& e) {
    ThreadEnded("host", &e);
  } catch (...) {
    ThreadEnded("host", nullptr);
  }
}

void Engine::HostReceivePass(bool wait) {
  std::unique_lock<std::mutex> l(recvPass_, std::defer_lock);
  // The thread blocks for the pass; a game call gives up if another pass is running, so only one
  // receiver runs at a time.
  if (wait) l.lock(); else if (!l.try_lock()) return;
  // Checked after taking the lock, since FreeSession may have dropped the tables and role
  // meanwhile.
  if (role_ != Role::Host || !corewire_state.playerSlotTable) return;
  Datagram d;
  while (Receive(d)) HostDispatch(d);
}

}  // namespace rp::corewire
