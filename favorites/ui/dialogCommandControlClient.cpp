/*
 * Runs a modal administration dialog over a CommandControlSession, with Player, Server, Users and
 * Maps tabs below a shared username, password and target row. Each action reads and converts its
 * fields on the GUI thread, then RunCommand runs the session call on a single worker thread while
 * busy_ disables every action. A step is then posted back that redraws targets, stock messages and
 * players, runs the action's own follow-up and shows any error. A 250 ms timer keeps the actions'
 * enabled state in step with the session and the fields. Openers for server and user management
 * and a command-line entry also live here.
 */
#include "favorites/ui/dialogCommandControlClient.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

#include "favorites/ui/dialogGameServerOptions.h"
#include "favorites/ui/dialogModifyUser.h"
#include "favorites/ui/openers.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/translucent.h"
#include "platform/text.h"
#include "shared/unitCommandTypes.h"

namespace rp {

namespace {

// Session texts are Windows-1252; this turns them into QString for display.
QString Q(const std::string& cp1252) { return platform::ToQString(cp1252); }

// A choice that tells when its list drops down (the player list is refreshed then).
class TDropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Called before the list opens, so the first drop-down shows the old entries while a refresh may
  // start.
  std::function<void()> onDropDown;
  void showPopup() override {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
  }
};

// As the action's default widget, the button takes its text and enabled state from the action, so
// UpdateActions only has to switch actions.
QToolButton* Button(QAction* action, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setDefaultAction(action);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  b->setObjectName(QString("btn") + action->objectName());
  return b;
}

}  // namespace

TCommandControlClientDialog::TCommandControlClientDialog(CommandControlSession::Setup setup, IPadPrimary* pad,
                                                         QWidget* parent)
    : QDialog(parent), session_(std::make_unique<CommandControlSession>(std::move(setup))), pad_(pad) {
  setObjectName("TCommandControlClientDialog");
  setWindowTitle("Manage Server");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QWidget(this);
  BuildTop(top);
  layout->addWidget(top);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("pcPages");
  // The page builders create every widget UpdateActions reads, so they must all run before the
  // first UpdateActions at the end.
  tsPlayers_ = BuildPlayers();
  tsServer_ = BuildServer();
  tsUser_ = BuildUsers();
  tsMaps_ = BuildMaps();
  pages_->addTab(tsPlayers_, "Player");
  pages_->addTab(tsServer_, "Server");
  pages_->addTab(tsUser_, "Users");
  pages_->addTab(tsMaps_, "Maps");
  layout->addWidget(pages_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  auto* close = new QPushButton("Close", this);
  close->setObjectName("btnClose");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close);
  layout->addLayout(bottom);
  resize(560, 440);

  // Switching to the Users tab refreshes the user list, but only when no command runs and the
  // session's Level() is not negative.
  connect(pages_, &QTabWidget::currentChanged, this, [this] {
    if (UsersPageActive() && !busy_ && session_->Level() >= 0)
      RunCommand([this] { session_->RefreshUsers(); }, [this] { ShowUsers(); });
  });

  // askUser prefills name and level except when adding, and takes the name back only when adding.
  // On cancel it returns false and leaves all its arguments untouched.
  askUser = [this](UserDialogMode mode, std::string& name, std::string& password, int32_t& level) {
    TModifyUserDialog dialog(this);
    if (mode != UserDialogMode::Add) {
      dialog.SetUsername(name);
      dialog.SetLevel(level);
    }
    if (!dialog.Show(mode)) return false;
    name = mode == UserDialogMode::Add ? dialog.Username() : name;
    password = dialog.Password();
    level = dialog.Level();
    return true;
  };
  // The pad's game mode, when the pad offers GetGameMode, overrides the session's game index; the
  // lines change only when the dialog is accepted.
  editOptions = [this](std::vector<std::string>& lines) {
    int32_t gameIndex = session_->Settings().gameIndex;
    if (pad_ && pad_->vtbl && pad_->vtbl->GetGameMode) gameIndex = pad_->vtbl->GetGameMode(pad_);
    TGameServerOptionsDialog dialog(session_->Settings().displayName, pad_, gameIndex, this);
    dialog.LoadOptions(lines);  // a conversion error: shown by the caller, the dialog does not open
    if (!dialog.Show()) return false;
    lines = dialog.BuildOptions();
    return true;
  };
  confirm = [this](const std::string& text) { return platform::YesNoBox(this, "Confirm", text); };

  ShowPlayers();
  auto* timer = new QTimer(this);  // the actions follow the fields continuously
  connect(timer, &QTimer::timeout, this, &TCommandControlClientDialog::UpdateActions);
  timer->start(250);
  UpdateActions();
  platform::ApplyTranslucent(this);
}

