#pragma once
// Records, command codes and failure texts of the command protocol between the administration
// client and commandpost. Every record is packed and little-endian; texts are Windows-1252 bytes
// in fixed-width, NUL-terminated fields, and a writer zero-fills a record before filling it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace rp {

static_assert(std::endian::native == std::endian::little, "the command records are laid out for a little-endian host");

// Command codes.
inline constexpr int32_t cmdLogin = 0x1001;
inline constexpr int32_t cmdNoOp = 0x1FFF;
inline constexpr int32_t cmdSendMessage = 0x2002;
inline constexpr int32_t cmdSendKeystrokes = 0x2003;
inline constexpr int32_t cmdCycleMap = 0x2004;
inline constexpr int32_t cmdPuntBanPlayer = 0x2005;
inline constexpr int32_t cmdStartServing = 0x2201;
inline constexpr int32_t cmdStopServing = 0x2202;
inline constexpr int32_t cmdGetGameOptions = 0x2203;
inline constexpr int32_t cmdNetDelayZero = 0x2301;
inline constexpr int32_t cmdPuntCRC = 0x2302;
inline constexpr int32_t cmdPuntLog = 0x2303;
inline constexpr int32_t cmdSaveScores = 0x2304;
inline constexpr int32_t cmdGetMapList = 0x4001;
inline constexpr int32_t cmdUpdateMaps = 0x4002;
inline constexpr int32_t cmdGetGameInstances = 0x4101;
inline constexpr int32_t cmdSetGameInstance = 0x4102;
inline constexpr int32_t cmdGetStandardMessages = 0x4201;
inline constexpr int32_t cmdInvokeStandardMessage = 0x4202;
inline constexpr int32_t cmdGetPlayerList = 0x4301;
inline constexpr int32_t cmdGetUserList = 0x10000;
inline constexpr int32_t cmdAddUser = 0x10001;
inline constexpr int32_t cmdDeleteUser = 0x10002;
inline constexpr int32_t cmdChangeUserLevel = 0x10003;
inline constexpr int32_t cmdChangeUserPassword = 0x10004;
inline constexpr int32_t cmdLockServer = 0x10005;
inline constexpr int32_t cmdReserved = 0x20000;
inline constexpr int32_t cmdExtended = 0x40000;

// User levels the server tests.
inline constexpr int32_t LevelNotLoggedIn = -1;
inline constexpr int32_t LevelView = 0;
inline constexpr int32_t LevelPuntBan = 5;
inline constexpr int32_t LevelCycleMap = 10;
inline constexpr int32_t LevelServe = 15;
inline constexpr int32_t LevelUserAdmin = 20;
inline constexpr int32_t LevelKeystrokes = 21;

// cmdLockServer actions.
inline constexpr int32_t LockActionQuery = 0;
inline constexpr int32_t LockActionLock = 1;
inline constexpr int32_t LockActionUnlock = 2;

inline constexpr int32_t CommandResultSuccess = 0;
inline constexpr int32_t CommandResultFailure = -1;

inline constexpr int32_t CommandPacketSize = 256;
inline constexpr int32_t UserListBlockSize = 52;
inline constexpr int32_t ExtendedInlineDataSize = 240;
inline constexpr uint16_t CommandPort = 7111;

// Retry counts of SendExact/ReceiveExact.
inline constexpr int ServerRequestRetries = 240;
inline constexpr int ServerSendRetries = 5;
inline constexpr int ClientSendRetries = 5;
inline constexpr int ClientReplyRetries = 20;
inline constexpr int ClientStopServingRetries = 30;
inline constexpr int ClientInvokeMessageRetries = 45;
// A whole start takes 23-34 s with the default waits (42 s for the later games), more than the
// ordinary 20 one-second tries: the client waits up to 90 s for its reply.
inline constexpr int ClientStartServingRetries = 90;
inline constexpr int ClientRecordRetries = 5;

// Failure texts.
inline constexpr const char* msgCommandStructureInvalid = "Command structure is invalid.";
inline constexpr const char* msgInvalidCommandRequest = "Invalid command request.";
inline constexpr const char* msgServerBusy = "Server is busy with an executing command.";
inline constexpr const char* msgInsufficientUserLevel = "Insufficient user level.";
inline constexpr const char* msgFailedToLogin = "Failed to login.";
inline constexpr const char* msgUnableToLoginAsUser = "Unable to login as user.";
inline constexpr const char* msgServerLocked = "Server is currently locked for single use.";
inline constexpr const char* msgUserDoesNotExist = "User does not exist";
inline constexpr const char* msgNotImplemented = "Not implemented.";
inline constexpr const char* msgExtendedNotHandled = "Extended command was not handled.";
inline constexpr const char* msgUnknownLockAction = "Unknown action requested. Version mismatch?";
inline constexpr const char* msgNoRightsToChangeLock = "You do not have sufficient rights to change locked user.";
inline constexpr const char* msgUnableToLocateUser = "Unable to locate designated user.";
inline constexpr const char* msgLockUserLevelTooLow =
    "Specified user does not have sufficient rights to become locked user.";
