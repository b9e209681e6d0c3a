// The administration core without a window: the action-enabling table, the options dialog's load
// and build rules, the user dialog's rules, and the session over loopback against the real
// command server (users, lock, stock messages, maps and the notice of an older server).
#include <gtest/gtest.h>

#include <cstring>

#include "commandpost/command_post.h"
#include "commandpost/command_server.h"
#include "favorites/command_control.h"
#include "favorites/server_options.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// ---- enabling table

struct EnableCase {
  // The name labels a failing case, and the enabled list must match the result exactly, regardless
  // of order.
  const char* name;
  ActionInputs in;
  std::vector<std::string> enabled;  // exactly these
};

// Logged on at a level. Every other input keeps its default.
ActionInputs Logged(int32_t level) {
  ActionInputs in;
  in.connected = true;
  in.level = level;
  return in;
}

TEST(CommandControlActions, EnablingTable) {
  std::vector<EnableCase> cases;
  // With default inputs, ServerConnect is the only action enabled.
  cases.push_back({"not connected", ActionInputs{}, {"ServerConnect"}});
  {
    // Level 0 may send a typed or a standard message, but a punt stays off even with a player and
    // a reason.
    ActionInputs in = Logged(0);
    in.messageBlank = false;
    in.standardMessageChosen = true;
    in.playerChosen = true;
    in.reasonBlank = false;
    cases.push_back({"viewer with a message and a punt", in, {"PlayerSendMessage", "PlayerSendStandardMessage"}});
  }
  {
    // From level 5, punt and ban need both a chosen player and a reason. Without the reason,
    // nothing is enabled at all.
    ActionInputs in = Logged(5);
    in.playerChosen = true;
    in.reasonBlank = false;
    cases.push_back({"punter", in, {"PlayerPuntPlayer", "PlayerBanPlayer"}});
    in.reasonBlank = true;
    cases.push_back({"punter without reason", in, {}});
  }
  // Level 10 adds the map cycle. Level 15 adds start, stop, options, misc and map refresh and
  // save.
  cases.push_back({"cycler", Logged(10), {"ServerCycleMap"}});
  cases.push_back({"starter",
                   Logged(15),
                   {"ServerCycleMap", "ServerStartServer", "ServerStopServer", "StartServerOptions", "ServerMiscCommand",
                    "MapsRefreshList", "MapsSaveMaps"}});
  {
    // At level 20 the four user actions come on for a selected user whose level is 21.
    ActionInputs in = Logged(20);
    in.userSelected = true;
    in.selectedUserLevel = 21;
    cases.push_back({"user admin",
                     in,
                     {"ServerCycleMap", "ServerStartServer", "ServerStopServer", "StartServerOptions",
                      "ServerMiscCommand", "MapsRefreshList", "MapsSaveMaps", "UserAddUser", "UserDeleteUser",
                      "UserChangeUserLevel", "UserChangeUserPassword"}});
  }
  {
    // At 21, keys need keystrokes and target needs a chosen target, and select or clear all need a
    // non-empty map list. With a selected user at level 14 only UserRemoveLockDown appears, not
    // UserLockDown.
    ActionInputs in = Logged(21);
    in.keystrokesEntered = true;
    in.userSelected = true;
    in.selectedUserLevel = 14;
    in.targetChosen = true;
    in.mapListEmpty = false;
    cases.push_back({"keys, lock needs a level-15 user",
                     in,
                     {"ServerCycleMap", "ServerStartServer", "ServerStopServer", "StartServerOptions",
                      "ServerMiscCommand", "MapsRefreshList", "MapsSaveMaps", "UserAddUser", "UserDeleteUser",
                      "UserChangeUserLevel", "UserChangeUserPassword", "ServerSendKeys", "ServerSetTarget",
                      "UserRemoveLockDown", "MapsSelectAll", "MapsClearAll"}});
    // A level-15 user enables UserLockDown. Users-only turns ServerSetTarget off although
    // targetChosen is still true, and ServerSendKeys goes off with no keystrokes.
    in.selectedUserLevel = 15;
    in.usersOnly = true;
    in.keystrokesEntered = false;
    cases.push_back({"users only: no target; lock",
                     in,
                     {"ServerCycleMap", "ServerStartServer", "ServerStopServer", "StartServerOptions",
                      "ServerMiscCommand", "MapsRefreshList", "MapsSaveMaps", "UserAddUser", "UserDeleteUser",
                      "UserChangeUserLevel", "UserChangeUserPassword", "UserLockDown", "UserRemoveLockDown",
                      "MapsSelectAll", "MapsClearAll"}});
  }
  {
    ActionInputs in = Logged(0);
    in.userSelected = true;
    in.selectedUserIsSelf = true;
    // Level 0 with the own row selected gets only the own password change.
    cases.push_back({"own password", in, {"UserChangeUserPassword"}});
  }
  for (const auto& c : cases) {
    std::vector<std::string> enabled;
    // The result is compared with a sorted list, so its iteration has to come in name order.
    for (const auto& [name, on] : EnabledActions(c.in))
      if (on) enabled.push_back(name);
    std::vector<std::string> want = c.enabled;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(enabled, want) << c.name;
  }
  // All 22 actions are always present in the result, whether on or off.
  EXPECT_EQ(EnabledActions({}).size(), 22u);
}