// The worker uses this dialog and the session, so it is joined before the session is closed.
TCommandControlClientDialog::~TCommandControlClientDialog() {
  if (worker_.joinable()) worker_.join();
  session_->Close();  // cmdNoOp, then the socket closes; the cached options go
}

// Each action is filed under its name in actions_, the names EnabledActions reports; a second
// action of the same name would replace the first there.
QAction* TCommandControlClientDialog::MakeAction(const char* name, const char* caption, std::function<void()> fn) {
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  connect(a, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
  actions_[name] = a;
  return a;
}

// Unknown names give nullptr, which UpdateActions skips.
QAction* TCommandControlClientDialog::Action(const std::string& name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

void TCommandControlClientDialog::BuildTop(QWidget* top) {
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(0, 0, 0, 0);
  eUsername_ = new QLineEdit(top);
  eUsername_->setObjectName("eUsername");
  eUsername_->setMaxLength(kProtocolNameLength);
  ePassword_ = new QLineEdit(top);
  ePassword_->setObjectName("ePassword");
  ePassword_->setMaxLength(kProtocolNameLength);
  ePassword_->setEchoMode(QLineEdit::Password);
  auto* connectButton = Button(MakeAction("ServerConnect", "Connect", [this] { ServerConnectExecute(); }), top);
  connectButton->setObjectName("ConnectBtn");
  cbTarget_ = new QComboBox(top);
  cbTarget_->setObjectName("cbTarget");
  // Index 0, "(Default)", counts as no target in UpdateActions.
  cbTarget_->addItem("(Default)");
  grid->addWidget(new QLabel("Username:", top), 0, 0);
  grid->addWidget(eUsername_, 0, 1);
  grid->addWidget(new QLabel("Password:", top), 0, 2);
  grid->addWidget(ePassword_, 0, 3);
  grid->addWidget(connectButton, 0, 4);
  grid->addWidget(new QLabel("Target:", top), 1, 0);
  grid->addWidget(cbTarget_, 1, 1, 1, 3);
  grid->addWidget(Button(MakeAction("ServerSetTarget", "Set Target", [this] { ServerSetTargetExecute(); }), top), 1, 4);
  // ShowTargets blocks this signal while it rebuilds, and choices made while a command runs are
  // not passed on; ServerSetTargetExecute sends the current index again.
  connect(cbTarget_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!busy_) session_->ChooseTarget(index);
  });
}

QWidget* TCommandControlClientDialog::BuildPlayers() {
  auto* page = new QWidget;
  page->setObjectName("tsPlayers");
  auto* layout = new QVBoxLayout(page);
  auto* chat = new QGroupBox("Message", page);
  auto* chatLayout = new QHBoxLayout(chat);
  eMessage_ = new QLineEdit(chat);
  eMessage_->setObjectName("eMessage");
  eMessage_->setMaxLength(243);
  cbMessageTo_ = new QComboBox(chat);
  cbMessageTo_->setObjectName("cbMessageTo");
  for (const char* e : kMessageToEntries) cbMessageTo_->addItem(e);
  chatLayout->addWidget(eMessage_, 1);
  chatLayout->addWidget(cbMessageTo_);
  chatLayout->addWidget(Button(MakeAction("PlayerSendMessage", "Send", [this] { PlayerSendMessageExecute(); }), chat));
  layout->addWidget(chat);

  auto* punt = new QGroupBox("Punt or Ban", page);
  auto* puntLayout = new QGridLayout(punt);
  auto* players = new TDropDownCombo(punt);
  // Opening this list refreshes the players from the server; the popup is reopened once the answer
  // is in.
  players->onDropDown = [this] { RefreshPlayersFromDropDown(); };
  cbPuntPlayerList_ = players;
  cbPuntPlayerList_->setObjectName("cbPuntPlayerList");
  cbPuntPlayerList_->setMaxVisibleItems(16);
  cbPuntReason_ = new QComboBox(punt);
  cbPuntReason_->setObjectName("cbPuntReason");
  cbPuntReason_->setEditable(true);
  cbPuntReason_->addItems({"Player was cheating", "Player had offensive name", "Player used offensive language"});
  // No reason is preselected, so Punt and Ban start with a blank reason as UpdateActions sees it.
  cbPuntReason_->setCurrentIndex(-1);
  cbPuntReason_->lineEdit()->setMaxLength(239);
  puntLayout->addWidget(new QLabel("Player:", punt), 0, 0);
  puntLayout->addWidget(cbPuntPlayerList_, 0, 1);
  puntLayout->addWidget(new QLabel("Reason:", punt), 1, 0);
  puntLayout->addWidget(cbPuntReason_, 1, 1);
  auto* puntButtons = new QHBoxLayout;
  puntButtons->addStretch();
  puntButtons->addWidget(Button(MakeAction("PlayerPuntPlayer", "Punt", [this] { PlayerPuntBanExecute(false); }), punt));
  puntButtons->addWidget(Button(MakeAction("PlayerBanPlayer", "Ban", [this] { PlayerPuntBanExecute(true); }), punt));
  puntLayout->addLayout(puntButtons, 2, 0, 1, 2);
  layout->addWidget(punt);

  auto* stock = new QGroupBox("Stock Message", page);
  auto* stockLayout = new QHBoxLayout(stock);
  cbStandardMessage_ = new QComboBox(stock);
  cbStandardMessage_->setObjectName("cbStandardMessage");
  stockLayout->addWidget(cbStandardMessage_, 1);
  stockLayout->addWidget(Button(
      MakeAction("PlayerSendStandardMessage", "Send", [this] { PlayerSendStandardMessageExecute(); }), stock));
  layout->addWidget(stock);
  layout->addStretch();
  return page;
}

