// The "CB Only" page offscreen: bound to a gate with scripted players (a screenshot is written for
// a look), and added by kmxSentry.so itself to a bare main window holding "pcPages".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "commandpost/command_post.h"
#include "commandpost/module_host.h"
#include "kmxSentry/tests/fake_sentry_host.h"
#include "kmxSentry/ui/frameCBOnlyModule.h"
#include "platform/file_io.h"
#include "platform/qt/gui_dispatcher.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"

namespace rp::sentry {
namespace {

namespace fs = std::filesystem;
using namespace rp::sentry::fake;

// A bare commandpost window: the page control with its log page.
QMainWindow* BareWindow(QTabWidget*& pages) {
  // Index 0 is the "tsLog" page, so a page added afterwards lands at index 1, which both tests
  // select or check.
  auto* window = new QMainWindow;
  window->setWindowTitle("Command and Control Server");
  pages = new QTabWidget(window);
  pages->setObjectName("pcPages");
  auto* log = new QWidget(pages);
  log->setObjectName("tsLog");
  new QVBoxLayout(log);
  pages->addTab(log, "Log");
  window->setCentralWidget(pages);
  window->resize(860, 480);
  return window;
}

// The environment variable, when set, overrides the compiled-in directory; the directory is
// created if missing so that the screenshot save can succeed.
std::string ShotDir() {
  std::string shots = std::getenv("RALLYPOINT_SCREENSHOT_DIR") ? std::getenv("RALLYPOINT_SCREENSHOT_DIR")
                                                                 : std::string(RP_SCREENSHOT_DIR);
  fs::create_directories(shots);
  return shots;
}

// Drives the gate directly through a fake host with three players in one game and heartbeats from
// two senders, then reads, changes and applies the frame's controls and clicks Help.
TEST(SentryPage, ShowsTheSettingsAndPlayersAndAppliesWhatIsEntered) {
  rp::testing::GuiTestApp();
  std::string dir = rp::testing::ScratchDir("page");
  FakeHost host;
  host.Game({{"Red Fox", Identity(4001)}, {"Hawk", Identity(4002)}, {"Blue Jay", Identity(4003, "0200007f")}});
  host.ini["cboss/RequiredVersion"] = "3.1.6";
  TSentryOptions options;
  // Port 0 lets the system pick a free UDP port, so the test does not depend on a fixed port being
  // free.
  options.port = 0;
  options.folder = dir;
  TCheatBlockerOnlyGate gate(host, options);
  gate.Initialise();
  gate.LoadSettings();
  // Switched on but not enabled: the listener is bound and the pass timer added, while the chat
  // warnings and punts stay off.
  gate.SwitchOn(false);

  QTabWidget* pages = nullptr;
  QMainWindow* window = BareWindow(pages);
  auto* page = new QWidget(window);
  page->setObjectName("tsCBOnly");
  auto* frame = new TCBOnlyModuleFrame(gate, page);
  pages->addTab(page, "CB Only");
  pages->setCurrentIndex(1);
  window->show();

  gate.RunPass();
  // Heartbeats are only queued here; they reach the players at the next pass.
  gate.HandleDatagram(Heartbeat("3.1.6.4434", 1), From(4002));
  // This sender's address and port match no player, but its address matches Blue Jay's, so Blue
  // Jay is updated by address only and marked with "*".
  gate.HandleDatagram(Heartbeat("3.1.6.4434", 1), From(5000, "127.0.0.2"));
  gate.RunPass();  // the list follows each pass
  auto* players = page->findChild<QListWidget*>("lbPlayers");
  ASSERT_NE(players, nullptr);
  ASSERT_EQ(players->count(), 3);
  // Red Fox sent nothing, so its version text is still empty; after the key each line ends in
  // either a space or "*".
  EXPECT_EQ(players->item(0)->text(), "Red Fox /  / 127.0.0.1:4001  ");
  EXPECT_EQ(players->item(1)->text(), "Hawk / 3.1.6.4434 / 127.0.0.1:4002  ");
  EXPECT_EQ(players->item(2)->text(), "Blue Jay / 3.1.6.4434 / 127.0.0.2:4003 *");

  auto* version = page->findChild<QComboBox*>("cbRequiredVersion");
  auto* punt = page->findChild<QComboBox*>("cbPuntAction");
  auto* key = page->findChild<QComboBox*>("cbCommandKey");
  auto* memo = page->findChild<QPlainTextEdit*>("mWarningMessage");
  auto* enabled = page->findChild<QCheckBox*>("cbEnabled");
  auto* disallow = page->findChild<QCheckBox*>("cbDisallowResetGames");
  ASSERT_TRUE(version && punt && key && memo && enabled && disallow);
  EXPECT_EQ(version->currentText(), "3.1.6");
  EXPECT_EQ(punt->count(), 2);
  EXPECT_EQ(punt->itemText(0), "Warn and Punt");
  EXPECT_EQ(punt->itemText(1), "Warn Only");
  EXPECT_EQ(punt->currentIndex(), 0);
  EXPECT_TRUE(key->isHidden());  // the host's console key is used
  EXPECT_EQ(key->itemText(2), QString::fromUtf8("\xC3\xA6"));
  EXPECT_TRUE(memo->toPlainText().startsWith("This server requires the use of Cheat Blocker."));
  EXPECT_FALSE(enabled->isChecked());
  EXPECT_EQ(enabled->text(), "Cheat Blocker Only Enabled");

  // Gives the shown window time to lay out and paint; the predicate never succeeds, so this waits
  // the full 100 ms.
  rp::testing::ProcessEventsUntil([] { return false; }, 100);
  ASSERT_TRUE(window->grab().save(QString::fromStdString(ShotDir() + "/kmxSentry_cb_only_page.png")));

  // Apply saves what was entered; "æ" reaches the file as the one Windows-1252 byte.
  version->setCurrentText("3.1.7");
  // Index 1 is "Warn Only", stored as PuntAction 1.
  punt->setCurrentIndex(1);
  key->setCurrentText(QString::fromUtf8("\xC3\xA6"));
  disallow->setChecked(true);
  memo->setPlainText(QString::fromUtf8("Cheat Blocker only, s\xC3\xA6r.\nBye"));
  enabled->setChecked(true);
  // Apply writes Enabled, then the other settings and the warning file, then switches the gate
  // with the box's state.
  page->findChild<QPushButton*>("bApply")->click();
  EXPECT_EQ(host.ini["cboss/Enabled"], "1");
  EXPECT_EQ(host.ini["cboss/RequiredVersion"], "3.1.7");
  EXPECT_EQ(host.ini["cboss/PuntAction"], "1");
  EXPECT_EQ(host.ini["cboss/CommandKey"], "\xE6");
  EXPECT_EQ(host.ini["cboss/DisallowResetGames"], "1");
  // The memo's LF becomes CR LF in the warning file, and SaveSettings adds the final CR LF.
  EXPECT_EQ(platform::ReadFileBytes(dir + "/cbwarning.txt"), "Cheat Blocker only, s\xE6r.\r\nBye\r\n");
  EXPECT_TRUE(gate.Enabled());

  // Help opens the help page beside commandpost with the desktop's program.
  platform::WriteFileAtomic(dir + "/open.sh", "#!/bin/sh\necho \"$1\" > " + dir + "/opened.tmp && mv " + dir + "/opened.tmp " + dir + "/opened.txt\n", 0755);
  ::setenv("RALLYPOINT_OPEN", (dir + "/open.sh").c_str(), 1);
  // RANGEPOINT_OPEN is not used; RALLYPOINT_OPEN names the script written above, which receives
  // the URL and writes it to a temporary file before renaming it, so the test never reads a
  // half-written file.
  page->findChild<QPushButton*>("bHelp")->click();
  // Waits for the renamed file; the read below still checks that it exists, so a timeout fails the
  // checks instead of throwing.
  EXPECT_TRUE(rp::testing::ProcessEventsUntil([&] { return fs::exists(dir + "/opened.txt"); }));
  std::string opened = fs::exists(dir + "/opened.txt") ? platform::ReadFileBytes(dir + "/opened.txt") : "";
  EXPECT_EQ(opened.rfind("file://", 0), 0u) << opened;
  EXPECT_NE(opened.find("/ReadmeCbOnly.htm"), std::string::npos) << opened;

  // Detach clears the gate's onPassDone before the window, and with it the frame, is deleted; the
  // gate itself lives on until the test returns.
  frame->Detach();
  delete window;
}

// The main thread on the Qt loop, as window mode gives it to the modules.
MainThreadAccess QtMainThread(std::map<int, QTimer*>& timers) {
  // post runs a task on the next turn of the Qt event loop, and each added timer is a repeating
  // QTimer kept in the caller's map under a new id.
  MainThreadAccess access;
  access.post = [](MainThreadAccess::Task task) { QTimer::singleShot(0, qApp, std::move(task)); };
  // The map is captured by reference, so it must outlive every timer call; ids come from one
  // static counter, start at 1 and are not reused.
  access.addTimer = [&timers](int ms, MainThreadAccess::Task task) {
    static int next = 0;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [task = std::move(task)] { task(); });
    timer->start(ms);
    timers[++next] = timer;
    return next;
  };
  // An unknown id is ignored; a known timer is deleted, which stops it, and dropped from the map,
  // whose size the second test checks.
  access.removeTimer = [&timers](int id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    delete it->second;
    timers.erase(it);
  };
  return access;
}

// Loads the built kmxSentry.so from a modules folder as the host does and checks the tab it adds,
// the pass timer and the warning file and log line it leaves.
TEST(SentryPage, TheModuleAddsTsCBOnlyToPcPages) {
  rp::testing::GuiTestApp();
  ::setenv("RALLYPOINT_SENTRY_PORT", "0", 1);
  // The RALLYPOINT_SENTRY_PORT value set above is read by TSentryOptions::FromEnvironment, so the
  // module binds a free port.
  std::string dir = rp::testing::ScratchDir("module");
  std::string modules = dir + "/modules";
  fs::create_directories(modules);
  // The folder and the library get explicit modes, writable by the owner only, rather than
  // whatever the umask gives.
  fs::permissions(modules, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(rp::testing::BinDir() + "/kmxSentry.so", modules + "/kmxSentry.so");
  fs::permissions(modules + "/kmxSentry.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // Enabled=1 in the "cboss" section is what the checked box below reflects.
  platform::WriteFileAtomic(dir + "/commandpost.ini", "[Users]\r\nadmin=pw,21\r\n[cboss]\r\nEnabled=1\r\n");

  CommandPostOptions o;
  o.directory = dir;
  CommandPost post(o);
  QTabWidget* pages = nullptr;
  QMainWindow* window = BareWindow(pages);
  std::map<int, QTimer*> timers;
  ModuleHost host(post);
  host.SetMainWindow(window);
  host.SetMainThread(QtMainThread(timers));
  host.LoadModules(modules);
  ASSERT_EQ(host.ModuleCount(), 1u);
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->widget(1)->objectName(), "tsCBOnly");
  EXPECT_EQ(pages->tabText(1), "CB Only");
  auto* enabled = pages->widget(1)->findChild<QCheckBox*>("cbEnabled");
  ASSERT_NE(enabled, nullptr);
  EXPECT_TRUE(enabled->isChecked());
  // One timer only: the gate's pass timer, added by SwitchOn.
  EXPECT_EQ(timers.size(), 1u);  // the pass
  // Initialise writes the default warning file when the folder has none.
  EXPECT_TRUE(fs::exists(dir + "/cbwarning.txt"));
  std::string log = platform::ReadFileBytes(post.LogPath());
  EXPECT_NE(log.find("EXTENSION: kmxSentry.so, "), std::string::npos) << log;

  // The pass timer stops with the module's last Release; the window may go afterwards.
  host.ReleaseModules();
  // Releasing the module removed its timer through removeTimer, leaving the map empty before the
  // window is deleted.
  EXPECT_TRUE(timers.empty());
  delete window;
}

}  // namespace
}  // namespace rp::sentry
