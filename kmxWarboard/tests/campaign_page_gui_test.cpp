// The page "Campaign", offscreen: the plug-in adds it to a bare main window's "pcPages" with its
// controls, captions and hints; the frame driven through its controls with a scripted prompt
// (insert, delete with and without Shift, a drop, colours, Force Map, a blank New name);
// screenshots into build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "commandpost/command_post.h"
#include "commandpost/module_host.h"
#include "kmxWarboard/tests/campaign_test_support.h"
#include "kmxWarboard/ui/frameCampaignManager.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/qt/gui_dispatcher.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Uses RALLYPOINT_SCREENSHOT_DIR when it is set and otherwise the build-time RP_SCREENSHOT_DIR. It
// creates the folder, which does nothing if it already exists, and returns it with a trailing
// slash so callers can append a file name.
std::string Shots() {
  std::string dir = std::getenv("RALLYPOINT_SCREENSHOT_DIR") ? std::getenv("RALLYPOINT_SCREENSHOT_DIR")
                                                               : std::string(RP_SCREENSHOT_DIR);
  fs::create_directories(dir);
  return dir + "/";
}

// A campaign of five missions in a program folder.
void WriteCampaign(const std::string& dir, const std::string& file) {
  // The template text is written first so the file starts from the manager's own layout. Then
  // Current=3 and Total=5 are overwritten, and keys "1" to "5" each name a file under maps/.
  // Current is 1-based: the tests expect the list's current row to be 2.
  platform::WriteFileAtomic(dir + file, TCampaignManager::TemplateText("Operation Thaw"));
  platform::IniFile ini(dir + file);
  ini.WriteInteger("Campaign", "Current", 3);
  ini.WriteInteger("Campaign", "Total", 5);
  // The maps folder must exist before the mission files are written into it.
  platform::MakeDirs(dir + "maps");
  const char* titles[] = {"Ridge Patrol", "Canyon Brawl", "Dock Teams", "Hill Top", "Bridge Flags"};
  for (int i = 1; i <= 5; ++i) {
    std::string name = "map" + std::to_string(i) + ".bms";
    ini.WriteString("Campaign", std::to_string(i), name);
    // The title index is i - 1 because the loop counts from 1 to match the ini keys. Only the
    // fifth mission gets the letters "GS".
    platform::WriteFileAtomic(dir + "maps/" + name, testing::Mission(2, titles[i - 1], i == 5 ? "GS" : "G"));
  }
}

// Returns a new window that the caller deletes, and hands back its tab widget through the
// reference. Tab 0 is "Log", so a page added later lands at index 1, as both tests expect.
QMainWindow* BareWindow(QTabWidget*& pages) {
  auto* window = new QMainWindow;
  window->setWindowTitle("Command and Control Server");
  pages = new QTabWidget(window);
  pages->setObjectName("pcPages");
  auto* log = new QWidget(pages);
  log->setObjectName("tsLog");
  pages->addTab(log, "Log");
  window->setCentralWidget(pages);
  window->resize(820, 520);
  return window;
}

