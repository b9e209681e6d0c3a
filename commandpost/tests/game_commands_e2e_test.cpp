// Game control end to end: the command server in this process with the real desk, two game
// servers (the testbed's gamesim with the network library) and the client library.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "commandpost/command_client.h"
#include "commandpost/command_post.h"
#include "commandpost/command_server.h"
#include "commandpost/game_commands.h"
#include "commandpost/game_maps.h"
#include "commandpost/game_start.h"
#include "commandpost/password_hash.h"
#include "favorites/command_control.h"
#include "favorites/server_options.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/mouse.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitPFFFormats.h"
#include "shared/unitZarnToolsBasic.h"
#include <future>

namespace rp {
namespace {

namespace fs = std::filesystem;

// Polls every 20 ms for up to ms. It returns the whole file once it contains needle; otherwise it
// returns whatever the file holds at the end, or "" if there is none. Callers test with find and
// print the text on failure.
std::string WaitFor(const std::string& path, const std::string& needle, int ms = 10000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (fs::exists(path)) {
      std::string text = platform::ReadFileBytes(path);
      if (text.find(needle) != std::string::npos) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(path) ? platform::ReadFileBytes(path) : "";
}

// One game server: gamesim under the game's executable name in its own install folder.
struct GameServer {
  std::string dir;
  pid_t pid = 0;
  HWND window = 0;

  // Copies gamesim in as zarn2.exe with the network library and writes zarn2.cfg with the server
  // name and bots. It then starts the game with /S and both ports 0, waits for HOSTING in its log,
  // and then waits up to 8 s for a KVGAMECLASS window owned by its pid. That handle is what the
  // command server reports for the instance.
  void Start(const std::string& name, const std::string& serverName, const std::string& bots,
             std::vector<std::string> extra = {}) {
    dir = testing::ScratchDir(name);
    fs::copy_file(testing::BinDir() + "/gamesim", dir + "/zarn2.exe");
    fs::copy_file(testing::BinDir() + "/corewire.so", dir + "/corewire.so");
    platform::WriteFileAtomic(dir + "/zarn2.cfg", "server_name = " + serverName + "\r\ngamesim_bots = " + bots + "\r\n");
    std::vector<std::string> args = {dir + "/zarn2.exe", "/S", "--query-port", "0", "--net-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child inherits this process's environment. An ASSERT failure only returns from Start, so
    // later steps see window still 0.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_NE(WaitFor(Log(), "HOSTING").find("HOSTING"), std::string::npos) << Log();
    platform::Desktop desk;
    for (int i = 0; i < 400 && !window; ++i) {
      for (const auto& w : desk.EnumWindows())
        if (w.pid == pid && w.className == "KVGAMECLASS") window = w.handle;
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(window, 0u);
  }
  std::string Log() const { return dir + "/gamesim.log"; }
  // The exit code once it ended by itself within ms, else -1 (and it is killed).
  int WaitExit(int ms) {
    // Stops early once pid is 0, that is, once the process was already reaped.
    for (int i = 0; i < ms / 20 && pid; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        // -2 means the process ended by a signal rather than by exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return -1;
  }
  // SIGTERM, then a blocking wait. pid is reset, so a second Stop, as in TearDown, does nothing.
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
  }
};

class GameCommandsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir("commandpost");
    // admin has level 21 and viewer level 0. Rules is a stock message whose file holds two lines.
    platform::WriteFileAtomic(dir_ + "/commandpost.ini",
                              "[Config]\r\nCommandKey=`\r\n[Messages]\r\nRules=\r\n[Users]\r\n"
                              "admin=" + HashPassword("pw", 1000) + ",21\r\n"
                              "viewer=" + HashPassword("vw", 1000) + ",0\r\n");
    platform::WriteFileAtomic(dir_ + "/Rules.txt", "No camping.\r\nPlay fair.\r\n");
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
    CommandServerOptions so;
    so.address = "127.0.0.1";
    so.port = 0;
    server_ = std::make_unique<CommandServer>(*post_, so);
    // Short waits keep the test quick; the game still gets time for each key.
    control_ = std::make_unique<GameControl>(desk_, *post_, 30);
    // The game commands are registered before Start, so the first connection already sees them.
    RegisterGameCommands(*server_, *control_);
    server_->Start();
  }
  void TearDown() override {
    // The command server's log is printed only on failure or when SHOW_LOG is set.
    if (HasFailure() || std::getenv("SHOW_LOG")) std::cerr << ServerLog();
    server_->Stop();
    a_.Stop();
    b_.Stop();
  }
  std::unique_ptr<CommandClient> Client(const std::string& user, const std::string& pw) {
    auto c = std::make_unique<CommandClient>();
    c->Connect("127.0.0.1", server_->Port());
    // The login result is not checked here; a failed login shows in the later calls.
    c->Login(user, pw);
    return c;
  }
  std::string ServerLog() { return platform::ReadFileBytes(post_->LogPath()); }

  std::string dir_;
  PlatformGameDesk desk_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<CommandServer> server_;
  std::unique_ptr<GameControl> control_;
  GameServer a_, b_;
};

TEST_F(GameCommandsE2E, InstancesPlayersChatPuntBanAndStopOnTwoServers) {
  a_.Start("gameA", "Alpha Base", "Hawk,Red Fox,Viper");
  b_.Start("gameB", "Bravo Field", "Crow");
  auto admin = Client("admin", "pw");

  // Game mode 0 lists both game windows, by server name, in start order.
  EXPECT_EQ(admin->GetGameInstances(0),
            (std::vector<GameInstance>{{a_.window, "Alpha Base"}, {b_.window, "Bravo Field"}}));
  // Mode 1 matches neither server, so the list is empty.
  EXPECT_TRUE(admin->GetGameInstances(1).empty());
  EXPECT_TRUE(admin->GetGameInstances(9).empty());  // checked, not looked up
  admin->GetGameInstances(0);  // the session's game mode again

  auto players = admin->GetPlayerList(b_.window, 0);
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].name, "Crow");
  players = admin->GetPlayerList(0, 0);  // the first server
  ASSERT_EQ(players.size(), 3u);
  // Slots are numbered from 0, so entry 1 is the second bot, Red Fox.
  EXPECT_EQ(players[1], (PlayerEntry{1, "Red Fox"}));

