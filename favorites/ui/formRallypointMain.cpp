/*
 * The client's main window, where the favorites server list, the list toolbars and an embedded
 * lobby browser with chat and search pages meet. Nearly all state and logic live in
 * TRallypointController; this form acts as its view (RowsChanged, ListNamesChanged, WatchFired and
 * so on) and as its launch host (Wait, Minimize, cursor, refresh suspension). Work that must
 * happen later is posted to the form itself as WM_USER+n numbers and handled in Dispatch. Results
 * from the link listener, the locator thread and the lobby download come back through dispatcher_.
 * Most actions run inside Guard, so a std::exception becomes an error box instead of escaping a
 * slot.
 */
#include "favorites/ui/formRallypointMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <thread>

#include "favorites/ui/dialogFancyNameEditor.h"
#include "favorites/downloaded_servers.h"
#include "favorites/ui/dialogAbout.h"
#include "favorites/ui/favorites_dialogs.h"
#include "favorites/ui/openers.h"
#include "platform/debug_output.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/unitZarn2Tools.h"
#include "favorites/lobby_fetch.h"
#include "favorites/pad_plugins.h"
#include "favorites/ui/dialogTools.h"

namespace rp {

using platform::FromQString;
using platform::ToQString;
using platform::WM_USER;

// One shared table of optional openers (player editor, settings, chat page and others), created on
// first use. An opener left empty makes the matching action do nothing or fall back to a plain
// widget.
TOpeners& Openers() {
  static TOpeners openers;
  return openers;
}

// Registers the join-link schemes and the shared OpenGL context flag. Qt WebEngine needs both
// before the application object and any profile exist. The static flag makes a second call a
// no-op.
void PrepareBrowserEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* name : {"zarn2", "zarn3", "zarn4", "zarn5", "zarn5demo", "zarn23chat", "ofpjoin"}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Hands any request for a join scheme to the form as a decoded URL. The job is then failed, so the
// browser never tries to load the link itself.
void TJoinSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  emit joinLinkClicked(QUrl::fromPercentEncoding(job->requestUrl().toEncoded()));
  job->fail(QWebEngineUrlRequestJob::RequestAborted);
}

bool TLobbyPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  // The link as the page wrote it: keys may hold characters a URL escapes.
  QString decoded = QUrl::fromPercentEncoding(url.toEncoded());
  std::string text = FromQString(decoded);
  if (IsJoinLinkUrl(text)) {
    emit joinLinkClicked(decoded);
    return false;
  }
  // Only top-level navigations light up the Stop button. Frames loading inside a page do not mark
  // the browser busy.
  if (isMainFrame) emit navigationStarted();
  return true;
}

namespace {

constexpr const char* kRegistryKey = "Software\\Vtl\\zarn2fav";

// The row icons: no status, fast, medium, slow.
QIcon RowIcon(int icon) {
  static QIcon icons[4];
  if (icons[0].isNull()) {
    const QColor colours[4] = {QColor(150, 150, 150), QColor(40, 170, 60), QColor(230, 190, 40), QColor(200, 50, 40)};
    for (int i = 0; i < 4; ++i) {
      QPixmap pm(16, 16);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(colours[i]);
      p.setPen(colours[i].darker(150));
      p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
      icons[i] = QIcon(pm);
    }
  }
  return icons[icon >= 0 && icon < 4 ? icon : 0];
}

// Reads the version resource of the running executable. If it cannot be read, the string "Unknown"
// is returned instead of an exception escaping into the constructor.
std::string FileVersion() {
  TVtlVersionInfo version;
  try {
    version.SetFileName(platform::ExecutablePath());
    return version.StringValue("FileVersion");
  } catch (const std::exception&) {
    return "Unknown";
  }
}

int32_t BuildNumberOf(const std::string& version) {
  std::string last = version.substr(version.rfind('.') + 1);
  return platform::StrToIntDef(last, -1);
}

}  // namespace

