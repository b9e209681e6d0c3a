/*
 * ModuleHost offers the program to plug-in modules through C-style slot tables: each interface
 * struct pairs a table pointer with a pointer back to its owner, and the slots cast back to the
 * C++ object and forward to ModuleHost methods, turning exceptions into log lines. LoadModules
 * loads matching libraries from one folder in name order and runs each entry point, which
 * registers its module; after loading or AttachTo the module list is fixed and read by connection
 * threads without a lock. Extended commands from the CommandServer are offered to the modules in
 * registration order until one sets handled. Game actions wait for the busy flag, main-thread work
 * goes through the mainThread_ callbacks, and EditConfig edits commandpost.ini through a temporary
 * copy under the configuration lock.
 */
#include "commandpost/module_host.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "commandpost/command_server.h"
#include "commandpost/game_control.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/opx_support.h"

namespace rp {
namespace {

// The host's object for one user: answers IOPXUserInfo over a TUserInfo it does not own.
struct HostUserInfo {
  // The interface must stay the first member: UserOf casts an IOPXUserInfo pointer straight back
  // to the HostUserInfo.
  IOPXUserInfo iface;
  // Borrowed: ForEachUser and HandleExtended build these objects on the stack for the length of
  // one call, so a module must not keep the pointer afterwards.
  const TUserInfo* user;
};

HostUserInfo* UserOf(IOPXUserInfo* u) { return reinterpret_cast<HostUserInfo*>(u); }

// No reference counting: AddRef and Release always return 1 and nothing is freed. Each text slot
// builds a new text on every call.
const IOPXUserInfoVtbl kUserInfoSlots = {
    [](IOPXUserInfo* u, const OpxGuid* iid, void** out) -> OpxResult {
      // A null out pointer gets no interface and nothing is written.
      if (!out) return OPX_E_NOINTERFACE;
      if (OpxSameGuid(iid, &IID_IUnknown) || OpxSameGuid(iid, &IID_IOPXUserInfo)) {
        *out = u;
        return OPX_S_OK;
      }
      *out = nullptr;
      return OPX_E_NOINTERFACE;
    },
    [](IOPXUserInfo*) -> uint32_t { return 1; },
    [](IOPXUserInfo*) -> uint32_t { return 1; },
    [](IOPXUserInfo* u) { return NewOpxText(UserOf(u)->user->Name); },
    [](IOPXUserInfo* u) { return NewOpxText(UserOf(u)->user->Password); },
    [](IOPXUserInfo* u) { return UserOf(u)->user->Level; },
    [](IOPXUserInfo* u) { return NewOpxText(UserOf(u)->user->RemoteAddress); },
};

// The memory stream an extended command writes its answer into.
struct HostStream {
  IOPXStream iface;
  // The string belongs to HandleExtended, which keeps it as the answer only when the module
  // reports the command handled.
  std::string* bytes;
};

const IOPXStreamVtbl kStreamSlots = {
    [](IOPXStream* s, const void* data, int32_t count) -> int32_t {
      // A count of zero or less, or null data, writes nothing and returns 0; otherwise every byte
      // is appended and count is returned, so a write is never partial.
      if (count <= 0 || !data) return 0;
      reinterpret_cast<HostStream*>(s)->bytes->append(static_cast<const char*>(data), static_cast<size_t>(count));
      return count;
    },
};

// The loaded commandpost.ini of an EditConfig call.
struct HostConfigFile {
  IOPXConfigFile iface;
  platform::IniFile* ini;
  // Set by every writing slot; EditConfig replaces commandpost.ini only when it is true.
  bool changed;
};

platform::IniFile& IniOf(IOPXConfigFile* c) { return *reinterpret_cast<HostConfigFile*>(c)->ini; }
// Used by the write, delete-key and erase-section slots, so even deleting a key that does not
// exist counts as a change.
platform::IniFile& ChangedIniOf(IOPXConfigFile* c) {
  reinterpret_cast<HostConfigFile*>(c)->changed = true;
  return IniOf(c);
}
std::string S(OpxConstText t) { return OpxTextToString(t); }

const IOPXConfigFileVtbl kConfigSlots = {
    [](IOPXConfigFile* c, OpxConstText section, OpxConstText key, OpxConstText fallback) {
      return NewOpxText(IniOf(c).ReadString(S(section), S(key), S(fallback)));
    },
    [](IOPXConfigFile* c, OpxConstText section, OpxConstText key, OpxConstText value) {
      ChangedIniOf(c).WriteString(S(section), S(key), S(value));
    },
    [](IOPXConfigFile* c, OpxConstText section, OpxConstText key) { ChangedIniOf(c).DeleteKey(S(section), S(key)); },
    [](IOPXConfigFile* c, OpxConstText section) { ChangedIniOf(c).EraseSection(S(section)); },
    [](IOPXConfigFile* c, OpxConstText section) {
      // Each key is followed by "\n": keys A and B give "A\nB\n", an empty or missing section
      // gives "".
      std::string keys;
      for (const auto& k : IniOf(c).ReadSection(S(section))) keys += k + "\n";
      return NewOpxText(keys);
    },
};

// Per thread, so it catches an edit started from inside an edit's own callback; edits on other
// threads just wait for the configuration lock.
thread_local bool tEditingConfig = false;

}  // namespace

// The host's slot tables. Every slot catches what it runs into and logs it: nothing a module
// calls throws back into the module.
struct ModuleHostSlots {
  // Casts the interface pointer to the Face<T> that holds it and follows its owner pointer to the
  // ModuleHost.
  template <typename T>
  static ModuleHost& Of(T* iface) {
    return *reinterpret_cast<ModuleHost::Face<T>*>(iface)->owner;
  }

