// Starts, options, server switches and maps on the recording desk and fixture installations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "commandpost/command_client.h"
#include "commandpost/game_maps.h"
#include "commandpost/game_start.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitPFFFormats.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

using Actions = std::vector<std::string>;

// Fixture for the starter tests. Each test gets a scratch directory named after itself, a
// command-post configuration in its "post" subfolder, and a starter built on a recording desk, so
// every launch, wait, key and sleep is captured as text instead of touching real windows.
class GameStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::MakeDirs(dir_ + "/post");
    // DefaultWait=10 is what the sleep totals below are built from: ten and a half rounds to 15
    // ms, and each typed key costs 10 + 1000 = 1010 ms.
    platform::WriteFileAtomic(dir_ + "/post/commandpost.ini", "[Config]\r\nDefaultWait=10\r\nCommandKey=`\r\n");
    CommandPostOptions o;
    o.directory = dir_ + "/post";
    post_ = std::make_unique<CommandPost>(o);
    // The control holds references to desk_ and *post_, and the starter holds one to the control.
    // Members are destroyed in reverse order of declaration (starter_, control_, post_, desk_), so
    // every referenced object outlives its user.
    control_ = std::make_unique<GameControl>(desk_, *post_, 100);
    starter_ = std::make_unique<GameStarter>(*control_);
  }
  // A game installed in "<dir>/game<mode>" with its executable and configuration file.
  std::string Install(int32_t mode, const std::string& config = "server_name = Old\r\n") {
    // The blank in "game dir" puts a space into every path, so the expected "start [...] in ..."
    // strings check that paths with spaces stay whole.
    std::string game = dir_ + "/game dir " + std::to_string(mode) + "/";
    platform::MakeDirs(game);
    platform::WriteFileAtomic(game + GameExeName(mode), "#!/bin/sh\n");
    platform::WriteFileAtomic(game + GameRow(mode).configFile.str(), config);
    // Registers the folder for the mode so later starts and GameOptions find the executable and
    // configuration there. The trailing slash lets callers append file names directly.
    SetGameInstallDir(mode, game);
    return game;
  }
  void Config(const std::string& key, const std::string& value) {
    // Opens the post's ini afresh on each call, so the next start reads the value just written.
    platform::IniFile(post_->IniPath()).WriteString("Config", key, value);
  }
  std::string LogText() {
    // Returns an empty string while nothing has been logged, so a find() check fails cleanly
    // instead of reading a missing file.
    return platform::FileExists(post_->LogPath()) ? platform::ReadFileBytes(post_->LogPath()) : "";
  }
  GameLog Logger() {
    // Sends starter log lines into the post's log with empty user and address fields, where
    // LogText() can search them.
    return [this](const std::string& l) { post_->Log("", "", l); };
  }

  std::string dir_;
  RecordingGameDesk desk_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<GameControl> control_;
  std::unique_ptr<GameStarter> starter_;
};

TEST_F(GameStartTest, StartRunsTheGameFindsItsWindowAndTypesTheStartKeys) {
  std::string game = Install(0);
  // The planned start answers with pid 501 and a window titled "Stormline 2". A zero second field
  // means no start error; {0, 13} further down makes the start fail with error 13.
  desk_.PlanStart({501, 0, 1, "Stormline 2"});
  HWND target = 0;
  // The option list replaces server_name in the game's configuration before launch, and target
  // receives the handle of the window that was found.
  starter_->StartServing(0, game + "zarn2.exe", {{"server_name", "New Name"}}, target, Logger());
  ASSERT_NE(target, 0u);
  const std::string t = std::to_string(target);
  // Expected order: launch with /S in the game folder, wait for idle, place the cursor and post to
  // the window, wait again, then type each start key.
  Actions expected = {"start [" + game + "zarn2.exe] [/S] in " + game,
                      "idle-wait 501 1000",
                      "cursor 512 384",
                      "post " + t + " 0x0 0 0",
                      "idle-wait 501 1000"};
  // No Start.0 key is configured, so mode 0 types its default keys, each with the same timing
  // triple.
  for (char c : std::string("AMHOH")) expected.push_back("type " + t + " " + c + " [20,150,20]");
  EXPECT_EQ(desk_.ActionsWithoutSleeps(), expected);
  // DefaultWait and a half, then DefaultWait + 1000 after each of the five keys.
  EXPECT_EQ(desk_.SleptMs(), 15 + 5 * 1010);
  // The rewritten line pads the name to a fixed column, which is why the searched text has the run
  // of spaces.
  EXPECT_NE(platform::ReadFileBytes(game + "zarn2.cfg").find("server_name      = New Name"), std::string::npos);
  EXPECT_NE(LogText().find("Starting Game: 0"), std::string::npos);
}

