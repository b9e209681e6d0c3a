/*
 * Carries out the game's session calls on the Engine, split by role. A host works directly on the
 * player slots and connection table in the shared state under tables_. A client instead stores a
 * request message under pendingLock_, raises a pending flag, waits on it with WaitFlag and then
 * reads the result fields. Game data goes into an outgoing MessageQueue and is flushed when the
 * matching incoming queue is empty. GetMessage takes from the incoming queue and does its own
 * flush and receive pass when nothing is waiting.
 */
#include "corewire/engine.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "corewire/low_memory.h"
#include "corewire/wire_messages.h"
#include "platform/file_io.h"

// What the game calls during a session: players, game messages, cycles, closing.
namespace rp::corewire {
namespace {

// Reads the first line of CUST_ID.DAT from the working folder, trims trailing carriage returns and
// spaces, and keeps at most 15 characters; a missing or empty file yields an empty string.
std::string CustomerId() {
  std::ifstream in("CUST_ID.DAT", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.size() > 15) line.resize(15);
  return line;
}

}  // namespace

using namespace wire;

namespace {

std::string GameDataMessage(const void* data, int32_t length) {
  std::string m = WithTail(Make<GameDataHeader>(), static_cast<size_t>(length) + 4);
  std::memcpy(m.data() + sizeof(GameDataHeader), data, static_cast<size_t>(length));
  return m;
}

}  // namespace

// Both roles first check the started state, both pointers and an open session; extra data longer
// than 65000 bytes is refused as a missing argument.
int32_t Engine::CreatePlayer(uint32_t* playerId, TNetPlayerRecord* record, int32_t flags) {
  if (int32_t r = CheckStarted()) return r;
  if (!playerId || !record) return CW_MISSING_ARGUMENT;
  if (!sessionOpen_) return CW_NO_SESSION;
  auto* extra = FromLow32<const char>(record->extraData);
  uint32_t extraLength = extra ? record->extraLength : 0;
  if (extraLength > 65000) return CW_MISSING_ARGUMENT;
  if (role_ == Role::Host) {
    std::lock_guard<std::mutex> g(tables_);
    TSessionDesc& desc = corewire_state.session;
    int free = -1;
    // Takes the lowest unused slot below maxPlayers; with every slot taken the call returns
    // CW_NO_FREE_SLOT before anything is allocated.
    for (uint32_t i = 0; free < 0 && i < desc.maxPlayers; ++i)
      if (!Slots()[i].inUse) free = static_cast<int>(i);
    if (free < 0) return CW_NO_FREE_SLOT;
    // The extra data is copied into low memory so that its address fits the 32-bit extraData field
    // instead of pointing at the caller's buffer.
    void* copy = extraLength ? LowAlloc(extraLength) : nullptr;
    if (extraLength && !copy) return CW_OUT_OF_MEMORY;
    if (extraLength) std::memcpy(copy, extra, extraLength);
    TNetPlayerSlot& s = Slots()[free];
    // Cleared first so nothing from the slot's previous player carries over.
    s = TNetPlayerSlot{};
    s.record = *record;
    s.record.extraData = Low32(copy);
    s.record.extraLength = extraLength;
    s.inUse = 1;
    // Ids follow the slot index, so slot 2 gets kFirstPlayerId + 2; bit 0 of flags also makes this
    // the id GetServerId reports on the host.
    s.playerId = kFirstPlayerId + static_cast<uint32_t>(free);
    if (flags & 1) serverPlayerId_ = s.playerId;
    ++desc.curPlayers;
    *playerId = s.playerId;
    return CW_OK;
  }
  {
    std::lock_guard<std::mutex> p(pendingLock_);
    auto ask = Make<CreatePlayerRequest>();
    ask.request = ++createRequest_;
    ask.record = *record;
    // Zeroed before the customer id is copied in, so an id shorter than the field leaves zero
    // bytes after it.
    std::memset(ask.record.identity, 0, sizeof ask.record.identity);
    std::string id = CustomerId();
    std::memcpy(ask.record.identity, id.data(), id.size());
    std::string m = WithTail(ask, extraLength);
    if (extraLength) std::memcpy(m.data() + sizeof ask, extra, extraLength);
    createMessage_ = m;
    createPending_ = true;
  }
  // A failed wait clears the flag here and reports CW_NO_SESSION; otherwise createResult_ and
  // createdId_ hold the answer.
  if (!WaitFlag(createPending_)) {
    createPending_ = false;
    return CW_NO_SESSION;
  }
  if (createResult_ != CW_OK) return createResult_;
  *playerId = createdId_;
  return CW_OK;
}

int32_t Engine::DestroyPlayer(uint32_t playerId) {
  if (int32_t r = CheckStarted()) return r;
  if (!sessionOpen_) return CW_NO_SESSION;
  if (role_ == Role::Host) {
    std::lock_guard<std::mutex> g(tables_);
    int p = FindPlayer(playerId);
    if (p < 0) return CW_UNKNOWN_PLAYER;
    RemovePlayer(p);
    return CW_OK;
  }
  {
    std::lock_guard<std::mutex> p(pendingLock_);
    auto ask = Make<DestroyPlayerRequest>();
    ask.playerId = playerId;
    destroyMessage_ = Bytes(ask);
    destroyPending_ = true;
  }
  // The wait's outcome is ignored: a client's DestroyPlayer reports CW_OK whether or not the wait
  // succeeded.
  WaitFlag(destroyPending_);
  destroyPending_ = false;
  return CW_OK;
}

int32_t Engine::GetPlayerName(uint32_t playerId, TNetPlayerRecord* record) {
  if (int32_t r = CheckStarted()) return r;
  if (!record) return CW_MISSING_ARGUMENT;
  if (!sessionOpen_) return CW_NO_SESSION;
  if (role_ != Role::Host) return CW_OK;
  std::lock_guard<std::mutex> g(tables_);
  int p = FindPlayer(playerId);
  if (p < 0) return CW_UNKNOWN_PLAYER;
  std::memcpy(record, &Slots()[p].record, 136);
  return CW_OK;
}

void Engine::WriteDump() {
  std::string out = "CONNECTIONS\n\n";
  char b[256];
  std::lock_guard<std::mutex> g(tables_);
  // With no slot table the count is 0, so the dump holds just the two headings.
  uint32_t max = Slots() ? corewire_state.session.maxPlayers : 0;
  for (uint32_t i = 0; i < max; ++i) {
    const TNetConnection& c = Connections()[i];
    std::snprintf(b, sizeof b, "Slot %03d - InUse = %d - IP = %8x HasPlayer = %d RecTicks = %4d Remote = %d\n", i,
                  c.inUse, c.address, c.hasPlayer, c.silentSeconds, c.remote);
    out += b;
  }
  out += "PLAYERS\n\n";
  for (uint32_t i = 0; i < max; ++i) {
    const TNetPlayerSlot& s = Slots()[i];
    // connection is a low 32-bit address; its byte distance from connectionTable divided by
    // sizeof(TNetConnection) gives the connection's index, and -1 marks a player without one.
    int cs = s.connection ? static_cast<int>((s.connection - corewire_state.connectionTable) / sizeof(TNetConnection)) : -1;
    std::snprintf(b, sizeof b, "Player %3d - InUse = %d - ID = %8x ConSlot = %3d Remote = %d\n", i, s.inUse,
                  s.playerId, cs, s.remote);
    out += b;
  }
  // A write failure that throws std::exception is logged instead of reaching the game.
  try {
    rp::platform::WriteFileAtomic("netdump.txt", out);
  } catch (const std::exception& e) {
    Log(std::string("***** netdump.txt not written: ") + e.what() + " *****\n");
  }
}

int32_t Engine::GetPlayerIPAddress(uint32_t playerId, uint32_t* address) {
  if (int32_t r = CheckStarted()) return r;
  // A player id of 0xFFFFFFFF together with an address pointer of -1 asks for netdump.txt instead
  // of an address. Because this is checked before the role, either role can request it, and it
  // still answers CW_UNKNOWN_PLAYER.
  if (playerId == 0xFFFFFFFFu && reinterpret_cast<intptr_t>(address) == -1) {
    WriteDump();
    return CW_UNKNOWN_PLAYER;
  }
  if (role_ != Role::Host) return CW_HOST_ONLY;
  if (!address) return CW_MISSING_ARGUMENT;
  std::lock_guard<std::mutex> g(tables_);
  int p = FindPlayer(playerId);
  if (p < 0) return CW_UNKNOWN_PLAYER;
  // A player without a connection, such as the host's own, reports address 0.
  auto* c = FromLow32<TNetConnection>(Slots()[p].connection);
  *address = c ? c->address : 0;
  return CW_OK;
}

int32_t Engine::GetServerId(uint32_t* playerId) {
  if (int32_t r = CheckStarted()) return r;
  if (!playerId) return CW_MISSING_ARGUMENT;
  *playerId = role_ == Role::Client ? hostServerPlayerId_ : serverPlayerId_;
  return CW_OK;
}

// ---------------------------------------------------------------- game messages

int32_t Engine::SendToClient(const void* data, int32_t length, uint32_t playerId) {
  if (int32_t r = CheckStarted()) return r;
  if (role_ != Role::Host) return CW_HOST_ONLY;
  if (!data || length <= 0 || length > kMaxGamePayload) return CW_MISSING_ARGUMENT;
  uint32_t address;
  int32_t port;
  {
    std::lock_guard<std::mutex> g(tables_);
    // Address and port are copied out under tables_ so the message is built and queued without
    // holding that lock.
    int p = FindPlayer(playerId);
    if (p < 0) return CW_UNKNOWN_PLAYER;
    auto* c = FromLow32<TNetConnection>(Slots()[p].connection);
    if (!c) return CW_UNKNOWN_PLAYER;  // the host's own player has no connection to send to
    address = c->address;
    port = c->port;
  }
  std::string m = GameDataMessage(data, length);
  hostOut_->Put(m.data(), m.size(), address, static_cast<uint32_t>(port), false);
  // While more messages wait for the game, its answers gather and leave together (one system
  // call) once it has taken the last one, at its next GetMessage, or with the thread's pass.
  if (hostIn_->Count() == 0) FlushOutgoing(*hostOut_, serverCompression_);
  return CW_OK;
}

int32_t Engine::SendToServer(const void* data, int32_t length) {
  if (int32_t r = CheckStarted()) return r;
  if (role_ != Role::Client) return CW_CLIENT_ONLY;
  if (!data || length <= 0 || length > kMaxGamePayload) return CW_MISSING_ARGUMENT;
  std::string m = GameDataMessage(data, length);
  clientOut_->Put(m.data(), m.size(), hostAddress_, static_cast<uint32_t>(sendPort_), false);
  if (clientIn_->Count() == 0) FlushOutgoing(*clientOut_, false);  // as SendToClient
  return CW_OK;
}

int32_t Engine::GetMessage(void* buffer, int32_t* length, uint32_t* sender) {
  if (int32_t r = CheckStarted()) return r;
  if (!buffer || !length) return CW_MISSING_ARGUMENT;
  Role role = role_;
  // The role is read once so the queue choice and the fallback pass below use the same role; an
  // unset role yields CW_NO_MESSAGE.
  MessageQueue* q = role == Role::Host ? hostIn_.get() : role == Role::Client ? clientIn_.get() : nullptr;
  thread_local MessageQueue::Message m;  // keeps its buffer from call to call
  if (!q) return CW_NO_MESSAGE;
  gamePolledMs_.store(RealMs(), std::memory_order_relaxed);
  if (!q->Take(m)) {
    // Nothing handed over yet: send what the game queued and do a receive pass here, unless the
    // thread is doing either already.
    if (role == Role::Host) {
      FlushOutgoing(*hostOut_, serverCompression_);
      HostReceivePass(false);
    } else {
      FlushOutgoing(*clientOut_, false);
      ClientReceivePass(false);
    }
    if (!q->Take(m)) return CW_NO_MESSAGE;
  }
  // A message longer than kMessageBuffer is cut to that size and length reports the cut size, so
  // the rest is lost.
  std::memcpy(buffer, m.data.data(), std::min(m.data.size(), kMessageBuffer));
  *length = static_cast<int32_t>(std::min(m.data.size(), kMessageBuffer));
  if (sender) *sender = m.peer;
  return CW_OK;
}

int32_t Engine::GameCycleNotify() {
  if (int32_t r = CheckStarted()) return r;
  if (role_ != Role::Host) return CW_OK;
  std::lock_guard<std::mutex> g(tables_);
  for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i) {
    TNetPlayerSlot& s = Slots()[i];
    // Only remote players that have a connection accumulate cycles; sessionCycles_ counts every
    // call made while hosting.
    if (s.inUse && s.remote && s.connection) ++s.cycles;
  }
  ++sessionCycles_;
  return CW_OK;
}

