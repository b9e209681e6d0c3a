/*
 * Bridges the client and its plug-ins and keeps the state the favorites window shows.
 * TToolRegistry fans the join and start questions and settings changes out to every registered
 * tool. The IPadPrimary vtable turns a plug-in's C calls into controller calls, converting UTF-8
 * to CP1252 and back. TRallypointController holds the current list's rows, the selection, sorting,
 * the watch list, queued links and the value bag, and routes every store change through Reload so
 * the rows stay in step with the store. Refreshes run on a worker thread whose results are applied
 * only inside a function handed to post_. Load must run before the rows are used, and the
 * destructor joins the worker.
 */
#include "favorites/rallypoint_controller.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "favorites/game_launch.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

using platform::LowerCase;

// --- Tools --------------------------------------------------------------------------------------

std::string TToolRegistry::Text(IPadTool* tool, char* (*IPadToolVtbl::*slot)(IPadTool*)) {
  // The member pointer chooses which text slot is called. Null gives an empty string; otherwise
  // the plug-in's UTF-8 text is converted to CP1252 and then released through the tool's own
  // FreeText, since the tool allocated it.
  char* t = (tool->vtbl->*slot)(tool);
  if (!t) return {};
  std::string text = platform::Utf8ToCp1252(t);
  tool->vtbl->FreeText(tool, t);
  return text;
}

// Every tool is asked even after one says no, and the result is false if any tool answered
// PAD_FALSE. Tools without the slot count as yes, and so does an empty registry. The key is
// converted to UTF-8 once for all of them.
bool TToolRegistry::BeforeJoin(IPadPrimary* primary, const std::string& nk) const {
  bool ok = true;
  std::string utf8 = platform::Cp1252ToUtf8(nk);
  for (IPadTool* t : tools_)
    if (t->vtbl->BeforeJoin && t->vtbl->BeforeJoin(t, primary, utf8.c_str()) == PAD_FALSE) ok = false;
  return ok;
}

bool TToolRegistry::AfterJoin(IPadPrimary* primary, const std::string& nk) const {
  bool ok = true;
  std::string utf8 = platform::Cp1252ToUtf8(nk);
  for (IPadTool* t : tools_)
    if (t->vtbl->AfterJoin && t->vtbl->AfterJoin(t, primary, utf8.c_str()) == PAD_FALSE) ok = false;
  return ok;
}

// Same rule as BeforeJoin: every tool is asked and a single PAD_FALSE makes the result false.
bool TToolRegistry::BeforeStart(IPadPrimary* primary) const {
  bool ok = true;
  for (IPadTool* t : tools_)
    if (t->vtbl->BeforeStart && t->vtbl->BeforeStart(t, primary) == PAD_FALSE) ok = false;
  return ok;
}

bool TToolRegistry::AfterStart(IPadPrimary* primary) const {
  bool ok = true;
  for (IPadTool* t : tools_)
    if (t->vtbl->AfterStart && t->vtbl->AfterStart(t, primary) == PAD_FALSE) ok = false;
  return ok;
}

// Only tools that fill the slot are told; there is no result.
void TToolRegistry::SettingsChanged(IPadPrimary* primary) const {
  for (IPadTool* t : tools_)
    if (t->vtbl->SettingsChanged) t->vtbl->SettingsChanged(t, primary);
}

// --- The primary interface ----------------------------------------------------------------------

namespace {

// Declared ahead because the vtable lambdas use it; it is defined after TSlotLayout below.
TRallypointController& Owner(IPadPrimary* self);

// The copy is made with strdup so that the FreeText slot can release it with std::free.
char* NewText(const std::string& cp1252) { return ::strdup(platform::Cp1252ToUtf8(cp1252).c_str()); }
// A null pointer from a plug-in becomes an empty string.
std::string FromText(const char* utf8) { return utf8 ? platform::Utf8ToCp1252(utf8) : std::string(); }

// Each call runs guarded: nothing a plug-in triggers may throw across the C boundary.
template <class F>
auto Guarded(F&& f, decltype(f()) fallback) -> decltype(f()) {
  // An exception derived from std::exception is written to the debug output and the fallback is
  // returned to the plug-in.
  try {
    return f();
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("IPadPrimary: ") + e.what());
    return fallback;
  }
}

}  // namespace

