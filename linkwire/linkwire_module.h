#pragma once
// The stub inside the game: corewire's 28 functions bound by name from corewire.so beside the
// stub, the load sequence, and the hooks the exports run before they forward a call.
#include <cstdint>
#include <string>

#include "corewire/corewire.h"
#include "linkwire/check_set.h"
#include "linkwire/post_server_thread.h"
#include "linkwire/state_readers.h"

namespace rp::linkwire {

struct TCorewireApi {
  decltype(&::linkwire_Init) Init;
  decltype(&::linkwire_Close) Close;
  decltype(&::linkwire_LoadIPFilterFile) LoadIPFilterFile;
  decltype(&::linkwire_EnableLogFile) EnableLogFile;
  decltype(&::linkwire_SetPorts) SetPorts;
  decltype(&::linkwire_SetDynamicPortUsage) SetDynamicPortUsage;
  decltype(&::linkwire_GetRecvPort) GetRecvPort;
  decltype(&::linkwire_InitTCPIP) InitTCPIP;
  decltype(&::linkwire_CloseTCPIP) CloseTCPIP;
  decltype(&::linkwire_HostSession) HostSession;
  decltype(&::linkwire_JoinSession) JoinSession;
  decltype(&::linkwire_CancelJoin) CancelJoin;
  decltype(&::linkwire_CreatePlayer) CreatePlayer;
  decltype(&::linkwire_DestroyPlayer) DestroyPlayer;
  decltype(&::linkwire_CloseSession) CloseSession;
  decltype(&::linkwire_EnumSessions) EnumSessions;
  decltype(&::linkwire_StopEnumSessions) StopEnumSessions;
  decltype(&::linkwire_SendPacket) SendPacket;
  decltype(&::linkwire_GetPlayerName) GetPlayerName;
  decltype(&::linkwire_GetMessage) GetMessage;
  decltype(&::linkwire_SendToClient) SendToClient;
  decltype(&::linkwire_SendToServer) SendToServer;
  decltype(&::linkwire_GetServerId) GetServerId;
  decltype(&::linkwire_EnableServerCompression) EnableServerCompression;
  decltype(&::linkwire_EnableClientCompression) EnableClientCompression;
  decltype(&::linkwire_GetPlayerIPAddress) GetPlayerIPAddress;
  decltype(&::linkwire_GameCycleNotify) GameCycleNotify;
  decltype(&::linkwire_SetOnlineAppIDString) SetOnlineAppIDString;
};

// The game mode from the loaded program files: "ZARN2.EXE" 0, "ZARNIV.EXE" 1, "ZARNRKN.EXE" 2,
// "GETFILEINFO.EXE" 0 (case ignored); -1 for any other process.
int GameModeFromModules();

class TLinkwireModule {
 public:
  // The load sequence. Ends the process with exit code 1 when corewire.so or one of its functions
  // is missing, or when the process is none of the games.
  // stubAddress: an address inside the stub (its file and folder are found from it).
  static TLinkwireModule& Load(const void* stubAddress);

  const TCorewireApi& Api() const { return api_; }

  void OnSessionStart(bool hosting);  // HostSession, SetOnlineAppIDString (true), GetServerId (false)
  void OnSessionEnd();                // Close, CloseTCPIP, CloseSession, CancelJoin
  void OnPacket(const void* data, int32_t length);
  void OnMessage();
  void OnGameCycle();

 private:
  TLinkwireModule() = default;

  TCorewireApi api_{};
  int mode_ = 0;
  uint32_t cycleMessage_ = 0;
  TOwnProcessMemory memory_;
  TGameReaders* readers_ = nullptr;
  TCheckSet* checks_ = nullptr;
  TPostServerThread* thread_ = nullptr;
};

}  // namespace rp::linkwire
