// The configurator's rules on files: settings files, installation, the report, command lines,
// version comparison, addresses.
#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shared/unitZarnToolsBasic.h"
#include "wardencfg/tests/warden_test_support.h"
#include "wardencfg/update_verify.h"
#include "wardencfg/warden_config.h"

namespace rp::wardencfg {
namespace {

using testing::MakeGameFolder;
using testing::MakeProgramFolder;
using testing::Snapshot;

// Each test gets a fresh program folder and three fixed addresses: the default server, the retired
// server and the default DEM server. Because they are fixed, the expected settings files can be
// spelled out byte for byte.
class WardenConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeProgramFolder();
    settings.defaultServer = "10.9.8.7";
    settings.retiredServer = "10.9.8.1";
    settings.defaultDemServer = "10.9.8.35";
  }
  std::string folder;
  TWardenSettings settings;
  TScriptedWardenPrompt prompt;
};

// Before Start, game 1 has an install folder, linkwire2.ini and linkwire0.ini exist, and
// linkwire1.ini is missing. The expected linkwire1.ini shows what a created file holds: the
// default server, squad 0, both switches off, and DEM on at the default DEM server with port 5035.
TEST_F(WardenConfig, StartCreatesMissingSettingsFilesAndFillsTheFields) {
  folder = MakeProgramFolder(testing::Stub::Real);  // carries the stub's version
  const std::string game1 = MakeGameFolder("iv", "zarniv.exe");
  SetGameInstallDir(1, game1);
  platform::WriteFileAtomic(folder + "linkwire2.ini",
                            "[Host]\r\nServer=10.9.8.1\r\nSquadCode=12\r\nAuthCode=tag\r\nAcpEnabled=1\r\n"
                            "AllowResetGames=1\r\n");
  platform::WriteFileAtomic(folder + "linkwire0.ini",
                            "[Host]\r\nServer=1.2.3.4\r\nDEM.Enabled=0\r\nDEM.Server=5.6.7.8\r\nDEM.Port=6000\r\n");
  TWardenConfig c(folder, settings, prompt);
  c.Start();
  // A created file has exactly these eight keys in this order, with CRLF line ends. AuthCode and
  // AcpOldEnabled are absent.
  EXPECT_EQ(platform::ReadFileBytes(folder + "linkwire1.ini"),
            "[Host]\r\nServer=10.9.8.7\r\nSquadCode=0\r\nAcpEnabled=0\r\nAllowResetGames=0\r\nDEM.Enabled=1\r\n"
            "DEM.Server=10.9.8.35\r\nDEM.Port=5035\r\n");
  const TWardenModel& m = c.Model();
  // The one server field shows game 2's value, its retired address as the default one.
  EXPECT_EQ(m.serverIP, "10.9.8.7");
  // Game 0 has no registered install folder, so its field stays empty.
  EXPECT_EQ(m.games[0].folder, "");
  EXPECT_EQ(m.games[1].folder, game1);
  EXPECT_EQ(m.games[2].squadCode, "12");
  EXPECT_EQ(m.games[2].authCode, "tag");
  // serverEnabled and resetGames follow AcpEnabled and AllowResetGames: game 2's file has 1 for
  // both. Game 1's created file has AcpEnabled=0, so game 1 reads false.
  EXPECT_TRUE(m.games[2].serverEnabled);
  EXPECT_TRUE(m.games[2].resetGames);
  EXPECT_FALSE(m.games[1].serverEnabled);
  EXPECT_FALSE(m.demEnabled);
  EXPECT_EQ(m.demServer, "5.6.7.8");
  EXPECT_EQ(m.demPort, "6000");
  EXPECT_EQ(m.fileVersion, "3.1.6.0");
  // The server address came from the files, not from the locator, so located stays false.
  EXPECT_FALSE(m.located);
}

