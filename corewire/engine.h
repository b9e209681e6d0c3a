#pragma once
// The library behind the exported functions: sessions, players, queues, the four threads.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corewire/corewire.h"
#include "corewire/ip_filter.h"
#include "corewire/message_queue.h"
#include "corewire/usage.h"
#include "platform/library.h"
#include "platform/net.h"

// The published state block, defined in engine.cpp.
extern "C" rp::corewire_layout::CorewireState corewire_state;

namespace rp::corewire {

constexpr uint32_t kFirstPlayerId = 0x10000;
constexpr uint32_t kNoPlayer = 0xFFFFFFFFu;
constexpr size_t kMessageBuffer = 65536;
// Largest game payload that still fits one IPv4 UDP datagram with its 12-byte message header and
// the 4-byte frame header.
constexpr int32_t kMaxGamePayload = 65507 - 4 - 12;

// Milliseconds of a steady clock.
uint64_t RealMs();

// Who reads the socket: while the game calls GetMessage, its calls receive and the library's
// thread leaves the socket alone (two readers would wake for every datagram); once the game has
// not called GetMessage for this long, the thread waits on the socket again and hands what
// arrives to the game's queue.
constexpr uint64_t kHandOverMs = 10;

// What this process is in the session; corewire_state.role publishes the same numbers.
enum class Role : int { None = 0, Host = 1, Client = 2 };

// The engine's jobs live in one file each: engine.cpp (life cycle, log, socket, frames),
// browse.cpp, host_session.cpp, client_session.cpp (joining and the client thread), players.cpp.
class Engine {
 public:
  Engine();
  ~Engine();

  int32_t Init();
  int32_t Close();
  int32_t SetPorts(int32_t recvPort, int32_t sendPort);
  int32_t SetDynamicPortUsage(int32_t on);
  int32_t GetRecvPort(int32_t* port);
  int32_t LoadIPFilterFile(const char* fileName);
  int32_t EnableLogFile(const char* fileName, int32_t on);
  int32_t InitTCPIP(const char* hostName);
  int32_t EnumSessions(TSessionDesc* application, TEnumSessionsCallback callback, void* userValue);
  int32_t StopEnumSessions();
  int32_t HostSession(TSessionDesc* session);
  int32_t JoinSession(TSessionDesc* session);
  int32_t CancelJoin();
  int32_t CreatePlayer(uint32_t* playerId, TNetPlayerRecord* record, int32_t flags);
  int32_t DestroyPlayer(uint32_t playerId);
  int32_t GetPlayerName(uint32_t playerId, TNetPlayerRecord* record);
  int32_t GetPlayerIPAddress(uint32_t playerId, uint32_t* address);
  int32_t GetServerId(uint32_t* playerId);
  int32_t SendToClient(const void* data, int32_t length, uint32_t playerId);
  int32_t SendToServer(const void* data, int32_t length);
  int32_t GetMessage(void* buffer, int32_t* length, uint32_t* sender);
  int32_t SendPacket(const void* data, int32_t length, uint32_t address, int32_t port);
  int32_t EnableServerCompression(int32_t on);
  int32_t EnableClientCompression(int32_t on);
  int32_t GameCycleNotify();
  int32_t SetOnlineAppIDString(const char* text);
  int32_t CloseSession();
  int32_t CloseTCPIP();

 private:
  struct Datagram {
    std::vector<uint8_t> payload;
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // host order
  };

  int32_t CheckStarted() const;
  int OpenSocket();
  void CloseSocket();
  void LoadCompression();
  void UnloadCompression();
  std::string BuildFrame(const std::string& payload, bool compress);
  int SendFrame(const std::string& payload, uint32_t address, uint16_t port, bool compress);
  int SendRaw(const std::string& frame, uint32_t address, uint16_t port);
  bool Receive(Datagram& d);
  // Whether the game's calls read the socket at the moment (see kHandOverMs).
  bool GameReadsSocket() const;
  void WaitPass(int realMs);
  void Wake();
  uint32_t LibNow() const;  // library milliseconds (scaled by the library second)
  void Log(const std::string& line);
  void LogQueue(const char* what, int count);
  void LogPlayer(const char* verb, const TNetPlayerSlot& slot);
  void WriteDump();
  void ThreadEnded(const char* thread, const std::exception* e);
  void SetRole(Role role);

