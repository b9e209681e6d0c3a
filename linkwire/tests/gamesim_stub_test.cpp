// The stub inside the testbed's game: a hosting Stormline 2 posts its status, writes players.txt,
// reports to the DEM lobby, broadcasts its game cycles and sends heartbeats; a joined client sends
// heartbeats to its server's port 7122; a modified skin ends the game with a category 2 report.
// The receivers are sockets of this test on 127.0.0.2 and 127.0.0.3 (ports overridden), so tests
// run in parallel.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/process_memory.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitCBOSPacketIntf.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp::linkwire {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Listener {
  // Binding to port 0 on the given loopback address lets the system pick the port. When the bind
  // fails, fd is negative and port stays 0. The destructor closes only a descriptor that was
  // opened.
  explicit Listener(const char* ip) : fd(testing::BindLoopbackUdp(0, ip)), port(fd >= 0 ? testing::PortOf(fd) : 0) {}
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  // The next datagram, or empty after timeoutMs.
  std::string Next(int timeoutMs) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }
  // The first datagram that satisfies `want`, within timeoutMs.
  template <class F>
  std::string WaitFor(F want, int timeoutMs) const {
    // Pulls datagrams in 200 ms slices and discards any that `want` rejects, so non-matching
    // traffic is consumed, not kept. The last slice can overrun timeoutMs by up to 200 ms.
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
      const std::string d = Next(200);
      if (!d.empty() && want(d)) return d;
    }
    return {};
  }
  int fd;
  int port;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WaitForText(const std::string& path, const std::string& text, int timeoutMs = 20000) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string content = Read(path);
    // On timeout it returns the last content instead of failing, so each caller checks the text
    // itself or uses the call only to wait. It rereads the file every 100 ms.
    if (content.find(text) != std::string::npos || Clock::now() >= until) return content;
    usleep(100 * 1000);
  }
}

// A Stormline 2 folder: the game, the stub, corewire, the ini and an archive without skins.
std::string GameFolder(const std::string& name, const std::string& ini) {
  // The trailing "/" on both folders lets the file names below be appended directly.
  const std::string dir = testing::ScratchDir(name) + "/";
  const std::string bin = testing::BinDir() + "/";
  // gamesim runs under the game's file name zarn2.exe.
  fs::copy_file(bin + "gamesim", dir + "zarn2.exe");
  fs::copy_file(bin + "linkwire.so", dir + "linkwire.so");
  fs::copy_file(bin + "corewire.so", dir + "corewire.so");
  platform::WriteFileAtomic(dir + "linkwire.ini", ini);
  // An archive must be present, since the skin scan throws when zarn2.pff is missing, as
  // skin_check_test shows.
  platform::WriteFileAtomic(dir + "zarn2.pff", testing::BuildArchive({{"map.bms", "x"}}));
  return dir;
}

// Each test gets five fresh listeners. SetUp publishes their ports through environment variables
// before any game is started.
class GamesimStub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    probe_ = testing::BindLoopbackUdp(0, "127.0.0.2");
    if (probe_ >= 0) close(probe_);
  }
  void SetUp() override {
    // The listeners were already constructed by now, with fd -1 where binding failed, so skipping
    // here avoids using them.
    if (probe_ < 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    setenv("RALLYPOINT_LINKWIRE_SECOND_MS", "50", 1);
    setenv("RALLYPOINT_LINKWIRE_STATS_PORT", std::to_string(stats.port).c_str(), 1);
    setenv("RALLYPOINT_LINKWIRE_CENTRAL_PORT", std::to_string(central.port).c_str(), 1);
    setenv("RALLYPOINT_LINKWIRE_SERVER_PORT", std::to_string(sentry.port).c_str(), 1);
  }
  std::string Ini(bool acp, const std::string& extra = "") const {
    return "[Host]\r\nServer=127.0.0.2\r\nSquadCode=5\r\nMultiSend=2\r\nAcpEnabled=" + std::string(acp ? "1" : "0") +
           "\r\nDEM.Enabled=1\r\nDEM.Server=127.0.0.2\r\nDEM.Port=" + std::to_string(dem.port) + "\r\n" + extra;
  }
  static int probe_;
  // sink only serves as the --status-to target of the games; no test reads it.
  Listener stats{"127.0.0.2"}, central{"127.0.0.2"}, dem{"127.0.0.2"}, sentry{"127.0.0.3"}, sink{"127.0.0.1"};
};
int GamesimStub::probe_ = -1;

// The result is always checked by the callers for its kind or status before its payload is used.
TCBOSDecoded Decode(const std::string& datagram) { return DecodeMessage(datagram, TCBOSClock::System()); }

bool IsHeartbeat(const std::string& d) { return Decode(d).kind == TCBOSKind::Heartbeat; }

