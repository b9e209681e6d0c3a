// The name editor and the player editors offscreen, driven through their widgets on player files
// the test builds; the administration dialog's name button through the client's interface.
// Screenshots go to build/screenshots.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "favorites/prompt.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/ui/dialogFancyNameEditor.h"
#include "favorites/ui/dialogGameServerOptions.h"
#include "favorites/ui/dialogZarnPlayerEditor.h"
#include "favorites/ui/frameRallydeskChat.h"
#include "parley/tests/chat_test_support.h"
#include "parley/ui/dialogChatLogin.h"
#include "platform/registry.h"
#include "platform/file_io.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"
#include "shared/ui/compVtlSearchEdit.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Pumps events for the whole wait (the predicate never holds) so the widget is painted before it
// is grabbed. The ASSERT only leaves this helper, not the calling test.
void Shot(QWidget* w, const std::string& name) {
  const char* env = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  std::string dir = env ? env : RP_SCREENSHOT_DIR;
  fs::create_directories(dir);
  testing::ProcessEventsUntil([] { return false; }, 60);
  ASSERT_TRUE(w->grab().save(QString::fromStdString(dir + "/" + name + ".png")));
}

// Picks the grid cell of a code and double-clicks it.
void DoubleClickCode(TFancyCharGrid* grid, uint8_t code) {
  // Scans the grid row by row for the code. It emits the double-click signal directly, so the
  // insert happens at once with no mouse coordinates. The FAIL marks the test failed but lets the
  // caller continue.
  for (int r = 0; r < grid->rowCount(); ++r)
    for (int c = 0; c < grid->columnCount(); ++c)
      if (grid->CodeAt(r, c) == code) {
        grid->setCurrentCell(r, c);
        emit grid->cellDoubleClicked(r, c);
        return;
      }
  FAIL() << "no cell for " << int(code);
}

TEST(NameEditorGui, GridInsertsAtTheCaretAndOkReturnsTheTrimmedText) {
  // The grid holds 240 cells. The caret at 2 puts the inserted code 169 between "A" and "b".
  // Text() trims the outer spaces, so " A\xA9!b " comes back as "A\xA9!b".
  testing::GuiTestApp();
  TFancyNameEditorDialog d;
  EXPECT_EQ(d.windowTitle(), "Name Editor");
  TFancyCharGrid* grid = d.Grid();
  EXPECT_EQ(grid->rowCount() * grid->columnCount(), 240);
  EXPECT_EQ(grid->font().family(), "Arial");
  auto* name = d.findChild<QLineEdit*>("eName");
  d.SetText(" Ab ");
  name->setCursorPosition(2);  // between " A" and "b "
  DoubleClickCode(grid, 169);
  EXPECT_EQ(d.findChild<QLabel*>("lblAltCode")->text(), "ALT + 0169");
  EXPECT_EQ(platform::FromQString(name->text()), " A\xA9" "b ");
  // The space bar on a cell inserts it too.
  grid->setFocus();
  grid->setCurrentCell(0, 1);  // code 33 "!"
  QTest::keyClick(grid, Qt::Key_Space);
  EXPECT_EQ(platform::FromQString(name->text()), " A\xA9!b ");
  d.show();
  Shot(&d, "name_editor");
  EXPECT_EQ(d.Text(), "A\xA9!b");

  d.hide();
  std::string text = "x";
  // WhenModal must be armed before Execute, which blocks until the dialog closes. A rejected
  // dialog returns false and leaves the caller's text untouched.
  testing::WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(d.Execute(text));
  EXPECT_EQ(text, "x");
}