QWidget* TCommandControlClientDialog::BuildServer() {
  auto* page = new QWidget;
  page->setObjectName("tsServer");
  auto* layout = new QVBoxLayout(page);
  auto* game = new QGroupBox("Game Server", page);
  auto* gameLayout = new QHBoxLayout(game);
  // Start and Stop pass the server's notice to ShowNotices on the worker and redraw the targets
  // afterwards; Cycle Map has no follow-up beyond the shared redraw.
  gameLayout->addWidget(Button(MakeAction("ServerStartServer", "Start Server", [this] {
                                 RunCommand([this] { ShowNotices({session_->StartServer()}); }, [this] { ShowTargets(); });
                               }),
                               game));
  gameLayout->addWidget(Button(MakeAction("ServerStopServer", "Stop Server", [this] {
                                 RunCommand([this] { ShowNotices({session_->StopServer()}); }, [this] { ShowTargets(); });
                               }),
                               game));
  gameLayout->addWidget(
      Button(MakeAction("StartServerOptions", "Startup Options...", [this] { StartServerOptionsExecute(); }), game));
  gameLayout->addWidget(Button(
      MakeAction("ServerCycleMap", "Cycle Map", [this] { RunCommand([this] { session_->CycleMap(); }); }), game));
  layout->addWidget(game);
  auto* misc = new QGroupBox("Miscellaneous", page);
  auto* miscLayout = new QHBoxLayout(misc);
  cbMiscCommand_ = new QComboBox(misc);
  cbMiscCommand_->setObjectName("cbMiscCommand");
  for (const char* e : kMiscCommandEntries) cbMiscCommand_->addItem(e);
  // No command is preselected.
  cbMiscCommand_->setCurrentIndex(-1);
  miscLayout->addWidget(cbMiscCommand_, 1);
  miscLayout->addWidget(Button(MakeAction("ServerMiscCommand", "Execute", [this] { ServerMiscCommandExecute(); }), misc));
  layout->addWidget(misc);
  auto* keys = new QGroupBox("Keystrokes", page);
  auto* keysLayout = new QHBoxLayout(keys);
  eKeystrokes_ = new QLineEdit(keys);
  eKeystrokes_->setObjectName("eKeystrokes");
  eKeystrokes_->setMaxLength(247);
  keysLayout->addWidget(eKeystrokes_, 1);
  keysLayout->addWidget(Button(MakeAction("ServerSendKeys", "Send Keys", [this] { ServerSendKeysExecute(); }), keys));
  layout->addWidget(keys);
  layout->addStretch();
  return page;
}