  // Without a chosen target the first server gets the chat; after SetGameInstance the second.
  admin->SendMessage(0, "hello everybody");
  EXPECT_NE(WaitFor(a_.Log(), "CHAT all: hello everybody").find("CHAT all: hello everybody"), std::string::npos);
  admin->SetGameInstance(b_.window);
  platform::Desktop desk;
  // SetGameInstance also brings the chosen game window to the foreground.
  EXPECT_EQ(desk.GetForegroundWindow(), b_.window);
  // Team 2 shows up as "red" in the gamesim log.
  admin->SendMessage(2, "red team go");
  EXPECT_NE(WaitFor(b_.Log(), "CHAT red: red team go").find("CHAT red: red team go"), std::string::npos);
  admin->InvokeStandardMessage("Rules");
  // The Rules message is sent line by line. The test waits for the last line, then checks that the
  // first line is also there.
  EXPECT_NE(WaitFor(b_.Log(), "CHAT all: Play fair.").find("CHAT all: No camping."), std::string::npos);

  // Punt and ban by slot on the first server; the log names the player of that server.
  admin->GetGameInstances(0);
  admin->SetGameInstance(a_.window);
  admin->PuntBanPlayer(1, false, "camping");
  EXPECT_NE(WaitFor(a_.Log(), "PUNTED 1 Red Fox").find("PUNTED 1 Red Fox"), std::string::npos);
  admin->PuntBanPlayer(2, true, "cheating");
  EXPECT_NE(WaitFor(a_.Log(), "BANNED 2 Viper").find("BANNED 2 Viper"), std::string::npos);
  std::string log = ServerLog();
  // The server log writes slot numbers with two digits, followed by the quoted player name and the
  // reason.
  EXPECT_NE(log.find("Punt player 01: "), std::string::npos) << log;
  EXPECT_NE(log.find("\"Red Fox\" camping"), std::string::npos) << log;
  EXPECT_NE(log.find("Ban player 02: "), std::string::npos) << log;
  EXPECT_NE(log.find("\"Viper\" cheating"), std::string::npos) << log;
  // After a punt and a ban, one of the three bots remains.
  EXPECT_EQ(admin->GetPlayerList(a_.window, 0).size(), 1u);

