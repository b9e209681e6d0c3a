#pragma once
// The exported functions of corewire.so: plain C ABI, 32-bit result codes, no exceptions.
// Load it by name (dlopen("corewire.so")) or link against it; the record layouts are those of
// shared/corewire_state_layout.h. The Windows build, corewire.dll, exports the same names
// undecorated (corewire.def) with the Windows calling convention.
#include <cstdint>

#include "shared/corewire_state_layout.h"

#ifdef _WIN32
#define CW_CALL __stdcall
#else
#define CW_CALL
#endif

extern "C" {

using TSessionDesc = rp::corewire_layout::TSessionDesc;
using TNetPlayerRecord = rp::corewire_layout::TNetPlayerRecord;
using TNetPlayerSlot = rp::corewire_layout::TNetPlayerSlot;
using TNetConnection = rp::corewire_layout::TNetConnection;
using TBrowseEntry = rp::corewire_layout::TBrowseEntry;

// Called for every browse list entry while browsing runs.
typedef void(CW_CALL* TEnumSessionsCallback)(TSessionDesc* session, void* userValue);

enum CorewireResult : int32_t {
  CW_OK = 0,
  CW_NOT_INITIALISED = 1,
  CW_MISSING_ARGUMENT = 2,
  CW_OUT_OF_MEMORY = 3,
  CW_NO_SESSION = 4,
  CW_NO_FREE_SLOT = 5,
  CW_SESSION_OPEN = 6,
  CW_BROWSING = 7,
  CW_NOT_BROWSING = 8,
  CW_JOIN_PENDING = 9,
  CW_SESSION_UNKNOWN = 10,
  CW_UNKNOWN_PLAYER = 11,
  CW_NO_MESSAGE = 12,
  CW_HOST_ONLY = 13,
  CW_CLIENT_ONLY = 14,
  CW_WRONG_PASSWORD = 15,
  CW_LOG_FILE = 32,
  CW_FILTER_FILE = 101,
  CW_NETWORK_FAILED = 256,
  CW_NETWORK_NOT_STARTED = 512,
  CW_WRONG_APPLICATION = 768,
  CW_BAD_DESCRIPTION = 4096,
};

// Notices the library puts into the game's incoming queue (sender 0).
constexpr uint16_t CW_MSG_PLAYER_JOINED = 0x1050;
constexpr uint16_t CW_MSG_PLAYER_LEFT = 0x1051;
constexpr uint16_t CW_MSG_SESSION_CLOSED = 0x1052;
constexpr uint16_t CW_MSG_SILENCE = 0x1053;

int32_t CW_CALL linkwire_Init();
int32_t CW_CALL linkwire_Close();
int32_t CW_CALL linkwire_SetPorts(int32_t recvPort, int32_t sendPort);
int32_t CW_CALL linkwire_SetDynamicPortUsage(int32_t on);
int32_t CW_CALL linkwire_GetRecvPort(int32_t* port);
int32_t CW_CALL linkwire_LoadIPFilterFile(const char* fileName);
int32_t CW_CALL linkwire_EnableLogFile(const char* fileName, int32_t on);
int32_t CW_CALL linkwire_InitTCPIP(const char* hostName);
int32_t CW_CALL linkwire_EnumSessions(TSessionDesc* application, void* notRead, TEnumSessionsCallback callback,
                              void* userValue, void* notRead2);
int32_t CW_CALL linkwire_StopEnumSessions();
int32_t CW_CALL linkwire_HostSession(TSessionDesc* session);
int32_t CW_CALL linkwire_JoinSession(TSessionDesc* session);
int32_t CW_CALL linkwire_CancelJoin();
int32_t CW_CALL linkwire_CreatePlayer(uint32_t* playerId, TNetPlayerRecord* record, int32_t flags);
int32_t CW_CALL linkwire_DestroyPlayer(uint32_t playerId);
int32_t CW_CALL linkwire_GetPlayerName(uint32_t playerId, TNetPlayerRecord* record);
int32_t CW_CALL linkwire_GetPlayerIPAddress(uint32_t playerId, uint32_t* address);
int32_t CW_CALL linkwire_GetServerId(uint32_t* playerId);
int32_t CW_CALL linkwire_SendToClient(const void* data, int32_t length, uint32_t playerId);
int32_t CW_CALL linkwire_SendToServer(const void* data, int32_t length);
int32_t CW_CALL linkwire_GetMessage(void* buffer, int32_t* length, uint32_t* sender);
int32_t CW_CALL linkwire_SendPacket(const void* data, int32_t length, uint32_t address, int32_t port);
int32_t CW_CALL linkwire_EnableServerCompression(int32_t on);
int32_t CW_CALL linkwire_EnableClientCompression(int32_t on);
int32_t CW_CALL linkwire_GameCycleNotify();
int32_t CW_CALL linkwire_SetOnlineAppIDString(const char* text);
int32_t CW_CALL linkwire_CloseSession();
int32_t CW_CALL linkwire_CloseTCPIP();

}  // extern "C"