TEST(NameEditorGui, AdministrationNameButtonOpensTheNameEditor) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("admin_name") + "/";
  TScriptedPrompt prompt;
  // The poster runs each function at once on the calling thread, so the controller's work finishes
  // inside each call.
  TRallypointController c(0, dir + "zarn2fav.xml", prompt, [](std::function<void()> f) { f(); });
  c.nameEditor = [](const std::string& t, std::string& r) { return EditFancyName(nullptr, t, r); };
  TGameServerOptionsDialog options("Night", c.Primary(), 0);
  auto* edit = options.findChild<TVtlSearchEdit*>("eGameName");
  ASSERT_NE(edit, nullptr);
  bool seen = false;
  testing::WhenModal([&](QWidget* w) {
    auto* d = qobject_cast<TFancyNameEditorDialog*>(w);
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_EQ(d->Text(), "Night");
    DoubleClickCode(d->Grid(), 174 + 2);  // the "°" sign, at the end
    d->accept();
  }, &options);
  // DoSearchText is the name button's action. It opens the editor through c.nameEditor with the
  // field's text and writes back what the dialog accepted.
  edit->DoSearchText();
  EXPECT_TRUE(seen);
  EXPECT_EQ(platform::FromQString(edit->text()), "Night\xB0");
  // Without an editor (a client with no window) the button does nothing.
  c.nameEditor = nullptr;
  edit->DoSearchText();
  EXPECT_EQ(platform::FromQString(edit->text()), "Night\xB0");
}

// A format's file: every byte marked, player one "Alpha" and two "Bravo", the rest free.
std::string BuildPlayerFile(const TPlayerFileLayout& layout) {
  // Every byte gets (i × 5 + 1) & 0x7F, for example byte 3 becomes 16, so header and trailer bytes
  // the editor must keep are not all zero. Names are zero-padded into their field and all messages
  // are cleared.
  std::string s(layout.fileSize, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 5 + 1) & 0x7F);
  // Record p starts after the header: kPlayerHeaderSize + p × recordSize.
  auto rec = [&](int p) { return kPlayerHeaderSize + static_cast<size_t>(p) * layout.recordSize; };
  for (int p = 0; p < kPlayerCount; ++p) {
    std::string name = p == 0 ? "Alpha" : p == 1 ? "Bravo" : "";
    std::string field(kPlayerNameSize, '\0');
    field.replace(0, name.size(), name);
    s.replace(rec(p) + kPlayerNameOffset, kPlayerNameSize, field);
    for (int m = 0; m < kPlayerMessageCount; ++m)
      s.replace(rec(p) + layout.messagesOffset + static_cast<size_t>(m) * kPlayerMessageSize, kPlayerMessageSize,
                std::string(kPlayerMessageSize, '\0'));
  }
  const TPlayerSlot& primary = layout.kit[0];
  // Player one's primary weapon is item 1 of its slot; wide layouts store the code in two bytes,
  // high byte zero.
  s[rec(0) + primary.offset] = static_cast<char>(primary.items[1].code);
  if (layout.wideCodes) s[rec(0) + primary.offset + 1] = 0;
  // Only layouts with kill fields get them: kills 10 and deaths 4 as 16-bit little-endian values.
  if (layout.killsOffset >= 0) {
    s.replace(rec(0) + static_cast<size_t>(layout.killsOffset), 2, std::string("\x0A\x00", 2));
    s.replace(rec(0) + static_cast<size_t>(layout.deathsOffset), 2, std::string("\x04\x00", 2));
  }
  return s;
}

class PlayerEditorGui : public ::testing::TestWithParam<int32_t> {
 protected:
  // The parameter is a game index. Pointing that game's install folder at a fresh scratch folder
  // makes GamePlayerFilePath resolve there, and each test starts from a newly built file.
  void SetUp() override {
    testing::GuiTestApp();
    layout_ = PlayerFileLayoutOf(GetParam());
    dir_ = testing::ScratchDir("player_editor_" + std::to_string(GetParam())) + "/";
    SetGameInstallDir(GetParam(), dir_);
    path_ = GamePlayerFilePath(GetParam());
    platform::WriteFileAtomic(path_, BuildPlayerFile(*layout_));
  }
  const TPlayerFileLayout* layout_ = nullptr;
  std::string dir_, path_;
};