  // Returns run's result, or logs any exception as "ERROR: ..." and returns fallback, so no
  // exception crosses the C boundary back into a module.
  template <typename R, typename F>
  static R Guard(ModuleHost& host, R fallback, F&& run) {
    try {
      return run();
    } catch (const std::exception& e) {
      host.post_.LogForUser(nullptr, std::string("ERROR: ") + e.what());
    } catch (...) {
      host.post_.LogForUser(nullptr, "ERROR: Unknown error.");
    }
    return fallback;
  }
  template <typename F>
  static void GuardVoid(ModuleHost& host, F&& run) {
    // The void form reuses Guard with a dummy int result.
    Guard(host, 0, [&] {
      run();
      return 0;
    });
  }

  // Any of the three host interfaces yields any other; the pointers point into the ModuleHost
  // itself, so nothing needs counting.
  template <typename T>
  static OpxResult Query(T* self, const OpxGuid* iid, void** out) {
    ModuleHost& h = Of(self);
    if (!out) return OPX_E_NOINTERFACE;
    if (OpxSameGuid(iid, &IID_IUnknown) || OpxSameGuid(iid, &IID_IOPXPrimary)) {
      *out = &h.primary_.iface;
    } else if (OpxSameGuid(iid, &IID_IOPXHostRegistry)) {
      *out = &h.registry_.iface;
    } else if (OpxSameGuid(iid, &IID_IOPXHostServices)) {
      *out = &h.services_.iface;
    } else {
      *out = nullptr;
      return OPX_E_NOINTERFACE;
    }
    return OPX_S_OK;
  }
  // The host lives as long as the program: its reference count is kept for form only.
  template <typename T>
  static uint32_t AddRef(T*) {
    // Fixed values: the count never reaches zero and Release never frees anything.
    return 2;
  }
  template <typename T>
  static uint32_t Release(T*) {
    return 1;
  }