  admin->NetDelayZero();
  EXPECT_NE(WaitFor(a_.Log(), "COMMAND netdelay 0").find("COMMAND netdelay 0"), std::string::npos);
  admin->StopServing();
  // StopServing makes game A exit on its own with code 0 within 10 s.
  EXPECT_EQ(a_.WaitExit(10000), 0);
  EXPECT_NE(ServerLog().find("Stop Serving"), std::string::npos);
  // The stored target is gone: the next command takes the remaining server.
  admin->SaveScores();
  EXPECT_NE(WaitFor(b_.Log(), "COMMAND savescores").find("COMMAND savescores"), std::string::npos);
  admin->Close();
}

TEST_F(GameCommandsE2E, StrangersAndMissingServersGetClearFailures) {
  // No game server: console commands fail instead of typing into whatever is in front.
  auto admin = Client("admin", "pw");
  // try, ADD_FAILURE and catch lets the test compare the exact error text, which EXPECT_THROW
  // cannot.
  try {
    admin->CycleMap();
    ADD_FAILURE() << "no failure";
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "Unable to locate a running game server.");
  }
  try {
    admin->GetPlayerList(0, 0);
    ADD_FAILURE() << "no failure";
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "Unable to locate a running game server.");
  }
  // A window that is no game server cannot become the target.
  platform::Desktop desk;
  HWND editor = desk.CreateWindow("Notepad", "notes");
  // Choosing a window that is not a game does not throw here; the refusal comes with the next
  // command.
  admin->SetGameInstance(editor);
  EXPECT_THROW(admin->GetPlayerList(editor, 0), ECommandError);

  // A session without a login may not list servers.
  CommandClient stranger;
  stranger.Connect("127.0.0.1", server_->Port());
  try {
    stranger.GetGameInstances(0);
    ADD_FAILURE() << "no failure";
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "Insufficient user level.");
  }
  // A viewer may chat but not cycle the map.
  auto viewer = Client("viewer", "vw");
  try {
    viewer->CycleMap();
    ADD_FAILURE() << "no failure";
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "Insufficient user level.");
  }
}