// The listener's two callbacks only post into dispatcher_, so the window and controller are
// touched from the dispatcher's queue. The first reports a received link; the second raises and
// beeps the window, then queues the link text.
TRallypointForm::TRallypointForm(const TFormOptions& options, platform::TDesktopQueuePump& pump)
    : options_(options),
      prompt_(this),
      dispatcher_(this),
      listener_([this] { dispatcher_.Post([this] { SetStatus("Received game link from user."); }); },
                [this](std::string text) {
                  dispatcher_.Post([this, text = std::move(text)]() mutable {
                    desktopWindow_->BringToFront();
                    platform::Beep();
                    controller_->QueueLink(std::move(text), true);
                  });
                }) {
  setObjectName("TRallypointForm");
  QApplication::setApplicationDisplayName("Rallypoint");
  prompt_.onStatus = [this](const std::string& t) { SetStatus(t); };
  prompt_.onBringToFront = [this] {
    if (desktopWindow_) desktopWindow_->BringToFront();
  };
  // The controller gets the prompt and the dispatcher's post function, so it can ask questions and
  // defer work without knowing about this form. SetView then makes this form the target of its
  // view callbacks.
  controller_ = std::make_unique<TRallypointController>(options.gameIndex, options.favoritesPath, prompt_,
                                                        dispatcher_.PostFunction());
  controller_->SetView(this);
  controller_->SetMainFormAddress(reinterpret_cast<uintptr_t>(this));
  std::string version = FileVersion();
  controller_->SetBuildNumber(BuildNumberOf(version));
  // Before a game starts, the config file is written from the global settings merged with the
  // selected server's own overrides. With no selection, empty overrides are used.
  controller_->onPrepareGameConfig = [this] {
    const TServerRow* row = controller_->SelectedRow();
    TServerOverrides own = row ? controller_->Store().ReadServerOverrides(controller_->CurrentList(), row->Nk())
                               : TServerOverrides{};
    PrepareGameConfig(GameConfigFilePath(controller_->GameIndex()),
                      EffectiveJoinValues(controller_->Store().ReadSettings(), own));
  };
  controller_->onMakeStartup = [this] { MainMakeStartupExecute(); };
  // The fancy-name editor is parented to any modal dialog already open, so it stacks above that
  // dialog instead of behind it.
  controller_->nameEditor = [this](const std::string& text, std::string& result) {
    return EditFancyName(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this, text, result);
  };

  // Order matters here. BuildLayout places actions that BuildActions creates, and BuildBrowser
  // puts the view into tsBrowser, which BuildLayout creates.
  BuildActions();
  BuildLayout();
  BuildBrowser();

  TWindowCaptions captions = WindowCaptions(options.gameIndex, version);
  setWindowTitle(ToQString(captions.caption));
  QApplication::setApplicationDisplayName(ToQString(captions.title));
  MainStartGame->setText(ToQString(captions.startAction));
  // Created only after the build steps. Callbacks that can run before this point, such as
  // prompt_.onBringToFront, check it for null.
  desktopWindow_ = new platform::TDesktopWindow(this, "TRallypointForm", pump);
  connect(desktopWindow_, &platform::TDesktopWindow::messageReceived, this,
          [this](const platform::Message& m) { Dispatch(m.message, m.lParam); });

  // The community actions only with the favorites server enabled.
  bool community = platform::RegistryReadInteger(platform::Hive::CurrentUser, kRegistryKey, "FavoritesServerEnabled", 0) == 1;
  UserProfile->setVisible(community);
  UserMessages->setVisible(community);
  // The ACP status action is shown only for game rows whose hasAcpStatus is set.
  MainAcpStatus->setVisible(GameRow(options.gameIndex).hasAcpStatus != 0);

  // Each tick does the controller's immediate work, then posts WM_USER+2, so OnAutoRefreshMessage
  // runs later from the event queue.
  connect(&refreshTimer_, &QTimer::timeout, this, [this] {
    controller_->AutoRefreshTick();
    PostToSelf(WM_USER + 2);
  });

  // A list that fails to load is reported, and the window still opens.
  Guard([&] { controller_->Load(); });
  // The tool plug-ins beside the client; a failure is shown and that plug-in skipped.
  for (const std::string& failure : LoadPadPlugins(PluginFolder(), controller_->Primary(), controller_->Tools()))
    QTimer::singleShot(0, this, [this, failure] { platform::ErrorBox(this, failure); });
  // The locator runs once per start; its results come back to this thread.
  TLocatorInput locator;
  locator.gameIndex = options.gameIndex;
  locator.locatorUrl = platform::RegistryReadString(platform::Hive::CurrentUser, kRegistryKey, "LocatorURL", "");
  locator.serverEnabled = community;
  locator.fileVersion = version;
  // The locator uses the same connect and transfer timeouts as the lobby settings.
  locator.connectTimeoutMs = ReadLobbySettings().connectTimeoutMs;
  locator.transferTimeoutMs = ReadLobbySettings().transferTimeoutMs;
  // The result callback arrives through the dispatcher. It applies the locator data and refreshes
  // the actions. The status line is cleared only when a sponsor title came back. WM_USER+4 is
  // posted after a login, though Dispatch currently does nothing for it.
  locator_ = std::make_unique<TLocatorThread>(locator, dispatcher_.PostFunction(), [this](const TLocatorResult& r) {
    ApplyLocatorResult(*controller_, r);
    const std::string sponsor = controller_->GetValue("sponsor-title");
    UpdateActions();
    if (!sponsor.empty()) SetStatus("");
    if (r.loginPosted) PostToSelf(WM_USER + 4);
  });
  // Every kPresenceIntervalMs the timer posts WM_USER+5. Dispatch sends presence only while a user
  // id and community host are known.
  connect(&userTimer_, &QTimer::timeout, this, [this] { PostToSelf(WM_USER + 5); });
  userTimer_.start(kPresenceIntervalMs);
  UpdateAcpStatus();
  UpdateActions();
  // Queued, so RestoreLayout and the optional delayed browse run after construction, once the
  // window has its real size.
  PostToSelf(WM_USER + 3);

  // The listener starts only when asked for and a non-blank port is configured. A port that does
  // not parse falls back to kLinkPort. A bind failure only sets the status line.
  if (options.listen) {
    TLinkListenerSettings s = ReadLinkListenerSettings();
    if (!platform::Trim(s.port).empty()) {
      try {
        listener_.Start(s.bindAddress, platform::StrToIntDef(s.port, kLinkPort));
      } catch (const std::exception& e) {
        SetStatus(e.what());
      }
    }
  }
}

// Rebuilt each time the Tools menu is about to show, so new plug-ins and edited tool lists appear
// without a restart. If building fails, the error is shown and the menu stays empty.
void TRallypointForm::RebuildToolsMenu() {
  mnTools->clear();
  std::vector<TToolMenuItem> menu;
  try {
    menu = BuildToolsMenu(controller_->GameIndex(), controller_->Store().Path(), platform::ExecutableDir(),
                          controller_->Tools());
  } catch (const std::exception& e) {
    ShowError(e);
    return;
  }
  for (const TToolMenuItem& item : menu) {
    if (item.kind == TToolMenuItem::Separator) {
      mnTools->addSeparator();
      continue;
    }
    QAction* a = mnTools->addAction(ToQString(item.caption));
    a->setStatusTip(ToQString(item.hint));
    // The item is captured by value, since the menu vector is gone by the time the action fires.
    connect(a, &QAction::triggered, this, [this, item] { StartTool(item); });
  }
}

// The Edit entry only opens the tools editor, without suspending refresh. Every other entry runs
// with refresh suspended. A `return` inside the guarded lambda leaves only the lambda, so
// ResumeRefresh is still reached even when a step throws.
void TRallypointForm::StartTool(const TToolMenuItem& item) {
  if (item.kind == TToolMenuItem::Edit) {
    Guard([&] {
      TToolsEditorDialog d(this, controller_->Store().Path());
      d.exec();
    });
    return;
  }
  controller_->SuspendRefresh();
  Guard([&] {
    const TServerRow* row = controller_->SelectedRow();
    TRallypointStats selected;
    if (row) {
      selected.nk = row->Nk();
      selected.ck = row->subItems[siCk];
    }
    if (item.kind == TToolMenuItem::Plugin) {
      // An XPath to the selected server's node in the current list, with both names quoted by
      // XPathLiteral. With no selection the tool gets a null element.
      xmlNodePtr element = row ? controller_->ToolNode("serverlist[@name=" + XPathLiteral(controller_->CurrentList()) +
                                                       "]/server[@nk=" + XPathLiteral(row->Nk()) + "]")
                               : nullptr;
      // Every loaded tool whose key matches the item and which has an Execute entry is run, not
      // just the first match.
      for (IPadTool* t : controller_->Tools().Tools())
        if (t->vtbl->Execute && TToolRegistry::Text(t, &IPadToolVtbl::Key) == item.tool.key)
          t->vtbl->Execute(t, controller_->Primary(), element, 0);
      return;
    }
    const TLocatorInfo& l = controller_->Locator();
    TMacroValues values = MacroValuesFor(controller_->GameIndex(), row ? &selected : nullptr,
                                         platform::DirectoryOf(controller_->Store().Path()), controller_->Store().Path());
    // PlanToolStart expands the tool's macros with the selected server (if any) and the locator
    // session, then returns what to do. The switch below handles the cases this window must show
    // itself.
    TToolAction action = PlanToolStart(item.tool, values, l.userId, l.sessionId, platform::ExecutableDir());
    switch (action.kind) {
      case TToolAction::NeedCommunity:
        platform::ErrorBox(this, kNeedCommunity);
        break;
      case TToolAction::SquadEditor:
        if (Openers().playerEditor) Openers().playerEditor(this, controller_->GameIndex());
        break;
      case TToolAction::ManageCommandPost:
        RunToolAction(action);
        // The planned action runs first, then the user manager opens if one is installed.
        if (Openers().manageUsers) Openers().manageUsers(this, controller_->Primary(), controller_->GameIndex());
        break;
      case TToolAction::Browser:
        pcPages->setCurrentWidget(tsBrowser);
        wbBrowser->load(QUrl(ToQString(action.target)));
        break;
      default:
        RunToolAction(action);
    }
  });
  controller_->ResumeRefresh();
}