const IPadPrimaryVtbl TRallypointController::kPrimaryVtbl = {
    /*QueryInterface*/
    [](IPadPrimary* self, const PadGuid* iid, void** object) -> int32_t {
      // The GUID is compared byte by byte; a null iid never matches.
      if (iid && std::memcmp(iid, &IID_IPadPrimary, sizeof(PadGuid)) == 0) {
        *object = self;
        return PAD_S_OK;
      }
      // The out pointer is cleared only when the caller passed one.
      if (object) *object = nullptr;
      return PAD_E_NOINTERFACE;
    },
    /*AddRef*/ [](IPadPrimary*) -> int32_t { return -1; },
    /*Release*/ [](IPadPrimary*) -> int32_t { return -1; },
    /*GetBuildNumber*/ [](IPadPrimary* self) -> int32_t { return Owner(self).BuildNumber(); },
    /*GetGameMode*/ [](IPadPrimary* self) -> int32_t { return Owner(self).GameIndex(); },
    /*ResumeRefresh*/ [](IPadPrimary* self) { Guarded([&] { Owner(self).ResumeRefresh(); return 0; }, 0); },
    /*SuspendRefresh*/ [](IPadPrimary* self) { Guarded([&] { Owner(self).SuspendRefresh(); return 0; }, 0); },
    /*PrepareGameConfig*/
    [](IPadPrimary* self) {
      // The hooks are optional; when one is unset, the call does nothing.
      Guarded([&] { if (Owner(self).onPrepareGameConfig) Owner(self).onPrepareGameConfig(); return 0; }, 0);
    },
    /*MakeStartup*/
    [](IPadPrimary* self) { Guarded([&] { if (Owner(self).onMakeStartup) Owner(self).onMakeStartup(); return 0; }, 0); },
    /*DeleteSelected*/ [](IPadPrimary* self) { Guarded([&] { Owner(self).DeleteSelected(); return 0; }, 0); },
    /*FavoritesNode*/
    [](IPadPrimary* self, const char* xpath) -> PadElement {
      return Guarded(
          [&]() -> PadElement {
            // Each call builds a new document (see ToolNode), and a later SaveFavorites saves that
            // one.
            return Owner(self).ToolNode(FromText(xpath));
          },
          nullptr);
    },
    /*SaveFavorites*/
    [](IPadPrimary* self, PadElement) { Guarded([&] { Owner(self).SaveToolDocument(); return 0; }, 0); },
    /*FavoritesFilePath*/ [](IPadPrimary* self) -> char* { return NewText(Owner(self).Store().Path()); },
    /*GetValue*/ [](IPadPrimary* self, const char* name) -> char* { return NewText(Owner(self).GetValue(FromText(name))); },
    /*SetValue*/
    [](IPadPrimary* self, const char* name, const char* value) { Owner(self).SetValue(FromText(name), FromText(value)); },
    /*DecodeNk*/
    [](IPadPrimary* self, const char* nk, char** host, int32_t* port) -> PadBool {
      return Guarded(
          [&]() -> PadBool {
            std::string h, p;
            // The key is decoded to address text for the current game and split into host and
            // port. A port that is not a number becomes 0. The result is PAD_TRUE unless something
            // threw.
            SplitAddress(DecodeGridmoorKey(FromText(nk), Owner(self).GameIndex()), h, p);
            // The host is a new copy that the plug-in must free with FreeText; a null host or port
            // pointer is skipped.
            if (host) *host = NewText(platform::Trim(h));
            if (port) *port = platform::StrToIntDef(platform::Trim(p), 0);
            return PAD_TRUE;
          },
          PAD_FALSE);
    },
    /*EncodeAddress*/
    [](IPadPrimary* self, const char* address) -> char* {
      // Null is returned when encoding throws.
      return Guarded([&]() -> char* { return NewText(EncodeGridmoorKey(FromText(address), Owner(self).GameIndex())); },
                     static_cast<char*>(nullptr));
    },
    /*EditPlayerName: the window's name editor, when it has one*/
    [](IPadPrimary* self, const char* text, char** newText) -> PadBool {
      // Cleared first so the plug-in sees null on every false path, including an exception.
      if (newText) *newText = nullptr;
      return Guarded(
          [&]() -> PadBool {
            auto& editor = Owner(self).nameEditor;
            std::string result;
            // False when the window set no editor or the editor declined.
            if (!editor || !editor(FromText(text), result)) return PAD_FALSE;
            if (newText) *newText = NewText(result);
            return PAD_TRUE;
          },
          PAD_FALSE);
    },
    /*RegisterTool*/ [](IPadPrimary* self, IPadTool* tool) { if (tool) Owner(self).Tools().Register(tool); },
    /*FreeText*/ [](IPadPrimary*, char* text) { std::free(text); },
};

