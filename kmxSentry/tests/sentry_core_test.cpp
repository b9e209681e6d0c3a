// The gate against a scripted host: games, players, packets and the clock are the test's; the
// listener binds a real loopback port for the query tests.
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <thread>

#include "kmxSentry/tests/fake_sentry_host.h"
#include "kmxSentry/unitCheatBlockerOnly.h"
#include "platform/file_io.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"
#include "shared/unitCBOSPacketIntf.h"
#include "shared/unitCheatBlockerQuery.h"

namespace rp::sentry {
namespace {

using namespace rp::sentry::fake;

class SentryGate : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir("sentry");
    // Port 0 lets the listener take any free port, which AnswersQueriesOnItsPort reads back. The
    // folder receives cbwarning.txt, cheatlog.log and cbonlybad.log.
    options_.port = 0;
    options_.folder = dir_;
  }
  std::unique_ptr<TCheatBlockerOnlyGate> Start(bool enabled = true) {
    auto gate = std::make_unique<TCheatBlockerOnlyGate>(host_, options_);
    // Initialise runs before LoadSettings: SettingsAndWarningTexts shows that LoadSettings on its
    // own fills the memo with the default lines rather than the web-site text.
    gate->Initialise();
    gate->LoadSettings();
    gate->SwitchOn(enabled);
    return gate;
  }
  // Passes every 10 s from `from` to `to` seconds.
  void PassesUntil(TCheatBlockerOnlyGate& gate, int from, int to) {
    // host_.now is in milliseconds. PassesUntil(g, 0, 200) runs 21 passes, at 0, 10, ..., 200 s;
    // when from equals to, it runs one.
    for (int t = from; t <= to; t += 10) {
      host_.now = t * 1000;
      gate.RunPass();
    }
  }
  FakeHost host_;
  TSentryOptions options_;
  std::string dir_;
};

// ---- the layouts and rules ------------------------------------------------------------------------

TEST(SentryQuery, ParsesPlainQueriesAndTypeLists) {
  std::string q = BuildCheatBlockerQuery(3568, 0, "Local zarn2");
  std::string list = q;
  // Bytes 2 and 3 become 0x8FFF, low byte first, which turns the query into a type list; eight
  // 16-bit entries follow, each low byte first.
  list[2] = '\xFF';
  list[3] = '\x8F';
  // Zero entries are skipped, and 0x8FFF inside the list counts as an ordinary type, which leaves
  // the four expected types.
  for (uint16_t t : {0x8001, 0, 0x8001, 0x8003, 0x8FFF, 0, 0, 0}) {
    list += static_cast<char>(t & 0xFF);
    list += static_cast<char>(t >> 8);
  }
  struct Case {
    std::string datagram;
    std::vector<uint16_t> types;
  } cases[] = {
      {q, {0x8001}},
      {q.substr(0, 40), {}},
      {"\xEE\xFE" + q.substr(2), {}},
      {list, {0x8001, 0x8001, 0x8003, 0x8FFF}},
      {list.substr(0, 50), {}},
  };
  // A whole query gives its single type, 0x8001. A query cut to 40 bytes, a changed first two
  // bytes, or a list cut to 50 bytes gives nothing at all, not a partial list.
  for (const auto& c : cases) {
    auto parsed = ParseCheatBlockerQuery(c.datagram);
    std::vector<uint16_t> types;
    for (const auto& p : parsed) {
      types.push_back(p.type);
      EXPECT_EQ(p.gamePort, 3568);
      EXPECT_EQ(p.sessionName, "Local zarn2");
    }
    EXPECT_EQ(types, c.types) << c.datagram.size();
  }
}