// The view and its page are deleted explicitly while profile_, a child of this form, still exists.
// Then the listener stops, any refresh in flight is waited for, and the controller is detached so
// it cannot call back into a half-destroyed view.
TRallypointForm::~TRallypointForm() {
  // The page goes with its view, before the profile it uses.
  delete wbBrowser;
  wbBrowser = nullptr;
  listener_.Stop();
  controller_->WaitForRefresh();
  controller_->SetView(nullptr);
}

QString TRallypointForm::StatusText() const { return sbStatus->text(); }

void TRallypointForm::SetStatus(const std::string& text) { sbStatus->setText(ToQString(text)); }

void TRallypointForm::ShowError(const std::exception& e) { platform::ErrorBox(this, e.what()); }

// Runs f and turns any std::exception into an error box. Other exception types are not caught
// here.
template <class F>
void TRallypointForm::Guard(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

// --- Building -----------------------------------------------------------------------------------

void TRallypointForm::BuildActions() {
  // Creates the action as a child of the form, names it for lookup, and connects triggered to the
  // given callable. The reference parameter is how each member pointer below is filled in.
  auto action = [this](QAction*& a, const char* name, const char* text, auto slot) {
    a = new QAction(text, this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  action(MainRefresh, "MainRefresh", "Refresh", [this] { MainRefreshExecute(); });
  action(MainAdd, "MainAdd", "Add", [this] { MainAddExecute(); });
  action(MainDelete, "MainDelete", "Delete", [this] { MainDeleteExecute(); });
  action(MainJoin, "MainJoin", "Join", [this] { MainJoinExecute(); });
  action(MainMakeStartup, "MainMakeStartup", "Make Startup", [this] { MainMakeStartupExecute(); });
  action(MainStartGame, "MainStartGame", "Start Zarn2", [this] { MainStartGameExecute(); });
  // Game indices above 2 get a message box instead of the editor.
  action(MainPlayers, "MainPlayers", "Players", [this] {
    if (controller_->GameIndex() > 2) {
      platform::MessageBox(this, "Player editor not available for this game type.");
    } else if (Openers().playerEditor) {
      Openers().playerEditor(this, controller_->GameIndex());
    }
  });
  // With refresh suspended, the settings opener runs, then the controller re-reads settings inside
  // Guard so a bad file is reported. Refresh then resumes.
  action(MainSettings, "MainSettings", "Settings", [this] {
    if (!Openers().settings) return;
    controller_->SuspendRefresh();
    Openers().settings(this, *controller_);
    Guard([&] { controller_->ReadSettings(); });
    controller_->ResumeRefresh();
  });
  action(MainAcpStatus, "MainAcpStatus", "CB: DISABLED", [this] { MainAcpStatusExecute(); });
  action(MainRename, "MainRename", "Rename", [this] { MainRenameExecute(); });
  action(MainProperties, "MainProperties", "Properties", [this] { MainPropertiesExecute(); });
  action(MainRefreshServer, "MainRefreshServer", "Refresh Server", [this] {
    controller_->RefreshRow(controller_->SelectedIndex());
  });
  action(MainCopyJoinLink, "MainCopyJoinLink", "Copy Join Link", [this] { MainCopyJoinLinkExecute(); });
  action(MainSendToUsers, "MainSendToUsers", "Send to Users...", [this] { MainSendToUsersExecute(false); });
  // The host comes from the address column with the port split off. The title falls back to the
  // row caption when the server-name column is empty.
  action(MainManageServer, "MainManageServer", "Manage Server...", [this] {
    const TServerRow* row = controller_->SelectedRow();
    if (!row || !Openers().manageServer) return;
    std::string host, port;
    SplitAddress(row->subItems[siAddress], host, port);
    Openers().manageServer(this, platform::Trim(host),
                           row->subItems[siServerName].empty() ? row->caption : row->subItems[siServerName],
                           controller_->Primary(), controller_->GameIndex());
  });
  action(ListAdd, "ListAdd", "Add", [this] { Guard([&] { controller_->AddList(); }); });
  action(ListDelete, "ListDelete", "Delete", [this] { Guard([&] { controller_->DeleteCurrentList(); }); });
  action(ListImport, "ListImport", "Import", [this] {
    QString file = QFileDialog::getOpenFileName(this, "Import", {}, "Server lists (*.xml);;All files (*)");
    if (!file.isEmpty()) Guard([&] { controller_->ImportList(file.toStdString()); });
  });
  action(ListExport, "ListExport", "Export", [this] {
    // The suggested file is the current list's name with ".xml" in the data folder.
    QString initial = QString::fromStdString(platform::DataFolder()) +
                      ToQString(controller_->CurrentList()) + ".xml";
    QString file = QFileDialog::getSaveFileName(this, "Export", initial, "Server lists (*.xml)");
    if (!file.isEmpty()) Guard([&] { controller_->ExportCurrentList(file.toStdString()); });
  });
  action(UserProfile, "UserProfile", "User Profile", [this] {
    if (Openers().userProfile) Openers().userProfile(this, *controller_);
  });
  action(UserMessages, "UserMessages", "Messages/Buddies", [this] {
    if (Openers().messages) Openers().messages(this, *controller_);
  });
  // Each help entry opens the URL the locator supplied under its key. An empty value does nothing.
  auto open = [this](const char* key) {
    std::string target = controller_->GetValue(key);
    if (!target.empty()) platform::ShellOpen(target);
  };
  action(HelpWebSite, "HelpWebSite", "Web Site...", [open] { open("web-site"); });
  action(HelpForums, "HelpForums", "Support Forums...", [open] { open("web-forums"); });
  action(HelpSponsor, "HelpSponsor", "Sponsor Web Site...", [open] { open("sponsor-web-site"); });
  action(HelpHomePage, "HelpHomePage", "My Home Page...", [open] { open("worlduserhomepage"); });
  action(HelpHomeForum, "HelpHomeForum", "My Home Forum...", [open] { open("worlduserhomeforum"); });
  action(HelpAbout, "HelpAbout", "About...", [this] { MainAboutExecute(); });
  action(BrowseHome, "BrowseHome", "Home", [this] { BrowseHomeExecute(); });
  action(BrowseLobby, "BrowseLobby", "Gridmoor", [this] {
    wbBrowser->load(QUrl(ToQString(controller_->Settings().gridmoor)));
  });
  action(BrowseCommunity, "BrowseCommunity", "Community", [this] {
    const TLocatorInfo& l = controller_->Locator();
    wbBrowser->load(QUrl(ToQString("http://" + l.communityHost + l.browsePath)));
    pcPages->setCurrentWidget(tsBrowser);
  });
  action(BrowseSearch, "BrowseSearch", "Search", [this] {
    pcPages->setCurrentWidget(pcPages->currentWidget() == tsSearch ? tsBrowser : tsSearch);
  });
  action(BrowseBack, "BrowseBack", "Back", [this] { wbBrowser->back(); });
  action(BrowseForward, "BrowseForward", "Forward", [this] { wbBrowser->forward(); });
  action(BrowseStop, "BrowseStop", "Stop", [this] { wbBrowser->stop(); });
  action(BrowseRefresh, "BrowseRefresh", "Refresh", [this] { wbBrowser->reload(); });
  action(BrowseChat, "BrowseChat", "Chat", [this] {
    pcPages->setCurrentWidget(pcPages->currentWidget() == tsChat ? tsBrowser : tsChat);
  });
  // Hints go to the status bar.
  for (QAction* a : findChildren<QAction*>()) a->setStatusTip(a->text());
  // Navigation buttons start disabled. OnDocumentComplete and the urlChanged handler enable them
  // from the page history.
  BrowseStop->setEnabled(false);
  BrowseBack->setEnabled(false);
  BrowseForward->setEnabled(false);
}

void TRallypointForm::BuildLayout() {
  tbLists = addToolBar("Lists");
  tbLists->setObjectName("tbLists");
  tbLists->setMovable(false);
  tbLists->addWidget(new QLabel("  Lists:  ", tbLists));
  cbLists = new QComboBox(tbLists);
  cbLists->setObjectName("cbLists");
  cbLists->setMinimumWidth(160);
  tbLists->addWidget(cbLists);
  // The combo is filled from ListNames in the same order, so the index maps straight back to a
  // name. An index out of range makes at() throw, which Guard reports.
  connect(cbLists, &QComboBox::activated, this, [this](int index) {
    Guard([&] { controller_->SelectList(controller_->ListNames().at(static_cast<size_t>(index))); });
    UpdateActions();
  });
  tbLists->addActions({ListAdd, ListDelete, ListImport, ListExport});
  tbLists->addSeparator();
  tbLists->addActions({UserProfile, UserMessages});
  mnHelp = new QMenu("Help", this);
  mnHelp->setObjectName("mnHelp");
  mnHelp->addActions({HelpWebSite, HelpForums, HelpSponsor});
  mnHelp->addSeparator();
  mnHelp->addActions({HelpHomePage, HelpHomeForum});
  mnHelp->addSeparator();
  mnHelp->addAction(HelpAbout);
  auto* help = new QToolButton(tbLists);
  help->setText("Help");
  help->setMenu(mnHelp);
  help->setPopupMode(QToolButton::InstantPopup);
  tbLists->addWidget(help);
  // Each help item is enabled only when the locator gave it a value, and shows that value as its
  // hint.
  connect(mnHelp, &QMenu::aboutToShow, this, [this] {
    auto hint = [this](QAction* a, const char* key) {
      std::string v = controller_->GetValue(key);
      a->setEnabled(!v.empty());
      a->setStatusTip(ToQString(v));
    };
    hint(HelpWebSite, "web-site");
    hint(HelpForums, "web-forums");
    hint(HelpSponsor, "sponsor-web-site");
    hint(HelpHomePage, "worlduserhomepage");
    hint(HelpHomeForum, "worlduserhomeforum");
  });

  addToolBarBreak();
  tbMain = addToolBar("Main");
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->addActions({MainRefresh, MainAdd, MainDelete, MainJoin, MainMakeStartup, MainStartGame, MainPlayers,
                      MainSettings});
  mnTools = new QMenu("Tools", this);
  mnTools->setObjectName("mnTools");
  auto* tools = new QToolButton(tbMain);
  tools->setText("Tools");
  tools->setMenu(mnTools);
  tools->setPopupMode(QToolButton::InstantPopup);
  tbMain->addWidget(tools);
  connect(mnTools, &QMenu::aboutToShow, this, &TRallypointForm::RebuildToolsMenu);
  tbMain->addSeparator();
  tbMain->addAction(MainAcpStatus);

  // The list above, the content below.
  spMain = new QSplitter(Qt::Vertical, this);
  spMain->setObjectName("spMain");
  lvFavorites = new QTreeWidget(spMain);
  lvFavorites->setObjectName("lvFavorites");
  lvFavorites->setRootIsDecorated(false);
  lvFavorites->setUniformRowHeights(true);
  lvFavorites->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFavorites->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFavorites->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFavorites->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList headers;
  for (const char* c : kListColumns) headers << c;
  lvFavorites->setHeaderLabels(headers);
  // The default column widths. SaveLayout compares against the same numbers, so the two arrays
  // must stay equal.
  const int widths[kListColumnCount] = {200, 200, 60, 50, 50, 50, 40, 160};
  for (int i = 0; i < kListColumnCount; ++i) lvFavorites->setColumnWidth(i, widths[i]);
  lvFavorites->header()->setSectionsClickable(true);
  lvFavorites->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  // A left click on a header calls SortBy with false; a right click on a header calls it with
  // true.
  connect(lvFavorites->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { controller_->SortBy(column, false); });
  connect(lvFavorites->header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
    controller_->SortBy(lvFavorites->header()->logicalIndexAt(pos), true);
  });
  // The controller's selection tracks the current row index, and -1 means nothing is selected.
  connect(lvFavorites, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    controller_->Select(item ? lvFavorites->indexOfTopLevelItem(item) : -1);
    UpdateActions();
  });
  connect(lvFavorites, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { controller_->RefreshRow(lvFavorites->indexOfTopLevelItem(item)); });
  connect(lvFavorites, &QTreeWidget::itemChanged, this, &TRallypointForm::OnItemChanged);
  connect(lvFavorites, &QTreeWidget::customContextMenuRequested, this, &TRallypointForm::OnListContextMenu);

  auto* content = new QWidget(spMain);
  content->setObjectName("pnlContent");
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  tbIcons = new QToolBar(content);
  tbIcons->setObjectName("tbIcons");
  tbIcons->setOrientation(Qt::Vertical);
  tbIcons->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tbIcons->addActions({BrowseHome, BrowseCommunity, BrowseSearch, BrowseBack, BrowseForward, BrowseStop,
                       BrowseRefresh, BrowseChat});
  row->addWidget(tbIcons);
  pcPages = new QStackedWidget(content);
  pcPages->setObjectName("pcPages");
  tsBrowser = new QWidget(pcPages);
  tsBrowser->setObjectName("tsBrowser");
  tsChat = Openers().chatPage ? Openers().chatPage(pcPages, *controller_) : new QWidget(pcPages);
  tsChat->setObjectName("tsChat");
  tsSearch = Openers().searchPage ? Openers().searchPage(pcPages, *controller_) : new QWidget(pcPages);
  tsSearch->setObjectName("tsSearch");
  pcPages->addWidget(tsBrowser);
  pcPages->addWidget(tsChat);
  pcPages->addWidget(tsSearch);
  row->addWidget(pcPages, 1);
  spMain->addWidget(lvFavorites);
  spMain->addWidget(content);
  spMain->setStretchFactor(1, 1);
  // 220 is the default list height. SaveLayout treats that value as default and does not store it.
  spMain->setSizes({220, 480});
  setCentralWidget(spMain);

  sbStatus = new QLabel(this);
  sbStatus->setObjectName("sbStatus");
  statusBar()->addWidget(sbStatus, 1);
  // Hints of actions show in the one panel, as everything else does.
  connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& m) {
    if (!m.isEmpty()) sbStatus->setText(m);
  });
  setAcceptDrops(true);
  resize(1100, 760);
}