namespace {
// The interface is the first member of the controller's slot, followed by the owner.
struct TSlotLayout {
  // Owner relies on this layout: it casts the IPadPrimary pointer back to the slot. That holds
  // only for the pointer to primary_.iface, which is the first member.
  IPadPrimary iface;
  // Set by the constructor; it is what Owner returns.
  TRallypointController* owner;
};
// Valid only for pointers obtained from this controller's Primary().
TRallypointController& Owner(IPadPrimary* self) { return *reinterpret_cast<TSlotLayout*>(self)->owner; }
}  // namespace

// --- Controller ---------------------------------------------------------------------------------

TRallypointController::TRallypointController(int32_t gameIndex, std::string favoritesPath, IPrompt& prompt,
                                             PostFn post)
    : gameIndex_(gameIndex), prompt_(prompt), post_(std::move(post)), store_(gameIndex, std::move(favoritesPath), prompt) {
  // Both fields are set before any plug-in can receive Primary(), so every vtable call finds its
  // owner.
  primary_.iface.vtbl = &kPrimaryVtbl;
  primary_.owner = this;
}

// The worker lambdas capture this, so the thread must end before the controller goes away.
TRallypointController::~TRallypointController() { WaitForRefresh(); }

std::string TRallypointController::platform_lower(const std::string& s) { return LowerCase(s); }

// The steps run in order: the favorites file must exist before settings and list names are read,
// and the first list and its first row are selected once the names are known.
void TRallypointController::Load() {
  store_.EnsureFile();
  ReadSettings();
  LoadListNames();
  if (!listNames_.empty()) SelectList(listNames_.front());
  if (!rows_.empty()) Select(0);
}

// Tools are told after the new settings are in place. The countdown is cleared, and the view
// re-reads the timer.
void TRallypointController::ReadSettings() {
  settings_ = store_.ReadSettings();
  ApplyLobbyHostOverride(gameIndex_, settings_.gridmoor);
  tools_.SettingsChanged(Primary());
  pendingRefresh_ = 0;
  if (view_) view_->RefreshTimerChanged();
}

// The rate is clamped to 2–300 seconds: 0 gives 2000 ms, 45 gives 45000 ms and 900 gives 300000
// ms.
int TRallypointController::RefreshIntervalMs() const {
  int rate = settings_.autoRefreshRate;
  rate = rate < 2 ? 2 : rate > 300 ? 300 : rate;
  return rate * 1000;
}

void TRallypointController::LoadListNames() {
  listNames_ = store_.ListNames();
  if (view_) view_->ListNamesChanged();
}

// The selection is cleared first, so no row index from the previous list is carried into this one.
void TRallypointController::SelectList(const std::string& name) {
  currentList_ = name;
  selected_ = -1;
  Reload();
  if (!rows_.empty() && selected_ < 0) Select(0);
}

void TRallypointController::Reload() { ApplyRows(store_.ReadList(currentList_)); }

