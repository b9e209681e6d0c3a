// Tools: macros, what a tool click comes to, the Tools menu, user tools in the favorites file and
// plug-ins (padsample and broken fixtures) loaded from a folder of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "favorites/pad_plugins.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/unitToolInfo.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Macro values for a chosen server in game 1, used by the expansion and tool-start tests; each
// field holds a distinct marker so the expected text shows which macro produced what.
TMacroValues Selected() {
  TMacroValues v;
  v.nk = "NKVALUE";
  v.ck = "ck42";
  v.ip = "10.0.0.5";
  v.port = "17478";
  v.gameIndex = 1;
  v.gameDir = "/games/iv/";
  v.clientDir = "/home/p/rd/";
  v.favoritesFile = "/home/p/rd/zarn3fav.xml";
  return v;
}

TEST(Tools, MacrosExpandInOnePassFromLeftToRight) {
  // Only the game index is set, so $(IP) and $(PORT) below expand to nothing.
  TMacroValues none;
  none.gameIndex = 2;
  TMacroValues trap = Selected(), selected = Selected();
  trap.ck = "$(NK)";     // a lobby's connect key holding "$(" stays as it is
  trap.nk = "$(broken";  // and so does one without ")"
  struct Case {
    const TMacroValues* v;
    const char* in;
    const char* out;
  } cases[] = {
      {&none, "$(IP):$(PORT)", ":"},
      {&none, "-g $(GM)", "-g 2"},
      {&none, "-g $(GM", "-g 2"},
      {&none, "$(GMX)", "4"},
      {&none, "$(UNKNOWN)x", "x"},
      {&none, "no macros", "no macros"},
      {&none, "$()", ""},
      {&none, "$(", ""},
      {&none, "a$$(GM)b", "a$2b"},
      {&none, "(GM)", "(GM)"},
      {&selected, "+connect $(IP):$(PORT) $(NK)/$(CK)", "+connect 10.0.0.5:17478 NKVALUE/ck42"},
      {&selected, "$(ZARNF)|$(FF)|$(FX)", "/games/iv/|/home/p/rd/|/home/p/rd/zarn3fav.xml"},
      {&trap, "$(CK) $(NK) $(GM)", "$(NK) $(broken 1"},
  };
  // Read together, the cases show the rules. An unclosed "$(GM" still expands; an unknown name,
  // "$()" and a bare "$(" vanish. A "$" not followed by "(" stays ("a$$(GM)b" gives "a$2b"), and
  // text without "$(" is untouched. Text put in by a macro is not scanned again, so the trap's
  // "$(NK)" comes out literally.
  for (const auto& c : cases) EXPECT_EQ(ExpandMacros(c.in, *c.v), c.out) << c.in;
}

// The tool's first field is its key, the third its command and the last its parameters. Each case
// plans a start for the selected server with client folder "/opt/rd/" and checks kind, target and
// split arguments.
TEST(Tools, AToolClickComesToTheRightAction) {
  struct Case {
    TToolInfo tool;
    int32_t user, session;
    TToolAction::Kind kind;
    std::string target;
    std::vector<std::string> args;
  } cases[] = {
      {{"k", "Page", "embed://www.example/join.htm?nk=$(NK)", "", ""}, 1, 1, TToolAction::Browser,
       "http://www.example/join.htm?nk=NKVALUE", {}},
      {{"k", "Site", "https://www.example/?ip=$(IP)", "", ""}, 1, 1, TToolAction::Shell, "https://www.example/?ip=10.0.0.5", {}},
      {{"k", "Prog", "/usr/bin/voice", "/tmp", "-s \"$(IP):$(PORT)\" \"a b\" c\\\"d"}, 1, 1, TToolAction::Program,
       "/usr/bin/voice", {"-s", "10.0.0.5:17478", "a b", "c\"d"}},
      {{"k", "Prog", "/usr/bin/voice", "", "   "}, 1, 1, TToolAction::Program, "/usr/bin/voice", {}},
      {{"zarn23squad", "Squads", "", "", ""}, -1, 5, TToolAction::NeedCommunity, "", {}},
      {{"zarn23squad", "Squads", "", "", ""}, 7, 0, TToolAction::NeedCommunity, "", {}},
      {{"zarn23squad", "Squads", "", "", ""}, 7, 9, TToolAction::SquadEditor, "", {}},
  };
  for (const auto& c : cases) {
    TToolAction a = PlanToolStart(c.tool, Selected(), c.user, c.session, "/opt/rd/");
    EXPECT_EQ(a.kind, c.kind) << c.tool.command;
    EXPECT_EQ(a.target, c.target) << c.tool.command;
    EXPECT_EQ(a.args, c.args) << c.tool.command;
  }
  // The managecommandpost key targets the commandpost program inside the given client folder.
  TToolAction manage = PlanToolStart({"managecommandpost", "", "", "", ""}, Selected(), 0, 0, "/opt/rd/");
  EXPECT_EQ(manage.kind, TToolAction::ManageCommandPost);
  EXPECT_TRUE(manage.startCommandPost);  // no "OPX" window on this desktop
  EXPECT_EQ(manage.target, "/opt/rd/commandpost");
}

