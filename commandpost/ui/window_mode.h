#pragma once
// The service with its window: the same CommandService as headless, its main-thread work on the Qt
// event loop, TCommandControlMainForm on the desktop. Closing the window stops like SIGTERM.
#include <QObject>
#include <QTimer>

#include <memory>

#include "commandpost/command_post.h"
#include "commandpost/command_service.h"
#include "commandpost/module_host.h"

namespace rp {

namespace platform {
class TDesktopQueuePump;
class TDesktopWindow;
}  // namespace platform
class TCommandControlMainForm;

// True when a display is there (DISPLAY or WAYLAND_DISPLAY).
bool HasDisplay();

// The main thread as the modules reach it in window mode: posted work and timers on the Qt loop,
// bounded by context's lifetime.
MainThreadAccess QtMainThreadAccess(QObject* context);

// The window and the service wired together: the modules load with the window as their main
// window, the desktop queue and Timer1 run on the Qt loop, and the listener opens once the first
// show (or Config) leaves an administrator other than the sample one.
class TCommandPostWindow {
 public:
  TCommandPostWindow(CommandPost& post, const HeadlessOptions& options, platform::TDesktopQueuePump& pump);
  ~TCommandPostWindow();
  TCommandControlMainForm& Form() { return *form_; }
  CommandService& Service() { return service_; }

 private:
  CommandPost& post_;
  HeadlessOptions options_;
  std::unique_ptr<TCommandControlMainForm> form_;
  std::unique_ptr<platform::TDesktopWindow> desktopWindow_;
  CommandService service_;
  QTimer timer1_;
};

// Returns the exit code: 0 after the window closed or a stop signal.
int RunWindow(CommandPost& post, const HeadlessOptions& options, int argc, char** argv);

}  // namespace rp
