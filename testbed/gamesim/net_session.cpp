/*
 * Drives the game's network library as a game would. The constructor loads the library and
 * resolves each entry point it uses into an Api table. Host or Join then opens one session, on
 * which Pump, GameCycle, AddLocalPlayer, RemovePlayer and SendPacket act until Close. host_ and
 * open_ record which path opened the session and gate the host-only calls, and the destructor runs
 * Close as well. LibrarySocket and ConnectionIndexOf read the state the library publishes back out
 * of this process's own memory.
 */
#include "testbed/gamesim/net_session.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "corewire/corewire.h"
#include "platform/library.h"
#include "shared/corewire_state_layout.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp::testbed {

// One function pointer per library entry point, each typed by decltype from its declaration in
// corewire.h; lib is the loaded library they are resolved from.
struct NetSession::Api {
  platform::Library lib;
#define RP_CW(name) decltype(&::name) name = nullptr;
  RP_CW(linkwire_Init) RP_CW(linkwire_Close) RP_CW(linkwire_SetPorts) RP_CW(linkwire_GetRecvPort)
  RP_CW(linkwire_InitTCPIP) RP_CW(linkwire_EnumSessions) RP_CW(linkwire_StopEnumSessions)
  RP_CW(linkwire_HostSession) RP_CW(linkwire_JoinSession) RP_CW(linkwire_CreatePlayer)
  RP_CW(linkwire_GetPlayerName) RP_CW(linkwire_DestroyPlayer) RP_CW(linkwire_GetMessage) RP_CW(linkwire_SendPacket) RP_CW(linkwire_GameCycleNotify)
  RP_CW(linkwire_SetOnlineAppIDString) RP_CW(linkwire_CloseSession) RP_CW(linkwire_CloseTCPIP)
  RP_CW(linkwire_GetServerId)
#undef RP_CW
};

namespace {

// Every checked library call treats zero as success; any other code becomes an exception that
// names the call and the code.
void Check(const char* call, int32_t code) {
  if (code != 0) throw std::runtime_error(std::string(call) + " failed: " + std::to_string(code));
}

// The application id of a game: the GUID its status query carries.
void ApplicationId(int gameIndex, uint8_t out[16]) {
  // Sixteen bytes starting at byte 8 of the game's query packet. Host and Join both put them in
  // their descriptors, so host and client describe the same application.
  std::memcpy(out, GameRow(gameIndex).queryPacket + 8, 16);
}

// Filled by OnSession while Join polls it, so both fields are read and written only under mutex.
struct Browse {
  std::mutex mutex;
  bool found = false;
  TSessionDesc desc{};
};

void OnSession(TSessionDesc* session, void* user) {
  auto* b = static_cast<Browse*>(user);
  std::lock_guard<std::mutex> lock(b->mutex);
  // Keeps only the first reported session whose size field is 256, the size Host and Join set.
  // Null pointers and later reports are ignored.
  if (!b->found && session && session->size == 256) {
    b->desc = *session;
    b->found = true;
  }
}

}  // namespace

// Each RP_CW resolves one name with RequireSymbol. A LibraryError from loading or from any missing
// symbol is rethrown as std::runtime_error with the same message.
NetSession::NetSession(const std::string& libraryPath) : api_(std::make_unique<Api>()) {
  // A path with a folder: the game's own copy, never one found elsewhere on the search path.
  try {
    api_->lib = platform::Library(libraryPath);
#define RP_CW(name) api_->name = reinterpret_cast<decltype(api_->name)>(api_->lib.RequireSymbol(#name));
    RP_CW(linkwire_Init) RP_CW(linkwire_Close) RP_CW(linkwire_SetPorts) RP_CW(linkwire_GetRecvPort)
    RP_CW(linkwire_InitTCPIP) RP_CW(linkwire_EnumSessions) RP_CW(linkwire_StopEnumSessions)
    RP_CW(linkwire_HostSession) RP_CW(linkwire_JoinSession) RP_CW(linkwire_CreatePlayer)
    RP_CW(linkwire_GetPlayerName) RP_CW(linkwire_DestroyPlayer) RP_CW(linkwire_GetMessage) RP_CW(linkwire_SendPacket) RP_CW(linkwire_GameCycleNotify)
    RP_CW(linkwire_SetOnlineAppIDString) RP_CW(linkwire_CloseSession) RP_CW(linkwire_CloseTCPIP)
    RP_CW(linkwire_GetServerId)
#undef RP_CW
  } catch (const platform::LibraryError& e) {
    throw std::runtime_error(e.what());
  }
}

// Any exception from Close is swallowed, so destruction never throws.
NetSession::~NetSession() {
  try {
    Close();
  } catch (...) {
  }
}

