/*
 * Drives one Engine through its states to check the order of its error answers. It expects
 * CW_NOT_INITIALISED before Init and CW_NETWORK_NOT_STARTED after Init alone. Once SetPorts and
 * InitTCPIP have run, null pointers give CW_MISSING_ARGUMENT. A second HostSession gives
 * CW_SESSION_OPEN, and CW_NOT_INITIALISED returns after Close.
 */
#include <gtest/gtest.h>

#include "corewire/engine.h"

namespace rp::corewire {
namespace {

// Missing arguments answer 2 once the library and the network run (checked after 1 and 512).
TEST(CorewireEngine, MissingArgumentsAnswerTwo) {
  Engine e;
  EXPECT_EQ(e.HostSession(nullptr), CW_NOT_INITIALISED);
  ASSERT_EQ(e.Init(), CW_OK);
  EXPECT_EQ(e.GetMessage(nullptr, nullptr, nullptr), CW_NETWORK_NOT_STARTED);
  ASSERT_EQ(e.SetPorts(0, 0), CW_OK);
  ASSERT_EQ(e.InitTCPIP(nullptr), CW_OK);
  int32_t len = 0;
  uint32_t id = 0;
  char buf[16];
  TNetPlayerRecord rec{};
  TSessionDesc desc{};
  desc.size = 256;
  desc.maxPlayers = 2;
  EXPECT_EQ(e.GetRecvPort(nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.HostSession(nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.JoinSession(nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.EnumSessions(nullptr, nullptr, nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.GetServerId(nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.GetMessage(nullptr, &len, &id), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.GetMessage(buf, nullptr, &id), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.SetOnlineAppIDString(nullptr), CW_MISSING_ARGUMENT);
  ASSERT_EQ(e.HostSession(&desc), CW_OK);
  EXPECT_EQ(e.CreatePlayer(nullptr, &rec, 0), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.CreatePlayer(&id, nullptr, 0), CW_MISSING_ARGUMENT);
  // Any player id would do here: each null-pointer check comes before the player lookup, so the id
  // is never looked up.
  EXPECT_EQ(e.GetPlayerName(0x10000, nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.GetPlayerIPAddress(0x10000, nullptr), CW_MISSING_ARGUMENT);
  EXPECT_EQ(e.SendToClient(nullptr, 4, 0x10000), CW_MISSING_ARGUMENT);
  // SendPacket answers a null buffer with its own code rather than CW_MISSING_ARGUMENT.
  EXPECT_EQ(e.SendPacket(nullptr, 4, 0, 1), 10014);
  EXPECT_EQ(e.HostSession(&desc), CW_SESSION_OPEN);
  EXPECT_EQ(e.Close(), CW_OK);
  EXPECT_EQ(e.GetRecvPort(nullptr), CW_NOT_INITIALISED);
}

}  // namespace
}  // namespace rp::corewire