  // The lambdas must stay in the field order of IOPXPrimaryVtbl; the entries that ignore their
  // arguments do nothing or return a constant.
  static inline const IOPXPrimaryVtbl kPrimary = {
      Query<IOPXPrimary>,
      AddRef<IOPXPrimary>,
      Release<IOPXPrimary>,
      [](IOPXPrimary*) { return OpxHostVersion; },
      [](IOPXPrimary*) -> int32_t { return -1; },
      [](IOPXPrimary*) {},
      [](IOPXPrimary*) {},
      [](IOPXPrimary* p) {
        ModuleHost& h = Of(p);
        return Guard<OpxText>(h, nullptr, [&] { return NewOpxText(h.post_.IniPath()); });
      },
      [](IOPXPrimary* p, OpxConstText text) {
        ModuleHost& h = Of(p);
        GuardVoid(h, [&] { h.post_.LogForUser(nullptr, OpxTextToString(text)); });
      },
      [](IOPXPrimary* p) { return Of(p).mainWindow_; },
      [](IOPXPrimary*, int32_t, int32_t) {},
      [](IOPXPrimary*, int32_t, int32_t) {},
      [](IOPXPrimary* p, int32_t mode) {
        ModuleHost& h = Of(p);
        std::vector<HWND> windows;
        GuardVoid(h, [&] {
          if (h.game_) windows = h.game_->FindGameWindows(mode);
        });
        // A list is allocated even when there is no game control or the lookup failed, giving an
        // empty list; a null list is passed on unchanged, and the caller frees it.
        OpxWindowList* list = OpxWindowListAlloc(static_cast<int32_t>(windows.size()));
        if (list) std::copy(windows.begin(), windows.end(), list->Handles);
        return list;
      },
      [](IOPXPrimary* p, int32_t, OpxConstText text, int32_t mode, OpxWindow window) {
        ModuleHost& h = Of(p);
        GuardVoid(h, [&] { h.SendChat(OpxTextToString(text), mode, window); });
      },
      [](IOPXPrimary* p, OpxConstText text, int32_t, OpxWindow window) {
        ModuleHost& h = Of(p);
        GuardVoid(h, [&] { h.SendKeys(OpxTextToString(text), window); });
      },
      [](IOPXPrimary* p, OpxConstText text, int32_t mode, OpxWindow window) {
        ModuleHost& h = Of(p);
        GuardVoid(h, [&] { h.SendConsoleCommand(OpxTextToString(text), mode, window); });
      },
      [](IOPXPrimary* p, OpxConstText name, int32_t mode, OpxWindow window) {
        ModuleHost& h = Of(p);
        // -1 both when there is no game control and when the lookup throws.
        return Guard<int32_t>(h, -1, [&] {
          return h.game_ ? h.game_->FindPlayerSlot(OpxTextToString(name), mode, window) : -1;
        });
      },
      [](IOPXPrimary* p, int32_t pid) {
        ModuleHost& h = Of(p);
        // 0 both when there is no game control and when the lookup throws.
        return Guard<uint64_t>(h, 0, [&] { return h.game_ ? h.game_->NetworkLibraryBase(pid) : 0; });
      },
      [](IOPXPrimary* p, OpxConstText id) {
        ModuleHost& h = Of(p);
        // A found module comes back with an added reference that the caller must release.
        return Guard<IOPXModule*>(h, nullptr, [&] { return h.FindModule(OpxTextToString(id)); });
      },
      [](IOPXPrimary* p, OpxUserCallback callback, void* userData, OpxBool connectedOnly, void* data) {
        ModuleHost& h = Of(p);
        GuardVoid(h, [&] { h.ForEachUser(callback, userData, connectedOnly != 0, data); });
      },
  };

  static inline const IOPXHostRegistryVtbl kRegistry = {
      Query<IOPXHostRegistry>,
      AddRef<IOPXHostRegistry>,
      Release<IOPXHostRegistry>,
      [](IOPXHostRegistry* r, IOPXModule* module) {
        ModuleHost& h = Of(r);
        GuardVoid(h, [&] { h.RegisterModule(module); });
      },
  };

