/*
 * Drives the testbed's world script as a shell command and checks what it leaves behind. The first
 * test brings a world up on free ports and reads the ports and folders it publishes in world.env.
 * It queries each game server's player count over UDP, follows the lobby's join page, runs a
 * client that joins a server, then brings the world down and checks that every recorded process
 * has exited. The second test runs a world in a network namespace of its own on the fixed ports
 * and checks the ports and logs left in its folders. Each verb's output lands in a file that is
 * printed when an assertion fails.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"

namespace {

// std::system returns a wait status, not an exit code, so it is unpacked here; a shell killed by a
// signal gives -1, which no assertion in this file accepts.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The script is taken from RALLYPOINT_SOURCE when that is set, else from the source tree compiled
// in. All output goes to "<dir>-<verb>.out", e.g. ".../world-up.out", which the up assertion
// prints on failure.
std::string World(const std::string& dir, const std::string& verb, const std::string& extra = "") {
  const char* src = std::getenv("RALLYPOINT_SOURCE");
  return std::string(src ? src : RP_SOURCE_DIR) + "/testbed/world " + verb + " " + extra + " --dir " + dir + " --bin " +
         rp::testing::BinDir() + " > " + dir + "-" + verb + ".out 2>&1";
}

// Sends the game's own status query packet to the port and turns the reply into a player count; an
// empty reply (nothing answered) gives -1.
int PlayersOf(int game, int port) {
  const auto& row = rp::GameRow(game);
  std::string query(reinterpret_cast<const char*>(row.queryPacket), static_cast<size_t>(row.queryLength));
  std::string reply = rp::testing::UdpExchange(port, query);
  if (reply.empty()) return -1;
  // Pads short replies with zeros to at least 512 bytes and never truncates, so the fixed offsets
  // read below stay inside the buffer whatever the reply length.
  reply.resize(std::max<size_t>(reply.size(), 512), '\0');
  const auto* buf = reinterpret_cast<const unsigned char*>(reply.data());
  // The reply layout is chosen by the game's table row: a 264-byte layout is read from fixed byte
  // positions, and any other layout from a 32-bit count at byte 40, read in host byte order.
  if (row.replyLength == 264) return ((buf[20] & 0xFE) | ((buf[2] >> 0) & 1)) - (buf[252] ? 1 : 0);
  int32_t count;
  std::memcpy(&count, buf + 40, 4);
  return count - 1;
}

}  // namespace

TEST(WorldScript, UpStartsServicesAndGameServersAndDownLeavesNothingRunning) {
  std::string dir = rp::testing::ScratchDir("world");
  ASSERT_EQ(Shell(World(dir, "up", "--any-ports")), 0) << rp::platform::ReadFileBytes(dir + "-up.out");
  std::map<std::string, std::string> env;
  // Lines without '=' are skipped; only the first '=' splits, so a value may itself contain '='.
  for (const auto& line : rp::platform::SplitLines(rp::platform::ReadFileBytes(dir + "/world.env"))) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(Shell(World(dir, "status")), 0);

  // Game servers with their players, answering on their own ports.
  EXPECT_EQ(PlayersOf(0, std::stoi(env["WORLD_GAME0_QUERY_PORT"])), 3);
  EXPECT_EQ(PlayersOf(1, std::stoi(env["WORLD_GAME1_QUERY_PORT"])), 2);
  EXPECT_EQ(PlayersOf(2, std::stoi(env["WORLD_GAME2_QUERY_PORT"])), 4);
  EXPECT_EQ(PlayersOf(3, std::stoi(env["WORLD_GAME3_QUERY_PORT"])), 2);
  // The games are installed where the suite looks for them.
  rp::ResetInstallDirCache();
  // The trailing delimiter is stripped because the value in world.env carries none.
  EXPECT_EQ(rp::platform::ExcludeTrailingDelimiter(rp::GameInstallDir(1)), env["WORLD_GAME1_DIR"]);

  // The lobby lists them, and its join page leads to the running server.
  httplib::Client web("127.0.0.1", std::stoi(env["WORLD_PORT_HTTP"]));
  auto lobby = web.Get("/ZARN2QQLOBBY8Q.HTM");
  ASSERT_TRUE(lobby);
  EXPECT_NE(lobby->body.find("Local zarn2"), std::string::npos);
  auto join = web.Get("/ZARN2QQJOIN8Q.HTM?RID=1001");
  ASSERT_TRUE(join);
  // The join page must carry the key encoded from game 0's query address for game 0, which is what
  // a client decodes to find the server.
  EXPECT_NE(join->body.find("[NK=" + rp::EncodeGridmoorKey("127.0.0.1:" + env["WORLD_GAME0_QUERY_PORT"], 0)),
            std::string::npos);

  // A Duskrotor client led by its start page to the service's join page joins the world's server,
  // and the server reports the new player to the usage receiver.
  std::string client = rp::testing::ScratchDir("dsrclient");
  // The client gets a folder of its own holding the program, the network library and a start page
  // that redirects to the service's join page for rid 1004.
  std::filesystem::copy_file(rp::testing::BinDir() + "/gamesim", client + "/zarndsr.exe");
  std::filesystem::copy_file(rp::testing::BinDir() + "/corewire.so", client + "/corewire.so");
  rp::platform::WriteFileAtomic(client + "/startup.htm", "<HTML><HEAD>\r\n   <META http-equiv=\"refresh\" CONTENT=2;URL=\"" +
                                                            env["WORLD_HTTP"] + "/dsrjoin.htm?rid=1004\">\r\n</HEAD></HTML>\r\n");
  // The trailing '&' backgrounds the client so Shell returns at once, and "echo $!" saves the
  // client's process id for the kill below.
  std::string cmd = client + "/zarndsr.exe /S /NOSKINS --net-port 0 --join-net-port " + env["WORLD_GAME3_NET_PORT"] +
                    " > /dev/null 2>&1 & echo $! > " + client + "/pid";
  ASSERT_EQ(Shell(cmd), 0);
  // Polls every 20 ms for up to 400 tries (about 8 seconds) until the file exists and contains the
  // text; false on timeout, without failing the test by itself.
  auto waitFor = [](const std::string& path, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (std::filesystem::exists(path) && rp::platform::ReadFileBytes(path).find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  };
  EXPECT_TRUE(waitFor(client + "/gamesim.log", "JOINED SERVER 127.0.0.1:" + env["WORLD_GAME3_NET_PORT"]));
  EXPECT_TRUE(waitFor(env["WORLD_GAME3_DIR"] + "/gamesim.log", "Player"));
  EXPECT_TRUE(waitFor(dir + "/services/usage.log", "127.0.0.1"));
  // Hosting games send their status packets through the network library to the game list.
  EXPECT_TRUE(waitFor(dir + "/services/gamelist.log", "zarnstatus name=Local+zarnrkn type=S&D Players = 4"));
  // The pid saved by the shell identifies the backgrounded client, which is not one of the world's
  // own processes.
  pid_t clientPid = static_cast<pid_t>(std::stoi(rp::platform::ReadFileBytes(client + "/pid")));
  kill(clientPid, SIGTERM);
  // SIGTERM must lead the client to log EXIT, i.e. shut down in order rather than be killed
  // outright.
  EXPECT_TRUE(waitFor(client + "/gamesim.log", "EXIT"));

  std::vector<pid_t> pids;
  for (const auto& line : rp::platform::SplitLines(rp::platform::ReadFileBytes(dir + "/pids")))
    pids.push_back(static_cast<pid_t>(std::stoi(line.substr(line.find(' ') + 1))));
  // The world records five processes; a different count means up started more or fewer than this
  // test accounts for.
  EXPECT_EQ(pids.size(), 5u);
  EXPECT_EQ(Shell(World(dir, "down")), 0);
  // After down the test expects the status verb to exit with 3, not 0 as it did while running.
  EXPECT_EQ(Shell(World(dir, "status")), 3);
  for (pid_t pid : pids) {
    // Our children are zombies until reaped here; anything else would still be running.
    std::string stat = std::filesystem::exists("/proc/" + std::to_string(pid) + "/status")
                           ? rp::platform::ReadFileBytes("/proc/" + std::to_string(pid) + "/status")
                           : "State:\tZ";
    EXPECT_NE(stat.find("State:\tZ"), std::string::npos) << pid;
  }
}

// The fixed ports would clash with anything else on the host, so the whole up/status/down sequence
// runs in a private network namespace and the test skips where unshare is unavailable.
TEST(WorldScript, WithoutAnyPortsTheUsualPortsAreUsed) {
  // The usual ports are fixed, so this world runs in a network namespace of its own.
  if (Shell("unshare --net true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  std::string dir = rp::testing::ScratchDir("fixed");
  const char* src = std::getenv("RALLYPOINT_SOURCE");
  std::string world = std::string(src ? src : RP_SOURCE_DIR) + "/testbed/world";
  // The cheat-blocker stubs in the games post and beat to the real ports 7113 and 7120 here; their
  // timers run ten times faster so the first heartbeat arrives within seconds.
  std::string waitBeat = "for i in $(seq 1 150); do grep -q decoded " + dir +
                         "/services/cheatblocker.log 2>/dev/null && break; sleep 0.2; done";
  // A new network namespace starts with loopback down, so it is raised before up. The loop in
  // waitBeat ends with sleep's exit status even when no beat arrives, so the chain still goes on
  // to status and down; the beat itself is checked afterwards.
  std::string script = "ip link set lo up && export RALLYPOINT_LINKWIRE_SECOND_MS=100 && " + world + " up --dir " + dir +
                       " --bin " + rp::testing::BinDir() + " && " + waitBeat + " && " + world + " status --dir " + dir +
                       " && " + world + " down --dir " + dir;
  // The script sits inside single quotes for sh -c, so it must contain none itself; the
  // namespace's output goes to "<dir>.out", printed on failure.
  ASSERT_EQ(Shell("unshare --net sh -c '" + script + "' > " + dir + ".out 2>&1"), 0)
      << rp::platform::ReadFileBytes(dir + ".out");
  std::string ports = rp::platform::ReadFileBytes(dir + "/services/ports.txt");
  for (const char* p : {"http=8080", "stats=7113", "cheatblocker=7120", "usage=2827", "presence=7114", "dem=5035", "chatdir=7117"})
    EXPECT_NE(ports.find(p), std::string::npos) << p;
  // The query and net ports must appear on consecutive lines in this order for the search to
  // match.
  EXPECT_NE(rp::platform::ReadFileBytes(dir + "/games/zarn2/gamesim.ports").find("query=3568\nnet=3874"), std::string::npos);
  EXPECT_NE(rp::platform::ReadFileBytes(dir + "/games/zarndsr/gamesim.ports").find("query=17479"), std::string::npos);
  // Down removes the pids file, so its absence shows the world was taken down.
  EXPECT_FALSE(std::filesystem::exists(dir + "/pids"));
  // These checks need the linkwire library; a build without it skips them instead of failing.
  if (std::filesystem::exists(rp::testing::BinDir() + "/linkwire.so")) {
    EXPECT_NE(rp::platform::ReadFileBytes(dir + "/services/stats.log").find(" game_mode=0 squad_code=100 _p"),
              std::string::npos);
    EXPECT_NE(rp::platform::ReadFileBytes(dir + "/services/cheatblocker.log").find("decoded\tstatus=0 version="),
              std::string::npos);
    for (const char* game : {"zarn2", "zarniv", "zarnrkn"}) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/games/" + game + "/players.txt")) << game;
      EXPECT_TRUE(std::filesystem::exists(dir + "/games/" + game + "/linkwire.log")) << game;
    }
    // The zarndsr game must not get linkwire.so in its folder, unlike the three games checked
    // above.
    EXPECT_FALSE(std::filesystem::exists(dir + "/games/zarndsr/linkwire.so"));
  }
}
