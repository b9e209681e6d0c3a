/*
 * Runs commandpost without a desktop: catches stop signals, writes a sample configuration when
 * none exists, refuses to run while the sample administrator remains, then starts the command
 * service with the main thread's event loop as its task queue. The loop runs until a stop signal
 * or the service stops it. Returns kExitSampleAdmin, kExitListen when the service fails to start,
 * or 0 after the loop ends.
 */
#include "commandpost/headless_mode.h"

#include <signal.h>

#include <iostream>

#include "commandpost/game_cycle.h"
#include "platform/event_loop.h"
#include "platform/signal_watch.h"

namespace rp {

int RunHeadless(CommandPost& post, const HeadlessOptions& options) {
  // Before any thread starts, so the stop signals reach only the watch.
  platform::SignalWatch stopSignals({SIGTERM, SIGINT, SIGHUP});
  ::signal(SIGPIPE, SIG_IGN);

  post.Log("", "", "*****COMMANDPOST STARTUP*****");
  if (post.WriteSampleIniIfMissing()) std::cout << "Wrote the sample configuration " << post.IniPath() << "\n";
  // Exits before any listener starts while the sample administrator remains.
  if (post.SampleAdministratorPresent()) {
    std::string text = CommandService::SampleAdministratorText(post);
    post.Log("", "", text);
    std::cerr << text << "\n";
    return kExitSampleAdmin;
  }
  for (const auto& warning : post.UsersWarnings()) {
    post.Log("", "", warning);
    std::cerr << warning << "\n";
  }

  // The main thread runs the loop that later parts hand their main-thread work to.
  platform::EventLoop loop;
  loop.SetErrorHandler([&post](const std::string& e) { post.Log("", "", "ERROR: " + e); });
  CommandService service(post, options);
  // The three functions post tasks, add timers and remove timers on the main loop; the last
  // callback lets the service end the loop itself.
  service.Prepare({[&loop](MainThreadAccess::Task t) { loop.Post(std::move(t)); },
                   [&loop](int ms, MainThreadAccess::Task t) { return loop.AddTimer(ms, std::move(t)); },
                   [&loop](int id) { loop.RemoveTimer(id); }},
                  nullptr, [&loop] { loop.Stop(); });
  try {
    service.Start();
  } catch (const std::exception& e) {
    post.Log("", "", std::string("ERROR: ") + e.what());
    std::cerr << e.what() << "\n";
    return kExitListen;
  }
  std::cout << "Listening on " << options.listen << ":" << service.Port() << std::endl;
  if (service.WebPort())
    std::cout << "Web interface on " << (service.WebSecure() ? "https://" : "http://") << options.webListen << ":"
              << service.WebPort() << std::endl;

  // Stays 0 when the service stopped the loop, so the final message then reads "signal 0".
  int sig = 0;
  loop.WatchReadable(stopSignals.Fd(), [&] {
    if (int s = stopSignals.Read()) {
      sig = s;
      loop.Stop();
    }
  });
  // Game cycles and Timer1 on the main loop.
  loop.WatchReadable(service.DesktopQueueFd(), [&service] { service.PumpDesktopQueue(); });
  loop.AddTimer(kTimer1IntervalMs, [&service] { service.OnTimer1(); });
  loop.Run();
  // The service is stopped on the main thread only after the loop has returned.
  service.Stop();
  std::cout << "Stopped on signal " << sig << "." << std::endl;
  return 0;
}

}  // namespace rp