  static inline const IOPXHostServicesVtbl kServices = {
      Query<IOPXHostServices>,
      AddRef<IOPXHostServices>,
      Release<IOPXHostServices>,
      [](IOPXHostServices* s, OpxTask task, void* context) {
        ModuleHost& h = Of(s);
        // OPX_E_FAIL when the post throws; AddTimer below answers 0, meaning no timer.
        return Guard<OpxResult>(h, OPX_E_FAIL, [&] { return h.PostToMainThread(task, context); });
      },
      [](IOPXHostServices* s, int32_t interval, OpxTask task, void* context) {
        ModuleHost& h = Of(s);
        return Guard<int32_t>(h, 0, [&] { return h.AddTimer(interval, task, context); });
      },
      [](IOPXHostServices* s, int32_t id) {
        ModuleHost& h = Of(s);
        GuardVoid(h, [&] { h.RemoveTimer(id); });
      },
      [](IOPXHostServices* s, OpxConfigEdit edit, void* context) {
        ModuleHost& h = Of(s);
        return Guard<OpxResult>(h, OPX_E_FAIL, [&] { return h.EditConfig(edit, context); });
      },
  };
};

// Every interface handed to a module points into this object, so it must outlive every module
// call.
ModuleHost::ModuleHost(CommandPost& post)
    : post_(post),
      primary_{{&ModuleHostSlots::kPrimary}, this},
      registry_{{&ModuleHostSlots::kRegistry}, this},
      services_{{&ModuleHostSlots::kServices}, this} {}

// Drops the host's references to every module in reverse registration order.
ModuleHost::~ModuleHost() { ReleaseModules(); }

// ---- loading ----

namespace {
// False when stat fails, so a missing path counts as not writable.
bool WritableByOthers(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}
}  // namespace

std::string ModuleHost::DefaultFolder() {
  std::vector<std::string> folders = platform::LibraryFolders();
  // The first library folder when one exists, otherwise the program's own folder.
  return folders.empty() ? platform::ExecutableDir() : folders.front();
}

void ModuleHost::LoadModules(const std::string& folder) {
  const std::string dir = platform::IncludeTrailingDelimiter(folder);
  const std::string pattern = platform::LibraryFileName("kmx*.dll");
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form leaves a missing or unreadable folder with no entries instead of throwing;
  // names match without case, and directories are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0 && !entry.is_directory(ec)) names.push_back(name);
  }
  // A folder lists its files in no particular order; name order (without case, as the names
  // match) makes the load order repeatable.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = platform::LowerCase(a), lb = platform::LowerCase(b);
    // Example: "kmxB" sorts before "kmxc" by the lowercase form; names equal without case fall
    // back to byte order.
    return la != lb ? la < lb : a < b;
  });
  // Checked once for the folder: when it is writable by group or others, every file in it is
  // refused and each refusal is logged.
  const bool folderWritable = WritableByOthers(platform::ExcludeTrailingDelimiter(dir));
  for (const auto& name : names) {
    std::string path = dir + name;
    std::string refusal;
    if (folderWritable) {
      refusal = "The module folder is writable by group or others.";
    } else if (WritableByOthers(path)) {
      refusal = "The file is writable by group or others.";
    }
    LoadModule(path, refusal);
  }
  // From here on RegisterModule refuses, even for modules that load later.
  fixed_ = true;
}

// Each file is logged once for its version, unless it was refused or could not be opened; the
// entry point runs only when the symbol was found.
void ModuleHost::LoadModule(const std::string& path, const std::string& refusal) {
  // The log entries keep one line each: prefix, path and message separated by blanks.
  if (!refusal.empty()) {
    post_.LogForUser(nullptr, "Unable to load external tool: " + path + " " + refusal);
    return;
  }
  platform::Library library;
  try {
    library = platform::Library(path);
  } catch (const platform::LibraryError& e) {
    post_.LogForUser(nullptr, "Unable to load external tool: " + path + " " + e.SystemMessage());
    return;
  }
  OpxInit20Proc init = nullptr;
  try {
    // Without the entry point the library is unloaded and init stays null; the version line is
    // still logged and the return below skips the call.
    init = reinterpret_cast<OpxInit20Proc>(library.RequireSymbol(OPX_INIT_PROC_NAME));
  } catch (const platform::LibraryError& e) {
    post_.LogForUser(nullptr, "Unable to locate external initialization procedure: " + path + " " + e.SystemMessage());
    try {
      library.Unload();
    } catch (const std::exception& u) {
      post_.LogForUser(nullptr, std::string("ERROR: ") + u.what());
    }
  }
  std::string version;
  try {
    TVtlVersionInfo info;
    info.SetFileName(path);
    version = info.StringValue("FileVersion");
  } catch (const std::exception&) {
    version.clear();
  }
  // Any failure to read version data leaves this placeholder text.
  if (version.empty()) version = "No version information found.";
  post_.LogForUser(nullptr, "EXTENSION: " + std::filesystem::path(path).filename().string() + ", " + version);
  if (!init) return;
  // Once its entry point has run, a module's code may be anywhere (threads, callbacks): it stays
  // loaded for good.
  library.Release();
  try {
    // The entry point's return value is ignored; whatever it throws is logged with the path, and
    // loading goes on with the next file.
    init(Primary());
  } catch (const std::exception& e) {
    post_.LogForUser(nullptr, "External tool generated error: " + path + " " + e.what());
  } catch (...) {
    post_.LogForUser(nullptr, "External tool generated error: " + path + " Unknown error.");
  }
}