TEST_F(GameCommandsE2E, TheProgramShowsTheCycleMessageAfterAGameCycle) {
  // Runs the real commandpost program headless, with its own ini, instead of the server in this
  // process.
  std::string dir = testing::ScratchDir("program");
  platform::WriteFileAtomic(dir + "/commandpost.ini",
                            "[Config]\r\nCommandKey=`\r\nGameCycleWait=0\r\nGameCycleMessage=Rules\r\n"
                            "GameCycleNetDelay=1\r\n[Users]\r\nadmin=" + HashPassword("pw", 1000) + ",21\r\n");
  platform::WriteFileAtomic(dir + "/Rules.txt", "Cycle rules apply.");
  std::string exe = testing::BinDir() + "/commandpost";
  std::vector<std::string> args = {exe, "--headless", "--dir", dir, "--listen", "127.0.0.1", "--port", "0", "--no-web",
                                   "--port-file", dir + "/port"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("COMMANDPOST_WAIT_PERCENT", "30", 1);
  pid_t program = 0;
  ASSERT_EQ(posix_spawn(&program, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_NE(WaitFor(dir + "/port", "\n").find('\n'), std::string::npos);
  // Others find the program by its hidden main window.
  platform::Desktop desk;
  HWND opx = 0;
  for (int i = 0; i < 250 && !opx; ++i) {
    opx = desk.FindWindow("", "OPX");
    if (!opx) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(opx, 0u);
  // The visibility check runs only when the window was found, so a missing window gives a single
  // failure.
  if (opx) EXPECT_FALSE(desk.IsWindowVisible(opx));

  // The extra switch makes gamesim log CYCLE BROADCAST on a map cycle.
  a_.Start("cycling", "Cycle Base", "Hawk", {"--cycle-broadcast", "1"});
  CommandClient admin;
  admin.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(platform::ReadFileBytes(dir + "/port"))));
  admin.Login("admin", "pw");
  admin.CycleMap();
  // Waits up to 15 s for the message, the last of the three effects of the cycle.
  std::string log = WaitFor(a_.Log(), "CHAT all: Cycle rules apply.", 15000);
  EXPECT_NE(log.find("CYCLE BROADCAST"), std::string::npos) << log;
  EXPECT_NE(log.find("COMMAND netdelay 0"), std::string::npos) << log;
  EXPECT_NE(log.find("CHAT all: Cycle rules apply."), std::string::npos) << log;
  admin.Close();

  ::kill(program, SIGTERM);
  int status = 0;
  ::waitpid(program, &status, 0);
  // The program must end on SIGTERM with exit code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs rallydesk with the arguments; its exit code, and its output in `out` (stdout then stderr).
int RunRallydesk(const std::vector<std::string>& args, const std::string& password, std::string& out) {
  std::string dir = testing::ScratchDir("rallydesk_run");
  std::string exe = testing::BinDir() + "/rallydesk";
  pid_t pid = ::fork();
  // The child sends stdout and stderr to files and reads stdin from /dev/null, so a password
  // prompt cannot block. The password is passed only through RALLYDESK_PASSWORD, and the child
  // exits with 127 if exec fails.
  if (pid == 0) {
    int o = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    ::setenv("RALLYDESK_PASSWORD", password.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The output is stdout followed by stderr, and both are read after the child has ended.
  out = platform::ReadFileBytes(dir + "/out") + platform::ReadFileBytes(dir + "/err");
  // -1 when the child did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GameCommandsE2E, RallydeskManagesTheServerFromTheTerminal) {
  a_.Start("managed", "Managed Base", "Hawk,Red Fox");
  std::string host = "127.0.0.1:" + std::to_string(server_->Port());
  std::string out;
  // One run lists instances and players, sends team chat and punts slot 1 with a reason.
  int rc = RunRallydesk({"zarn2", "--manage", host, "--user", "admin", "--instances", "--players", "--say",
                         "hello from the terminal", "--team", "blue", "--punt", "1", "--reason", "camping"},
                        "pw", out);
  EXPECT_EQ(rc, 0) << out;
  // Instances are printed as "name [window handle]".
  EXPECT_NE(out.find("Managed Base [" + std::to_string(a_.window) + "]"), std::string::npos) << out;
  EXPECT_NE(out.find("01   Red Fox"), std::string::npos) << out;
  EXPECT_NE(out.find("Punted player 01."), std::string::npos) << out;
  EXPECT_NE(WaitFor(a_.Log(), "CHAT blue: hello from the terminal").find("CHAT blue"), std::string::npos);
  EXPECT_NE(WaitFor(a_.Log(), "PUNTED 1 Red Fox").find("PUNTED 1 Red Fox"), std::string::npos);

  // Failures print the server's text and exit 1; the password is never an argument.
  EXPECT_EQ(RunRallydesk({"zarn2", "--manage", host, "--user", "admin", "--players"}, "wrong", out), 1);
  EXPECT_NE(out.find("Unable to login as user."), std::string::npos) << out;
  EXPECT_EQ(RunRallydesk({"zarn2", "--manage", host, "--user", "viewer", "--cycle-map"}, "vw", out), 1);
  EXPECT_NE(out.find("Insufficient user level."), std::string::npos) << out;
  // Passing --password as an argument is rejected with exit code 2, whatever the environment
  // holds.
  EXPECT_EQ(RunRallydesk({"--manage", host, "--user", "admin", "--password", "pw"}, "", out), 2);
  EXPECT_NE(out.find("never an argument"), std::string::npos) << out;
}

TEST_F(GameCommandsE2E, MouseClicksFromAnotherProcessReachTheForegroundGame) {
  a_.Start("clicked", "Clicked Base", "");
  platform::Desktop desk;
  desk.SetForegroundWindow(a_.window);
  std::string exe = testing::BinDir() + "/rpdesk";
  // rpdesk clicks from a separate process; the game in front must log a move, a down and an up at
  // the same point.
  EXPECT_EQ(std::system((exe + " click 840 380 >/dev/null").c_str()), 0);
  std::string log = WaitFor(a_.Log(), "MOUSE up 840 380");
  EXPECT_NE(log.find("MOUSE move 840 380"), std::string::npos) << log;
  EXPECT_NE(log.find("MOUSE down 840 380"), std::string::npos) << log;
  EXPECT_NE(log.find("MOUSE up 840 380"), std::string::npos) << log;
  // The cursor stays where it was put, for every process of the desktop; it is kept on the screen.
  EXPECT_EQ(platform::GetCursorPos(desk), (std::pair<int, int>{840, 380}));
  platform::SetCursorPos(desk, 5000, -3);
  // Coordinates outside the screen are clamped: 5000 becomes 1023 and -3 becomes 0.
  EXPECT_EQ(platform::GetCursorPos(desk), (std::pair<int, int>{1023, 0}));
  // The position packs y into the high 16 bits and x into the low 16 bits.
  EXPECT_EQ(platform::MousePositionLParam(840, 380), (380 << 16) | 840);
}

TEST_F(GameCommandsE2E, TheGameStandInWritesMissionsTheMapListReads) {
  for (int game : {0, 3}) {
    std::string dir = testing::ScratchDir("missions" + std::to_string(game)) + "/";
    fs::copy_file(testing::BinDir() + "/gamesim", dir + GameExeName(game));
    // For each game, gamesim, run under that game's executable name, writes the mission archive
    // that MissionArchivePath locates.
    ASSERT_EQ(std::system((dir + GameExeName(game) + " --make-missions > /dev/null").c_str()), 0);
    std::string archive = MissionArchivePath(game, dir + GameExeName(game));
    // Type 1 lists five missions, and each type from 0 to 8 lists at least one.
    auto dm = ReadMapList(archive, game, 1);
    ASSERT_EQ(dm.size(), 5u) << game;
    EXPECT_EQ(GetField(dm[0].FileName), "A_VERY~1.BMS");  // the long loose name, by its short name
    EXPECT_EQ(GetField(dm[3].FileName), "dm_night.bms");
    EXPECT_EQ(dm[3].Enabled, 0);
    EXPECT_EQ(GetField(dm[4].Mission), "Desert Storm");
    for (int32_t type = 0; type < 9; ++type) EXPECT_FALSE(ReadMapList(archive, game, type).empty()) << type;
  }
}

TEST_F(GameCommandsE2E, TheMapMonitorStartsAndQuitsWithItsSwitch) {
  // Both folder names contain spaces.
  std::string game = testing::ScratchDir("monitored game") + "/";
  platform::WriteFileAtomic(game + "zarn2.exe", "#!/bin/sh\n");
  platform::WriteFileAtomic(game + "zarn2.cfg", "server_name = Monitored\r\n");
  SetGameInstallDir(0, game);
  std::string monitorDir = testing::ScratchDir("map monitor") + "/";
  fs::copy_file(testing::BinDir() + "/gamesim", monitorDir + "zarn2mapmon");
  // The map monitor's path is read from the zarn2mapmon key in [Config].
  platform::IniFile(post_->IniPath()).WriteString("Config", "zarn2mapmon", monitorDir + "zarn2mapmon");
  GameStarter starter(*control_);
  std::vector<GameOption> on = {{"xdb_map_monitor", "1"}};
  // The switch is taken out of the passed list and the monitor is started; the switch is then
  // reported as the last of the game's options.
  starter.ApplyServerSwitches(0, game, on, nullptr);
  EXPECT_TRUE(on.empty());
  EXPECT_TRUE(starter.MapMonitorRunning());
  EXPECT_EQ(starter.GameOptions(0).back(), (GameOption{"xdb_map_monitor", "1"}));
  std::vector<GameOption> off = {{"xdb_map_monitor", "0"}};
  starter.ApplyServerSwitches(0, game, off, nullptr);
  // Polls for up to 5 s for the monitor to quit after the switch is turned off.
  for (int i = 0; i < 250 && starter.MapMonitorRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(starter.MapMonitorRunning());
}

// Builds a mission header of kMissionBlockNew zero bytes. The first three bytes are one of two
// tags, chosen by whether wordA is non-zero; the title is copied from offset 4, and wordA and
// wordB are written little-endian at offsets 120 and 124.
std::string MissionBlock(const std::string& title, uint32_t wordA, uint32_t wordB) {
  std::string h(kMissionBlockNew, '\0');
  std::memcpy(h.data(), wordA != 0 ? "BMS" : "FwO", 3);
  std::memcpy(h.data() + 4, title.data(), title.size());
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 120), wordA);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 124), wordB);
  return h;
}

TEST_F(GameCommandsE2E, StartThroughTheMenuKeysWithOptionsThenOptionsAndMaps) {
  // An installed game whose server waits in its menu for "MH".
  std::string game = testing::ScratchDir("installed game") + "/";
  fs::copy_file(testing::BinDir() + "/gamesim", game + "zarn2.exe");
  fs::copy_file(testing::BinDir() + "/corewire.so", game + "corewire.so");
  platform::WriteFileAtomic(game + "zarn2.cfg",
                            "SERVER_NAME = Old Name\r\ngamesim_start_keys = MH\r\ngamesim_query_port = 0\r\n"
                            "gamesim_net_port = 0\r\ngamesim_bots = Hawk\r\ngame_res = 4\r\n");
  // The archive with two missions is kept as a string, so the test can later compare the file byte
  // for byte.
  std::string archive = testing::BuildArchive({{"dm_one.bms", MissionBlock("One", 0x02000000, 0)},
                                               {"dm_two.bms", MissionBlock("Two", 0, 0x02000000)}});
  platform::WriteFileAtomic(game + "zarn2.pff", archive);
  SetGameInstallDir(0, game);
  platform::IniFile ini(post_->IniPath());
  // Start.0 gives the menu keys for game 0, matching gamesim_start_keys in the game's cfg.
  ini.WriteString("Config", "Start.0", "MH");
  ini.WriteInteger("Config", "DefaultWait", 300);

  auto admin = Client("admin", "pw");
  // A second session of the same user probes the server while the first session's start is
  // running.
  auto other = Client("admin", "pw");
  // StartServing blocks until the game is started, so it runs on another thread.
  auto start = std::async(std::launch::async, [&] {
    admin->StartServing(0, {{"server_name", "Renamed Server"}, {"xdb_auto_rules", "1"}});
  });
  // Meanwhile the server is busy for game-window commands.
  ASSERT_NE(WaitFor(game + "gamesim.log", "MENU waiting").find("MENU waiting"), std::string::npos);
  try {
    other->CycleMap();
    ADD_FAILURE() << "no busy refusal";
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "Server is busy with an executing command.");
  }
  // get waits for the start and rethrows anything StartServing threw.
  start.get();
  std::string log = WaitFor(game + "gamesim.log", "HOSTING");
  // The game is started with /S only; the options go into the cfg instead.
  EXPECT_NE(log.find("SWITCHES /S\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MENU M"), std::string::npos) << log;
  EXPECT_NE(log.find("MENU H"), std::string::npos) << log;
  EXPECT_NE(log.find("MOUSE move 512 384"), std::string::npos) << log;
  std::string cfg = platform::ReadFileBytes(game + "zarn2.cfg");
  // server_name is rewritten in a padded layout, and no xdb_ option reaches the cfg.
  EXPECT_NE(cfg.find("server_name      = Renamed Server"), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find("xdb_"), std::string::npos) << cfg;
  EXPECT_NE(ServerLog().find("Game Option: server_name=Renamed Server"), std::string::npos);

  // The started server is the session's target and lists under its new name.
  auto instances = admin->GetGameInstances(0);
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0].serverName, "Renamed Server");
  auto options = admin->GetGameOptions(0);
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(options.back().name, "xdb_map_monitor");
  EXPECT_EQ(options[options.size() - 5].name, "xdb_map_monitor");
  bool rules = false;
  for (const auto& o : options) rules = rules || (o.name == "xdb_auto_rules" && o.value == "1");
  EXPECT_TRUE(rules);

  // Death Match maps toggled twice leave the archive byte for byte.
  auto maps = admin->GetMapList(0, 1);
  ASSERT_EQ(maps.size(), 2u);
  // The first map is disabled and the second enabled, then both are reversed below; the archive
  // must end up unchanged.
  admin->UpdateMaps(0, {MakeMapUpdateRecord(maps[0], false), MakeMapUpdateRecord(maps[1], true)});
  auto toggled = admin->GetMapList(0, 1);
  EXPECT_EQ(toggled[0].Enabled, 0);
  EXPECT_EQ(toggled[1].Enabled, 1);
  admin->UpdateMaps(0, {MakeMapUpdateRecord(toggled[0], true), MakeMapUpdateRecord(toggled[1], false)});
  // Compared with EXPECT_TRUE, so a failure does not print the binary archive.
  EXPECT_TRUE(platform::ReadFileBytes(game + "zarn2.pff") == archive);

  admin->StopServing();
  EXPECT_NE(WaitFor(game + "gamesim.log", "EXIT").find("EXIT"), std::string::npos);
}


