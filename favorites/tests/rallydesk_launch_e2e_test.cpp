// Joining and links end to end against a local world (testbed/world): the terminal mode makes the
// testbed game join a world server with the configured password and typed keys; a running window
// receives a link sent by another client and adds its server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

struct ShellRun {
  int code = -1;
  std::string output;
};

// Output goes through a file: a game the command starts keeps its output open after it ends.
ShellRun Shell(const std::string& command) {
  static int count = 0;
  std::string out = std::string(std::getenv("RALLYPOINT_HOME")) + "/shell-" + std::to_string(++count) + ".out";
  ShellRun r;
  int status = std::system(("( " + command + " ) > '" + out + "' 2>&1").c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = platform::FileExists(out) ? platform::ReadFileBytes(out) : std::string();
  return r;
}

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string FileText(const std::string& path) {
  return platform::FileExists(path) ? platform::ReadFileBytes(path) : std::string();
}

// One world for the whole program: its servers and services, a client folder and a client game.
class LaunchWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = rp::testing::ScratchDir("launch");
    std::string src = std::getenv("RALLYPOINT_SOURCE");
    ShellRun up = Shell(src + "/testbed/world up --any-ports --dir " + root_ + "/world --bin " + rp::testing::BinDir());
    ASSERT_EQ(up.code, 0) << up.output;
    for (const auto& line : platform::SplitLines(platform::ReadFileBytes(root_ + "/world/world.env"))) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The client in its own folder, with the game table the world hands out.
    client_ = root_ + "/client/";
    fs::create_directories(client_);
    for (const char* f : {"rallydesk", "dsrpage.xsl", "linkwire.so", "corewire.so"})
      if (fs::exists(rp::testing::BinDir() + "/" + f)) fs::copy_file(rp::testing::BinDir() + "/" + f, client_ + f);
    THttpResponse table = HttpGet(env_["WORLD_GAME_TABLE_URL"]);
    ASSERT_EQ(table.status, 200);
    platform::WriteFileAtomic(client_ + "zarnpadcfg.bin", table.body);
    // The player's game: installed in its own folder, joining the world's servers on their ports.
    game_ = root_ + "/game/";
    fs::create_directories(game_);
    fs::copy_file(rp::testing::BinDir() + "/gamesim", game_ + "zarniv.exe");
    fs::copy_file(rp::testing::BinDir() + "/corewire.so", game_ + "corewire.so");
    ASSERT_EQ(Shell(game_ + "zarniv.exe --install").code, 0);
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(kClientRegistryKey, true));
    reg.WriteInteger("UdpRecvTimeout", 500);
  }
  static void TearDownTestSuite() {
    std::string src = std::getenv("RALLYPOINT_SOURCE");
    Shell(src + "/testbed/world down --dir " + root_ + "/world");
  }
  void SetUp() override {
    // A fresh favorites file and game configuration per test, with short join delays.
    fs::remove(client_ + "zarn3fav.xml");
    ShellRun lists = Rallydesk("zarn3 --lists");
    ASSERT_EQ(lists.code, 0) << lists.output;
    std::string fav = platform::ReadFileBytes(client_ + "zarn3fav.xml");
    for (auto [from, to] : std::map<std::string, std::string>{{"join-start-delay=\"7\"", "join-start-delay=\"1\""},
                                                               {"join-key-delay=\"4\"", "join-key-delay=\"0\""},
                                                               {"join-close-delay=\"15\"", "join-close-delay=\"0\""},
                                                               {"game-password=\"\"", "game-password=\"sesame\""}})
      fav.replace(fav.find(from), from.size(), to);
    platform::WriteFileAtomic(client_ + "zarn3fav.xml", fav);
    platform::WriteFileAtomic(game_ + "zarniv.cfg", "game_password   = \"\"\r\nplayer_index    = 2\r\n"
                                                    "gamesim_join_net_port = " + env_["WORLD_GAME1_NET_PORT"] + "\r\n"
                                                    // any free port: other tests' games may hold the default
                                                    "gamesim_net_port = 0\r\n");
    fs::remove(game_ + "gamesim.log");
  }
  // Without input the program reads the end of input at once (a question is cancelled).
  static ShellRun Rallydesk(const std::string& args, const std::optional<std::string>& input = {}) {
    if (!input) return Shell("'" + client_ + "rallydesk' " + args + " < /dev/null");
    return Shell("'" + client_ + "rallydesk' " + args + " <<'EOF'\n" + *input + "\nEOF\n");
  }
  // The game the join started ends by its pid, which its log names.
  static void StopClientGame() {
    std::string log = FileText(game_ + "gamesim.log");
    size_t at = log.find("client pid ");
    if (at == std::string::npos) return;
    pid_t pid = platform::StrToIntDef(log.substr(at + 11, log.find('\n', at) - at - 11), 0);
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  static std::string ServerAddress() { return "127.0.0.1:" + env_["WORLD_GAME1_QUERY_PORT"]; }

  static inline std::string root_, client_, game_;
  static inline std::map<std::string, std::string> env_;
};

