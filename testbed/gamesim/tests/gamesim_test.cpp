#include <arpa/inet.h>
#include <gtest/gtest.h>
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

#include "platform/desktop.h"
#include "shared/corewire_state_layout.h"
#include "platform/file_io.h"
#include "platform/keys.h"
#include "platform/process_memory.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/gamesim/game_addresses.h"
#include "testbed/gamesim/game_memory.h"
#include "testbed/gamesim/game_sim.h"
#include "testbed/gamesim/score_report.h"
#include "testbed/gamesim/start_page.h"
#include "testbed/gamesim/status_reply.h"
#include "testbed/gamesim/stub_fields.h"
#ifdef RP_HAVE_SCORE_PROCESSOR
#include "kmxWarboard/unitScoreProcessor.h"
#endif

using namespace rp::testbed;
namespace fs = std::filesystem;

namespace {

// The reader's side of the reply layouts, written out here as the contract.
struct Decoded {
  std::string name;
  int players, maxPlayers, gameType;
  bool password, dedicated;
  // Dotted version text: three parts for the 264-byte layout and four for the other one.
  std::string version;
};

// Takes the reply by value because the 264-byte layout is undone in place: the low bits are
// restored and the server's own slot is removed before any field is read.
Decoded Decode(int game, std::string r) {
  const auto& row = rp::GameRow(game);
  Decoded d{};
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(r[i]); };
  auto i32 = [&](size_t i) { int32_t v; std::memcpy(&v, r.data() + i, 4); return v; };
  if (row.replyLength == 264) {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 8; ++j) {
        size_t at = static_cast<size_t>(12 + 8 * k + j);
        // Bit j of byte 1+k goes back into the low bit of byte 12+8k+j. For k=0 and j=0, byte 12
        // gets bit 0 of byte 1.
        r[at] = static_cast<char>((u8(at) & 0xFE) | ((u8(static_cast<size_t>(1 + k)) >> j) & 1));
      }
    // With the dedicated byte set, both counts drop by one, so stored values of 8 players and 9
    // maximum read back as 7 of 8.
    if (u8(252)) {
      r[16] = static_cast<char>(u8(16) - 1);
      r[20] = static_cast<char>(u8(20) - 1);
    }
    d.name = std::string(r.data() + 24);
    d.players = u8(20);
    d.maxPlayers = u8(16);
    // The game type is a little-endian 16-bit value at 248.
    d.gameType = u8(248) | (u8(249) << 8);
    // The password is recognised only when byte 12 holds exactly 15 once its low bit is restored.
    d.password = u8(12) == 15;
    d.dedicated = u8(252) != 0;
    d.version = std::to_string(u8(259)) + "." + std::to_string(u8(258)) + "." + std::to_string(u8(257));
  } else {
    d.dedicated = i32(272) == 1;
    d.maxPlayers = i32(36) - (d.dedicated ? 1 : 0);
    d.players = i32(40) - (d.dedicated ? 1 : 0);
    d.name = std::string(r.data() + 44);
    int mode = i32(268);
    // Play mode 2 and any unknown mode read back as 0, so only the codes 0, 1, 2, 4, 5 and 7
    // survive a round trip in this layout.
    d.gameType = mode == 0 ? 1 : mode == 1 ? 2 : mode == 3 ? 4 : mode == 6 ? 7 : mode == 7 ? 5 : 0;
    d.password = (u8(280) & 8) != 0;
    // The version runs from byte 279 for the major part down to byte 276.
    d.version = std::to_string(u8(279)) + "." + std::to_string(u8(278)) + "." + std::to_string(u8(277)) + "." +
                std::to_string(u8(276));
  }
  return d;
}

