// End to end: a headless commandpost loads kmxWarboard.so and keeps a campaign while a gamesim
// server plays games (a red and a blue win move the front, the next game's MISSION line shows the
// new header), another game's report counts for the stats only, Stats Only leaves the mission
// alone; and warboard as a process (new, add, show, force, mode, export, import, refusals).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "kmxWarboard/tests/campaign_test_support.h"
#include "kmxWarboard/unitCampaignManager.h"
#include "kmxWarboard/unitCampaignPackage.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Returns the whole file, or an empty string when the read throws (for example while a file does
// not exist yet), so the polling loops below can treat a missing file as empty text.
std::string Read(const std::string& path) {
  try {
    return platform::ReadFileBytes(path);
  } catch (const std::exception&) {
    return "";
  }
}

// Polls every 20 ms for ms / 20 rounds (the default 20000 ms gives 1000 polls), then checks once
// more, so a condition met right at the deadline still counts as success.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Each search restarts one character after the last hit, so overlapping matches are all counted;
// an empty text gives 0.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The child sends stdout and stderr to output when it is given, builds a null-terminated argv from
// strdup'd copies, drops DISPLAY so the program starts with no display, and execs args[0]. execv
// does not search PATH, so args[0] must be a full path. Exit code 127 marks a failed exec; the
// parent gets the child's pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output = "") {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!output.empty()) {
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    std::vector<char*> argv;
    for (auto a : args) argv.push_back(::strdup(a.c_str()));
    argv.push_back(nullptr);
    ::unsetenv("DISPLAY");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Asks with SIGTERM, waits up to 500 × 20 ms = 10 s for the exit, then sends SIGKILL and reaps
// with a blocking waitpid. Setting pid to -1 turns a second Stop into a no-op.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// A game's install folder: gamesim under the game's executable name, registered in App Paths.
std::string InstallGame(int game, const std::string& name) {
  // The trailing slash lets the lines below append file names directly.
  std::string dir = testing::ScratchDir(name) + "/";
  fs::copy_file(testing::BinDir() + "/gamesim", dir + GameExeName(game));
  fs::copy_file(testing::BinDir() + "/corewire.so", dir + "corewire.so");
  // The install step runs to completion before the game is used; a nonzero status fails the test,
  // but setup still goes on.
  EXPECT_EQ(std::system((dir + GameExeName(game) + " --install > /dev/null").c_str()), 0);
  return dir;
}