int32_t Engine::SetOnlineAppIDString(const char* text) {
  if (int32_t r = CheckStarted()) return r;
  if (!text) return CW_MISSING_ARGUMENT;
  std::lock_guard<std::mutex> g(tables_);
  appId_.SetText(text);
  return CW_OK;
}

int32_t Engine::CloseSession() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!sessionOpen_) return CW_NO_SESSION;
  if (role_ == Role::Host) {
    {
      std::lock_guard<std::mutex> t(tables_);
      const std::string closed = Bytes(Make<SessionClosed>());
      for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i) {
        TNetPlayerSlot& s = Slots()[i];
        if (!s.inUse || !s.remote) continue;
        if (auto* c = FromLow32<TNetConnection>(s.connection))
          SendFrame(closed, c->address, static_cast<uint16_t>(c->port), false);
      }
    }
    // The host thread is reset between the two locked passes, with tables_ released, and the slots
    // are emptied only after it.
    hostThread_ = {};
    {
      std::lock_guard<std::mutex> t(tables_);
      for (uint32_t i = 0; i < corewire_state.session.maxPlayers; ++i)
        if (Slots()[i].inUse) RemovePlayer(static_cast<int>(i));
    }
  } else if (role_ == Role::Client) {
    // A client whose session is already lost skips the leave request; either way the flag is
    // cleared before the client is stopped.
    if (!sessionLost_) {
      leavePending_ = true;
      WaitFlag(leavePending_);
    }
    leavePending_ = false;
    StopClient();
    corewire_state.joinedHostAddress = 0;
  }
  FreeSession();
  corewire_state.session = TSessionDesc{};
  return CW_OK;
}

}  // namespace rp::corewire
