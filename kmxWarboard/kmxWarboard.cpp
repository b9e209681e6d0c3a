// kmxWarboard: the campaign and stats module of commandpost. TCampaignManagerTool carries the
// module's identity and runs the campaign manager with the host's services: its log, the main
// thread (the monitors' changes and game ends run there), commandpost.ini's [Campaign] settings
// under the host's configuration lock, and, in window mode, the page "Campaign". Files the
// manager keeps beside commandpost live in the folder of commandpost.ini.
#include <memory>
#include <string>

#include "kmxWarboard/unitCampaignManager.h"
#include "kmxWarboard/unitScoreProcessor.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "shared/opx_base_tool.h"
#include "shared/opx_interface.h"
#include "shared/opx_support.h"

#ifdef WARBOARD_WITH_PAGE
#include <QMainWindow>
#include <QPointer>
#include <QTabWidget>

#include "kmxWarboard/ui/frameCampaignManager.h"
#endif

namespace rp {
namespace {

constexpr const char* kSettingsSection = "Campaign";

// The manager's surroundings through the host's interfaces.
class TModuleCampaignHost : public ICampaignHost {
 public:
  TModuleCampaignHost(IOPXPrimary* host, IOPXHostServices* services) : host_(host), services_(services) {}

  void Log(const std::string& text) override { OpxLog(host_, text); }

  void PostToMainThread(std::function<void()> task) override {
    if (!services_) return;
    auto* copy = new std::function<void()>(std::move(task));
    OpxTask run = [](void* context) {
      std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(context));
      (*t)();
    };
    if (services_->Vtbl->PostToMainThread(services_, run, copy) != OPX_S_OK) delete copy;
  }

  void ReadSettings(int32_t& enabled, std::string& defaultCampaign) override {
    // The file is only ever replaced whole, so a read needs no lock.
    platform::IniFile ini(OpxConfigFileName(host_));
    enabled = ini.ReadInteger(kSettingsSection, "Enabled", 0);
    defaultCampaign = ini.ReadString(kSettingsSection, "Default", kDefaultCampaignFile);
  }

  void WriteSettings(int32_t enabled, const std::string& defaultCampaign) override {
    if (!services_) throw ECampaignError("The host offers no configuration edits.");
    struct Values {
      int32_t enabled;
      std::string file;
    } values{enabled, defaultCampaign};
    OpxConfigEdit edit = [](void* context, IOPXConfigFile* ini) {
      auto* v = static_cast<Values*>(context);
      OpxTextPtr section = MakeOpxText(kSettingsSection), enabledKey = MakeOpxText("Enabled"),
                 defaultKey = MakeOpxText("Default"), enabledValue = MakeOpxText(std::to_string(v->enabled)),
                 fileValue = MakeOpxText(v->file);
      ini->Vtbl->WriteString(ini, section.get(), enabledKey.get(), enabledValue.get());
      ini->Vtbl->WriteString(ini, section.get(), defaultKey.get(), fileValue.get());
    };
    if (services_->Vtbl->EditConfig(services_, edit, &values) != OPX_S_OK)
      throw ECampaignError("Unable to write the campaign settings into " + OpxConfigFileName(host_) + ".");
  }

 private:
  IOPXPrimary* host_;
  IOPXHostServices* services_;
};

// Headless there is nobody to ask: questions are answered No, texts go to the log.
class THeadlessPrompt : public ICampaignPrompt {
 public:
  explicit THeadlessPrompt(IOPXPrimary* host) : host_(host) {}
  bool Confirm(const std::string& question) override {
    OpxLog(host_, "CAMPAIGN: " + question + " No");
    return false;
  }
  bool AskText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowError(const std::string& text) override { OpxLog(host_, "ERROR: " + text); }
  void ShowMessage(const std::string& text) override { OpxLog(host_, "CAMPAIGN: " + text); }
  std::vector<std::string> ChooseOpenFiles(const std::string&, const std::string&, const std::string&, bool) override {
    return {};
  }
  std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }

 private:
  IOPXPrimary* host_;
};

class TCampaignManagerTool : public TBaseOpxTool {
 public:
  explicit TCampaignManagerTool(IOPXPrimary* host)
      : TBaseOpxTool(host, "3.0.0.3000", "Campaign and Stats Manager", "Vantrel.CampaignManager",
                     "Campaign and Stats Manager", "Vantrel"),
        services_(OpxQuery<IOPXHostServices>(host, IID_IOPXHostServices)),
        campaignHost_(host, services_),
        headlessPrompt_(host) {}

  ~TCampaignManagerTool() override {
    // The last Release: the monitors stop and the score processor's run ends before the module goes.
#ifdef WARBOARD_WITH_PAGE
    if (frame_) frame_->Detach();
#endif
    manager_.reset();
    TStatsProcessThread::WaitFor();
    if (services_) services_->Vtbl->Release(services_);
  }

  // Page start: the page when there is a main window, then the campaign and its monitors.
  void Start() {
    const std::string folder = platform::DirectoryOf(OpxConfigFileName(Host()));
    ICampaignPrompt* prompt = &headlessPrompt_;
#ifdef WARBOARD_WITH_PAGE
    QTabWidget* pages = nullptr;
    if (auto* window = static_cast<QMainWindow*>(Host()->Vtbl->GetMainWindow(Host()))) {
      pages = window->findChild<QTabWidget*>("pcPages");
      if (pages) {
        frame_ = new TCampaignManagerFrame(window);
        prompt = frame_->Prompt();
      }
    }
#endif
    manager_ = std::make_unique<TCampaignManager>(folder, campaignHost_, *prompt);
#ifdef WARBOARD_WITH_PAGE
    if (frame_) {
      auto* page = new QWidget(pages->window());  // owned by the main window, as the page control's pages are
      page->setObjectName("tsCampaignManager");
      frame_->setParent(page);
      frame_->PlaceInto(page);
      pages->addTab(page, "Campaign");
      frame_->Attach(manager_.get());
    }
#endif
    manager_->Start();
  }

 private:
  IOPXHostServices* services_;
  TModuleCampaignHost campaignHost_;
  THeadlessPrompt headlessPrompt_;
  std::unique_ptr<TCampaignManager> manager_;
#ifdef WARBOARD_WITH_PAGE
  QPointer<TCampaignManagerFrame> frame_;  // the window may go before the module
#endif
};

}  // namespace
}  // namespace rp

// The entry point: take a reference to the host, create the module object, register it, return -1.
OPX_EXPORT int32_t OpxInit20(IOPXPrimary* host) {
  host->Vtbl->AddRef(host);  // kept for the life of the process
  auto* tool = new rp::TCampaignManagerTool(host);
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
