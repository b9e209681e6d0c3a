// Before Qt, whose "signals" macro would change this header.
#include "platform/signal_watch.h"

#include "commandpost/ui/window_mode.h"

#include <signal.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <iostream>
#include <map>

#include "commandpost/game_cycle.h"
#include "commandpost/ui/formCommandControlMain.h"
#include "platform/process.h"
#include "platform/qt/desktop_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/gui_dispatcher.h"

namespace rp {

bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* s = std::getenv(v); s && *s) return true;
  return false;
}

MainThreadAccess QtMainThreadAccess(QObject* context) {
  auto timers = std::make_shared<std::map<int, QTimer*>>();
  MainThreadAccess access;
  access.post = platform::TGuiDispatcher(context).PostFunction();
  access.addTimer = [context, timers](int ms, MainThreadAccess::Task task) {
    static int next = 0;
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, timer, [task = std::move(task)] { task(); });
    timer->start(ms);
    (*timers)[++next] = timer;
    return next;
  };
  access.removeTimer = [timers](int id) {
    auto it = timers->find(id);
    if (it == timers->end()) return;
    it->second->deleteLater();
    timers->erase(it);
  };
  return access;
}

TCommandPostWindow::TCommandPostWindow(CommandPost& post, const HeadlessOptions& options,
                                       platform::TDesktopQueuePump& pump)
    : post_(post), options_(options), service_(post, options) {
  // Before the modules load: a module that keeps settings would otherwise create the ini file
  // first, and the sample administrator (and with it the first setup) would never be there.
  post_.WriteSampleIniIfMissing();
  form_ = std::make_unique<TCommandControlMainForm>(post_);
  TCommandControlMainForm* form = form_.get();
  desktopWindow_ = std::make_unique<platform::TDesktopWindow>(form, kMainWindowClass, pump);
  service_.Prepare(QtMainThreadAccess(form), static_cast<QMainWindow*>(form), [form] { form->close(); });
  QObject::connect(&pump, &platform::TDesktopQueuePump::messageReceived, form,
                   [this](const platform::Message& m) { service_.HandleDesktopMessage(m); });
  QObject::connect(&timer1_, &QTimer::timeout, form, [this] { service_.OnTimer1(); });
  timer1_.start(kTimer1IntervalMs);
  form->onReady = [this, form] {
    if (service_.Serving()) return;
    for (const auto& warning : post_.UsersWarnings()) post_.Log("", "", warning);
    try {
      service_.Start();
      std::cout << "Listening on " << options_.listen << ":" << service_.Port() << std::endl;
    } catch (const std::exception& e) {
      post_.Log("", "", std::string("ERROR: ") + e.what());
      platform::ErrorBox(form, e.what());
    }
  };
}

TCommandPostWindow::~TCommandPostWindow() {
  timer1_.stop();
  // As on SIGTERM: the listener and every connection closed, threads joined, modules released;
  // then the window and the pages the modules added go.
  service_.Stop();
  desktopWindow_.reset();
  form_.reset();
}

int RunWindow(CommandPost& post, const HeadlessOptions& options, int argc, char** argv) {
  platform::SignalWatch stopSignals({SIGTERM, SIGINT, SIGHUP});
  ::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName("OPX");
  QApplication::setQuitOnLastWindowClosed(false);
  // The game-cycle automation and the modules' work run here; best effort, it needs CAP_SYS_NICE.
  platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);

  post.Log("", "", "*****COMMANDPOST STARTUP*****");
  platform::TDesktopQueuePump pump(platform::Desktop::Default());
  TCommandPostWindow window(post, options, pump);
  TCommandControlMainForm& form = window.Form();
  QSocketNotifier stopNotifier(stopSignals.Fd(), QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, &form, [&] {
    if (int s = stopSignals.Read()) {
      std::cout << "Stopped on signal " << s << "." << std::endl;
      form.close();
    }
  });
  form.onClosed = [] { QCoreApplication::quit(); };
  form.show();
  return app.exec();
}

}  // namespace rp