// commandpost's folder: an ini with a real administrator, the plug-in in a module folder of its own.
std::string CommandPostFolder(const std::string& name, const std::string& campaignSettings) {
  std::string dir = testing::ScratchDir(name) + "/";
  // The caller's text becomes the body of the [Campaign] section, for example
  // "Enabled=2\r\nDefault=e2e.cmp\r\n"; every line ends in CRLF.
  platform::WriteFileAtomic(dir + "commandpost.ini", "[Users]\r\nadmin=admin-pw,21\r\n[Campaign]\r\n" + campaignSettings);
  fs::create_directories(dir + "modules");
  // The module folder and the plug-in are writable only by their owner; group and others get read
  // (and, for the folder, search) access only.
  fs::permissions(dir + "modules", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(testing::BinDir() + "/kmxWarboard.so", dir + "modules/kmxWarboard.so");
  fs::permissions(dir + "modules/kmxWarboard.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return dir;
}

pid_t StartCommandPost(const std::string& dir) {
  // Port 0 and the loopback address keep the server local; its console output goes to stdout.txt
  // so failures can print it.
  return Spawn({testing::BinDir() + "/commandpost", "--headless", "--dir", dir, "--listen", "127.0.0.1", "--port", "0",
                "--module-dir", dir + "modules"},
               dir + "stdout.txt");
}

// A campaign of five maps (map1.bms ... map5.bms, layout 2) at map 3, in Campaign mode.
void WriteCampaign(const std::string& dir, int current) {
  // The template is written first, then Current, Total and the five map keys "1".."5" are
  // overwritten. Each mission file uses layout 2 and the title "Map N".
  platform::WriteFileAtomic(dir + "e2e.cmp", TCampaignManager::TemplateText("E2E"));
  platform::IniFile ini(dir + "e2e.cmp");
  ini.WriteInteger("Campaign", "Current", current);
  ini.WriteInteger("Campaign", "Total", 5);
  fs::create_directories(dir + "maps");
  for (int i = 1; i <= 5; ++i) {
    std::string name = "map" + std::to_string(i) + ".bms";
    ini.WriteString("Campaign", std::to_string(i), name);
    platform::WriteFileAtomic(dir + "maps/" + name, testing::Mission(2, "Map " + std::to_string(i)));
  }
}

TEST(WarboardE2E, HeadlessCommandPostKeepsTheCampaignWhileGamesEnd) {
  std::string game0 = InstallGame(0, "stormline2");
  std::string game1 = InstallGame(1, "ironveil");
  // Enabled=2 is Campaign mode, the third entry of the frame's mode list.
  std::string post = CommandPostFolder("post", "Enabled=2\r\nDefault=e2e.cmp\r\n");
  WriteCampaign(post, 3);
  pid_t server = StartCommandPost(post);
  const std::string log = post + "commandpost.log";
  // One "monitoring" line is expected for each of the two installed games.
  ASSERT_TRUE(WaitUntil([&] { return Count(Read(log), "CAMPAIGN: monitoring ") == 2; })) << Read(log) << Read(post + "stdout.txt");
  EXPECT_NE(Read(log).find("EXTENSION: kmxWarboard.so, "), std::string::npos);
  EXPECT_NE(Read(log).find("CAMPAIGN: monitoring " + platform::ExcludeTrailingDelimiter(game0)), std::string::npos);

  // Game 1: Red wins, game 2: Blue wins (alternate); each next game starts after 4 s.
  pid_t game = Spawn({game0 + "zarn2.exe", "/S", "--query-port", "0", "--net-port", "0", "--bots", "Hawk,Fox",
                      "--game-seconds", "3", "--intermission", "4"});
  const std::string gameLog = game0 + "gamesim.log";
  // At least two mission headers must be logged before the game is stopped, within 30 s.
  ASSERT_TRUE(WaitUntil([&] { return Count(Read(gameLog), "MISSION layout=2") >= 2; }, 30000)) << Read(gameLog) << Read(log);
  Stop(game);
  std::string played = Read(gameLog);
  // Starting at map 3, Red's win moves the front to map 2 and Blue's win then moves it back to 3.
  // So the "Map 2" header has to come before the "Map 3" header.
  size_t first = played.find("MISSION layout=2 title=Map 2 ");
  size_t second = played.find("MISSION layout=2 title=Map 3 ");
  ASSERT_NE(first, std::string::npos) << played;
  ASSERT_NE(second, std::string::npos) << played;
  EXPECT_LT(first, second);
  // Time of day on: the template's slot 0 steps to 1 (early dawn), then to 2: dawn skies, not night.
  std::string firstLine = played.substr(first, played.find('\n', first) - first);
  EXPECT_NE(firstLine.find("sky=snrgrd0"), std::string::npos) << firstLine;
  EXPECT_NE(firstLine.find(" night=0 light=52,52,52"), std::string::npos) << firstLine;
  std::string secondLine = played.substr(second, played.find('\n', second) - second);
  EXPECT_NE(secondLine.find(" night=0 light=80,80,80"), std::string::npos) << secondLine;
  std::string campaignLog = Read(log);
  EXPECT_NE(campaignLog.find("[Red Wins]: "), std::string::npos) << campaignLog;
  EXPECT_NE(campaignLog.find("[Blue Wins]: "), std::string::npos);
  EXPECT_NE(campaignLog.find("TOD[1]: "), std::string::npos);
  platform::IniFile campaign(post + "e2e.cmp");
  // After both wins Current is back at 3, and TimeOfDay has stepped twice, to 2.
  EXPECT_TRUE(WaitUntil([&] { return campaign.ReadString("Campaign", "Current", "") == "3"; }));
  EXPECT_EQ(campaign.ReadString("Campaign", "TimeOfDay", ""), "2");

  // The reports are filed with their header and processed into _stats.csv.
  ASSERT_TRUE(WaitUntil([&] { return Count(Read(post + "scores/_stats.csv"), "\r\n") >= 5; })) << Read(log);
  int reports = 0;
  // Every file except _stats.csv counts as a filed report. Each must begin with "0" and open with
  // the 16-star banner, which is 16 stars plus CRLF, or 18 characters.
  for (const auto& e : fs::directory_iterator(post + "scores")) {
    std::string name = e.path().filename().string();
    if (name == "_stats.csv") continue;
    ++reports;
    EXPECT_EQ(name.substr(0, 1), "0");
    std::string text = Read(e.path().string());
    EXPECT_EQ(text.substr(0, 18), "****************\r\n") << name;
    EXPECT_NE(text.find("* Sector File: map"), std::string::npos);
  }
  // One report for each of the two games played.
  EXPECT_EQ(reports, 2);
  EXPECT_NE(Read(post + "scores/_stats.csv").find("Hawk"), std::string::npos);

  // Another game's report counts for the stats only.
  std::string mission = Read(game0 + "mainmap.bms");
  // The report is dropped into the second game's folder. The monitor consumes it (the file
  // disappears) and logs a second Red win, but Current stays at 3, the first game's mission is
  // unchanged and no mission is written for the second game.
  platform::WriteFileAtomic(game1 + "scores.txt", "Game Stats for Game: 1\r\nWinner: Team Red\r\n");
  ASSERT_TRUE(WaitUntil([&] { return !platform::FileExists(game1 + "scores.txt"); }));
  ASSERT_TRUE(WaitUntil([&] { return Count(Read(log), "[Red Wins]: ") == 2; }));
  EXPECT_EQ(campaign.ReadString("Campaign", "Current", ""), "3");
  EXPECT_EQ(Read(game0 + "mainmap.bms"), mission);
  EXPECT_FALSE(platform::FileExists(game1 + "mainmap.bms"));
  Stop(server);

  // Stats Only: the report is filed, the mission stays.
  platform::IniFile(post + "commandpost.ini").WriteInteger("Campaign", "Enabled", 1);
  fs::remove(game0 + "mainmap.bms");
  server = StartCommandPost(post);
  // The log keeps growing across restarts, so 4 means two new "monitoring" lines.
  ASSERT_TRUE(WaitUntil([&] { return Count(Read(log), "CAMPAIGN: monitoring ") == 4; }));
  platform::WriteFileAtomic(game0 + "scores.txt", "Game Stats for Game: 1\r\nWinner: Team Blue\r\n");
  // A second Blue win is logged, yet no mission file appears and Current stays at 3.
  ASSERT_TRUE(WaitUntil([&] { return Count(Read(log), "[Blue Wins]: ") == 2; })) << Read(log);
  EXPECT_FALSE(platform::FileExists(game0 + "mainmap.bms"));
  EXPECT_EQ(campaign.ReadString("Campaign", "Current", ""), "3");
  Stop(server);
}

// ---------------------------------------------------------------- warboard as a process

struct Result {
  int code;
  std::string output;
};

// The arguments are spliced into a shell command, which is why callers single-quote paths. stderr
// is merged into the captured output; the code is -1 when the process did not exit normally.
Result Warboard(const std::string& args) {
  std::string cmd = testing::BinDir() + "/warboard " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(WarboardE2E, TheConsoleToolDoesThePagesWork) {
  std::string dir = testing::ScratchDir("console") + "/";
  // Prefix for every command that works on this test's folder, quoted for the shell.
  std::string q = "--dir '" + dir + "' ";
  Result help = Warboard("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("start-first"), std::string::npos);
  // An unknown command gives exit code 2, which is kept apart from the refusals below that give 1.
  EXPECT_EQ(Warboard(q + "frobnicate").code, 2);

  Result made = Warboard(q + "new Spring");
  ASSERT_EQ(made.code, 0) << made.output;
  EXPECT_NE(made.output.find("Default campaign is Spring.cmp"), std::string::npos);
  // Making the same campaign again prints the replace question and exits with 1.
  Result again = Warboard(q + "new Spring");
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.output, "Campaign already exists, replace?\n");
  EXPECT_EQ(Warboard(q + "new ' '").output, "Campaign name cannot be blank.\n");

  std::string src = testing::ScratchDir("missions") + "/";
  for (int i = 1; i <= 5; ++i)
    platform::WriteFileAtomic(src + "m" + std::to_string(i) + ".bms", testing::Mission(2, "Mission " + std::to_string(i)));
  // The maps are copied into the folder's maps/ subfolder. The listing colours each row by its
  // position: row 3 of 5 is teal.
  Result added = Warboard(q + "add " + src + "m1.bms " + src + "m2.bms " + src + "m3.bms " + src + "m4.bms " + src + "m5.bms");
  ASSERT_EQ(added.code, 0) << added.output;
  EXPECT_NE(added.output.find("  3  teal  m3.bms"), std::string::npos) << added.output;
  EXPECT_EQ(Read(dir + "maps/m4.bms"), testing::Mission(2, "Mission 4"));
  // Moving row 1 to 5 gives m2 m3 m4 m5 m1. Removing row 4 then drops m5 and leaves m2 m3 m4 m1,
  // which is why row 1 is m2 (blue) and row 4 is m1 (red).
  EXPECT_EQ(Warboard(q + "move 1 5").code, 0);
  EXPECT_EQ(Warboard(q + "remove 4").code, 0);
  Result shown = Warboard(q + "show");
  EXPECT_NE(shown.output.find("Maps (4, current none)"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("  1  blue  m2.bms"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("  4  red   m1.bms"), std::string::npos) << shown.output;
  // Row 1 now holds m2, so its info shows that mission's title. Row 9 does not exist, so info
  // exits with 1.
  EXPECT_NE(Warboard(q + "info 1").output.find("Mission 2 by Tester"), std::string::npos);
  EXPECT_EQ(Warboard(q + "info 9").code, 1);

  // force writes Current, TimeOfDay and the ForceNext flag into the campaign file.
  EXPECT_EQ(Warboard(q + "force 2 0").code, 0);
  platform::IniFile ini(dir + "Spring.cmp");
  EXPECT_EQ(ini.ReadString("Campaign", "Current", ""), "2");
  EXPECT_EQ(ini.ReadString("Campaign", "TimeOfDay", ""), "5");
  EXPECT_EQ(ini.ReadString("Campaign", "ForceNext", ""), "1");
  // start-first is refused while the mode is not Campaign.
  Result first = Warboard(q + "start-first");
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(first.output, "Campaign mode needs to be enabled first.\n");
  // mode writes Enabled and the Default campaign into the folder's commandpost.ini.
  EXPECT_EQ(Warboard(q + "mode campaign").code, 0);
  EXPECT_EQ(platform::IniFile(dir + "commandpost.ini").ReadString("Campaign", "Enabled", ""), "2");
  EXPECT_EQ(platform::IniFile(dir + "commandpost.ini").ReadString("Campaign", "Default", ""), "Spring.cmp");

  // Export, then import into an empty folder: the campaign file and every map byte for byte.
  ini.DeleteKey("Campaign", "ForceNext");
  Result exported = Warboard(q + "export '" + dir + "spring.cpf'");
  ASSERT_EQ(exported.code, 0) << exported.output;
  // Exporting to an existing path is refused with 1 unless --overwrite is given.
  EXPECT_EQ(Warboard(q + "export '" + dir + "spring.cpf'").code, 1);
  EXPECT_EQ(Warboard(q + "export '" + dir + "spring.cpf' --overwrite").code, 0);
  std::string empty = testing::ScratchDir("empty") + "/";
  Result imported = Warboard("--dir '" + empty + "' import '" + dir + "spring.cpf'");
  ASSERT_EQ(imported.code, 0) << imported.output;
  EXPECT_EQ(Read(empty + "Spring.cmp"), Read(dir + "Spring.cmp"));
  // Only m1 to m4 remain, because m5 was removed above.
  for (int i : {1, 2, 3, 4}) {
    std::string map = "maps/m" + std::to_string(i) + ".bms";
    EXPECT_EQ(Read(empty + map), Read(dir + map)) << map;
  }
  // A second import of the same package is refused, and the question is printed.
  Result twice = Warboard("--dir '" + empty + "' import '" + dir + "spring.cpf'");
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.output, "This campaign already exists, overwrite?\n");

  // A package naming "../x" is refused and writes nothing.
  platform::WriteFileAtomic(dir + "evil.cpf", BuildCampaignPackage({{"evil.cmp", "[Campaign]\r\n"}, {"../x", "evil"}}));
  std::string clean = testing::ScratchDir("clean") + "/";
  Result evil = Warboard("--dir '" + clean + "' import '" + dir + "evil.cpf'");
  EXPECT_EQ(evil.code, 1);
  EXPECT_NE(evil.output.find("\"../x\""), std::string::npos) << evil.output;
  EXPECT_TRUE(fs::is_empty(clean));
  // clean ends in "clean/", so cutting its length minus 6 gives the parent folder; for example
  // "/tmp/s/clean/" becomes "/tmp/s/". No "x" may appear there.
  EXPECT_FALSE(platform::FileExists(testing::ScratchDir("clean").substr(0, clean.size() - 6) + "x"));
}

}  // namespace
}  // namespace rp
