// The gate end to end: a headless commandpost loads kmxSentry.so beside it; a gamesim server on
// corewire.so and two gamesim clients, one silent and one sending 3.1.6.4434 heartbeats from its
// network library's socket; the query as rallydesk sends it. Timings scaled: a second is 100 ms.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "commandpost/password_hash.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/sendkeys.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) { return fs::exists(path) ? platform::ReadFileBytes(path) : ""; }

bool WaitFor(const std::string& path, const std::string& needle, int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    if (Read(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string PortLine(const std::string& file, const std::string& key) {
  for (const auto& line : platform::SplitLines(Read(file)))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

struct Child {
  pid_t pid = 0;
  void Spawn(std::vector<std::string> args, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

uint16_t FreeUdpPort() {
  int fd = testing::BindLoopbackUdp(0, "0.0.0.0");
  uint16_t port = testing::PortOf(fd);
  ::close(fd);
  return port;
}

TEST(SentryEndToEnd, SilentClientIsWarnedAndPuntedWhileTheHeartbeatClientStays) {
  const uint16_t sentryPort = FreeUdpPort();
  ::setenv("RALLYPOINT_SENTRY_PORT", std::to_string(sentryPort).c_str(), 1);
  ::setenv("RALLYPOINT_SENTRY_SECOND_MS", "100", 1);
  ::setenv("COMMANDPOST_WAIT_PERCENT", "20", 1);

  // The game server.
  std::string game = testing::ScratchDir("server");
  fs::copy_file(testing::BinDir() + "/gamesim", game + "/zarn2.exe");
  fs::copy_file(testing::BinDir() + "/corewire.so", game + "/corewire.so");
  platform::WriteFileAtomic(game + "/zarn2.cfg", "server_name = Sentry Test\r\ngamesim_bots = Bot One\r\n");
  Child server;
  server.Spawn({game + "/zarn2.exe", "/S", "--query-port", "0", "--net-port", "0", "--start-keys", ""}, game + "/out.txt");
  ASSERT_TRUE(WaitFor(game + "/gamesim.ports", "pid=", 10000)) << Read(game + "/gamesim.log");
  std::string queryPort = PortLine(game + "/gamesim.ports", "query"), netPort = PortLine(game + "/gamesim.ports", "net");

  // commandpost with the module beside it.
  std::string host = testing::ScratchDir("host");
  platform::WriteFileAtomic(host + "/commandpost.ini",
                            "[Config]\r\nCommandKey=`\r\n[Users]\r\nadmin=" + HashPassword("pw", 1000) +
                                ",21\r\n[cboss]\r\nEnabled=1\r\nCheatPackets=2\r\n");
  Child post;
  post.Spawn({testing::BinDir() + "/commandpost", "--headless", "--dir", host, "--listen", "127.0.0.1", "--port", "0", "--no-web",
              "--port-file", host + "/port", "--module-dir", testing::BinDir()},
             host + "/out.txt");
  ASSERT_TRUE(WaitFor(host + "/commandpost.log", "EXTENSION: kmxSentry.so, ", 10000)) << Read(host + "/out.txt");

  // Two clients.
  auto client = [&](const std::string& name, std::vector<std::string> extra, Child& c, bool stub = false) {
    std::string dir = testing::ScratchDir(name);
    fs::copy_file(testing::BinDir() + "/gamesim", dir + "/zarn2.exe");
    fs::copy_file(testing::BinDir() + "/corewire.so", dir + "/corewire.so");
    // The real stub sends nothing to 127.0.0.1: its client joins the server at 127.0.0.2.
    std::string address = "127.0.0.1:";
    if (stub) {
      fs::copy_file(testing::BinDir() + "/linkwire.so", dir + "/linkwire.so");
      platform::WriteFileAtomic(dir + "/linkwire.ini", "[Host]\r\nServer=127.0.0.1\r\nAcpEnabled=1\r\n");
      address = "127.0.0.2:";
    }
    Child make;
    make.Spawn({dir + "/zarn2.exe", "--make-client", address + queryPort, "--player", name}, dir + "/out.txt");
    ::waitpid(make.pid, nullptr, 0);
    make.pid = 0;
    std::vector<std::string> args = {dir + "/zarn2.exe", "--net-port", "0", "--join-net-port", netPort};
    args.insert(args.end(), extra.begin(), extra.end());
    c.Spawn(args, dir + "/out.txt");
    return dir;
  };
  Child silent, good, stubbed;
  std::string silentDir = client("Silent", {}, silent);
  std::string goodDir = client("Good", {"--cb-heartbeat", "0.5", "--cb-port", std::to_string(sentryPort)}, good);
  std::string stubDir;
  if (fs::exists(testing::BinDir() + "/linkwire.so")) {
    // The stub's heartbeats come every 19 passes of 2 s: about a second at a fortieth, well within
    // the gate's 6 s of grace even on a loaded machine.
    ::setenv("RALLYPOINT_LINKWIRE_SERVER_PORT", std::to_string(sentryPort).c_str(), 1);
    ::setenv("RALLYPOINT_LINKWIRE_SECOND_MS", "25", 1);
    stubDir = client("Stubbed", {}, stubbed, true);
    ASSERT_TRUE(WaitFor(stubDir + "/gamesim.log", "JOINED SERVER", 10000)) << Read(stubDir + "/gamesim.log");
  }
  ASSERT_TRUE(WaitFor(silentDir + "/gamesim.log", "JOINED SERVER", 10000)) << Read(silentDir + "/gamesim.log");
  ASSERT_TRUE(WaitFor(goodDir + "/gamesim.log", "CB HEARTBEATS 3.1.6.4434 to 127.0.0.1:" + std::to_string(sentryPort), 10000))
      << Read(goodDir + "/gamesim.log");

  // The query as rallydesk sends it.
  TRallypointStats entry;
  entry.address = "127.0.0.1:" + queryPort;
  entry.gameIndex = 0;
  entry.serverName = "sentry test";
  QueryCheatBlocker(entry, sentryPort);
  EXPECT_EQ(entry.cbState, 1) << entry.statusText;
  EXPECT_EQ(entry.cbVersion, "3.1.6.0");

  // Warned (6-7 scaled seconds after first seen), then punted 6 scaled seconds later.
  const std::string gameLog = game + "/gamesim.log", postLog = host + "/commandpost.log";
  EXPECT_TRUE(WaitFor(gameLog, "CHAT all: [CB] This server requires the use of Cheat Blocker.", 30000)) << Read(gameLog);
  EXPECT_TRUE(WaitFor(gameLog, "PUNTED", 30000)) << Read(gameLog);
  EXPECT_TRUE(WaitFor(postLog, "CB: Warning: Silent", 1000)) << Read(postLog);
  EXPECT_TRUE(WaitFor(postLog, "CB: Punting: Silent", 1000)) << Read(postLog);
  // Silent left; Good was never warned nor punted.
  for (const auto& line : platform::SplitLines(Read(gameLog))) {
    if (line.find("PUNTED") != std::string::npos) {
      EXPECT_NE(line.find(" Silent"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(Read(postLog).find("Warning: Good"), std::string::npos);
  if (!stubDir.empty()) {
    // The real stub's heartbeats keep its player in too.
    EXPECT_EQ(Read(postLog).find("Warning: Stubbed"), std::string::npos) << Read(postLog);
    EXPECT_TRUE(::kill(stubbed.pid, 0) == 0) << Read(stubDir + "/gamesim.log");
  }

  // A detection report typed into the heartbeat client's console lands in cheatlog.log.
  platform::Desktop desk;
  platform::HWND goodWindow = 0;
  for (const auto& w : desk.EnumWindows())
    if (w.pid == good.pid && w.className == "KVGAMECLASS") goodWindow = w.handle;
  ASSERT_NE(goodWindow, 0u);
  ASSERT_TRUE(platform::TypeText(desk, goodWindow, "`cbreport 0 8501\r"));
  EXPECT_TRUE(WaitFor(host + "/cheatlog.log", "/Sentry Test: Modified game binary used (8501)[exe crc].", 10000))
      << Read(postLog);
  EXPECT_TRUE(WaitFor(goodDir + "/gamesim.log", "CB REPORT 0 8501", 1000));
  EXPECT_TRUE(fs::exists(host + "/cbwarning.txt"));
}

TEST(SentryEndToEnd, TheDemoOnPort7122InANetworkNamespace) {
  // The gate's own port and rallydesk's query to it, in a network namespace of their own.
  if (std::system("unshare --net true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  std::string dir = testing::ScratchDir("demo");
  std::string build = fs::path(testing::BinDir()).parent_path().string();
  const char* src = std::getenv("RALLYPOINT_SOURCE");
  std::string root = src ? src : ".";
  // The demo joins a world that runs, and leaves it as it found it (its clients gone).
  std::string world = root + "/testbed/world";
  std::string inner = "ip link set lo up && " + world + " up --any-ports && bash " + root + "/scripts/sentry-demo " + build +
                      "; rc=$?; echo clients left: $(grep -c ^client- " + dir + "/world/pids); " + world + " down; exit $rc";
  std::string cmd = "RALLYPOINT_WORLD=" + dir + "/world RALLYPOINT_BIN=" + testing::BinDir() + " SENTRY_DEMO_DIR=" + dir +
                    "/host unshare --net sh -c '" + inner + "' > " + dir + "/out.txt 2>&1";
  int rc = std::system(cmd.c_str());
  std::string out = Read(dir + "/out.txt");
  ASSERT_EQ(rc, 0) << out;
  for (const char* text : {"EXTENSION: kmxSentry.so, ", "Cheat Blocker is required (3.1.6.0)", "world: Silent joined Local zarn2",
                           "CB: Warning: Silent", "CB: Punting: Silent", "Modified game binary used (8501)[exe crc].",
                           "CHAT all: [CB] ", "Faithful is still on the server; Silent was punted.", "clients left: 0"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  EXPECT_FALSE(fs::exists(dir + "/world/pids"));  // the world is down again
}

}  // namespace
}  // namespace rp