TEST_F(WardenConfig, ApplyGameWritesTheSettingsInOrderInstallsAndConfirms) {
  const std::string game = MakeGameFolder("zarn2", "ZARN2.EXE");  // found without regard to case
  TWardenConfig c(folder, settings, prompt);
  TWardenModel& m = c.Model();
  m.serverIP = "  world.example:8080 ";
  // The fields are folder, serverEnabled, resetGames, squadCode and authCode. true gives
  // AcpEnabled=1, false gives AllowResetGames=0, and the spaces around " 7 " and " tag " are
  // trimmed before writing.
  m.games[0] = {game, true, false, " 7 ", " tag "};
  m.demEnabled = false;
  m.demServer = "1.2.3.4";
  m.demPort = "6000";
  c.ApplyGame(0);
  // A file first written by ApplyGame gets all ten keys in this order, and the server address
  // loses its surrounding spaces.
  const std::string ini =
      "[Host]\r\nServer=world.example:8080\r\nSquadCode=7\r\nAcpEnabled=1\r\nAcpOldEnabled=0\r\nAuthCode=tag\r\n"
      "AllowResetGames=0\r\nDEM.Enabled=0\r\nDEM.Server=1.2.3.4\r\nDEM.Port=6000\r\n";
  EXPECT_EQ(platform::ReadFileBytes(folder + "linkwire0.ini"), ini);
  // The same bytes go to the program folder's linkwire0.ini and the game's linkwire.ini. Both
  // libraries are then copied byte for byte.
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.ini"), ini);
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.so"), platform::ReadFileBytes(folder + "linkwire.so"));
  EXPECT_EQ(platform::ReadFileBytes(game + "corewire.so"), platform::ReadFileBytes(folder + "corewire.so"));
  ASSERT_EQ(prompt.messages.size(), 1u);
  // The confirmation separates its lines with bare \r. An enabled notification adds the "OLD ACP
  // disabled." line, while the disabled case below ends right after its \r.
  EXPECT_EQ(prompt.messages[0], "Rallypoint World Patch Updated.\r\rCB Server notification enabled.\rOLD ACP disabled.");
  // The busy count is back at zero, so every busy state begun during the apply was ended.
  EXPECT_EQ(prompt.busy, 0);

  // An existing file keeps its keys where they stand; new keys go to the end.
  const std::string game3 = MakeGameFolder("rkn", "zarnrkn.exe");
  // EnsureGameIni creates linkwire2.ini with the eight default keys. ApplyGame then changes those
  // values where they stand and appends the two keys a created file lacks, AcpOldEnabled and
  // AuthCode.
  c.EnsureGameIni(2);
  m.games[2] = {game3, false, true, "0", ""};
  c.ApplyGame(2);
  EXPECT_EQ(platform::ReadFileBytes(folder + "linkwire2.ini"),
            "[Host]\r\nServer=world.example:8080\r\nSquadCode=0\r\nAcpEnabled=0\r\nAllowResetGames=1\r\n"
            "DEM.Enabled=0\r\nDEM.Server=1.2.3.4\r\nDEM.Port=6000\r\nAcpOldEnabled=0\r\nAuthCode=\r\n");
  EXPECT_EQ(prompt.messages[1], "Rallypoint World Patch Updated.\r\rCB Server notification disabled.\r");
}