TEST_F(GameStartTest, SwitchesSkinsAndLateGamesFollowTheGameMode) {
  struct Case {
    int32_t mode;
    std::string skins;
    std::string switches;
    bool lateWait;
  } cases[] = {
      {0, "", "[/S]", false},
      {1, "", "[/S] [/NOSKINS]", false},
      {1, "yes", "[/S]", false},
      {2, "0", "[/S] [/NOSKINS]", true},
      {3, "", "[/S] [/NOSKINS]", true},
  };
  // All cases share one fixture. Install re-registers the folder for each mode, Config overwrites
  // Skins, and ClearActions makes Actions()[0] this case's launch.
  for (const auto& c : cases) {
    std::string game = Install(c.mode);
    Config("Skins", c.skins);
    // A one-key start sequence makes every case type exactly once, so the sleep total is 15 + 1010
    // plus any late wait.
    Config("Start." + std::to_string(c.mode), "Q");
    desk_.ClearActions();
    desk_.PlanStart({600 + c.mode, 0, 0, GameAddresses(c.mode).titlePrefix});
    HWND target = 0;
    starter_->StartServing(c.mode, game + GameExeName(c.mode), {}, target, Logger());
    EXPECT_EQ(desk_.Actions()[0], "start [" + game + GameExeName(c.mode) + "] " + c.switches + " in " + game)
        << c.mode << c.skins;
    // Modes 2 and 3 wait an extra 8000 ms. For mode 2 that gives 8000 + 15 + 1010 = 9025 ms; mode
    // 0 gives 1025. An empty or "0" Skins adds /NOSKINS for modes 1 to 3, "yes" drops it, and mode
    // 0 never gets it.
    EXPECT_EQ(desk_.SleptMs(), (c.lateWait ? 8000 : 0) + 15 + 1010) << c.mode;
  }
}

TEST_F(GameStartTest, AQuickGameIsFoundAfterTheWaitAndNoWindowFailsTheStart) {
  std::string game = Install(0);
  // Idle at once: the window is looked for after the wait (before, the keys went elsewhere).
  desk_.PlanStart({700, 0, 0, "Stormline 2"});
  HWND target = 0;
  starter_->StartServing(0, game + "zarn2.exe", {}, target, Logger());
  // The handle found after the wait belongs to the planned process, pid 700.
  EXPECT_EQ(desk_.GetWindowInfo(target)->pid, 700);
  // Never idle and no window: the wait is bounded, the start fails and nothing is typed.
  Config("StartIdleWait", "3000");
  desk_.ClearActions();
  // An empty title means no window can match, so the search fails after the bounded wait.
  desk_.PlanStart({701, 0, 100, ""});
  try {
    starter_->StartServing(0, game + "zarn2.exe", {}, target, Logger());
    ADD_FAILURE() << "no failure";
  } catch (const EGameControl& e) {
    EXPECT_STREQ(e.what(), "Unable to locate a running game server.");
  }
  auto a = desk_.Actions();
  // rfind(prefix, 0) == 0 is a starts-with test on each recorded action.
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const std::string& s) { return s.rfind("idle-wait", 0) == 0; }), 3);
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const std::string& s) { return s.rfind("type", 0) == 0; }), 0);
  // A program that cannot start gives only the error number.
  desk_.PlanStart({0, 13});
  try {
    starter_->StartServing(0, game + "zarn2.exe", {}, target, Logger());
    ADD_FAILURE() << "no failure";
  } catch (const EGameControl& e) {
    EXPECT_STREQ(e.what(), "Unable to execute: 13");
  }
}