// A missing title and a program of only spaces each give their own message, and an accepted entry
// gives empty text. New keys are 38 characters, open with a brace and differ between calls.
TEST(Tools, ToolEditorChecks) {
  EXPECT_EQ(CheckToolEntry({"", "", "x", "", ""}), kNeedTitle);
  EXPECT_EQ(CheckToolEntry({"", "T", " ", "", ""}), kNeedProgram);
  EXPECT_EQ(CheckToolEntry({"", "T", "x", "", ""}), "");
  std::string key = NewToolKey();
  EXPECT_EQ(key.size(), 38u);
  EXPECT_EQ(key.front(), '{');
  EXPECT_NE(key, NewToolKey());
}

// Each test gets a new game-1 favorites file and a controller on it, with settings read before the
// test body runs.
class ToolsWithFile : public ::testing::Test {
 protected:
  void SetUp() override {
    GameTable() = BuiltInGameTable();
    dir_ = rp::testing::ScratchDir("tools") + "/";
    path_ = dir_ + "zarn3fav.xml";
    platform::WriteFileAtomic(path_, TFavoritesStore::NewFileText(1));
    // The last constructor argument runs whatever it is given at once, so work the controller
    // hands off finishes inside the call that started it.
    controller_ = std::make_unique<TRallypointController>(1, path_, prompt_, [](std::function<void()> f) { f(); });
    controller_->ReadSettings();
  }
  // Flattens the Tools menu into one "caption|" string with "-" for separators, so a whole menu
  // can be compared at once.
  std::string Captions() {
    std::string out;
    for (const auto& item : BuildToolsMenu(1, path_, "/opt/rd/", controller_->Tools()))
      out += (item.kind == TToolMenuItem::Separator ? std::string("-") : item.caption) + "|";
    return out;
  }
  // A plug-in folder only we can write, holding copies of the given libraries.
  std::string PluginDir(const std::vector<std::string>& files) {
    std::string dir = dir_ + "plugins/";
    // The folder is emptied and recreated on each call, then it and the copies are set to 0755,
    // since a folder writable by group or others is refused, as the last test shows.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    for (const auto& f : files) {
      fs::copy_file(f, dir + fs::path(f).filename().string());
      ::chmod((dir + fs::path(f).filename().string()).c_str(), 0755);
    }
    return dir;
  }
  TScriptedPrompt prompt_;
  std::string dir_, path_;
  std::unique_ptr<TRallypointController> controller_;
};

// Without a voice program registered, the menu opens with a separator; "&&" is Qt's escape for a
// literal ampersand in a caption.
TEST_F(ToolsWithFile, MenuListsVoiceToolsBuiltInsUserToolsAndEdit) {
  EXPECT_EQ(Captions(),
            "-|Command && Control Server|Manage My CommandPost|Rallypoint Chat|PCX Image Viewer|Zarn Squads Editor|"
            "CB Config...|-|Edit...|");
  platform::Registry reg(platform::Hive::LocalMachine);
  // Registering roger.exe under the App Paths key adds a Roger Wilco entry ahead of the built-ins.
  // The two user tools written next appear between their own separators before Edit....
  ASSERT_TRUE(reg.OpenKey(std::string(kAppPathsKey) + "roger.exe", true));
  reg.WriteString("", "/opt/voice/roger.exe");
  WriteUserTools(path_, {{"{K1}", "My Tool", "/bin/echo", "/tmp", "$(IP)"}, {"{K2}", "Forum", "https://f.example/", "", ""}});
  EXPECT_EQ(Captions(),
            "Roger Wilco|-|Command && Control Server|Manage My CommandPost|Rallypoint Chat|PCX Image Viewer|"
            "Zarn Squads Editor|CB Config...|-|My Tool|Forum|-|Edit...|");
  auto menu = BuildToolsMenu(1, path_, "/opt/rd/", controller_->Tools());
  // The voice entry runs the registered path from its own folder. The third entry is the Command
  // && Control Server built-in, run as commandpost from the client folder.
  EXPECT_EQ(menu[0].tool.command, "/opt/voice/roger.exe");
  EXPECT_EQ(menu[0].tool.directory, "/opt/voice/");
  EXPECT_EQ(menu[2].tool.command, "/opt/rd/commandpost");
  auto tools = ReadUserTools(path_);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].parameters, "$(IP)");
  // Writing a one-tool list replaces the stored list rather than adding to it.
  WriteUserTools(path_, {tools[1]});
  EXPECT_EQ(ReadUserTools(path_).size(), 1u);
  // Menu building reads the favorites file, so a broken file makes it throw.
  platform::WriteFileAtomic(path_, "<broken");
  EXPECT_THROW(BuildToolsMenu(1, path_, "/opt/rd/", controller_->Tools()), std::runtime_error);
}

