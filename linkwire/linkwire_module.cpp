// The load sequence and the hooks.
#include "linkwire/linkwire_module.h"

#include <strings.h>
#include <unistd.h>

#include "linkwire/checks.h"
#include "linkwire/linkwire_log.h"
#include "platform/debug_output.h"
#include "platform/desktop.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process_memory.h"

namespace rp::linkwire {

namespace {

// _exit skips atexit handlers and static destructors, so a failed load ends the process at once
// with code 1.
[[noreturn]] void Fail(const std::string& text) {
  platform::DebugOutput("LINKWIRE: " + text);
  _exit(1);
}

template <class F>
void Bind(const platform::Library& library, const char* name, F& function) {
  // Fail does not return, so once Bind returns, the bound pointer is non-null.
  function = library.Find<F>(name);
  if (!function) Fail(std::string("corewire has no function ") + name);
}

}  // namespace

int GameModeFromModules() {
  std::vector<platform::ModuleInfo> modules;
  try {
    // Any exception while listing the modules gives -1, and Load turns -1 into Fail.
    modules = platform::ProcessMemory(getpid()).Modules();
  } catch (const std::exception&) {
    return -1;
  }
  auto loaded = [&](const char* name) {
    for (const auto& m : modules) {
      if (strcasecmp(m.name.c_str(), name) == 0) return true;
    }
    return false;
  };
  // The first match wins. A process holding both ZARN2.EXE and ZARNIV.EXE gets kModeZarn2, and
  // GETFILEINFO.EXE counts only when none of the three game files is loaded.
  if (loaded("ZARN2.EXE")) return kModeZarn2;
  if (loaded("ZARNIV.EXE")) return kModeIronveil;
  if (loaded("ZARNRKN.EXE")) return kModeRedknife;
  if (loaded("GETFILEINFO.EXE")) return kModeZarn2;
  return -1;
}

TLinkwireModule& TLinkwireModule::Load(const void* stubAddress) {
  // Everything the stub makes lives until the process ends: the posting thread may still run
  // while the game exits.
  auto* module = new TLinkwireModule;
  const std::string stubPath = platform::ModulePathOf(stubAddress);
  const std::string directory = platform::DirectoryOf(stubPath);
  // This relies on the directory being a prefix that includes its trailing separator. For example,
  // "/g/linkwire.so" with directory "/g/" gives "linkwire.so", then "linkwire.log". A name without
  // a dot keeps its whole name: "stub" becomes "stub.log".
  std::string logName = stubPath.substr(directory.size());
  logName = logName.substr(0, logName.rfind('.')) + ".log";
  SetLogFile(directory + logName);

  // 1. corewire beside the stub, by handle, so its 28 names do not meet ours.
  const std::string corewireFile = platform::LibraryFileName("corewire.dll");
  platform::Library corewire;
  try {
    // Loaded by full path from the stub's folder. A load error ends the process with the system's
    // message.
    corewire = platform::Library(directory + corewireFile);
  } catch (const platform::LibraryError& e) {
    Fail("cannot load " + corewireFile + ": " + e.SystemMessage());
  }
  TCorewireApi& a = module->api_;
  Bind(corewire, "linkwire_Init", a.Init);
  Bind(corewire, "linkwire_Close", a.Close);
  Bind(corewire, "linkwire_LoadIPFilterFile", a.LoadIPFilterFile);
  Bind(corewire, "linkwire_EnableLogFile", a.EnableLogFile);
  Bind(corewire, "linkwire_SetPorts", a.SetPorts);
  Bind(corewire, "linkwire_SetDynamicPortUsage", a.SetDynamicPortUsage);
  Bind(corewire, "linkwire_GetRecvPort", a.GetRecvPort);
  Bind(corewire, "linkwire_InitTCPIP", a.InitTCPIP);
  Bind(corewire, "linkwire_CloseTCPIP", a.CloseTCPIP);
  Bind(corewire, "linkwire_HostSession", a.HostSession);
  Bind(corewire, "linkwire_JoinSession", a.JoinSession);
  Bind(corewire, "linkwire_CancelJoin", a.CancelJoin);
  Bind(corewire, "linkwire_CreatePlayer", a.CreatePlayer);
  Bind(corewire, "linkwire_DestroyPlayer", a.DestroyPlayer);
  Bind(corewire, "linkwire_CloseSession", a.CloseSession);
  Bind(corewire, "linkwire_EnumSessions", a.EnumSessions);
  Bind(corewire, "linkwire_StopEnumSessions", a.StopEnumSessions);
  Bind(corewire, "linkwire_SendPacket", a.SendPacket);
  Bind(corewire, "linkwire_GetPlayerName", a.GetPlayerName);
  Bind(corewire, "linkwire_GetMessage", a.GetMessage);
  Bind(corewire, "linkwire_SendToClient", a.SendToClient);
  Bind(corewire, "linkwire_SendToServer", a.SendToServer);
  Bind(corewire, "linkwire_GetServerId", a.GetServerId);
  Bind(corewire, "linkwire_EnableServerCompression", a.EnableServerCompression);
  Bind(corewire, "linkwire_EnableClientCompression", a.EnableClientCompression);
  Bind(corewire, "linkwire_GetPlayerIPAddress", a.GetPlayerIPAddress);
  Bind(corewire, "linkwire_GameCycleNotify", a.GameCycleNotify);
  Bind(corewire, "linkwire_SetOnlineAppIDString", a.SetOnlineAppIDString);
  // corewire.so names its state block; corewire.dll keeps it at a fixed offset from its load address.
  uint64_t state = reinterpret_cast<uint64_t>(corewire.FindSymbol(corewire_layout::kStateSymbol));
  // The symbol lookup comes first. When it yields null and a load address is known, the address is
  // the load address plus the fixed offset. When both are zero, state stays 0.
  if (state == 0 && corewire.LoadAddress() != 0) state = corewire.LoadAddress() + corewire_layout::kStateImageOffset;
  // The bound pointers and the state address are used long after this scope, so the library must
  // stay loaded past the end of the local object.
  corewire.Release();  // used until the process ends

  // The game, from the program files loaded in this process.
  module->mode_ = GameModeFromModules();
  // Every object built below depends on the mode, so the mode has to be known first.
  if (module->mode_ < 0) Fail("not loaded by a game");

  // 2. The check set, the readers and the load-time checks.
  module->readers_ = new TGameReaders(module->mode_, module->memory_);
  module->readers_->SetCorewireState(state);
  // The check set logs through DebugLog, so its texts above level 0 also reach the log file.
  module->checks_ = new TCheckSet([](int level, const std::string& text) { DebugLog(level, text); });
  // DebuggerCheck runs before each tick; OnSessionStart also calls it directly.
  module->checks_->SetBeforeTick(DebuggerCheck);
  // 3. The posting thread.
  module->thread_ = new TPostServerThread(directory, stubPath, module->mode_, *module->readers_, *module->checks_);
  // The constructor has already called ReloadSettings(false), so these checks run with the
  // settings and configuration from linkwire.ini. They run before the checks of step 5 are
  // registered and before the thread starts.
  LoadTimeChecks(*module->thread_);
  // 4. The game-cycle message.
  try {
    // On failure cycleMessage_ stays 0, and OnGameCycle then skips its broadcast.
    module->cycleMessage_ = (new platform::Desktop())->RegisterWindowMessage("Vantrel_Zarn23_Message");
  } catch (const std::exception& e) {
    DebugLog(1, std::string("RegisterWindowMessage: ") + e.what());
  }
  // 5. The check modules.
  RegisterChecks(*module->checks_, *module->thread_);
  DebugLog(1, "Loaded into " + platform::ExecutablePath() + " (game mode " + std::to_string(module->mode_) +
                  "), stub version " + module->thread_->VersionText());
  // The thread starts the checks at once, so it starts once they are all registered.
  module->thread_->Start();
  return *module;
}

void TLinkwireModule::OnSessionStart(bool hosting) {
  // The flags are set before the reload so the rebuilt configuration carries -1 for hosting and
  // in-session.
  thread_->Hosting = hosting;
  thread_->InSession = true;
  thread_->ReloadSettings(true);
  DebuggerCheck();
}

void TLinkwireModule::OnSessionEnd() {
  // Only the flags change here. config_ keeps its hosting and inSession values until the next
  // ReloadSettings.
  thread_->Hosting = false;
  thread_->InSession = false;
}

// Only copies and queues the packet; the thread posts it, and only while Hosting is true.
void TLinkwireModule::OnPacket(const void* data, int32_t length) { thread_->QueuePacket(data, length); }

void TLinkwireModule::OnMessage() { checks_->MessageAll(mode_); }

void TLinkwireModule::OnGameCycle() {
  platform::DebugOutput("BroadcastGameCycle");
  // Each game cycle rereads linkwire.ini and restarts and enables the checks.
  thread_->ReloadSettings(true);
  if (cycleMessage_ != 0) {
    // Created on the first broadcast and kept for the life of the process. The last argument
    // carries this process's id.
    static platform::Desktop* desktop = new platform::Desktop();
    desktop->Broadcast(cycleMessage_, 1, int32_t(getpid()));
  }
}

}  // namespace rp::linkwire