TEST_P(PlayerEditorGui, EditsRenamesReordersAndWritesOnOk) {
  std::string original = platform::ReadFileBytes(path_);
  TZarnPlayerEditorDialog d(*layout_, path_);
  EXPECT_EQ(d.windowTitle(), "Player Editor");
  auto* list = d.findChild<QListWidget*>("lbPlayers");
  ASSERT_EQ(list->count(), 5);
  EXPECT_EQ(list->item(0)->text(), "Alpha");
  EXPECT_EQ(list->item(2)->text(), "--EMPTY--");
  EXPECT_FALSE(d.findChild<QPushButton*>("btnUp")->isEnabled());
  d.show();
  Shot(&d, "player_editor_" + std::to_string(layout_->format) + "_list");

  // Rename the second player with a special character through the grid, then move it up.
  list->setCurrentRow(1);
  auto* name = d.findChild<QLineEdit*>("eName");
  EXPECT_EQ(name->text(), "Bravo");
  name->setCursorPosition(5);
  DoubleClickCode(d.findChild<TFancyCharGrid*>(), 169);
  d.findChild<QPushButton*>("btnSet")->click();
  EXPECT_EQ(platform::FromQString(list->item(1)->text()), "Bravo\xA9");
  d.findChild<QPushButton*>("btnUp")->click();
  EXPECT_EQ(platform::FromQString(list->item(0)->text()), "Bravo\xA9");
  EXPECT_EQ(list->currentRow(), 0);

  // Alpha is now player 2: its tab shows its kit; change it and a message, leave by the list.
  emit list->itemDoubleClicked(list->item(1));
  EXPECT_EQ(d.CurrentTab(), 2);
  EXPECT_EQ(d.findChild<QLineEdit*>("ePlayerName")->text(), "Alpha");
  auto* primary = d.findChild<QComboBox*>("cbPrimaryWeapon");
  EXPECT_EQ(primary->currentIndex(), 1);
  // The test expects the ratio only for format 2: kills 10 over deaths 4 gives 2.50.
  EXPECT_EQ(d.findChild<QLineEdit*>("eKDR")->text(), layout_->format == 2 ? "10 / 4 / 2.50" : "");
  primary->setCurrentIndex(0);
  d.findChild<TVtlSearchEdit*>("eF1")->setText("Follow me");
  Shot(&d, "player_editor_" + std::to_string(layout_->format) + "_player");
  // Leaving the tab and coming back stores the edited message in the dialog's copy; accept then
  // writes the file.
  d.ShowTab(0);
  d.ShowTab(2);
  EXPECT_EQ(d.findChild<TVtlSearchEdit*>("eF1")->text(), "Follow me");  // stored on leaving the tab
  d.accept();

  TZarnPlayerFile saved(*layout_);
  saved.Load(path_);
  EXPECT_EQ(saved.Name(0), "Bravo\xA9");
  EXPECT_EQ(saved.Name(1), "Alpha");
  // Index 0 of the combo box is saved as the slot's item 0 code.
  EXPECT_EQ(saved.Code(1, layout_->kit[0]), layout_->kit[0].items[0].code);
  EXPECT_EQ(saved.Message(1, 0), "Follow me");
  std::string bytes = platform::ReadFileBytes(path_);
  // The trailer starts at fileSize − trailerSize; it and the header must come back byte for byte.
  size_t trailer = layout_->fileSize - layout_->trailerSize;
  EXPECT_EQ(bytes.substr(trailer), original.substr(trailer));  // the trailer exactly as read
  EXPECT_EQ(bytes.substr(0, kPlayerHeaderSize), original.substr(0, kPlayerHeaderSize));
  // PlayerNameOf reads player one's name from the saved file, now the renamed Bravo.
  EXPECT_EQ(PlayerNameOf(GetParam()), "Bravo\xA9");
}

