#pragma once
// What the service runs in both modes: the listener with the game commands, game control, the
// plug-in modules and the game-cycle automation. The mode (headless loop or window) gives it the
// main thread and decides when the listener starts; everything else is this one piece of code.
#include <cstdint>
#include <memory>
#include <string>

#include "commandpost/command_post.h"
#include "commandpost/module_host.h"
#include "platform/desktop.h"
#include "shared/unitCommandTypes.h"

namespace rp {

class CommandServer;
class GameControl;
class GameCycleMonitor;
class GameCycleListener;
class PlatformGameDesk;
class TCommandPostWebModule;
class WebServer;

struct HeadlessOptions {
  std::string dir;  // as given on the command line, for the setup hint
  std::string listen = "0.0.0.0";
  int port = CommandPort;
  std::string portFile;   // receives the listening port once the listener is up
  std::string moduleDir;  // the plug-in modules' folder; empty: the program's folder
  // The web interface (HTTP, or HTTPS with [Config] WebCertificate and WebKey).
  bool web = true;
  std::string webListen = "0.0.0.0";
  int webPort = 7115;
  std::string webPortFile;  // receives the web interface's port once it listens
};

class CommandService {
 public:
  CommandService(CommandPost& post, const HeadlessOptions& options);
  ~CommandService();
  CommandService(const CommandService&) = delete;
  CommandService& operator=(const CommandService&) = delete;

  // On the main thread, before Start: loads the modules with the main thread's access and the
  // main window (null when headless), and joins the desktop with the hidden "OPX" window.
  // onQuit runs when that window is told to quit.
  void Prepare(MainThreadAccess mainThread, void* mainWindow, std::function<void()> onQuit);

  // Opens the listener and the web interface (throws with the reason) and writes the port files.
  void Start();
  bool Serving() const { return serving_; }
  uint16_t Port() const;
  // The web interface's port (0 without one) and whether it speaks HTTPS.
  uint16_t WebPort() const;
  bool WebSecure() const;

  // The main thread's share: the desktop queue's messages and Timer1 (every kTimer1IntervalMs).
  void HandleDesktopMessage(const platform::Message& message);
  int DesktopQueueFd() const;
  void PumpDesktopQueue();
  void OnTimer1();

  // Stops the listener (connections closed, threads joined), then releases the modules.
  void Stop();

  // Why the service does not serve while the sample administrator is configured, and the way out.
  static std::string SampleAdministratorText(const CommandPost& post);

 private:
  void StartWeb();
  CommandPost& post_;
  HeadlessOptions options_;
  std::unique_ptr<CommandServer> server_;
  std::unique_ptr<PlatformGameDesk> desk_;
  std::unique_ptr<GameControl> control_;
  std::unique_ptr<ModuleHost> modules_;
  std::unique_ptr<GameCycleMonitor> cycles_;
  std::unique_ptr<GameCycleListener> listener_;
  std::unique_ptr<TCommandPostWebModule> webModule_;
  std::unique_ptr<WebServer> web_;
  bool serving_ = false, stopped_ = false;
};

}  // namespace rp