void NetSession::Host(int gameIndex, int port, const std::string& sessionName, const std::string& password,
                      int maxPlayers, const std::string& serverPlayer) {
  auto& a = *api_;
  Check("linkwire_Init", a.linkwire_Init());
  // The host passes its port as both the local and the remote port, and InitTCPIP gets no host
  // address.
  Check("linkwire_SetPorts", a.linkwire_SetPorts(port, port));
  Check("linkwire_InitTCPIP", a.linkwire_InitTCPIP(nullptr));
  int32_t bound = 0;
  // Reads back the receive port the library bound, for BoundPort; bound starts at 0 and the call's
  // result is not checked.
  a.linkwire_GetRecvPort(&bound);
  boundPort_ = bound;
  a.linkwire_SetOnlineAppIDString(GameKey(gameIndex).c_str());
  TSessionDesc desc{};
  desc.size = 256;
  desc.maxPlayers = static_cast<uint32_t>(maxPlayers);
  // The descriptor is zeroed and at most size-1 bytes are copied, so a long name is cut but stays
  // terminated.
  std::strncpy(desc.name, sessionName.c_str(), sizeof desc.name - 1);
  std::strncpy(desc.password, password.c_str(), sizeof desc.password - 1);
  std::random_device rd;
  // Each byte of instanceId comes from its own random_device draw.
  for (auto& b : desc.instanceId) b = static_cast<uint8_t>(rd());
  ApplicationId(gameIndex, desc.applicationId);
  Check("linkwire_HostSession", a.linkwire_HostSession(&desc));
  // Both flags are set only after HostSession succeeds. After an earlier failure, Pump does
  // nothing and Close skips CloseSession.
  host_ = true;
  open_ = true;
  TNetPlayerRecord rec{};
  // At most 15 characters go into the zeroed record, leaving a terminator within the 16 bytes Pump
  // reads back.
  std::strncpy(reinterpret_cast<char*>(rec.data), serverPlayer.c_str(), 15);
  uint32_t id = 0;
  // The host's server player is created with flag 1; Join and AddLocalPlayer pass 0.
  Check("linkwire_CreatePlayer", a.linkwire_CreatePlayer(&id, &rec, 1));
}

void NetSession::Join(int gameIndex, const std::string& host, int hostPort, int localPort, const std::string& playerName,
                      const std::string& password, int timeoutMs) {
  auto& a = *api_;
  Check("linkwire_Init", a.linkwire_Init());
  // The client binds localPort, aims at hostPort, and gives InitTCPIP the host's address.
  Check("linkwire_SetPorts", a.linkwire_SetPorts(localPort, hostPort));
  Check("linkwire_InitTCPIP", a.linkwire_InitTCPIP(host.c_str()));
  int32_t bound = 0;
  a.linkwire_GetRecvPort(&bound);
  boundPort_ = bound;
  TSessionDesc app{};
  app.size = 256;
  // The search descriptor carries only its size and the game's application id.
  ApplicationId(gameIndex, app.applicationId);
  Browse browse;
  Check("linkwire_EnumSessions", a.linkwire_EnumSessions(&app, nullptr, &OnSession, &browse, nullptr));
  // One deadline covers both finding and joining. For example, with 10000 ms and 3 s spent finding
  // the host, JoinSession has about 7 s left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(browse.mutex);
      // The check holds the mutex and the 20 ms sleep does not, so OnSession is never kept waiting
      // through the sleep.
      if (browse.found) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Enumeration is stopped on both ways out of the wait, before browse, whose address the
      // library was given, leaves scope.
      a.linkwire_StopEnumSessions();
      throw std::runtime_error("No session found at " + host + ":" + std::to_string(hostPort));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  a.linkwire_StopEnumSessions();
  // Copies the found host's descriptor and replaces only its password with the caller's.
  TSessionDesc join = browse.desc;
  std::strncpy(join.password, password.c_str(), sizeof join.password - 1);
  int32_t status = 9;
  // Code 9 is retried every 20 ms until the shared deadline; any other nonzero final code throws
  // through Check.
  while ((status = a.linkwire_JoinSession(&join)) == 9) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Join timed out");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Check("linkwire_JoinSession", status);
  host_ = false;
  open_ = true;
  TNetPlayerRecord rec{};
  std::strncpy(reinterpret_cast<char*>(rec.data), playerName.c_str(), 15);
  uint32_t id = 0;
  Check("linkwire_CreatePlayer", a.linkwire_CreatePlayer(&id, &rec, 0));
  // Bounded by the field size in case the name fills the field without a terminator.
  joinedName_ = std::string(join.name, strnlen(join.name, sizeof join.name));
  // As the games do once joined: the stub learns here that this process takes part in a session.
  Check("linkwire_GetServerId", a.linkwire_GetServerId(&serverId_));
}

