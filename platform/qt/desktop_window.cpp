#include "platform/qt/desktop_window.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/qt/qt_text.h"

namespace rp::platform {

TDesktopQueuePump::TDesktopQueuePump(Desktop& desktop, QObject* parent) : QObject(parent), desktop_(desktop) {
  notifier_ = new QSocketNotifier(desktop_.QueueFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  // The first turn of the event loop: from here on the program takes input.
  QTimer::singleShot(0, this, [this] { desktop_.MarkInputIdle(); });
}

void TDesktopQueuePump::Drain() {
  while (auto m = desktop_.PeekMessage()) {
    if (m->message == WM_QUIT && m->hwnd == 0) {
      QCoreApplication::exit(static_cast<int>(m->wParam));
      continue;
    }
    emit messageReceived(*m);
  }
}

TDesktopWindow::TDesktopWindow(QWidget* widget, const std::string& className, TDesktopQueuePump& pump)
    : QObject(widget), widget_(widget), pump_(pump) {
  hwnd_ = pump_.desktop().CreateWindow(className, FromQString(widget->windowTitle()), widget->isVisible());
  widget->installEventFilter(this);
  connect(&pump_, &TDesktopQueuePump::messageReceived, this, &TDesktopWindow::OnMessage);
}

TDesktopWindow::~TDesktopWindow() {
  if (hwnd_) pump_.desktop().DestroyWindow(hwnd_);
}

void TDesktopWindow::OnMessage(const Message& message) {
  if (message.hwnd != hwnd_ && message.hwnd != kHwndBroadcast) return;
  if (message.message == WM_CLOSE && message.hwnd == hwnd_) {
    if (widget_) widget_->close();
    return;
  }
  emit messageReceived(message);
}

void TDesktopWindow::BringToFront() {
  if (!widget_) return;
  if (widget_->isMinimized()) widget_->showNormal();
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
  pump_.desktop().ShowWindow(hwnd_, ShowCommand::Restore);
  pump_.desktop().SetForegroundWindow(hwnd_);
}

void TDesktopWindow::Alert() {
  if (widget_) QApplication::alert(widget_);
}

bool TDesktopWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_ || !hwnd_) return false;
  Desktop& desktop = pump_.desktop();
  switch (event->type()) {
    case QEvent::WindowTitleChange:
      desktop.SetWindowText(hwnd_, FromQString(widget_->windowTitle()));
      break;
    case QEvent::Show:
      desktop.ShowWindow(hwnd_, ShowCommand::Show);
      break;
    case QEvent::Hide:
      desktop.ShowWindow(hwnd_, ShowCommand::Hide);
      break;
    case QEvent::WindowStateChange:
      desktop.ShowWindow(hwnd_, widget_->isMinimized() ? ShowCommand::Minimize : ShowCommand::Restore);
      break;
    case QEvent::WindowActivate:
      desktop.SetForegroundWindow(hwnd_);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace rp::platform
