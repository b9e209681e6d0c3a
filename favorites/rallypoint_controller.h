#pragma once
// The favorites window's state and actions without a window: the game, the settings, the shown
// list and its rows, the watch list, refresh and auto-refresh with its pending counter, received
// links, the property bag and the tools (IPadPrimary). The Qt form shows this and forwards the
// user's actions; tests drive it directly. Everything runs on the thread that owns it except the
// refresh queries, which run on a worker and hand their result back through the post function.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "favorites/favorites_store.h"
#include "favorites/rallypoint_rules.h"
#include "favorites/unitZarnPadIntegrationIntf.h"

namespace rp {

// What the controller tells its view.
class IRallypointView {
 public:
  virtual ~IRallypointView() = default;
  virtual void ListNamesChanged() {}
  virtual void RowsChanged() {}
  virtual void RefreshBusy(bool /*busy*/) {}
  // A watched server has a free slot: the view plays "join.wav", asks for attention and joins.
  virtual void WatchFired(const TServerRow& /*row*/) {}
  // A link was queued (from the network or a drop): the view posts WM_USER+1 to itself.
  virtual void LinkQueued() {}
  // The refresh timer's interval or state changed.
  virtual void RefreshTimerChanged() {}
};

// The locator's and the community login's results (filled by the locator of the next issue).
struct TLocatorInfo {
  std::string communityHost, browsePath, versionPath, aboutPath, downloadUrl, configDownloadUrl;
  int32_t latestBuild = 0;
  bool updateAvailable = false;
  std::string chatServer, chatPassword, defaultBrandingUrl;
  int32_t userId = -1, sessionId = 0;
  std::string passcode, displayName, homePage, homeForum;
  uint64_t serviceProxy = 0;
};

// Tools registered by plug-ins, asked in registration order.
class TToolRegistry {
 public:
  void Register(IPadTool* tool) { tools_.push_back(tool); }
  const std::vector<IPadTool*>& Tools() const { return tools_; }
  // Drops the tools registered after the first `count` (a plug-in whose init failed).
  void Truncate(size_t count) { if (count < tools_.size()) tools_.resize(count); }
  // Any refusal stops (before) or keeps the client open (after); every tool is asked.
  bool BeforeJoin(IPadPrimary* primary, const std::string& nk) const;
  bool AfterJoin(IPadPrimary* primary, const std::string& nk) const;
  bool BeforeStart(IPadPrimary* primary) const;
  bool AfterStart(IPadPrimary* primary) const;
  void SettingsChanged(IPadPrimary* primary) const;
  // A tool's text (key, caption, hint), freed by the tool.
  static std::string Text(IPadTool* tool, char* (*IPadToolVtbl::*slot)(IPadTool*));

 private:
  std::vector<IPadTool*> tools_;
};

class TRallypointController {
 public:
  using PostFn = std::function<void(std::function<void()>)>;

  TRallypointController(int32_t gameIndex, std::string favoritesPath, IPrompt& prompt, PostFn post);
  ~TRallypointController();
  TRallypointController(const TRallypointController&) = delete;
  TRallypointController& operator=(const TRallypointController&) = delete;

  void SetView(IRallypointView* view) { view_ = view; }
  // The decorated-name editor behind IPadPrimary::EditPlayerName (the window sets it): true and the
  // new name when the user pressed OK.
  std::function<bool(const std::string& text, std::string& result)> nameEditor;
  int32_t GameIndex() const { return gameIndex_; }
  TFavoritesStore& Store() { return store_; }
  IPrompt& Prompt() { return prompt_; }

  // The form's show: the file made when missing, the settings read, the lists loaded and the first
  // one shown.
  void Load();
  // Settings from the file, the lobby host override, the tools told, the refresh timer set.
  void ReadSettings();
  const TFavoritesSettings& Settings() const { return settings_; }

  // --- Lists and rows -----------------------------------------------------------------------------
  const std::vector<std::string>& ListNames() const { return listNames_; }
  const std::string& CurrentList() const { return currentList_; }
  void LoadListNames();
  void SelectList(const std::string& name);
  // Reloads the rows from the file, keeps the sort and the selection, and runs the watch.
  void Reload();
  const std::vector<TServerRow>& Rows() const { return rows_; }
  int SelectedIndex() const { return selected_; }
  void Select(int index);
  const TServerRow* SelectedRow() const;
  // Selects the row of this nk, else the last row.
  void SelectNk(const std::string& nk);
  void SortBy(int column, bool descending);

