#pragma once
// TCommandControlClientDialog ("Manage Server"): the administration of a commandpost server over
// CommandControlSession. Commands run one at a time on the dialog's worker thread; while one runs
// the wait cursor shows and every action is disabled, so a long command never freezes the window.
#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "favorites/command_control.h"
#include "favorites/server_options.h"
#include "favorites/unitZarnPadIntegrationIntf.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTreeWidget;

namespace rp {

class TCommandControlClientDialog : public QDialog {
  Q_OBJECT
 public:
  TCommandControlClientDialog(CommandControlSession::Setup setup, IPadPrimary* pad, QWidget* parent = nullptr);
  ~TCommandControlClientDialog() override;

  // Shows the dialog modally; true when it closed with its "Close" button.
  bool Open();

  CommandControlSession& Session() { return *session_; }
  QAction* Action(const std::string& name) const;
  bool Busy() const { return busy_; }
  QTabWidget* Pages() const { return pages_; }

  // Runs work on the worker thread (the session's commands), then done on this thread; an error
  // shows in the error box. Ignored while another command runs.
  void RunCommand(std::function<void()> work, std::function<void()> done = {});
  void UpdateActions();

  // The dialogs it opens, replaceable by tests: the user dialog, the options dialog, Yes/No.
  std::function<bool(UserDialogMode mode, std::string& name, std::string& password, int32_t& level)> askUser;
  std::function<bool(std::vector<std::string>& lines)> editOptions;  // in: the cache; out: the result
  std::function<bool(const std::string& text)> confirm;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTop(QWidget* parent);
  QWidget* BuildPlayers();
  QWidget* BuildServer();
  QWidget* BuildUsers();
  QWidget* BuildMaps();
  QAction* MakeAction(const char* name, const char* caption, std::function<void()> fn);
  void ShowNotices(const std::vector<std::string>& notices);
  void ShowTargets();
  void ShowStockMessages();
  void ShowPlayers();
  void ShowUsers();
  void ShowMaps();
  bool UsersPageActive() const;
  std::string SelectedUserName() const;
  int32_t SelectedUserLevel() const;
  bool Text(const QString& text, std::string& out);

  void ServerConnectExecute();
  void ServerSetTargetExecute();
  void PlayerSendMessageExecute();
  void PlayerPuntBanExecute(bool ban);
  void PlayerSendStandardMessageExecute();
  void StartServerOptionsExecute();
  void ServerMiscCommandExecute();
  void ServerSendKeysExecute();
  void UserAddUserExecute();
  void UserDeleteUserExecute();
  void UserChangeUserLevelExecute();
  void UserChangeUserPasswordExecute();
  void RefreshPlayersFromDropDown();

  std::unique_ptr<CommandControlSession> session_;
  IPadPrimary* pad_;
  std::thread worker_;
  bool busy_ = false, closing_ = false;
  std::map<std::string, QAction*> actions_;
  QLineEdit *eUsername_, *ePassword_;
  QComboBox* cbTarget_;
  QTabWidget* pages_;
  QWidget *tsPlayers_, *tsServer_, *tsUser_, *tsMaps_;
  QLineEdit *eMessage_, *eKeystrokes_;
  QComboBox *cbMessageTo_, *cbPuntPlayerList_, *cbPuntReason_, *cbStandardMessage_, *cbMiscCommand_, *cbMapTypes_;
  QTreeWidget *listView_, *lvMaps_;
  QMenu* usersMenu_;
  bool fillingMaps_ = false, reopeningPlayers_ = false;
};

// The openers of the main window's table: "Manage Server..." and the users-only dialog of
// "Manage My CommandPost".
void RegisterAdministrationOpeners();
// rallydesk [GAME] --open manage HOST[:PORT] [--users-only] [--user NAME]: the dialog alone; with
// --user and RALLYDESK_PASSWORD it fills the fields and connects.
int RunManageDialog(int32_t gameIndex, const std::vector<std::string>& args, int argc, char** argv);

}  // namespace rp
