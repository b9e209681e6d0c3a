// commandpost --headless driving a Windows game under Wine: the game started with its switches
// from its install folder, listed with its players, a chat line and console commands reaching its
// log, its game-cycle broadcast handled, and stopped. The Wine desktop backend is chosen by itself
// (an X display and the suite's Wine prefix are there).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commandpost/command_client.h"
#include "commandpost/password_hash.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "platform/testing/wine_world.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

namespace fs = std::filesystem;
using testing::WineWorld;

WineWorld* const kWorld = WineWorld::Register();

std::string Read(const std::string& path) {
  try {
    return platform::ReadFileBytes(path);
  } catch (const std::exception&) {
    return "";
  }
}

// The file once it holds `needle` (at most 30 s: Wine on a loaded machine is slow).
std::string AwaitText(const std::string& path, const std::string& needle) {
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    text = Read(path);
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

// rallydesk with the data folder `data`; its output (stdout and stderr) and exit code.
int RunRallydesk(const std::string& data, const std::vector<std::string>& args, std::string& out) {
  std::string dir = testing::ScratchDir("rallydesk");
  std::string exe = testing::BinDir() + "/rallydesk";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(o, 2);
    ::dup2(in, 0);
    std::vector<std::string> all{exe, "--data", data};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  out = Read(dir + "/out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandpostUnderWine, StartsListsTypesIntoCyclesAndStopsAWindowsGame) {
  ASSERT_EQ(kWorld->Problem(), "");
  // The installed game: the Windows stand-in as zarn2.exe with its configuration file.
  std::string game = testing::ScratchDir("Stormline 2") + "/";
  fs::copy_file(WineWorld::WindowsFile("gamesim.exe"), game + "zarn2.exe");
  fs::copy_file(WineWorld::WindowsFile("gamesim_game.dll"), game + "gamesim_game.dll");
  platform::WriteFileAtomic(game + "zarn2.cfg",
                            "server_name = Wine Base\r\ngamesim_bots = Hawk,Red Fox\r\ngamesim_query_port = 0\r\n"
                            "gamesim_cycle_broadcast = 1\r\n");
  SetGameInstallDir(0, game);

  std::string dir = testing::ScratchDir("commandpost");
  platform::WriteFileAtomic(dir + "/commandpost.ini",
                            "[Config]\r\nCommandKey=`\r\nDefaultWait=300\r\nGameCycleWait=0\r\nGameCycleNetDelay=1\r\n"
                            "Start.0=H\r\n[Users]\r\nadmin=" + HashPassword("pw", 1000) + ",21\r\n");
  pid_t server = ::fork();
  if (server == 0) {
    int out = ::open((dir + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::string exe = testing::BinDir() + "/commandpost";
    ::execl(exe.c_str(), exe.c_str(), "--headless", "--dir", dir.c_str(), "--listen", "127.0.0.1", "--port", "0",
            "--no-web", "--port-file", (dir + "/port").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(server, 0);
  // A failing step must not leave the server running.
  struct StopServer {
    pid_t& pid;
    ~StopServer() {
      if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
  } stop{server};
  std::string port;
  for (int i = 0; i < 1500 && port.empty(); ++i) {
    port = Read(dir + "/port");
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(port.empty()) << Read(dir + "/output.txt");

  CommandClient admin;
  admin.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(port)));
  admin.Login("admin", "pw");

  // Started with its switches, in the suite's Wine prefix.
  admin.StartServing(0, {});
  std::string log = AwaitText(game + "gamesim.log", "SWITCHES");
  EXPECT_NE(log.find("START Stormline 2 dedicated server"), std::string::npos) << log;
  EXPECT_NE(log.find("SWITCHES /S\n"), std::string::npos) << log;

  auto instances = admin.GetGameInstances(0);
  ASSERT_EQ(instances.size(), 1u) << Read(dir + "/commandpost.log");
  uint32_t window = instances[0].window;
  EXPECT_EQ(window % 2, 0u) << "a Win32 handle";
  auto players = admin.GetPlayerList(window, 0);
  ASSERT_EQ(players.size(), 2u) << Read(dir + "/commandpost.log");
  EXPECT_EQ(players[1].slot, 1);
  EXPECT_EQ(players[1].name, "Red Fox");

  // A chat line and a console command: key messages and the console buffer in the game's memory.
  admin.SendMessage(0, "hello from linux");
  EXPECT_NE(AwaitText(game + "gamesim.log", "CHAT all: hello from linux").find("CHAT all: hello from linux"),
            std::string::npos)
      << Read(game + "gamesim.log") << Read(dir + "/commandpost.log");
  admin.PuntLog();
  EXPECT_NE(AwaitText(game + "gamesim.log", "COMMAND puntlog").find("COMMAND puntlog"), std::string::npos);

  // The game cycle: the game's broadcast reaches commandpost, whose cycle action answers with
  // "netdelay 0" in that game.
  admin.CycleMap();
  log = AwaitText(game + "gamesim.log", "COMMAND netdelay 0");
  EXPECT_NE(log.find("CYCLE BROADCAST sent"), std::string::npos) << log;
  EXPECT_NE(log.find("COMMAND netdelay 0"), std::string::npos) << log << Read(dir + "/commandpost.log");

  // rallydesk asks the game for its status on its query port.
  std::string ports = Read(game + "gamesim.ports");
  std::string queryPort = ports.substr(ports.find("query=") + 6, ports.find('\n') - ports.find("query=") - 6);
  std::string data = testing::ScratchDir("rallydesk-data");
  WriteGameTableFile(data + "/zarnpadcfg.bin");  // the built-in game table, as installed
  std::string out;
  EXPECT_EQ(RunRallydesk(data, {"zarn2", "--add", "127.0.0.1:" + queryPort}, out), 0) << out;
  EXPECT_EQ(RunRallydesk(data, {"zarn2", "--refresh"}, out), 0) << out;
  EXPECT_NE(out.find("Wine Base"), std::string::npos) << out;

  admin.StopServing();
  EXPECT_NE(AwaitText(game + "gamesim.log", "EXIT").find("EXIT"), std::string::npos);
  admin.Close();
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  server = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(dir + "/output.txt");
}

}  // namespace
}  // namespace rp