// The Manage Server dialog's core against the world: options fetched, changed through the options
// dialog's rules and started into the game's configuration; targets, players, chat and punt
// reaching the game; a map toggled twice through the dialog's check boxes restores the archive.
TEST_F(GameCommandsE2E, TheAdministrationCoreDrivesAGameServer) {
  std::string game = testing::ScratchDir("managed game") + "/";
  fs::copy_file(testing::BinDir() + "/gamesim", game + "zarn2.exe");
  fs::copy_file(testing::BinDir() + "/corewire.so", game + "corewire.so");
  platform::WriteFileAtomic(game + "zarn2.cfg",
                            "SERVER_NAME = Old Name\r\ngamesim_start_keys = MH\r\ngamesim_query_port = 0\r\n"
                            "gamesim_net_port = 0\r\ngamesim_bots = Hawk,Kestrel\r\nmaxplayers = 16\r\ntime_limit = 30\r\n");
  std::string archive = testing::BuildArchive({{"dm_one.bms", MissionBlock("One", 0x02000000, 0)},
                                               {"dm_two.bms", MissionBlock("Two", 0, 0x02000000)}});
  platform::WriteFileAtomic(game + "zarn2.pff", archive);
  SetGameInstallDir(0, game);
  platform::IniFile ini(post_->IniPath());
  ini.WriteString("Config", "Start.0", "MH");
  ini.WriteInteger("Config", "DefaultWait", 300);

  // The session core of the Manage Server dialog, driven here without its window.
  CommandControlSession::Setup setup;
  setup.host = "127.0.0.1";
  setup.port = server_->Port();
  setup.displayName = "Managed";
  CommandControlSession session(setup);
  // An empty string means the connect and login succeeded.
  EXPECT_TRUE(session.Connect("admin", "pw", false).empty());
  EXPECT_EQ(session.StockMessages(), std::vector<std::string>{"Rules"});
  // Before any game runs, the only target text is "(Default)".
  EXPECT_EQ(session.TargetTexts(), std::vector<std::string>{"(Default)"});

  GameServerOptions options(0);
  options.SetText("eGameName", setup.displayName);
  // Loads the fetched options, so each combo's position points at the cfg's value.
  options.Load(session.Options());
  EXPECT_EQ(options.Entries("cbMaximumPlayers")[options.Position("cbMaximumPlayers")], "16");
  EXPECT_EQ(options.Entries("cbTimeLimit")[options.Position("cbTimeLimit")], "30");
  options.SetPosition("cbMaximumPlayers", 2);  // "8"
  session.SetOptions(options.Build());
  EXPECT_EQ(session.StartServer(), "");
  ASSERT_EQ(session.Targets().size(), 1u);
  std::string cfg = platform::ReadFileBytes(game + "zarn2.cfg");
  EXPECT_NE(cfg.find("maxplayers       = 8"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("time_limit       = 30"), std::string::npos) << cfg;
  // game_name comes from eGameName and is written in quotes.
  EXPECT_NE(cfg.find("game_name        = \"Managed\""), std::string::npos) << cfg;

  // TargetTexts started with "(Default)", so choice 1 is taken here to be the started server.
  session.ChooseTarget(1);
  EXPECT_EQ(session.SetTarget(), "");
  ASSERT_TRUE(session.PlayersFromServer());
  ASSERT_EQ(session.Players().size(), 2u);
  // Player rows show the slot in two digits, three spaces, then the name.
  EXPECT_EQ(session.Players()[1].text, "01   Kestrel");
  // The CRLF in the text reaches the game as a single space.
  session.SendMessage("core says\r\nhello", 2);
  EXPECT_NE(WaitFor(game + "gamesim.log", "CHAT red: core says hello").find("CHAT red"), std::string::npos);
  session.PuntBan(1, false, "camping");
  EXPECT_NE(WaitFor(game + "gamesim.log", "PUNTED 1 Kestrel").find("PUNTED 1 Kestrel"), std::string::npos);

  session.RefreshMaps(2);  // Death Match
  ASSERT_EQ(session.Maps().size(), 2u);
  // ApplyMaps returns how many records it sent, so an unchanged list sends none.
  EXPECT_EQ(session.ApplyMaps(), 0);  // nothing changed: nothing sent
  session.ToggleMap(0);
  session.ToggleMap(1);
  EXPECT_EQ(session.ApplyMaps(), 2);
  EXPECT_FALSE(session.Maps()[0].checked);
  EXPECT_TRUE(session.Maps()[1].checked);
  // All maps are checked and then the second is unchecked, which returns to the starting state;
  // two maps differ from the last apply.
  session.SetAllMaps(true);
  session.ToggleMap(1);
  EXPECT_EQ(session.ApplyMaps(), 2);
  EXPECT_TRUE(platform::ReadFileBytes(game + "zarn2.pff") == archive);

  session.StopServer();
  EXPECT_NE(WaitFor(game + "gamesim.log", "EXIT").find("EXIT"), std::string::npos);
  // The game logs its exit before its window is gone: a loaded machine may still list it for a moment.
  for (int i = 0; i < 100 && !session.Targets().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.RefreshTargets();
  }
  EXPECT_TRUE(session.Targets().empty());
}

}  // namespace
}  // namespace rp
