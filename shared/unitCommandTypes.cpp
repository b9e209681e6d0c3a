/*
 * Helpers for the command protocol's fixed 256-byte records: zero-filled requests and replies,
 * NUL-terminated text fields of fixed width, and integer and text access to a request by byte
 * offset. Also per-command tables for the busy flag, the minimum user level and a display name.
 * Every offset accessor goes through At, which throws std::out_of_range for the 8-byte header or
 * for any field reaching past byte 256.
 */
#include "shared/unitCommandTypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace rp {

// The memset makes every field a caller does not set travel as zero, as the protocol's writers
// must.
TCommandRequest NewRequest(int32_t command) {
  TCommandRequest r;
  std::memset(&r, 0, sizeof r);
  r.Size = CommandPacketSize;
  r.Command = command;
  return r;
}

TCommandReply NewReply() {
  TCommandReply r;
  std::memset(&r, 0, sizeof r);
  r.Size = CommandPacketSize;
  return r;
}

// Stops at width even without a NUL, so a full 32-byte field gives a 32-character string and
// nothing past the field is read.
std::string GetField(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return std::string(field, n);
}

// Clears the whole field, then copies at most width-1 bytes, so the last byte stays NUL: "abcdef"
// into a 4-byte field stores "abc" and a NUL. A zero width writes nothing.
void SetField(char* field, size_t width, std::string_view text) {
  std::memset(field, 0, width);
  if (width == 0) return;
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

namespace {
// Offsets below 8 would reach Size and Command, which these accessors refuse. A field ending past
// byte 256 throws: offset 254 with width 4 is rejected.
uint8_t* At(TCommandRequest& r, size_t offset, size_t width) {
  if (offset < 8 || offset + width > sizeof(TCommandRequest)) throw std::out_of_range("request field out of range");
  return reinterpret_cast<uint8_t*>(&r) + offset;
}
// Reuses the checking overload through const_cast; it returns a const pointer, so callers cannot
// write through it.
const uint8_t* At(const TCommandRequest& r, size_t offset, size_t width) {
  return At(const_cast<TCommandRequest&>(r), offset, width);
}
}  // namespace

// memcpy reads the value without any alignment requirement. The header's static_assert fixes a
// little-endian host, so the bytes read as the wire value.
int32_t RequestInt(const TCommandRequest& r, size_t offset) {
  int32_t v;
  std::memcpy(&v, At(r, offset, 4), 4);
  return v;
}

void SetRequestInt(TCommandRequest& r, size_t offset, int32_t value) { std::memcpy(At(r, offset, 4), &value, 4); }

std::string RequestText(const TCommandRequest& r, size_t offset, size_t width) {
  return GetField(reinterpret_cast<const char*>(At(r, offset, width)), width);
}

void SetRequestText(TCommandRequest& r, size_t offset, size_t width, std::string_view text) {
  SetField(reinterpret_cast<char*>(At(r, offset, width)), width, text);
}

// Commands not listed here, including the ones that only read lists, are never refused for being
// busy.
bool IsBusyCommand(int32_t command) {
  switch (command) {
    case cmdSendMessage:
    case cmdSendKeystrokes:
    case cmdCycleMap:
    case cmdPuntBanPlayer:
    case cmdStartServing:
    case cmdStopServing:
    case cmdNetDelayZero:
    case cmdPuntCRC:
    case cmdPuntLog:
    case cmdSaveScores:
    case cmdSetGameInstance:
    case cmdInvokeStandardMessage:
      return true;
    default:
      return false;
  }
}

// Returns only the minimum level; callers compare it with the user's. cmdLogin, cmdNoOp,
// cmdGetStandardMessages, cmdChangeUserPassword, cmdLockServer, cmdReserved and cmdExtended are
// not listed, so they give nullopt like unknown codes.
std::optional<int32_t> CommandLevel(int32_t command) {
  switch (command) {
    case cmdSendMessage:
    case cmdGetUserList:
    // These list game servers and players or bring a window to the front: not for strangers.
    case cmdGetGameInstances:
    case cmdSetGameInstance:
    case cmdGetPlayerList:
      return LevelView;
    case cmdPuntBanPlayer:
    case cmdInvokeStandardMessage:
      return LevelPuntBan;
    case cmdCycleMap:
    case cmdNetDelayZero:
    case cmdPuntCRC:
    case cmdPuntLog:
    case cmdSaveScores:
      return LevelCycleMap;
    case cmdStartServing:
    case cmdStopServing:
    case cmdGetGameOptions:
    case cmdGetMapList:
    case cmdUpdateMaps:
      return LevelServe;
    case cmdAddUser:
    case cmdDeleteUser:
    case cmdChangeUserLevel:
      return LevelUserAdmin;
    case cmdSendKeystrokes:
      return LevelKeystrokes;
    default:
      return std::nullopt;
  }
}

std::string CommandName(int32_t command) {
  switch (command) {
// Each listed constant becomes a case returning its own spelling, so CommandName(0x1001) gives
// "cmdLogin".
#define RP_NAME(c) \
  case c:          \
    return #c;
    RP_NAME(cmdLogin)
    RP_NAME(cmdNoOp)
    RP_NAME(cmdSendMessage)
    RP_NAME(cmdSendKeystrokes)
    RP_NAME(cmdCycleMap)
    RP_NAME(cmdPuntBanPlayer)
    RP_NAME(cmdStartServing)
    RP_NAME(cmdStopServing)
    RP_NAME(cmdGetGameOptions)
    RP_NAME(cmdNetDelayZero)
    RP_NAME(cmdPuntCRC)
    RP_NAME(cmdPuntLog)
    RP_NAME(cmdSaveScores)
    RP_NAME(cmdGetMapList)
    RP_NAME(cmdUpdateMaps)
    RP_NAME(cmdGetGameInstances)
    RP_NAME(cmdSetGameInstance)
    RP_NAME(cmdGetStandardMessages)
    RP_NAME(cmdInvokeStandardMessage)
    RP_NAME(cmdGetPlayerList)
    RP_NAME(cmdGetUserList)
    RP_NAME(cmdAddUser)
    RP_NAME(cmdDeleteUser)
    RP_NAME(cmdChangeUserLevel)
    RP_NAME(cmdChangeUserPassword)
    RP_NAME(cmdLockServer)
    RP_NAME(cmdReserved)
    RP_NAME(cmdExtended)
#undef RP_NAME
    default: {
      // Casting to unsigned shows a negative code as its 32-bit pattern: -1 gives "0xFFFFFFFF", 10
      // characters plus the NUL, which fits the 16-byte buffer.
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(command));
      return buf;
    }
  }
}

}  // namespace rp
