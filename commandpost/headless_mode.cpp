#include "commandpost/headless_mode.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <iostream>

#include "commandpost/command_server.h"
#include "commandpost/game_commands.h"
#include "commandpost/game_cycle.h"
#include "commandpost/module_host.h"
#include "platform/desktop.h"
#include "platform/event_loop.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/process_memory.h"
#include "platform/signal_watch.h"

namespace rp {
namespace {

void RaiseOpenFileLimit() {
  // One descriptor per connection: let the server use what the system allows.
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int RunHeadless(CommandPost& post, const HeadlessOptions& options) {
  // Before any thread starts, so the stop signals reach only the watch.
  platform::SignalWatch stopSignals({SIGTERM, SIGINT, SIGHUP});
  ::signal(SIGPIPE, SIG_IGN);

  post.Log("", "", "*****COMMANDPOST STARTUP*****");
  if (post.WriteSampleIniIfMissing()) std::cout << "Wrote the sample configuration " << post.IniPath() << "\n";
  if (post.SampleAdministratorPresent()) {
    std::string text = std::string("Refusing to serve: the sample administrator \"") + SampleUserName +
                       "\" is still in " + post.IniPath() + ". Run \"commandpost --setup --data " +
                       platform::ExcludeTrailingDelimiter(post.Directory()) +
                       "\" to choose the administrator account, password and command key, or replace that entry "
                       "in [Users] by hand.";
    post.Log("", "", text);
    std::cerr << text << "\n";
    return kExitSampleAdmin;
  }
  for (const auto& warning : post.UsersWarnings()) {
    post.Log("", "", warning);
    std::cerr << warning << "\n";
  }
  RaiseOpenFileLimit();
  CommandServerOptions serverOptions;
  serverOptions.address = options.listen;
  serverOptions.port = static_cast<uint16_t>(options.port);
  {
    platform::IniFile ini(post.IniPath());
    serverOptions.maxConnections = std::max(1, ini.ReadInteger("Config", "MaxConnections", serverOptions.maxConnections));
    serverOptions.maxConnectionsPerAddress =
        std::max(1, ini.ReadInteger("Config", "MaxConnectionsPerAddress", serverOptions.maxConnectionsPerAddress));
    serverOptions.loginIdleMs =
        1000 * std::max(1, ini.ReadInteger("Config", "LoginTimeout", serverOptions.loginIdleMs / 1000));
  }
  CommandServer server(post, serverOptions);
  PlatformGameDesk desk;
  GameControl control(desk, post);
  RegisterGameCommands(server, control);
  if (std::string hint = platform::OtherProcessMemoryHint(); !hint.empty()) {
    post.Log("", "", hint);
    std::cerr << hint << "\n";
  }

  // The main thread runs the loop that later parts hand their main-thread work to.
  platform::EventLoop loop;
  loop.SetErrorHandler([&post](const std::string& e) { post.Log("", "", "ERROR: " + e); });
  // Modules load on the main thread before the listener starts, so the module list is complete
  // before any connection can use it.
  ModuleHost modules(post);
  modules.SetMainThread({[&loop](MainThreadAccess::Task t) { loop.Post(std::move(t)); },
                         [&loop](int ms, MainThreadAccess::Task t) { return loop.AddTimer(ms, std::move(t)); },
                         [&loop](int id) { loop.RemoveTimer(id); }});
  modules.SetGameControl(&control);
  modules.LoadModules(options.moduleDir.empty() ? ModuleHost::DefaultFolder() : options.moduleDir);
  modules.AttachTo(server);
  try {
    server.Start();
  } catch (const std::exception& e) {
    post.Log("", "", std::string("ERROR: ") + e.what());
    std::cerr << e.what() << "\n";
    return kExitListen;
  }
  std::cout << "Listening on " << options.listen << ":" << server.Port() << std::endl;
  if (!options.portFile.empty()) platform::WriteFileAtomic(options.portFile, std::to_string(server.Port()) + "\n");

  int sig = 0;
  loop.WatchReadable(stopSignals.Fd(), [&] {
    if (int s = stopSignals.Read()) {
      sig = s;
      loop.Stop();
    }
  });
  // Game cycles: broadcasts reach the hidden main window's queue and are handled on the main loop;
  // Timer1 runs the due cycle actions there too. A quit message to that window stops the program.
  platform::Desktop& desktop = platform::Desktop::Default();
  GameCycleMonitor cycles(control);
  GameCycleListener listener(
      desktop, [&cycles](pid_t pid) { cycles.OnGameCycle(pid); }, [&loop] { loop.Stop(); });
  loop.WatchReadable(listener.QueueFd(), [&listener] { listener.Pump(); });
  loop.AddTimer(kTimer1IntervalMs, [&cycles] { cycles.OnTimer(); });
  loop.Run();
  server.Stop();
  // After the listener: no connection can reach a module any more.
  modules.ReleaseModules();
  std::cout << "Stopped on signal " << sig << "." << std::endl;
  return 0;
}

}  // namespace rp