QWidget* TCommandControlClientDialog::BuildUsers() {
  auto* page = new QWidget;
  page->setObjectName("tsUser");
  auto* layout = new QHBoxLayout(page);
  listView_ = new QTreeWidget(page);
  listView_->setObjectName("ListView");
  listView_->setHeaderLabels({"Username", "Level"});
  listView_->setRootIsDecorated(false);
  listView_->header()->setStretchLastSection(false);
  listView_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  listView_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(listView_, 1);
  auto* buttons = new QVBoxLayout;
  usersMenu_ = new QMenu(this);
  usersMenu_->setObjectName("pmUsers");
  struct Entry {
    const char* name;
    const char* caption;
    std::function<void()> fn;
  };
  std::vector<Entry> entries = {
      {"UserAddUser", "Add User...", [this] { UserAddUserExecute(); }},
      {"UserDeleteUser", "Delete User", [this] { UserDeleteUserExecute(); }},
      {"UserChangeUserLevel", "Change Level...", [this] { UserChangeUserLevelExecute(); }},
      {"UserChangeUserPassword", "Change Password...", [this] { UserChangeUserPasswordExecute(); }},
      {"UserLockDown", "Lock Server to User",
       [this] {
         // The name is taken when the action fires, so the lock goes to the user selected then,
         // even if the selection changes before the worker runs.
         std::string name = SelectedUserName();
         RunCommand([this, name] { session_->Lock(name); }, [this] { ShowUsers(); });
       }},
      {"UserRemoveLockDown", "Unlock Server",
       [this] { RunCommand([this] { session_->Unlock(); }, [this] { ShowUsers(); }); }},
  };
  // Each user action appears both as a button and in the list's context menu, and the shared
  // QAction keeps the two enabled alike.
  for (auto& e : entries) {
    QAction* a = MakeAction(e.name, e.caption, e.fn);
    buttons->addWidget(Button(a, page));
    usersMenu_->addAction(a);
  }
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(listView_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { usersMenu_->popup(listView_->viewport()->mapToGlobal(at)); });
  // The session follows the list's current row except while a command runs; ShowUsers blocks these
  // signals as it rebuilds. Actions are updated at once rather than at the next tick.
  connect(listView_, &QTreeWidget::currentItemChanged, this, [this] {
    if (!busy_) session_->SelectUser(listView_->indexOfTopLevelItem(listView_->currentItem()));
    UpdateActions();
  });
  return page;
}

QWidget* TCommandControlClientDialog::BuildMaps() {
  auto* page = new QWidget;
  page->setObjectName("tsMaps");
  auto* layout = new QVBoxLayout(page);
  cbMapTypes_ = new QComboBox(page);
  cbMapTypes_->setObjectName("cbMapTypes");
  for (const char* e : kMapTypeEntries) cbMapTypes_->addItem(e);
  layout->addWidget(cbMapTypes_);
  lvMaps_ = new QTreeWidget(page);
  lvMaps_->setObjectName("lvMaps");
  lvMaps_->setHeaderLabels({"Filename", "Mission", "Creator"});
  lvMaps_->setRootIsDecorated(false);
  layout->addWidget(lvMaps_, 1);
  auto* buttons = new QHBoxLayout;
  // The map type is read at click time and handed to the worker by value.
  auto refresh = [this] {
    int type = cbMapTypes_->currentIndex();
    RunCommand([this, type] { session_->RefreshMaps(type); }, [this] { ShowMaps(); });
  };
  buttons->addWidget(Button(MakeAction("MapsRefreshList", "Refresh", refresh), page));
  buttons->addWidget(Button(MakeAction("MapsSaveMaps", "Apply", [this] {
                               RunCommand([this] { session_->ApplyMaps(); }, [this] { ShowMaps(); });
                             }),
                             page));
  buttons->addStretch();
  // Select All and Clear All run on the GUI thread without RunCommand, changing the session's map
  // list directly; Apply is the action that runs ApplyMaps.
  buttons->addWidget(Button(MakeAction("MapsSelectAll", "Select All", [this] {
                               session_->SetAllMaps(true);
                               ShowMaps();
                             }),
                             page));
  buttons->addWidget(Button(MakeAction("MapsClearAll", "Clear All", [this] {
                               session_->SetAllMaps(false);
                               ShowMaps();
                             }),
                             page));
  layout->addLayout(buttons);
  connect(cbMapTypes_, &QComboBox::currentIndexChanged, this, [this, refresh] {
    if (!busy_) refresh();
  });
  connect(lvMaps_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (busy_) return;
    session_->ToggleMap(lvMaps_->indexOfTopLevelItem(item));
    ShowMaps();
  });
  // A checkbox click writes straight into the session's map list. It is ignored while a command
  // runs, and while ShowMaps fills the list, because setting each check state fires this signal
  // too; rows outside the list are skipped.
  connect(lvMaps_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (fillingMaps_ || busy_) return;
    int row = lvMaps_->indexOfTopLevelItem(item);
    auto& maps = session_->Maps();
    if (row >= 0 && row < static_cast<int>(maps.size())) maps[row].checked = item->checkState(0) == Qt::Checked;
  });
  return page;
}

