// The desktop's queue driven from a Qt event loop: a QSocketNotifier on QueueFd() and PeekMessage.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/desktop.h"

using namespace rp::platform;

TEST(DesktopQt, MessagesArriveThroughTheEventLoop) {
  int argc = 1;
  char name[] = "desktop_qt_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  Desktop desktop;
  HWND hwnd = desktop.CreateWindow("QtClass", "Qt Window");
  std::vector<Message> got;
  QSocketNotifier notifier(desktop.QueueFd(), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    while (auto m = desktop.PeekMessage()) got.push_back(*m);
    if (got.size() >= 3) app.quit();
  });
  QTimer::singleShot(0, [&] {
    desktop.MarkInputIdle();
    // Another queue of the same desktop posts, as another program would.
    Desktop sender;
    for (uint32_t i = 1; i <= 3; ++i) sender.PostMessage(hwnd, WM_USER + i, i, 0);
  });
  QTimer::singleShot(10000, [&] { app.quit(); });  // a broken queue fails instead of hanging
  app.exec();

  ASSERT_EQ(got.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].message, WM_USER + i + 1);
  EXPECT_TRUE(desktop.IsProcessInputIdle(::getpid()));
}