TEST_F(GameStartTest, ServerSwitchesChangeSettingsAndNeverReachTheGame) {
  std::string game = Install(0);
  // AcpEnabled starts at 0 so the test can see xdb_cheat_blocker=1 switch it to 1 in the game
  // folder's LINKWIRE.INI.
  platform::WriteFileAtomic(game + "LINKWIRE.INI", "[Host]\r\nAcpEnabled=0\r\n");
  desk_.PlanStart({800, 0, 0, "Stormline 2"});
  HWND target = 0;
  // The list mixes the four lowercase xdb_ switches (handled by the post, never written to the
  // game), an "XDB_other" passed through because the match is case-sensitive, a password, a name
  // containing "=", an empty name, a value with CR LF, and one plain option.
  starter_->StartServing(0, game + "zarn2.exe",
                         {{"xdb_auto_rules", "1"}, {"xdb_auto_netdelay", "1"}, {"xdb_cheat_blocker", "1"},
                          {"xdb_map_monitor", "1"}, {"XDB_other", "5"}, {"game_password", "s3cret"},
                          {"bad=name", "x"}, {"", "empty"}, {"motd", "line\r\nbreak"}, {"max_players", "12"}},
                         target, Logger());
  platform::IniFile ini(post_->IniPath());
  // xdb_auto_rules=1 sets GameCycleMessage to "Rules", and xdb_auto_netdelay=1 sets
  // GameCycleNetDelay.
  EXPECT_EQ(ini.ReadString("Config", "GameCycleMessage", ""), "Rules");
  EXPECT_EQ(ini.ReadInteger("Config", "GameCycleNetDelay", 0), 1);
  EXPECT_EQ(platform::IniFile(game + "LINKWIRE.INI").ReadInteger("Host", "AcpEnabled", 0), 1);
  std::string cfg = platform::ReadFileBytes(game + "zarn2.cfg");
  EXPECT_EQ(cfg.find("xdb_"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("XDB_other"), std::string::npos) << cfg;  // switches are "xdb" with case
  EXPECT_NE(cfg.find("max_players      = 12"), std::string::npos);
  // Options rejected for their name or value are absent from zarn2.cfg; the log lines below give
  // the reason for each.
  EXPECT_EQ(cfg.find("bad=name"), std::string::npos);
  EXPECT_EQ(cfg.find("break"), std::string::npos);
  std::string log = LogText();
  EXPECT_NE(log.find("Option left out (\"=\" in the name): bad=name=x"), std::string::npos) << log;
  EXPECT_NE(log.find("Option left out (control characters in the value)"), std::string::npos) << log;
  // The password value is masked in log text even when the name differs in case from
  // "game_password".
  EXPECT_EQ(OptionLogText({"Game_Password", "s3cret"}), "Game_Password=*****");

  // Off again; and a map monitor that is not configured is only told to quit.
  desk_.AddWindow("TMapMonitor", "zarn2 multiplayer map monitor", 900);
  desk_.PlanStart({801, 0, 0, "Stormline 2"});
  desk_.ClearActions();
  starter_->StartServing(0, game + "zarn2.exe", {{"xdb_auto_rules", "0"}, {"xdb_map_monitor", "1"}}, target, Logger());
  // xdb_auto_rules=0 clears GameCycleMessage to empty; the default "x" would come back only if the
  // key were missing.
  EXPECT_EQ(platform::IniFile(post_->IniPath()).ReadString("Config", "GameCycleMessage", "x"), "");
  EXPECT_EQ(desk_.Actions()[0], "post-thread 900 0x12 0 0");

  // Configured and asked for: the map monitor starts from its own folder unless its window exists.
  Config("zarn2mapmon", dir_ + "/monitor/zarn2mapmon");
  // Removing pid 900's windows makes the monitor look absent, so the configured path must be
  // launched.
  for (const auto& w : desk_.EnumWindows())
    if (w.pid == 900) desk_.RemoveWindow(w.handle);
  // Planned starts are consumed in order: 902 answers the monitor launch and 803 the game launch.
  desk_.PlanStart({902, 0, 0, ""});
  desk_.PlanStart({803, 0, 0, "Stormline 2"});
  desk_.ClearActions();
  starter_->StartServing(0, game + "zarn2.exe", {{"xdb_map_monitor", "1"}}, target, Logger());
  // The monitor is launched with no switches, in its own folder, before the game.
  EXPECT_EQ(desk_.Actions()[0], "start [" + dir_ + "/monitor/zarn2mapmon] in " + dir_ + "/monitor/");
  EXPECT_EQ(desk_.Actions()[1], "idle-wait 902 1000");
  // One that cannot start is logged and the game server starts all the same.
  desk_.PlanStart({0, 2});
  desk_.PlanStart({804, 0, 0, "Stormline 2"});
  starter_->StartServing(0, game + "zarn2.exe", {{"xdb_map_monitor", "1"}}, target, Logger());
  EXPECT_EQ(desk_.GetWindowInfo(target)->pid, 804);
  EXPECT_NE(LogText().find("ERROR: map monitor " + dir_ + "/monitor/zarn2mapmon: Unable to execute: 2"), std::string::npos);
}

TEST_F(GameStartTest, OptionsForTheAdministratorLeaveClientSettingsOut) {
  // The file holds a comment line, a padded value, client-side settings, an xdb_ entry, a line
  // with no "=", and max_players.
  std::string game = Install(0, "// comment\r\n server_name = Alpha \r\ngame_res=6\r\nGAMMA=3\r\nxdb_hidden=1\r\n"
                                "no equals here\r\nmax_players=16\r\n");
  Config("GameCycleMessage", "Rules");
  auto options = starter_->GameOptions(0);
  // Only the trimmed server_name and max_players come from the file; the xdb_ entries that follow
  // are derived from post settings. xdb_auto_rules reads 1 because GameCycleMessage is "Rules".
  std::vector<GameOption> expected = {{"server_name", "Alpha"},   {"max_players", "16"},     {"xdb_map_monitor", "0"},
                                      {"xdb_auto_rules", "1"},    {"xdb_auto_netdelay", "0"}, {"xdb_cheat_blocker", "0"},
                                      {"xdb_map_monitor", "0"}};
  EXPECT_EQ(options, expected);
  // Mode 7 is outside the known modes and throws.
  EXPECT_THROW(starter_->GameOptions(7), EGameControl);
  platform::WriteFileAtomic(dir_ + "/nothing", "");
  // With the configuration file removed, reading options fails with the message checked below.
  std::remove((game + "zarn2.cfg").c_str());
  try {
    starter_->GameOptions(0);
    ADD_FAILURE();
  } catch (const EGameControl& e) {
    EXPECT_STREQ(e.what(), "Unable to locate game configuration file.");
  }
}

TEST_F(GameStartTest, WebStartClicksForDuskrotorAndSkipsSkinsOnlyForIronveil) {
  struct Case {
    int32_t mode;
    std::string config;
    std::string switches;
    std::string cursor;
  } cases[] = {
      {3, "game_res = 6\r\n", "[/S]", "cursor 840 380"},
      {3, "game_res = 4\r\n", "[/S]", "cursor 0 0"},
      {1, "x=1\r\n", "[/S] [/NOSKINS]", ""},
      {0, "x=1\r\n", "[/S]", ""},
  };
  // The post's own main window; a web start first brings it to the foreground (a[0]).
  HWND own = desk_.AddWindow("TCommandControlMainForm", "OPX", 1);
  for (const auto& c : cases) {
    std::string game = Install(c.mode, c.config);
    // Start keys "MH" show up as sendkeys at a[3] and a[4]; a[2] is not checked here.
    Config("Start." + std::to_string(c.mode), "MH");
    desk_.ClearActions();
    desk_.PlanStart({1000 + c.mode, 0, 0, GameAddresses(c.mode).titlePrefix});
    starter_->StartServingForWeb(c.mode, {{"server_name", "Web"}}, own, Logger());
    auto a = desk_.ActionsWithoutSleeps();
    EXPECT_EQ(a[0], "foreground " + std::to_string(own));
    EXPECT_EQ(a[1], "start [" + game + GameExeName(c.mode) + "] " + c.switches + " in " + game);
    EXPECT_EQ(a[3], "sendkeys M");
    EXPECT_EQ(a[4], "sendkeys H");
    // Mode 3 clicks at 840,380 with game_res 6 and at 0,0 with game_res 4, then sends S. Modes 0
    // and 1 end after the two keys, five actions in all.
    if (!c.cursor.empty()) {
      EXPECT_EQ(a[5], c.cursor);
      EXPECT_EQ(a[6], "button down");
      EXPECT_EQ(a[7], "button up");
      EXPECT_EQ(a[8], "sendkeys S");
    } else {
      EXPECT_EQ(a.size(), 5u);
    }
  }
}

// A mission header block for archives with 36-byte records.
std::string Mission(const std::string& title, uint32_t wordA, uint32_t wordB) {
  // Layout of the zero-filled block: a marker at offset 0, the title at 4, the creator at 36, and
  // two little-endian words at 120 and 124. A title must be at most 32 bytes to end before the
  // creator field.
  std::string h(kMissionBlockNew, '\0');
  std::memcpy(h.data(), wordA != 0 ? "BMS" : "FwO", 3);  // as the game marks a disabled mission
  std::memcpy(h.data() + 4, title.data(), title.size());
  std::memcpy(h.data() + 36, "Maker", 5);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 120), wordA);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 124), wordB);
  return h;
}