// Every invalid case fails through Run with exactly one error. The program folder and the game
// folder stay byte-identical, so all checks come before the first write.
TEST_F(WardenConfig, ApplyGameRefusesBeforeWritingAnything) {
  const std::string game = MakeGameFolder("iv", "zarniv.exe");
  const std::string empty = rp::testing::ScratchDir("empty") + "/";
  struct Case {
    std::string folder, squad, server, error;
  } cases[] = {
      {"  ", "0", "1.2.3.4", kSpecifyLocation},
      {empty, "0", "1.2.3.4", "Unable to locate the copy of Stormline Ironveil."},
      {game, "abc", "1.2.3.4", kSquadCodeError},
      {game, "-1", "1.2.3.4", kSquadCodeError},
      {game, "99999999999", "1.2.3.4", kSquadCodeError},
      {game, "", "1.2.3.4", kSquadCodeError},
      {game, "0", "bad host!", "The Zarn World Server IP \"bad host!\" is not a host name or IPv4 address with an "
                               "optional \":port\"."},
      {game, "0", "1.2.3.4:99999", "The Zarn World Server IP \"1.2.3.4:99999\" is not a host name or IPv4 address "
                                   "with an optional \":port\"."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.folder + "|" + k.squad + "|" + k.server);
    TWardenConfig c(folder, settings, prompt);
    c.Model().serverIP = k.server;
    c.Model().games[1] = {k.folder, true, false, k.squad, ""};
    const auto before = Snapshot(folder);
    const auto gameBefore = Snapshot(game);
    prompt.errors.clear();
    // Run returns false once the action has reported its failure as an error through the prompt.
    EXPECT_FALSE(c.Run([&] { c.ApplyGame(1); }));
    ASSERT_EQ(prompt.errors.size(), 1u);
    EXPECT_EQ(prompt.errors[0], k.error);
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_EQ(Snapshot(game), gameBefore);
  }
  // The accepted squad codes.
  for (const char* squad : {"0", " 7 ", "42"}) {
    TWardenConfig c(folder, settings, prompt);
    c.Model().serverIP = "1.2.3.4";
    c.Model().games[1] = {game, false, false, squad, ""};
    EXPECT_TRUE(c.Run([&] { c.ApplyGame(1); })) << squad;
  }
}

// Only game 1 has a folder. InstallAll copies that game's existing settings file unchanged, so the
// model's serverIP is not written. The report lists every game with CRLF line ends, unlike
// ApplyGame's bare \r.
TEST_F(WardenConfig, InstallAllReportsEachGameAndCopiesTheSettingsAsTheyAre) {
  const std::string game = MakeGameFolder("iv", "zarniv.exe");
  platform::WriteFileAtomic(folder + "linkwire1.ini", "[Host]\r\nServer=as.it.is\r\n");
  TWardenConfig c(folder, settings, prompt);
  c.Model().games[1].folder = game;
  c.Model().serverIP = "ignored.example";
  c.InstallAll();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0],
            "Cheat Blocker installed.\r\n\r\nZarn2: NOT installed.\r\nIV: installed.\r\nRKN: NOT installed.\r\n");
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.ini"), "[Host]\r\nServer=as.it.is\r\n");
  EXPECT_TRUE(platform::FileExists(game + "linkwire.so"));
  EXPECT_EQ(prompt.busy, 0);
  // Three busy calls for three game slots, including the two that were not installed.
  EXPECT_EQ(prompt.busyCalls, 3);
}

TEST_F(WardenConfig, AFailedCopyEndsTheInstallWithTheRunningGameText) {
  const std::string game = MakeGameFolder("iv", "zarniv.exe");
  TWardenConfig c(folder, settings, prompt);
  c.EnsureGameIni(1);
  c.Model().games[1].folder = game;
  // With corewire.so gone from the program folder, one of the copies has nothing to copy and the
  // install fails.
  std::filesystem::remove(folder + "corewire.so");
  platform::WriteFileAtomic(game + "linkwire.so", "old stub");
  EXPECT_FALSE(c.Run([&] { c.InstallAll(); }));
  ASSERT_EQ(prompt.errors.size(), 1u);
  // rfind with position 0 is a starts-with check. The next line requires more text after
  // kUnableToInstall, the detail of the failure.
  EXPECT_EQ(prompt.errors[0].rfind(kUnableToInstall, 0), 0u) << prompt.errors[0];
  EXPECT_GT(prompt.errors[0].size(), std::string(kUnableToInstall).size());
  EXPECT_TRUE(prompt.messages.empty());
  // The settings file went in first; the stub was not reached.
  EXPECT_TRUE(platform::FileExists(game + "linkwire.ini"));
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.so"), "old stub");
  EXPECT_EQ(prompt.busy, 0);
}

