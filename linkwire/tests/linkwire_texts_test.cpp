// The texts the stub builds: post items, players file lines, the DEM datagram, settings.
#include <gtest/gtest.h>

#include <fstream>

#include "linkwire/linkwire_settings.h"
#include "platform/testing/test_support.h"

namespace rp::linkwire {
namespace {

TEST(LinkwireTexts, EscapeForPostReplacesBlanksEqualsAndLineBreaks) {
  // A blank becomes "+", and "=" becomes "&#061;".
  EXPECT_EQ(EscapeForPost("a b=c"), "a+b&#061;c");
  // Tab, CR, LF and backspace each become "-": seven characters in, seven out.
  EXPECT_EQ(EscapeForPost("x\ty\rz\n\b"), "x-y-z--");
  EXPECT_EQ(EscapeForPost(""), "");
}

TEST(LinkwireTexts, TeamPrefixes) {
  // Team 0 gets no prefix, while 7 and -1 both fall back to u:.
  const std::pair<int, const char*> cases[] = {{0, ""}, {1, "b:"}, {2, "r:"}, {3, "y:"}, {4, "v:"}, {7, "u:"}, {-1, "u:"}};
  for (const auto& [team, prefix] : cases) EXPECT_EQ(TeamPrefix(team), prefix) << team;
}

TEST(LinkwireTexts, PostTextCarriesModeSquadAuthAndPlayers) {
  TLinkwireSettings settings;
  settings.squadCode = 7;
  // The packet is cut at its first NUL, so "junk" never reaches the post. Each player's second
  // value becomes the _p number and the third picks the prefix: {0,3,1} gives _p3=b:, and team 0
  // gives none.
  const std::string packet("zarnstatus name=Local Players = 2\0junk", 38);
  const std::vector<TGamePlayer> players = {{0, 3, 1, "Red Fox"}, {5, 9, 0, "a=b"}};
  EXPECT_EQ(BuildPostText(packet, 1, settings, players),
            "zarnstatus name=Local Players = 2 game_mode=1 squad_code=7 _p3=b:Red+Fox _p9=a&#061;b");
  settings.authCode = "key";
  // auth_code is appended only once authCode is set. An empty player list adds no _p items.
  EXPECT_EQ(BuildPostText("p", 0, settings, {}), "p game_mode=0 squad_code=7 auth_code=key");
}

TEST(LinkwireTexts, PlayersFileLinesTakeTheAddressFromTheIdentity) {
  TCorewirePlayer p;
  p.slot = 2;
  p.playerId = 0x10002;
  p.name = "Hawk\x01\nBad";
  p.identity = "0100007f:d431";
  // The fields 2, 2 and 1 come from slot 2 and playerId 0x10002, whose upper 16 bits are 1. Each
  // control character in the name becomes "?".
  EXPECT_EQ(PlayersFileLine(p), "2\t2\t1\t127.0.0.1\tHawk??Bad");
  // An identity that is not a hex address:port leaves a single blank in the address field.
  p.identity = "CUSTOMER-1";
  EXPECT_EQ(PlayersFileLine(p), "2\t2\t1\t \tHawk??Bad");
}

TEST(LinkwireTexts, DemDatagramFieldsAndCurrentPlayers) {
  EXPECT_EQ(CurrentPlayers("x Players = 12 y"), 12);
  // Without "Players = " in the text, the count is 0.
  EXPECT_EQ(CurrentPlayers("no count here"), 0);
  EXPECT_EQ(GameTypeName(6), "S&D");
  EXPECT_EQ(GameTypeName(9), "UNK");
  EXPECT_EQ(GameTypeName(255), "UNK");
  // The \x01 inside the name is dropped, because \x01 separates the fields. Type 2 gives TDM,
  // followed by 16 maximum and 12 current players.
  EXPECT_EQ(BuildDemDatagram("My\x01Game", 2, 16, 12, "3.1.6.0", 0),
            "heartbeat\tsv\x01MyGame\x01gt\x01TDM\x01mp\x01" "16\x01" "cp\x01" "12\x01" "dv\x01" "CB/3.1.6.0\x01jd\x01N/A"
            "\x01zarnv\x01" "2\x01zarnvv\x01V1.06.15");
}

TEST(LinkwireTexts, SettingsDefaultsAndValues) {
  const std::string dir = testing::ScratchDir("settings");
  // A missing file gives the defaults instead of failing.
  const TLinkwireSettings none = ReadLinkwireSettings(dir + "/missing.ini");
  EXPECT_EQ(none.server, "127.0.0.1");
  EXPECT_EQ(none.demPort, 5035);
  EXPECT_FALSE(none.acpEnabled);
  std::ofstream(dir + "/linkwire.ini") << "[Host]\r\nServer=10.1.2.3:8080\r\nSquadCode=12\r\nAuthCode= a b \r\n"
                                          "AcpEnabled=1\r\nMultiSend=2\r\nAllowResetGames=1\r\nDEM.Enabled=1\r\n"
                                          "DEM.Server=10.9.9.9\r\nDEM.Port=6000\r\n";
  const TLinkwireSettings s = ReadLinkwireSettings(dir + "/linkwire.ini");
  // ServerHost drops the ":8080" port. AuthCode loses the blanks at both ends but keeps the one
  // inside.
  EXPECT_EQ(ServerHost(s.server), "10.1.2.3");
  EXPECT_EQ(s.squadCode, 12);
  EXPECT_EQ(s.authCode, "a b");
  EXPECT_TRUE(s.acpEnabled);
  EXPECT_EQ(s.multiSend, 2);
  EXPECT_EQ(s.allowResetGames, 1);
  EXPECT_EQ(s.demEnabled, 1);
  EXPECT_EQ(s.demServer, "10.9.9.9");
  EXPECT_EQ(s.demPort, 6000);
}

}  // namespace
}  // namespace rp::linkwire