// After this call the list is fixed and every extended command the server receives is passed
// through HandleExtended.
void ModuleHost::AttachTo(CommandServer& server) {
  server_ = &server;
  fixed_ = true;
  server.AddExtendedHandler([this](int32_t number, const std::string& data, const TUserInfo& user,
                                   std::string& answer) { return HandleExtended(number, data, user, answer); });
}

void ModuleHost::ReleaseModules() {
  std::vector<IOPXModule*> modules;
  // Emptied first, so lookups during a module's Release no longer see released modules; each
  // Release is guarded, so one failing module does not stop the rest.
  modules.swap(modules_);
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    IOPXModule* m = *it;
    ModuleHostSlots::GuardVoid(*this, [&] { m->Vtbl->Release(m); });
  }
}

// ---- module registry and lookups ----

void ModuleHost::RegisterModule(IOPXModule* module) {
  // A null module is ignored.
  if (!module) return;
  if (fixed_) {
    // Connection threads read the list without a lock once the listeners run.
    post_.LogForUser(nullptr, "ERROR: A module can only register while the modules load.");
    return;
  }
  // The host's own reference, dropped in ReleaseModules.
  module->Vtbl->AddRef(module);
  modules_.push_back(module);
}

IOPXModule* ModuleHost::FindModule(const std::string& moduleId) {
  // Compared without case; the first match in registration order wins.
  const std::string wanted = platform::LowerCase(moduleId);
  for (IOPXModule* m : modules_) {
    if (platform::LowerCase(OpxModuleId(m)) == wanted) {
      m->Vtbl->AddRef(m);
      return m;
    }
  }
  return nullptr;
}

// The callback runs synchronously, once per user, before this returns; a null callback is ignored.
void ModuleHost::ForEachUser(OpxUserCallback callback, void* userData, bool connectedOnly, void* data) {
  if (!callback) return;
  auto call = [&](const TUserInfo& user) {
    HostUserInfo info{{&kUserInfoSlots}, &user};
    callback(userData, &info.iface, data);
  };
  if (connectedOnly) {
    // Without an attached server no user counts as connected, so the callback never runs.
    if (!server_) return;
    for (const TUserInfo& user : server_->LoggedInUsers()) call(user);
    return;
  }
  for (const TUserInfo& entry : post_.Users()) {
    TUserInfo fresh = post_.LookupUser(entry.Name);  // a fresh lookup per user, gone after its call
    call(fresh);
  }
}

// Modules without IOPXModuleCommands are skipped. Bytes written by a module that does not set
// handled are dropped, and an exception from a module is not caught here but passes to the caller.
bool ModuleHost::HandleExtended(int32_t number, const std::string& data, const TUserInfo& user, std::string& answer) {
  for (IOPXModule* m : modules_) {
    auto* commands = OpxQuery<IOPXModuleCommands>(m, IID_IOPXModuleCommands);
    if (!commands) continue;
    struct Releaser {
      IOPXModuleCommands* c;
      ~Releaser() { c->Vtbl->Release(reinterpret_cast<IOPXModule*>(c)); }
    } releaser{commands};
    std::string bytes;
    HostStream stream{{&kStreamSlots}, &bytes};
    HostUserInfo info{{&kUserInfoSlots}, &user};
    OpxBool handled = OPX_FALSE;
    commands->Vtbl->HandleExtendedCommand(reinterpret_cast<IOPXModule*>(commands), number, data.data(),
                                          static_cast<int32_t>(data.size()), &info.iface, &stream.iface, &handled);
    if (handled) {
      answer = std::move(bytes);
      return true;
    }
  }
  return false;
}

// ---- game servers ----

