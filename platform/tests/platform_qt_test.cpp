// The Qt glue: texts across the boundary, work handed to the GUI thread, a widget as a desktop
// window, and the "Translucent" rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <thread>

#include "platform/qt/desktop_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/gui_dispatcher.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/testing/gui_test_app.h"
#include "platform/qt/translucent.h"
#include "platform/registry.h"

using namespace rp::platform;
using rp::testing::GuiTestApp;
using rp::testing::ProcessEventsUntil;

TEST(QtText, Windows1252RoundTripsAndUnknownCharactersBecomeQuestionMarks) {
  const std::string cp1252 = "Caf\xE9 \x80 \x93quoted\x94";
  QString q = ToQString(cp1252);
  EXPECT_EQ(q, QString::fromUtf8("Café € “quoted”"));
  EXPECT_EQ(FromQString(q), cp1252);
  EXPECT_EQ(FromQString(QString::fromUtf8("日本")), "??");
}

TEST(GuiDispatcher, WorkPostedFromAWorkerRunsOnTheGuiThread) {
  GuiTestApp();
  QObject context;
  TGuiDispatcher dispatcher(&context);
  auto post = dispatcher.PostFunction();
  std::thread::id ranOn;
  int calls = 0;
  std::thread worker([&] {
    post([&] {
      ranOn = std::this_thread::get_id();
      ++calls;
    });
    // Call waits until the GUI thread has run it.
    dispatcher.Call([&] { ++calls; });
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return calls == 2; }));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(DesktopWindow, WidgetIsADesktopWindowWhoseStateFollowsIt) {
  GuiTestApp();
  Desktop desktop;
  TDesktopQueuePump pump(desktop);
  auto* widget = new QWidget;
  widget->setWindowTitle(QString::fromUtf8("Rallypoint 3 – Ironveil"));
  auto* link = new TDesktopWindow(widget, "TRallypointForm", pump);
  widget->show();
  HWND hwnd = link->Handle();
  ASSERT_NE(hwnd, 0u);

  Desktop other;  // another program looking at the desktop
  EXPECT_EQ(other.FindWindow("TRallypointForm", ""), hwnd);
  EXPECT_EQ(other.GetWindowText(hwnd), "Rallypoint 3 \x96 Ironveil");
  widget->setWindowTitle("Renamed");
  EXPECT_EQ(other.GetWindowText(hwnd), "Renamed");

  widget->showMinimized();
  ASSERT_TRUE(ProcessEventsUntil([&] { return other.IsIconic(hwnd); }));
  other.SetForegroundWindow(0);
  link->BringToFront();
  EXPECT_FALSE(other.IsIconic(hwnd));
  EXPECT_EQ(other.GetForegroundWindow(), hwnd);

  // Messages posted by others arrive through the event loop; WM_CLOSE closes the widget.
  std::vector<uint32_t> got;
  QObject::connect(link, &TDesktopWindow::messageReceived, [&](const Message& m) { got.push_back(m.message); });
  other.PostMessage(hwnd, WM_USER + 1, 0, 0);
  other.PostMessage(hwnd, WM_USER + 6, 0, 3);
  ASSERT_TRUE(ProcessEventsUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 6}));
  EXPECT_TRUE(desktop.IsProcessInputIdle(::getpid()));

  other.PostMessage(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !widget->isVisible(); }));
  delete widget;  // takes the desktop window with it
  EXPECT_FALSE(other.IsWindow(hwnd));
}

TEST(Translucent, DialogsAreBlendedOnlyWhenTheSettingIsOn) {
  GuiTestApp();
  // Read once per process: this test program never sets it before this point.
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(r.OpenKey("Software\\Vtl\\zarn2fav", true));
  r.WriteBool("Translucent", true);
  QDialog dialog;
  ApplyTranslucent(&dialog);
  EXPECT_NEAR(dialog.windowOpacity(), 128 / 255.0, 0.01);
}

TEST(Dialogs, BoxesShowTheirTextAsPlainText) {
  GuiTestApp();
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        shown = box->text();
        format = box->textFormat();
        box->accept();
      }
    }
  });
  ErrorBox(nullptr, "<b>Server</b> says:\r\n<a href=\"x\">click</a>");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown, "<b>Server</b> says:\n<a href=\"x\">click</a>");
}
