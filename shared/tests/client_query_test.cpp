// Status queries against live loopback responders, and the decoding of both reply layouts.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/query_progress.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

using testing::Behaviour;
using testing::LongReply;
using testing::ServerInfo;
using testing::ShortReply;
using testing::UdpResponder;

// With game index 0, replies come back packed and must go through UnpackLowBits before decoding.
constexpr int32_t kShortGame = 0;  // 264-byte replies with the low-bit step
constexpr int32_t kLongGame = 3;   // 288-byte replies

// Query settings are process-wide. Each test shortens the timeouts so that silent responders
// settle quickly.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TQuerySettings s;
    s.sendTimeoutMs = 200;
    s.recvTimeoutMs = 300;
    SetQuerySettings(s);
  }
  // nk is derived from the address and game. The bulk query keys replies by it, so two spellings
  // of one address share an nk.
  static TRallypointStats Entry(const std::string& address, int32_t game = kShortGame) {
    TRallypointStats e;
    e.gameIndex = game;
    e.address = address;
    e.nk = EncodeGridmoorKey(address, game);
    return e;
  }
};

TEST_F(QueryTest, ShortLayoutDecodesAfterTheLowBitStep) {
  struct Case {
    ServerInfo info;
    int players, maximum;
  };
  ServerInfo dedicated;
  // A dedicated server decodes one lower in both counts: 8/9 gives 7/8. The listen server below
  // keeps 5/16.
  dedicated.players = 8, dedicated.maximum = 9, dedicated.dedicated = true;
  ServerInfo listen;
  // The explicit length keeps the 0x01 and 0x7F bytes inside the seven-byte name.
  listen.players = 5, listen.maximum = 16, listen.password = true, listen.name = std::string("Al\x01pha\x7F", 7);
  for (const Case& c : {Case{dedicated, 7, 8}, Case{listen, 5, 16}}) {
    std::string reply = ShortReply(c.info);
    // The short layout is decoded only after this unpacking step. Decoding the packed bytes would
    // read the wrong values.
    UnpackLowBits(reply);
    TRallypointStats e;
    e.gameIndex = kShortGame;
    DecodeStatusReply(reply, e);
    EXPECT_EQ(e.playerCount, c.players);
    EXPECT_EQ(e.playerMaximum, c.maximum);
    EXPECT_EQ(e.dedicated, c.info.dedicated);
    EXPECT_EQ(e.password, c.info.password);
    EXPECT_EQ(e.gameType, 2);
    EXPECT_EQ(e.version, "1.2.3");
  }
  // The game index is left at its default here. Only the name filtering is checked.
  std::string reply = ShortReply(listen);
  UnpackLowBits(reply);
  TRallypointStats e;
  DecodeStatusReply(reply, e);
  EXPECT_EQ(e.serverName, "Alpha");  // control characters and 127 are dropped
}

TEST_F(QueryTest, LongLayoutMapsPlayModesAndCountsDedicatedServers) {
  // Pairs of play mode sent and game type decoded. An unknown mode such as 42 decodes to 0.
  const std::pair<int, int> modes[] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {6, 7}, {7, 5}, {42, 0}};
  for (auto [code, type] : modes) {
    ServerInfo info;
    info.gameType = code;
    info.dedicated = true;
    info.password = true;
    TRallypointStats e;
    e.gameIndex = kLongGame;
    DecodeStatusReply(LongReply(info), e);
    EXPECT_EQ(e.gameType, type) << "play mode " << code;
    EXPECT_EQ(e.playerCount, 2);
    EXPECT_EQ(e.playerMaximum, 15);
    EXPECT_TRUE(e.password);
    EXPECT_EQ(e.version, "1.2.3.4");
    EXPECT_EQ(e.serverName, "Test Server");
  }
}