void TRallypointForm::BuildBrowser() {
  // Its own profile under the Rallypoint home: cookies and cache stay with the client.
  profile_ = new QWebEngineProfile("rallydesk", this);
  QString root = QString::fromStdString(platform::RallypointHome()) + "/webengine";
  profile_->setPersistentStoragePath(root + "/storage");
  profile_->setCachePath(root + "/cache");
  profile_->setHttpUserAgent(kBrowserUserAgent);
  // One handler, owned by the profile, serves every join scheme registered in
  // PrepareBrowserEngine.
  auto* schemes = new TJoinSchemeHandler(profile_);
  for (const char* name : {"zarn2", "zarn3", "zarn4", "zarn5", "zarn5demo", "zarn23chat", "ofpjoin"})
    profile_->installUrlSchemeHandler(name, schemes);
  wbBrowser = new QWebEngineView(tsBrowser);
  // The page is a child of the view, so deleting wbBrowser in the destructor takes the page with
  // it before the profile goes.
  auto* page = new TLobbyPage(profile_, wbBrowser);
  wbBrowser->setObjectName("wbBrowser");
  wbBrowser->setPage(page);
  auto* layout = new QVBoxLayout(tsBrowser);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(wbBrowser);
  auto joinLink = [this](const QString& url) {
    std::string text = FromQString(url);
    // After the click has returned: adding queries the server.
    QTimer::singleShot(0, this, [this, text] { Guard([&] { controller_->AddServerByLink(text); }); });
  };
  // Join links reach the form by two routes: links the page navigates to, and requests for the
  // custom schemes.
  connect(page, &TLobbyPage::joinLinkClicked, this, joinLink);
  connect(schemes, &TJoinSchemeHandler::joinLinkClicked, this, joinLink);
  connect(page, &TLobbyPage::navigationStarted, this, [this] {
    browserBusy_ = true;
    BrowseStop->setEnabled(true);
  });
  // Hovering a join link shows the fixed hint instead of the raw link text.
  connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    std::string text = FromQString(url);
    SetStatus(IsJoinLinkUrl(text) ? kJoinLinkHint : text);
  });
  connect(page, &QWebEnginePage::loadFinished, this, &TRallypointForm::OnDocumentComplete);
  connect(page, &QWebEnginePage::urlChanged, this, [this] {
    BrowseBack->setEnabled(wbBrowser->history()->canGoBack());
    BrowseForward->setEnabled(wbBrowser->history()->canGoForward());
  });
}