inline constexpr const char* msgInvalidResponse = "Invalid response from control server.";

#pragma pack(push, 1)

struct TCommandRequest {
  int32_t Size;
  int32_t Command;
  uint8_t Payload[248];
};

struct TCommandReply {
  int32_t Size;
  int32_t Command;
  int32_t Result;
  int32_t Value;
  char Text[240];
};

struct TOptionRecord {
  char Name[64];
  char Value[64];
};

struct TUserRecord {
  char Name[32];
  int32_t Level;
};

struct TMapRecord {
  char FileName[32];
  char Mission[32];
  char Creator[32];
  int32_t Offset;
  int32_t Attributes;
  int32_t SavedAttributes;
  int32_t Enabled;
};

struct TMapUpdateRecord {
  char FileName[32];
  int32_t Offset;
  int32_t Attributes;
  int32_t SavedAttributes;
  int32_t Enabled;
};

struct TGameInstanceRecord {
  uint32_t WindowHandle;
  int32_t Zero;
  char ServerName[32];
};

struct TPlayerRecord {
  int32_t Slot;
  char Name[32];
};

struct TMessageNameRecord {
  char Name[64];
};

// The user-list answer: the first 16 bytes of a reply followed by the first user's record.
struct TUserListBlock {
  int32_t Size;
  int32_t Command;
  int32_t Result;
  int32_t Value;
  TUserRecord First;
};

// Requests: the 256-byte request seen through each command's payload layout.
struct TLoginRequest {
  int32_t Size;
  int32_t Command;
  char Name[32];
  char Password[32];
  uint8_t Unused[184];
};

struct TAddUserRequest {
  int32_t Size;
  int32_t Command;
  char Name[32];
  char Password[32];
  int32_t Level;
  uint8_t Unused[180];
};

struct TDeleteUserRequest {
  int32_t Size;
  int32_t Command;
  char Name[32];
  uint8_t Unused[216];
};

struct TChangeUserLevelRequest {
  int32_t Size;
  int32_t Command;
  char Name[32];
  int32_t Level;
  uint8_t Unused[212];
};

struct TChangeUserPasswordRequest {
  int32_t Size;
  int32_t Command;
  char Name[32];
  char Password[32];
  uint8_t Unused[184];
};

struct TLockServerRequest {
  int32_t Size;
  int32_t Command;
  char Name[32];
  int32_t Action;  // LockActionQuery, LockActionLock, LockActionUnlock
  uint8_t Unused[212];
};

struct TExtendedRequest {
  int32_t Size;
  int32_t Command;
  int32_t Number;
  int32_t Length;  // all data bytes: the first ExtendedInlineDataSize here, the rest follow the request
  uint8_t Data[240];
};

struct TSendMessageRequest {
  int32_t Size;
  int32_t Command;
  int32_t Team;  // 0 all, 1 blue, 2 red
  char Text[244];
};

struct TSendKeystrokesRequest {
  int32_t Size;
  int32_t Command;
  char Keys[248];
};

struct TPuntBanPlayerRequest {
  int32_t Size;
  int32_t Command;
  int32_t Player;
  int32_t Ban;  // 0 punt, other ban
  char Reason[240];
};

struct TStartServingRequest {
  int32_t Size;
  int32_t Command;
  int32_t GameMode;
  int32_t Reserved;
  int32_t OptionCount;  // TOptionRecords that follow the request
  uint8_t Unused[236];
};

struct TGameModeRequest {  // cmdGetGameOptions, cmdGetGameInstances
  int32_t Size;
  int32_t Command;
  int32_t GameMode;
  uint8_t Unused[244];
};

struct TGetMapListRequest {
  int32_t Size;
  int32_t Command;
  int32_t GameMode;
  int32_t MapType;  // 0-8
  uint8_t Unused[240];
};

struct TUpdateMapsRequest {
  int32_t Size;
  int32_t Command;
  int32_t RecordCount;  // TMapUpdateRecords that follow the request
  int32_t GameMode;
  uint8_t Unused[240];
};

struct TSetGameInstanceRequest {
  int32_t Size;
  int32_t Command;
  uint32_t WindowHandle;
  uint8_t Unused[244];
};

struct TInvokeStandardMessageRequest {
  int32_t Size;
  int32_t Command;
  char Name[248];
};

struct TGetPlayerListRequest {
  int32_t Size;
  int32_t Command;
  uint32_t WindowHandle;  // 0: the first game server of the game mode
  int32_t GameMode;
  uint8_t Unused[240];
};

#pragma pack(pop)