TEST_F(LaunchWorld, TerminalJoinMakesTheGameJoinWithThePasswordAndTheKeys) {
  ShellRun join = Rallydesk("zarn3 --join " + ServerAddress());
  ASSERT_EQ(join.code, 0) << join.output;
  EXPECT_NE(join.output.find("Joined Local zarniv (" + ServerAddress() + ")"), std::string::npos) << join.output;
  ASSERT_TRUE(WaitFor([&] { return FileText(game_ + "gamesim.log").find("KEY A") != std::string::npos; }))
      << FileText(game_ + "gamesim.log");
  std::string log = FileText(game_ + "gamesim.log");
  EXPECT_NE(log.find("START Stormline Ironveil client"), std::string::npos) << log;
  EXPECT_NE(log.find("JOINED SERVER 127.0.0.1:" + env_["WORLD_GAME1_NET_PORT"]), std::string::npos) << log;
  EXPECT_NE(log.find("CONFIG game_password = sesame"), std::string::npos) << log;
  EXPECT_LT(log.find("KEY N"), log.find("KEY A"));  // the row's keys, in order
  // The configuration got the join lines; the next start of the game shows the list.
  std::string cfg = FileText(game_ + "zarniv.cfg");
  EXPECT_NE(cfg.find("player_index    = 0"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("no_anim          = 1"), std::string::npos) << cfg;
  EXPECT_NE(FileText(game_ + "startup.htm").find("1Default.htm"), std::string::npos);
  StopClientGame();
}

TEST_F(LaunchWorld, ToolPluginBesideTheClientIsAskedBeforeAndAfterAJoinAndCanStopIt) {
  const std::string sample = fs::path(rp::testing::BinDir()).parent_path().string() + "/samples/padsample.so";
  fs::copy_file(sample, client_ + "padsample.so", fs::copy_options::overwrite_existing);
  fs::permissions(client_ + "padsample.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  fs::remove(client_ + "padsample.log");
  ShellRun join = Rallydesk("zarn3 --join " + ServerAddress());
  ASSERT_EQ(join.code, 0) << join.output;
  ASSERT_TRUE(WaitFor([&] { return FileText(game_ + "gamesim.log").find("JOINED SERVER") != std::string::npos; }));
  StopClientGame();
  std::string log = FileText(client_ + "padsample.log");
  EXPECT_NE(log.find("PadInit20 game 1\n"), std::string::npos) << log;
  size_t before = log.find("BeforeJoin "), after = log.find("AfterJoin ");
  ASSERT_NE(before, std::string::npos) << log;
  ASSERT_NE(after, std::string::npos) << log;
  EXPECT_LT(before, after);
  // A plug-in that answers no before the join stops it: the game is not started again.
  auto starts = [&] {
    std::string text = FileText(game_ + "gamesim.log");
    size_t n = 0;
    for (size_t at = 0; (at = text.find("START Stormline Ironveil client", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t started = starts();
  ShellRun refused = Rallydesk("zarn3 --join " + ServerAddress() + " --value padsample.beforejoin=0");
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(FileText(client_ + "padsample.log").find(" no\n"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(starts(), started);
  fs::remove(client_ + "padsample.so");
}

TEST_F(LaunchWorld, JoinAsksForThePasswordOfAProtectedServerAndCancelStops) {
  // A second server with a password, from its own folder.
  std::string dir = root_ + "/locked/";
  fs::create_directories(dir);
  if (!fs::exists(dir + "zarniv.exe")) fs::copy_file(rp::testing::BinDir() + "/gamesim", dir + "zarniv.exe");
  platform::WriteFileAtomic(dir + "zarniv.cfg", "game_password = secret\r\ngamesim_query_port = 0\r\n");
  platform::Process server = platform::Process::Start(
      std::vector<std::string>{dir + "zarniv.exe", "/S", "--no-net"}, dir);
  ASSERT_TRUE(WaitFor([&] { return FileText(dir + "gamesim.ports").find("query=") != std::string::npos; }));
  std::string ports = FileText(dir + "gamesim.ports");
  std::string port = ports.substr(ports.find("query=") + 6);
  port = port.substr(0, port.find('\n'));
  ShellRun cancelled = Rallydesk("zarn3 --join 127.0.0.1:" + port);  // end of input: the question is cancelled
  EXPECT_EQ(cancelled.code, 1) << cancelled.output;
  EXPECT_NE(cancelled.output.find("Password Game: Please enter game password: [sesame]"), std::string::npos)
      << cancelled.output;
  EXPECT_FALSE(platform::FileExists(game_ + "gamesim.log"));
  ShellRun blank = Rallydesk("zarn3 --join 127.0.0.1:" + port, "   ");
  EXPECT_NE(blank.output.find("Blank password provided. Cannot join game."), std::string::npos) << blank.output;
  server.Terminate(0);
}

TEST_F(LaunchWorld, SendLinkReachesARunningWindowWhichAddsTheServer) {
  // The window listens on a port of its own (the setting), offscreen.
  int port = 0;
  {
    int fd = rp::testing::BindLoopbackUdp();
    port = rp::testing::PortOf(fd);  // a free number; TCP on the same number is free too on loopback
    ::close(fd);
  }
  platform::Registry reg(platform::Hive::CurrentUser);
  ASSERT_TRUE(reg.OpenKey(kClientRegistryKey, true));
  reg.WriteString("LinkListenAddress", "127.0.0.1");
  reg.WriteString("LinkListenPort", std::to_string(port));
  platform::Process window =
      platform::Process::Start(std::vector<std::string>{client_ + "rallydesk", "zarn3", "--window"}, client_);
  platform::Desktop desktop;
  ASSERT_TRUE(WaitFor([&] { return desktop.FindWindow("TRallypointForm", "") != 0; }));
  platform::HWND form = desktop.FindWindow("TRallypointForm", "");
  EXPECT_EQ(desktop.GetWindowText(form).rfind("Rallypoint 3 v", 0), 0u) << desktop.GetWindowText(form);

  // Another user's client, with the server in its own favorites.
  std::string other = root_ + "/other.xml";
  ShellRun add = Rallydesk("zarn3 --favorites " + other + " --add " + ServerAddress());
  ASSERT_EQ(add.code, 0) << add.output;
  ShellRun send = Rallydesk("zarn3 --favorites " + other + " --send-link 127.0.0.1:" + std::to_string(port) + " " +
                       ServerAddress());
  ASSERT_EQ(send.code, 0) << send.output;
  EXPECT_NE(send.output.find("Sent zarn3:NK=" + EncodeGridmoorKey(ServerAddress(), 1) + "&CK="), std::string::npos)
      << send.output;
  ASSERT_TRUE(WaitFor([&] {
    return FileText(client_ + "zarn3fav.xml").find(EncodeGridmoorKey(ServerAddress(), 1)) != std::string::npos;
  })) << FileText(client_ + "zarn3fav.xml");
  EXPECT_NE(FileText(client_ + "zarn3fav.xml").find("Local zarniv"), std::string::npos);
  desktop.PostMessage(form, platform::WM_CLOSE, 0, 0);
  EXPECT_EQ(window.Wait(10000), platform::WaitResult::Ready);
  reg.DeleteValue("LinkListenPort");
}

TEST_F(LaunchWorld, ConfirmedLinkgateLinkMakesTheGameJoin) {
  // linkgate lies beside rallydesk and writes the same pages in the same folder.
  if (!fs::exists(client_ + "linkgate")) fs::copy_file(rp::testing::BinDir() + "/linkgate", client_ + "linkgate");
  std::string link = "zarn3:NK=" + EncodeGridmoorKey(ServerAddress(), 1) + "&CK=ck9&";
  ShellRun declined = Shell("'" + client_ + "linkgate' -- '" + link + "' <<'EOF'\nn\nEOF\n");
  EXPECT_EQ(declined.code, 1) << declined.output;
  EXPECT_FALSE(platform::FileExists(game_ + "gamesim.log"));
  ShellRun yes = Shell("'" + client_ + "linkgate' --start-delay 500 --key-delay 0 -- '" + link + "' <<'EOF'\ny\nEOF\n");
  EXPECT_EQ(yes.code, 0) << yes.output;
  EXPECT_NE(yes.output.find("Rallypoint Web Join: Stormline Ironveil Game Link  Are you sure you wish to start game "
                            "and join? [y/N]"),
            std::string::npos)
      << yes.output;
  ASSERT_TRUE(WaitFor([&] { return FileText(game_ + "gamesim.log").find("JOINED SERVER") != std::string::npos; }))
      << FileText(game_ + "gamesim.log");
  ASSERT_TRUE(WaitFor([&] { return FileText(game_ + "gamesim.log").find("KEY A") != std::string::npos; }));
  std::string log = FileText(game_ + "gamesim.log");
  EXPECT_NE(log.find("JOIN KEY " + EncodeGridmoorKey(ServerAddress(), 1) + " CK ck9"), std::string::npos) << log;
  // The next start of the game shows the list named "Default".
  EXPECT_NE(FileText(game_ + "startup.htm").find("1Default.htm"), std::string::npos);
  StopClientGame();
}

}  // namespace
}  // namespace rp
