#pragma once
// One QApplication per gui test program, made on first use (offscreen, see test_main.cpp).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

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

// Runs fn once on the next modal window other than `except` that becomes active (a dialog's exec
// or a message box), from inside its event loop.
inline void WhenModal(std::function<void(QWidget*)> fn, QWidget* except = nullptr) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, fn = std::move(fn), except] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == except || !w->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    fn(w);
  });
  poll->start(20);
}

}  // namespace rp::testing