TEST_F(WardenConfig, UpdateConfigWritesTheDemSettingsIntoAllThreeFiles) {
  TWardenConfig c(folder, settings, prompt);
  // Start creates any missing settings files, so all kGameCount files exist before UpdateConfig
  // writes the DEM keys into each one.
  c.Start();
  c.Model().demEnabled = false;
  c.Model().demServer = "9.9.9.9";
  c.Model().demPort = "7000";
  c.UpdateConfig();
  for (int i = 0; i < kGameCount; ++i) {
    platform::IniFile ini(c.SettingsPath(i));
    EXPECT_EQ(ini.ReadString("Host", "DEM.Enabled", ""), "0");
    EXPECT_EQ(ini.ReadString("Host", "DEM.Server", ""), "9.9.9.9");
    EXPECT_EQ(ini.ReadString("Host", "DEM.Port", ""), "7000");
  }
}

TEST_F(WardenConfig, BrowsingSetsTheFolderAndTheAppPathsEntry) {
  const std::string game = MakeGameFolder("rkn", "ZARNRKN.EXE");
  TWardenConfig c(folder, settings, prompt);
  // A nullopt answer is a cancelled dialog: the folder stays empty. The dialog still proposes the
  // game's executable name, a NAME|NAME.EXE filter and .exe.
  prompt.files.push_back(std::nullopt);
  c.BrowseForFolder(2);
  EXPECT_EQ(c.Model().games[2].folder, "");
  ASSERT_EQ(prompt.choices.size(), 1u);
  EXPECT_EQ(prompt.choices[0].title, "Select Game Location");
  EXPECT_EQ(prompt.choices[0].fileName, "ZARNRKN.EXE");
  EXPECT_EQ(prompt.choices[0].filter, "ZARNRKN|ZARNRKN.EXE");
  EXPECT_EQ(prompt.choices[0].defaultExt, ".exe");

  // Choosing the executable sets the folder to the file's directory, with a trailing slash.
  prompt.files.push_back(game + "ZARNRKN.EXE");
  c.BrowseForFolder(2);
  EXPECT_EQ(c.Model().games[2].folder, game);
  EXPECT_EQ(prompt.choices[1].fileName, "ZARNRKN.EXE");
  // With the cache cleared, GameInstallDir must read the stored entry again, which shows that
  // BrowseForFolder stored the choice and did not only cache it.
  ResetInstallDirCache();
  EXPECT_EQ(GameInstallDir(2), game);
  prompt.files.push_back(std::nullopt);
  c.BrowseForFolder(2);
  // Once a folder is known, the next dialog proposes that folder instead of the bare executable
  // name.
  EXPECT_EQ(prompt.choices[2].fileName, game);
}

// Game words and "enable" match without regard to case. A word that is not exactly a game word,
// such as zarn5 or zarn2demo, leaves game at -1, and other words like "other" are ignored.
TEST(WardenRules, CommandLineWords) {
  struct Case {
    std::vector<std::string> words;
    int32_t game;
    bool enable;
  } cases[] = {
      {{}, -1, false},
      {{"zarn3"}, 1, false},
      {{"ZARN3", "enable"}, 1, true},
      {{"Enable", "zarn2", "zarn4", "other"}, 2, true},
      {{"zarn5", "zarn2demo"}, -1, false},
  };
  for (const auto& k : cases) {
    TCommandLine c = ParseCommandLine(k.words);
    EXPECT_EQ(c.game, k.game);
    EXPECT_EQ(c.enable, k.enable);
  }
}

TEST(WardenRules, IsNewerVersion) {
  struct Case {
    const char *local, *remote;
    bool newer;
  } cases[] = {
      {"1.2.0.5", "1.1.9.0", false}, {"1.1.9.0", "1.2.0.0", true}, {"1.2", "1.2.0.1", false},
      {"1.2.0.1", "1.2.0.1", false}, {"", "1.0", false},           {"1.0", "", false},
      {"1.x.3", "1.1.0", true},      {" 2 . 10 ", "2.9", false},   {"2,9", "2.10", true},
  };
  for (const auto& k : cases) EXPECT_EQ(IsNewerVersion(k.local, k.remote), k.newer) << k.local << " " << k.remote;
}

