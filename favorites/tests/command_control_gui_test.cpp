// The Manage Server dialog, its options dialog and its user dialog offscreen, driven through their
// widgets against a real command server over loopback (users, lock, stock messages, a Death Match
// map list of an installed game). Screenshots of every page go to build/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>

#include "commandpost/command_post.h"
#include "commandpost/command_server.h"
#include "commandpost/game_commands.h"
#include "commandpost/game_control.h"
#include "commandpost/game_desk.h"
#include "commandpost/password_hash.h"
#include "favorites/ui/dialogCommandControlClient.h"
#include "favorites/ui/dialogGameServerOptions.h"
#include "favorites/ui/dialogModifyUser.h"
#include "platform/file_io.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/ui/compVtlSearchEdit.h"
#include "shared/unitPFFFormats.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// The directory comes from RALLYPOINT_SCREENSHOT_DIR, or else the build's RP_SCREENSHOT_DIR, and
// is created when missing. A failed save ends only this helper, through ASSERT_TRUE in a void
// function.
void Shot(QWidget* w, const std::string& name) {
  const char* env = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  std::string dir = env ? env : RP_SCREENSHOT_DIR;
  fs::create_directories(dir);
  // The predicate never holds, so the event loop runs for the whole timeout of 60 and pending
  // paints land before the grab.
  testing::ProcessEventsUntil([] { return false; }, 60);
  ASSERT_TRUE(w->grab().save(QString::fromStdString(dir + "/" + name + ".png")));
}

// Builds a zeroed header of kMissionBlockNew bytes with a three-byte tag, the title from offset 4,
// and wordA as little-endian at 120. The title must stay under 116 bytes or it reaches that word.
std::string MissionBlock(const std::string& title, uint32_t wordA) {
  std::string h(kMissionBlockNew, '\0');
  std::memcpy(h.data(), wordA != 0 ? "BMS" : "FwO", 3);
  std::memcpy(h.data() + 4, title.data(), title.size());
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 120), wordA);
  // Canyon and Ridge put 0x02000000 at offset 120, while Harbor gets 0 there and 0x02000000 at
  // 124. The maps page later shows the first map checked and the second unchecked.
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 124), wordA == 0 ? 0x02000000 : 0);
  return h;
}

class ManageDialogGui : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::GuiTestApp();
    // Three users with hashed passwords and levels 21, 15 and 0, plus two stock messages (Rules
    // and Welcome) backed by text files. This is why the stock combo later holds 2 entries.
    dir_ = testing::ScratchDir("server");
    platform::WriteFileAtomic(dir_ + "/commandpost.ini",
                              "[Messages]\r\nRules=\r\nWelcome=\r\n[Users]\r\nadmin=" + HashPassword("pw", 1000) +
                                  ",21\r\nstarter=" + HashPassword("st", 1000) + ",15\r\nviewer=" +
                                  HashPassword("vw", 1000) + ",0\r\n");
    platform::WriteFileAtomic(dir_ + "/Rules.txt", "Play fair.\r\n");
    platform::WriteFileAtomic(dir_ + "/Welcome.txt", "Welcome.\r\n");
    game_ = testing::ScratchDir("game") + "/";
    // An empty executable and an archive of three dm_ maps are enough for the install directory
    // set for game 0 below.
    platform::WriteFileAtomic(game_ + "zarn2.exe", "");
    platform::WriteFileAtomic(game_ + "zarn2.pff",
                              testing::BuildArchive({{"dm_canyon.bms", MissionBlock("Canyon Run", 0x02000000)},
                                                     {"dm_harbor.bms", MissionBlock("Harbor Night", 0)},
                                                     {"dm_ridge.bms", MissionBlock("Ridge Line", 0x02000000)}}));
    SetGameInstallDir(0, game_);
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
    CommandServerOptions so;
    so.address = "127.0.0.1";
    // Port 0 lets the system pick a free port. Setup reads the real one back through Port().
    so.port = 0;
    server_ = std::make_unique<CommandServer>(*post_, so);
    control_ = std::make_unique<GameControl>(desk_, *post_, 10);
    // Game commands are registered before Start, so the map and misc commands of the dialog get
    // answers. In SessionTest they are missing and the server counts as older.
    RegisterGameCommands(*server_, *control_);
    server_->Start();
  }
  // Only the server is stopped here. The members are then destroyed in reverse order of
  // declaration: control_, server_, post_, desk_.
  void TearDown() override { server_->Stop(); }

  CommandControlSession::Setup Setup(bool usersOnly) {
    CommandControlSession::Setup s;
    s.host = "127.0.0.1";
    s.port = server_->Port();
    s.displayName = "Test Server";
    s.usersOnly = usersOnly;
    return s;
  }
  // Runs an action and waits until its command is answered.
  static void Run(TCommandControlClientDialog& d, const std::string& action) {
    ASSERT_TRUE(d.Action(action)->isEnabled()) << action;
    d.Action(action)->trigger();
    ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !d.Busy(); }, 20000)) << action;
    testing::ProcessEventsUntil([] { return false; }, 30);
  }

  std::string dir_, game_;
  PlatformGameDesk desk_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<CommandServer> server_;
  std::unique_ptr<GameControl> control_;
};