// In users-only mode the Server and Player tabs are removed before the dialog runs, the Users tab
// is shown and the target cannot be changed. Returns true only when the dialog is accepted, as the
// Close button does.
bool TCommandControlClientDialog::Open() {
  if (session_->Settings().usersOnly) {
    pages_->removeTab(pages_->indexOf(tsServer_));
    pages_->removeTab(pages_->indexOf(tsPlayers_));
    pages_->setCurrentWidget(tsUser_);
    cbTarget_->setEnabled(false);
  }
  return exec() == QDialog::Accepted;
}

// Repeats the users-only setup for a dialog shown by other means; the indexOf checks make it do
// nothing after Open.
void TCommandControlClientDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (session_->Settings().usersOnly) {
    if (pages_->indexOf(tsServer_) >= 0) pages_->removeTab(pages_->indexOf(tsServer_));
    if (pages_->indexOf(tsPlayers_) >= 0) pages_->removeTab(pages_->indexOf(tsPlayers_));
    cbTarget_->setEnabled(false);
  }
}

// While a command runs, the close is refused and remembered; the completion step calls close()
// again once its results are shown.
void TCommandControlClientDialog::closeEvent(QCloseEvent* event) {
  if (busy_) {  // the command's answer comes first
    closing_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// A second command while one runs is dropped. The previous, finished thread is joined before its
// std::thread is assigned again, since assigning over a joinable thread terminates the program.
// busy_ and the wait cursor are set, and every action is disabled, before the worker starts.
void TCommandControlClientDialog::RunCommand(std::function<void()> work, std::function<void()> done) {
  if (busy_) return;
  if (worker_.joinable()) worker_.join();
  busy_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  UpdateActions();
  // On the worker, a std::exception becomes the error text, with msgInvalidCommandRequest replaced
  // by kUpgradeNotice; the rest is queued back to the GUI thread.
  worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
    std::string error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
      if (error == msgInvalidCommandRequest) error = kUpgradeNotice;
    }
    QMetaObject::invokeMethod(
        this,
        [this, error, done = std::move(done)] {
          // The shared views are redrawn before done, so done sees fresh lists, and actions are
          // updated after it. The error box comes once everything is shown, and a close refused
          // while busy is carried out last.
          busy_ = false;
          QApplication::restoreOverrideCursor();
          // The views follow the session whether the command failed or not.
          ShowTargets();
          ShowStockMessages();
          ShowPlayers();
          if (done) done();
          UpdateActions();
          if (!error.empty()) platform::ErrorBox(this, error);
          if (closing_) close();
        },
        Qt::QueuedConnection);
  });
}

// Empty notices are skipped and each other one is queued as its own message box, so {""} shows
// nothing.
void TCommandControlClientDialog::ShowNotices(const std::vector<std::string>& notices) {
  // Called on the worker: the notice travels as the command's error text would, shown once.
  for (const auto& n : notices)
    if (!n.empty()) {
      std::string text = n;
      QMetaObject::invokeMethod(this, [this, text] { platform::MessageBox(this, text); }, Qt::QueuedConnection);
    }
}

// While busy everything is off. Otherwise the session's inputs are completed from the fields: a
// message or reason of only spaces counts as blank, keystrokes count as entered when any character
// is typed, spaces included, and a target counts as chosen only past index 0.
void TCommandControlClientDialog::UpdateActions() {
  if (busy_) {
    for (auto& [name, a] : actions_) a->setEnabled(false);
    return;
  }
  ActionInputs in = session_->Inputs();
  in.messageBlank = platform::Trim(platform::FromQString(eMessage_->text())).empty();
  in.playerChosen = cbPuntPlayerList_->currentIndex() >= 0;
  in.reasonBlank = platform::Trim(platform::FromQString(cbPuntReason_->currentText())).empty();
  in.standardMessageChosen = cbStandardMessage_->currentIndex() >= 0;
  in.keystrokesEntered = !eKeystrokes_->text().isEmpty();
  in.targetChosen = cbTarget_->currentIndex() > 0;
  in.mapListEmpty = lvMaps_->topLevelItemCount() == 0;
  for (const auto& [name, on] : EnabledActions(in))
    if (QAction* a = Action(name)) a->setEnabled(on);
}