// ---- options dialog rules

std::string Line(const std::vector<std::string>& lines, const std::string& name) {
  // The first line starting with "NAME=" wins. "(missing)" stands for no such line.
  for (const auto& l : lines)
    if (l.rfind(name + "=", 0) == 0) return l;
  return "(missing)";
}

TEST(GameServerOptionsRules, LoadAndBuildRoundTrip) {
  GameServerOptions o(1);
  // The text set before Load is replaced by the loaded game_name, with its quotes stripped.
  o.SetText("eGameName", "Opener's name");
  // GAME_PASSWORD in upper case is read and built back as game_password. server_name is ignored,
  // and the second mp_gametype is ignored too.
  o.Load({"game_name=\"Night Ops\"", "mp_gametype=5", "dedicated=1", "GAME_PASSWORD=\"pw\"", "mp_numteams=3",
          "time_limit=100", "max_kills=501", "koth_limit=12", "maxplayers=12", "startdelay=2", "replay=2",
          "timeout=45", "destroybuild=1", "deathmes=0", "max_team_lives=100", "blue_password=\"\"",
          "red_password=\"", "attributes=7", "mpattrib=0", "xdb_map_monitor=1", "xdb_cheat_blocker=0",
          "xdb_auto_rules=1", "xdb_auto_netdelay=0", "server_name=ignored", "mp_gametype=2"});
  EXPECT_EQ(o.Text("eGameName"), "Night Ops");
  EXPECT_EQ(o.Position("cbGameType"), 5);  // the first line of a name wins
  EXPECT_EQ(o.Position("cbNumberOfTeams"), 0);  // 3 matches nothing: the first entry
  // Both limits show the full entry text. Yet time_limit builds back as plain 100, while
  // cbTeamLives at position 6 builds as "100 - Infinite".
  EXPECT_EQ(o.Entries("cbTimeLimit")[o.Position("cbTimeLimit")], "100 - Infinite");
  EXPECT_EQ(o.Entries("cbScoreLimit")[o.Position("cbScoreLimit")], "501 - Infinite");
  EXPECT_EQ(o.Text("eRedPassword"), "\"");  // a lone quote stays
  // mpattrib=0 came later than attributes=7: every bit clear.
  EXPECT_EQ(o.Position("cbTracers"), 1);
  EXPECT_EQ(o.Position("cbTeamSelection"), 0);
  EXPECT_EQ(o.Position("cbAllowFriendlyFire"), 1);
  EXPECT_EQ(o.Position("cbFriendlyFireWarning"), 1);
  EXPECT_EQ(o.Position("cbFriendlyTags"), 1);
  EXPECT_EQ(o.Position("cbSeeTeamOnGPS"), 0);

  o.SetPosition("cbTeamLives", 6);
  auto built = o.Build();
  // The built lines come in a fixed order of 24. mp_numteams=3 matched nothing and builds as 2,
  // and yellow and violet get empty passwords. The lone quote is written as three quotes, and
  // attributes ends up 0.
  EXPECT_EQ(built,
            (std::vector<std::string>{"game_name=\"Night Ops\"", "mp_gametype=5", "dedicated=1", "game_password=\"pw\"",
                                      "mp_numteams=2", "time_limit=100", "max_kills=501", "koth_limit=12",
                                      "maxplayers=12", "startdelay=2", "replay=2", "timeout=45", "destroybuild=1",
                                      "deathmes=0", "max_team_lives=100 - Infinite", "blue_password=\"\"",
                                      "red_password=\"\"\"", "yellow_password=\"\"", "violet_password=\"\"",
                                      "attributes=0", "xdb_map_monitor=1", "xdb_cheat_blocker=0", "xdb_auto_rules=1",
                                      "xdb_auto_netdelay=0"}));
}

