/*
 * Checks the binary contract of the command protocol. Record fields must sit at fixed wire
 * offsets. Request payloads must be written little-endian at byte offsets. Text fields must be
 * fixed-width and zero-filled. The set of busy commands and the level table are also checked. Each
 * check prints the field or command name on failure, so a layout change shows exactly which entry
 * moved.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "shared/unitCommandTypes.h"

namespace rp {
namespace {

// Pairs a field's actual offsetof value with its wire offset; the name is only used in the failure
// message.
struct FieldCase {
  const char* name;
  size_t offset;
  size_t expected;
};

TEST(CommandTypes, RecordFieldsSitAtTheirWireOffsets) {
  const FieldCase cases[] = {
      {"reply.Command", offsetof(TCommandReply, Command), 4},
      {"reply.Result", offsetof(TCommandReply, Result), 8},
      {"reply.Value", offsetof(TCommandReply, Value), 12},
      {"reply.Text", offsetof(TCommandReply, Text), 16},
      {"option.Value", offsetof(TOptionRecord, Value), 64},
      {"user.Level", offsetof(TUserRecord, Level), 32},
      {"map.Mission", offsetof(TMapRecord, Mission), 32},
      {"map.Creator", offsetof(TMapRecord, Creator), 64},
      {"map.Offset", offsetof(TMapRecord, Offset), 96},
      {"map.Attributes", offsetof(TMapRecord, Attributes), 100},
      {"map.SavedAttributes", offsetof(TMapRecord, SavedAttributes), 104},
      {"map.Enabled", offsetof(TMapRecord, Enabled), 108},
      {"mapupdate.Offset", offsetof(TMapUpdateRecord, Offset), 32},
      {"mapupdate.Attributes", offsetof(TMapUpdateRecord, Attributes), 36},
      {"mapupdate.SavedAttributes", offsetof(TMapUpdateRecord, SavedAttributes), 40},
      {"mapupdate.Enabled", offsetof(TMapUpdateRecord, Enabled), 44},
      {"instance.ServerName", offsetof(TGameInstanceRecord, ServerName), 8},
      {"player.Name", offsetof(TPlayerRecord, Name), 4},
      {"userlist.First", offsetof(TUserListBlock, First), 16},
  };
  for (const auto& c : cases) EXPECT_EQ(c.offset, c.expected) << c.name;
}

TEST(CommandTypes, RequestPayloadIsLittleEndianAtRequestOffsets) {
  // The test expects the header words already set: 256 in bytes 0..3 and 0x10001 in bytes 4..7,
  // both low byte first.
  TCommandRequest r = NewRequest(cmdAddUser);
  SetRequestText(r, 8, 32, "admin");
  SetRequestText(r, 40, 32, "secret");
  // Little-endian at offset 72: byte 72 holds 0x04 and byte 75 holds 0x01.
  SetRequestInt(r, 72, 0x01020304);
  const auto* b = reinterpret_cast<const unsigned char*>(&r);
  EXPECT_EQ(b[0], 0x00);  // 256 = 00 01 00 00
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[4], 0x01);  // 0x10001
  EXPECT_EQ(b[6], 0x01);
  EXPECT_EQ(std::memcmp(b + 8, "admin\0", 6), 0);
  EXPECT_EQ(std::memcmp(b + 40, "secret\0", 7), 0);
  EXPECT_EQ(b[72], 0x04);
  EXPECT_EQ(b[75], 0x01);
  EXPECT_EQ(RequestText(r, 8, 32), "admin");
  EXPECT_EQ(RequestInt(r, 72), 0x01020304);
  // The last byte of the request stays zero, because the fields set here never reach it.
  EXPECT_EQ(b[255], 0);
}

TEST(CommandTypes, TextFieldsHoldWidthMinusOneBytesAndAreZeroFilled) {
  TCommandReply reply = NewReply();
  std::memset(reply.Text, 'x', sizeof reply.Text);
  // The field keeps at most width minus one bytes. With a 240-byte Text, 300 'a's are cut to 239
  // and byte 239 becomes the terminator.
  SetField(reply.Text, std::string(300, 'a'));
  EXPECT_EQ(GetField(reply.Text), std::string(239, 'a'));
  EXPECT_EQ(reply.Text[239], '\0');
  // Setting a shorter text zero-fills the whole field, so the earlier 'a's up to byte 238 are
  // cleared, not just the byte after "ok".
  SetField(reply.Text, "ok");
  EXPECT_EQ(reply.Text[2], '\0');
  EXPECT_EQ(reply.Text[100], '\0');
  // A field filled to the brim by a foreign writer is read up to its end.
  TUserRecord u;
  // With no terminator, GetField stops at the field width (32 here) instead of reading past it.
  std::memset(u.Name, 'n', sizeof u.Name);
  EXPECT_EQ(GetField(u.Name), std::string(32, 'n'));
}

TEST(CommandTypes, BusyCommandsAreThoseThatDriveGameWindows) {
  // Busy commands are those the test names as driving game windows.
  for (int32_t c : {cmdSendMessage, cmdSendKeystrokes, cmdCycleMap, cmdPuntBanPlayer, cmdStartServing,
                    cmdStopServing, cmdNetDelayZero, cmdPuntCRC, cmdPuntLog, cmdSaveScores, cmdSetGameInstance,
                    cmdInvokeStandardMessage})
    EXPECT_TRUE(IsBusyCommand(c)) << CommandName(c);
  // None of these is busy, including the reserved and extended codes.
  for (int32_t c : {cmdLogin, cmdNoOp, cmdGetGameOptions, cmdGetMapList, cmdUpdateMaps, cmdGetGameInstances,
                    cmdGetStandardMessages, cmdGetPlayerList, cmdGetUserList, cmdAddUser, cmdLockServer,
                    cmdReserved, cmdExtended})
    EXPECT_FALSE(IsBusyCommand(c)) << CommandName(c);
}

TEST(CommandTypes, LevelsOfTheCommandTable) {
  const std::pair<int32_t, int32_t> fixed[] = {
      {cmdSendMessage, 0},    {cmdSendKeystrokes, 21}, {cmdCycleMap, 10},     {cmdPuntBanPlayer, 5},
      {cmdStartServing, 15},  {cmdStopServing, 15},    {cmdGetGameOptions, 15}, {cmdNetDelayZero, 10},
      {cmdPuntCRC, 10},       {cmdPuntLog, 10},        {cmdSaveScores, 10},   {cmdGetMapList, 15},
      {cmdUpdateMaps, 15},    {cmdInvokeStandardMessage, 5}, {cmdGetUserList, 0}, {cmdAddUser, 20},
      {cmdDeleteUser, 20},    {cmdChangeUserLevel, 20},
      // A logged-in session is needed to list servers and players or to bring a window forward.
      {cmdGetGameInstances, 0}, {cmdSetGameInstance, 0}, {cmdGetPlayerList, 0},
  };
  // CommandLevel returns the required level; 0 still means a level is required.
  for (const auto& [code, level] : fixed) EXPECT_EQ(CommandLevel(code), level) << CommandName(code);
  // These commands have no level entry at all, so CommandLevel returns an empty optional. The
  // unknown code 0x7777 is treated the same way.
  for (int32_t code : {cmdLogin, cmdNoOp, cmdGetStandardMessages, cmdChangeUserPassword, cmdLockServer, cmdReserved, cmdExtended, 0x7777})
    EXPECT_FALSE(CommandLevel(code).has_value()) << CommandName(code);
}

}  // namespace
}  // namespace rp