// Ends the busy state and resyncs the navigation buttons after every page load, whether it
// succeeded or failed.
void TRallypointForm::OnDocumentComplete(bool) {
  browserBusy_ = false;
  BrowseStop->setEnabled(false);
  BrowseBack->setEnabled(wbBrowser->history()->canGoBack());
  BrowseForward->setEnabled(wbBrowser->history()->canGoForward());
  // Duskrotor: the lobby names a server list that becomes local pages.
  if (HasDownloadedServerList(controller_->GameIndex()) &&
      platform::SameText(FromQString(wbBrowser->url().toString()), controller_->Settings().gridmoor)) {
    std::string lobby = controller_->Settings().gridmoor;
    std::string dir = platform::DirectoryOf(controller_->Store().Path());
    SetStatus("Downloading and processing Gridmoor GLB files...");
    // Downloading runs on a detached thread. Its outcome, a copy of the built pages or an error
    // text, is posted back through dispatcher_ before it touches the store or the view.
    std::thread([this, lobby, dir] {
      TDownloadedServers d;
      std::string error;
      try {
        d = DownloadAndBuildServerPages(lobby, dir);
      } catch (const std::exception& e) {
        error = e.what();
      }
      dispatcher_.Post([this, d, error, dir] {
        if (!error.empty()) {
          SetStatus(error);
          return;
        }
        // On success, the downloaded pages' folder and join prefix are recorded, then the first
        // local page replaces the lobby.
        controller_->Store().SetDownloadedServers(dir, d.joinUrlPrefix);
        SetStatus("");
        wbBrowser->load(QUrl::fromLocalFile(QString::fromStdString(d.firstPage)));
      });
    }).detach();
  }
}

// --- Messages -----------------------------------------------------------------------------------

void TRallypointForm::PostToSelf(uint32_t message, int32_t lParam) {
  // Queued, so the message is handled after the current event finishes, the way a posted window
  // message would be.
  QMetaObject::invokeMethod(this, [this, message, lParam] { Dispatch(message, lParam); }, Qt::QueuedConnection);
}

void TRallypointForm::Dispatch(uint32_t message, int32_t lParam) {
  // The subtraction is unsigned, so any value below WM_USER wraps to a large number and lands in
  // default.
  switch (message - WM_USER) {
    case 1:  // a received or dropped link
      controller_->ImportQueuedLinks();
      UpdateActions();
      break;
    case 2:  // auto-refresh tick
      controller_->OnAutoRefreshMessage();
      break;
    case 3:  // layout, branding, then the delayed browse
      RestoreLayout();
      if (options_.browse) PostToSelf(WM_USER + 6, 0);
      break;
    case 4:  // locator finished: the community login comes with the community client
      break;
    case 5: {  // presence, while logged in
      const TLocatorInfo& l = controller_->Locator();
      if (l.userId > 0 && !l.communityHost.empty()) SendPresence(l.communityHost, l.userId, l.sessionId);
      break;
    }
    // The message reposts itself with a count from 0 up to 10, letting the queue drain between
    // passes. At 10 the window is shown and the home page loaded.
    case 6:
      if (lParam <= 9) {
        PostToSelf(WM_USER + 6, lParam + 1);
      } else {
        show();
        BrowseHomeExecute();
      }
      break;
    default:
      break;
  }
}

// Called by the controller when a link is queued. The import itself waits for the queued
// WM_USER+1.
void TRallypointForm::LinkQueued() { PostToSelf(WM_USER + 1); }

// --- View ---------------------------------------------------------------------------------------

void TRallypointForm::ListNamesChanged() {
  // Signals are blocked while the combo is cleared and refilled, so the rebuild cannot select a
  // list.
  QSignalBlocker block(cbLists);
  cbLists->clear();
  for (const std::string& n : controller_->ListNames()) cbLists->addItem(ToQString(n));
  UpdateActions();
}