// Counts near the integer limits stay counts: no negative numbers and no wrap when a dedicated
// server's counts are lowered.
TEST_F(QueryTest, LongLayoutCountsAreClamped) {
  // Each case writes raw values into the reply and states the counts expected after clamping.
  const struct {
    int32_t maximum, count;
    bool dedicated;
    int32_t wantMaximum, wantCount;
  } cases[] = {
      {INT32_MIN, INT32_MIN, true, 0, 0},   {INT32_MAX, INT32_MAX, false, INT32_MAX, INT32_MAX},
      {INT32_MAX, INT32_MAX, true, INT32_MAX - 1, INT32_MAX - 1}, {-5, 0, true, 0, 0},
      {0, -1, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::string reply = LongReply(ServerInfo{});
    // The maximum, the count and the dedicated flag sit at byte offsets 36, 40 and 272 of the long
    // reply.
    testing::PutI32(reply, 36, c.maximum);
    testing::PutI32(reply, 40, c.count);
    testing::PutI32(reply, 272, c.dedicated ? 1 : 0);
    TRallypointStats e;
    e.gameIndex = kLongGame;
    DecodeStatusReply(reply, e);
    EXPECT_EQ(e.playerMaximum, c.wantMaximum) << c.maximum;
    EXPECT_EQ(e.playerCount, c.wantCount) << c.count;
  }
}

TEST_F(QueryTest, SingleQueryFillsTheEntryFromALiveServer) {
  ServerInfo info;
  info.name = "Live One";
  UdpResponder server(ShortReply(info));
  TRallypointStats e = Entry(server.Address());
  // A successful query clears any earlier status text.
  e.statusText = "old";
  QueryServer(e);
  EXPECT_TRUE(e.current);
  EXPECT_EQ(e.statusText, "");
  EXPECT_EQ(e.serverName, "Live One");
  EXPECT_EQ(e.playerCount, 3);
  EXPECT_GE(e.ping, 0);
  // After a single query the previous query time equals the new one.
  EXPECT_EQ(e.previousQueryTime, e.queryTime);
  ASSERT_EQ(server.Queries().size(), 1u);
  const TGameDefinition& row = GameRow(kShortGame);
  // The packet sent is the first 24 bytes of the game row's query packet.
  EXPECT_EQ(server.Queries()[0], std::string(reinterpret_cast<const char*>(row.queryPacket), 24));
}

TEST_F(QueryTest, SingleQueryOfASilentServerRecordsTheReceiveError) {
  // With no reply, the receive fails. The status text holds the error code followed by a message.
  UdpResponder server("", Behaviour::Silent);
  TRallypointStats e = Entry(server.Address());
  QueryServer(e);
  EXPECT_FALSE(e.current);
  EXPECT_EQ(e.statusText, "10060: unable able to receive.");
}

TEST_F(QueryTest, SingleQueryListensOnlyToTheQueriedHost) {
  ServerInfo info;
  info.name = "Moved";
  // The reply comes from the queried host but from a different port, and a single query accepts
  // it.
  UdpResponder otherPort(ShortReply(info), Behaviour::FromOtherPort);
  TRallypointStats e = Entry(otherPort.Address());
  QueryServer(e);
  EXPECT_TRUE(e.current);  // the same host answering from another port is still the server
  EXPECT_EQ(e.serverName, "Moved");

  // A reply from any other host is ignored, so the query times out as if the server were silent.
  UdpResponder otherHost(ShortReply(info), Behaviour::FromOtherHost);
  TRallypointStats f = Entry(otherHost.Address());
  QueryServer(f);
  EXPECT_FALSE(f.current);
  EXPECT_EQ(f.statusText, "10060: unable able to receive.");
}

TEST_F(QueryTest, BulkQuerySettlesEveryEntry) {
  ServerInfo a, b, late;
  a.name = "Twice";
  b.name = "Long";
  late.name = "Late";
  UdpResponder twice(ShortReply(a), Behaviour::Twice);
  // The late responder answers after the others. It must still be waited for once the duplicate
  // reply has arrived.
  UdpResponder lateOne(ShortReply(late), Behaviour::Answer, 100);
  UdpResponder silent("", Behaviour::Silent);
  UdpResponder otherPort(ShortReply(a), Behaviour::FromOtherPort);
  // Five entries, with the last one disabled so that it is never queried.
  std::vector<TRallypointStats> entries = {Entry(twice.Address()), Entry(lateOne.Address()), Entry(silent.Address()),
                                           Entry(otherPort.Address()), Entry("127.0.0.1:9")};
  entries[4].enabled = false;
  std::vector<std::pair<size_t, size_t>> progress;
  {
    // The callback is installed only for the scope's lifetime. It receives the number answered and
    // the number asked.
    TQueryProgressScope scope([&](size_t answered, size_t asked) { progress.emplace_back(answered, asked); });
    QueryServers(entries);
  }

  // Told once per answer (not for the duplicate), of the four enabled entries.
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 4}, {2, 4}}));
  EXPECT_TRUE(entries[0].current);
  EXPECT_EQ(entries[0].serverName, "Twice");
  // The duplicate reply did not count for the late server, which is still waited for.
  EXPECT_TRUE(entries[1].current);
  EXPECT_EQ(entries[1].serverName, "Late");
  EXPECT_EQ(entries[1].statusText, "");
  // In the bulk query the silent server and the other-port reply both settle as "Did not respond."
  // with ping 0, unlike a single query.
  for (size_t i : {2u, 3u}) {
    EXPECT_FALSE(entries[i].current) << i;
    EXPECT_EQ(entries[i].statusText, "Did not respond.") << i;
    EXPECT_EQ(entries[i].ping, 0) << i;
  }
  EXPECT_EQ(entries[4].statusText, "Disabled.");
  // Every entry ends marked answered, whether it succeeded, failed or was skipped.
  for (const auto& e : entries) EXPECT_TRUE(e.answered);
  // Without the resend setting, each server is asked only once.
  EXPECT_EQ(otherPort.Queries().size(), 1u);
}

