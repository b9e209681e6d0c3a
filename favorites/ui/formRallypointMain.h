#pragma once
// TRallypointForm: the favorites client's main window. It shows the controller's state (lists,
// rows, status) and forwards the user's actions to it; the rules live in rallydesk_core. The
// embedded browser shows the service's lobby: join links clicked there add their server instead
// of leaving the page. Other clients' links arrive on the link listener.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <memory>
#include <string>

#include "favorites/game_launch.h"
#include "favorites/link_listener.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/unitLocator.h"
#include "favorites/unitToolInfo.h"
#include "favorites/ui/qt_prompt.h"
#include "platform/qt/desktop_window.h"
#include "platform/qt/gui_dispatcher.h"

class QAction;
class QMimeData;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWebEngineProfile;
class QWebEngineView;

namespace rp {

// The browser's page: join links are not opened but handed to the window.
class TLobbyPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TLobbyPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
 signals:
  void joinLinkClicked(const QString& url);
  void navigationStarted();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// Requests for the join schemes that got past the page (a frame, a script) end here: the link is
// handed to the window and the request fails, so the page stays.
class TJoinSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
 signals:
  void joinLinkClicked(const QString& url);
};

struct TFormOptions {
  int32_t gameIndex = 0;
  std::string favoritesPath;       // empty: beside the program
  bool listen = true;              // the link listener (its address and port are settings)
  bool browse = true;              // the delayed browse to the lobby
};

class TRallypointForm : public QMainWindow, public IRallypointView, public ILaunchHost {
  Q_OBJECT
 public:
  TRallypointForm(const TFormOptions& options, platform::TDesktopQueuePump& pump);
  ~TRallypointForm() override;

  TRallypointController& Controller() { return *controller_; }
  platform::TDesktopWindow& DesktopWindow() { return *desktopWindow_; }
  const TLinkListener& Listener() const { return listener_; }
  QString StatusText() const;

  // The custom messages, queued to the window itself (other processes post them too).
  void PostToSelf(uint32_t message, int32_t lParam = 0);

  // Actions, named as the user sees them; each is a line calling the controller or a sequence.
  void MainJoinExecute();
  void MainStartGameExecute();
  void MainMakeStartupExecute();
  void MainRefreshExecute();
  void MainAddExecute();
  void MainDeleteExecute();
  void MainPropertiesExecute();
  void MainRenameExecute();
  void MainCopyJoinLinkExecute();
  void MainSendToUsersExecute(bool loopbackTest);
  void MainAcpStatusExecute();
  void MainAboutExecute();
  void BrowseHomeExecute();
  // Data dropped on the window: the first acceptable link is queued; false when there is none.
  bool DropData(const QMimeData* data);

  // ILaunchHost
  void Wait(int milliseconds) override;
  void Minimize() override;
  bool ShiftHeld() override;
  void SuspendRefresh(bool suspend) override;
  void WaitCursor(bool on) override;
  bool ToolsBeforeJoin(const std::string& nk) override;
  bool ToolsAfterJoin(const std::string& nk) override;
  bool ToolsBeforeStart() override;
  bool ToolsAfterStart() override;

  // IRallypointView
  void ListNamesChanged() override;
  void RowsChanged() override;
  void RefreshBusy(bool busy) override;
  void WatchFired(const TServerRow& row) override;
  void LinkQueued() override;
  void RefreshTimerChanged() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildActions();
  void BuildLayout();
  void BuildBrowser();
  void Dispatch(uint32_t message, int32_t lParam);
  void RestoreLayout();
  void SaveLayout();
  void UpdateActions();
  void UpdateAcpStatus();
  void SetStatus(const std::string& text);
  void ShowError(const std::exception& e);
  template <class F>
  void Guard(F&& f);
  void OnListContextMenu(const QPoint& pos);
  void OnItemChanged(QTreeWidgetItem* item, int column);
  void OnDocumentComplete(bool ok);
  void RebuildToolsMenu();
  void StartTool(const TToolMenuItem& item);

  TFormOptions options_;
  TQtPrompt prompt_;
  platform::TGuiDispatcher dispatcher_;
  std::unique_ptr<TRallypointController> controller_;
  platform::TDesktopWindow* desktopWindow_ = nullptr;
  TLinkListener listener_;
  QTimer refreshTimer_;
  QTimer userTimer_;  // presence every 300000 ms (WM_USER+5)
  std::unique_ptr<TLocatorThread> locator_;
  bool busy_ = false;
  bool browserBusy_ = false;
  int layoutRestored_ = 0;

 public:
  // Controls, named as the window's parts are (objectName the same).
  QToolBar* tbLists = nullptr;
  QComboBox* cbLists = nullptr;
  QToolBar* tbMain = nullptr;
  QTreeWidget* lvFavorites = nullptr;
  QSplitter* spMain = nullptr;
  QToolBar* tbIcons = nullptr;
  QStackedWidget* pcPages = nullptr;
  QWidget* tsBrowser = nullptr;
  QWidget* tsChat = nullptr;
  QWidget* tsSearch = nullptr;
  QWebEngineView* wbBrowser = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  QLabel* sbStatus = nullptr;
  QMenu* mnHelp = nullptr;
  QMenu* mnTools = nullptr;
  QMenu* pmList = nullptr;

  QAction *MainRefresh, *MainAdd, *MainDelete, *MainJoin, *MainMakeStartup, *MainStartGame, *MainPlayers,
      *MainSettings, *MainAcpStatus, *MainRename, *MainProperties, *MainRefreshServer, *MainCopyJoinLink,
      *MainSendToUsers, *MainManageServer;
  QAction *ListAdd, *ListDelete, *ListImport, *ListExport, *UserProfile, *UserMessages;
  QAction *HelpWebSite, *HelpForums, *HelpSponsor, *HelpHomePage, *HelpHomeForum, *HelpAbout;
  QAction *BrowseHome, *BrowseLobby, *BrowseCommunity, *BrowseSearch, *BrowseBack, *BrowseForward, *BrowseStop,
      *BrowseRefresh, *BrowseChat;
};

// Registers the join-link schemes with the browser engine and its attributes; must run before the
// application object exists, or clicks on such links skip the page and go to the desktop's handler.
void PrepareBrowserEngine();
// The user agent of the embedded browser.
inline constexpr const char* kBrowserUserAgent = "ZarnFav/3.0";

}  // namespace rp
