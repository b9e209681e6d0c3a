// The campaign manager's rules on a scratch program folder and scratch game folders: the template,
// loading and the list edits, advances (the moves, force, time of day, weather with a scripted
// random source), captures, the failures that write nothing, packages through the manager, and the
// folder monitors with a report written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kmxWarboard/tests/campaign_test_support.h"
#include "kmxWarboard/unitBMSFileObject.h"
#include "kmxWarboard/unitCampaignPackage.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

namespace fs = std::filesystem;
using testing::FakeCampaignHost;
using testing::Mission;
using testing::ScriptPrompt;

// An absent file reads as the text "<missing>" rather than being read, so comparisons show it as a
// plain mismatch.
std::string Read(const std::string& path) {
  return platform::FileExists(path) ? platform::ReadFileBytes(path) : std::string("<missing>");
}

// Every file under a folder with its bytes, to see that nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keyed by full path in an ordered map, so two snapshots compare equal only if the same files
  // hold the same bytes.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = platform::ReadFileBytes(e.path().string());
  return out;
}

// Each test gets its own scratch root named after the test, a program folder "post/" with a maps
// subfolder, three game folders registered with the fake host, and a manager built over them.
class CampaignTest : public ::testing::Test {
 public:
  void SetUp() override {
    root = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder = root + "/post/";
    // Only game indexes 0 to 2 get folders; the Start test expects game 3 to have no monitor.
    for (int g = 0; g < 3; ++g) {
      std::string d = root + "/game" + std::to_string(g) + "/";
      platform::MakeDirs(d);
      host.folders[g] = d;
    }
    platform::MakeDirs(folder + "maps");
    // Built last, once the folders and the host's entries are in place.
    mgr = std::make_unique<TCampaignManager>(folder, host, prompt);
  }
  std::string Game(int g) { return host.folders[g]; }
  // A new IniFile on each call, so reads see what the manager has written to disk.
  platform::IniFile Ini() { return platform::IniFile(folder + "test.cmp"); }
  std::string Key(const std::string& key) { return Ini().ReadString("Campaign", key, "<none>"); }

  // A campaign "test.cmp" of `total` maps map1.bms ... (layout per game: 2, 3, 3), loaded.
  void MakeCampaign(int total, int current, int game = 0, bool tod = false, bool weather = false) {
    // Starting from the template means the tod and weather choice sections are present for the
    // advances.
    platform::WriteFileAtomic(folder + "test.cmp", TCampaignManager::TemplateText("Test"));
    auto ini = Ini();
    ini.WriteInteger("Campaign", "GameMode", game);
    ini.WriteBool("Campaign", "TodEnabled", tod);
    ini.WriteBool("Campaign", "WeatherEnabled", weather);
    ini.WriteInteger("Campaign", "Current", current);
    ini.WriteInteger("Campaign", "Total", total);
    for (int i = 1; i <= total; ++i) {
      std::string name = "map" + std::to_string(i) + ".bms";
      ini.WriteString("Campaign", std::to_string(i), name);
      // Game 0 gets layout 2 missions (sky and clouds pictures), the other games layout 3
      // (environment file).
      platform::WriteFileAtomic(folder + "maps/" + name, Mission(game == 0 ? 2 : 3, "Map " + std::to_string(i)));
    }
    mgr->Load("test.cmp");
  }
  TBMSFileObject MainMap(int game = 0) {
    TBMSFileObject h;
    // Parses the mission an advance wrote into the game's folder.
    h.LoadFromBytes(platform::ReadFileBytes(Game(game) + "mainmap.bms"));
    return h;
  }
  // Only the winner line varies; the report's other lines are fixed.
  void Report(int game, const std::string& winner) {
    platform::WriteFileAtomic(Game(game) + "scores.txt",
                              "Game Stats for Game: 1\r\nDate: 12/13/2026, 04:05\r\nGame type: deathmatch\r\n" + winner +
                                  "\r\nRank  Name  Score  Kills  Deaths\r\n1  Hawk  10  3  1\r\n");
  }

  std::string root, folder;
  FakeCampaignHost host;
  ScriptPrompt prompt;
  std::unique_ptr<TCampaignManager> mgr;
};

// ---------------------------------------------------------------- template and load