template <typename F>
void ModuleHost::WithBusyFlag(F&& run) {
  // As the cycle action: wait until no command drives a game window, then hold the flag, so a
  // module's text cannot interleave with a command's keys.
  const int32_t poll = std::max(1, game_->Scaled(game_wait::kBusyPoll));
  while (!post_.Busy().TryAcquire()) game_->Desk().Sleep(poll);
  // Frees the busy flag however run ends, including by an exception.
  struct Release {
    BusyFlag& flag;
    ~Release() { flag.Release(); }
  } release{post_.Busy()};
  run();
}

// Does nothing without game control; the mode argument is ignored.
void ModuleHost::SendChat(const std::string& text, int32_t, uint32_t window) {
  if (!game_) return;
  WithBusyFlag([&] { game_->ChatToAll(text, window); });
}

void ModuleHost::SendKeys(const std::string& text, uint32_t window) {
  if (!game_) return;
  WithBusyFlag([&] { game_->TypeKeys(text, window); });
}

void ModuleHost::SendConsoleCommand(const std::string& text, int32_t gameMode, uint32_t window) {
  if (!game_) return;
  WithBusyFlag([&] { game_->ConsoleCommand(text, gameMode, window, true); });
}

// ---- our services ----

OpxResult ModuleHost::PostToMainThread(OpxTask task, void* context) {
  // OPX_E_FAIL for a null task or when no main-thread poster is set; the wrapped task logs a
  // module's exception instead of passing it to the loop.
  if (!task || !mainThread_.post) return OPX_E_FAIL;
  mainThread_.post([this, task, context] { ModuleHostSlots::GuardVoid(*this, [&] { task(context); }); });
  return OPX_S_OK;
}

int32_t ModuleHost::AddTimer(int32_t intervalMs, OpxTask task, void* context) {
  // 0 means no timer: a null task, an interval of 0 or less, or no timer callback.
  if (!task || intervalMs <= 0 || !mainThread_.addTimer) return 0;
  return mainThread_.addTimer(intervalMs,
                              [this, task, context] { ModuleHostSlots::GuardVoid(*this, [&] { task(context); }); });
}

void ModuleHost::RemoveTimer(int32_t id) {
  // Ids of 0 or less are ignored, so removing the 0 from a failed AddTimer is harmless.
  if (mainThread_.removeTimer && id > 0) mainThread_.removeTimer(id);
}

OpxResult ModuleHost::EditConfig(OpxConfigEdit edit, void* context) {
  if (!edit) return OPX_E_FAIL;
  // A nested edit on the same thread would try to take the configuration lock it already holds; it
  // is refused and logged instead.
  if (tEditingConfig) {
    post_.LogForUser(nullptr, "ERROR: A configuration edit cannot start inside another.");
    return OPX_E_FAIL;
  }
  // Locked before the flag is set, so the flag only ever marks the thread that holds the lock.
  std::lock_guard lock(post_.ConfigMutex());
  tEditingConfig = true;
  // Clears the flag on every exit, including an exception from the edit.
  struct Reset {
    ~Reset() { tEditingConfig = false; }
  } reset;
  // The edit works on a copy that replaces the file only when the whole edit succeeded.
  const std::string copy = post_.IniPath() + ".edit";
  // Deletes the copy on every exit; after a successful rename there is nothing left to delete, and
  // the error is ignored.
  struct RemoveCopy {
    const std::string& path;
    ~RemoveCopy() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } removeCopy{copy};
  // A stale copy left from an earlier edit is removed; this call throws on failure, which Guard
  // turns into OPX_E_FAIL.
  std::filesystem::remove(copy);
  // When commandpost.ini does not exist yet, no copy is written first.
  if (platform::FileExists(post_.IniPath())) platform::WriteFileAtomic(copy, platform::ReadFileBytes(post_.IniPath()));
  platform::IniFile ini(copy);
  HostConfigFile file{{&kConfigSlots}, &ini, false};
  edit(context, &file.iface);
  // Example: an edit that only reads leaves changed false, so commandpost.ini is untouched and the
  // copy is deleted; after a write, the rename replaces the file in one step.
  if (file.changed && platform::FileExists(copy)) std::filesystem::rename(copy, post_.IniPath());
  // OK even when the edit changed nothing.
  return OPX_S_OK;
}

}  // namespace rp
