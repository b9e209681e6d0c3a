#pragma once
// One QApplication per gui test program, made on first use (offscreen, see test_main.cpp).
#include <QApplication>
#include <QElapsedTimer>

#include <functional>

namespace rp::testing {

inline QApplication& GuiTestApp() {
  static int argc = 1;
  static char name[] = "rp_gui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives until exit, as a program's does
  return *app;
}

// Runs the event loop until done() holds or timeoutMs pass; the result of done().
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace rp::testing
