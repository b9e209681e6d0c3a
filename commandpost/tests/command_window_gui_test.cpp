// The command server's window and setup dialog, offscreen: the first start in an empty folder
// through the real setup dialog (refusals, then an administrator), the listener opening only then,
// the log view fed by a real connection, Clear Server Log, the setup dialog's message editor and
// its settings. Screenshots of the window and of every setup page go to build/screenshots.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <filesystem>

#include "commandpost/command_client.h"
#include "commandpost/command_server.h"
#include "commandpost/password_hash.h"
#include "commandpost/ui/dialogCommandPostSetup.h"
#include "commandpost/ui/formCommandControlMain.h"
#include "commandpost/ui/window_mode.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/qt/desktop_window.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"
#include "shared/ui/compVtlSearchEdit.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// RALLYPOINT_SCREENSHOT_DIR overrides the compiled-in RP_SCREENSHOT_DIR. The folder is created on
// every call, so Shot can save without checking for it.
std::string ShotDir() {
  const char* env = std::getenv("RALLYPOINT_SCREENSHOT_DIR");
  std::string dir = env ? env : RP_SCREENSHOT_DIR;
  fs::create_directories(dir);
  return dir;
}

void Shot(QWidget* w, const std::string& name) {
  // The predicate is never true, so this just runs the event loop for 60 ms to let layout and
  // painting settle before the grab.
  testing::ProcessEventsUntil([] { return false; }, 60);
  ASSERT_TRUE(w->grab().save(QString::fromStdString(ShotDir() + "/" + name + ".png")));
}