static_assert(sizeof(TCommandRequest) == 256);
static_assert(sizeof(TCommandReply) == 256);
static_assert(sizeof(TOptionRecord) == 128);
static_assert(sizeof(TUserRecord) == 36);
static_assert(sizeof(TMapRecord) == 112);
static_assert(sizeof(TMapUpdateRecord) == 48);
static_assert(sizeof(TGameInstanceRecord) == 40);
static_assert(sizeof(TPlayerRecord) == 36);
static_assert(sizeof(TMessageNameRecord) == 64);
static_assert(sizeof(TUserListBlock) == 52);
static_assert(sizeof(TLoginRequest) == 256 && offsetof(TLoginRequest, Name) == 8 &&
              offsetof(TLoginRequest, Password) == 40);
static_assert(sizeof(TAddUserRequest) == 256 && offsetof(TAddUserRequest, Password) == 40 &&
              offsetof(TAddUserRequest, Level) == 72);
static_assert(sizeof(TDeleteUserRequest) == 256 && offsetof(TDeleteUserRequest, Name) == 8);
static_assert(sizeof(TChangeUserLevelRequest) == 256 && offsetof(TChangeUserLevelRequest, Level) == 40);
static_assert(sizeof(TChangeUserPasswordRequest) == 256 && offsetof(TChangeUserPasswordRequest, Password) == 40);
static_assert(sizeof(TLockServerRequest) == 256 && offsetof(TLockServerRequest, Action) == 40);
static_assert(sizeof(TExtendedRequest) == 256 && offsetof(TExtendedRequest, Length) == 12 &&
              offsetof(TExtendedRequest, Data) == 16 && sizeof(TExtendedRequest::Data) == ExtendedInlineDataSize);
static_assert(sizeof(TSendMessageRequest) == 256 && offsetof(TSendMessageRequest, Text) == 12);
static_assert(sizeof(TSendKeystrokesRequest) == 256);
static_assert(sizeof(TPuntBanPlayerRequest) == 256 && offsetof(TPuntBanPlayerRequest, Reason) == 16);
static_assert(sizeof(TStartServingRequest) == 256 && offsetof(TStartServingRequest, OptionCount) == 16);
static_assert(sizeof(TGameModeRequest) == 256);
static_assert(sizeof(TGetMapListRequest) == 256 && offsetof(TGetMapListRequest, MapType) == 12);
static_assert(sizeof(TUpdateMapsRequest) == 256 && offsetof(TUpdateMapsRequest, GameMode) == 12);
static_assert(sizeof(TSetGameInstanceRequest) == 256);
static_assert(sizeof(TInvokeStandardMessageRequest) == 256);
static_assert(sizeof(TGetPlayerListRequest) == 256 && offsetof(TGetPlayerListRequest, GameMode) == 12);

// The request seen through a command's layout (a copy; the layouts are plain bytes).
template <class T>
T RequestAs(const TCommandRequest& request) {
  static_assert(sizeof(T) == sizeof(TCommandRequest));
  T out;
  std::memcpy(&out, &request, sizeof out);
  return out;
}
// A request of a command's layout as the 256 bytes that travel.
template <class T>
TCommandRequest AsRequest(const T& typed) {
  static_assert(sizeof(T) == sizeof(TCommandRequest));
  TCommandRequest out;
  std::memcpy(&out, &typed, sizeof out);
  return out;
}

// A fresh request: zero-filled, size 256, the given command.
TCommandRequest NewRequest(int32_t command);
// The same in a command's layout.
template <class T>
T NewRequestAs(int32_t command) {
  return RequestAs<T>(NewRequest(command));
}
// A fresh reply: zero-filled, size 256.
TCommandReply NewReply();

// Reads a text field: the bytes up to the first NUL or the field's end.
std::string GetField(const char* field, size_t width);
// Writes a text field: at most width-1 bytes, the rest zero.
void SetField(char* field, size_t width, std::string_view text);

template <size_t N>
std::string GetField(const char (&field)[N]) {
  return GetField(field, N);
}
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  SetField(field, N, text);
}

// Little-endian integer and text access to a request payload by offset from the request start.
int32_t RequestInt(const TCommandRequest& r, size_t offset);
void SetRequestInt(TCommandRequest& r, size_t offset, int32_t value);
std::string RequestText(const TCommandRequest& r, size_t offset, size_t width);
void SetRequestText(TCommandRequest& r, size_t offset, size_t width, std::string_view text);

// Whether the busy flag refuses the command while another command drives a game window.
bool IsBusyCommand(int32_t command);
// The minimum user level the server demands for a command; none for the commands that work without a
// login, for unknown codes, and for cmdChangeUserPassword and cmdLockServer, whose level depends on
// their payload.
std::optional<int32_t> CommandLevel(int32_t command);
// The command's name ("cmdLogin"), or its code in hex for an unknown one.
std::string CommandName(int32_t command);

}  // namespace rp