TEST_P(PlayerEditorGui, CancelWritesNothingAndADamagedFileDoesNotOpen) {
  std::string original = platform::ReadFileBytes(path_);
  {
    TZarnPlayerEditorDialog d(*layout_, path_);
    d.findChild<QListWidget*>("lbPlayers")->setCurrentRow(0);
    d.findChild<QLineEdit*>("eName")->setText("Changed");
    d.findChild<QPushButton*>("btnSet")->click();
    // Reject after Set: only accept writes, so the file must equal the original.
    d.reject();
  }
  EXPECT_EQ(platform::ReadFileBytes(path_), original);

  // A 100-byte file is shorter than any layout's size. OpenPlayerEditor reports the sizes in a
  // message box and leaves the file as it is.
  platform::WriteFileAtomic(path_, original.substr(0, 100));
  std::string error;
  testing::WhenModal([&error](QWidget* box) {
    if (auto* mb = qobject_cast<QMessageBox*>(box)) error = platform::FromQString(mb->text());
    box->close();
  });
  OpenPlayerEditor(nullptr, GetParam());
  EXPECT_EQ(error, path_ + " has 100 bytes; a " + layout_->gameTitle + " player file has " +
                       std::to_string(layout_->fileSize));
  EXPECT_EQ(platform::ReadFileBytes(path_), original.substr(0, 100));
}

// Game indices 0, 1 and 2, the three games with a player file layout.
INSTANTIATE_TEST_SUITE_P(Formats, PlayerEditorGui, ::testing::Values(0, 1, 2));

TEST(PlayerEditorGuiOther, OtherGamesHaveNoPlayerEditor) {
  testing::GuiTestApp();
  std::string text;
  testing::WhenModal([&text](QWidget* box) {
    if (auto* mb = qobject_cast<QMessageBox*>(box)) text = platform::FromQString(mb->text());
    box->close();
  });
  // Game 3 has no layout, so only the message box appears.
  OpenPlayerEditor(nullptr, 3);
  EXPECT_EQ(text, "Player editor not available for this game type.");
}

TEST(ChatTabGui, ConnectsWhenShownAndACancelledDialogLeavesItDisconnected) {
  testing::GuiTestApp();
  chattest::ServerFixture server("desk_chat");
  // ListenPort=0 lets the chat server pick a free port, read back through Port().
  server.Start("[Chat]\r\nListenPort=0\r\n");
  std::string dir = testing::ScratchDir("desk_chat_client") + "/";
  TScriptedPrompt prompt;
  TRallypointController c(0, dir + "zarn2fav.xml", prompt, [](std::function<void()> f) { f(); });
  {
    // Stores the user name under the current user's client key. No modal handler is armed for this
    // part, so the frame is expected to connect with no dialog.
    platform::Registry reg(platform::Hive::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("Software\\Vtl\\zarn2fav", true));
    reg.WriteString("Username", "desk");
  }
  // Setting the chat server on the controller's locator info makes the frame connect when shown.
  c.Locator().chatServer = "127.0.0.1:" + std::to_string(server.Port());
  {
    TRallydeskChatFrame frame(nullptr, c);
    frame.resize(600, 400);
    frame.show();
    ASSERT_TRUE(testing::ProcessEventsUntil([&] { return frame.IsConnected(); }));
    ASSERT_TRUE(testing::ProcessEventsUntil([&] { return server.Instance().UserCount() == 1; }));
    EXPECT_FALSE(frame.findChild<QPushButton*>("ExitBtn")->isVisible());
    Shot(&frame, "rallydesk_chat_tab");
  }
  // Destroyed with its window: the connection logs out.
  EXPECT_TRUE(chattest::Eventually([&] { return server.Instance().UserCount() == 0; }));

  // Without a server the connect dialog asks; cancelling leaves the client running, disconnected.
  c.Locator().chatServer.clear();
  bool asked = false;
  testing::WhenModal([&](QWidget* w) {
    asked = qobject_cast<TChatLoginDialog*>(w) != nullptr;
    static_cast<QDialog*>(w)->reject();
  });
  TRallydeskChatFrame frame(nullptr, c);
  frame.show();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return asked; }));
  // Pumps events for the whole wait, so a late connection would show up before the check.
  testing::ProcessEventsUntil([] { return false; }, 100);
  EXPECT_FALSE(frame.IsConnected());
}

}  // namespace
}  // namespace rp
