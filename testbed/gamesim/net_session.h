#pragma once
// The game's multiplayer session through its network library, loaded by name from the game's
// folder and called as a game calls it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rp::testbed {

struct NetEvent {
  enum Kind { PlayerJoined, PlayerLeft, SessionClosed, GameData } kind;
  uint32_t playerId = 0;
  std::string name;
};

class NetSession {
 public:
  // Loads `libraryPath` (for example "<install>/corewire.so"); throws std::runtime_error with
  // the loader's message when it cannot be loaded or lacks a function.
  explicit NetSession(const std::string& libraryPath);
  ~NetSession();

  // Host: Init, SetPorts, InitTCPIP, SetOnlineAppIDString, HostSession, CreatePlayer (server).
  // Throws std::runtime_error "<call> failed: <code>".
  void Host(int gameIndex, int port, const std::string& sessionName, const std::string& password,
            int maxPlayers, const std::string& serverPlayer);
  // Client: Init, SetPorts, InitTCPIP(host), EnumSessions until the host answers (at most
  // timeoutMs), StopEnumSessions, JoinSession polled to its end, CreatePlayer, GetServerId.
  void Join(int gameIndex, const std::string& host, int hostPort, int localPort, const std::string& playerName,
            const std::string& password, int timeoutMs = 10000);

  // Host: a player of the host itself (a fake player), and removing any player; 0 / false on failure.
  uint32_t AddLocalPlayer(const std::string& name);
  bool RemovePlayer(uint32_t playerId);
  // Takes the library's waiting messages; the game's cycle is reported with GameCycleNotify.
  void Pump(const std::function<void(const NetEvent&)>& onEvent);
  void GameCycle();
  // The game's own status packet to the service, through the library's send-packet call.
  // address: dotted IPv4. Returns the library's result.
  int32_t SendPacket(const std::string& data, const std::string& address, int port);
  int BoundPort() const { return boundPort_; }
  // Host: the index of the player's connection in the library's connection table (read from the
  // state it publishes), -1 when it has none (the host's own players) or it cannot be read.
  int ConnectionIndexOf(uint32_t playerId) const;
  // The network library's UDP socket, from the state it publishes; -1 when it cannot be read.
  int LibrarySocket() const;
  // Client: the joined session's name, and the host's server player id from GetServerId.
  const std::string& JoinedSessionName() const { return joinedName_; }
  uint32_t ServerId() const { return serverId_; }
  bool IsHost() const { return host_; }
  // CloseSession, CloseTCPIP, Close.
  void Close();

 private:
  struct Api;
  std::unique_ptr<Api> api_;
  bool host_ = false;
  bool open_ = false;
  int boundPort_ = 0;
  std::string joinedName_;
  uint32_t serverId_ = 0;
};

}  // namespace rp::testbed