bool TCommandControlClientDialog::UsersPageActive() const { return pages_->currentWidget() == tsUser_; }

// Fields go to the session as Windows-1252. Text that cannot be converted shows an error and
// returns false, and each caller then stops before any command runs.
bool TCommandControlClientDialog::Text(const QString& text, std::string& out) {
  if (platform::TryFromQString(text, out)) return true;
  platform::ErrorBox(this, "\"" + platform::FromQString(text) + "\" holds a character that Windows-1252 cannot hold.");
  return false;
}

// Signals are blocked so rebuilding does not reach ChooseTarget; the session's chosen index is
// shown afterwards.
void TCommandControlClientDialog::ShowTargets() {
  QSignalBlocker block(cbTarget_);
  cbTarget_->clear();
  for (const auto& t : session_->TargetTexts()) cbTarget_->addItem(Q(t));
  cbTarget_->setCurrentIndex(session_->ChosenTarget());
}

// The stock message stays selected by its text; if the new list lacks it, findText gives -1 and
// nothing is selected.
void TCommandControlClientDialog::ShowStockMessages() {
  QString current = cbStandardMessage_->currentText();
  cbStandardMessage_->clear();
  for (const auto& m : session_->StockMessages()) cbStandardMessage_->addItem(Q(m));
  cbStandardMessage_->setCurrentIndex(cbStandardMessage_->findText(current));
}

// The player stays selected by position, not by name: with row 5 chosen and three players
// returned, nothing is selected.
void TCommandControlClientDialog::ShowPlayers() {
  int current = cbPuntPlayerList_->currentIndex();
  cbPuntPlayerList_->clear();
  for (const auto& p : session_->Players()) cbPuntPlayerList_->addItem(Q(p.text));
  cbPuntPlayerList_->setCurrentIndex(current < cbPuntPlayerList_->count() ? current : -1);
}

// Locked users are shown bold. Signals are blocked so restoring the session's selected row does
// not feed back into SelectUser, and an out-of-range selection leaves no current item.
void TCommandControlClientDialog::ShowUsers() {
  QSignalBlocker block(listView_);
  listView_->clear();
  for (const auto& u : session_->Users()) {
    auto* item = new QTreeWidgetItem(listView_, {Q(u.name), QString::number(u.level)});
    if (session_->IsLocked(u)) {
      QFont bold = item->font(0);
      bold.setBold(true);
      item->setFont(0, bold);
      item->setFont(1, bold);
    }
  }
  if (session_->SelectedUser() >= 0 && session_->SelectedUser() < listView_->topLevelItemCount())
    listView_->setCurrentItem(listView_->topLevelItem(session_->SelectedUser()));
}

// fillingMaps_ keeps the itemChanged handler from writing back during the fill. Actions are
// updated afterwards, since whether the map list is empty is one of their inputs.
void TCommandControlClientDialog::ShowMaps() {
  fillingMaps_ = true;
  lvMaps_->clear();
  for (const auto& m : session_->Maps()) {
    auto* item = new QTreeWidgetItem(lvMaps_, {Q(GetField(m.record.FileName)), Q(GetField(m.record.Mission)),
                                               Q(GetField(m.record.Creator))});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, m.checked ? Qt::Checked : Qt::Unchecked);
  }
  for (int c = 0; c < 3; ++c) lvMaps_->resizeColumnToContents(c);
  fillingMaps_ = false;
  UpdateActions();
}

// An out-of-range selection gives an empty name here and level -1 below; the user actions treat an
// empty name as nothing selected.
std::string TCommandControlClientDialog::SelectedUserName() const {
  int i = session_->SelectedUser();
  return i >= 0 && i < static_cast<int>(session_->Users().size()) ? session_->Users()[i].name : std::string();
}

int32_t TCommandControlClientDialog::SelectedUserLevel() const {
  int i = session_->SelectedUser();
  return i >= 0 && i < static_cast<int>(session_->Users().size()) ? session_->Users()[i].level : -1;
}