TEST_F(QueryTest, AServerListedTwiceSettlesBothEntries) {
  ServerInfo info;
  info.name = "Both";
  info.players = 8, info.maximum = 9, info.dedicated = true;
  UdpResponder server(ShortReply(info));
  // Two spellings of one address give one nk.
  std::string spaced = server.Address();
  // Spaces around the colon still parse to the same host and port, and so to the same nk.
  spaced.replace(spaced.find(':'), 1, " : ");
  std::vector<TRallypointStats> entries = {Entry(server.Address()), Entry(spaced)};
  ASSERT_EQ(entries[0].nk, entries[1].nk);
  QueryServers(entries);
  for (const auto& e : entries) {
    EXPECT_TRUE(e.current);
    EXPECT_EQ(e.statusText, "");
    EXPECT_EQ(e.serverName, "Both");
    // One reply serves both entries. Its 8/9 became 7/8 exactly once, so the unpack step was not
    // applied to the same bytes twice.
    EXPECT_EQ(e.playerCount, 7);  // the low-bit step ran once on the shared reply
    EXPECT_EQ(e.playerMaximum, 8);
  }
}

// A loopback port nobody listens on.
std::string ClosedAddress() {
  // Binding and then closing leaves a loopback port with no listener, so a query there returns an
  // error rather than silence.
  int fd = testing::BindLoopbackUdp();
  uint16_t port = testing::PortOf(fd);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(port);
}

TEST_F(QueryTest, UnreachablePortsAreSettledWithTheirError) {
  UdpResponder plain(ShortReply(ServerInfo{}), Behaviour::Answer, 50);
  std::vector<TRallypointStats> entries = {Entry(ClosedAddress()), Entry(plain.Address())};
  QueryServers(entries);
  // In the bulk query the status is the bare error code. The single query below appends the
  // receive message to it.
  EXPECT_EQ(entries[0].statusText, "10054");
  EXPECT_FALSE(entries[0].current);
  EXPECT_EQ(entries[0].ping, 0);
  EXPECT_TRUE(entries[1].current);

  TRallypointStats single = Entry(ClosedAddress());
  QueryServer(single);
  EXPECT_EQ(single.statusText, "10054: unable able to receive.");
}