TEST_F(GameStartTest, MapListAndUpdatesOnAFixtureArchive) {
  std::string game = Install(0);
  // The briefing maps DESERT to a title containing CR LF, which the list shows as "Desert Storm"
  // in place of the file's own title.
  std::string briefing = testing::BuildBriefing({{"TITLE", {{"DESERT", "Desert\r\nStorm"}}}});
  // desert.bms has its word in the first slot, off.bms only in the saved slot, coop.bms a
  // different first word, and notes.txt is not a .bms entry.
  std::string archive = testing::BuildArchive({{"zarn2brief.bin", briefing},
                                               {"desert.bms", Mission("Desert file title", 0x02000000, 0)},
                                               {"off.bms", Mission("Off", 0, 0x02000000)},
                                               {"coop.bms", Mission("Coop", 0x01000000, 0)},
                                               {"notes.txt", Mission("Notes", 0x02000000, 0)}});
  platform::WriteFileAtomic(game + "zarn2.pff", archive);
  // A loose mission beside the archive is listed first, with its name uppercased.
  platform::WriteFileAtomic(game + "loose.bms", Mission("Loose one", 0x02000000, 0));
  // Mode 3 looks for missions in localres.pff instead of the archive named after the executable.
  EXPECT_EQ(MissionArchivePath(0, game + "zarn2.exe"), game + "zarn2.pff");
  EXPECT_EQ(MissionArchivePath(3, game + "zarndsr.exe"), game + "localres.pff");

  // With the last argument 1 the list holds loose, desert and off, while coop and notes are left
  // out; with 0 only one entry remains.
  auto maps = ReadMapList(game + "zarn2.pff", 0, 1);
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(GetField(maps[0].FileName), "LOOSE.BMS");
  EXPECT_EQ(GetField(maps[0].Mission), "Loose one");
  EXPECT_EQ(GetField(maps[1].FileName), "desert.bms");
  EXPECT_EQ(GetField(maps[1].Mission), "Desert Storm");
  EXPECT_EQ(GetField(maps[1].Creator), "Maker");
  EXPECT_EQ(maps[1].Enabled, 1);
  EXPECT_EQ(GetField(maps[2].FileName), "off.bms");
  EXPECT_EQ(maps[2].Attributes, 0);
  EXPECT_EQ(maps[2].SavedAttributes, 0x02000000);
  EXPECT_EQ(maps[2].Enabled, 0);
  EXPECT_EQ(ReadMapList(game + "zarn2.pff", 0, 0).size(), 1u);

  // Toggling twice leaves the archive byte for byte.
  std::vector<TMapUpdateRecord> flip = {MakeMapUpdateRecord(maps[1], false), MakeMapUpdateRecord(maps[2], true)};
  EXPECT_EQ(flip[0].Attributes, 0);
  EXPECT_EQ(flip[0].SavedAttributes, 0x02000000);
  // The return value counts rejected records: 0 here, and 2 below for two bad records.
  EXPECT_EQ(UpdateMapRecords(game + "zarn2.pff", 0, flip, Logger()), 0);
  auto after = ReadMapList(game + "zarn2.pff", 0, 1);
  EXPECT_EQ(after[1].Enabled, 0);
  EXPECT_EQ(after[2].Enabled, 1);
  EXPECT_TRUE(platform::ReadFileBytes(game + "zarn2.pff") != archive);
  // Applying the reverse toggles restores the archive byte for byte.
  EXPECT_EQ(UpdateMapRecords(game + "zarn2.pff", 0, {MakeMapUpdateRecord(after[1], true), MakeMapUpdateRecord(after[2], false)},
                             Logger()),
            0);
  EXPECT_TRUE(platform::ReadFileBytes(game + "zarn2.pff") == archive);

  // Only what the list shows is written: another entry, or a name at the wrong offset, is an error.
  TMapUpdateRecord bad = MakeMapUpdateRecord(maps[1], false);
  TMapUpdateRecord notes = bad;
  SetField(notes.FileName, "notes.txt");
  // Shifting the offset by 4 no longer points at the listed name; the notes copy names an entry
  // the list never shows. Both are refused and the archive stays unchanged.
  bad.Offset += 4;
  EXPECT_EQ(UpdateMapRecords(game + "zarn2.pff", 0, {bad, notes}, Logger()), 2);
  EXPECT_TRUE(platform::ReadFileBytes(game + "zarn2.pff") == archive);
  EXPECT_NE(LogText().find("ERROR: \"desert.bms\" at offset"), std::string::npos);
}

}  // namespace
}  // namespace rp
