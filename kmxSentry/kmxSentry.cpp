// kmxSentry: the cheat-blocker-only gate as a plug-in module of commandpost. The module object
// TCBOnlyServerTool owns the gate and answers what the gate needs through the host's slots and
// services; with a main window it adds the "CB Only" page.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kmxSentry/corewire_players.h"
#include "kmxSentry/unitCheatBlockerOnly.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "shared/opx_base_tool.h"
#include "shared/opx_interface.h"
#include "shared/opx_support.h"

#ifdef SENTRY_WITH_PAGE
#include <QMainWindow>
#include <QPointer>
#include <QTabWidget>

#include "kmxSentry/ui/frameCBOnlyModule.h"
#endif

namespace rp::sentry {
namespace {

// The gate's host: commandpost's slots and services, the desktop and the game processes.
class TOpxSentryHost : public ISentryHost {
 public:
  explicit TOpxSentryHost(IOPXPrimary* host) : host_(host) {
    services_ = OpxQuery<IOPXHostServices>(host, IID_IOPXHostServices);
  }
  ~TOpxSentryHost() override {
    std::lock_guard lock(timerMutex_);
    for (auto& [id, task] : timers_)
      if (services_) services_->Vtbl->RemoveTimer(services_, id);
    timers_.clear();
    if (services_) services_->Vtbl->Release(services_);
  }

  void Log(const std::string& line) override { OpxLog(host_, line); }
  std::vector<uint32_t> FindGameWindows(int32_t mode) override { return OpxFindGameWindows(host_, mode); }
  TSentryGame ReadGame(uint32_t window) override {
    platform::Desktop desk;
    return ReadCorewireGame(desk.GetWindowProcessId(window));
  }
  bool DemServerRunning() override {
    platform::Desktop desk;
    return desk.FindWindow("", "DEM Server") != 0;
  }
  void SendChat(const std::string& text, int32_t mode, uint32_t window) override {
    OpxTextPtr t = MakeOpxText(text);
    host_->Vtbl->SendChat(host_, 0, t.get(), mode, window);
  }
  void SendConsoleCommand(const std::string& text, int32_t mode, uint32_t window) override {
    OpxTextPtr t = MakeOpxText(text);
    host_->Vtbl->SendConsoleCommand(host_, t.get(), mode, window);
  }
  int32_t FindPlayerSlot(const std::string& name, int32_t mode, uint32_t window) override {
    OpxTextPtr t = MakeOpxText(name);
    return host_->Vtbl->FindPlayerSlot(host_, t.get(), mode, window);
  }

  std::vector<std::string> ReadConfig(const std::vector<TConfigKey>& keys) override {
    struct Read {
      const std::vector<TConfigKey>* keys;
      std::vector<std::string> values;
    } read{&keys, {}};
    OpxConfigEdit edit = [](void* context, IOPXConfigFile* ini) {
      auto* r = static_cast<Read*>(context);
      for (const auto& k : *r->keys) {
        OpxTextPtr s = MakeOpxText(k.section), key = MakeOpxText(k.key), fallback = MakeOpxText(k.fallback);
        r->values.push_back(TakeOpxText(ini->Vtbl->ReadString(ini, s.get(), key.get(), fallback.get())));
      }
    };
    if (!services_ || services_->Vtbl->EditConfig(services_, edit, &read) != OPX_S_OK || read.values.size() != keys.size()) {
      read.values.clear();
      for (const auto& k : keys) read.values.push_back(k.fallback);
    }
    return read.values;
  }
  bool WriteConfig(const std::vector<TConfigValue>& values) override {
    OpxConfigEdit edit = [](void* context, IOPXConfigFile* ini) {
      for (const auto& v : *static_cast<const std::vector<TConfigValue>*>(context)) {
        OpxTextPtr s = MakeOpxText(v.section), key = MakeOpxText(v.key), value = MakeOpxText(v.value);
        ini->Vtbl->WriteString(ini, s.get(), key.get(), value.get());
      }
    };
    return services_ &&
           services_->Vtbl->EditConfig(services_, edit, const_cast<std::vector<TConfigValue>*>(&values)) == OPX_S_OK;
  }

  int32_t AddTimer(int32_t intervalMs, std::function<void()> task) override {
    if (!services_) return 0;
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    int32_t id = services_->Vtbl->AddTimer(
        services_, intervalMs, [](void* f) { (*static_cast<std::function<void()>*>(f))(); }, owned.get());
    if (id > 0) {
      std::lock_guard lock(timerMutex_);
      timers_[id] = std::move(owned);
    }
    return id;
  }
  void RemoveTimer(int32_t id) override {
    if (services_) services_->Vtbl->RemoveTimer(services_, id);
    std::lock_guard lock(timerMutex_);
    timers_.erase(id);
  }
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::time_t UtcNow() override { return std::time(nullptr); }

 private:
  IOPXPrimary* host_;
  IOPXHostServices* services_ = nullptr;
  std::mutex timerMutex_;
  std::map<int32_t, std::unique_ptr<std::function<void()>>> timers_;
};

class TCBOnlyServerTool : public TBaseOpxTool {
 public:
  explicit TCBOnlyServerTool(IOPXPrimary* host)
      : TBaseOpxTool(host, "3.0.0.3000", "CB Only", "Vantrel.CheatBlockerOnly", "Monitors games and permits only CB users",
                     "Vantrel"),
        sentryHost_(host) {}

  ~TCBOnlyServerTool() override {
#ifdef SENTRY_WITH_PAGE
    if (frame_) frame_->Detach();  // the window may outlive the module
#endif
    gate_.reset();  // stops the timer and the listener before the host goes
  }

  // The page set-up: the gate's files live beside commandpost.ini.
  void Start() {
    std::string folder = platform::DirectoryOf(OpxConfigFileName(Host()));
    gate_ = std::make_unique<TCheatBlockerOnlyGate>(sentryHost_, TSentryOptions::FromEnvironment(folder));
    gate_->Initialise();
    gate_->LoadSettings();
    BuildPage();
    gate_->SwitchOn(gate_->Settings().enabled);
  }

 private:
  void BuildPage() {
#ifdef SENTRY_WITH_PAGE
    // Headless, the host has no main window and the gate runs on its settings alone.
    auto* window = static_cast<QMainWindow*>(Host()->Vtbl->GetMainWindow(Host()));
    if (!window) return;
    auto* pages = window->findChild<QTabWidget*>("pcPages");
    if (!pages) return;
    auto* page = new QWidget(window);
    page->setObjectName("tsCBOnly");
    frame_ = new TCBOnlyModuleFrame(*gate_, page);
    pages->addTab(page, "CB Only");
#endif
  }

  TOpxSentryHost sentryHost_;
  std::unique_ptr<TCheatBlockerOnlyGate> gate_;
#ifdef SENTRY_WITH_PAGE
  QPointer<TCBOnlyModuleFrame> frame_;
#endif
};

}  // namespace
}  // namespace rp::sentry

// The entry point: take a reference to the host, create the module object, register it, build its
// page and switch the gate on, return -1. An exception here is not caught: the host logs it.
OPX_EXPORT int32_t OpxInit20(IOPXPrimary* host) {
  host->Vtbl->AddRef(host);  // kept for the life of the process
  auto* tool = new rp::sentry::TCBOnlyServerTool(host);
  try {
    rp::RegisterOpxModule(host, tool);
    tool->Start();
  } catch (...) {
    tool->Release();
    throw;
  }
  tool->Release();  // the host's list keeps the module alive now
  return -1;
}