// Takes at most 64 messages per call into a 64 KiB buffer and stops early when GetMessage returns
// nonzero. A message from sender 0 with at least 4 bytes is read as a library notice. Anything
// else is reported as GameData with no content. Notice types other than the three handled are
// dropped.
void NetSession::Pump(const std::function<void(const NetEvent&)>& onEvent) {
  if (!open_) return;
  auto& a = *api_;
  std::string buf(65536, '\0');
  for (int i = 0; i < 64; ++i) {
    // len is reset each round because GetMessage writes the received length through it.
    int32_t len = static_cast<int32_t>(buf.size());
    uint32_t sender = 0;
    if (a.linkwire_GetMessage(buf.data(), &len, &sender) != 0) return;
    if (sender != 0 || len < 4) {
      onEvent({NetEvent::GameData, sender, ""});
      continue;
    }
    uint16_t type = 0;
    std::memcpy(&type, buf.data(), 2);
    uint32_t id = 0;
    // Bytes 4 to 7 hold the player id; it stays 0 for notices of 4 to 7 bytes.
    if (len >= 8) std::memcpy(&id, buf.data() + 4, 4);
    if (type == CW_MSG_PLAYER_JOINED) {
      TNetPlayerRecord rec{};
      std::string name;
      // The name stays empty when the library cannot give the player's record.
      if (a.linkwire_GetPlayerName(id, &rec) == 0)
        name.assign(reinterpret_cast<char*>(rec.data), strnlen(reinterpret_cast<char*>(rec.data), 16));
      onEvent({NetEvent::PlayerJoined, id, name});
    } else if (type == CW_MSG_PLAYER_LEFT) {
      onEvent({NetEvent::PlayerLeft, id, ""});
    } else if (type == CW_MSG_SESSION_CLOSED) {
      onEvent({NetEvent::SessionClosed, 0, ""});
    }
  }
}

uint32_t NetSession::AddLocalPlayer(const std::string& name) {
  // Only a host with an open session adds players; 0 stands for every failure.
  if (!open_ || !host_) return 0;
  TNetPlayerRecord rec{};
  std::strncpy(reinterpret_cast<char*>(rec.data), name.c_str(), 15);
  uint32_t id = 0;
  return api_->linkwire_CreatePlayer(&id, &rec, 0) == 0 ? id : 0;
}

bool NetSession::RemovePlayer(uint32_t playerId) {
  return open_ && host_ && api_->linkwire_DestroyPlayer(playerId) == 0;
}

int32_t NetSession::SendPacket(const std::string& data, const std::string& address, int port) {
  // Codes 4 (no session) and 2 (address rejected by inet_pton) come from here, not from the
  // library.
  if (!open_) return 4;
  in_addr a{};
  // s_addr is passed in the network byte order inet_pton gives.
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return 2;
  // The game sends its text with the terminating zero.
  return api_->linkwire_SendPacket(data.c_str(), static_cast<int32_t>(data.size() + 1), a.s_addr, port);
}

void NetSession::GameCycle() {
  // Only an open host reports game cycles.
  if (open_ && host_) api_->linkwire_GameCycleNotify();
}

void NetSession::Close() {
  // Returns if the pointers were never resolved. CloseTCPIP and Close run even when no session was
  // opened.
  if (!api_ || !api_->linkwire_Close) return;
  if (open_) api_->linkwire_CloseSession();
  open_ = false;
  api_->linkwire_CloseTCPIP();
  api_->linkwire_Close();
}

int NetSession::LibrarySocket() const {
  namespace cl = corewire_layout;
  // Finds the library's state in this process by pid and copies it into a local struct.
  uint64_t stateAddress = cl::FindCorewireState(static_cast<int>(::getpid()));
  cl::CorewireState state{};
  if (!stateAddress || !cl::ReadRemote(::getpid(), stateAddress, &state, sizeof state)) return -1;
  return state.socket;
}

int NetSession::ConnectionIndexOf(uint32_t playerId) const {
  namespace cl = corewire_layout;
  uint64_t stateAddress = cl::FindCorewireState(static_cast<int>(::getpid()));
  if (!stateAddress) return -1;
  cl::CorewireState state{};
  if (!cl::ReadRemote(::getpid(), stateAddress, &state, sizeof state)) return -1;
  // Player ids start at 0x10000, so 0x10002 is slot 2. Ids below 0x10000 wrap to huge slots and
  // fail the maxPlayers test.
  uint32_t slot = playerId - 0x10000u;
  if (slot >= state.session.maxPlayers || !state.playerSlotTable || !state.connectionTable) return -1;
  cl::TNetPlayerSlot player{};
  // A zero connection pointer, as the host's own players have, or one below the table start gives
  // -1.
  if (!cl::ReadRemote(::getpid(), uint64_t{state.playerSlotTable} + uint64_t{slot} * sizeof player, &player, sizeof player) ||
      player.connection == 0 || player.connection < state.connectionTable)
    return -1;
  // The pointer's distance from the table start, divided by the entry size, is the index. For
  // example, three entries in gives 3, which must still be below maxPlayers.
  uint32_t index = (player.connection - state.connectionTable) / sizeof(cl::TNetConnection);
  return index < state.session.maxPlayers ? static_cast<int>(index) : -1;
}

}  // namespace rp::testbed