TEST_F(CampaignTest, TemplateHoldsTheNamesTimeOfDayTextsAndEveryChoiceSection) {
  // The template is written to disk and read back through IniFile, so the checks are on the INI
  // text the manager produces.
  platform::WriteFileAtomic(folder + "t.cmp", TCampaignManager::TemplateText("Night Ops"));
  platform::IniFile ini(folder + "t.cmp");
  EXPECT_EQ(ini.ReadString("Campaign", "CampaignName", ""), "Night Ops");
  EXPECT_EQ(ini.ReadString("Campaign", "BlueName", ""), "The Blue Guys");
  EXPECT_EQ(ini.ReadString("Campaign", "RedName", ""), "The Red Guys");
  EXPECT_EQ(ini.ReadString("Campaign", "Current", ""), "0");
  EXPECT_EQ(ini.ReadString("Campaign", "Total", ""), "0");
  EXPECT_EQ(ini.ReadSectionValues("tod:text"),
            (std::vector<std::string>{"0=Night, 10pm - 2am", "1=Early Dawn, 2am - 6am", "2=Late Dawn, 6am - 10pm",
                                      "3=Daytime, 10pm - 2pm", "4=Early Dusk 2pm - 6pm", "5=Late Dusk 6pm - 10pm"}));
  // A section, its number of entries and the values after '=' of its first and last entries.
  struct Case {
    const char* section;
    size_t count;
    const char* first;
    const char* last;
  };
  // Sections are named tod:<game>:<slot> and weather:<game>; game 0 lists sky,clouds picture
  // pairs, games 1 and 2 environment files, game 3 single names, and weather:3 exists but is
  // empty.
  const Case cases[] = {
      {"tod:0:0", 2, "nitgrd01.tga,clouds05.pcx", "nitgrd02.tga,clouds07.pcx"},
      {"tod:0:1", 3, "snrgrd01.tga,clouds02.pcx", "snrgrd04.tga,clouds06.pcx"},
      {"tod:0:2", 3, "snrgrd02.tga,clouds04.pcx", "snrgrd06.tga,clouds08.pcx"},
      {"tod:0:3", 5, "skygrd01.tga,clouds01.pcx", "skygrd05.tga,clouds07.pcx"},
      {"tod:0:4", 6, "snsgrd01.tga,clouds08.pcx", "snsgrd09.tga,clouds07.pcx"},
      {"tod:0:5", 4, "snsgrd03.tga,clouds06.pcx", "snsgrd10.tga,clouds08.pcx"},
      {"weather:0", 6, "ovrgrd01.tga,clouds03.pcx", "stmgrd04.tga,clouds05.pcx"},
      {"tod:1:0", 4, "night1.env", "night4.env"},   {"tod:2:0", 4, "night1.env", "night4.env"},
      {"tod:1:1", 3, "sunrise1.env", "sunrise3.env"}, {"tod:2:2", 3, "sunrise4.env", "sunrise6.env"},
      {"tod:1:3", 5, "day1.env", "day5.env"},       {"tod:2:4", 2, "sunset1.env", "sunset2.env"},
      {"tod:1:5", 3, "sunset3.env", "sunset5.env"}, {"weather:2", 5, "overcst1.env", "overcst5.env"},
      {"tod:3:0", 1, "NIGHT1", "NIGHT1"},           {"tod:3:5", 1, "DAY1", "DAY1"},
      {"weather:3", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_TRUE(ini.SectionExists(c.section));
    auto values = ini.ReadSectionValues(c.section);
    // ASSERT ends the test on a wrong count, so front and back are never read from an empty list.
    ASSERT_EQ(values.size(), c.count);
    if (c.count) {
      EXPECT_EQ(values.front().substr(values.front().find('=') + 1), c.first);
      EXPECT_EQ(values.back().substr(values.back().find('=') + 1), c.last);
    }
  }
}

TEST_F(CampaignTest, StartCreatesTheDefaultCampaignLoadsItAndMonitorsTheInstalledGames) {
  // Start reads the host's enabled value; with 1 the mode is expected to be StatsOnly.
  host.enabled = 1;
  mgr->Start();
  EXPECT_TRUE(platform::FileExists(folder + "daycontrol.cmp"));
  EXPECT_EQ(mgr->View().CampaignName, "My Campaign");
  EXPECT_EQ(mgr->View().TodTexts.size(), 6u);
  EXPECT_EQ(mgr->View().TimeOfDay, 0);
  EXPECT_EQ(mgr->Mode(), TCampaignMode::StatsOnly);
  // Each of the three installed game folders gets a monitor.
  for (int g = 0; g < 3; ++g) EXPECT_TRUE(mgr->Monitoring(g)) << g;
  EXPECT_FALSE(mgr->Monitoring(3));  // not installed
  // The logged folder has no trailing delimiter.
  EXPECT_TRUE(host.Logged("CAMPAIGN: monitoring " + platform::ExcludeTrailingDelimiter(Game(1))));
  // Restarted, never doubled; Apply with Disabled stops them all.
  mgr->StartMonitor(0);
  EXPECT_TRUE(mgr->Monitoring(0));
  // Apply writes the mode back to the host, records the default campaign and shows one message.
  mgr->Apply(TCampaignMode::Disabled);
  for (int g = 0; g < 4; ++g) EXPECT_FALSE(mgr->Monitoring(g));
  EXPECT_EQ(host.enabled, 0);
  EXPECT_EQ(host.defaultCampaign, "daycontrol.cmp");
  EXPECT_EQ(prompt.messages, std::vector<std::string>{"Default campaign is daycontrol.cmp"});
  // Switching to Campaign restarts the monitors.
  mgr->Apply(TCampaignMode::Campaign);
  EXPECT_TRUE(mgr->Monitoring(2));
}

TEST_F(CampaignTest, LoadShowsMissingKeysAndSelectsTheCurrentRowWithoutWriting) {
  MakeCampaign(3, 2);
  // A gap in the numbered keys and a missing TimeOfDay, to see that Load tolerates both.
  Ini().DeleteKey("Campaign", "2");
  Ini().DeleteKey("Campaign", "TimeOfDay");
  // Taken before Load, so the last check shows Load wrote nothing.
  std::string before = Read(folder + "test.cmp");
  mgr->Load("test.cmp");
  // A missing numbered key shows as an empty row and keeps the other rows in place.
  EXPECT_EQ(mgr->View().Maps, (std::vector<std::string>{"map1.bms", "", "map3.bms"}));
  // SelectedRow is Current minus one: Current 2 gives row 1.
  EXPECT_EQ(mgr->View().SelectedRow, 1);
  EXPECT_EQ(mgr->View().TimeOfDay, -1);  // the page's default
  EXPECT_EQ(Read(folder + "test.cmp"), before);
}

// ---------------------------------------------------------------- the list

TEST_F(CampaignTest, ListEditsCopyMapsInRemoveMoveAndSaveEveryNumberedKey) {
  MakeCampaign(2, 1);
  std::string outside = root + "/elsewhere/";
  platform::MakeDirs(outside);
  platform::WriteFileAtomic(outside + "new.bms", Mission(2, "New"));
  // A map from outside is copied into maps/; one already listed is skipped, so only new.bms is
  // appended as key 3 and Total goes from 2 to 3.
  mgr->InsertMaps({outside + "new.bms", folder + "maps/map1.bms"});  // map1 is listed already
  EXPECT_EQ(Read(folder + "maps/new.bms"), Mission(2, "New"));
  EXPECT_EQ(mgr->View().Maps, (std::vector<std::string>{"map1.bms", "map2.bms", "new.bms"}));
  EXPECT_EQ(Key("3"), "new.bms");
  EXPECT_EQ(Key("Total"), "3");

  // Answers are used in order: the first refusal keeps the row and the second call deletes it.
  prompt.confirms = {false, true};
  EXPECT_FALSE(mgr->DeleteMap(0, true));
  EXPECT_TRUE(mgr->DeleteMap(0, true));
  EXPECT_EQ(prompt.questions, (std::vector<std::string>{"Delete file from campaign?", "Delete file from campaign?"}));
  EXPECT_TRUE(platform::FileExists(folder + "maps/map1.bms"));  // the file stays
  EXPECT_TRUE(mgr->DeleteMap(1, false));                       // Shift+DEL asks nothing
  EXPECT_EQ(prompt.questions.size(), 2u);
  EXPECT_EQ(mgr->View().Maps, std::vector<std::string>{"map2.bms"});

  // The list is map2 alone here, so it becomes map2, map1, new.
  mgr->InsertMaps({folder + "maps/map1.bms", folder + "maps/new.bms"});
  mgr->MoveMap(0, 2);  // onto the last row
  EXPECT_EQ(mgr->View().Maps, (std::vector<std::string>{"map1.bms", "new.bms", "map2.bms"}));
  // MoveMap(2, 0) gives map2, map1, new; MoveMap(0, -1) then moves map2 to the end, giving map1,
  // new, map2 again.
  mgr->MoveMap(2, 0);
  mgr->MoveMap(0, -1);  // onto empty space: to the end
  EXPECT_EQ(mgr->View().Maps, (std::vector<std::string>{"map1.bms", "new.bms", "map2.bms"}));
  EXPECT_EQ(Key("1"), "map1.bms");
  EXPECT_EQ(Key("3"), "map2.bms");

  // More than 100 maps: a shorter list leaves no numbered key behind.
  std::string many;
  // Numbered keys 4 to 150 go just after the section header; 12 is the length of "[Campaign]\r\n".
  for (int i = 4; i <= 150; ++i) many += std::to_string(i) + "=x.bms\r\n";
  std::string text = Read(folder + "test.cmp");
  platform::WriteFileAtomic(folder + "test.cmp", text.insert(text.find("[Campaign]\r\n") + 12, many));
  EXPECT_EQ(Key("150"), "x.bms");
  // Saving must remove every stale numbered key, including those above 100, and leave Total at 3.
  mgr->SaveMapList();
  EXPECT_EQ(Key("4"), "<none>");
  EXPECT_EQ(Key("150"), "<none>");
  EXPECT_EQ(Key("Total"), "3");
}

TEST_F(CampaignTest, RowColoursAndInformation) {
  using C = TRowColour;
  struct Case {
    int count;
    std::vector<C> colours;
  };
  // The teal row is at index count/2 (1 gives 0, 2 gives 1, 4 and 5 give 2); rows before it are
  // blue and rows after it red.
  const Case cases[] = {{1, {C::Teal}},
                        {2, {C::Blue, C::Teal}},
                        {5, {C::Blue, C::Blue, C::Teal, C::Red, C::Red}},
                        {4, {C::Blue, C::Blue, C::Teal, C::Red}}};
  for (const auto& c : cases)
    for (int row = 0; row < c.count; ++row)
      EXPECT_EQ(TCampaignManager::RowColour(row, c.count), c.colours[static_cast<size_t>(row)]) << c.count << " " << row;

  // The text is title "by" author, then the weather letters with the sky and clouds pictures for
  // layout 2 or the environment file for layout 3, then the description.
  MakeCampaign(2, 1, 0);
  EXPECT_EQ(mgr->MapInformation(0), "Map 1 by Tester\r\nG/skygrd01.tga/clouds01.pcx\r\nAbout Map 1");
  // Map 2 is replaced by a layout 3 mission with the letters "GS".
  platform::WriteFileAtomic(folder + "maps/map2.bms", Mission(3, "Envy", "GS"));
  EXPECT_EQ(mgr->MapInformation(1), "Envy by Tester\r\nGS/day1.env\r\nAbout Envy");
}

TEST_F(CampaignTest, EditsAreWrittenAtOnceAndTheGameChoiceRestartsItsMonitor) {
  MakeCampaign(1, 1);
  host.enabled = 2;
  mgr->Apply(TCampaignMode::Campaign);
  mgr->SetCampaignName("Renamed");
  mgr->SetBlueName("Azure");
  mgr->SetRedName("Crimson");
  // Each setter writes its key at once; changing the game mode starts a monitor on game 1.
  mgr->SetGameMode(1);
  EXPECT_EQ(Key("CampaignName"), "Renamed");
  EXPECT_EQ(Key("BlueName"), "Azure");
  EXPECT_EQ(Key("RedName"), "Crimson");
  EXPECT_EQ(Key("GameMode"), "1");
  EXPECT_TRUE(mgr->Monitoring(1));
}

// ---------------------------------------------------------------- advances

TEST_F(CampaignTest, AdvanceMovesTheFrontAndWritesTheMissionWhole) {
  struct Case {
    int total, current, result;
    bool force;
    int expected;
  };
  // Blue (-1) moves Current up by one and red (1) down by one; a draw, or a result outside
  // 1..Total, goes to the middle, Total/2+1 (5 gives 3, 4 gives 3, 6 gives 4). With ForceNext set,
  // Current is kept.
  const Case cases[] = {
      {5, 5, -1, false, 3},  // out of range: the middle
      {4, 1, 1, false, 3},   // below 1: the middle
      {6, 2, 0, false, 4},   // a draw: the middle
      {5, 2, -1, false, 3},  {5, 3, 1, false, 2}, {5, -1, -1, false, 3},
      {5, 2, -1, true, 2},   // forced: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.current) + "/" + std::to_string(c.result));
    // Each case rewrites test.cmp from the template, so no ForceNext is left over from an earlier
    // case.
    MakeCampaign(c.total, c.current);
    if (c.force) Ini().WriteInteger("Campaign", "ForceNext", 1);
    mgr->AdvanceCampaign(c.result);
    EXPECT_EQ(Key("Current"), std::to_string(c.expected));
    // The advance removes the force flag.
    EXPECT_EQ(Key("ForceNext"), "<none>");
    // Time of day and weather off: the mission is copied as it is, body and all.
    EXPECT_EQ(Read(Game(0) + "mainmap.bms"), Read(folder + "maps/map" + std::to_string(c.expected) + ".bms"));
    // The selection follows the new Current.
    EXPECT_EQ(mgr->View().SelectedRow, c.expected - 1);
  }
}

TEST_F(CampaignTest, ForceMapOnRowTwoWithTheFirstSlotLandsThereAtNight) {
  // Time of day and weather are both on.
  MakeCampaign(5, 4, 0, true, true);
  // Row 1 sets Current to 2. TimeOfDay stores the slot before the chosen one, because the advance
  // moves one slot on: slot 3 stores 2, and slot 0 stores 5, which wraps to 0.
  mgr->ForceMap(1, 0);
  EXPECT_EQ(Key("Current"), "2");
  EXPECT_EQ(Key("TimeOfDay"), "5");
  EXPECT_EQ(Key("ForceNext"), "1");
  mgr->ForceMap(1, 3);
  EXPECT_EQ(Key("TimeOfDay"), "2");
  // With no slot chosen the stored value is 5, the same as for slot 0.
  mgr->ForceMap(1, -1);  // no slot chosen
  EXPECT_EQ(Key("TimeOfDay"), "5");
  // Scripted draws for the time-of-day choice and the weather.
  host.draws = {0, 500, 0};
  mgr->AdvanceCampaign(-1);  // a blue win, but the force flag keeps map 2
  EXPECT_EQ(Key("Current"), "2");
  EXPECT_EQ(Key("TimeOfDay"), "0");
  EXPECT_EQ(MainMap().Title(), "Map 2");
  // Slot 0 is night, so the advance sets bit 0x100000 in the type word.
  EXPECT_NE(MainMap().TypeWord() & 0x100000, 0u);
  EXPECT_EQ(Key("ForceNext"), "<none>");
}

// Six comma-separated numbers are read; spaces and empty entries are skipped, and any other count
// or an unreadable entry gives the default.
TEST_F(CampaignTest, TodLevelsAreReadClampedOrFallBackToTheDefault) {
  using L = std::array<int32_t, 6>;
  const L def{24, 52, 80, 128, 96, 64};
  struct Case {
    const char* text;
    L expected;
  };
  // Values out of range are clamped: 10 in the first place becomes 24 and 300 in the last becomes
  // 196.
  const Case cases[] = {
      {"10,52,80,128,96,300", {24, 52, 80, 128, 96, 196}},
      {"30, 40 ,50,60,70,80", {30, 40, 50, 60, 70, 80}},
      {"30,,40,50,60,70,80,", {30, 40, 50, 60, 70, 80}},  // empty entries dropped
      {"30,40,50,60,70", def},                             // five
      {"30,40,50,60,70,80,90", def},                       // seven
      {"30,40,x,60,70,80", def},                           // unreadable
      {"", def},
  };
  for (const auto& c : cases) EXPECT_EQ(TCampaignManager::ReadTodLevels(c.text), c.expected) << c.text;
}

TEST_F(CampaignTest, TimeOfDayAndWeatherFollowTheScriptedDraws) {
  // A case gives the campaign's switches and its TimeOfDay before the advance, the scripted draws,
  // the ranges the manager must ask for, and the mission and log expected after it.
  struct Case {
    const char* name;
    int game;
    bool tod, weather;
    int timeOfDay;  // before
    const char* letters;
    std::deque<int32_t> draws;
    std::vector<int32_t> ranges;  // the draws' ranges, in order
    int slot, weatherKind, strength, wind0, wind1;
    const char* sky;  // or environment
    const char* clouds;
    bool night;
    int light;
    const char* log;
  };
  // With time of day on, the first range is the number of choices in the slot's section (2 for
  // tod:0:0, 5 for tod:0:3, 6 for tod:0:4), and the draw picks that entry; the weather's draws
  // follow. The light levels match the default levels for the slot: 0 gives 24, 1 gives 52, 3
  // gives 128.
  const Case cases[] = {
      {"rain", 0, true, true, 5, "G", {1, 100, 100, 2, 500, 17, 3}, {2, 1000, 1000, 3, 1000, 30, 4}, 0, 1, 9, 17, 3,
       "nitgrd02.tga", "clouds07.pcx", true, 24, "TOD[0]: nitgrd02.tga, WEATHER: Rain, wind: 17, 3"},
      {"snow calm", 0, true, true, 2, "gs", {4, 900, 400, 800}, {5, 1000, 1000, 1000}, 3, 2, 0, 0, 0, "skygrd05.tga",
       "clouds07.pcx", false, 128, "TOD[3]: skygrd05.tga, WEATHER: Snow, wind: 0, 0"},
      {"fine breeze", 0, true, true, 0, "S", {0, 500, 450, 5, 1}, {3, 1000, 1000, 20, 4}, 1, 0, 5, 5, 1, "snrgrd01.tga",
       "clouds02.pcx", false, 52, "TOD[1]: snrgrd01.tga, WEATHER: Nice, wind: 5, 1"},
      {"fine still", 0, true, true, 9, "G", {0, 500, 100}, {2, 1000, 1000}, 0, 0, 5, 0, 0, "nitgrd01.tga",
       "clouds05.pcx", true, 24, "TOD[0]: nitgrd01.tga, WEATHER: Nice, wind: 0, 0"},
      {"environment", 1, true, true, 2, "G", {1, 300}, {5, 1000, 1000}, 3, 0, 5, 0, 0, "day2.env", "", false, 0,
       "TOD[3]: day2.env, WEATHER: Nice, wind: 0, 0"},
      {"weather without time of day", 0, false, true, 2, "G", {600, 0}, {1000, 1000}, -1, 0, 5, 0, 0, "skygrd01.tga",
       "clouds01.pcx", false, 128, "TOD[-1]: , WEATHER: Nice, wind: 0, 0"},
      {"time of day alone", 0, true, false, 3, "G", {0}, {6}, 4, 0, 5, 0, 0, "snsgrd01.tga", "clouds08.pcx", false,
       0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCampaign(3, 2, c.game, c.tod, c.weather);
    // The advance moves this one slot on, wrapping 5 to 0; the out-of-range 9 also lands on 0.
    Ini().WriteInteger("Campaign", "TimeOfDay", c.timeOfDay);
    // The mission already carries 0x0200 and the night bit, so the checks show which bits the
    // advance changes.
    std::string map = Mission(c.game == 0 ? 2 : 3, "Map 2", c.letters, 0x0200 | 0x100000);
    platform::WriteFileAtomic(folder + "maps/map2.bms", map);
    // The host hands out these values in order and records the range of each draw asked for.
    host.draws = c.draws;
    host.ranges.clear();
    host.logs.clear();
    mgr->AdvanceCampaign(0);
    EXPECT_EQ(host.ranges, c.ranges);
    // Every scripted draw is used, so the manager asked for no more and no fewer.
    EXPECT_TRUE(host.draws.empty());
    // With time of day off the stored value is left as it was.
    EXPECT_EQ(Key("TimeOfDay"), std::to_string(c.tod ? c.slot : c.timeOfDay));
    TBMSFileObject h = MainMap(c.game);
    if (c.game == 0) {
      EXPECT_EQ(h.SkyPicture(), c.sky);
      EXPECT_EQ(h.CloudsPicture(), c.clouds);
    } else {
      EXPECT_EQ(h.EnvironmentFile(), c.sky);
    }
    if (c.weather) {
      EXPECT_EQ(h.Weather(), c.weatherKind);
      EXPECT_EQ(h.WeatherStrength(), c.strength);
      EXPECT_EQ(h.WeatherValue(), 77);
      EXPECT_EQ(h.Wind(0), c.wind0);
      EXPECT_EQ(h.Wind(1), c.wind1);
      // With weather on, bit 0x8 is set, the night bit follows the slot, the other high bits are
      // clear and 0x0200 is kept.
      EXPECT_EQ(h.TypeWord() & 0x8, 0x8u);
      EXPECT_EQ((h.TypeWord() & 0x100000) != 0, c.night);
      EXPECT_EQ(h.TypeWord() & 0xFFFF0000 & ~0x100000u, 0u);
      EXPECT_EQ(h.TypeWord() & 0x0200, 0x0200u);
      if (c.game == 0) {
        EXPECT_EQ(h.LightFlagA(), 128);
        EXPECT_EQ(h.LightFlagB(), 128);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h.LightLevel(i), c.light);
      }
      EXPECT_TRUE(host.Logged(c.log));
    } else {
      EXPECT_EQ(h.TypeWord(), 0x0200u | 0x100000u);  // untouched
      EXPECT_FALSE(host.Logged("TOD["));
    }
    // The body behind the header stays.
    std::string written = Read(Game(c.game) + "mainmap.bms");
    // Only the header is rewritten; the file's size and body bytes are as in the map.
    EXPECT_EQ(written.size(), map.size());
    EXPECT_EQ(written.substr(h.HeaderSize()), map.substr(h.HeaderSize()));
  }
}

TEST_F(CampaignTest, AnEmptyTimeOfDaySectionLeavesThePicturesAndIsLogged) {
  MakeCampaign(1, 1, 0, true, false);
  Ini().WriteInteger("Campaign", "TimeOfDay", 2);
  // TimeOfDay 2 moves to slot 3, whose section is erased here, so no draw is made, the picture is
  // kept and the empty section is logged.
  Ini().EraseSection("tod:0:3");
  mgr->AdvanceCampaign(0);
  EXPECT_EQ(MainMap().SkyPicture(), "skygrd01.tga");
  EXPECT_TRUE(host.Logged("no time-of-day choices in [tod:0:3]"));
  EXPECT_TRUE(host.ranges.empty());
}

TEST_F(CampaignTest, AnAdvanceThatCannotLoadItsMapWritesNothingButTheStatsPassRuns) {
  struct Case {
    const char* name;
    // Each spoil changes the campaign on disk after the first Load; the second Load lets the
    // manager see it.
    std::function<void(CampaignTest&)> spoil;
    const char* log;
  };
  const Case cases[] = {
      {"no maps", [](CampaignTest& t) { t.Ini().WriteInteger("Campaign", "Total", 0); }, "has no maps"},
      {"missing key", [](CampaignTest& t) { t.Ini().DeleteKey("Campaign", "2"); }, "has no file name"},
      {"unreadable map", [](CampaignTest& t) { fs::remove(t.folder + "maps/map2.bms"); }, "map2.bms"},
      {"map outside maps", [](CampaignTest& t) { t.Ini().WriteString("Campaign", "2", "../secret.bms"); },
       "a plain file name is needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCampaign(3, 1);
    mgr->Apply(TCampaignMode::Campaign);
    c.spoil(*this);
    mgr->Load("test.cmp");
    host.scoreRuns.clear();
    Report(0, "Winner: Team Blue");
    // The advance fails, so no mainmap.bms is written, but the stats pass still runs once over the
    // scores folder.
    mgr->RunGameEnd(0);
    EXPECT_FALSE(platform::FileExists(Game(0) + "mainmap.bms"));
    EXPECT_TRUE(host.Logged(c.log));
    EXPECT_EQ(host.scoreRuns, std::vector<std::string>{folder + "scores/"});
  }
}

// ---------------------------------------------------------------- captures and game ends

TEST_F(CampaignTest, CaptureFilesTheReportWithItsHeaderAndReadsTheWinner) {
  MakeCampaign(3, 2);
  struct Case {
    const char* winnerLine;
    int32_t result;
    const char* log;
  };
  // "Winner: Team Blue" gives -1, "Winner: Team Red" gives 1, and any other line a draw, 0.
  const Case cases[] = {{"Winner: Team Blue", -1, "[Blue Wins]: "},
                        {"Winner: Team Red", 1, "[Red Wins]: "},
                        {"Winner: None", 0, "[Draw]: "},
                        {"No winner today", 0, "[Draw]: "}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winnerLine);
    Report(1, c.winnerLine);
    std::string report = Read(Game(1) + "scores.txt");
    // Capturing moves scores.txt away from the game's folder.
    EXPECT_EQ(mgr->CaptureReport(1), c.result);
    EXPECT_FALSE(platform::FileExists(Game(1) + "scores.txt"));
    // Four reports in the same second: names that keep their order and replace nothing.
    std::string name = n == 0 ? "120261213040500.score" : "120261213040500_00" + std::to_string(n) + ".score";
    ++n;
    // The first report of a second takes the plain name and later ones get _001, _002, _003, so
    // they keep their order and replace nothing.
    std::string saved = Read(folder + "scores/" + name);
    // A banner naming the current map, map2.bms since Current is 2, is put before the report's
    // bytes.
    EXPECT_EQ(saved, "****************\r\n* Sector File: map2.bms *\r\n****************\r\n" + report);
    EXPECT_TRUE(host.Logged(std::string(c.log) + folder + "scores/" + name));
  }
  // A processed report of that second counts too.
  fs::rename(folder + "scores/120261213040500_001.score", folder + "scores/120261213040500_001.done");
  Report(1, "Winner: Team Red");
  mgr->CaptureReport(1);
  // The renamed .done file still takes number 1, so the next report gets _004 rather than _001.
  EXPECT_TRUE(platform::FileExists(folder + "scores/120261213040500_004.score"));
  // No report: a draw and nothing written.
  EXPECT_EQ(mgr->CaptureReport(1), 0);
  // The base file, _002, _003 and _004 as .score, plus the one .done.
  EXPECT_EQ(Snapshot(folder + "scores").size(), 5u);
}

TEST_F(CampaignTest, OnlyTheCampaignsGameMovesItAndStatsOnlyLeavesTheMissionAlone) {
  MakeCampaign(5, 3, 0);
  mgr->Apply(TCampaignMode::Campaign);
  // Game 1 is not the campaign's game: Current stays 3, no mission is written and only the stats
  // pass runs.
  Report(1, "Winner: Team Blue");  // another game's report: stats only
  mgr->GameEnd(1);
  EXPECT_EQ(Key("Current"), "3");
  for (int g = 0; g < 3; ++g) EXPECT_FALSE(platform::FileExists(Game(g) + "mainmap.bms"));
  EXPECT_EQ(host.scoreRuns.size(), 1u);

  // A red win on the campaign's game moves Current from 3 to 2 and writes map 2.
  Report(0, "Winner: Team Red");
  mgr->GameEnd(0);
  EXPECT_EQ(Key("Current"), "2");
  EXPECT_EQ(MainMap().Title(), "Map 2");

  fs::remove(Game(0) + "mainmap.bms");
  // In StatsOnly mode reports are still captured and stats still run, but Current and the mission
  // are left alone.
  mgr->Apply(TCampaignMode::StatsOnly);
  Report(0, "Winner: Team Red");
  mgr->GameEnd(0);
  EXPECT_EQ(Key("Current"), "2");
  EXPECT_FALSE(platform::FileExists(Game(0) + "mainmap.bms"));
  EXPECT_EQ(host.scoreRuns.size(), 3u);
  EXPECT_EQ(Snapshot(folder + "scores").size(), 3u);

  // Start First needs mode Campaign; a game end needs a monitor.
  try {
    // StartFirst throws with this message when the mode is not Campaign.
    mgr->StartFirst();
    FAIL();
  } catch (const ECampaignError& e) {
    EXPECT_STREQ(e.what(), "Campaign mode needs to be enabled first.");
  }
  // Disabled stops every monitor, so a game end throws.
  mgr->Apply(TCampaignMode::Disabled);
  EXPECT_THROW(mgr->GameEnd(0), ECampaignError);
}

TEST_F(CampaignTest, TheMonitorCapturesAReportWrittenInPlaceOnlyWhenItIsComplete) {
  MakeCampaign(3, 2);
  mgr->Apply(TCampaignMode::Campaign);
  ASSERT_TRUE(mgr->Monitoring(0));
  const std::string report = Game(0) + "scores.txt";
  const std::string first = "Game Stats for Game: 1\r\nDate: 12/13/2026, 04:05\r\n";
  const std::string second = "Game type: deathmatch\r\nWinner: Team Blue\r\n";
  // The writer holds the file open for 300 ms between its two parts.
  std::thread writer([&] {
    // Raw POSIX calls keep the file open between its two writes, as a game writing its report in
    // place would.
    int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ::close(fd);
  });
  // Polls up to 300 times at 20 ms, about six seconds; captured means the report is gone and a
  // stats pass is recorded.
  bool captured = false;
  for (int i = 0; i < 300 && !captured; ++i) {
    // The monitor's work reaches the manager as posted tasks, which run here on the test thread.
    host.RunPosted();
    captured = !platform::FileExists(report) && !host.scoreRuns.empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writer.join();
  ASSERT_TRUE(captured);
  auto files = Snapshot(folder + "scores");
  ASSERT_EQ(files.size(), 1u);
  // The saved file holds both parts, so the capture waited until the writer finished.
  EXPECT_NE(files.begin()->second.find(first + second), std::string::npos);
  // The blue win moves Current from 2 to 3 and writes the mission.
  EXPECT_EQ(Key("Current"), "3");
  EXPECT_TRUE(platform::FileExists(Game(0) + "mainmap.bms"));
}

TEST_F(CampaignTest, AReportStillBeingWrittenIsLeftWhenTheWaitRunsOut) {
  MakeCampaign(1, 1);
  // A 300 ms wait, with the file held open and only four bytes written.
  mgr->ReportWaitMs = 300;
  const std::string report = Game(0) + "scores.txt";
  int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::write(fd, "Game", 4), 4);
  // When the wait runs out the result is a draw, the file stays, no scores folder is made and the
  // wait is logged.
  EXPECT_EQ(mgr->CaptureReport(0), 0);
  ::close(fd);
  EXPECT_TRUE(platform::FileExists(report));
  EXPECT_FALSE(platform::DirectoryExists(folder + "scores"));
  EXPECT_TRUE(host.Logged("still being written"));
}

// ---------------------------------------------------------------- new, open, names

TEST_F(CampaignTest, NewAsksForANameUntilGivenAndRefusesPathsAndBlanks) {
  // The blank answer is refused with an error and the question is asked again, this time answered
  // "Spring Push".
  prompt.texts = {"  ", "Spring Push"};
  EXPECT_TRUE(mgr->AskNewCampaign());
  // The prompt records the title, label and default joined by '/'.
  EXPECT_EQ(prompt.asked.front(), "Create Campaign/Campaign Name/My Campaign");
  EXPECT_EQ(prompt.errors, std::vector<std::string>{"Campaign name cannot be blank."});
  EXPECT_EQ(mgr->View().FileName, "Spring Push.cmp");
  EXPECT_EQ(mgr->View().CampaignName, "Spring Push");
  mgr->SetBlueName("Changed");
  // Refusing to replace keeps the existing file, including the blue name just written.
  prompt.confirms = {false};
  EXPECT_FALSE(mgr->NewCampaign("Spring Push"));
  EXPECT_EQ(prompt.questions, std::vector<std::string>{"Campaign already exists, replace?"});
  EXPECT_EQ(platform::IniFile(folder + "Spring Push.cmp").ReadString("Campaign", "BlueName", ""), "Changed");
  prompt.confirms = {true};
  // Replacing recreates the campaign from the template, so the blue name is back to its default.
  EXPECT_TRUE(mgr->NewCampaign("Spring Push"));
  EXPECT_EQ(mgr->View().BlueName, "The Blue Guys");
  // Names with a separator or ".." throw for both new and load.
  for (const char* bad : {"../x", "a/b", "a\\b", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(mgr->NewCampaign(bad), ECampaignError);
    EXPECT_THROW(mgr->Load(std::string(bad) + ".cmp"), ECampaignError);
  }
  // A campaign file outside the program folder is refused.
  EXPECT_THROW(mgr->OpenCampaign(root + "/elsewhere.cmp"), ECampaignError);
  prompt.openFiles = {folder + "Spring Push.cmp"};
  EXPECT_TRUE(mgr->AskOpenCampaign());
  // A dialog is recorded as title, folder, filter label, pattern and "one", "several" or the
  // default name, joined by '|'.
  EXPECT_EQ(prompt.dialogs.back(), "Open Campaign|" + folder + "|Campaign Files (*.cmp)|*.cmp|one");
  prompt.openFiles = {};
  mgr->AskInsertMaps();
  EXPECT_EQ(prompt.dialogs.back(), "Add Campaign Maps|" + folder + "maps/|BMS Files (*.bms)|*.bms|several");
}

// ---------------------------------------------------------------- packages

TEST_F(CampaignTest, ExportAndImportRecreateTheCampaignAndEveryMapByteForByte) {
  MakeCampaign(3, 2);
  // Key 3 points at map1 too, so one map is used twice.
  Ini().WriteString("Campaign", "3", "map1.bms");  // a map used twice
  const std::string campaign = Read(folder + "test.cmp");
  // Sets Current to 1 and ForceNext; the export leaves out ForceNext.
  mgr->ForceMap(0, 0);  // the force flag stays home
  platform::WriteFileAtomic(folder + "test.cmp.forced", Read(folder + "test.cmp"));
  prompt.saveFile = root + "/test.cpf";
  EXPECT_TRUE(mgr->AskExportPackage());
  EXPECT_EQ(prompt.dialogs.back(), "Export Campaign Package|" + folder + "|Campaign Package Files (*.cpf)|*.cpf|Test.cpf");
  auto items = ParseCampaignPackage(Read(root + "/test.cpf"));
  // The campaign plus one item per numbered key, duplicates included, makes four, the last being
  // map1.bms.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Name, "test.cmp");
  EXPECT_EQ(items[0].Data.find("ForceNext"), std::string::npos);
  EXPECT_EQ(items[3].Name, "map1.bms");

  // Into an empty program folder.
  std::string other = root + "/other/";
  platform::MakeDirs(other);
  FakeCampaignHost host2;
  ScriptPrompt prompt2;
  TCampaignManager mgr2(other, host2, prompt2);
  prompt2.openFiles = {root + "/test.cpf"};
  EXPECT_TRUE(mgr2.AskImportPackage());
  EXPECT_EQ(mgr2.View().FileName, "test.cmp");
  platform::IniFile imported(other + "test.cmp");
  // Current 1 set by ForceMap travels with the package; only ForceNext is left out.
  EXPECT_EQ(imported.ReadString("Campaign", "Current", ""), "1");
  EXPECT_EQ(imported.ReadString("Campaign", "ForceNext", "<none>"), "<none>");
  for (int i = 1; i <= 2; ++i) {
    std::string map = "maps/map" + std::to_string(i) + ".bms";
    EXPECT_EQ(Read(other + map), Read(folder + map));
  }
  // Without the flag the file comes back byte for byte.
  Ini().DeleteKey("Campaign", "ForceNext");
  mgr->ExportPackage(root + "/plain.cpf");
  prompt2.confirms = {false};
  // test.cmp now exists in the other folder, so importing asks first, and a refusal returns false.
  EXPECT_FALSE(mgr2.ImportPackage(root + "/plain.cpf"));
  EXPECT_EQ(prompt2.questions, std::vector<std::string>{"This campaign already exists, overwrite?"});
  prompt2.confirms = {true};
  EXPECT_TRUE(mgr2.ImportPackage(root + "/plain.cpf"));
  // With no ForceNext in the source, the imported campaign matches it byte for byte.
  EXPECT_EQ(Read(other + "test.cmp"), Read(folder + "test.cmp"));
  (void)campaign;
}

TEST_F(CampaignTest, HostilePackagesAreRefusedAndLeaveEveryFolderUnchanged) {
  // Files in the program folder that every refused import must leave alone.
  platform::WriteFileAtomic(folder + "commandpost.ini", "[Users]\r\nadmin=x,21\r\n");
  platform::WriteFileAtomic(folder + "maps/keep.bms", "keep");
  auto good = [](std::vector<TCampaignPackageItem> items) { return BuildCampaignPackage(items); };
  // Builds a valid two-item package and overwrites one 32-bit word; the cases use offset 4 for a
  // newer version, 8 for the header size and 12 for the item count.
  auto patched = [&](size_t at, uint32_t value) {
    std::string p = good({{"a.cmp", "[Campaign]\r\n"}, {"m.bms", "BMS"}});
    testing::Put32(p, at, value);
    return p;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Removing the last 10 bytes cuts the compressed stream short.
  std::string cut = good({{"a.cmp", "x"}, {"m.bms", std::string(5000, 'm')}});
  cut.resize(cut.size() - 10);
  const Case cases[] = {
      {"no magic", "ZZZZ" + good({{"a.cmp", "x"}}).substr(4), "Not a valid Campaign package file."},
      {"too short", "FCPF", "Not a valid Campaign package file."},
      {"newer", patched(4, 2), "This package file is for a newer version."},
      {"more items than held", patched(12, 3), "item 3 is missing"},
      {"header size beyond the file", patched(8, 1 << 30), "header size"},
      {"stream cut short", cut, "damaged"},
      {"bytes after the stream", good({{"a.cmp", "x"}}) + "junk", "bytes follow the stream"},
      {"path in a map name", good({{"a.cmp", "x"}, {"../x", "evil"}}), "../x"},
      {"absolute map name", good({{"a.cmp", "x"}, {"/tmp/x", "evil"}}), "/tmp/x"},
      {"campaign is the server's ini", good({{"commandpost.ini", "[Users]\r\n"}}), "not a campaign file name"},
      {"campaign outside", good({{"../a.cmp", "x"}}), "not a campaign file name"},
      {"empty name", good({{"a.cmp", "x"}, {"", "evil"}}), "bad name length"},
  };
  // The whole scratch root is snapshotted once; every case must leave it unchanged.
  auto before = Snapshot(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The package goes outside the root, so it is not in the snapshot.
    platform::WriteFileAtomic(root + "/../hostile.cpf", c.bytes);
    // Both confirms are yes, so any refusal has to come from checking the package and not from the
    // prompt.
    prompt.confirms = {true, true};
    try {
      mgr->ImportPackage(root + "/../hostile.cpf");
      ADD_FAILURE() << "imported";
    } catch (const std::exception& e) {
      // Each refusal's message must contain the case's text.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(root), before);
  }
}

}  // namespace
}  // namespace rp
