#pragma once
// The administration dialog's core (TCommandControlClientDialog without its window): the state of
// one session with a commandpost server, the action-enabling table and every command the dialog
// and `rallydesk --manage` run. Texts are Windows-1252; the window converts at its boundary.
// Methods block on the network: the window calls them on its worker thread, one at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commandpost/command_client.h"

namespace rp {

inline constexpr const char* kUpgradeNotice = "Some options will not work, a new version of CommandPost is required.";
inline constexpr int kProtocolNameLength = 31;  // names, passwords: what a request carries
inline constexpr int kGenericPlayerCount = 64;

inline constexpr const char* kMapTypeEntries[] = {
    "(Choose Map Type)", "Cooperative",        "Death Match",       "Team Death Match", "King of the Hill",
    "Team King of the Hill", "Capture the Flag", "Search and Destroy", "Attack and Defend", "Flag Ball"};
inline constexpr const char* kMiscCommandEntries[] = {"Net Delay Zero", "Punt CRC", "Punt Log", "Save Scores"};
inline constexpr const char* kMessageToEntries[] = {"All", "Blue", "Red"};

// What the enabling table looks at besides the session (the window's fields).
struct ActionInputs {
  bool connected = false;
  int32_t level = -1;
  bool usersOnly = false;
  bool messageBlank = true;
  bool playerChosen = false;
  bool reasonBlank = true;
  bool standardMessageChosen = false;
  bool keystrokesEntered = false;
  bool targetChosen = false;  // a target other than "(Default)"
  bool userSelected = false;
  bool selectedUserIsSelf = false;  // compared without regard to case
  int32_t selectedUserLevel = -1;
  bool mapListEmpty = true;
};

// Every action by its name (ServerConnect, PlayerSendMessage, ...) and whether it is enabled.
std::map<std::string, bool> EnabledActions(const ActionInputs& in);

struct MapRow {
  TMapRecord record;
  bool checked = false;
};

struct PlayerChoice {
  std::string text;
  int32_t number = 0;  // the slot shown (from the server) or the position plus 1 (generic)
};

class CommandControlSession {
 public:
  struct Setup {
    std::string host;
    uint16_t port = CommandPort;
    std::string displayName;
    int32_t gameIndex = 0;  // the client's game; the demo and 1.04.26 rows are Stormline 2 (mode 0)
    bool usersOnly = false;
  };

  explicit CommandControlSession(Setup setup, CommandClient::Options options = {});
  ~CommandControlSession();
  CommandControlSession(const CommandControlSession&) = delete;
  CommandControlSession& operator=(const CommandControlSession&) = delete;

  const Setup& Settings() const { return setup_; }
  int32_t GameMode() const;
  bool Connected() const { return client_.Connected(); }
  int32_t Level() const { return level_; }
  const std::string& UserName() const { return userName_; }
  // The session's part of the enabling inputs; the window adds its fields.
  ActionInputs Inputs() const;

  // Connect: login, then targets, stock messages and (when that page is active) the users.
  // Returns the notices to show once (the upgrade notice of an older server).
  std::vector<std::string> Connect(const std::string& user, const std::string& password, bool usersPageActive);
  // cmdNoOp without waiting, then close; the cached options go.
  void Close();

  // Targets: "(Default)" then "%s [%d]" per game server.
  std::string RefreshTargets();  // returns the notice or ""
  std::vector<std::string> TargetTexts() const;
  const std::vector<GameInstance>& Targets() const { return targets_; }
  int ChosenTarget() const { return chosenTarget_; }
  void ChooseTarget(int index);  // 0 = "(Default)"
  // cmdSetGameInstance with the chosen target, then the players; returns a notice or "".
  std::string SetTarget();
  std::string SetTargetWindow(uint32_t window);

  std::string RefreshStockMessages();
  const std::vector<std::string>& StockMessages() const { return stockMessages_; }

  // Players: from the server ("%0.2d   %s") or, after a failure, the 64 generic entries.
  std::string RefreshPlayers();
  void UseGenericPlayers();
  const std::vector<PlayerChoice>& Players() const { return players_; }
  bool PlayersFromServer() const { return playersFromServer_; }
  // The chosen entry's number: its slot when the list came from the server, else position + 1.
  void PuntBan(int playerIndex, bool ban, const std::string& reason);
  void PuntBanNumber(int32_t number, bool ban, const std::string& reason);

  void SendMessage(const std::string& text, int32_t team);
  void SendStockMessage(const std::string& name);
  // Returns the notice of the target refresh that follows.
  std::string StartServer();
  std::string StopServer();
  void CycleMap();
  void SendKeys(const std::string& keys);
  // The miscellaneous command at that position of kMiscCommandEntries (-1: none chosen).
  void Misc(int choice);

  // The startup options: fetched when none are cached (a failure drops the cache).
  const std::vector<std::string>& Options();
  bool OptionsCached() const { return options_.has_value(); }
  void SetOptions(std::vector<std::string> lines) { options_ = std::move(lines); }
  void DropOptions() { options_.reset(); }

  // Users: the list, the selection and the locked user.
  void RefreshUsers();
  const std::vector<UserEntry>& Users() const { return users_; }
  int SelectedUser() const { return selectedUser_; }
  void SelectUser(int index) { selectedUser_ = index; }
  const std::string& LockedUser() const { return lockedUser_; }
  bool IsLocked(const UserEntry& user) const { return !lockedUser_.empty() && user.name == lockedUser_; }
  void AddUser(const std::string& name, const std::string& password, int32_t level);
  void DeleteUser(const std::string& name);
  void ChangeUserLevel(const std::string& name, int32_t level);
  void ChangeUserPassword(const std::string& name, const std::string& password);
  void Lock(const std::string& name);
  void Unlock();

  // Maps of one type (0 = "(Choose Map Type)", then the types 1-9).
  void RefreshMaps(int mapTypeEntry);
  int MapTypeEntry() const { return mapTypeEntry_; }
  std::vector<MapRow>& Maps() { return maps_; }
  void ToggleMap(int row);
  void SetAllMaps(bool checked);
  // Sends the rows whose check box differs from their Enabled field; returns how many.
  int ApplyMaps();

 private:
  template <class F>
  auto Run(F&& f) -> decltype(f());
  std::string NoticeOf(const ECommandError& e) const;
  static void CheckName(const std::string& text, const char* what);

  Setup setup_;
  CommandClient client_;
  std::string userName_;
  int32_t level_ = -1;
  std::optional<std::vector<std::string>> options_;
  std::vector<GameInstance> targets_;
  int chosenTarget_ = 0;
  uint32_t chosenWindow_ = 0;  // a target given by its window (the terminal's --target)
  std::vector<std::string> stockMessages_;
  std::vector<PlayerChoice> players_;
  bool playersFromServer_ = false;
  std::vector<UserEntry> users_;
  int selectedUser_ = -1;
  std::string lockedUser_;
  std::vector<MapRow> maps_;
  int mapTypeEntry_ = 0;
};

}  // namespace rp