TEST_F(GamesimStub, HostPostsReportsAndBeatsAndAJoinedClientBeatsToItsServer) {
  platform::Desktop desktop;
  // The message id and the queue are set up before the host starts, ahead of the broadcasts waited
  // for below.
  const uint32_t cycleMessage = desktop.RegisterWindowMessage("Vantrel_Zarn23_Message");
  desktop.QueueFd();

  const std::string hostDir = GameFolder("host", Ini(false, "AcpOldEnabled=1\r\n"));
  // --game-seconds 2 ends a game every 2 s, and the broadcasts below are counted on those ends.
  // The two bots become the two player items of the post.
  platform::Process host = platform::Process::Start(
      {hostDir + "zarn2.exe", "/S", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0", "--name",
       "Stub Test", "--bots", "Red Fox,Hawk", "--status-to", "127.0.0.1:" + std::to_string(sink.port),
       "--status-seconds", "1", "--game-seconds", "2"},
      hostDir);
  WaitForText(hostDir + "gamesim.ports", "net=");
  const std::string ports = Read(hostDir + "gamesim.ports");
  // atoi reads the digits after each key and stops at the first non-digit. A net port of 0 means
  // gamesim reported none, and its log is shown.
  const int queryPort = std::atoi(ports.substr(ports.find("query=") + 6).c_str());
  const int netPort = std::atoi(ports.substr(ports.find("net=") + 4).c_str());
  ASSERT_GT(netPort, 0) << Read(hostDir + "gamesim.log");

  // Posts from the game's own port, each sent three times.
  const std::string post = stats.WaitFor([](const std::string& d) { return d.find(" _p") != std::string::npos; }, 20000);
  ASSERT_FALSE(post.empty()) << Read(hostDir + "linkwire.log");
  EXPECT_NE(post.find("zarnstatus name=Stub+Test"), std::string::npos) << post;
  EXPECT_NE(post.find(" game_mode=0 squad_code=5"), std::string::npos) << post;
  // b: and r: are the prefixes TeamPrefix gives teams 1 and 2, and "+" replaces the blank in "Red
  // Fox".
  EXPECT_NE(post.find(" _p0=b:Red+Fox _p1=r:Hawk"), std::string::npos) << post;
  // This ini has no AuthCode, so the post carries no auth_code item.
  EXPECT_EQ(post.find(" auth_code="), std::string::npos);
  // The next two datagrams are the MultiSend repeats, byte for byte the same as the first.
  EXPECT_EQ(stats.Next(2000), post);
  EXPECT_EQ(stats.Next(2000), post);
  // The bot's line has a single blank in the address field, the same as PlayersFileLine writes for
  // an identity that is no address.
  EXPECT_NE(WaitForText(hostDir + "players.txt", "Red Fox").find("\t \tRed Fox"), std::string::npos);
  // The DEM lobby hears of the hosted game.
  const std::string demBeat = dem.Next(10000);
  // rfind with position 0 tests that the datagram starts with this prefix. The fields are split by
  // \x01, as BuildDemDatagram builds them.
  EXPECT_EQ(demBeat.rfind("heartbeat\tsv\x01Stub Test\x01gt\x01", 0), 0u) << demBeat;
  EXPECT_NE(demBeat.find("\x01" "dv\x01" "CB/3.1.6.0"), std::string::npos) << demBeat;
  // The host's heartbeats reach the central server only.
  const TCBOSDecoded beat = Decode(central.WaitFor(IsHeartbeat, 20000));
  ASSERT_EQ(beat.status, TCBOSStatus::Ok);
  const TCBOSItems items = ParseCBOSItems(beat.payload);
  EXPECT_EQ(items.serverName, "Stub+Test");
  EXPECT_EQ(items.Value("gm"), "0");
  EXPECT_EQ(items.Value("nv"), "3.1.6.0");
  // ui is only checked for length 32, the length MachineIdText produces.
  EXPECT_EQ(items.Value("ui").size(), 32u);
  // sn keeps the blank, while serverName carries it escaped as "+".
  EXPECT_EQ(items.Value("sn"), "Stub Test");
  // Every game cycle (here every 2 s, at each game end) is broadcast with the game's process id.
  bool broadcast = false;
  // Waits up to 10 s, 500 ms per message, and skips any message but the registered one with wParam
  // 1 and the host's process id as lParam.
  for (auto until = Clock::now() + std::chrono::seconds(10); !broadcast && Clock::now() < until;) {
    const auto message = desktop.WaitMessage(500);
    broadcast = message && message->message == cycleMessage && message->wParam == 1 &&
                message->lParam == int32_t(host.Id());
  }
  EXPECT_TRUE(broadcast);

  // A client that joined through 127.0.0.3 beats to that address's port 7122 too.
  const std::string clientDir = GameFolder("client", Ini(true));
  // 8848 zero bytes with the name "Blue Jay" at offset 12, written at the path GameRow(0) gives
  // for the player file.
  std::string playerFile(8848, '\0');
  std::memcpy(playerFile.data() + 12, "Blue Jay", 8);
  platform::WriteFileAtomic(clientDir + GameRow(0).playerFile.str(), playerFile);
  const std::string nk = EncodeGridmoorKey("127.0.0.3:" + std::to_string(queryPort), 0);
  // The key sits in the page title between "NK=" and "&CK=&".
  platform::WriteFileAtomic(clientDir + "startup.htm", "<HTML><HEAD><TITLE>[NK=" + nk + "&CK=&]</TITLE></HEAD></HTML>");
  platform::Process client = platform::Process::Start(
      {clientDir + "zarn2.exe", "--net-port", "0", "--join-net-port", std::to_string(netPort)}, clientDir);
  const TCBOSDecoded clientBeat = Decode(sentry.WaitFor(IsHeartbeat, 20000));
  ASSERT_EQ(clientBeat.status, TCBOSStatus::Ok) << Read(clientDir + "gamesim.log");
  const TCBOSItems clientItems = ParseCBOSItems(clientBeat.payload);
  // gn holds the address taken from the join key.
  EXPECT_EQ(clientItems.Value("gn"), "127.0.0.3");
  EXPECT_EQ(clientItems.serverName, "Stub+Test");
  // The command patch byte: a host lets players reset games, a client without AllowResetGames not.
  const platform::ProcessMemory hostMemory(host.Id()), clientMemory(client.Id());
  EXPECT_EQ(hostMemory.ReadBytes(0x4B4574, 1), "r");
  std::string clientPatch;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until; usleep(100 * 1000)) {
    // Polled every 100 ms for up to 10 s until the client's byte holds zero.
    if ((clientPatch = clientMemory.ReadBytes(0x4B4574, 1)) == std::string(1, '\0')) break;
  }
  EXPECT_EQ(clientPatch, std::string(1, '\0'));
  // The old anti-cheat patch tags the advertised game type; the value reset takes the zoom back to 0.
  EXPECT_EQ(hostMemory.ReadBytes(0x67CD60, 15), std::string("DM++~2NO+CHEAT\0", 15));
  const int32_t cheated = 99;
  // 99 is simply a nonzero value written into the host's field. The loop below polls every 100 ms
  // for up to 10 s until all four bytes read zero.
  hostMemory.Write(0x67CE20, &cheated, sizeof cheated);
  std::string zoom;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until; usleep(100 * 1000)) {
    if ((zoom = hostMemory.ReadBytes(0x67CE20, 4)) == std::string(4, '\0')) break;
  }
  EXPECT_EQ(zoom, std::string(4, '\0'));
  // Both games must be ended explicitly, since neither exits by itself here.
  client.Terminate(0);
  host.Terminate(0);
  EXPECT_TRUE(fs::exists(hostDir + "linkwire.log"));
}

