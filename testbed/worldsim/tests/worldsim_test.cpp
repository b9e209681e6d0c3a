/*
 * Tests the world simulator from outside. The GLB writer's bytes are walked by hand. A
 * WorldServices fixture on OS-chosen ports serves HTTP pages and UDP receivers, which are queried
 * through an HTTP client and single datagrams. The built worldsim program is also spawned to check
 * port reporting, shutdown on SIGTERM and its error messages.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"
#include "shared/unitGridmoorGLB.h"
#include "testbed/worldsim/glb_writer.h"
#include "testbed/worldsim/world_model.h"
#include "testbed/worldsim/world_services.h"

using namespace rp::testbed;

namespace {

// Reads four bytes in host order at pos and advances pos. The GLB tests rely on a little-endian
// host to match PutInt.
int32_t ReadInt(const std::string& s, size_t& pos) {
  int32_t v;
  std::memcpy(&v, s.data() + pos, 4);
  pos += 4;
  return v;
}

// Sends one datagram to 127.0.0.1:port and waits up to a second for an answer.
std::string Exchange(int port, const std::string& data, bool wantReply) {
  return rp::testing::UdpExchange(port, data, wantReply, 1000);
}

// Polls every 20 ms, up to 200 times (about four seconds), until the file exists and contains the
// needle. It returns "" if that never happens.
std::string WaitForFile(const std::string& path, const std::string& needle) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(path)) {
      std::string text = rp::platform::ReadFileBytes(path);
      if (text.find(needle) != std::string::npos) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = rp::testing::ScratchDir("world");
    WorldOptions o;
    // Port 0 lets the OS choose each port. Tests read the bound ones back through Port().
    o.httpPort = 0;
    for (const auto& r : Receivers()) o.udpPorts[r.name] = 0;
    o.outDir = out_;
    // One server per lobby page, which the page-numbering test depends on.
    o.pageSize = 1;
    o.servers = DefaultServers();
    world_ = std::make_unique<WorldServices>(o);
    world_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", world_->Port("http"));
  }
  std::string out_;
  std::unique_ptr<WorldServices> world_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace

// Server a is in group 2 and b in group 3, so groups 0 and 1 are written as empty DATA chunks,
// giving four in all. Only a has players, so exactly one PLYR chunk follows.
TEST(Glb, FileCarriesStringTableGroupsRecordsAndPlayers) {
  GlbServer a{7, "10.1.2.3", 17479, 2, 2, {{"hostname", "Air"}, {"gametype", "DM"}}, {"Pilot", "Gunner"}};
  GlbServer b{9, "10.1.2.4", 17480, 0, 3, {{"hostname", "Sea"}}, {}};
  std::string glb = BuildGlb({a, b});
  ASSERT_EQ(glb.substr(0, 4), "GLB ");
  size_t pos = 4;
  // The header length (4) says how many bytes to skip before the string table.
  int32_t skip = ReadInt(glb, pos);
  pos += static_cast<size_t>(skip);
  pos += 4;  // table tag
  int32_t len = ReadInt(glb, pos);
  // Two distinct names: hostname and gametype.
  EXPECT_EQ(ReadInt(glb, pos), 2);
  EXPECT_EQ(glb.substr(pos, 9), std::string("hostname\0", 9));
  // The name count was already read, so only len - 4 bytes of names remain.
  pos += static_cast<size_t>(len - 4);
  int groups = 0;
  while (glb.substr(pos, 4) == "DATA") {
    pos += 4;
    int32_t chunkLen = ReadInt(glb, pos);
    // The third chunk, group 2, holds server a.
    if (groups == 2) {
      EXPECT_EQ(ReadInt(glb, pos), 2);  // fields
      EXPECT_EQ(ReadInt(glb, pos), 1);  // records
      // Skips the zero int and the two field indices 0 and 1.
      ReadInt(glb, pos);
      ReadInt(glb, pos);
      ReadInt(glb, pos);
      EXPECT_EQ(ReadInt(glb, pos), 7);
      EXPECT_EQ(static_cast<uint32_t>(ReadInt(glb, pos)), 0x0302010Au);
      EXPECT_EQ(ReadInt(glb, pos), (2 << 16) | 17479);
      EXPECT_EQ(glb.substr(pos, 7), std::string("Air\0DM\0", 7));
      // 32 bytes of this chunk were already read: five ints (20) plus rid, ip and packed data
      // (12). The value strings were only peeked, not consumed.
      pos += static_cast<size_t>(chunkLen) - 32;
    } else {
      pos += static_cast<size_t>(chunkLen);
    }
    ++groups;
  }
  EXPECT_EQ(groups, 4);
  ASSERT_EQ(glb.substr(pos, 4), "PLYR");
  // Skips the PLYR tag and its length.
  pos += 8;
  EXPECT_EQ(ReadInt(glb, pos), 7);
  EXPECT_EQ(ReadInt(glb, pos), 2);
  EXPECT_EQ(glb.substr(pos, 13), std::string("Pilot\0Gunner\0", 13));
  EXPECT_EQ(glb.substr(glb.size() - 4), "XXXX");
}

TEST(ServerList, BadLinesAreNamed) {
  // A row with only four tab-separated fields must be rejected.
  EXPECT_THROW(ParseServerList("0\tpub\t1\t1.2.3.4:5\n"), std::runtime_error);
  try {
    ParseServerList("# c\n9\tpub\t1\t1.2.3.4:5\tn\tDM\t1\t2\tUS\tm.bms\tyes\n");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos);
  }
}

TEST_F(WorldTest, LobbyPagesAreNumberedAndRowsCarryJoinLinksWithRid) {
  std::string path = UrlPath(rp::GameLobbyUrl(0, false));
  auto first = client_->Get(path.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("?RID=1001\">Alpha Base</A>"), std::string::npos);
  // With two public servers at one per page, page 1 links to page 2, and page 3 is 404.
  EXPECT_NE(first->body.find(">2</A>"), std::string::npos);  // page-size 1, two public servers
  auto second = client_->Get((path + "?page=2").c_str());
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find("RID=1002"), std::string::npos);
  EXPECT_EQ(client_->Get((path + "?page=3").c_str())->status, 404);
  // Later games list the mission and skins: seven cells.
  auto iv = client_->Get(UrlPath(rp::GameLobbyUrl(1, false)).c_str());
  EXPECT_NE(iv->body.find("<TD>ridge.bms</TD>"), std::string::npos);
  EXPECT_NE(iv->body.find("rid=2001"), std::string::npos);
}

TEST_F(WorldTest, JoinPageAnswersWithTheServersKey) {
  auto res = client_->Get("/ZARN2QQJOIN8Q.HTM?RID=1001");
  ASSERT_TRUE(res);
  std::string nk = rp::EncodeGridmoorKey("127.0.0.1:3568", 0);
  EXPECT_NE(res->body.find("[NK=" + nk + "&CK=ck1001&]"), std::string::npos);
  EXPECT_EQ(client_->Get("/ZARN2QQJOIN8Q.HTM?RID=555")->status, 404);
}

TEST_F(WorldTest, DuskrotorRouteServesWhatTheClientsDownloadReads) {
  // The client's own route: lobby page, marker, join prefix, GLB download, reader, XML, lookup.
  std::string base = "http://127.0.0.1:" + std::to_string(world_->Port("http"));
  std::string glbFile = out_ + "/dsrd.glb";
  // Downloads the GLB named by the game-3 lobby page and returns the join link prefix found there.
  std::string prefix = rp::DownloadServerList(base + UrlPath(rp::GameLobbyUrl(3, false)), glbFile);
  EXPECT_EQ(prefix, base + "/dsrjoin.htm?rid=");
  rp::TGlbReader reader(glbFile);
  // After this call the test expects the public entry in group 1 and the private one in group 2.
  reader.ShiftGroups();
  const auto& items = reader.Servers().Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->rid, 4001);
  EXPECT_EQ(items[0]->ip, "127.0.0.1");
  EXPECT_EQ(items[0]->data1, 17479);
  EXPECT_EQ(items[0]->group, 1);  // public games
  EXPECT_EQ(items[1]->group, 2);  // private games
  EXPECT_EQ(items[0]->Value("hostname"), "Duskrotor Air");
  EXPECT_EQ(items[0]->players, (std::vector<std::string>{"Pilot", "Gunner"}));
  reader.WriteXml(out_ + "/" + rp::kDownloadedServersFile);
  // Looks up the server by its encoded address among the downloaded servers and expects the join
  // prefix plus its rid.
  std::string link = rp::FindDownloadedServer(rp::EncodeGridmoorKey("127.0.0.1:17479", 3), 3, out_ + "/", prefix);
  EXPECT_EQ(link, prefix + "4001");
  auto join = client_->Get(UrlPath(link).c_str() + std::string("?rid=4001"));
  ASSERT_TRUE(join);
  EXPECT_NE(join->body.find("[NK=" + rp::EncodeGridmoorKey("127.0.0.1:17479", 3)), std::string::npos);
}

TEST_F(WorldTest, LocatorVersionBrandingAndUpdateDocuments) {
  auto where = client_->Get("/rallydesk_where.xml");
  ASSERT_TRUE(where);
  EXPECT_NE(where->body.find("<where address=\"127.0.0.1:" + std::to_string(world_->Port("http")) + "\""), std::string::npos);
  EXPECT_NE(where->body.find("version=\"/_zarnpad/version.xml\""), std::string::npos);
  EXPECT_NE(client_->Get("/_zarnpad/version.xml?m=0&v=1.0.0.5")->body.find("build=\"100\""), std::string::npos);
  EXPECT_NE(client_->Get("/_zarnpad/branding.xml")->body.find("<icon image="), std::string::npos);
  EXPECT_NE(client_->Get("/_zarnpad/cbversion.txt")->body.find("[check]\r\nlinkwire.so="), std::string::npos);
  // An encoded "../" in a file path must not escape the files area.
  EXPECT_EQ(client_->Get("/_zarnpad/files/..%2fports.txt")->status, 404);
  auto table = client_->Get("/_zarnpad/zarnpadcfg.bin");
  // The table's size is checked exactly, and it must carry the lobby URL on this run's HTTP port.
  ASSERT_EQ(table->body.size(), 10u + 6u * 1228u);
  EXPECT_NE(table->body.find("http://127.0.0.1:" + std::to_string(world_->Port("http")) + "/ZARN2QQLOBBY8Q.HTM"),
            std::string::npos);
}

TEST_F(WorldTest, ReceiversRecordDatagramsAndAnswerWhereTheServiceDoes) {
  // The stats receiver writes datagrams to stats.log. Only the log is checked, since no reply is
  // wanted.
  Exchange(world_->Port("stats"), "Z2STAT name=Alpha", false);
  EXPECT_NE(WaitForFile(out_ + "/stats.log", "Z2STAT name=Alpha"), "");

  // Two bytes 0xFF 0x00 followed by text. The reply must start with 0xFF and contain '!'.
  std::string test = std::string("\xFF\x00", 2) + "0123!2026-01-01 10:00";
  std::string reply = Exchange(world_->Port("cheatblocker"), test, true);
  ASSERT_GE(reply.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(reply[0]), 0xFF);
  EXPECT_NE(reply.find('!'), std::string::npos);

  // A 52-byte usage record: a 16-byte address text, a time byte at offset 16 and state 1 at offset
  // 20.
  std::string record(52, '\0');
  std::memcpy(record.data(), "0a000001:1f40\0\0\0", 16);
  record[16] = 0x44;  // record time
  record[20] = 1;     // state sent
  std::string ack = Exchange(world_->Port("usage"), MakePlainFrame(record), true);
  std::string msg;
  ASSERT_TRUE(OpenPlainFrame(ack, msg));
  // The 30-byte acknowledgement echoes the address at offset 4 and the time at 24, and reports
  // state 2 at 28.
  ASSERT_EQ(msg.size(), 30u);
  EXPECT_EQ(static_cast<uint8_t>(msg[0]), 0x60);
  EXPECT_EQ(static_cast<uint8_t>(msg[1]), 0x10);
  EXPECT_EQ(msg.substr(4, 16), record.substr(0, 16));
  EXPECT_EQ(msg[24], 0x44);
  EXPECT_EQ(msg[28], 2);

  Exchange(world_->Port("presence"), std::string("\xCE\xFA\0\0\x05\0\0\0\x09\0\0\0", 12), false);
  // The presence log writes raw bytes as \x escapes, so the needle is searched for in that form.
  EXPECT_NE(WaitForFile(out_ + "/presence.log", "\\xCE\\xFA"), "");
}

// Spawns the real binary, reads its HTTP port from ports.txt, then checks that SIGTERM ends it
// with exit status 0.
TEST(WorldsimProgram, StartsOnFreePortsWritesThemAndStopsOnTerm) {
  std::string out = rp::testing::ScratchDir("program");
  std::string bin = rp::testing::BinDir() + "/worldsim";
  std::vector<std::string> args = {bin, "--any-ports", "--out", out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Waits until the file holds the chatdir= entry, then takes the http= line from the same text.
  std::string ports = WaitForFile(out + "/ports.txt", "chatdir=");
  ASSERT_NE(ports, "");
  int http = 0;
  for (const auto& line : rp::platform::SplitLines(ports))
    if (line.rfind("http=", 0) == 0) http = std::stoi(line.substr(5));
  httplib::Client c("127.0.0.1", http);
  auto res = c.Get("/rallydesk_where.xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorldsimProgram, BadOptionsAndBusyPortsGiveClearErrors) {
  std::string bin = rp::testing::BinDir() + "/worldsim";
  std::string out = rp::testing::ScratchDir("errors");
  // A port that is taken: bind one first.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string busy = std::to_string(ntohs(a.sin_port));
  struct Case {
    std::string args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"--http-port abc", "Not a port or number: abc"},
      {"--bogus", "Unknown option: --bogus"},
      {"--servers " + out + "/missing.txt", "missing.txt"},
      {"--any-ports --stats-port " + busy + " --out " + out, "Unable to bind the stats receiver"},
  };
  for (const auto& c : cases) {
    // Output and errors go to one file, so each case's message can be searched for.
    std::string cmd = bin + " " + c.args + " > " + out + "/err.txt 2>&1";
    int status = std::system(cmd.c_str());
    // Every bad option, missing file or busy port must end with exit status 1.
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.args;
    EXPECT_NE(rp::platform::ReadFileBytes(out + "/err.txt").find(c.message), std::string::npos) << c.args;
  }
  // The port is released only after all cases have run.
  close(fd);
  // --help succeeds and lists --any-ports.
  EXPECT_EQ(WEXITSTATUS(std::system((bin + " --help > " + out + "/help.txt").c_str())), 0);
  EXPECT_NE(rp::platform::ReadFileBytes(out + "/help.txt").find("--any-ports"), std::string::npos);
}
