// kmxExample: a complete plug-in module in one file. It shows the entry point's four steps, its
// identity texts, what a module may do at start (log, read and write its own ini section, find
// itself through the host, add a page), a main-thread timer, extended commands (echo, game walk,
// say, user walk) and a clean stop. Copy it to start a new module.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "commandpost/kmxExample/example_commands.h"
#include "shared/opx_base_tool.h"
#include "shared/opx_interface.h"
#include "shared/opx_support.h"

#ifdef EXAMPLE_WITH_PAGE
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "shared/opx_page.h"
#endif

#ifndef EXAMPLE_MODULE_ID
#define EXAMPLE_MODULE_ID "Rallypoint.Example"
#endif

namespace rp::example {
namespace {

constexpr const char* kSection = "Example";
constexpr int32_t kTimerMs = 200;

int32_t ReadInt32(const void* data, int32_t length, int32_t offset) {
  int32_t v = 0;
  if (offset + 4 <= length) std::memcpy(&v, static_cast<const char*>(data) + offset, 4);
  return v;
}

std::string Answer(const std::string& text) {
  auto n = static_cast<int32_t>(text.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  return out + text;
}

// A [Example] value read and the start counter written back in one read-change-write of
// commandpost.ini under the host's configuration lock.
struct StartConfig {
  std::string greeting;
  int32_t starts = 0;
};

void EditStartConfig(void* context, IOPXConfigFile* ini) {
  auto* cfg = static_cast<StartConfig*>(context);
  OpxTextPtr section = MakeOpxText(kSection), greeting = MakeOpxText("Greeting"), starts = MakeOpxText("Starts");
  OpxTextPtr hello = MakeOpxText("Hello"), zero = MakeOpxText("0");
  cfg->greeting = TakeOpxText(ini->Vtbl->ReadString(ini, section.get(), greeting.get(), hello.get()));
  std::string count = TakeOpxText(ini->Vtbl->ReadString(ini, section.get(), starts.get(), zero.get()));
  cfg->starts = std::atoi(count.c_str()) + 1;
  OpxTextPtr value = MakeOpxText(std::to_string(cfg->starts));
  ini->Vtbl->WriteString(ini, section.get(), starts.get(), value.get());
}

class TExampleTool : public TBaseOpxTool {
 public:
  explicit TExampleTool(IOPXPrimary* host)
      : TBaseOpxTool(host, "1.0.0.1", "Example", EXAMPLE_MODULE_ID, "Shows what a module can do", "Rallypoint") {
    services_ = OpxQuery<IOPXHostServices>(host, IID_IOPXHostServices);
  }

  ~TExampleTool() override {
    // The last Release: stop the timer first, so it cannot run into a half-destroyed object.
    if (services_) {
      if (timer_) services_->Vtbl->RemoveTimer(services_, timer_);
      services_->Vtbl->Release(services_);
    }
    OpxLog(Host(), "Example: stopped after " + std::to_string(ticks_.load()) + " timer runs.");
  }

  // Runs once the module is registered (it finds itself through the host).
  void Start() {
    IOPXPrimary* host = Host();
    OpxLog(host, "Example: host version " + std::to_string(host->Vtbl->GetHostVersion(host)) + ", configuration " +
                     OpxConfigFileName(host));
    if (services_) {
      StartConfig cfg;
      if (services_->Vtbl->EditConfig(services_, EditStartConfig, &cfg) == OPX_S_OK) {
        OpxLog(host, "Example: greeting \"" + cfg.greeting + "\", start " + std::to_string(cfg.starts));
      }
      timer_ = services_->Vtbl->AddTimer(services_, kTimerMs, &TExampleTool::Tick, this);
      services_->Vtbl->PostToMainThread(
          services_, [](void* self) { OpxLog(static_cast<TExampleTool*>(self)->Host(), "Example: main thread runs"); },
          this);
    }
    // Module ids are compared without case.
    std::string other;
    for (char c : GetModuleId()) other += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
    OpxTextPtr wanted = MakeOpxText(other);
    if (IOPXModule* found = host->Vtbl->FindModule(host, wanted.get())) {
      OpxLog(host, "Example: FindModule(" + other + ") gives " + OpxModuleId(found));
      found->Vtbl->Release(found);
    }
    BuildPage();
  }

  void HandleExtendedCommand(int32_t number, const void* data, int32_t length, IOPXUserInfo* user,
                             IOPXStream* reply, bool& handled) override {
    // Called from many connection threads at once: only local state and the host's calls here.
    switch (number) {
      case cmdExampleEcho: {
        std::string bytes(static_cast<const char*>(data), static_cast<size_t>(length));
        std::string reversed(bytes.rbegin(), bytes.rend());
        OpxWrite(reply, Answer(GetModuleId() + "\n" + OpxUserName(user) + "\n" + std::to_string(OpxUserLevel(user)) +
                               "\n" + OpxUserRemoteAddress(user) + "\n" + reversed));
        break;
      }
      case cmdExampleGameWalk: {
        IOPXPrimary* host = Host();
        int32_t mode = ReadInt32(data, length, 0);
        int32_t pid = ReadInt32(data, length, 4);
        OpxTextPtr name = MakeOpxText(length > 8 ? std::string(static_cast<const char*>(data) + 8, length - 8) : "");
        std::string text;
        OpxWindowList* windows = host->Vtbl->FindGameWindows(host, mode);
        for (int32_t i = 0; windows && i < windows->Count; ++i) {
          OpxWindow w = windows->Handles[i];
          text += "window " + std::to_string(w) + " slot " +
                  std::to_string(host->Vtbl->FindPlayerSlot(host, name.get(), mode, w)) + "\n";
        }
        OpxWindowListFree(windows);  // the host allocated it, the caller frees it
        char base[32];
        std::snprintf(base, sizeof base, "%llx",
                      static_cast<unsigned long long>(host->Vtbl->GetNetworkLibraryBase(host, pid)));
        OpxWrite(reply, Answer(text + "base " + base));
        break;
      }
      case cmdExampleSay: {
        IOPXPrimary* host = Host();
        int32_t mode = ReadInt32(data, length, 0);
        std::string said = length > 4 ? std::string(static_cast<const char*>(data) + 4, length - 4) : "";
        std::vector<OpxWindow> windows = OpxFindGameWindows(host, mode);
        if (windows.empty()) {
          OpxWrite(reply, Answer("no game server"));
          break;
        }
        OpxTextPtr text = MakeOpxText(said);
        host->Vtbl->SendChat(host, 0, text.get(), mode, windows.front());
        OpxWrite(reply, Answer("said in window " + std::to_string(windows.front())));
        break;
      }
      case cmdExampleUserWalk: {
        IOPXPrimary* host = Host();
        std::string connected, all;
        OpxUserCallback collect = [](void* names, IOPXUserInfo* u, void*) {
          *static_cast<std::string*>(names) += OpxUserName(u) + ",";
        };
        host->Vtbl->ForEachUser(host, collect, &connected, OPX_TRUE, nullptr);
        host->Vtbl->ForEachUser(host, collect, &all, OPX_FALSE, nullptr);
        OpxWrite(reply, Answer("connected:" + connected + "\nall:" + all));
        break;
      }
      case cmdExampleFail:
        throw std::runtime_error("Example failure on request.");
      default:
        return;  // not ours: handled stays false and the next module is asked
    }
    handled = true;
  }

 private:
  static void Tick(void* self) {
    auto* tool = static_cast<TExampleTool*>(self);
    int n = ++tool->ticks_;
#ifdef EXAMPLE_WITH_PAGE
    if (tool->status_) tool->status_->setText(QString("Timer runs: %1").arg(n));
#else
    (void)n;
#endif
  }

  void BuildPage() {
#ifdef EXAMPLE_WITH_PAGE
    // Headless, the host has no main window and the module works without its page.
    QWidget* page = AddOpxPage(Host(), "tsExample", "Example");
    if (!page) return;
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(QString::fromLatin1("<b>%1</b> %2 by %3")
                                 .arg(QString::fromStdString(GetDisplayName()), QString::fromStdString(GetModuleVersion()),
                                      QString::fromStdString(GetVendor())),
                             page);
    title->setObjectName("lExampleTitle");
    auto* id = new QLabel("Module id: " + QString::fromStdString(GetModuleId()), page);
    status_ = new QLabel("Timer runs: 0", page);
    status_->setObjectName("lExampleStatus");
    layout->addWidget(title);
    layout->addWidget(id);
    layout->addWidget(status_);
    layout->addStretch(1);
#endif
  }

  IOPXHostServices* services_ = nullptr;
  int32_t timer_ = 0;
  std::atomic<int> ticks_{0};
#ifdef EXAMPLE_WITH_PAGE
  QPointer<QLabel> status_;  // the page belongs to the window and may go first
#endif
};

}  // namespace
}  // namespace rp::example

// The entry point: take a reference to the host, create the module object, register it, return -1.
// An exception here is not caught: the host catches and logs it.
OPX_EXPORT int32_t OpxInit20(IOPXPrimary* host) {
  host->Vtbl->AddRef(host);  // the module's own reference, kept for the life of the process
  auto* tool = new rp::example::TExampleTool(host);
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