TEST_F(GamesimStub, AModifiedSkinEndsTheGameWithACategory2Report) {
  const std::string dir = GameFolder("skin", Ini(false));
  // The lower-case name is still matched. As a forbidden table entry, it logs both sizes as
  // 4294967295 in the line checked below.
  platform::WriteFileAtomic(dir + "zghost.3di", "a ghost skin");
  // The script appends its first two arguments, joined by "|", as one line of box.txt beside it.
  // Each box therefore adds one line with its title and text.
  platform::WriteFileAtomic(dir + "box.sh", "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$(dirname \"$0\")/box.txt\"\n");
  chmod((dir + "box.sh").c_str(), 0755);
  setenv("RALLYPOINT_MESSAGEBOX", (dir + "box.sh").c_str(), 1);
  platform::Process game = platform::Process::Start(
      {dir + "zarn2.exe", "/S", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0", "--name", "Skins"}, dir);
  // Unset right after the start, so games started later in this process do not get the script.
  // This game was started with it set.
  unsetenv("RALLYPOINT_MESSAGEBOX");
  const TCBOSDecoded report =
      Decode(central.WaitFor([](const std::string& d) { return Decode(d).kind == TCBOSKind::DetectionReport; }, 30000));
  ASSERT_EQ(report.status, TCBOSStatus::Ok) << Read(dir + "linkwire.log");
  const TCBOSItems items = ParseCBOSItems(report.payload);
  EXPECT_EQ(items.Value("cb"), "2");
  // 8005 is the id the log line below shows for ZGHOST.3DI.
  EXPECT_EQ(items.Value("ci"), "8005");
  // The game must end by itself within 10 s, with exit code 0.
  EXPECT_EQ(game.Wait(10000), platform::WaitResult::Ready);
  EXPECT_EQ(game.ExitCode(), 0u);
  EXPECT_NE(Read(dir + "linkwire.log").find(": skin/8005/ZGHOST.3DI/4294967295/4294967295/0/0/no/yes"),
            std::string::npos);
  const std::string box = Read(dir + "box.txt");
  EXPECT_EQ(box.rfind("Rallypoint Cheat Blocker|Modified player skins have been detected", 0), 0u) << box;
  // Each box writes exactly one line, so counting "\n" counts the boxes.
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 1) << "one box per process";
}

TEST_F(GamesimStub, ATamperedStubShowsTheBoxAndEndsTheGameWithAModifiedStubReport) {
  const std::string dir = GameFolder("tampered", Ini(false));
  // A digest behind the marker that the code does not have.
  std::string stub = Read(dir + "linkwire.so");
  // The marker text is 16 characters long, so marker + 16 is where the digest bytes begin.
  const size_t marker = stub.find("RPSTUBDIGEST-v1:");
  ASSERT_NE(marker, std::string::npos);
  stub.replace(marker + 16, 16, std::string(16, '\x11'));
  // Written over the copied stub before the game is started, so the game loads the changed file.
  platform::WriteFileAtomic(dir + "linkwire.so", stub);
  platform::WriteFileAtomic(dir + "box.sh", "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$(dirname \"$0\")/box.txt\"\n");
  chmod((dir + "box.sh").c_str(), 0755);
  setenv("RALLYPOINT_MESSAGEBOX", (dir + "box.sh").c_str(), 1);
  platform::Process game = platform::Process::Start(
      {dir + "zarn2.exe", "/S", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0"}, dir);
  unsetenv("RALLYPOINT_MESSAGEBOX");
  const TCBOSDecoded report =
      Decode(central.WaitFor([](const std::string& d) { return Decode(d).kind == TCBOSKind::DetectionReport; }, 30000));
  ASSERT_EQ(report.status, TCBOSStatus::Ok) << Read(dir + "linkwire.log");
  const TCBOSItems items = ParseCBOSItems(report.payload);
  EXPECT_EQ(items.Value("cb"), "0");
  EXPECT_EQ(items.Value("ci"), "8499");
  // tn only has to be present; its value is not checked.
  EXPECT_FALSE(items.Value("tn").empty());
  EXPECT_EQ(game.Wait(10000), platform::WaitResult::Ready);
  EXPECT_EQ(game.ExitCode(), 0u);
  EXPECT_NE(Read(dir + "box.txt").find("Rallypoint Cheat Blocker|A modified game file was found."), std::string::npos);
}

TEST_F(GamesimStub, AKnownTrainerWindowEndsTheGameWithATrainerReport) {
  platform::Desktop desktop;
  // The window exists for the whole life of the game and is destroyed only after the game has
  // ended.
  const platform::HWND trainer = desktop.CreateWindow("TrainerClass", "Zarn Trainer +12", false);
  const std::string dir = GameFolder("trainer", Ini(false));
  platform::Process game = platform::Process::Start(
      {dir + "zarn2.exe", "/S", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0"}, dir);
  const TCBOSDecoded report =
      Decode(central.WaitFor([](const std::string& d) { return Decode(d).kind == TCBOSKind::DetectionReport; }, 30000));
  ASSERT_EQ(report.status, TCBOSStatus::Ok) << Read(dir + "linkwire.log");
  EXPECT_EQ(ParseCBOSItems(report.payload).Value("cb"), "3");
  EXPECT_EQ(game.Wait(10000), platform::WaitResult::Ready);
  EXPECT_EQ(game.ExitCode(), 0u);
  desktop.DestroyWindow(trainer);
}

TEST_F(GamesimStub, TheAlternateBuildIsReadFromItsOwnFieldsAndHasNoDemReport) {
  const std::string dir = GameFolder("alternate", Ini(false));
  platform::Process game = platform::Process::Start(
      {dir + "zarn2.exe", "/S", "--alternate", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0", "--name",
       "Alt Game", "--status-to", "127.0.0.1:" + std::to_string(sink.port), "--status-seconds", "1"},
      dir);
  const TCBOSDecoded beat = Decode(central.WaitFor(IsHeartbeat, 20000));
  ASSERT_EQ(beat.status, TCBOSStatus::Ok) << Read(dir + "linkwire.log");
  EXPECT_EQ(ParseCBOSItems(beat.payload).serverName, "Alt+Game");
  // Posts still reach stats within 5 s, while the DEM listener hears nothing for 1 s, even though
  // the ini sets DEM.Enabled=1.
  EXPECT_FALSE(stats.Next(5000).empty());
  EXPECT_TRUE(dem.Next(1000).empty());
  game.Terminate(0);
}

}  // namespace
}  // namespace rp::linkwire