// Whether the Users tab is active is read here on the GUI thread and passed to Connect; any
// notices are shown, and the user list is redrawn afterwards.
void TCommandControlClientDialog::ServerConnectExecute() {
  std::string user, password;
  if (!Text(eUsername_->text(), user) || !Text(ePassword_->text(), password)) return;
  bool usersPage = UsersPageActive();
  RunCommand([this, user, password, usersPage] { ShowNotices(session_->Connect(user, password, usersPage)); },
             [this] { ShowUsers(); });
}

// The current index is pushed to the session first, since the combo's handler ignores changes
// while busy and the session may still hold an older choice.
void TCommandControlClientDialog::ServerSetTargetExecute() {
  session_->ChooseTarget(cbTarget_->currentIndex());
  RunCommand([this] { ShowNotices({session_->SetTarget()}); });
}

void TCommandControlClientDialog::RefreshPlayersFromDropDown() {
  // The list drops down at once with what it holds and again, refreshed, once the answer is there.
  if (reopeningPlayers_) {
    // Set by the done step just before it reopens the popup, which calls this again; returning
    // here keeps the refresh from repeating forever.
    reopeningPlayers_ = false;
    return;
  }
  // Nothing is fetched while busy or disconnected, so the list opens with what it holds.
  if (busy_ || !session_->Connected()) return;
  RunCommand([this] { ShowNotices({session_->RefreshPlayers()}); }, [this] {
    // The popup is reopened only if the dialog is still visible.
    if (!isVisible()) return;
    reopeningPlayers_ = true;
    cbPuntPlayerList_->showPopup();
  });
}

void TCommandControlClientDialog::PlayerSendMessageExecute() {
  std::string text;
  if (!Text(eMessage_->text(), text)) return;
  // No team choice counts as entry 0.
  int team = cbMessageTo_->currentIndex() < 0 ? 0 : cbMessageTo_->currentIndex();
  RunCommand([this, text, team] { session_->SendMessage(text, team); });
}

void TCommandControlClientDialog::PlayerPuntBanExecute(bool ban) {
  std::string reason;
  if (!Text(cbPuntReason_->currentText(), reason)) return;
  // The player is passed by its index in the session's player list, as read now.
  int index = cbPuntPlayerList_->currentIndex();
  RunCommand([this, index, ban, reason] { session_->PuntBan(index, ban, reason); });
}

void TCommandControlClientDialog::PlayerSendStandardMessageExecute() {
  std::string name;
  if (!Text(cbStandardMessage_->currentText(), name)) return;
  RunCommand([this, name] { session_->SendStockMessage(name); });
}

// Options() first runs on the worker. The done step goes on only if the session then holds the
// options cached; it opens the editor on the GUI thread and stores the edited lines only when the
// editor is accepted.
void TCommandControlClientDialog::StartServerOptionsExecute() {
  RunCommand([this] { session_->Options(); }, [this] {
    if (!session_->OptionsCached()) return;
    std::vector<std::string> lines = session_->Options();
    try {
      if (editOptions(lines)) session_->SetOptions(lines);
    } catch (const EConvertError& e) {
      // A configuration the dialog cannot read: fetched afresh next time.
      session_->DropOptions();
      platform::ErrorBox(this, e.what());
    }
  });
}

void TCommandControlClientDialog::ServerMiscCommandExecute() {
  int choice = cbMiscCommand_->currentIndex();
  // The users view is redrawn after it, whichever command was chosen; an index of -1 is passed on
  // as it is.
  RunCommand([this, choice] { session_->Misc(choice); }, [this] { ShowUsers(); });
}

void TCommandControlClientDialog::ServerSendKeysExecute() {
  std::string keys;
  if (!Text(eKeystrokes_->text(), keys)) return;
  RunCommand([this, keys] { session_->SendKeys(keys); });
}

void TCommandControlClientDialog::UserAddUserExecute() {
  std::string name, password;
  // An added user starts at level 0 in the dialog; cancelling it sends nothing.
  int32_t level = 0;
  if (!askUser(UserDialogMode::Add, name, password, level)) return;
  RunCommand([this, name, password, level] { session_->AddUser(name, password, level); }, [this] { ShowUsers(); });
}

void TCommandControlClientDialog::UserDeleteUserExecute() {
  std::string name = SelectedUserName();
  // Nothing happens when no user is selected or the deletion is not confirmed.
  if (name.empty() || !confirm("Delete user " + name + "?")) return;
  RunCommand([this, name] { session_->DeleteUser(name); }, [this] { ShowUsers(); });
}