// Signals from the tree and combo are blocked while rebuilding, so clearing and refilling does not
// send selection or check changes back to the controller.
void TRallypointForm::RowsChanged() {
  QSignalBlocker block(lvFavorites);
  {
    QSignalBlocker blockList(cbLists);
    for (size_t i = 0; i < controller_->ListNames().size(); ++i)
      if (controller_->ListNames()[i] == controller_->CurrentList()) cbLists->setCurrentIndex(static_cast<int>(i));
  }
  lvFavorites->clear();
  QList<QTreeWidgetItem*> items;
  for (const TServerRow& r : controller_->Rows()) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, ToQString(r.caption));
    // Column 0 is the caption, and column c shows subItems[c-1].
    for (int c = 1; c < kListColumnCount; ++c) item->setText(c, ToQString(r.subItems[static_cast<size_t>(c - 1)]));
    item->setIcon(0, RowIcon(r.icon));
    item->setCheckState(0, controller_->Watch().Watched(r.Nk()) ? Qt::Checked : Qt::Unchecked);
    // The row's NK travels in the item, so OnItemChanged can find the server without a row index.
    item->setData(0, Qt::UserRole, ToQString(r.Nk()));
    items.append(item);
  }
  lvFavorites->addTopLevelItems(items);
  // topLevelItem returns null for -1 or any index past the end, so an empty selection leaves no
  // current item.
  if (QTreeWidgetItem* item = lvFavorites->topLevelItem(controller_->SelectedIndex())) lvFavorites->setCurrentItem(item);
  UpdateActions();
}

// Only the check box in column 0 matters. When the wanted state already matches the watch list,
// nothing happens, which also stops the re-entry below from looping.
void TRallypointForm::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (column != 0) return;
  std::string nk = FromQString(item->data(0, Qt::UserRole).toString());
  bool want = item->checkState(0) == Qt::Checked;
  if (want == controller_->Watch().Watched(nk)) return;
  // When the controller declines to watch, the box is unchecked with signals blocked, so no second
  // change event follows.
  bool watched = controller_->SetWatched(nk, want);
  if (want && !watched) {
    QSignalBlocker block(lvFavorites);
    item->setCheckState(0, Qt::Unchecked);  // only a full server can be watched
  }
}

// The previous override is popped before a new busy cursor is pushed, so repeated busy calls never
// stack cursors.
void TRallypointForm::RefreshBusy(bool busy) {
  busy_ = busy;
  MainRefresh->setEnabled(!busy);
  QApplication::restoreOverrideCursor();
  if (busy) QApplication::setOverrideCursor(Qt::BusyCursor);
}

// join.wav in the data folder plays only if it exists. The join itself is deferred, so it runs
// after the controller's notification returns.
void TRallypointForm::WatchFired(const TServerRow& row) {
  std::string sound = platform::DataFolder() + "join.wav";
  if (platform::FileExists(sound)) platform::PlaySoundFile(sound);
  SetStatus("A slot is free on " + row.caption + ": joining.");
  desktopWindow_->Alert();
  QTimer::singleShot(0, this, [this] { MainJoinExecute(); });
}

void TRallypointForm::RefreshTimerChanged() {
  refreshTimer_.setInterval(controller_->RefreshIntervalMs());
  if (controller_->RefreshTimerEnabled()) {
    if (!refreshTimer_.isActive()) refreshTimer_.start();
  } else {
    refreshTimer_.stop();
  }
}

void TRallypointForm::UpdateActions() {
  const TServerRow* row = controller_->SelectedRow();
  // Join needs a selected row that is Current(). The other row actions need only a selection.
  MainJoin->setEnabled(row && row->Current());
  MainDelete->setEnabled(row != nullptr);
  MainRename->setEnabled(row != nullptr);
  MainProperties->setEnabled(row != nullptr);
  MainRefreshServer->setEnabled(row != nullptr);
  MainCopyJoinLink->setEnabled(row != nullptr);
  MainSendToUsers->setEnabled(row != nullptr);
  MainManageServer->setEnabled(row != nullptr && Openers().manageServer != nullptr);
  // The first list cannot be deleted, and with no lists nothing can.
  ListDelete->setEnabled(!controller_->ListNames().empty() && controller_->CurrentList() != controller_->ListNames().front());
  MainSettings->setEnabled(Openers().settings != nullptr);
  MainPlayers->setEnabled(controller_->GameIndex() > kGameRedknife || Openers().playerEditor != nullptr);
  BrowseCommunity->setEnabled(!controller_->Locator().communityHost.empty());
  BrowseChat->setEnabled(!controller_->Locator().chatServer.empty());
  BrowseSearch->setEnabled(!HasDownloadedServerList(controller_->GameIndex()) &&
                           !GameRow(controller_->GameIndex()).joinPublic.str().empty());
}

void TRallypointForm::UpdateAcpStatus() {
  TStubAction a = StubActionFor(ReadStubState(controller_->GameIndex()));
  MainAcpStatus->setText(ToQString(a.caption));
  MainAcpStatus->setStatusTip(ToQString(a.hint));
}

// --- Actions ------------------------------------------------------------------------------------

void TRallypointForm::MainRefreshExecute() { controller_->Refresh(); }

// Refresh is held off while the dialog is open and the server is added, so no refresh runs during
// the add.
void TRallypointForm::MainAddExecute() {
  TAddServerDialog dialog(this);
  controller_->SuspendRefresh();
  if (dialog.exec() == QDialog::Accepted)
    Guard([&] { controller_->AddServer(dialog.KeyOrAddress(), dialog.ServerName()); });
  controller_->ResumeRefresh();
  UpdateActions();
}

void TRallypointForm::MainDeleteExecute() { Guard([&] { controller_->DeleteSelected(); }); }

void TRallypointForm::MainRenameExecute() { Guard([&] { controller_->RenameSelected(); }); }

void TRallypointForm::MainPropertiesExecute() {
  const TServerRow* row = controller_->SelectedRow();
  if (!row) return;
  // The row is looked up before the dialog opens. The new properties are written to the current
  // list, and Reload then shows them.
  Guard([&] {
    TServerPropertiesDialog dialog(controller_->Store().ReadServerProperties(controller_->CurrentList(), row->Nk()),
                                   this);
    controller_->SuspendRefresh();
    if (dialog.exec() == QDialog::Accepted) {
      controller_->Store().WriteServerProperties(controller_->CurrentList(), dialog.Properties());
      controller_->Reload();
    }
    controller_->ResumeRefresh();
  });
}

void TRallypointForm::MainCopyJoinLinkExecute() {
  if (const TServerRow* row = controller_->SelectedRow())
    QApplication::clipboard()->setText(ToQString(ClipboardLink(row->Nk(), row->subItems[siCk])));
}