// The new rows are built from the store entries and sorted if a column is set. The selection
// follows the same server by key, else keeps its index if still in range, else goes to the first
// row. For example, a selected key that moves from row 3 to row 1 stays selected at 1. If that key
// is gone and 5 rows remain, index 3 stays selected; with only 2 rows, row 0 is selected.
void TRallypointController::ApplyRows(std::vector<TRallypointStats> entries) {
  // The key is copied before the clear because SelectedRow points into rows_.
  std::string selectedNk = SelectedRow() ? SelectedRow()->Nk() : std::string();
  int previous = selected_;
  rows_.clear();
  rows_.reserve(entries.size());
  for (const TRallypointStats& e : entries) rows_.push_back(MakeServerRow(e, settings_));
  // Rows keep the store's order until a sort column has been chosen.
  if (sortColumn_ >= 0) SortRows(rows_, sortColumn_, sortDescending_);
  selected_ = -1;
  for (size_t i = 0; i < rows_.size() && !selectedNk.empty(); ++i)
    if (rows_[i].Nk() == selectedNk) selected_ = static_cast<int>(i);
  if (selected_ < 0 && previous >= 0 && previous < static_cast<int>(rows_.size())) selected_ = previous;
  if (selected_ < 0 && !rows_.empty()) selected_ = 0;
  if (view_) view_->RowsChanged();
  // The watch list is checked after every change of rows.
  RunWatch();
}

// AfterReload gives the key of the watched server that fired, if any. That server is selected and
// the view is told with its row.
void TRallypointController::RunWatch() {
  if (watch_.Empty()) return;
  std::optional<std::string> fired = watch_.AfterReload(rows_);
  if (!fired) return;
  SelectNk(*fired);
  if (view_) view_->RowsChanged();
  if (view_ && SelectedRow()) view_->WatchFired(*SelectedRow());
}

void TRallypointController::Select(int index) {
  // Any index outside the rows clears the selection to -1.
  selected_ = index >= 0 && index < static_cast<int>(rows_.size()) ? index : -1;
}

const TServerRow* TRallypointController::SelectedRow() const {
  return selected_ >= 0 && selected_ < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(selected_)] : nullptr;
}

// A key not found selects the last row, or -1 when there are no rows.
void TRallypointController::SelectNk(const std::string& nk) {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Nk() == nk) {
      selected_ = static_cast<int>(i);
      return;
    }
  selected_ = rows_.empty() ? -1 : static_cast<int>(rows_.size()) - 1;
}

// The sort is remembered for later reloads, and the same server stays selected after sorting.
void TRallypointController::SortBy(int column, bool descending) {
  sortColumn_ = column;
  sortDescending_ = descending;
  std::string nk = SelectedRow() ? SelectedRow()->Nk() : std::string();
  SortRows(rows_, column, descending);
  if (!nk.empty()) SelectNk(nk);
  if (view_) view_->RowsChanged();
}

// --- Refresh ------------------------------------------------------------------------------------

