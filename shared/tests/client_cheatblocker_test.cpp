// The cheat-blocker query: the request bytes, the reply fields, and a live exchange.
#include <gtest/gtest.h>

#include "shared/tests/client_udp_responder.h"
#include "shared/unitCheatBlockerQuery.h"

namespace rp {
namespace {

using testing::Behaviour;
using testing::UdpResponder;

// The query is 41 bytes: an 8-byte head with the port low byte first at offsets 4 and 5 (17478 ->
// 0x46, 0x44), the game index at 8, then a 32-byte zero-padded name field.
TEST(CheatBlockerQueryTest, RequestLayout) {
  std::string q = BuildCheatBlockerQuery(17478, 1, "Fort");
  ASSERT_EQ(q.size(), 41u);
  EXPECT_EQ(q.substr(0, 8), std::string("\xED\xFE\x01\x80\x46\x44\x00\x00", 8));
  EXPECT_EQ(q[8], 1);
  EXPECT_EQ(q.substr(9, 5), std::string("Fort\0", 5));
  EXPECT_EQ(q.substr(13), std::string(28, '\0'));
  // A name of 32 characters or more fills the field without a terminator.
  std::string longName(40, 'N');
  EXPECT_EQ(BuildCheatBlockerQuery(1, 0, longName).substr(9), std::string(32, 'N'));
}

// A 96-byte reply holding the requirement at 11, three one-byte version parts at 18 to 20, and a
// 16-bit part at 21 and 22, low byte first.
std::string Reply(uint8_t required, uint8_t a, uint8_t b, uint8_t c, uint16_t d) {
  std::string r(96, '\0');
  r[0] = '\xED', r[1] = '\xFE';
  r[11] = static_cast<char>(required);
  r[18] = static_cast<char>(a), r[19] = static_cast<char>(b), r[20] = static_cast<char>(c);
  r[21] = static_cast<char>(d & 0xFF), r[22] = static_cast<char>(d >> 8);
  return r;
}

// The port is taken from the address, spaces before the colon included, and the version joins the
// four parts with dots.
TEST(CheatBlockerQueryTest, LiveReplyGivesRequirementAndVersion) {
  UdpResponder sentry(Reply(1, 2, 0, 7, 300) + std::string(100, 'x'));  // bytes past 96 are not used
  TRallypointStats e;
  e.gameIndex = 2;
  e.serverName = "Fort";
  e.address = "127.0.0.1      :17478";
  QueryCheatBlocker(e, sentry.Port(), 5000);
  EXPECT_EQ(e.cbState, 1);
  EXPECT_EQ(e.cbVersion, "2.0.7.300");
  ASSERT_EQ(sentry.Queries().size(), 1u);
  EXPECT_EQ(sentry.Queries()[0], BuildCheatBlockerQuery(17478, 2, "Fort"));
}

// An empty reply sets cbState to -1. With no answer, only the status text changes.
TEST(CheatBlockerQueryTest, EmptyReplyAndSilenceAreTold) {
  TRallypointStats e;
  e.address = "127.0.0.1:3568";
  ApplyCheatBlockerReply("", e);
  EXPECT_EQ(e.cbState, -1);
  EXPECT_EQ(e.cbVersion, "");

  UdpResponder silent("", Behaviour::Silent);
  e.cbState = 0;
  QueryCheatBlocker(e, silent.Port());
  EXPECT_EQ(e.statusText, "10060: unable able to receive.");
  EXPECT_EQ(e.cbState, 0);  // kept
}

}  // namespace
}  // namespace rp