TEST_F(QueryTest, BulkQueryOfLongLayoutServers) {
  ServerInfo info;
  info.gameType = 6;
  UdpResponder server(LongReply(info));
  std::vector<TRallypointStats> entries = {Entry(server.Address(), kLongGame)};
  QueryServers(entries);
  EXPECT_TRUE(entries[0].current);
  // Play mode 6 in the long layout decodes to game type 7, matching the mode table tested above.
  EXPECT_EQ(entries[0].gameType, 7);
}

TEST_F(QueryTest, OptionalResendReachesServersThatMissedTheFirstQuery) {
  for (bool resend : {false, true}) {
    // Starts from the current settings so that the shortened timeouts from SetUp are kept.
    TQuerySettings s = QuerySettings();
    s.resendSilent = resend;
    s.sendIntervalMs = 5;
    SetQuerySettings(s);
    // This responder ignores the first query, so only a resend can reach it.
    UdpResponder shy(ShortReply(ServerInfo{}), Behaviour::IgnoreFirst);
    UdpResponder plain(ShortReply(ServerInfo{}));
    std::vector<TRallypointStats> entries = {Entry(shy.Address()), Entry(plain.Address())};
    QueryServers(entries);
    EXPECT_EQ(entries[0].current, resend);
    EXPECT_EQ(entries[0].statusText, resend ? "" : "Did not respond.");
    EXPECT_TRUE(entries[1].current);
    // With resend on, the shy server is asked twice. The plain one answered the first time and is
    // not asked again.
    EXPECT_EQ(shy.Queries().size(), resend ? 2u : 1u);
    EXPECT_EQ(plain.Queries().size(), 1u);
  }
}

TEST_F(QueryTest, SettingsComeFromTheMachineRegistry) {
  // The defaults apply before any registry values are written, whatever SetQuerySettings stored.
  EXPECT_EQ(ReadQuerySettings().recvTimeoutMs, 1750);
  EXPECT_FALSE(ReadQuerySettings().resendSilent);
  platform::Registry reg(platform::Hive::LocalMachine);
  // The client's key is opened in the machine hive and created if absent.
  ASSERT_TRUE(reg.OpenKey(kClientRegistryKey, true));
  reg.WriteInteger("UdpSendTimeout", 111);
  reg.WriteInteger("UdpRecvTimeout", 222);
  reg.WriteInteger("UdpSendInterval", 3);
  reg.WriteInteger("UdpResendSilent", 1);
  TQuerySettings s = ReadQuerySettings();
  EXPECT_EQ(s.sendTimeoutMs, 111);
  EXPECT_EQ(s.recvTimeoutMs, 222);
  EXPECT_EQ(s.sendIntervalMs, 3);
  EXPECT_TRUE(s.resendSilent);
}

TEST(XPathLiteralTest, QuotesInValuesCannotChangeTheQuery) {
  TXmlDocument doc;
  ASSERT_TRUE(doc.LoadText("<r><s name=\"a&quot;b\"/><s name=\"c'd\"/><s name=\"e&quot;f'g\"/><s name=\"x\"/></r>"));
  // The names hold a double quote, a single quote, both, and neither. Each must select exactly its
  // own element.
  for (const std::string name : {"a\"b", "c'd", "e\"f'g", "x"}) {
    auto nodes = XPathSelect(doc.Root(), "s[@name=" + XPathLiteral(name) + "]");
    ASSERT_EQ(nodes.size(), 1u) << name;
    EXPECT_EQ(GetAttr(nodes[0], "name"), name);
  }
  // A value that would close the literal and add an always-true test is taken as one literal
  // string, so it matches nothing.
  EXPECT_TRUE(XPathSelect(doc.Root(), "s[@name=" + XPathLiteral("x\" or \"1\"=\"1") + "]").empty());
}

}  // namespace
}  // namespace rp