TEST_F(ManageDialogGui, EveryPageDrivenAgainstARealServer) {
  TCommandControlClientDialog d(Setup(false), nullptr);
  d.show();
  EXPECT_EQ(d.windowTitle(), "Manage Server");
  EXPECT_TRUE(d.Action("ServerConnect")->isEnabled());
  EXPECT_FALSE(d.Action("ServerCycleMap")->isEnabled());
  d.findChild<QLineEdit*>("eUsername")->setText("admin");
  d.findChild<QLineEdit*>("ePassword")->setText("pw");
  Run(d, "ServerConnect");
  // Logged on as admin at level 21. Connect turns off and stays off while the session is open.
  ASSERT_TRUE(d.Session().Connected());
  EXPECT_FALSE(d.Action("ServerConnect")->isEnabled());
  auto* stock = d.findChild<QComboBox*>("cbStandardMessage");
  EXPECT_EQ(stock->count(), 2);
  auto* players = d.findChild<QComboBox*>("cbPuntPlayerList");
  // The punt list always holds 64 numbered rows with two-digit numbers starting at 1, so index 4
  // is "Player 05".
  EXPECT_EQ(players->count(), 64);
  EXPECT_EQ(players->itemText(4), "Player 05");
  // Actions follow the fields.
  d.UpdateActions();
  // UpdateActions recomputes every action from the current field contents, so each field change is
  // followed by a call before the check.
  EXPECT_FALSE(d.Action("PlayerSendMessage")->isEnabled());
  d.findChild<QLineEdit*>("eMessage")->setText("hello");
  d.UpdateActions();
  EXPECT_TRUE(d.Action("PlayerSendMessage")->isEnabled());
  EXPECT_FALSE(d.Action("ServerSendKeys")->isEnabled());
  d.findChild<QLineEdit*>("eKeystrokes")->setText("{F1}");
  d.UpdateActions();
  EXPECT_TRUE(d.Action("ServerSendKeys")->isEnabled());
  // With a player and the first reason chosen, admin's level enables the punt.
  players->setCurrentIndex(4);
  d.findChild<QComboBox*>("cbPuntReason")->setCurrentIndex(0);
  d.UpdateActions();
  EXPECT_TRUE(d.Action("PlayerPuntPlayer")->isEnabled());
  Shot(&d, "manage_server_player");
  d.Pages()->setCurrentIndex(1);
  Shot(&d, "manage_server_server");

  // Users: the list comes when the page shows; add, lock (bold), delete with the question.
  d.Pages()->setCurrentIndex(2);
  // Opening the Users page requests the list. The session's copy and the tree fill separately, so
  // each is waited for.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !d.Busy() && d.Session().Users().size() == 3; }));
  auto* list = d.findChild<QTreeWidget*>("ListView");
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return list->topLevelItemCount() == 3; }));
  // askUser replaces the modal user dialog. It answers Add with deputy, dp and level 15 and
  // returns true to accept.
  d.askUser = [](UserDialogMode mode, std::string& name, std::string& password, int32_t& level) {
    EXPECT_EQ(mode, UserDialogMode::Add);
    name = "deputy";
    password = "dp";
    level = 15;
    return true;
  };
  Run(d, "UserAddUser");
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(post_->LookupUser("deputy").Level, 15);
  // The row's name is read back rather than assumed, so the lock checks do not depend on the
  // server's order.
  list->setCurrentItem(list->topLevelItem(1));  // deputy (the server lists in its order)
  std::string chosen = platform::FromQString(list->currentItem()->text(0));
  d.UpdateActions();
  Run(d, "UserLockDown");
  EXPECT_EQ(d.Session().LockedUser(), chosen);
  QTreeWidgetItem* locked = list->findItems(platform::ToQString(chosen), Qt::MatchExactly).value(0);
  ASSERT_NE(locked, nullptr);
  // The locked user is drawn in bold in the list.
  EXPECT_TRUE(locked->font(0).bold());
  Shot(&d, "manage_server_users");
  Run(d, "UserRemoveLockDown");
  list->setCurrentItem(list->findItems("deputy", Qt::MatchExactly).value(0));
  std::string asked;
  // confirm replaces the question box, and the captured text is checked after the delete.
  d.confirm = [&asked](const std::string& text) {
    asked = text;
    return true;
  };
  d.UpdateActions();
  Run(d, "UserDeleteUser");
  EXPECT_EQ(asked, "Delete user deputy?");
  EXPECT_EQ(list->topLevelItemCount(), 3);

  // Maps: a type fills the list; a double-click toggles; Apply sends the change.
  d.Pages()->setCurrentIndex(3);
  d.findChild<QComboBox*>("cbMapTypes")->setCurrentIndex(2);  // Death Match
  auto* maps = d.findChild<QTreeWidget*>("lvMaps");
  // The Death Match choice lists the three dm_ blocks of the archive, waiting up to 20000 for the
  // answer.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !d.Busy() && maps->topLevelItemCount() == 3; }, 20000))
      << maps->topLevelItemCount();
  EXPECT_EQ(maps->topLevelItem(0)->text(1), "Canyon Run");
  EXPECT_EQ(maps->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(maps->topLevelItem(1)->checkState(0), Qt::Unchecked);
  Shot(&d, "manage_server_maps");
  // Emitting the signal stands for a double-click. The check mark toggles locally and is sent only
  // by MapsSaveMaps.
  emit maps->itemDoubleClicked(maps->topLevelItem(0), 0);
  EXPECT_EQ(maps->topLevelItem(0)->checkState(0), Qt::Unchecked);
  d.UpdateActions();
  Run(d, "MapsSaveMaps");
  // After the save the list is read again from the server, so Canyon Run staying unchecked shows
  // the server stored the change.
  ASSERT_EQ(maps->topLevelItemCount(), 3);  // read again from the server: switched off
  EXPECT_EQ(maps->topLevelItem(0)->checkState(0), Qt::Unchecked);

  // The miscellaneous command without a choice.
  d.Pages()->setCurrentIndex(1);
  std::string error;
  // WhenModal records the text of the next modal box and closes it. The misc command with nothing
  // chosen answers with an error box.
  testing::WhenModal([&error](QWidget* box) {
    if (auto* mb = qobject_cast<QMessageBox*>(box)) error = platform::FromQString(mb->text());
    box->close();
  });
  d.UpdateActions();
  Run(d, "ServerMiscCommand");
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !error.empty(); }));
  EXPECT_EQ(error, "Unknown command request.");
}