// Polls every 20 ms, 400 times at the 8000 ms default, until the file holds needle. On timeout it
// still returns whatever the file holds, or empty, so callers check the text themselves.
std::string WaitFor(const std::string& path, const std::string& needle, int ms = 8000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (fs::exists(path)) {
      std::string text = rp::platform::ReadFileBytes(path);
      if (text.find(needle) != std::string::npos) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(path) ? rp::platform::ReadFileBytes(path) : "";
}

// Sends the row's query packet, exactly queryLength bytes, to the local port and returns what
// comes back.
std::string Query(int game, int port) {
  const auto& row = rp::GameRow(game);
  std::string query(reinterpret_cast<const char*>(row.queryPacket), static_cast<size_t>(row.queryLength));
  return rp::testing::UdpExchange(port, query);
}

// Waits until the ports file holds "name=", then reads the port after it. It returns 0 when the
// line never shows up, which callers assert against.
int PortOf(const std::string& portsFile, const std::string& name) {
  for (const auto& line : rp::platform::SplitLines(WaitFor(portsFile, name + "=")))
    if (line.rfind(name + "=", 0) == 0) return std::stoi(line.substr(name.size() + 1));
  return 0;
}

// A game install folder holding the stand-in under the game's executable name.
std::string MakeInstall(const std::string& name, int game) {
  std::string dir = rp::testing::ScratchDir(name);
  // copy_file throws when the target already exists, so each install needs a scratch folder that
  // does not hold the executable yet.
  fs::copy_file(rp::testing::BinDir() + "/gamesim", dir + "/" + rp::GameExeName(game));
  // The network library is copied only when it was built, so without it the program starts without
  // the library.
  if (fs::exists(rp::testing::BinDir() + "/corewire.so"))
    fs::copy_file(rp::testing::BinDir() + "/corewire.so", dir + "/corewire.so");
  return dir;
}

// argv[0] is the full path under the game's executable name, the name the program goes by (compare
// the othergame case below). The parent's environment is passed through.
pid_t Start(const std::string& dir, int game, std::vector<std::string> args) {
  std::string exe = dir + "/" + rp::GameExeName(game);
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from functions that
  // return void.
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Returns the exit code, or -1 when a signal ended the process, or -2 after killing and reaping a
// process still running after ms.
int WaitExit(pid_t pid, int ms = 8000) {
  for (int i = 0; i < ms / 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

// Tries 400 times, 20 ms apart, to find a window of this process with the game's window class. It
// returns 0 when none appears.
rp::platform::HWND WaitWindow(rp::platform::Desktop& desk, pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    for (const auto& w : desk.EnumWindows())
      if (w.pid == pid && w.className == "KVGAMECLASS") return w.handle;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Posts key down and key up for the character, wrapped in Shift down and up when KeyForChar marks
// it as shifted. A character with no key fails the test.
void TypeChar(rp::platform::Desktop& desk, rp::platform::HWND w, char c) {
  auto k = rp::platform::KeyForChar(c);
  ASSERT_TRUE(k.has_value());
  if (k->shift) desk.PostMessage(w, rp::platform::WM_KEYDOWN, rp::platform::VK_SHIFT, rp::platform::KeyDownLParam(rp::platform::KeyForVirtualKey(rp::platform::VK_SHIFT)));
  desk.PostMessage(w, rp::platform::WM_KEYDOWN, k->key.vk, rp::platform::KeyDownLParam(k->key));
  desk.PostMessage(w, rp::platform::WM_KEYUP, k->key.vk, rp::platform::KeyUpLParam(k->key));
  if (k->shift) desk.PostMessage(w, rp::platform::WM_KEYUP, rp::platform::VK_SHIFT, rp::platform::KeyUpLParam(rp::platform::KeyForVirtualKey(rp::platform::VK_SHIFT)));
}

// What the command server does: command key, text and NUL into the console buffer, Enter.
void ConsoleCommand(rp::platform::Desktop& desk, rp::platform::HWND w, pid_t pid, uint64_t buffer,
                    const std::string& text, bool openConsole, const std::string& log, const std::string& expect) {
  // The backquote opens the console, and waiting for its log line lets the buffer write below land
  // after the console is open.
  if (openConsole) {
    TypeChar(desk, w, '`');
    WaitFor(log, "Console opened");
  }
  rp::platform::ProcessMemory mem(pid);
  // The size includes the NUL, so a shorter command cannot leave the tail of a longer earlier one
  // in the buffer.
  mem.Write(buffer, text.c_str(), text.size() + 1);
  TypeChar(desk, w, '\r');
  // On failure the command text is printed, to show which command did not produce its log line.
  EXPECT_NE(WaitFor(log, expect).find(expect), std::string::npos) << text;
}

}  // namespace

// Each case builds a reply, checks its length against the row and decodes it again. Game 3 appears
// twice, so a dedicated server, a non-dedicated one and COOP all pass through the four-part
// version layout.
TEST(StatusReply, EachGameRowsLayoutCarriesTheServersState) {
  struct Case {
    int game;
    ServerStatus st;
  };
  std::vector<Case> cases = {
      {0, {"Alpha Base", 7, 8, 1, false, true, {1, 0, 26, 1}}},
      {1, {"Ironveil One", 0, 24, 4, true, true, {1, 0, 37, 2}}},
      {2, {"Knife", 3, 16, 6, false, false, {2, 1, 5, 3}}},
      {3, {"Dusk Air", 5, 32, 7, true, true, {1, 2, 3, 4}}},
      {3, {"Dusk Coop", 1, 8, 0, false, false, {1, 0, 0, 9}}},
  };
  for (const auto& c : cases) {
    std::string reply = BuildStatusReply(c.game, c.st);
    ASSERT_EQ(static_cast<int>(reply.size()), rp::GameRow(c.game).replyLength);
    Decoded d = Decode(c.game, reply);
    EXPECT_EQ(d.name, c.st.name);
    EXPECT_EQ(d.players, c.st.players) << c.st.name;
    EXPECT_EQ(d.maxPlayers, c.st.maxPlayers) << c.st.name;
    EXPECT_EQ(d.gameType, c.st.gameType) << c.st.name;
    EXPECT_EQ(d.password, c.st.password) << c.st.name;
    EXPECT_EQ(d.dedicated, c.st.dedicated) << c.st.name;
    std::string v = std::to_string(c.st.version[0]) + "." + std::to_string(c.st.version[1]) + "." +
                    std::to_string(c.st.version[2]) + (c.game == 3 ? "." + std::to_string(c.st.version[3]) : "");
    EXPECT_EQ(d.version, v);
  }
  // A packet built from game 1's query bytes is accepted for game 1 and refused for game 0.
  EXPECT_TRUE(IsStatusQuery(1, std::string(reinterpret_cast<const char*>(rp::GameRow(1).queryPacket), 24)));
  EXPECT_FALSE(IsStatusQuery(0, std::string(reinterpret_cast<const char*>(rp::GameRow(1).queryPacket), 24)));
}

// Game type 3 is a hill game, so the values 125 and 60 are seconds in the zone and print as 2:05
// and 1:00.
TEST(ScoreReport, HillGamesGiveMinutesAndSecondsAndTheProcessorReadsTheReport) {
  GameResult r;
  r.gameNumber = 4;
  r.gameType = 3;
  r.winner = "Red";
  r.month = 12, r.day = 5, r.year = 2026, r.hour = 9, r.minute = 7;
  r.players = {{"Red Fox", 125, 7, 3}, {"Hawk", 60, 1, 0}};
  std::string text = ScoreReportText(r);
  // The date prints as month/day/year with the hour and minute zero-padded to 09:07, and the
  // winner gets a "Team " prefix.
  EXPECT_NE(text.find("Game Stats for Game: 4\r\nDate: 12/5/2026, 09:07\r\nGame type: king of the hill\r\nWinner: Team Red\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\n1  Red Fox  2:05  7  3\r\n2  Hawk  1:00  1  0\r\n"), std::string::npos);
#ifdef RP_HAVE_SCORE_PROCESSOR
  // When the score processor is built in, it must read the same text back, with the date as
  // 20261205 and the 125 seconds as ZoneTime.
  auto games = rp::ParseScoreReport(text, "scores.txt");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].GameType, "KOTH");
  EXPECT_EQ(games[0].Winner, "Red");
  EXPECT_EQ(games[0].DateStr, "20261205");
  ASSERT_EQ(games[0].Players.size(), 2u);
  EXPECT_EQ(games[0].Players[0].Name, "Red Fox");
  EXPECT_EQ(games[0].Players[0].ZoneTime, 125);
#endif
}

TEST(StartPage, RedirectsAreFollowedToTheJoinKeyAndCommentsIgnored) {
  std::string dir = rp::testing::ScratchDir("startpage");
  rp::platform::WriteFileAtomic(dir + "/join.htm",
                                "<HTML>\r\n<HEAD>\r\n  <TITLE>[NK=abc&CK=xy&]</TITLE>\r\n</HEAD></HTML>\r\n");
  rp::platform::WriteFileAtomic(dir + "/startup.htm",
                                "<HTML>\r\n<HEAD>\r\n<!--  <META http-equiv=\"refresh\" CONTENT=\"60;URL=http://x/\"> -->\r\n"
                                "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + dir + "/join.htm\">\r\n</HEAD></HTML>\r\n");
  JoinKey k = FollowToJoinKey("file://" + dir + "/startup.htm");
  ASSERT_TRUE(k.found);
  EXPECT_EQ(k.nk, "abc");
  EXPECT_EQ(k.ck, "xy");
  // This unquoted CONTENT form puts the quote right after URL=, which sends RefreshTarget into its
  // fallback branch.
  EXPECT_EQ(RefreshTarget("<META http-equiv=\"refresh\" CONTENT=2;URL=\"http://h/s.htm\">"), "http://h/s.htm");
  // A missing start file ends the walk at the first fetch.
  EXPECT_FALSE(FollowToJoinKey("file://" + dir + "/missing.htm").found);
}

// Drives GameSim in process over a mode 2 GameMemory, typing commands as the console gets them:
// backquote, then text into the console field, then Enter.
TEST(GameSimCore, ConsoleCommandsChangeTheGame) {
  std::string dir = rp::testing::ScratchDir("core") + "/";
  GameConfig gc;
  gc.mode = 2;
  gc.installDir = dir;
  gc.bots = {"One", "Two", "Three"};
  GameMemory mem(2, false);
  GameSim sim(gc, &mem);
  EXPECT_EQ(mem.PlayerSlot(1), "Two");
  auto run = [&](const std::string& text) {
    sim.TypeChar('`');
    mem.SetConsoleText(text);
    sim.TypeChar('\r');
  };
  run("punt 1");
  EXPECT_EQ(mem.PlayerSlot(1), "");
  run("ban 0");
  // ban 0 banned One in slot 0, so adding One again is refused with -1.
  EXPECT_EQ(sim.AddPlayer("One"), -1);  // banned
  // What the network stub reads: the name, and the player table behind its pointer.
  sim.SetNetworkAddress("127.0.0.1:3874");
  const auto& a = AddressesFor(2, false);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.serverNameSecondary), "Gamesim Server");
  EXPECT_STREQ(reinterpret_cast<const char*>(a.serverAddressText), "127.0.0.1:3874");
  // The table address is a 32-bit value stored at statsTablePointer, plus statsTablePointerOffset;
  // after the punt and the ban, its first slot holds Three.
  uint32_t ptr = *reinterpret_cast<const uint32_t*>(a.statsTablePointer);
  const char* table = reinterpret_cast<const char*>(static_cast<uintptr_t>(ptr) + a.statsTablePointerOffset);
  EXPECT_STREQ(table, "Three");
  EXPECT_EQ(*reinterpret_cast<const uint16_t*>(table + 136), 2);  // its player number
  EXPECT_EQ(table[a.statsSlotSize], 0);                            // nobody else
  // After talkred, a bare line followed by Enter goes out as red team chat, which the log shows as
  // "CHAT red: hello red".
  run("talkred");
  mem.SetConsoleText("hello red");
  sim.TypeChar('\r');
  run("resetgames");
  EXPECT_TRUE(fs::exists(dir + "scores.txt"));
  // The reset wrote scores.txt and moved the game number from 1 to 2.
  EXPECT_EQ(sim.GameNumber(), 2);
  // Resetting games needs "r" in the command patch byte (the cheat-blocker stub may clear it).
  *reinterpret_cast<uint8_t*>(StubFieldsFor(2).commandPatch) = 0;
  run("resetgames");
  // With the patch byte cleared, resetgames leaves the game number at 2.
  EXPECT_EQ(sim.GameNumber(), 2);
  *reinterpret_cast<uint8_t*>(StubFieldsFor(2).commandPatch) = 'r';
  // A game on a timer ends when its time is up.
  GameConfig timed = gc;
  timed.gameSeconds = 5;
  timed.bots.clear();
  timed.installDir = rp::testing::ScratchDir("timed") + "/";
  // A GameSim with no memory runs on its own. The game ends at the 6000 ms tick but not at 5999, 5
  // seconds after the first tick at 1000.
  GameSim clock(timed, nullptr);
  clock.Tick(1000);
  clock.Tick(5999);
  EXPECT_EQ(clock.GameNumber(), 1);
  clock.Tick(6000);
  EXPECT_EQ(clock.GameNumber(), 2);
  EXPECT_TRUE(fs::exists(timed.installDir + "scores.txt"));
  // quit goes to sim, the first GameSim, whose QuitRequested then turns true.
  run("quit");
  EXPECT_TRUE(sim.QuitRequested());
  std::string log = rp::platform::ReadFileBytes(sim.LogPath());
  for (const char* line : {"PUNTED 1 Two", "BANNED 0 One", "CHAT red: hello red", "GAME OVER 1", "COMMAND quit"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(GamesimProgram, DedicatedServerAnswersQueriesAndTakesConsoleCommandsThroughTheDesktop) {
  const int game = 1;
  std::string dir = MakeInstall("dedicated", game);
  // A 300-byte mainmap.bms makes the mission line in the log checkable by its size.
  rp::platform::WriteFileAtomic(dir + "/mainmap.bms", std::string(300, 'M'));
  // Ports 0 let the program pick free ports, which it writes to gamesim.ports for PortOf.
  pid_t pid = Start(dir, game, {"/S", "/NOSKINS", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0",
                                "--name", "Iron Test", "--bots", "Ace,Bolt,Cat", "--type", "5", "--build37"});
  int port = PortOf(dir + "/gamesim.ports", "query");
  ASSERT_GT(port, 0);
  // The three bots read as 3 players once Decode removes the server's own slot. --type 5 comes
  // back as 5, and --build37 shows as version 1.0.37.
  Decoded d = Decode(game, Query(game, port));
  EXPECT_EQ(d.name, "Iron Test");
  EXPECT_EQ(d.players, 3);
  EXPECT_EQ(d.gameType, 5);
  EXPECT_TRUE(d.dedicated);
  EXPECT_EQ(d.version, "1.0.37");

  rp::platform::Desktop desk;
  rp::platform::HWND w = WaitWindow(desk, pid);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(desk.GetWindowText(w), "Stormline Ironveil,  V1.00.37");
  const auto& a = AddressesFor(game, true);
  std::string log = dir + "/gamesim.log";
  EXPECT_NE(WaitFor(log, "mission mainmap.bms (300 bytes)").find("mainmap.bms"), std::string::npos);
  // punt 1 removes Bolt, the second bot. Its table entry at +16 then reads as zeros, while Cat's
  // entry at +32 stays.
  ConsoleCommand(desk, w, pid, a.consoleBuffer, "punt 1", true, log, "PUNTED 1 Bolt");
  rp::platform::ProcessMemory mem(pid);
  EXPECT_EQ(mem.ReadBytes(a.playerTable + 16, 4), std::string(4, '\0'));
  EXPECT_EQ(mem.ReadBytes(a.playerTable + 32, 4), std::string("Cat\0", 4));
  EXPECT_EQ(Decode(game, Query(game, port)).players, 2);
  ConsoleCommand(desk, w, pid, a.consoleBuffer, "talk", true, log, "COMMAND talk");
  // Sent without reopening the console after talk, this line goes out as chat to all.
  ConsoleCommand(desk, w, pid, a.consoleBuffer, "Rules: no camping", false, log, "CHAT all: Rules: no camping");
  ConsoleCommand(desk, w, pid, a.consoleBuffer, "resetgames", true, log, "GAME OVER 1");
  // The report of the ended game names type 5 as capture the flag.
  EXPECT_NE(WaitFor(dir + "/scores.txt", "Winner").find("Game type: capture the flag"), std::string::npos);
  ConsoleCommand(desk, w, pid, a.consoleBuffer, "quit", true, log, "COMMAND quit");
  // quit makes the program exit with 0 and removes its window.
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(desk.IsWindow(w));
}

TEST(GamesimProgram, TwoGamesHostAndJoinThroughTheNetworkLibrary) {
  // Hosting and joining both go through corewire.so, so the test is skipped when the library was
  // not built.
  if (!fs::exists(rp::testing::BinDir() + "/corewire.so")) GTEST_SKIP() << "corewire.so not built";
  const int game = 0;
  std::string hostDir = MakeInstall("host", game);
  pid_t host = Start(hostDir, game, {"/S", "--bind", "127.0.0.1", "--query-port", "0", "--net-port", "0",
                                     "--name", "Join Me", "--bots", "Red Fox", "--password", "secret"});
  int queryPort = PortOf(hostDir + "/gamesim.ports", "query");
  int netPort = PortOf(hostDir + "/gamesim.ports", "net");
  ASSERT_GT(netPort, 0);

  std::string clientDir = MakeInstall("client", game);
  // The player file: the name stands 16 characters wide at offset 12.
  std::string playerFile(8848, '\0');
  // The rest of the file stays zero, which ends the name.
  std::memcpy(playerFile.data() + 12, "Blue Jay", 8);
  rp::platform::WriteFileAtomic(clientDir + "/" + rp::GameRow(game).playerFile.str(), playerFile);
  // nk encodes the host's query address for game 0, so the join page's title leads the client back
  // to this host.
  std::string nk = rp::EncodeGridmoorKey("127.0.0.1:" + std::to_string(queryPort), game);
  // The password to join with comes from the configuration file, as the client writes it.
  rp::platform::WriteFileAtomic(clientDir + "/zarn2.cfg", "no_anim          = 1\r\ngame_password   = \"secret\"\r\n");
  rp::platform::WriteFileAtomic(clientDir + "/join.htm", "<HTML><HEAD><TITLE>[NK=" + nk + "&CK=&]</TITLE></HEAD></HTML>");
  rp::platform::WriteFileAtomic(clientDir + "/startup.htm",
                                "<HTML><HEAD><META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + clientDir + "/join.htm\"></HEAD></HTML>");
  // Without /S the client joins; --join-net-port gives it the host's network port.
  pid_t client = Start(clientDir, game, {"--net-port", "0", "--join-net-port", std::to_string(netPort)});

  EXPECT_NE(WaitFor(clientDir + "/gamesim.log", "JOINED SERVER").find("as Blue Jay"), std::string::npos);
  EXPECT_NE(WaitFor(hostDir + "/gamesim.log", "JOINED 1 Blue Jay").find("JOINED 1 Blue Jay"), std::string::npos);
  Decoded status = Decode(game, Query(game, queryPort));
  // Two players, Red Fox and Blue Jay, after the dedicated slot is removed; --password on the host
  // sets the password flag.
  EXPECT_EQ(status.players, 2);
  EXPECT_TRUE(status.password);
  rp::platform::ProcessMemory mem(host);
  EXPECT_EQ(mem.ReadBytes(AddressesFor(game, false).playerTable + 16, 9), std::string("Blue Jay\0", 9));
  EXPECT_EQ(mem.ReadBytes(AddressesFor(game, false).serverNamePrimary, 8), std::string("Join Me\0", 8));
  // The library's own state: the session and its players, the host's fake player among them.
  namespace cw = rp::corewire_layout;
  // Finds the library's state inside the host process and copies it out. The player slots are then
  // read one by one, up to the session's maxPlayers.
  uint64_t state = cw::FindCorewireState(host);
  ASSERT_NE(state, 0u);
  cw::CorewireState st{};
  ASSERT_TRUE(cw::ReadRemote(host, state, &st, sizeof st));
  EXPECT_STREQ(st.session.name, "Join Me");
  std::vector<std::string> names;
  for (uint32_t i = 0; i < st.session.maxPlayers; ++i) {
    cw::TNetPlayerSlot slot{};
    ASSERT_TRUE(cw::ReadRemote(host, st.playerSlotTable + i * sizeof slot, &slot, sizeof slot));
    if (slot.inUse) names.push_back(reinterpret_cast<const char*>(slot.record.data));
  }
  // The host's own "Server" player comes first, then the bot, then the joined player.
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Red Fox", "Blue Jay"}));
  // The joined player sits in his connection's slot of the game's table, where the command server
  // reads his address.
  cw::TNetConnection connection{};
  // Connection 1 is the joined client's, and its address is loopback in network byte order.
  ASSERT_TRUE(cw::ReadRemote(host, st.connectionTable + 1 * sizeof connection, &connection, sizeof connection));
  EXPECT_EQ(connection.address, htonl(INADDR_LOOPBACK));

  // Punting a player through the console takes it out of the session too.
  rp::platform::Desktop desk;
  rp::platform::HWND w = WaitWindow(desk, host);
  // punt 0 removes Red Fox from the game table, and the slot scan below shows it gone from the
  // session as well.
  ConsoleCommand(desk, w, host, AddressesFor(game, false).consoleBuffer, "punt 0", true, hostDir + "/gamesim.log",
                 "PUNTED 0 Red Fox");
  names.clear();
  for (uint32_t i = 0; i < st.session.maxPlayers; ++i) {
    cw::TNetPlayerSlot slot{};
    ASSERT_TRUE(cw::ReadRemote(host, st.playerSlotTable + i * sizeof slot, &slot, sizeof slot));
    if (slot.inUse) names.push_back(reinterpret_cast<const char*>(slot.record.data));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Blue Jay"}));

  // SIGTERM ends the client with exit code 0, and the host then logs that player as leaving.
  kill(client, SIGTERM);
  EXPECT_EQ(WaitExit(client), 0);
  EXPECT_NE(WaitFor(hostDir + "/gamesim.log", "LEFT 1 Blue Jay").find("LEFT 1"), std::string::npos);
  kill(host, SIGTERM);
  EXPECT_EQ(WaitExit(host), 0);
}

TEST(GamesimProgram, UnknownGameAndBusyQueryPortGiveClearErrors) {
  std::string dir = MakeInstall("errors", 0);
  // The same binary, under a name that no game row knows.
  fs::copy_file(dir + "/zarn2.exe", dir + "/othergame.exe");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  struct Case {
    std::string command;
    int exitCode;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir + "/othergame.exe /S", 1, "Unknown game"},
      {dir + "/zarn2.exe /S --no-net --bind 127.0.0.1 --query-port " + std::to_string(ntohs(a.sin_port)), 1,
       "Unable to bind the status query port"},
      {dir + "/zarn2.exe /X", 1, "Unknown argument: /X"},
      {dir + "/zarn2.exe --help", 0, "--join-net-port"},
  };
  for (const auto& c : cases) {
    // std::system runs each command through the shell with all output sent to err.txt. WEXITSTATUS
    // gives the exit code: 1 for each error case, and 0 for --help, whose text must name
    // --join-net-port.
    int status = std::system((c.command + " > " + dir + "/err.txt 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.command;
    EXPECT_NE(rp::platform::ReadFileBytes(dir + "/err.txt").find(c.message), std::string::npos) << c.command;
  }
  close(fd);
}

TEST(GamesimProgram, ABrokenNetworkLibraryIsLoggedAndTheServerStillAnswers) {
  std::string dir = MakeInstall("badlib", 3);
  // Without --no-net, the server tries to load this file, which is not a library. The failure must
  // be logged, and the status query must still answer with the server's name.
  rp::platform::WriteFileAtomic(dir + "/corewire.so", "not a library");
  pid_t pid = Start(dir, 3, {"/S", "--bind", "127.0.0.1", "--query-port", "0", "--name", "Lonely"});
  EXPECT_NE(WaitFor(dir + "/gamesim.log", "NETWORK Unable to load library").find("corewire.so"), std::string::npos);
  EXPECT_EQ(Decode(3, Query(3, PortOf(dir + "/gamesim.ports", "query"))).name, "Lonely");
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0);
}