template <class T>
T* Child(QWidget* parent, const char* name) {
  // A missing widget records a non-fatal failure naming it, and the caller then gets nullptr.
  T* w = parent->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Presses OK on the setup dialog and returns the text of the error box it shows ("" for none).
std::string PressOk(TCommandPostSetupDialog* dialog) {
  std::string shown;
  // The handler fires for the next modal widget shown over the dialog. It keeps a message box's
  // text and closes the box, so the modal loop inside accept returns.
  testing::WhenModal(
      [&shown](QWidget* box) {
        if (auto* mb = qobject_cast<QMessageBox*>(box)) shown = platform::FromQString(mb->text());
        box->close();
      },
      dialog);
  // With DirectConnection, accept runs inside this call; a refusal box therefore opens and is
  // closed by the handler before the call returns.
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  // Stops as soon as an error text was captured or the dialog closed on success, with a 3 s limit.
  testing::ProcessEventsUntil([&] { return !shown.empty() || !dialog->isVisible(); }, 3000);
  return shown;
}

TEST(CommandWindowGui, FirstStartInAnEmptyFolderServesOnlyAfterTheSetup) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("first");
  fs::create_directories(dir + "/modules");
  // Neither group nor others may write the modules folder or the copied module.
  fs::permissions(dir + "/modules", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(std::string(RP_EXAMPLE_MODULE_DIR) + "/kmxExample.so", dir + "/modules/kmxExample.so");
  fs::permissions(dir + "/modules/kmxExample.so",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  CommandPostOptions options;
  options.directory = dir;
  CommandPost post(options);
  HeadlessOptions serve;
  serve.listen = "127.0.0.1";
  // Port 0 lets the system pick a free port; the test later reads it back through
  // Service().Port().
  serve.port = 0;
  serve.moduleDir = dir + "/modules";
  serve.web = false;
  platform::TDesktopQueuePump pump(platform::Desktop::Default());
  TCommandPostWindow window(post, serve, pump);
  TCommandControlMainForm& form = window.Form();
  EXPECT_EQ(form.windowTitle(), "Command and Control Server");
  ASSERT_NE(form.findChild<QTabWidget*>("pcPages"), nullptr);
  EXPECT_EQ(form.Pages()->tabText(0), "Log");
  EXPECT_EQ(form.Pages()->widget(0)->objectName(), "tsLog");
  // The example module's page joined the real window's page control.
  ASSERT_EQ(form.Pages()->count(), 2);
  EXPECT_EQ(form.Pages()->tabText(1), "Example");
  // The window is a desktop window beside the hidden "OPX".
  EXPECT_NE(platform::Desktop::Default().FindWindow("", "Command and Control Server"), 0u);
  EXPECT_NE(platform::Desktop::Default().FindWindow("", "OPX"), 0u);

  std::vector<std::string> refusals;
  bool sawDialog = false;
  // Runs when showing the form opens the setup dialog modally. Every refusal and the final
  // acceptance happen inside this handler, while the service is checked to be not yet serving.
  testing::WhenModal([&](QWidget* w) {
    auto* dialog = qobject_cast<TCommandPostSetupDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    sawDialog = true;
    // The sample ini is there and the dialog shows the sample administrator.
    EXPECT_TRUE(platform::FileExists(post.IniPath()));
    EXPECT_FALSE(window.Service().Serving());
    auto* account = Child<QLineEdit>(dialog, "eAccount");
    auto* password = Child<QLineEdit>(dialog, "ePassword");
    auto* key = Child<QComboBox>(dialog, "cbCommandChar");
    // The first start shows the sample administrator, the sample password and the ` key from the
    // sample ini.
    EXPECT_EQ(account->text(), "yourusername");
    EXPECT_EQ(password->text(), "lemontreetop");
    EXPECT_EQ(key->currentText(), "`");
    EXPECT_EQ(account->maxLength(), 31);
    Shot(dialog, "commandpost_setup_main");
    auto* pages = Child<QTabWidget>(dialog, "pcSetup");
    pages->setCurrentIndex(1);
    Shot(dialog, "commandpost_setup_extended");
    pages->setCurrentIndex(2);
    Shot(dialog, "commandpost_setup_other");
    pages->setCurrentIndex(0);

    // A change of case only is still the sample name, so this is refused.
    account->setText("YourUserName");
    refusals.push_back(PressOk(dialog));
    // The account is now accepted, but the password is still the sample one, which gives the
    // second refusal.
    account->setText("admin");
    refusals.push_back(PressOk(dialog));
    password->setText("Secret-1");
    // Two characters are refused as a command character.
    key->setCurrentText("ab");
    refusals.push_back(PressOk(dialog));
    key->setCurrentText(QString::fromUtf8("\u20ac\u0101"));  // euro is in the code page, the other not
    key->setCurrentText(QString::fromUtf8("\u0101"));
    refusals.push_back(PressOk(dialog));
    // This character is accepted and is stored as the single byte "\xE6", as checked after the
    // dialog closes.
    key->setCurrentText(QString::fromUtf8("\u00e6"));
    EXPECT_EQ(PressOk(dialog), "");
  });
  form.show();
  // The listener opens only once the setup has finished, so serving is the sign that the dialog
  // was accepted; up to 20 s.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return window.Service().Serving(); }, 20000));
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(refusals, (std::vector<std::string>{"Please change the username.", "Please change the password.",
                                                "Please provide the command character.",
                                                "Please provide the command character."}));
  platform::IniFile ini(post.IniPath());
  EXPECT_EQ(ini.ReadSection("Users"), std::vector<std::string>{"admin"});
  EXPECT_EQ(post.LookupUser("admin").Level, 21);
  EXPECT_EQ(post.CommandKey(), "\xE6");
  // After the setup the window minimises; with a tray it may also hide, so either state counts.
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return form.isMinimized() || !form.isVisible(); }, 3000));

  // A real connection fills the log view.
  form.RestoreFromTray();
  CommandClient client;
  client.Connect("127.0.0.1", window.Service().Port());
  EXPECT_EQ(client.Login("admin", "Secret-1"), 21);
  client.Close();
  QListWidget* list = form.LogView();
  EXPECT_TRUE(testing::ProcessEventsUntil(
      [&] { return !list->findItems("Disconnected user", Qt::MatchEndsWith).isEmpty(); }, 10000));
  // The view keeps its last row selected, so the newest entry stays current.
  EXPECT_EQ(list->currentRow(), list->count() - 1);
  Shot(&form, "commandpost_window");
  form.Pages()->setCurrentIndex(1);
  Shot(&form, "commandpost_window_example_page");
  form.Pages()->setCurrentIndex(0);

  // More than 50 lines clear the view first: never more than 51.
  for (int i = 0; i < 120; ++i) post.Log("", "", "line " + std::to_string(i));
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return list->item(list->count() - 1)->text().endsWith("line 119"); }));
  EXPECT_LE(list->count(), 51);

  // Clearing the log empties the view and also deletes the log file on disk.
  form.ClearServerLogExecute();
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(platform::FileExists(post.LogPath()));
}

