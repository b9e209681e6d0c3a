#include "commandpost/command_service.h"

#include <sys/resource.h>

#include <algorithm>
#include <iostream>

#include "commandpost/command_server.h"
#include "commandpost/game_commands.h"
#include "commandpost/game_control.h"
#include "commandpost/game_cycle.h"
#include "commandpost/game_desk.h"
#include "commandpost/web_server.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/process_memory.h"
#include "platform/text.h"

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

CommandServerOptions ServerOptions(const CommandPost& post, const HeadlessOptions& options) {
  CommandServerOptions serverOptions;
  serverOptions.address = options.listen;
  serverOptions.port = static_cast<uint16_t>(options.port);
  platform::IniFile ini(post.IniPath());
  serverOptions.maxConnections = std::max(1, ini.ReadInteger("Config", "MaxConnections", serverOptions.maxConnections));
  serverOptions.maxConnectionsPerAddress =
      std::max(1, ini.ReadInteger("Config", "MaxConnectionsPerAddress", serverOptions.maxConnectionsPerAddress));
  serverOptions.loginIdleMs =
      1000 * std::max(1, ini.ReadInteger("Config", "LoginTimeout", serverOptions.loginIdleMs / 1000));
  return serverOptions;
}

}  // namespace

std::string CommandService::SampleAdministratorText(const CommandPost& post) {
  return std::string("Refusing to serve: the sample administrator \"") + SampleUserName + "\" is still in " +
         post.IniPath() + ". Run \"commandpost --setup --data " +
         platform::ExcludeTrailingDelimiter(post.Directory()) +
         "\" (or use Config in the window) to choose the administrator account, password and command key, or "
         "replace that entry in [Users] by hand.";
}

CommandService::CommandService(CommandPost& post, const HeadlessOptions& options) : post_(post), options_(options) {}

CommandService::~CommandService() { Stop(); }

void CommandService::Prepare(MainThreadAccess mainThread, void* mainWindow, std::function<void()> onQuit) {
  RaiseOpenFileLimit();
  desk_ = std::make_unique<PlatformGameDesk>();
  control_ = std::make_unique<GameControl>(*desk_, post_);
  if (std::string hint = platform::OtherProcessMemoryHint(); !hint.empty()) {
    post_.Log("", "", hint);
    std::cerr << hint << "\n";
  }
  // Modules load on the main thread before the listener starts, so the module list is complete
  // before any connection can use it.
  modules_ = std::make_unique<ModuleHost>(post_);
  modules_->SetMainThread(std::move(mainThread));
  modules_->SetMainWindow(mainWindow);
  modules_->SetGameControl(control_.get());
  modules_->LoadModules(options_.moduleDir.empty() ? ModuleHost::DefaultFolder() : options_.moduleDir);
  // Game cycles: broadcasts reach the hidden "OPX" window's queue; a quit message to it stops us.
  cycles_ = std::make_unique<GameCycleMonitor>(*control_);
  listener_ = std::make_unique<GameCycleListener>(
      platform::Desktop::Default(), [this](pid_t pid) { cycles_->OnGameCycle(pid); }, std::move(onQuit));
}

void CommandService::Start() {
  if (serving_) return;
  server_ = std::make_unique<CommandServer>(post_, ServerOptions(post_, options_));
  RegisterGameCommands(*server_, *control_);
  modules_->AttachTo(*server_);
  server_->Start();
  serving_ = true;
  if (!options_.portFile.empty()) platform::WriteFileAtomic(options_.portFile, std::to_string(server_->Port()) + "\n");
  if (options_.web) StartWeb();
}

void CommandService::StartWeb() {
  // A web start brings commandpost's own window to the front first.
  WebModuleOptions moduleOptions;
  moduleOptions.ownWindow = listener_ ? listener_->Window() : 0;
  webModule_ = std::make_unique<TCommandPostWebModule>(post_, *control_, moduleOptions);
  WebServerOptions webOptions;
  webOptions.address = options_.webListen;
  webOptions.port = options_.webPort;
  platform::IniFile ini(post_.IniPath());
  auto inFolder = [this](std::string file) {
    file = platform::Trim(file);
    return file.empty() || file.front() == '/' ? file : post_.Directory() + file;
  };
  webOptions.certificate = inFolder(ini.ReadString("Config", "WebCertificate", ""));
  webOptions.key = inFolder(ini.ReadString("Config", "WebKey", ""));
  web_ = std::make_unique<WebServer>(*webModule_, webOptions);
  web_->Start();
  if (!options_.webPortFile.empty())
    platform::WriteFileAtomic(options_.webPortFile, std::to_string(web_->Port()) + "\n");
}

uint16_t CommandService::WebPort() const { return web_ ? web_->Port() : 0; }
bool CommandService::WebSecure() const { return web_ && web_->Secure(); }

uint16_t CommandService::Port() const { return server_ ? server_->Port() : 0; }

void CommandService::HandleDesktopMessage(const platform::Message& message) {
  if (listener_) listener_->Handle(message);
}

int CommandService::DesktopQueueFd() const { return listener_->QueueFd(); }

void CommandService::PumpDesktopQueue() { listener_->Pump(); }

void CommandService::OnTimer1() {
  if (cycles_) cycles_->OnTimer();
}

void CommandService::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (web_) web_->Stop();
  if (server_) server_->Stop();
  // After the listener: no connection can reach a module any more.
  if (modules_) modules_->ReleaseModules();
}

}  // namespace rp