// An address is a host name or IPv4 address with at most one ":port" from 1 to 65535, digits only.
// Labels must not be empty or start with a hyphen. Spaces, slashes and line breaks are refused, so
// a value cannot carry a second key line into a settings file.
TEST(WardenRules, ServerAddressesAndFileNames) {
  for (const char* good : {"1.2.3.4", "1.2.3.4:7120", "world.example", "a-b.example:80", "localhost"})
    EXPECT_TRUE(IsServerAddress(good)) << good;
  for (const char* bad : {"", "1.2.3.4:", "1.2.3.4:0", "1.2.3.4:65536", "a b", "-a.example", "a..b", "host/path",
                          "host:80:81", "a.example:8x", "x\r\nKey=1"})
    EXPECT_FALSE(IsServerAddress(bad)) << bad;
  EXPECT_EQ(ServerHostPart("world.example:8080"), "world.example");
  // A plain file name has no separator, no "..", no drive colon and no control byte; a space is
  // allowed.
  for (const char* good : {"linkwire.so", "cbversion.txt", "a b.so"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "../x.so", "sub/x.so", "sub\\x.so", "x..so", "c:x", "a\x01.so"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(WardenRules, BrowseFiltersAndHelpAddress) {
  EXPECT_EQ(BrowseFilter(0), "ZARN2|ZARN2.EXE");
  EXPECT_EQ(BrowseFilter(1), "ZARNIV|ZARNIV.EXE");
  TScriptedWardenPrompt prompt;
  TWardenConfig c("/opt/my cb", TWardenSettings{}, prompt);
  // The help address is a file URL with the space percent-encoded as %20.
  EXPECT_EQ(c.HelpAddress(), "file:///opt/my%20cb/ReadmeCB.htm");
}

}  // namespace
}  // namespace rp::wardencfg

namespace rp::wardencfg {
namespace {

// A game is matched by its executable's first bytes. The "MZ" header gets the .dll builds, the ELF
// header gets the .so files, and neither folder receives the other kind.
TEST_F(WardenConfig, AWindowsGameGetsTheWindowsBuildsOfTheStubAndANativeGameTheSoFiles) {
  platform::WriteFileAtomic(folder + "linkwire.dll", "MZ stub");
  platform::WriteFileAtomic(folder + "corewire.dll", "MZ network");
  const std::string windowsGame = MakeGameFolder("win", "ZarnIV.EXE");  // found without regard to case
  // Giving the length 4 keeps the embedded NUL byte in the header.
  platform::WriteFileAtomic(windowsGame + "ZarnIV.EXE", std::string("MZ\x90\0", 4));
  const std::string nativeGame = MakeGameFolder("native", "zarnrkn.exe");
  platform::WriteFileAtomic(nativeGame + "zarnrkn.exe", "\x7f" "ELF");
  TWardenConfig c(folder, settings, prompt);
  c.EnsureGameIni(1);
  c.EnsureGameIni(2);
  c.Model().games[1].folder = windowsGame;
  c.Model().games[2].folder = nativeGame;
  c.InstallAll();
  EXPECT_EQ(platform::ReadFileBytes(windowsGame + "linkwire.dll"), "MZ stub");
  EXPECT_EQ(platform::ReadFileBytes(windowsGame + "corewire.dll"), "MZ network");
  EXPECT_FALSE(platform::FileExists(windowsGame + "linkwire.so"));
  EXPECT_EQ(platform::ReadFileBytes(nativeGame + "linkwire.so"), platform::ReadFileBytes(folder + "linkwire.so"));
  EXPECT_FALSE(platform::FileExists(nativeGame + "linkwire.dll"));
}

}  // namespace
}  // namespace rp::wardencfg