TEST(CommandWindowGui, TrayIconHidesTheMinimisedWindowAndAClickBringsItBack) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("tray");
  // The ini already holds a hashed administrator with level 21.
  platform::WriteFileAtomic(dir + "/commandpost.ini", "[Users]\r\nadmin=" + HashPassword("Secret-1", 1000) + ",21\r\n");
  CommandPostOptions options;
  options.directory = dir;
  CommandPost post(options);
  TCommandControlMainForm form(post);
  // The tray check is replaced so the test does not depend on the test desktop having a tray.
  form.trayAvailable = [] { return true; };
  int ready = 0;
  form.onReady = [&ready] { ++ready; };
  form.show();
  // The first show minimises: with a tray the window hides behind the icon.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !form.isVisible(); }, 5000));
  // onReady fired exactly once on the first show.
  EXPECT_EQ(ready, 1);
  ASSERT_NE(form.TrayIcon(), nullptr);
  EXPECT_TRUE(form.TrayIcon()->isVisible());
  EXPECT_EQ(form.TrayIcon()->toolTip(), "Command and Control Center");
  // A left click restores the window and removes the icon; other clicks do nothing.
  emit form.TrayIcon()->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form.isVisible());
  emit form.TrayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isMinimized());
  EXPECT_FALSE(form.TrayIcon()->isVisible());
  // Minimised again by the user: behind the icon again.
  form.showMinimized();
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return !form.isVisible(); }, 5000));
  EXPECT_TRUE(form.TrayIcon()->isVisible());
  // The window is restored before the tray is turned off, so the next minimise starts from a
  // normal window.
  form.RestoreFromTray();

  // A desktop without a tray: an ordinary minimise, the window stays reachable.
  form.trayAvailable = [] { return false; };
  form.showMinimized();
  // Nothing to wait for: the loop runs for 200 ms so that any hide into the tray would have
  // happened by now.
  testing::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMinimized());
  EXPECT_FALSE(form.TrayIcon()->isVisible());
  form.showNormal();
}