TEST(SentryQuery, ReplyBytes) {
  TCheatBlockerReplyInfo info;
  info.gamePort = 17478;
  info.hosted = true;
  info.enforced = true;
  info.ctEnabled = true;
  info.requiredVersion = "3.1.6";
  info.resetGamesAllowed = true;
  info.wrText = "Campaign one is long";
  std::string r = BuildCheatBlockerReply(info);
  // The reply has a fixed size of 96 bytes and begins with 0xED 0xFE.
  ASSERT_EQ(r.size(), 96u);
  auto b = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(r[i])); };
  EXPECT_EQ(b(0), 0xED);
  EXPECT_EQ(b(1), 0xFE);
  // Bytes 4 and 5 hold the game port, low byte first: 17478 is 0x4446.
  EXPECT_EQ(b(4) | (b(5) << 8), 17478);
  EXPECT_EQ(std::vector<int>({b(10), b(11), b(12), b(13), b(14), b(15)}), std::vector<int>({1, 1, 0, 1, 1, 0}));
  // The required version "3.1.6" puts its three numbers in bytes 18 to 20 and leaves bytes 21 and
  // 22 at zero.
  EXPECT_EQ(std::vector<int>({b(18), b(19), b(20), b(21), b(22)}), std::vector<int>({3, 1, 6, 0, 0}));
  // With resetGamesAllowed set, bytes 23 and 24 read 0x100; AnswersQueriesOnItsPort sees 0 there
  // when DisallowResetGames is 1.
  EXPECT_EQ(b(23) | (b(24) << 8), 0x100);
  // The 20-character text comes back as its first 15 characters, ended by a NUL.
  EXPECT_EQ(std::string(r.data() + 27), "Campaign one is");
  // What rallydesk makes of it.
  TRallypointStats entry;
  ApplyCheatBlockerReply(r, entry);
  EXPECT_EQ(entry.cbState, 1);
  // A three-number version is shown padded to four numbers; a four-number version is kept as it
  // stands.
  EXPECT_EQ(entry.cbVersion, "3.1.6.0");
  info.requiredVersion = "3.1.6.4434";
  ApplyCheatBlockerReply(BuildCheatBlockerReply(info), entry);
  EXPECT_EQ(entry.cbVersion, "3.1.6.4434");
}