void TCommandControlClientDialog::UserChangeUserLevelExecute() {
  std::string name = SelectedUserName(), password;
  int32_t level = SelectedUserLevel();
  // askUser keeps the selected name in this mode; only the level it returns is sent.
  if (name.empty() || !askUser(UserDialogMode::ChangeLevel, name, password, level)) return;
  RunCommand([this, name, level] { session_->ChangeUserLevel(name, level); }, [this] { ShowUsers(); });
}

void TCommandControlClientDialog::UserChangeUserPasswordExecute() {
  std::string name = SelectedUserName(), password;
  int32_t level = SelectedUserLevel();
  // Only the new password is sent; the level the dialog returns is dropped.
  if (name.empty() || !askUser(UserDialogMode::ChangePassword, name, password, level)) return;
  RunCommand([this, name, password] { session_->ChangeUserPassword(name, password); }, [this] { ShowUsers(); });
}

// manageServer opens the dialog on the given host under the given name; manageUsers opens it
// users-only on 127.0.0.1. Both leave the port at the Setup default and ignore the result.
void RegisterAdministrationOpeners() {
  Openers().manageServer = [](QWidget* parent, const std::string& host, const std::string& name, IPadPrimary* pad,
                              int32_t gameIndex) {
    CommandControlSession::Setup setup;
    setup.host = host;
    setup.displayName = name;
    setup.gameIndex = gameIndex;
    TCommandControlClientDialog dialog(setup, pad, parent);
    dialog.Open();
  };
  Openers().manageUsers = [](QWidget* parent, IPadPrimary* pad, int32_t gameIndex) {
    CommandControlSession::Setup setup;
    setup.host = "127.0.0.1";
    setup.gameIndex = gameIndex;
    setup.usersOnly = true;
    TCommandControlClientDialog dialog(setup, pad, parent);
    dialog.Open();
  };
}

// Reads "--open manage HOST[:PORT]", "--users-only" and "--user NAME" from args, and a later
// repeat of an option wins. Without a host, or with a port outside 1..65535, it prints to stderr
// and returns 2 before any QApplication exists. "srv:2302" gives host "srv" and port 2302, "srv:0"
// and "srv:x" are refused, and with no colon the Setup port stays.
int RunManageDialog(int32_t gameIndex, const std::vector<std::string>& args, int argc, char** argv) {
  CommandControlSession::Setup setup;
  setup.gameIndex = gameIndex;
  std::string host, user;
  for (size_t i = 0; i < args.size(); ++i) {
    // i + 2 < size makes sure both the word manage and the host follow.
    if (args[i] == "--open" && i + 2 < args.size() && args[i + 1] == "manage") host = args[i + 2];
    if (args[i] == "--users-only") setup.usersOnly = true;
    // Converted to Windows-1252 because Q, which later fills the username field, reads that
    // encoding.
    if (args[i] == "--user" && i + 1 < args.size()) user = platform::Utf8ToCp1252(args[i + 1]);
  }
  if (host.empty()) {
    std::fprintf(stderr, "rallydesk: --open manage needs HOST[:PORT]\nTry 'rallydesk --help'.\n");
    return 2;
  }
  setup.host = host;
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    int32_t port = 0;
    if (!platform::TryStrToInt(host.substr(colon + 1), port) || port <= 0 || port > 65535) {
      std::fprintf(stderr, "rallydesk: bad port in %s\n", host.c_str());
      return 2;
    }
    setup.host = host.substr(0, colon);
    setup.port = static_cast<uint16_t>(port);
  }
  setup.displayName = setup.host;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Rallypoint");
  TCommandControlClientDialog dialog(setup, nullptr);
  if (!user.empty()) {
    dialog.findChild<QLineEdit*>("eUsername")->setText(Q(user));
    // The password comes only from RALLYDESK_PASSWORD and only when --user was given. Connect is
    // then triggered by a zero-delay timer, which fires once Open's event loop is running.
    if (const char* pw = std::getenv("RALLYDESK_PASSWORD")) {
      dialog.findChild<QLineEdit*>("ePassword")->setText(QString::fromUtf8(pw));
      QTimer::singleShot(0, &dialog, [&dialog] { dialog.Action("ServerConnect")->trigger(); });
    }
  }
  dialog.Open();
  // Returns 0 whatever the dialog's outcome.
  return 0;
}

}  // namespace rp