TEST(CommandWindowGui, ConfigChangesTheAdministratorPickAdministratorChose) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("config");
  // One user at level 0 and one at level 21; ConfigExecute must offer the level-21 one.
  platform::WriteFileAtomic(dir + "/commandpost.ini", "[Config]\r\nCommandKey=`\r\n[Users]\r\nviewer=" +
                                                          HashPassword("viewer-pw", 1000) + ",0\r\nadmin=" +
                                                          HashPassword("Secret-1", 1000) + ",21\r\n");
  CommandPostOptions options;
  options.directory = dir;
  CommandPost post(options);
  TCommandControlMainForm form(post);
  int ready = 0;
  form.onReady = [&ready] { ++ready; };
  std::vector<std::string> offered;
  bool answer = false;
  // runSetup replaces the modal setup dialog. It records what it was offered, fills in new values,
  // and its return value stands for OK or Cancel.
  form.runSetup = [&](const std::string& name, const std::string& secret, const std::string& key, std::string& newName,
                      std::string& newPassword, std::string& newKey) {
    // A non-empty secret is recorded only as "(hash)", so the check does not depend on the hash
    // text.
    offered = {name, secret.empty() ? "" : "(hash)", key};
    newName = "chief", newPassword = "Chief-pw-2", newKey = "'";
    return answer;
  };
  // Cancelled: nothing changes.
  form.ConfigExecute();
  EXPECT_EQ(offered, (std::vector<std::string>{"admin", "(hash)", "`"}));
  // On Cancel, onReady does not fire and the administrator keeps level 21.
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(post.LookupUser("admin").Level, 21);
  // OK: the administrator is replaced, the key stored, the other user kept; serving may begin.
  answer = true;
  form.ConfigExecute();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(post.LookupUser("chief").Level, 21);
  // LookupUser gives level -1 for a user that no longer exists.
  EXPECT_EQ(post.LookupUser("admin").Level, -1);
  EXPECT_EQ(post.LookupUser("viewer").Level, 0);
  EXPECT_EQ(post.CommandKey(), "'");
  CommandServerOptions so;
  so.address = "127.0.0.1";
  so.port = 0;
  // A separate server on its own port proves the new name and password log in with level 21.
  CommandServer server(post, so);
  server.Start();
  CommandClient client;
  client.Connect("127.0.0.1", server.Port());
  EXPECT_EQ(client.Login("chief", "Chief-pw-2"), 21);
  client.Close();
  server.Stop();
}