TEST(SentryRules, VersionsCompareAsFourNumbers) {
  struct Case {
    const char* player;
    const char* required;
    bool below;
  } cases[] = {
      {"3.1.6.4434", "3.1.6", false}, {"3.1.7.12", "3.1.6", false}, {"3.1.6", "3.1.6", false},
      {"3.1.5.9999", "3.1.6", true},  {"", "3.1.6", true},          {"0.0.0.0", "3.1.6", true},
      {"3.1.6.4433", "3.1.6.4434", true}, {"4", "3.1.6", false},    {"3.x.9", "3.1.6", true},
      {"3.1.10.0", "3.1.9.9999", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VersionBelow(VersionNumbers(c.player), VersionNumbers(c.required)), c.below) << c.player << " " << c.required;
}

TEST(SentryRules, KeysFromIdentityTextsAndConnections) {
  struct Case {
    const char* identity;
    bool connection;
    const char* key;
  } cases[] = {
      {"0100007f:0f1e", false, "127.0.0.1:3870"},
      {"0a01a8c0:d431", false, "192.168.1.10:54321"},
      {"0100007F:F", false, "127.0.0.1:15"},
      {"CUST12345", true, "10.0.0.7:4000"},   // another form: the connection record
      {"CUST12345", false, ""},
      {"0100007g:0f1e", true, "10.0.0.7:4000"},
      {"0100007f:12345", true, "10.0.0.7:4000"},  // port above 65535
  };
  for (const auto& c : cases) {
    TSentrySlot s;
    s.name = "P";
    s.identity = c.identity;
    s.hasConnection = c.connection;
    platform::ParseIPv4("10.0.0.7", s.address);
    s.port = 4000;
    EXPECT_EQ(KeyOfSlot(s), c.key) << c.identity;
  }
}

TEST(SentryRules, DetectionMessages) {
  struct Case {
    int32_t cb, ci;
    const char* message;
  } cases[] = {
      {0, -9999, "Modified game binary used (-9999)[memory crc]."},
      {0, -1000, "Modified game binary used (-1000)[softice]."},
      {0, 8499, "Modified game binary used (8499)[cb crc]."},
      {0, 8501, "Modified game binary used (8501)[exe crc]."},
      {0, 8504, "Modified game binary used (8504)."},
      {1, 2200, "Weapon modification detected."},
      {1, 2201, "Ammo modification detected."},
      {1, 2202, "Clip modification detected."},
      {1, 2210, "Fog modification detected."},
      {1, 7, "Game modification detected (7)[1]."},
      {2, 3, "Skin usage detected (3)."},
      {3, 9, "Game trainer detected (9)[3]."},
      {4, -2000, "Game trainer detected [TMK]."},
      {4, 5, "Game trainer detected (5)[4]."},
      {5, 12, "Known cheat related library detected (12)."},
      {-1, 0, "Unknown CB alert, possible cheat attempt."},
      {9, 0, "Unknown CB alert (9), possible cheat attempt."},
  };
  // Categories 0, 1 and 4 have named details. An unknown category, -1 or 9, gets the generic
  // alert, which shows the number only for 9.
  for (const auto& c : cases) EXPECT_EQ(DetectionMessage(c.cb, c.ci), c.message);
}

TEST(SentryRules, ChatLinesAreWrappedAt48AndMarked) {
  std::string text = ChatLines("You must have Cheat Blocker in this server. See http://www.vantrel.example/cheatblocker for details.\r\nBye");
  // The long first line is split and "Bye" follows the CRLF; every line starts with "[CB] " and
  // carries at most 48 characters after it.
  for (const auto& line : platform::SplitLines(text)) {
    EXPECT_EQ(line.rfind("[CB] ", 0), 0u) << line;
    EXPECT_LE(line.size(), 48u + 5u) << line;
  }
  EXPECT_NE(text.find("[CB] Bye"), std::string::npos);
}

TEST(SentryRules, RepliesAreLimitedPerSourceAndInAll) {
  // The counts below show the limits: 8 at once per source, 20 in all, and 2 more per second for a
  // source.
  TReplyLimiter limiter(8, 2, 20, 10);
  int a = 0, b = 0;
  for (int i = 0; i < 50; ++i) a += limiter.Allow(1, 0);
  EXPECT_EQ(a, 8);
  for (int i = 0; i < 50; ++i) b += limiter.Allow(2, 0);
  EXPECT_EQ(b, 8);
  // Sources 1 and 2 have spent 16 of the 20, so source 3 gets at most four and the fifth call
  // fails.
  EXPECT_FALSE(limiter.Allow(3, 0) && limiter.Allow(3, 0) && limiter.Allow(3, 0) && limiter.Allow(3, 0) &&
               limiter.Allow(3, 0));  // 20 in all
  // One second later, source 1 has two allowances back, and its third call is refused.
  EXPECT_TRUE(limiter.Allow(1, 1000));   // two more per second come back
  EXPECT_TRUE(limiter.Allow(1, 1000));
  EXPECT_FALSE(limiter.Allow(1, 1000));
}

// ---- settings ------------------------------------------------------------------------------------

TEST_F(SentryGate, SettingsAndWarningTexts) {
  // Config/CommandKey is read as the command key; after Apply it is written under
  // cboss/CommandKey.
  host_.ini["Config/CommandKey"] = "'";
  host_.ini["cboss/RequiredVersion"] = "3.1.7";
  host_.ini["cboss/PuntAction"] = "1";
  host_.ini["cboss/CheatPackets"] = "2";
  {
    // Without the creation step the memo gets the five default lines, saved at once.
    TCheatBlockerOnlyGate gate(host_, options_);
    gate.LoadSettings();
    auto s = gate.Settings();
    EXPECT_EQ(s.warningMessage,
              "You must have Cheat Blocker in this server.\r\nYou must enable CB Server checkbox.\r\n"
              "Make sure it says CB:ENABLED in favorites.\r\nSee http://www.vantrel.example/cheatblocker for "
              "details.\r\nYou will be automatically punted.");
    // The memo is saved with a trailing CRLF.
    EXPECT_EQ(platform::ReadFileBytes(dir_ + "/cbwarning.txt"), s.warningMessage + "\r\n");
    EXPECT_EQ(s.commandKey, "'");
    EXPECT_EQ(s.requiredVersion, "3.1.7");
    EXPECT_EQ(s.puntAction, 1);
    EXPECT_EQ(s.cheatPackets, 2);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.disallowResetGames);
  }
  // With the file gone, Start's Initialise builds the one-line text around cboss/WebSite.
  std::filesystem::remove(dir_ + "/cbwarning.txt");
  host_.ini["cboss/WebSite"] = "http://cb.example.org";
  auto gate = Start(false);
  EXPECT_EQ(gate->Settings().warningMessage,
            "This server requires the use of Cheat Blocker. Please download and install the CB Software from "
            "http://cb.example.org and come back after you have it up and running.");
  auto s = gate->Settings();
  s.warningMessage = "Line one\r\nLine two";
  s.disallowResetGames = true;
  // A byte above 0x7F, stored in the ini as it stands.
  s.commandKey = "\xE6";
  gate->SetSettings(s);
  // Apply(true) writes the settings and the memo file and switches the gate on; PuntAction keeps
  // the 1 loaded at the start.
  gate->Apply(true);
  EXPECT_EQ(host_.ini["cboss/Enabled"], "1");
  EXPECT_EQ(host_.ini["cboss/DisallowResetGames"], "1");
  EXPECT_EQ(host_.ini["cboss/CommandKey"], "\xE6");
  EXPECT_EQ(host_.ini["cboss/PuntAction"], "1");
  EXPECT_EQ(platform::ReadFileBytes(dir_ + "/cbwarning.txt"), "Line one\r\nLine two\r\n");
  EXPECT_TRUE(gate->Enabled());
}