  // --- Refresh ------------------------------------------------------------------------------------
  // Queries the shown list on a worker; the rows change when it is done. False when one runs.
  bool Refresh();
  bool RefreshRunning() const { return refreshing_; }
  // Waits for a running refresh (tests, closing).
  void WaitForRefresh();
  // One server and its cheat-blocker module, as a double-click on the row does; on a worker.
  void RefreshRow(int index);
  // Auto-refresh: each timer tick adds to the pending counter; its message runs a refresh only
  // when it brings the counter to 0, the timer is on and the list is not empty.
  void AutoRefreshTick() { ++pendingRefresh_; }
  void OnAutoRefreshMessage();
  int PendingRefresh() const { return pendingRefresh_; }
  bool RefreshTimerEnabled() const { return settings_.autoRefreshEnabled && suspended_ == 0; }
  int RefreshIntervalMs() const;
  // User operations hold the timer; resuming clears the pending counter.
  void SuspendRefresh();
  void ResumeRefresh();

  // --- Watch list ---------------------------------------------------------------------------------
  // The check box of a row: false when the row is not full (it cannot be watched).
  bool SetWatched(const std::string& nk, bool watched);
  const TWatchList& Watch() const { return watch_; }

  // --- Links --------------------------------------------------------------------------------------
  // From any thread: the text is queued (none overwrites another) and the view told.
  void QueueLink(std::string text, bool fromNetwork);
  // WM_USER+1: every queued link is imported into the shown list; errors are shown.
  void ImportQueuedLinks();
  size_t QueuedLinks() const;
  // A web address sent by another user is fetched only when it names one of the game's service
  // hosts, so a stranger cannot make the client request any address.
  bool IsServiceAddress(const std::string& url) const;

  // --- Store operations on the shown list ---------------------------------------------------------
  void AddServerByLink(const std::string& text);
  void AddServer(const std::string& keyOrAddress, const std::string& name);
  void DeleteSelected();
  void RenameSelected();
  void CopySelectedTo(const std::string& list);
  void MoveSelectedTo(const std::string& list);
  void AddList();
  void DeleteCurrentList();
  void ImportList(const std::string& file);
  void ExportCurrentList(const std::string& file);

  // --- Tools and values ---------------------------------------------------------------------------
  std::string GetValue(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value) { bag_[platform_lower(name)] = value; }
  TLocatorInfo& Locator() { return locator_; }
  TToolRegistry& Tools() { return tools_; }
  IPadPrimary* Primary() { return &primary_.iface; }
  void SetMainFormAddress(uint64_t address) { mainForm_ = address; }
  void SetBuildNumber(int32_t build) { buildNumber_ = build; }
  int32_t BuildNumber() const { return buildNumber_; }
  // The favorites element a tool asked for, from a document kept until the next call; and its save.
  xmlNodePtr ToolNode(const std::string& xpath);
  void SaveToolDocument();
  // Operations the primary interface forwards to the window (prepare config, make startup).
  std::function<void()> onPrepareGameConfig, onMakeStartup;

 private:
  static std::string platform_lower(const std::string& s);
  void ApplyRows(std::vector<TRallypointStats> entries);
  void RunWatch();
  template <class F>
  void WithTimerHeld(F&& f);

  struct TPrimarySlot {
    IPadPrimary iface;  // first: the interface pointer is the slot's address
    TRallypointController* owner;
  };
  static const IPadPrimaryVtbl kPrimaryVtbl;

  int32_t gameIndex_;
  IPrompt& prompt_;
  PostFn post_;
  TFavoritesStore store_;
  IRallypointView* view_ = nullptr;
  TFavoritesSettings settings_;
  std::vector<std::string> listNames_;
  std::string currentList_;
  std::vector<TServerRow> rows_;
  int selected_ = -1;
  int sortColumn_ = -1;
  bool sortDescending_ = false;
  TWatchList watch_;
  bool refreshing_ = false;
  int pendingRefresh_ = 0;
  int suspended_ = 0;
  std::thread worker_;
  mutable std::mutex linksMutex_;
  std::deque<std::pair<std::string, bool>> links_;  // text, from the network
  std::map<std::string, std::string> bag_;
  TLocatorInfo locator_;
  TToolRegistry tools_;
  TPrimarySlot primary_;
  uint64_t mainForm_ = 0;
  int32_t buildNumber_ = -1;
  std::unique_ptr<TXmlDocument> toolDocument_;  // the document behind elements given to tools
};

}  // namespace rp
