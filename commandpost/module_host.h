#pragma once
// The plug-in host: loads the kmx*.so modules, hands them the host interfaces (IOPXPrimary,
// IOPXHostRegistry and our IOPXHostServices on one object), offers them the extended commands and
// releases them at a clean stop.
//
// Threads: LoadModules runs on the main thread before the listeners start; the module list is
// then complete and fixed, so connection threads walk it without a lock. ReleaseModules runs
// after the listeners have stopped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commandpost/command_post.h"
#include "shared/opx_interface.h"

namespace rp {

class CommandServer;
class GameControl;

// The main thread as modules reach it: the Qt loop in window mode, the headless loop otherwise.
struct MainThreadAccess {
  using Task = std::function<void()>;
  std::function<void(Task)> post;
  // Repeating timer; returns its id (above 0).
  std::function<int(int intervalMs, Task)> addTimer;
  std::function<void(int id)> removeTimer;
};

inline constexpr int32_t OpxHostVersion = 3000;

class ModuleHost {
 public:
  explicit ModuleHost(CommandPost& post);
  // Releases the modules that are still registered.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Set before LoadModules. The main window is the program's QMainWindow (null when headless).
  void SetMainWindow(void* mainWindow) { mainWindow_ = mainWindow; }
  void SetMainThread(MainThreadAccess access) { mainThread_ = std::move(access); }
  // The game-control code behind the game slots. Without it the game slots answer as when no game
  // server runs: no windows, slot -1, base 0, nothing sent.
  void SetGameControl(GameControl* game) { game_ = game; }

  // Loads every kmx*.so of the folder (name order, without case), logging as it goes; a file or
  // folder writable by group or others is refused. Then the module list is fixed.
  void LoadModules(const std::string& folder);
  // Where modules are looked for without --module-dir: the program's folder when it runs from a
  // portable folder (or the build), else the installed library folder (lib/rallypoint/).
  static std::string DefaultFolder();
  // Offers cmdExtended to the modules and lets them walk the server's connected users.
  void AttachTo(CommandServer& server);
  // Releases every module in reverse order of registration (a module's last Release stops its
  // threads and saves its files). Libraries stay loaded until the process ends.
  void ReleaseModules();

  size_t ModuleCount() const { return modules_.size(); }
  IOPXPrimary* Primary() { return &primary_.iface; }

  // The extended command dispatch: the first module that sets handled answers with its stream's
  // bytes. A module's exception travels to the caller (the command loop turns it into a failure).
  bool HandleExtended(int32_t number, const std::string& data, const TUserInfo& user, std::string& answer);

  // Host slots, callable from any thread.
  void RegisterModule(IOPXModule* module);
  IOPXModule* FindModule(const std::string& moduleId);  // with a reference, or null
  void ForEachUser(OpxUserCallback callback, void* userData, bool connectedOnly, void* data);
  void SendChat(const std::string& text, int32_t gameMode, uint32_t window);
  void SendKeys(const std::string& text, uint32_t window);
  void SendConsoleCommand(const std::string& text, int32_t gameMode, uint32_t window);
  OpxResult PostToMainThread(OpxTask task, void* context);
  int32_t AddTimer(int32_t intervalMs, OpxTask task, void* context);
  void RemoveTimer(int32_t id);
  OpxResult EditConfig(OpxConfigEdit edit, void* context);

  CommandPost& Post() { return post_; }
  void* MainWindow() const { return mainWindow_; }

 private:
  template <typename T>
  struct Face {
    T iface;
    ModuleHost* owner;
  };
  void LoadModule(const std::string& path, const std::string& refusal);
  // Holds the busy flag for a module's game-window call, waiting for it as the cycle action does.
  template <typename F>
  void WithBusyFlag(F&& run);

  CommandPost& post_;
  CommandServer* server_ = nullptr;
  void* mainWindow_ = nullptr;
  MainThreadAccess mainThread_;
  GameControl* game_ = nullptr;
  bool fixed_ = false;
  std::vector<IOPXModule*> modules_;
  friend struct ModuleHostSlots;
  Face<IOPXPrimary> primary_;
  Face<IOPXHostRegistry> registry_;
  Face<IOPXHostServices> services_;
};

}  // namespace rp