  // Host side, callers hold tables_.
  TNetConnection* Connections() const;
  TNetPlayerSlot* Slots() const;
  int FindConnection(uint32_t address, uint16_t port) const;
  int FindPlayer(uint32_t playerId) const;
  int PlayerOfConnection(int connection) const;
  void RemovePlayer(int slot);
  void RemoveConnection(int connection, bool silenceDrop);
  void UsagePlayerRecord(TNetPlayerSlot& slot, uint16_t kind);
  void UsageSend(const std::string& payload);
  void ReadUsageSettings();
  void HostThread(std::stop_token st);
  void HostDispatch(const Datagram& d);
  // One handler per client message; conn is the sender's connection or -1.
  void Reply(const Datagram& to, const std::string& message);
  void OnBrowse(const Datagram& d, int conn);
  void OnJoin(const Datagram& d, int conn);
  void OnCreatePlayer(const Datagram& d, int conn);
  void OnDestroyPlayer(const Datagram& d, int conn);
  void OnLeave(const Datagram& d, int conn);
  void OnUsage(const Datagram& d);
  void OnGameData(const Datagram& d, int conn);
  void HostSecond();
  void FreeSession();

  // Client side.
  void ClientThread(std::stop_token st);
  void JoinThread(std::stop_token st, uint32_t address);
  void BrowseThread(std::stop_token st);
  void StopBrowse();
  void StopJoin();
  void StopClient();
  bool WaitFlag(const std::atomic<bool>& flag);
  // Passes that the game's calls may also run: one sender and one receiver at a time.
  void FlushOutgoing(MessageQueue& q, bool compress);
  void HostReceivePass(bool wait);
  void ClientReceivePass(bool wait);

  std::recursive_mutex api_;
  std::mutex tables_;
  std::mutex log_;
  std::mutex sendPass_, recvPass_;
  std::atomic<uint32_t> silence_{0};
  std::atomic<uint64_t> gamePolledMs_{0};  // RealMs() of the game's last GetMessage, 0: none

  std::atomic<bool> initialised_{false}, started_{false}, sessionOpen_{false};
  std::atomic<Role> role_{Role::None};
  int recvPort_ = 3874, sendPort_ = 3874;
  bool dynamicPorts_ = false;
  platform::WakeEvent wake_;
  uint32_t hostAddress_ = 0;  // resolved by InitTCPIP, network order
  bool hostKnown_ = false;
  size_t frameBufferSize_ = 65546;
  std::vector<uint8_t> messageBuffers_;

  FILE* logFile_ = nullptr;
  IpFilter filter_;
  std::mutex filterLock_;

  platform::Library compressLib_;
  int (*compress_)(const void*, int, void*, int) = nullptr;
  int (*expand_)(const void*, void*, int) = nullptr;
  std::atomic<bool> serverCompression_{false}, clientCompression_{false};

  std::unique_ptr<MessageQueue> hostIn_, hostOut_, clientIn_, clientOut_;

  std::jthread browseThread_, joinThread_, hostThread_, clientThread_;
  std::atomic<bool> browsing_{false};
  uint8_t browseAppId_[16] = {};
  TEnumSessionsCallback browseCallback_ = nullptr;
  void* browseUser_ = nullptr;
  std::mutex browseLock_;

  std::atomic<bool> joinRunning_{false};
  std::atomic<int> joinStatus_{0};
  TSessionDesc joinDesc_{};

  uint32_t serverPlayerId_ = 0xFFFFFFFFu;      // host: the server player
  uint32_t hostServerPlayerId_ = 0xFFFFFFFFu;  // client: from the join answer
  std::atomic<bool> sessionLost_{false};

  // Waiting client requests, handed between the game's call and the client thread.
  std::mutex pendingLock_;
  std::atomic<bool> createPending_{false}, destroyPending_{false}, leavePending_{false};
  std::string createMessage_, destroyMessage_;
  uint32_t createRequest_ = 0;
  std::atomic<int32_t> createResult_{0};
  std::atomic<uint32_t> createdId_{0};

  // Usage reporting.
  ApplicationId appId_;
  std::unique_ptr<UsageTable> usage_;
  sockaddr_in usageServer_{};
  bool usageKnown_ = false;
  uint32_t sessionCycles_ = 0;
  uint32_t lastSessionRecord_ = 0;
  bool sessionRecordMade_ = false;

  uint32_t secondMs_ = 1000;
};

}  // namespace rp::corewire