TEST(CommandWindowGui, SetupDialogMessageEditorAndOtherSettings) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("editor");
  // The stale notice, a wait of 30 and a message without its file are the same repairs as in the
  // setup core test, checked here through the dialog.
  platform::WriteFileAtomic(dir + "/commandpost.ini",
                            "[Config]\r\nGameCycleMessage=gone\r\nGameCycleWait=30\r\n[Users]\r\nadmin=pw,21\r\n"
                            "[Messages]\r\nwelcome=\r\n");
  CommandPostOptions options;
  options.directory = dir;
  CommandPost post(options);
  // Constructing the dialog already loads and repairs, before it is shown: the file is created and
  // the notice cleared.
  TCommandPostSetupDialog dialog(post);
  dialog.SetAccount("admin");
  dialog.SetPassword("pw");
  dialog.SetCommandKey("`");
  // Opening made the missing message file and cleared the stale notice at once.
  EXPECT_TRUE(platform::FileExists(dir + "/welcome.txt"));
  EXPECT_EQ(platform::IniFile(post.IniPath()).ReadString("Config", "GameCycleMessage", "x"), "");
  // The stored 30 appears clamped to 90 in the spin box.
  EXPECT_EQ(Child<QSpinBox>(&dialog, "eGameCycleWait")->value(), 90);

  auto* messages = Child<QComboBox>(&dialog, "cbStockMessages");
  auto* text = Child<QPlainTextEdit>(&dialog, "eStockMessage");
  auto* del = Child<QPushButton>(&dialog, "btnDeleteMessage");
  auto* save = Child<QPushButton>(&dialog, "btnSaveMessage");
  EXPECT_EQ(messages->currentText(), "welcome");
  EXPECT_TRUE(del->isEnabled());
  // Save is disabled until the text is edited, and disabled again once saved.
  EXPECT_FALSE(save->isEnabled());
  text->setPlainText("Hello all\nplay fair");
  EXPECT_TRUE(save->isEnabled());
  save->click();
  EXPECT_FALSE(save->isEnabled());
  // The editor's LF line breaks are written as CRLF, with one after the last line.
  EXPECT_EQ(platform::ReadFileBytes(dir + "/welcome.txt"), "Hello all\r\nplay fair\r\n");

  // New...: asked until valid or cancelled; refusals shown.
  std::vector<std::string> answers = {" ", "welcome", "rules"};
  std::vector<std::string> prefills;
  size_t asked = 0;
  // Stands in for the name prompt. It records the prefilled name, answers from the list in order,
  // and returns false (cancel) once the list runs out.
  dialog.askMessageName = [&](std::string& name) {
    prefills.push_back(name);
    if (asked >= answers.size()) return false;
    name = answers[asked++];
    return true;
  };
  std::vector<std::string> shown;
  // Two handlers are queued, one for each expected refusal box.
  for (int i = 0; i < 2; ++i)
    testing::WhenModal([&](QWidget* box) {
      if (auto* mb = qobject_cast<QMessageBox*>(box)) shown.push_back(platform::FromQString(mb->text()));
      box->close();
    });
  Child<QPushButton>(&dialog, "btnNewMessage")->click();
  // The first prompt is prefilled with "Untitled"; the prompt repeats until "rules" is accepted.
  EXPECT_EQ(prefills.front(), "Untitled");
  EXPECT_EQ(shown, (std::vector<std::string>{"Invalid message name specified.", "Message is already defined."}));
  EXPECT_EQ(messages->currentText(), "rules");
  EXPECT_TRUE(platform::FileExists(dir + "/rules.txt"));
  auto* notice = Child<QComboBox>(&dialog, "cbGameCycleMessage");
  EXPECT_EQ(notice->count(), 3);  // empty entry, rules, welcome
  // Delete removes the current message, which is the newly created "rules".
  del->click();
  EXPECT_FALSE(platform::FileExists(dir + "/rules.txt"));
  EXPECT_EQ(messages->count(), 1);

  // Other: the game type is written at once; the map monitor comes from the file dialog.
  Child<QComboBox>(&dialog, "cbWebRemoteGameType")->setCurrentIndex(2);
  // The game type's combo index is written to the ini as is.
  EXPECT_EQ(platform::IniFile(post.IniPath()).ReadInteger("Config", "WebRemoteGameMode", 0), 2);
  QString title, filter;
  // chooseFile replaces the file dialog and captures the title and filter it is given.
  dialog.chooseFile = [&](const QString& t, const QString&, const QString&, const QString& f) {
    title = t;
    filter = f;
    return QString("/opt/maps/zarn2MapMon1.2.exe");
  };
  // DoSearchText triggers the search button's action, which opens the file chooser.
  Child<TVtlSearchEdit>(&dialog, "eMapMonitor")->DoSearchText();
  EXPECT_EQ(title, "Locate Morvik's Map Monitor");
  EXPECT_TRUE(filter.startsWith("Map Monitor (zarn2MapMon1.2.exe)"));

  Child<QComboBox>(&dialog, "cbGameCycleMessage")->setCurrentText("welcome");
  Child<QCheckBox>(&dialog, "cbAutoNetDelay")->setChecked(true);
  Child<QSpinBox>(&dialog, "eGameCycleWait")->setValue(500);  // the up-down stops at 240
  // The dialog is shown so that PressOk's wait on isVisible can see it close.
  dialog.show();
  EXPECT_EQ(PressOk(&dialog), "");
  platform::IniFile ini(post.IniPath());
  EXPECT_EQ(ini.ReadString("Config", "GameCycleMessage", ""), "welcome");
  // The spin box capped 500 at 240, and 240 is what is saved.
  EXPECT_EQ(ini.ReadInteger("Config", "GameCycleWait", 0), 240);
  // The checked auto net delay is stored as GameCycleNetDelay=1.
  EXPECT_EQ(ini.ReadInteger("Config", "GameCycleNetDelay", 0), 1);
  EXPECT_EQ(ini.ReadString("Config", "zarn2mapmon", ""), "/opt/maps/zarn2MapMon1.2.exe");
  EXPECT_EQ(dialog.Account(), "admin");
}

}  // namespace
}  // namespace rp