TEST(GameServerOptionsRules, AttributeBitsAndScoreLimitsByGame) {
  GameServerOptions o(0);
  // The constructor argument changes the score limit entries: 6 for 0, 18 for 3.
  EXPECT_EQ(o.Entries("cbScoreLimit").size(), 6u);
  EXPECT_EQ(GameServerOptions(3).Entries("cbScoreLimit").size(), 18u);
  // Bits no choice stands for are not carried over.
  o.Load({"attributes=" + std::to_string(0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x400 | 0x10000)});
  EXPECT_EQ(o.Position("cbTracers"), 0);
  EXPECT_EQ(o.Position("cbTeamSelection"), 1);
  EXPECT_EQ(o.Position("cbSeeTeamOnGPS"), 1);
  EXPECT_EQ(Line(o.Build(), "attributes"), "attributes=" + std::to_string(0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x400));
  // A load without attributes builds attributes=0, and max_kills=99 is kept as 99.
  o.Load({"max_kills=99"});
  EXPECT_EQ(Line(o.Build(), "max_kills"), "max_kills=99");
  EXPECT_EQ(Line(o.Build(), "attributes"), "attributes=0");
}

TEST(GameServerOptionsRules, NothingChosenIsLeftOutAndBadNumbersFail) {
  GameServerOptions o(1);
  o.Load({"game_name=\"x\""});
  auto built = o.Build();
  // Only the edits and the attribute value: every choice without an entry keeps the game's own line.
  EXPECT_EQ(built.size(), 7u);
  EXPECT_EQ(Line(built, "mp_gametype"), "(missing)");
  EXPECT_EQ(Line(built, "destroybuild"), "(missing)");
  // 12 lies past the last entry of cbGameType, so the position becomes -1.
  o.Load({"mp_gametype=12"});  // beyond the entries: nothing chosen
  EXPECT_EQ(o.Position("cbGameType"), -1);

  o.Load({"mp_gametype=3"});
  // A value that is not an integer throws EConvertError.
  EXPECT_THROW(o.Load({"mp_gametype=3", "dedicated=yes"}), EConvertError);
  EXPECT_EQ(o.Position("cbGameType"), 3);  // a failed load keeps what was there
  try {
    o.Load({"attributes=x1"});
    FAIL();
  } catch (const EConvertError& e) {
    // The error quotes the offending text in single quotes.
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

TEST(UserDialogRules, LevelsModesAndChecks) {
  struct {
    int32_t level, position;
  } levels[] = {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 3}, {15, 3}, {16, 4}, {20, 4}, {21, 5}, {25, 5}, {-1, 5}};
  for (auto l : levels) EXPECT_EQ(PositionOfLevel(l.level), l.position) << l.level;
  std::vector<int32_t> back;
  for (int p = -1; p < 6; ++p) back.push_back(LevelOfPosition(p));
  // Positions map back to 0, 5, 10, 15, 20 and 21, and -1 gives 0.
  EXPECT_EQ(back, (std::vector<int32_t>{0, 0, 5, 10, 15, 20, 21}));
  EXPECT_STREQ(UserDialogCaption(UserDialogMode::ChangeLevel), "Change Level");
  // Blank means empty after trimming. ChangePassword checks only the password, and ChangeLevel
  // only the level.
  EXPECT_EQ(CheckUserDialog(UserDialogMode::Add, " ", "pw", 0), "User name must be provided.");
  EXPECT_EQ(CheckUserDialog(UserDialogMode::Add, "bob", " ", 0), "Password must be provided.");
  EXPECT_EQ(CheckUserDialog(UserDialogMode::Add, "bob", "pw", -1), "Level must be provided.");
  EXPECT_EQ(CheckUserDialog(UserDialogMode::ChangePassword, "", "", -1), "Password must be provided.");
  EXPECT_EQ(CheckUserDialog(UserDialogMode::ChangePassword, "", "pw", -1), "");
  EXPECT_EQ(CheckUserDialog(UserDialogMode::ChangeLevel, "", "", -1), "Level must be provided.");
}

// ---- the session against the server frame over loopback (no game commands: an older server)

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir("session");
    // Passwords are written as plain text here. Rules is the only stock message.
    platform::WriteFileAtomic(dir_ + "/commandpost.ini",
                              "[Users]\r\nadmin=pw,21\r\nstarter=st,15\r\nviewer=vw,0\r\n[Messages]\r\nRules=\r\n");
    platform::WriteFileAtomic(dir_ + "/Rules.txt", "Play fair.\r\n");
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
    CommandServerOptions so;
    so.address = "127.0.0.1";
    so.port = 0;
    server_ = std::make_unique<CommandServer>(*post_, so);
    server_->Start();
  }
  void TearDown() override { server_->Stop(); }
  CommandControlSession::Setup Setup(bool usersOnly = false) {
    CommandControlSession::Setup s;
    s.host = "127.0.0.1";
    s.port = server_->Port();
    s.usersOnly = usersOnly;
    s.gameIndex = 4;  // the demo row works as Stormline 2
    return s;
  }
  std::string dir_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<CommandServer> server_;
};