TEST_F(ManageDialogGui, UsersOnlyShowsUsersAndMaps) {
  TCommandControlClientDialog d(Setup(true), nullptr);
  // The single shot runs once Open's modal loop is running. The lambda drives the dialog and
  // accept() ends the loop, so Open returns true.
  QTimer::singleShot(0, &d, [&] {
    EXPECT_EQ(d.Pages()->count(), 2);
    EXPECT_EQ(d.Pages()->tabText(0), "Users");
    EXPECT_EQ(d.Pages()->tabText(1), "Maps");
    // In users-only mode the target combo and ServerSetTarget stay disabled even after logon.
    EXPECT_FALSE(d.findChild<QComboBox*>("cbTarget")->isEnabled());
    d.findChild<QLineEdit*>("eUsername")->setText("admin");
    d.findChild<QLineEdit*>("ePassword")->setText("pw");
    Run(d, "ServerConnect");
    auto* list = d.findChild<QTreeWidget*>("ListView");
    EXPECT_TRUE(testing::ProcessEventsUntil([&] { return list->topLevelItemCount() == 3; }));
    EXPECT_FALSE(d.Action("ServerSetTarget")->isEnabled());
    Shot(&d, "manage_my_commandpost_users");
    d.accept();
  });
  EXPECT_TRUE(d.Open());
}