// Four pad* files are prepared: the sample, one holding text instead of a library, a fixture
// without the init procedure and one whose init throws. The loader reports each failure and keeps
// the rest.
TEST_F(ToolsWithFile, PluginsLoadWithTheirFailuresShownAndTheRestKept) {
  const std::string fixtures = RP_FIXTURES_DIR, samples = RP_SAMPLES_DIR;
  std::string dir = PluginDir({samples + "/padsample.so", fixtures + "/padfix_noinit.so", fixtures + "/padfix_throw.so"});
  fs::copy_file(fixtures + "/padfix_noinit.so", dir + "padbroken.so");
  // The copy is overwritten with plain text, so loading it fails as a library; the renames that
  // follow give the fixtures pad* names.
  platform::WriteFileAtomic(dir + "padbroken.so", "not a library");
  fs::rename(dir + "padfix_noinit.so", dir + "padnoinit.so");
  fs::rename(dir + "padfix_throw.so", dir + "padthrow.so");
  platform::WriteFileAtomic(dir + "other.so", "not ours");  // not pad*: never looked at
  auto messages = LoadPadPlugins(dir, controller_->Primary(), controller_->Tools());
  // Three messages are expected, in file-name order here: padbroken, padnoinit, padthrow.
  // padsample loads without one.
  ASSERT_EQ(messages.size(), 3u);
  // Only the start of this message is pinned down.
  EXPECT_EQ(messages[0].rfind("Unable to load external tool: \r\n" + dir + "padbroken.so\r\n\r\n", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "Unable to locate external initialization procedure: \r\n" + dir + "padnoinit.so\r\n\r\n");
  EXPECT_EQ(messages[2], "External tool generated error: \r\n\r\n" + dir + "padthrow.so\r\nThe fixture refuses to start.");
  // Only padsample's tool stays registered: the throwing fixture's went with it.
  ASSERT_EQ(controller_->Tools().Tools().size(), 1u);
  EXPECT_EQ(Captions().find("Sample Tool|-|Edit...|") != std::string::npos, true) << Captions();

  // Its answers come from the property bag, and every call is recorded beside the favorites file.
  IPadPrimary* primary = controller_->Primary();
  // BeforeJoin answers yes until the property padsample.beforejoin is set to "0"; AfterStart
  // follows padsample.afterstart the same way, while AfterJoin stays yes.
  EXPECT_TRUE(controller_->Tools().BeforeJoin(primary, "NK1"));
  controller_->SetValue("padsample.beforejoin", "0");
  EXPECT_FALSE(controller_->Tools().BeforeJoin(primary, "NK1"));
  controller_->SetValue("padsample.afterstart", "0");
  EXPECT_FALSE(controller_->Tools().AfterStart(primary));
  EXPECT_TRUE(controller_->Tools().AfterJoin(primary, "NK2"));
  // The sample's log lies in the favorites file's folder, not the plug-in folder, and starts with
  // its init line naming game 1.
  std::string log = platform::ReadFileBytes(dir_ + "padsample.log");
  EXPECT_EQ(log, "PadInit20 game 1\nBeforeJoin NK1 yes\nBeforeJoin NK1 no\nAfterStart no\nAfterJoin NK2 yes\n");
}

// Opening the folder to everyone makes the loader refuse it as a whole: one message, no tools, and
// the sample never ran, so it wrote no log.
TEST_F(ToolsWithFile, PluginsInAFolderOthersMayWriteAreNotRun) {
  std::string dir = PluginDir({std::string(RP_SAMPLES_DIR) + "/padsample.so"});
  ::chmod(dir.c_str(), 0777);
  auto messages = LoadPadPlugins(dir, controller_->Primary(), controller_->Tools());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("writable by group or others"), std::string::npos);
  EXPECT_TRUE(controller_->Tools().Tools().empty());
  EXPECT_FALSE(platform::FileExists(dir_ + "padsample.log"));
}

}  // namespace
}  // namespace rp
