// The page contract in window mode: the host hands kmxExample a bare main window with the page
// control "pcPages"; the example adds its page "tsExample" ("Example"), its main-thread timer runs
// on the Qt loop, and a screenshot of the window is written for a look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMetaObject>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "commandpost/command_post.h"
#include "commandpost/module_host.h"
#include "platform/file_io.h"
#include "platform/qt/gui_dispatcher.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// The main thread on the Qt loop, as window mode gives it to the modules.
MainThreadAccess QtMainThread(QObject* window, std::map<int, QTimer*>& timers) {
  MainThreadAccess access;
  access.post = platform::TGuiDispatcher(window).PostFunction();
  access.addTimer = [&timers](int ms, MainThreadAccess::Task task) {
    static int next = 0;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [task = std::move(task)] { task(); });
    timer->start(ms);
    timers[++next] = timer;
    return next;
  };
  access.removeTimer = [&timers](int id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    delete it->second;
    timers.erase(it);
  };
  return access;
}

TEST(ModulePageGui, TheExampleAddsItsPageToPcPages) {
  testing::GuiTestApp();
  std::string dir = testing::ScratchDir("page");
  std::string modules = dir + "/modules";
  fs::create_directories(modules);
  fs::permissions(modules, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(std::string(RP_EXAMPLE_MODULE_DIR) + "/kmxExample.so", modules + "/kmxExample.so");
  fs::permissions(modules + "/kmxExample.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  platform::WriteFileAtomic(dir + "/commandpost.ini", "[Users]\r\nadmin=pw,21\r\n");

  CommandPostOptions options;
  options.directory = dir;
  CommandPost post(options);

  // A bare main window: the page control with the log page.
  auto* window = new QMainWindow;
  window->setWindowTitle("Command and Control Server");
  auto* pages = new QTabWidget(window);
  pages->setObjectName("pcPages");
  auto* logPage = new QWidget(pages);
  logPage->setObjectName("tsLog");
  auto* logLayout = new QVBoxLayout(logPage);
  auto* logList = new QListWidget(logPage);
  logLayout->addWidget(logList);
  pages->addTab(logPage, "Log");
  window->setCentralWidget(pages);
  window->resize(640, 400);
  post.SetLogListener([logList](const std::string& line) {
    QString text = QString::fromLatin1(line.c_str());
    QMetaObject::invokeMethod(logList, [logList, text] { logList->addItem(text); }, Qt::QueuedConnection);
  });

  std::map<int, QTimer*> timers;
  ModuleHost host(post);
  host.SetMainWindow(window);
  host.SetMainThread(QtMainThread(window, timers));
  host.LoadModules(modules);
  ASSERT_EQ(host.ModuleCount(), 1u);

  ASSERT_EQ(pages->count(), 2);
  QWidget* page = pages->widget(1);
  EXPECT_EQ(page->objectName(), "tsExample");
  EXPECT_EQ(pages->tabText(1), "Example");
  EXPECT_EQ(window->findChild<QWidget*>("tsExample"), page);  // owned within the main window
  auto* status = page->findChild<QLabel*>("lExampleStatus");
  ASSERT_NE(status, nullptr);

  window->show();
  pages->setCurrentIndex(1);
  // The example's 200 ms timer and its posted task run on this loop.
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return status->text().mid(12).toInt() >= 3; }));
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return logList->count() > 0 && logList->findItems("Example: main thread runs", Qt::MatchEndsWith).size() == 1; }));

  std::string shots = std::getenv("RALLYPOINT_SCREENSHOT_DIR") ? std::getenv("RALLYPOINT_SCREENSHOT_DIR")
                                                                 : std::string(RP_SCREENSHOT_DIR);
  fs::create_directories(shots);
  std::string shot = shots + "/commandpost_example_page.png";
  ASSERT_TRUE(window->grab().save(QString::fromStdString(shot)));
  pages->setCurrentIndex(0);
  testing::ProcessEventsUntil([] { return false; }, 50);
  ASSERT_TRUE(window->grab().save(QString::fromStdString(shots + "/commandpost_log_page.png")));

  // The module's timer stops with its last Release; the window may go afterwards.
  host.ReleaseModules();
  EXPECT_TRUE(timers.empty());
  delete window;
  EXPECT_NE(platform::ReadFileBytes(post.LogPath()).find("Example: stopped after "), std::string::npos);
}

}  // namespace
}  // namespace rp