// Copies the built kmxWarboard.so into a scratch modules folder with fixed permissions (no write
// bit for group or others) and loads it through ModuleHost against this bare window. It then
// checks the page the plug-in added.
TEST(CampaignPageGui, ThePlugInAddsTheCampaignPageWithItsControls) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("module") + "/";
  std::string modules = dir + "modules";
  fs::create_directories(modules);
  fs::permissions(modules, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(testing::BinDir() + "/kmxWarboard.so", modules + "/kmxWarboard.so");
  fs::permissions(modules + "/kmxWarboard.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // Default=thaw.cmp is the campaign the page is expected to show at load: five rows with row 2
  // current.
  platform::WriteFileAtomic(dir + "commandpost.ini", "[Users]\r\nadmin=pw,21\r\n[Campaign]\r\nDefault=thaw.cmp\r\n");
  WriteCampaign(dir, "thaw.cmp");

  CommandPostOptions options;
  options.directory = dir;
  CommandPost post(options);
  QTabWidget* pages = nullptr;
  QMainWindow* window = BareWindow(pages);
  // Posted tasks run through the GUI dispatcher on the Qt event loop. Timers are stubbed: addTimer
  // returns 0 and never runs its task.
  MainThreadAccess access;
  access.post = platform::TGuiDispatcher(window).PostFunction();
  access.addTimer = [](int, MainThreadAccess::Task) { return 0; };
  access.removeTimer = [](int) {};
  ModuleHost host(post);
  host.SetMainWindow(window);
  host.SetMainThread(access);
  host.LoadModules(modules);
  // On a load failure the command post's log is printed so the reason shows in the test output.
  ASSERT_EQ(host.ModuleCount(), 1u) << platform::ReadFileBytes(post.LogPath());

  ASSERT_EQ(pages->count(), 2);
  QWidget* page = pages->widget(1);
  EXPECT_EQ(page->objectName(), "tsCampaignManager");
  EXPECT_EQ(pages->tabText(1), "Campaign");
  struct Tool {
    const char* name;
    const char* caption;
    const char* hint;
  };
  // Each tool button is found by object name and checked for both its caption and its tooltip.
  const Tool tools[] = {
      {"btnForceMap", "Force Map", "Forces the next map to use the currently selected map"},
      {"btnStartFirst", "Start First",
       "Use to place the first map into the rotation cycle (normally required the first time you start a campaign)"},
      {"btnNew", "New", "Create a new campaign"},
      {"btnOpen", "Open", "Open an existing campaign"},
      {"btnExport", "Export", "Export a campaign and all maps to send to someone"},
      {"btnImport", "Import", "Import a compressed campaign file (including maps)"},
  };
  for (const auto& t : tools) {
    auto* b = page->findChild<QToolButton*>(t.name);
    ASSERT_NE(b, nullptr) << t.name;
    EXPECT_EQ(b->text(), t.caption);
    EXPECT_EQ(b->toolTip(), t.hint);
  }
  auto* list = page->findChild<QListWidget*>("lbMapList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->toolTip(), "Use the INSERT key to add maps, Use the DEL key to remove maps");
  EXPECT_EQ(list->count(), 5);
  EXPECT_EQ(list->currentRow(), 2);
  auto* game = page->findChild<QComboBox*>("cbGameMode");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->count(), 4);
  EXPECT_EQ(game->itemText(3), "Stormline Duskrotor");
  auto* mode = page->findChild<QComboBox*>("cbMode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->itemText(1), "Stats Only");
  EXPECT_EQ(page->findChild<QLineEdit*>("eCampaignName")->text(), "Operation Thaw");
  EXPECT_EQ(page->findChild<QComboBox*>("cbTimeOfDay")->itemText(0), "0=Night, 10pm - 2am");
  EXPECT_EQ(page->findChild<QCheckBox*>("cbUseTimeOfDay")->text(), "Use Time of Day");

  // ProcessEventsUntil with a predicate that is always false just pumps events for 100 ms. This
  // lets the row change reach the information box, which should show the title and the "Tester"
  // author written by Mission.
  window->show();
  pages->setCurrentIndex(1);
  list->setCurrentRow(4);
  testing::ProcessEventsUntil([] { return false; }, 100);
  EXPECT_NE(page->findChild<QPlainTextEdit*>("mInformation")->toPlainText().indexOf("Bridge Flags by Tester"), -1);
  ASSERT_TRUE(window->grab().save(QString::fromStdString(Shots() + "commandpost_campaign_page.png")));
  // The plug-in is released before the window, and with it the page the plug-in added, is deleted.
  host.ReleaseModules();
  delete window;
}

// Builds the frame directly, without the plug-in. Every dialog is answered from the ScriptPrompt
// queues and every host call goes to FakeCampaignHost, so each step can check what was asked and
// written.
TEST(CampaignPageGui, TheFrameDrivesTheManagerThroughItsControls) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("frame") + "/";
  WriteCampaign(dir, "thaw.cmp");
  testing::FakeCampaignHost host;
  testing::ScriptPrompt script;
  QTabWidget* pages = nullptr;
  QMainWindow* window = BareWindow(pages);
  auto* page = new QWidget(window);
  page->setObjectName("tsCampaignManager");
  auto* frame = new TCampaignManagerFrame(page);
  frame->PlaceInto(page);
  pages->addTab(page, "Campaign");
  frame->SetScript(&script);
  // SetScript comes before the manager takes the frame's Prompt, and Attach comes before Load,
  // whose result the list then shows.
  TCampaignManager manager(dir, host, *frame->Prompt());
  frame->Attach(&manager);
  manager.Load("thaw.cmp");
  auto* list = page->findChild<QListWidget*>("lbMapList");
  // sendEvent delivers the key press synchronously, so its effects can be checked on the next line
  // without running the event loop.
  auto key = [&](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(list, &press);
  };
  auto rows = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  };

  // INSERT through the scripted file choice.
  std::string outside = testing::ScratchDir("outside") + "/";
  // The map lives outside the campaign. After the insert it is expected as a copy under maps/, and
  // the dialog record checks title, start folder, filter and the several-files flag.
  platform::WriteFileAtomic(outside + "extra.bms", testing::Mission(2, "Extra"));
  script.openFiles = {outside + "extra.bms"};
  key(Qt::Key_Insert);
  EXPECT_EQ(script.dialogs.back(), "Add Campaign Maps|" + dir + "maps/|BMS Files (*.bms)|*.bms|several");
  ASSERT_EQ(list->count(), 6);
  EXPECT_EQ(list->item(5)->text(), "extra.bms");
  EXPECT_TRUE(platform::FileExists(dir + "maps/extra.bms"));

  // DEL asks; Shift+DEL does not.
  list->setCurrentRow(5);
  // The first DEL is answered "no", so the row stays and the question is recorded once. The second
  // is answered "yes". Shift+DEL on row 0 removes map1.bms without asking, so the question count
  // stays at 2.
  script.confirms = {false};
  key(Qt::Key_Delete);
  EXPECT_EQ(list->count(), 6);
  EXPECT_EQ(script.questions, std::vector<std::string>{"Delete file from campaign?"});
  script.confirms = {true};
  key(Qt::Key_Delete);
  EXPECT_EQ(list->count(), 5);
  list->setCurrentRow(0);
  key(Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(script.questions.size(), 2u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"map2.bms", "map3.bms", "map4.bms", "map5.bms"}));

  // A row dropped onto another, and onto empty space.
  emit static_cast<TCampaignMapList*>(list)->rowDropped(0, 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"map3.bms", "map4.bms", "map2.bms", "map5.bms"}));
  // A target of -1 (empty space) appends the row at the end, so map3 moves last. Ini key "4" shows
  // the new order is saved at once.
  emit static_cast<TCampaignMapList*>(list)->rowDropped(0, -1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"map4.bms", "map2.bms", "map5.bms", "map3.bms"}));
  EXPECT_EQ(platform::IniFile(dir + "thaw.cmp").ReadString("Campaign", "4", ""), "map3.bms");

  // Colours: the blue half, the middle in teal, the red half.
  key(Qt::Key_Insert);  // five rows again
  ASSERT_EQ(list->count(), 5);
  // With five rows, rows 0 and 1 are blue, the middle row 2 is teal, and rows 3 and 4 are red.
  const QColor expected[] = {QColor(0, 0, 255), QColor(0, 0, 255), QColor(0, 128, 128), QColor(255, 0, 0),
                             QColor(255, 0, 0)};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->item(i)->foreground().color(), expected[i]) << i;

  // Force Map on row 2 with the first time-of-day slot.
  list->setCurrentRow(1);
  page->findChild<QComboBox*>("cbTimeOfDay")->setCurrentIndex(0);
  page->findChild<QToolButton*>("btnForceMap")->click();
  platform::IniFile ini(dir + "thaw.cmp");
  EXPECT_EQ(ini.ReadString("Campaign", "Current", ""), "2");
  EXPECT_EQ(ini.ReadString("Campaign", "TimeOfDay", ""), "5");

  // Edits are written at once.
  auto* name = page->findChild<QLineEdit*>("eCampaignName");
  name->setFocus();
  name->selectAll();
  // Sends real key presses that carry text, so the line edit changes as it would under typing.
  // Because of selectAll, the first character replaces the old name.
  for (QChar c : QString("Thaw II")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(name, &press);
  }
  EXPECT_EQ(ini.ReadString("Campaign", "CampaignName", ""), "Thaw II");

  // New with a blank name: the error box, then asked again (cancelled).
  script.texts = {"   "};
  page->findChild<QToolButton*>("btnNew")->click();
  EXPECT_EQ(script.errors, std::vector<std::string>{"Campaign name cannot be blank."});
  EXPECT_EQ(script.asked.size(), 2u);

  // Start First outside Campaign mode: the error box.
  page->findChild<QToolButton*>("btnStartFirst")->click();
  EXPECT_EQ(script.errors.back(), "Campaign mode needs to be enabled first.");

  // Apply: the mode and the campaign in use.
  page->findChild<QComboBox*>("cbMode")->setCurrentIndex(1);
  page->findChild<QPushButton*>("btnApply")->click();
  EXPECT_EQ(host.enabled, 1);
  EXPECT_EQ(script.messages.back(), "Default campaign is thaw.cmp");

  window->show();
  pages->setCurrentIndex(1);
  testing::ProcessEventsUntil([] { return false; }, 100);
  ASSERT_TRUE(window->grab().save(QString::fromStdString(Shots() + "commandpost_campaign_page_edited.png")));
  // The frame is detached from the manager before the window deletes it, because the manager lives
  // on until the end of the test.
  frame->Detach();
  delete window;
}

}  // namespace
}  // namespace rp