TEST_F(SessionTest, OlderServerGivesTheUpgradeNoticeOncePerRefresh) {
  CommandControlSession s(Setup());
  // Before connecting, GameMode is 0.
  EXPECT_EQ(s.GameMode(), 0);
  // The name is trimmed. The server lacks game commands, so the single notice is the upgrade
  // notice.
  auto notices = s.Connect(" admin ", "pw", true);
  EXPECT_EQ(notices, std::vector<std::string>{kUpgradeNotice});
  EXPECT_EQ(s.UserName(), "admin");
  EXPECT_EQ(s.Level(), 21);
  EXPECT_EQ(s.TargetTexts(), std::vector<std::string>{"(Default)"});
  // Each refresh returns the notice again. The 64 rows are filled locally and not taken from the
  // server.
  EXPECT_EQ(s.RefreshPlayers(), kUpgradeNotice);
  ASSERT_EQ(s.Players().size(), 64u);
  EXPECT_EQ(s.Players()[4].text, "Player 05");
  EXPECT_FALSE(s.PlayersFromServer());
  EXPECT_EQ(s.Users().size(), 3u);  // the Users page was active
  // Misc(-1) throws ECommandError carrying the server's text.
  EXPECT_THROW(s.Misc(-1), ECommandError);
  try {
    s.Misc(-1);
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "Unknown command request.");
  }
}

TEST_F(SessionTest, UsersLockAndRefusals) {
  CommandControlSession s(Setup(true));
  s.Connect("admin", "pw", false);
  // Connecting with false leaves the user list empty until RefreshUsers is called.
  EXPECT_TRUE(s.Users().empty());
  s.RefreshUsers();
  ASSERT_EQ(s.Users().size(), 3u);
  EXPECT_EQ(s.SelectedUser(), 0);
  s.AddUser("newbie", "np", 5);
  ASSERT_EQ(s.Users().size(), 4u);
  EXPECT_EQ(post_->LookupUser("newbie").Level, 5);
  s.SelectUser(3);
  s.ChangeUserLevel("newbie", 15);
  EXPECT_EQ(s.SelectedUser(), 3);  // the selection is kept
  EXPECT_EQ(s.Users()[3].level, 15);
  s.ChangeUserPassword("newbie", "np2");
  s.Lock("newbie");
  EXPECT_EQ(s.LockedUser(), "newbie");
  EXPECT_TRUE(s.IsLocked(s.Users()[3]));
  EXPECT_FALSE(s.IsLocked(s.Users()[0]));
  {
    CommandControlSession other(Setup());
    // While the lock holds, starter's logon is refused. newbie logs on with the changed password
    // at level 15.
    EXPECT_THROW(other.Connect("starter", "st", false), ECommandError);  // locked to newbie
    other.Connect("newbie", "np2", false);
    EXPECT_EQ(other.Level(), 15);
  }
  s.Unlock();
  EXPECT_EQ(s.LockedUser(), "");
  s.SelectUser(3);
  s.DeleteUser("newbie");
  EXPECT_EQ(s.Users().size(), 3u);
  // Deleting row 3 of 4 leaves 3 rows, so the selection moves to the last index, 2.
  EXPECT_EQ(s.SelectedUser(), 2);  // the list got shorter: the last row
  // An unknown name gives Level -1.
  EXPECT_EQ(post_->LookupUser("newbie").Level, -1);
  // Names the protocol cannot carry are refused, not cut.
  try {
    // 32 characters is one over the 31 the protocol carries.
    s.AddUser(std::string(32, 'a'), "pw", 0);
    FAIL();
  } catch (const ECommandError& e) {
    EXPECT_STREQ(e.what(), "The user name is longer than 31 characters.");
  }
  EXPECT_EQ(s.RefreshStockMessages(), "");
  EXPECT_EQ(s.StockMessages(), std::vector<std::string>{"Rules"});

  CommandControlSession viewer(Setup());
  viewer.Connect("viewer", "vw", false);
  // A refusal throws but leaves the session connected, unlike a socket failure.
  EXPECT_THROW(viewer.Lock("admin"), ECommandError);
  EXPECT_TRUE(viewer.Connected());
}

TEST_F(SessionTest, ASocketFailureClosesTheSession) {
  CommandControlSession s(Setup());
  s.Connect("admin", "pw", false);
  ASSERT_TRUE(s.Connected());
  // With the server stopped, the next call throws and closes the session, so ServerConnect is
  // enabled again.
  server_->Stop();
  EXPECT_ANY_THROW(s.RefreshUsers());
  EXPECT_FALSE(s.Connected());
  EXPECT_TRUE(EnabledActions(s.Inputs())["ServerConnect"]);
  // A login that fails leaves the session closed.
  CommandControlSession bad(Setup());
  // The server is already stopped, so this connect fails and the session stays closed.
  EXPECT_ANY_THROW(bad.Connect("admin", "pw", false));
  EXPECT_FALSE(bad.Connected());
}

}  // namespace
}  // namespace rp