// ---- the query over the listener ---------------------------------------------------------------------

std::vector<std::string> Exchange(uint16_t port, const std::string& datagram, int waitMs = 400) {
  // Sends from a fresh loopback socket and gathers every reply until waitMs passes with none. A
  // type list's several replies are all counted, and an empty result means no answer came.
  int fd = testing::BindLoopbackUdp();
  sockaddr_in to = From(port);
  platform::SendDatagram(fd, datagram.data(), datagram.size(), to);
  std::vector<std::string> replies;
  char buf[2048];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    replies.emplace_back(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return replies;
}

TEST_F(SentryGate, AnswersQueriesOnItsPort) {
  host_.Game({});
  host_.ini["cboss/Enabled"] = "1";
  host_.ini["wr/Enabled"] = "1";
  host_.ini["wr/0"] = "Spring campaign";
  auto gate = Start(true);
  ASSERT_TRUE(gate->ListenerBound());
  uint16_t port = gate->ListenerPort();

  // The session name is compared without regard to case.
  auto r = Exchange(port, BuildCheatBlockerQuery(3568, 0, "LOCAL ZARN2"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][10], 1);  // hosted, case ignored
  EXPECT_EQ(r[0][11], 1);
  EXPECT_EQ(r[0][12], 1);
  EXPECT_EQ(r[0][23], 0);  // DisallowResetGames defaults to 1 here
  EXPECT_EQ(std::string(r[0].data() + 27), "Spring campaign");
  r = Exchange(port, BuildCheatBlockerQuery(3568, 0, "Elsewhere"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][10], 0);
  r = Exchange(port, BuildCheatBlockerQuery(3568, 1, "Local zarn2"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][10], 0);  // another game mode
  // Switched off, the reply says so, and rallydesk reads "not required".
  gate->SwitchOn(false);
  r = Exchange(port, BuildCheatBlockerQuery(3568, 0, "Local zarn2"));
  ASSERT_EQ(r.size(), 1u);
  TRallypointStats entry;
  ApplyCheatBlockerReply(r[0], entry);
  EXPECT_EQ(entry.cbState, 0);
  gate->SwitchOn(true);

  std::string list = BuildCheatBlockerQuery(3568, 0, "Local zarn2");
  list[2] = '\xFF';
  list[3] = '\x8F';
  // The types are 0x8001, 0x8002 and 0x8001, then five zeros: two replies for 0x8001 and none for
  // 0x8002.
  list += std::string("\x01\x80\x02\x80\x01\x80", 6) + std::string(10, '\0');
  EXPECT_EQ(Exchange(port, list).size(), 2u);
  // A cut type list draws no reply at all; the shorter wait keeps the test quick.
  EXPECT_TRUE(Exchange(port, list.substr(0, 50), 200).empty());
  std::string plain = BuildCheatBlockerQuery(3568, 0, "x");
  plain[2] = 0x02;  // 0x8002: accepted, not answered
  EXPECT_TRUE(Exchange(port, plain, 200).empty());
  // A 20-byte datagram is too short to parse and gets nothing.
  EXPECT_TRUE(Exchange(port, plain.substr(0, 20), 200).empty());

  // A type list cannot turn one source into a flood: the bucket is spent.
  std::string eight = BuildCheatBlockerQuery(3568, 0, "x");
  eight[2] = '\xFF';
  eight[3] = '\x8F';
  for (int i = 0; i < 8; ++i) eight += std::string("\x01\x80", 2);
  size_t replies = 0;
  // Five datagrams ask for 40 replies in all; at most the per-source eight come back.
  for (int i = 0; i < 5; ++i) replies += Exchange(port, eight, 100).size();
  EXPECT_LE(replies, 8u);
}

TEST_F(SentryGate, UndecodableDatagramsAreLoggedOncePerMinute) {
  auto gate = Start(true);
  // Of twenty junk datagrams from one source, only the first is logged, under the "CB: :
  // [address]: " prefix.
  for (int i = 0; i < 20; ++i) gate->HandleDatagram("junk\x01\x02", From(5000));
  EXPECT_EQ(host_.Count("CB: : [127.0.0.1:5000]: "), 1);
  host_.now = 61'000;
  // The first pass after 61 s sums up the other 19. A further undecodable datagram after that is
  // logged again, which makes two.
  gate->RunPass();
  EXPECT_TRUE(host_.Logged("CB: 19 more datagrams in the last minute could not be decoded."));
  gate->HandleDatagram(std::string("\x03\x03" "3.1.6!AAAA", 12), From(5001));
  EXPECT_EQ(host_.Count("CB: : ["), 2);
}

// ---- the pass ----------------------------------------------------------------------------------------

TEST_F(SentryGate, SilentPlayerIsWarnedThenPuntedAtEachPass) {
  host_.Game({{"Silent", Identity(4001)}, {"Good", Identity(4002)}});
  host_.playerSlots["Silent"] = 3;
  host_.ini["cboss/Enabled"] = "1";
  auto gate = Start(true);
  host_.now = 5'000;  // first seen at 5 s
  gate->RunPass();
  for (int t = 15; t <= 135; t += 10) {
    host_.now = t * 1000;
    // Only Good sends heartbeats, from port 4002, which matches its identity; so only Silent is
    // warned and punted.
    gate->HandleDatagram(Heartbeat("3.1.6.4434", static_cast<uint32_t>(t)), From(4002));
    gate->RunPass();
    if (t < 65) {
      EXPECT_TRUE(host_.chats.empty()) << t;
    }
    if (t == 65) {
      // 60 to 70 seconds after first seen.
      ASSERT_EQ(host_.chats.size(), 1u);
      EXPECT_EQ(host_.chats[0].window, 100u);
      EXPECT_EQ(host_.chats[0].text.rfind("[CB] This server requires", 0), 0u);
      EXPECT_TRUE(host_.Logged("CB: Warning: Silent"));
      EXPECT_FALSE(host_.Logged("Warning: Good"));
    }
    // The punt comes 60 s after the warning pass at 65, that is at 125, and again at 135.
    if (t < 125) {
      EXPECT_TRUE(host_.commands.empty()) << t;
    }
  }
  // Kicked from 60 s after the warning, at each pass.
  EXPECT_EQ(host_.commands, std::vector<std::string>({"punt 3", "punt 3"}));
  EXPECT_EQ(host_.Count("CB: Punting: Silent"), 2);
  EXPECT_EQ(host_.chats.size(), 1u);
  // A player line is name / version / key, then two spaces; Silent has sent no version.
  EXPECT_EQ(gate->PlayerLines(), std::vector<std::string>({"Silent /  / 127.0.0.1:4001  ", "Good / 3.1.6.4434 / 127.0.0.1:4002  "}));
}

TEST_F(SentryGate, WarnOnlyPuntsNobodyAndAMissingSlotStillSendsPunt) {
  host_.Game({{"Ghost", Identity(4001)}});
  host_.ini["cboss/Enabled"] = "1";
  // PuntAction 1 only warns: one chat at about 60 s and no punt within 200 s.
  host_.ini["cboss/PuntAction"] = "1";
  auto gate = Start(true);
  PassesUntil(*gate, 0, 200);
  EXPECT_EQ(host_.chats.size(), 1u);
  EXPECT_TRUE(host_.commands.empty());

  auto s = gate->Settings();
  s.puntAction = 0;
  gate->SetSettings(s);
  // With PuntAction 0, the overdue player is punted at the next pass. The fake has no slot for
  // Ghost, so the slot is -1, and the command is still sent.
  PassesUntil(*gate, 210, 210);
  EXPECT_TRUE(host_.Logged("CB: Unable to locate player slot!!!"));
  EXPECT_EQ(host_.commands, std::vector<std::string>({"punt -1"}));
}

TEST_F(SentryGate, DisabledGateWarnsNobody) {
  host_.Game({{"Silent", Identity(4001)}});
  auto gate = Start(false);
  PassesUntil(*gate, 0, 200);
  EXPECT_TRUE(host_.chats.empty());
  EXPECT_TRUE(host_.commands.empty());
  // Switched off, the gate still tracks the player.
  EXPECT_EQ(gate->Players().size(), 1u);
}

TEST_F(SentryGate, VersionCases) {
  struct Case {
    const char* version;
    bool warned;
  } cases[] = {{"3.1.6.4434", false}, {"3.1.7.12", false}, {"3.1.6", false}, {"3.1.5.9999", true}, {"2.9", true}};
  for (const auto& c : cases) {
    // A fresh host for each version keeps one case's chats out of the next.
    FakeHost host;
    host.Game({{"P", Identity(4001)}});
    host.ini["cboss/Enabled"] = "1";
    TCheatBlockerOnlyGate gate(host, options_);
    gate.Initialise();
    gate.LoadSettings();
    gate.SwitchOn(true);
    // Heartbeats come every 10 s from the player's own port, each with a new sequence. Versions
    // below 3.1.6 are warned by the pass at 70 s; the others are not.
    for (int t = 0; t <= 70; t += 10) {
      host.now = t * 1000;
      gate.HandleDatagram(Heartbeat(c.version, static_cast<uint32_t>(t + 1)), From(4001));
      gate.RunPass();
    }
    EXPECT_EQ(!host.chats.empty(), c.warned) << c.version;
  }
}

TEST_F(SentryGate, AddressOnlyMatchIsMarked) {
  host_.Game({{"Other", Identity(4001)}});
  auto gate = Start(true);
  gate->RunPass();
  // A heartbeat from port 6000 matches Other by address only, so its line ends in " *".
  gate->HandleDatagram(Heartbeat("3.1.6.4434", 1), From(6000));
  gate->RunPass();
  EXPECT_EQ(gate->PlayerLines(), std::vector<std::string>({"Other / 3.1.6.4434 / 127.0.0.1:4001 *"}));
  // A packet from the exact identity port clears the mark.
  gate->HandleDatagram(Heartbeat("3.1.6.4434", 2), From(4001));
  gate->RunPass();
  EXPECT_EQ(gate->PlayerLines(), std::vector<std::string>({"Other / 3.1.6.4434 / 127.0.0.1:4001  "}));
}

TEST_F(SentryGate, RepeatedSequenceNumbersAreLogged) {
  host_.Game({{"Replay", Identity(4001)}, {"Old", Identity(4002)}});
  host_.ini["cboss/CheatPackets"] = "1";
  auto gate = Start(true);
  gate->RunPass();
  // Three copies of sequence 7 within one pass are not flagged; the same sequence in the next pass
  // is flagged for the current version.
  for (int i = 0; i < 3; ++i) gate->HandleDatagram(Heartbeat("3.1.6.4434", 7), From(4001));
  for (int i = 0; i < 6; ++i) gate->HandleDatagram(Heartbeat("3.1.5.9", 7), From(4002));  // older stubs repeat
  gate->RunPass();
  EXPECT_FALSE(host_.Logged("sequence mismatch"));
  gate->HandleDatagram(Heartbeat("3.1.6.4434", 7), From(4001));
  gate->RunPass();
  EXPECT_TRUE(host_.Logged("CB: Replay, 127.0.0.1:4001, sequence mismatch."));
  EXPECT_FALSE(host_.Logged("Old, "));
}

TEST_F(SentryGate, ReportsAndBadPacketsFollowTheirLevels) {
  host_.Game({{"Cheater", Identity(4001)}});
  auto gate = Start(true);
  gate->RunPass();
  struct Level {
    const char* bad;
    const char* cheat;
    bool logged, cheatFile, badLogged, badFile;
  } levels[] = {{"0", "0", false, false, false, false}, {"1", "1", true, false, true, false}, {"2", "2", true, true, true, true}};
  uint32_t sq = 1;
  for (const auto& l : levels) {
    host_.logs.clear();
    host_.ini["cboss/BadPackets"] = l.bad;
    host_.ini["cboss/CheatPackets"] = l.cheat;
    gate->LoadSettings();
    gate->HandleDatagram(Report(0, 8501, sq++), From(4001));
    gate->HandleDatagram(Heartbeat("3.1.6.4434", sq++), From(9999, "127.0.0.9"));
    gate->RunPass();
    EXPECT_EQ(host_.Logged("CB: 127.0.0.1:4001/Local zarn2: Modified game binary used (8501)[exe crc]."), l.logged) << l.cheat;
    EXPECT_EQ(platform::FileExists(dir_ + "/cheatlog.log"), l.cheatFile) << l.cheat;
    EXPECT_EQ(host_.Logged("CB: Packet from player not in game: 127.0.0.9:9999"), l.badLogged) << l.bad;
    EXPECT_EQ(platform::FileExists(dir_ + "/cbonlybad.log"), l.badFile) << l.bad;
  }
  std::string cheat = platform::ReadFileBytes(dir_ + "/cheatlog.log");
  EXPECT_EQ(cheat.substr(0, 1), "[");
  EXPECT_NE(cheat.find("]: 127.0.0.1:4001/Local zarn2: Modified game binary used (8501)[exe crc].\r\n"), std::string::npos);
  std::string bad = platform::ReadFileBytes(dir_ + "/cbonlybad.log");
  EXPECT_NE(bad.find(", 127.0.0.9:9999, 1: 4C6F63616C207A61726E32"), std::string::npos) << bad;  // "Local zarn2"
}

TEST_F(SentryGate, ResetGamesWarning) {
  host_.Game({{"Resetter", Identity(4001)}, {"Careful", Identity(4002)}});
  host_.ini["cboss/Enabled"] = "1";
  host_.ini["cboss/DisallowResetGames"] = "1";
  auto gate = Start(true);
  gate->RunPass();
  // Flags 0 mark reset-games use and 0x100 do not, so only Resetter is warned, with a single chat.
  gate->HandleDatagram(Heartbeat("3.1.6.4434", 1, 0), From(4001));
  gate->HandleDatagram(Heartbeat("3.1.6.4434", 1, 0x100), From(4002));
  gate->RunPass();
  EXPECT_TRUE(host_.Logged("CB: Warning: Resetter"));
  ASSERT_EQ(host_.chats.size(), 1u);
  EXPECT_EQ(host_.chats[0].text, "[CB] Resetgames usage enabled");
  // The mark follows the latest packet.
  gate->HandleDatagram(Heartbeat("3.1.6.4434", 2, 0x100), From(4001));
  gate->RunPass();
  EXPECT_EQ(host_.chats.size(), 1u);
}

TEST_F(SentryGate, PlayersComeAndGoWithTheGame) {
  host_.Game({{"A", Identity(4001)}, {"B", "not an identity"}});
  auto gate = Start(true);
  gate->RunPass();
  EXPECT_EQ(gate->Players().size(), 1u);  // B has no key: no connection record either
  host_.Game({});
  gate->RunPass();
  EXPECT_TRUE(gate->Players().empty());
  // An unreadable game yields no players either.
  host_.games[100].readable = false;
  gate->RunPass();
  EXPECT_TRUE(gate->Players().empty());
}

TEST_F(SentryGate, NobodyIsWarnedWhileThePortCannotBeBound) {
  int busy = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = platform::IPv4Endpoint(INADDR_ANY, 0);
  // The busy socket holds the port on all addresses, so the gate cannot bind it.
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  options_.port = testing::PortOf(busy);
  host_.Game({{"Silent", Identity(4001)}});
  host_.ini["cboss/Enabled"] = "1";
  auto gate = Start(true);
  EXPECT_FALSE(gate->ListenerBound());
  // While the port is unbound nobody is warned or punted, and the failure is logged once across
  // all 21 passes.
  PassesUntil(*gate, 0, 200);
  EXPECT_TRUE(host_.chats.empty());
  EXPECT_TRUE(host_.commands.empty());
  EXPECT_EQ(host_.Count("CB: Unable to listen on UDP port"), 1);
  ::close(busy);
  PassesUntil(*gate, 210, 260);
  EXPECT_TRUE(gate->ListenerBound());
  EXPECT_TRUE(host_.Logged("CB: Listening on UDP port"));
  EXPECT_TRUE(host_.chats.empty());  // a fresh grace time from the bind on
  // The port was bound at the pass at 210 s, so the player is warned 60 s later, at 270.
  PassesUntil(*gate, 270, 270);
  EXPECT_EQ(host_.chats.size(), 1u);
}

TEST_F(SentryGate, ThePacketListIsBounded) {
  host_.Game({{"A", Identity(4001)}});
  auto gate = Start(true);
  std::string beat = Heartbeat("3.1.6.4434", 1);
  // All the datagrams arrive before a pass; the ten beyond kMaxPackets are dropped and counted.
  for (size_t i = 0; i < kMaxPackets + 10; ++i) gate->HandleDatagram(beat, From(4001));
  gate->RunPass();
  EXPECT_TRUE(host_.Logged("CB: 10 packets dropped: the packet list was full."));
}

}  // namespace
}  // namespace rp::sentry