void TRallypointForm::MainSendToUsersExecute(bool loopbackTest) {
  const TServerRow* row = controller_->SelectedRow();
  if (!row) return;
  Guard([&] {
    std::string link = JoinLink(controller_->GameIndex(), row->Nk(), row->subItems[siCk]);
    std::vector<std::string> users;
    if (loopbackTest)
      users = {"127.0.0.1\tloopback test"};
    else if (Openers().chooseUsers)
      users = Openers().chooseUsers(this);
    for (const std::string& user : users) {
      std::vector<std::string> f;
      size_t start = 0;
      for (size_t tab; (tab = user.find('\t', start)) != std::string::npos; start = tab + 1)
        f.push_back(user.substr(start, tab - start));
      f.push_back(user.substr(start));
      // A missing name repeats the address, and a missing id stays empty, which rules out the
      // message route for that user.
      std::string address = f[0], name = f.size() > 1 ? f[1] : f[0], userId = f.size() > 2 ? f[2] : "";
      SetStatus("Sending game link to user (direct:" + address + "): " + name);
      try {
        SendLinkDirect(address, kLinkPort, link);
        continue;
      } catch (const std::exception&) {
      }
      SetStatus("Sending game link to user (message): " + name);
      std::string title = controller_->GameIndex() == kGameZarn2      ? "Stormline 2 Game Link"
                          : controller_->GameIndex() == kGameIronveil ? "Stormline Ironveil Game Link"
                                                                      : "Stormline Game Link";
      // The message needs both a sendMessage opener and a user id. Its body is the link without
      // its first four characters, the row caption and the title, on separate lines.
      bool sent = Openers().sendMessage && !userId.empty() &&
                  Openers().sendMessage(userId, title, link.substr(4) + "\r\n" + row->caption + "\r\n" + title);
      if (!sent) SetStatus("Unable to send message.");
    }
  });
}

void TRallypointForm::MainAcpStatusExecute() {
  Guard([&] {
    // Toggles the stub: when the state reads 1 it is written disabled, otherwise enabled. The
    // caption is then re-read from the new state.
    WriteStubConfig(controller_->GameIndex(), ReadStubState(controller_->GameIndex()) != 1, false,
                    controller_->Locator().communityHost, prompt_);
  });
  UpdateAcpStatus();
}

void TRallypointForm::MainAboutExecute() {
  controller_->SuspendRefresh();
  TAboutDialog about(this);
  about.exec();
  controller_->ResumeRefresh();
}

void TRallypointForm::BrowseHomeExecute() {
  wbBrowser->load(QUrl(ToQString(controller_->Settings().gridmoor)));
  pcPages->setCurrentWidget(tsBrowser);
}

// If MakeStartup throws, refresh and the cursor are restored and the exception is rethrown, so
// Guard shows it with both pairs balanced.
void TRallypointForm::MainMakeStartupExecute() {
  Guard([&] {
    WaitCursor(true);
    controller_->SuspendRefresh();
    try {
      MakeStartup(controller_->GameIndex(), controller_->CurrentList(),
                  platform::DirectoryOf(controller_->Store().Path()));
    } catch (...) {
      controller_->ResumeRefresh();
      WaitCursor(false);
      throw;
    }
    controller_->ResumeRefresh();
    WaitCursor(false);
  });
}

void TRallypointForm::MainJoinExecute() {
  const TServerRow* row = controller_->SelectedRow();
  // Only a Current() row can be joined. WatchFired reaches this through the same check.
  if (!row || !row->Current()) return;
  TJoinRequest r;
  r.gameIndex = controller_->GameIndex();
  r.list = controller_->CurrentList();
  r.nk = row->Nk();
  r.ck = row->subItems[siCk];
  r.address = row->subItems[siAddress];
  r.caption = row->caption;
  // A RID column that is not a number is sent as 0.
  r.rid = platform::StrToIntDef(row->subItems[siRid], 0);
  r.passwordProtected = row->PasswordProtected();
  r.communityHost = controller_->Locator().communityHost;
  // Starts as Cancelled, so a thrown error shows a box and never closes the window.
  TLaunchOutcome outcome = TLaunchOutcome::Cancelled;
  try {
    outcome = JoinServer(r, controller_->Store(), *this, prompt_);
  } catch (const std::exception& e) {
    ShowError(e);
  }
  // The ACP caption is refreshed after every attempt, since the join sequence may have changed the
  // stub state.
  UpdateAcpStatus();
  if (outcome == TLaunchOutcome::DoneCloseClient) close();
}

void TRallypointForm::MainStartGameExecute() {
  TLaunchOutcome outcome = TLaunchOutcome::Cancelled;
  try {
    outcome = StartGame(controller_->GameIndex(), controller_->Store(), controller_->Locator().communityHost, *this,
                        prompt_);
  } catch (const std::exception& e) {
    ShowError(e);
  }
  if (outcome == TLaunchOutcome::DoneCloseClient) close();
}

// --- ILaunchHost --------------------------------------------------------------------------------