bool TRallypointController::Refresh() {
  // Only one worker runs at a time; false tells the caller nothing was started.
  if (refreshing_) return false;
  // A finished thread must be joined before worker_ is assigned again, because assigning to a
  // joinable std::thread calls std::terminate.
  if (worker_.joinable()) worker_.join();
  refreshing_ = true;
  if (view_) view_->RefreshBusy(true);
  prompt_.Status("Refreshing " + currentList_ + "...");
  // The list name is copied so the worker queries the list that was current when the refresh
  // started.
  std::string list = currentList_;
  worker_ = std::thread([this, list] {
    std::vector<TRallypointStats> entries;
    std::string error;
    try {
      // The store is used from the worker thread here; an exception becomes the error text.
      entries = store_.RefreshListStats(list);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Everything that touches rows_, the view and the prompt happens inside the posted function.
    // On error only the status changes and the rows stay as they were.
    post_([this, list, entries = std::move(entries), error]() mutable {
      refreshing_ = false;
      if (view_) view_->RefreshBusy(false);
      if (!error.empty()) {
        prompt_.Status(error);
        return;
      }
      prompt_.Status("");
      // The user may have picked another list meanwhile: that one is shown as stored.
      if (list == currentList_)
        ApplyRows(std::move(entries));
    });
  });
  return true;
}

void TRallypointController::WaitForRefresh() {
  if (worker_.joinable()) worker_.join();
}

void TRallypointController::RefreshRow(int index) {
  // Ignored while any refresh is running or when the index is out of range.
  if (index < 0 || index >= static_cast<int>(rows_.size()) || refreshing_) return;
  if (worker_.joinable()) worker_.join();
  const TServerRow& row = rows_[static_cast<size_t>(index)];
  prompt_.Status("Checking ping and cheat blocker requirements...");
  // The query input is rebuilt from the row's columns. A rid that is not a number becomes 0.
  TRallypointStats e;
  e.gameIndex = gameIndex_;
  e.nk = row.Nk();
  e.ck = row.subItems[siCk];
  e.address = row.subItems[siAddress];
  e.alternateName = row.caption;
  e.serverName = row.subItems[siServerName];
  e.rid = platform::StrToIntDef(row.subItems[siRid], 0);
  refreshing_ = true;
  if (view_) view_->RefreshBusy(true);
  worker_ = std::thread([this, e]() mutable {
    QueryServer(e);
    TRallypointStats cb = e;
    // The state is set to -1 before the query, so a server that does not answer ends in the
    // default case.
    cb.cbState = -1;
    QueryCheatBlocker(cb);
    post_([this, e, cb] {
      refreshing_ = false;
      if (view_) view_->RefreshBusy(false);
      // State 0 calls WriteStubConfig with false as its second argument, and state 1 with true;
      // any other state only sets the status.
      switch (cb.cbState) {
        case 0:
          prompt_.Status("Cheat Blocker is not required");
          WriteStubConfig(gameIndex_, false, true, locator_.communityHost, prompt_);
          break;
        case 1:
          prompt_.Status("Cheat Blocker is required (" + cb.cbVersion + ")");
          WriteStubConfig(gameIndex_, true, true, locator_.communityHost, prompt_);
          break;
        default:
          prompt_.Status("Unable to determine Cheat Blocker status");
      }
      // Redrawn from the result: without an answer the row shows no status.
      TServerRow fresh = MakeServerRow(e, settings_);
      // Every row with the same key is replaced, so duplicates of a server all show the new
      // result.
      for (TServerRow& r : rows_)
        if (r.Nk() == fresh.Nk()) r = fresh;
      if (view_) view_->RowsChanged();
    });
  });
}

// A positive pendingRefresh_ makes the timer messages count down first. With 2, the first message
// only brings it to 1 and the second reaches 0 and refreshes. No refresh happens with no rows, and
// Refresh itself declines while busy.
void TRallypointController::OnAutoRefreshMessage() {
  if (!RefreshTimerEnabled()) return;
  if (pendingRefresh_ > 0) --pendingRefresh_;
  if (pendingRefresh_ != 0 || rows_.empty()) return;
  Refresh();
}

// The counter nests: each SuspendRefresh needs its own ResumeRefresh, and extra resumes never take
// it below zero.
void TRallypointController::SuspendRefresh() {
  ++suspended_;
  if (view_) view_->RefreshTimerChanged();
}

void TRallypointController::ResumeRefresh() {
  if (suspended_ > 0) --suspended_;
  pendingRefresh_ = 0;
  if (view_) view_->RefreshTimerChanged();
}

// The timer is held for the length of f and released again even when f throws; the exception is
// then rethrown.
template <class F>
void TRallypointController::WithTimerHeld(F&& f) {
  SuspendRefresh();
  try {
    f();
  } catch (...) {
    ResumeRefresh();
    throw;
  }
  ResumeRefresh();
}

// --- Watch list ---------------------------------------------------------------------------------

bool TRallypointController::SetWatched(const std::string& nk, bool watched) {
  // Unwatching always returns false.
  if (!watched) {
    watch_.Uncheck(nk);
    return false;
  }
  // Only a server in the current rows can be watched. True means the watch was set; false means
  // the key was not found or Check refused it.
  for (const TServerRow& row : rows_) {
    if (row.Nk() != nk) continue;
    if (!watch_.Check(row)) return false;
    prompt_.Status(settings_.autoRefreshEnabled
                       ? "Watching " + row.caption + ": it is joined when a slot frees."
                       : "Watching " + row.caption + ": auto refresh is off, waiting for a refresh.");
    return true;
  }
  return false;
}

// --- Links --------------------------------------------------------------------------------------

void TRallypointController::QueueLink(std::string text, bool fromNetwork) {
  {
    // links_ is guarded because QueueLink may run on a thread other than the one that imports. The
    // view is told after the lock is released.
    std::lock_guard<std::mutex> lock(linksMutex_);
    links_.emplace_back(std::move(text), fromNetwork);
  }
  if (view_) view_->LinkQueued();
}

size_t TRallypointController::QueuedLinks() const {
  std::lock_guard<std::mutex> lock(linksMutex_);
  return links_.size();
}

bool TRallypointController::IsServiceAddress(const std::string& url) const {
  auto hostOf = [](const std::string& u) {
    size_t start = u.find("//");
    if (start == std::string::npos) return std::string();
    start += 2;
    size_t end = u.find_first_of("/?#", start);
    std::string host = u.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    return LowerCase(platform::Trim(host));
  };
  std::string host = hostOf(url);
  // Text without "//" never counts as a service address.
  if (host.empty()) return false;
  const TGameDefinition& row = GameRow(gameIndex_);
  // A host counts as the service's when it matches one of the game row's lobby, join or start
  // addresses or the gridmoor setting.
  for (const std::string& known : {row.lobbyPublic.str(), row.lobbyPrivate.str(), row.joinPublic.str(),
                                   row.joinPrivate.str(), row.startPage.str(), settings_.gridmoor})
    if (hostOf(known) == host) return true;
  return false;
}

// Links are taken one at a time under the lock and handled without it, so new links can be queued
// meanwhile. The loop ends only when the queue is empty, and an error in one link is shown without
// stopping the rest.
void TRallypointController::ImportQueuedLinks() {
  for (;;) {
    std::pair<std::string, bool> link;
    {
      std::lock_guard<std::mutex> lock(linksMutex_);
      if (links_.empty()) return;
      link = std::move(links_.front());
      links_.pop_front();
    }
    TLinkAction action = ClassifyLink(link.first);
    try {
      if (action.kind == TLinkKind::None) continue;
      // A web address that came from the network is accepted only for the game's service; locally
      // given links are all accepted.
      if (action.kind == TLinkKind::WebAddress && link.second && !IsServiceAddress(link.first)) {
        prompt_.Status("Ignored a game link to an address outside the game's service: " + link.first);
        continue;
      }
      AddServerByLink(link.first);
    } catch (const std::exception& e) {
      prompt_.ShowMessage(e.what());
    }
  }
}

// --- Store operations ---------------------------------------------------------------------------

void TRallypointController::AddServerByLink(const std::string& text) {
  // An empty key means no server was added, so nothing is reloaded or selected.
  WithTimerHeld([&] {
    std::string nk = store_.AddServerByLink(currentList_, text);
    if (nk.empty()) return;
    Reload();
    SelectNk(nk);
    if (view_) view_->RowsChanged();
  });
}

void TRallypointController::AddServer(const std::string& keyOrAddress, const std::string& name) {
  WithTimerHeld([&] {
    std::string nk = store_.AddServer(currentList_, keyOrAddress, name);
    if (nk.empty()) return;
    Reload();
    SelectNk(nk);
    if (view_) view_->RowsChanged();
  });
}

// The row points into rows_, so its key is read before Reload replaces the rows.
void TRallypointController::DeleteSelected() {
  const TServerRow* row = SelectedRow();
  if (!row) return;
  WithTimerHeld([&] {
    int index = selected_;
    store_.DeleteServer(currentList_, row->Nk());
    watch_.Uncheck(row->Nk());
    Reload();
    // The same position stays selected, or the last row. For example, deleting index 4 of 5 rows
    // leaves 4 rows, and index 3 is selected.
    selected_ = index < static_cast<int>(rows_.size()) ? index : static_cast<int>(rows_.size()) - 1;
    if (view_) view_->RowsChanged();
  });
}

// Rows are reloaded only when RenameServer reports a change.
void TRallypointController::RenameSelected() {
  const TServerRow* row = SelectedRow();
  if (!row) return;
  WithTimerHeld([&] {
    if (store_.RenameServer(currentList_, row->Nk())) Reload();
  });
}

// Copying does not change the current list, so there is no reload.
void TRallypointController::CopySelectedTo(const std::string& list) {
  if (const TServerRow* row = SelectedRow()) WithTimerHeld([&] { store_.CopyServer(currentList_, row->Nk(), list); });
}

// The moved server leaves the current list, so the rows are reloaded.
void TRallypointController::MoveSelectedTo(const std::string& list) {
  const TServerRow* row = SelectedRow();
  if (!row) return;
  WithTimerHeld([&] {
    store_.MoveServer(currentList_, row->Nk(), list);
    Reload();
  });
}

// An empty name means no list was made; otherwise the new list becomes current.
void TRallypointController::AddList() {
  WithTimerHeld([&] {
    std::string name = store_.AddList();
    if (name.empty()) return;
    LoadListNames();
    SelectList(name);
  });
}

// After deleting, the first remaining list becomes current.
void TRallypointController::DeleteCurrentList() {
  WithTimerHeld([&] {
    store_.DeleteList(currentList_);
    LoadListNames();
    if (!listNames_.empty()) SelectList(listNames_.front());
  });
}

void TRallypointController::ImportList(const std::string& file) {
  WithTimerHeld([&] {
    std::string name = store_.ImportList(file);
    if (name.empty()) return;
    LoadListNames();
    SelectList(name);
  });
}

void TRallypointController::ExportCurrentList(const std::string& file) {
  WithTimerHeld([&] { store_.ExportList(currentList_, file); });
}

// --- Values -------------------------------------------------------------------------------------

xmlNodePtr TRallypointController::ToolNode(const std::string& xpath) {
  // Each call replaces toolDocument_ with a new document read from the store.
  toolDocument_ = std::make_unique<TXmlDocument>();
  return store_.FavoritesDocument(*toolDocument_, xpath);
}

void TRallypointController::SaveToolDocument() {
  // Nothing is saved before the first ToolNode call.
  if (toolDocument_) store_.SaveFavorites(*toolDocument_);
}

// Names are matched in lower case. An entry in bag_ wins over the built-in names, so a bag entry
// can override even "gamemode". Unknown names give an empty string, which padsample reads as yes.
std::string TRallypointController::GetValue(const std::string& name) const {
  std::string n = LowerCase(name);
  if (auto it = bag_.find(n); it != bag_.end()) return it->second;
  const TFavoritesSettings& s = settings_;
  const TLocatorInfo& l = locator_;
  auto num = [](int64_t v) { return std::to_string(v); };
  if (n == "gamemode") return num(gameIndex_);
  if (n == "fastserver") return num(s.fastServer);
  if (n == "slowserver") return num(s.slowServer);
  if (n == "autorefreshenabled") return s.autoRefreshEnabled ? "1" : "0";
  if (n == "autorefreshrate") return num(s.autoRefreshRate);
  if (n == "gridmoor") return s.gridmoor;
  if (n == "gamepassword") return s.gamePassword;
  if (n == "squadpassword") return s.squadPassword;
  if (n == "squadcolor") return num(s.squadColor);
  if (n == "joinkeystrokes") return s.joinKeystrokes;
  if (n == "joinstartdelay") return num(s.joinStartDelay);
  if (n == "joinkeydelay") return num(s.joinKeyDelay);
  if (n == "joinclosedelay") return num(s.joinCloseDelay);
  if (n == "chatserverurl") return l.chatServer;
  if (n == "chatpassword") return l.chatPassword;
  if (n == "defaultbrandingurl") return l.defaultBrandingUrl;
  if (n == "unhome") return l.communityHost;
  if (n == "unbrowsepath") return l.browsePath;
  if (n == "padversionurl") return l.versionPath;
  if (n == "padbuildnumber") return num(l.latestBuild);
  if (n == "padabouturl") return l.aboutPath;
  // Both names give the same download address.
  if (n == "paddownloadurl" || n == "padconfigdownloadurl") return l.downloadUrl;
  if (n == "padupdateavailable") return l.updateAvailable ? "1" : "0";
  // Always "1"; no setting changes this answer.
  if (n == "useinlinebrowser") return "1";
  if (n == "worlduserid") return num(l.userId);
  if (n == "worldsessionid") return num(l.sessionId);
  if (n == "worldpasscode") return l.passcode;
  if (n == "worlduserdisplayname") return l.displayName;
  if (n == "worlduserhomepage") return l.homePage;
  if (n == "worlduserhomeforum") return l.homeForum;
  if (n == "worldservice") return std::to_string(l.serviceProxy);
  if (n == "mainform") return std::to_string(mainForm_);
  return {};
}

}  // namespace rp
