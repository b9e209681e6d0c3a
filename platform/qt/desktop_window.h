#pragma once
// A Qt program on the desktop bus: the queue pump delivers the messages other processes post to
// this process's windows through the Qt event loop, and TDesktopWindow makes a widget one of the
// desktop's top-level windows whose title, visibility, minimised state and foreground follow the
// widget. WM_CLOSE closes the widget; WM_QUIT ends the event loop.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>

#include "platform/desktop.h"

class QSocketNotifier;

namespace rp::platform {

class TDesktopQueuePump : public QObject {
  Q_OBJECT
 public:
  // Watches the desktop's queue from now on; once the event loop runs, the process counts as idle
  // for input (WaitForInputIdle of a starter returns).
  explicit TDesktopQueuePump(Desktop& desktop, QObject* parent = nullptr);
  Desktop& desktop() const { return desktop_; }

 signals:
  void messageReceived(const rp::platform::Message& message);

 private:
  void Drain();
  Desktop& desktop_;
  QSocketNotifier* notifier_ = nullptr;
};

class TDesktopWindow : public QObject {
  Q_OBJECT
 public:
  TDesktopWindow(QWidget* widget, const std::string& className, TDesktopQueuePump& pump);
  ~TDesktopWindow() override;

  HWND Handle() const { return hwnd_; }
  // Restores a minimised window, raises it and makes it the foreground window.
  void BringToFront();
  // Asks the user's attention without taking the focus (the task bar entry flashes).
  void Alert();

 signals:
  // A message posted to this window other than WM_CLOSE and WM_QUIT.
  void messageReceived(const rp::platform::Message& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnMessage(const Message& message);
  QPointer<QWidget> widget_;
  TDesktopQueuePump& pump_;
  HWND hwnd_ = 0;
};

}  // namespace rp::platform