void TRallypointForm::Wait(int milliseconds) {
  if (milliseconds <= 0) return;
  // The window stays painted while the sequence waits; the user's input waits with it.
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TRallypointForm::Minimize() { showMinimized(); }

// Asks for the live keyboard state, not the modifiers of the last event.
bool TRallypointForm::ShiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

void TRallypointForm::SuspendRefresh(bool suspend) {
  if (suspend)
    controller_->SuspendRefresh();
  else
    controller_->ResumeRefresh();
}

void TRallypointForm::WaitCursor(bool on) {
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

// These launch-host hooks pass straight to the loaded tools with the controller's primary object,
// and return their answers to the join or start sequence.
bool TRallypointForm::ToolsBeforeJoin(const std::string& nk) { return controller_->Tools().BeforeJoin(controller_->Primary(), nk); }
bool TRallypointForm::ToolsAfterJoin(const std::string& nk) { return controller_->Tools().AfterJoin(controller_->Primary(), nk); }
bool TRallypointForm::ToolsBeforeStart() { return controller_->Tools().BeforeStart(controller_->Primary()); }
bool TRallypointForm::ToolsAfterStart() { return controller_->Tools().AfterStart(controller_->Primary()); }

// --- Context menu, keys, drops ------------------------------------------------------------------

void TRallypointForm::OnListContextMenu(const QPoint& pos) {
  QMenu menu(this);
  menu.setObjectName("pmList");
  menu.addAction(MainJoin);
  menu.addAction(MainAdd);
  menu.addAction(MainDelete);
  menu.addAction(MainRename);
  menu.addAction(MainProperties);
  menu.addAction(MainRefreshServer);
  QMenu* manage = menu.addMenu("Manage");
  manage->addAction(MainManageServer);
  // A plug-in flagged PAD_TOOL_MANAGE goes under Manage, and one flagged only for the context menu
  // goes at the top level. Each action belongs to the menu and is destroyed with it.
  for (IPadTool* t : controller_->Tools().Tools()) {
    int32_t flags = t->vtbl->Flags(t);
    QMenu* where = flags & PAD_TOOL_MANAGE ? manage : nullptr;
    if (!where && !(flags & (PAD_TOOL_CONTEXT_MENU | PAD_TOOL_SEND_TO))) continue;
    QAction* a = new QAction(ToQString(TToolRegistry::Text(t, &IPadToolVtbl::Caption)), &menu);
    // The tool runs on the selected server's node with refresh suspended. Any std::exception
    // becomes an "External Tool Error" box, and refresh then resumes.
    connect(a, &QAction::triggered, this, [this, t] {
      controller_->SuspendRefresh();
      try {
        const TServerRow* row = controller_->SelectedRow();
        PadElement server = row ? controller_->ToolNode("serverlist[@name=" + XPathLiteral(controller_->CurrentList()) +
                                                        "]/server[@nk=" + XPathLiteral(row->Nk()) + "]")
                                : nullptr;
        t->vtbl->Execute(t, controller_->Primary(), server, 0);
      } catch (const std::exception& e) {
        platform::MessageBox(this, std::string("External Tool Error\r\n\r\n") + e.what());
      }
      controller_->ResumeRefresh();
    });
    if (where) where->addAction(a);
    else if (!(flags & PAD_TOOL_SEND_TO)) menu.addAction(a);
  }
  menu.addAction(MainCopyJoinLink);
  QMenu* sendTo = menu.addMenu("Send To");
  sendTo->addAction(MainSendToUsers);
  QMenu* moveTo = menu.addMenu("Move To");
  QMenu* copyTo = menu.addMenu("Copy To");
  for (const std::string& name : controller_->ListNames()) {
    if (name == controller_->CurrentList()) continue;
    // Ampersands are doubled so a list name like "A&B" shows as written instead of becoming a
    // mnemonic.
    QString caption = ToQString(name).replace("&", "&&");
    connect(moveTo->addAction(caption), &QAction::triggered, this,
            [this, name] { Guard([&] { controller_->MoveSelectedTo(name); }); });
    connect(copyTo->addAction(caption), &QAction::triggered, this,
            [this, name] { Guard([&] { controller_->CopySelectedTo(name); }); });
  }
  // With only one list, both submenus are empty and hidden.
  moveTo->menuAction()->setVisible(!moveTo->isEmpty());
  copyTo->menuAction()->setVisible(!copyTo->isEmpty());
  menu.exec(lvFavorites->viewport()->mapToGlobal(pos));
}

void TRallypointForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_F5:
      MainRefreshExecute();
      return;
    case Qt::Key_Delete:
      // Delete and F2 act only while the server list has focus. Otherwise, such as in a text
      // field, the key falls through to the base class.
      if (lvFavorites->hasFocus()) return MainDeleteExecute();
      break;
    case Qt::Key_F2:
      if (lvFavorites->hasFocus()) return MainRenameExecute();
      break;
    default:
      break;
  }
  QMainWindow::keyPressEvent(event);
}

void TRallypointForm::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* m = event->mimeData();
  // Any URL, browser link or text drag is accepted here. Whether it holds a join link is decided
  // only on drop.
  if (m->hasUrls() || m->hasFormat("text/x-moz-url") || m->hasText()) event->acceptProposedAction();
}

void TRallypointForm::dropEvent(QDropEvent* event) {
  if (DropData(event->mimeData())) event->acceptProposedAction();
}

// Collects every form the drop offers: the URI list, up to kDroppedFileLimit bytes of a dropped
// shortcut file, the browser link and plain text. LinkFromDrop then chooses the link. Nothing is
// queued when no link is found.
bool TRallypointForm::DropData(const QMimeData* m) {
  TDropData data;
  if (m->hasFormat("text/uri-list")) {
    data.uriList = m->data("text/uri-list").toStdString();
    std::string path = ShortcutPathOfUriList(*data.uriList);
    if (!path.empty()) {
      QFile f(QString::fromStdString(path));
      if (f.open(QIODevice::ReadOnly)) data.shortcutFile = f.read(kDroppedFileLimit).toStdString();
    }
  }
  if (m->hasFormat("text/x-moz-url")) {
    QByteArray raw = m->data("text/x-moz-url");
    // This format holds UTF-16 bytes, so the byte count is halved. An odd trailing byte is
    // dropped.
    data.mozUrl = FromQString(QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2));
  }
  if (m->hasText()) data.plainText = FromQString(m->text());
  TDropResult r = LinkFromDrop(data);
  if (r.link.empty()) return false;
  SetStatus(r.status);
  // Queued with false, unlike links from the listener, which pass true.
  controller_->QueueLink(r.link, false);
  return true;
}

// --- Layout and closing -------------------------------------------------------------------------

void TRallypointForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The ACP caption is re-read each time the window is shown, since the stub may have changed
  // meanwhile.
  UpdateAcpStatus();
}

// Nothing changes when the registry key is missing. Saved widths override the defaults one column
// at a time.
void TRallypointForm::RestoreLayout() {
  platform::Registry r(platform::Hive::CurrentUser);
  if (!r.OpenKeyReadOnly(kRegistryKey)) return;
  try {
    for (int i = 0; i < kListColumnCount; ++i)
      if (r.ValueExists("Column" + std::to_string(i)))
        lvFavorites->setColumnWidth(i, r.ReadInteger("Column" + std::to_string(i)));
    if (r.ValueExists("ListViewPanelHeight")) {
      int h = r.ReadInteger("ListViewPanelHeight");
      // The content pane keeps at least 100 pixels. For example, with a 700-pixel splitter and a
      // saved 220 the sizes are {220, 480}; a saved 650 gives {650, 100}.
      spMain->setSizes({h, std::max(100, spMain->height() - h)});
    }
  } catch (const std::exception& e) {
    SetStatus(e.what());
  }
}

// Only values that differ from the defaults are written; default ones are deleted, so a later
// change to the defaults still takes effect. A failure here is only logged, and closing continues.
void TRallypointForm::SaveLayout() {
  try {
    platform::Registry r(platform::Hive::CurrentUser);
    r.OpenKey(kRegistryKey, true);
    const int widths[kListColumnCount] = {200, 200, 60, 50, 50, 50, 40, 160};
    for (int i = 0; i < kListColumnCount; ++i) {
      std::string name = "Column" + std::to_string(i);
      if (lvFavorites->columnWidth(i) != widths[i])
        r.WriteInteger(name, lvFavorites->columnWidth(i));
      else
        r.DeleteValue(name);
    }
    int h = spMain->sizes().value(0);
    // A height of 50 or less, for example a collapsed list, is not kept, and neither is the
    // default 220.
    if (h > 50 && h != 220)
      r.WriteInteger("ListViewPanelHeight", h);
    else
      r.DeleteValue("ListViewPanelHeight");
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("Saving the window layout: ") + e.what());
  }
}

// The layout is saved and the listener stopped before the window closes, so no link arrives for a
// closing form.
void TRallypointForm::closeEvent(QCloseEvent* event) {
  SaveLayout();
  listener_.Stop();
  QMainWindow::closeEvent(event);
}

}  // namespace rp