TEST_F(ManageDialogGui, OptionsAndUserDialogs) {
  TGameServerOptionsDialog options("Test Server", nullptr, 1);
  options.LoadOptions({"mp_gametype=5", "dedicated=1", "time_limit=100", "max_kills=501", "maxplayers=12",
                       "attributes=6", "xdb_cheat_blocker=1", "koth_limit=10", "mp_numteams=2", "startdelay=1",
                       "replay=2", "timeout=15", "destroybuild=1", "deathmes=1", "max_team_lives=99",
                       "xdb_map_monitor=0", "xdb_auto_rules=0", "xdb_auto_netdelay=1"});
  EXPECT_EQ(options.findChild<QLineEdit*>("eGameName")->text(), "Test Server");
  // max_kills=501 selects the entry whose text starts with 501.
  EXPECT_EQ(options.findChild<QComboBox*>("cbScoreLimit")->currentText(), "501 - Infinite");
  EXPECT_EQ(options.findChild<QComboBox*>("cbTeamSelection")->currentText(), "Yes");
  options.show();
  const char* names[] = {"game_server_options_server", "game_server_options_basic", "game_server_options_team",
                         "game_server_options_extended"};
  for (int i = 0; i < 4; ++i) {
    options.Pages()->setCurrentIndex(i);
    Shot(&options, names[i]);
  }
  // attributes=6 was loaded. Choosing "No" for tracers adds bit 0x1, which gives attributes=7 at
  // index 19 of the built lines.
  options.findChild<QComboBox*>("cbTracers")->setCurrentIndex(0);  // "No": bit 0x1
  options.findChild<QLineEdit*>("eGameName")->setText(QString::fromUtf8("Caf\u00e9 Night"));
  options.accept();
  auto built = options.BuildOptions();
  ASSERT_EQ(built.size(), 24u);
  // The quoted game name is written in Windows-1252, so é becomes the single byte 0xE9.
  EXPECT_EQ(built[0], "game_name=\"Caf\xE9 Night\"");
  EXPECT_EQ(built[19], "attributes=7");
  // The search button without a decorated-name editor does nothing.
  options.findChild<TVtlSearchEdit*>("eGameName")->DoSearchText();

  TModifyUserDialog user;
  // Level 25 falls in the top band, so the combo shows the level-21 entry. Level() later returns
  // 21 because that position maps back to 21.
  user.SetUsername("  bob ");
  user.SetLevel(25);
  user.Prepare(UserDialogMode::ChangePassword);
  EXPECT_EQ(user.windowTitle(), "Change Password");
  // In ChangePassword mode the user name field is disabled.
  EXPECT_FALSE(user.findChild<QLineEdit*>("eUsername")->isEnabled());
  EXPECT_EQ(user.findChild<QComboBox*>("cbLevel")->currentText(), "21 - Send Keystrokes");
  user.show();
  Shot(&user, "modify_user");
  std::string error;
  testing::WhenModal([&error](QWidget* box) {
    if (auto* mb = qobject_cast<QMessageBox*>(box)) error = platform::FromQString(mb->text());
    box->close();
  }, &user);
  // Accepting without a password shows an error box and keeps the dialog open. The box is watched
  // with the dialog as its parent.
  user.accept();
  EXPECT_EQ(error, "Password must be provided.");
  EXPECT_TRUE(user.isVisible());
  user.findChild<QLineEdit*>("ePassword")->setText("new-pw");
  // With a password entered, accept closes the dialog and the entered values are kept.
  user.accept();
  EXPECT_FALSE(user.isVisible());
  EXPECT_EQ(user.Password(), "new-pw");
  EXPECT_EQ(user.Level(), 21);
}

}  // namespace
}  // namespace rp
