/*
 * Turns the state of the administration window into enabled flags per action, and runs the
 * window's commands against a game server through a CommandClient. CommandControlSession holds the
 * login level, game instances, players, users, maps and a cached option list. Connect must succeed
 * before the commands, each of which passes through Run so a socket failure closes the connection.
 * Refreshes that meet a server too old for a command return an upgrade notice instead of throwing.
 */
#include "favorites/command_control.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace rp {

std::map<std::string, bool> EnabledActions(const ActionInputs& in) {
  // ServerConnect needs no connection, and neither do the lockdown and map-selection pairs; every
  // other action needs one. Levels are compared with the Level constants, so a LevelView user may
  // send messages but punting or banning needs LevelPuntBan. A password change is open to user
  // administrators or to a user who selected themselves.
  const bool c = in.connected;
  const int32_t l = in.level;
  std::map<std::string, bool> a;
  a["ServerConnect"] = !c;
  a["PlayerSendMessage"] = c && l >= LevelView && !in.messageBlank;
  a["PlayerPuntPlayer"] = a["PlayerBanPlayer"] = c && l >= LevelPuntBan && in.playerChosen && !in.reasonBlank;
  a["PlayerSendStandardMessage"] = c && in.standardMessageChosen;
  a["ServerCycleMap"] = c && l >= LevelCycleMap;
  for (const char* name : {"ServerStartServer", "ServerStopServer", "StartServerOptions", "ServerMiscCommand",
                           "MapsRefreshList", "MapsSaveMaps"})
    a[name] = c && l >= LevelServe;
  a["ServerSendKeys"] = c && l >= LevelKeystrokes && in.keystrokesEntered;
  a["ServerSetTarget"] = c && in.targetChosen && !in.usersOnly;
  a["UserAddUser"] = c && l >= LevelUserAdmin;
  a["UserDeleteUser"] = a["UserChangeUserLevel"] = c && l >= LevelUserAdmin && in.userSelected;
  a["UserChangeUserPassword"] = c && (l >= LevelUserAdmin || (in.userSelected && in.selectedUserIsSelf));
  a["UserLockDown"] = in.userSelected && l >= LevelKeystrokes && in.selectedUserLevel >= LevelServe;
  a["UserRemoveLockDown"] = l >= LevelKeystrokes;
  a["MapsSelectAll"] = a["MapsClearAll"] = !in.mapListEmpty;
  return a;
}

CommandControlSession::CommandControlSession(Setup setup, CommandClient::Options options)
    : setup_(std::move(setup)), client_(options) {
  UseGenericPlayers();
}

CommandControlSession::~CommandControlSession() { Close(); }

int32_t CommandControlSession::GameMode() const {
  // The administration protocol knows the games 0-3; the demo and the 1.04.26 build are Stormline 2.
  return setup_.gameIndex >= 0 && setup_.gameIndex <= 3 ? setup_.gameIndex : 0;
}

// Fills only what the session knows; a selected user counts only when its index lies inside
// users_, and is the caller's own entry when the names match in any case.
ActionInputs CommandControlSession::Inputs() const {
  ActionInputs in;
  in.connected = Connected();
  in.level = level_;
  in.usersOnly = setup_.usersOnly;
  in.targetChosen = chosenTarget_ > 0;
  in.userSelected = selectedUser_ >= 0 && selectedUser_ < static_cast<int>(users_.size());
  if (in.userSelected) {
    in.selectedUserIsSelf = platform::SameText(users_[selectedUser_].name, userName_);
    in.selectedUserLevel = users_[selectedUser_].level;
  }
  in.mapListEmpty = maps_.empty();
  return in;
}

// Every command goes through here: a socket failure (a time-out included) closes the connection,
// so Connect is enabled again and no late answer is taken for the next command's.
template <class F>
auto CommandControlSession::Run(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ESocketError&) {
    // The connection is closed before the same exception is rethrown, so callers still see the
    // socket error.
    client_.Close();
    throw;
  }
}

std::string CommandControlSession::NoticeOf(const ECommandError& e) const {
  if (e.NewerServerNeeded() || std::string(e.what()) == msgInvalidCommandRequest) return kUpgradeNotice;
  return {};
}

void CommandControlSession::CheckName(const std::string& text, const char* what) {
  if (static_cast<int>(text.size()) > kProtocolNameLength)
    throw ECommandError(std::string(what) + " is longer than 31 characters.");
}

std::vector<std::string> CommandControlSession::Connect(const std::string& user, const std::string& password,
                                                        bool usersPageActive) {
  CheckName(user, "The user name");
  CheckName(password, "The password");
  if (client_.Connected()) client_.Close();
  // Level and user name are reset first and any failure closes the connection again, so a failed
  // attempt leaves the session disconnected with level -1.
  level_ = -1;
  userName_.clear();
  try {
    client_.Connect(setup_.host, setup_.port);
    level_ = client_.Login(user, password);
  } catch (const std::exception&) {
    if (client_.Connected()) client_.Close();
    level_ = -1;
    throw;
  }
  userName_ = platform::Trim(user);
  // Each notice is kept once: an old server refusing both refreshes yields one upgrade notice. A
  // failure in RefreshUsers propagates with the connection still open.
  std::vector<std::string> notices;
  auto note = [&notices](const std::string& n) {
    if (!n.empty() && std::find(notices.begin(), notices.end(), n) == notices.end()) notices.push_back(n);
  };
  note(RefreshTargets());
  note(RefreshStockMessages());
  if (usersPageActive) RefreshUsers();
  return notices;
}

void CommandControlSession::Close() {
  if (client_.Connected()) client_.Close();  // cmdNoOp, failures ignored
  options_.reset();
}

std::string CommandControlSession::RefreshTargets() {
  // The list is cleared and the choice reset to default first, so a failed fetch leaves only
  // "(Default)".
  targets_.clear();
  chosenTarget_ = 0;
  try {
    targets_ = Run([&] { return client_.GetGameInstances(GameMode()); });
  } catch (const ECommandError& e) {
    std::string notice = NoticeOf(e);
    if (notice.empty()) throw;
    return notice;
  }
  return {};
}

std::vector<std::string> CommandControlSession::TargetTexts() const {
  // Entry 0 is "(Default)", so text i stands for targets_[i - 1]; hence chosenTarget_ is 1-based
  // with 0 as default, and ChooseTarget accepts up to targets_.size().
  std::vector<std::string> out = {"(Default)"};
  char buf[128];
  for (const auto& t : targets_) {
    std::snprintf(buf, sizeof buf, "%s [%d]", t.serverName.c_str(), static_cast<int32_t>(t.window));
    out.push_back(buf);
  }
  return out;
}

void CommandControlSession::ChooseTarget(int index) {
  chosenTarget_ = index >= 0 && index <= static_cast<int>(targets_.size()) ? index : 0;
}

std::string CommandControlSession::SetTarget() {
  if (chosenTarget_ <= 0) throw ECommandError("No game server chosen.");
  return SetTargetWindow(targets_[chosenTarget_ - 1].window);
}

std::string CommandControlSession::SetTargetWindow(uint32_t window) {
  // A window found among the targets becomes the chosen target by its 1-based index; another is
  // kept in chosenWindow_, which RefreshPlayers uses while chosenTarget_ is 0.
  Run([&] { client_.SetGameInstance(window); });
  auto it = std::find_if(targets_.begin(), targets_.end(), [window](const GameInstance& g) { return g.window == window; });
  if (it != targets_.end()) chosenTarget_ = static_cast<int>(it - targets_.begin()) + 1;
  else chosenWindow_ = window;
  return RefreshPlayers();
}

std::string CommandControlSession::RefreshStockMessages() {
  stockMessages_.clear();
  try {
    stockMessages_ = Run([&] { return client_.GetStandardMessages(); });
  } catch (const ECommandError& e) {
    std::string notice = NoticeOf(e);
    if (notice.empty()) throw;
    return notice;
  }
  return {};
}

void CommandControlSession::UseGenericPlayers() {
  players_.clear();
  char buf[32];
  for (int i = 1; i <= kGenericPlayerCount; ++i) {
    // %0.2d prints at least two digits: player 7 reads "Player 07" with number 7.
    std::snprintf(buf, sizeof buf, "Player %0.2d", i);
    players_.push_back({buf, i});
  }
  playersFromServer_ = false;
}

std::string CommandControlSession::RefreshPlayers() {
  uint32_t window = chosenTarget_ > 0 ? targets_[chosenTarget_ - 1].window : chosenWindow_;
  try {
    // The list is fetched before players_ is cleared, and every failure falls back to the generic
    // list; slot 3 named Ann shows as "03   Ann".
    auto list = Run([&] { return client_.GetPlayerList(window, GameMode()); });
    players_.clear();
    char buf[64];
    for (const auto& p : list) {
      std::snprintf(buf, sizeof buf, "%0.2d   ", p.slot);
      players_.push_back({buf + p.name, p.slot});
    }
    playersFromServer_ = true;
  } catch (const ECommandError& e) {
    UseGenericPlayers();
    std::string notice = NoticeOf(e);
    if (notice.empty()) throw;
    return notice;
  } catch (...) {
    UseGenericPlayers();
    throw;
  }
  return {};
}

void CommandControlSession::PuntBan(int playerIndex, bool ban, const std::string& reason) {
  if (playerIndex < 0 || playerIndex >= static_cast<int>(players_.size())) throw ECommandError("No player chosen.");
  // A server list gives the slot number; the generic list uses the position, so row 0 is player 1.
  PuntBanNumber(playersFromServer_ ? players_[playerIndex].number : playerIndex + 1, ban, reason);
}

void CommandControlSession::PuntBanNumber(int32_t number, bool ban, const std::string& reason) {
  Run([&] { client_.PuntBanPlayer(number, ban, reason.substr(0, 239)); });
}

void CommandControlSession::SendMessage(const std::string& text, int32_t team) {
  // Line breaks become spaces so the text goes as one line, which is then trimmed and cut to 243
  // characters.
  std::string flat = text;
  for (char& ch : flat)
    if (ch == '\r' || ch == '\n') ch = ' ';
  Run([&] { client_.SendMessage(team, platform::Trim(flat).substr(0, 243)); });
}

void CommandControlSession::SendStockMessage(const std::string& name) {
  Run([&] { client_.InvokeStandardMessage(name); });
}

std::string CommandControlSession::StartServer() {
  std::vector<OptionValue> send;
  if (options_) {
    // Each line splits at its first '=': "Rounds=5" sends name "Rounds" and value "5", a line
    // without '=' is sent as a name with an empty value, both cut to 63 characters. With no
    // fetched option list nothing is sent.
    for (const auto& line : *options_) {
      size_t eq = line.find('=');
      send.push_back({line.substr(0, eq).substr(0, 63), eq == std::string::npos ? "" : line.substr(eq + 1).substr(0, 63)});
    }
  }
  Run([&] { client_.StartServing(GameMode(), send); });
  return RefreshTargets();
}

std::string CommandControlSession::StopServer() {
  Run([&] { client_.StopServing(); });
  return RefreshTargets();
}

void CommandControlSession::CycleMap() {
  Run([&] { client_.CycleMap(); });
}

void CommandControlSession::SendKeys(const std::string& keys) {
  Run([&] { client_.SendKeystrokes(keys.substr(0, 247)); });
}

void CommandControlSession::Misc(int choice) {
  Run([&] {
    switch (choice) {
      case 0:
        client_.NetDelayZero();
        break;
      case 1:
        client_.PuntCRC();
        break;
      case 2:
        client_.PuntLog();
        break;
      case 3:
        client_.SaveScores();
        break;
      default:
        throw ECommandError("Unknown command request.");
    }
  });
  // The user list follows; a user who may not list users ran the command all the same.
  try {
    RefreshUsers();
  } catch (const ECommandError&) {
  }
}

const std::vector<std::string>& CommandControlSession::Options() {
  // Fetched once and kept until Close; a failed fetch caches nothing, so the next call retries.
  // Lines have the form "name=value" that StartServer splits again.
  if (!options_) {
    std::vector<OptionValue> fetched;
    try {
      fetched = Run([&] { return client_.GetGameOptions(GameMode()); });
    } catch (...) {
      options_.reset();
      throw;
    }
    std::vector<std::string> lines;
    for (const auto& o : fetched) lines.push_back(o.name + "=" + o.value);
    options_ = std::move(lines);
  }
  return *options_;
}

void CommandControlSession::RefreshUsers() {
  // The selection is restored, clamped to the new list: the fourth user selected with three left
  // selects the third; no earlier selection selects the first. Without a login or connection the
  // lists stay empty.
  int remembered = selectedUser_;
  users_.clear();
  lockedUser_.clear();
  selectedUser_ = -1;
  if (level_ < 0 || !client_.Connected()) return;
  users_ = Run([&] { return client_.GetUserList(); });
  if (!users_.empty()) {
    if (remembered < 0) selectedUser_ = 0;
    else selectedUser_ = std::min(remembered, static_cast<int>(users_.size()) - 1);
  }
  try {
    // A socket failure here has already closed the connection inside Run and is swallowed, so the
    // user list stays shown after the connection is gone.
    lockedUser_ = Run([&] { return client_.LockServer("", 0); });
  } catch (const ECommandError&) {
    // the lock query is only for the marking
  } catch (const ESocketError&) {
  }
}

void CommandControlSession::AddUser(const std::string& name, const std::string& password, int32_t level) {
  // Names are checked before any request is sent, and the user list is read again after each
  // change.
  CheckName(name, "The user name");
  CheckName(password, "The password");
  Run([&] { client_.AddUser(name, password, level); });
  RefreshUsers();
}

void CommandControlSession::DeleteUser(const std::string& name) {
  CheckName(name, "The user name");
  Run([&] { client_.DeleteUser(name); });
  RefreshUsers();
}

void CommandControlSession::ChangeUserLevel(const std::string& name, int32_t level) {
  CheckName(name, "The user name");
  Run([&] { client_.ChangeUserLevel(name, level); });
  RefreshUsers();
}

void CommandControlSession::ChangeUserPassword(const std::string& name, const std::string& password) {
  CheckName(name, "The user name");
  CheckName(password, "The password");
  Run([&] { client_.ChangeUserPassword(name, password); });
  RefreshUsers();
}

void CommandControlSession::Lock(const std::string& name) {
  CheckName(name, "The user name");
  Run([&] { client_.LockServer(name, 1); });
  RefreshUsers();
}

void CommandControlSession::Unlock() {
  Run([&] { client_.LockServer("", 2); });
  RefreshUsers();
}

void CommandControlSession::RefreshMaps(int mapTypeEntry) {
  mapTypeEntry_ = mapTypeEntry;
  maps_.clear();
  // Entry 0 of the map-type choice means no type, so entry n asks for type n - 1; the entry is
  // kept for the reload in ApplyMaps, and a map starts checked when its Attributes are nonzero.
  if (level_ < 0 || !client_.Connected() || mapTypeEntry <= 0) return;
  for (const auto& m : Run([&] { return client_.GetMapList(GameMode(), mapTypeEntry - 1); }))
    maps_.push_back({m, m.Attributes != 0});
}

void CommandControlSession::ToggleMap(int row) {
  if (row >= 0 && row < static_cast<int>(maps_.size())) maps_[row].checked = !maps_[row].checked;
}

void CommandControlSession::SetAllMaps(bool checked) {
  for (auto& m : maps_) m.checked = checked;
}

int CommandControlSession::ApplyMaps() {
  std::vector<TMapUpdateRecord> changed;
  // Only maps whose check differs from their Enabled field are sent: with two of ten toggled, two
  // records go out and 2 is returned after a reload; no change sends nothing and returns 0.
  for (const auto& m : maps_)
    if (m.checked != (m.record.Enabled != 0)) changed.push_back(MakeMapUpdateRecord(m.record, m.checked));
  if (changed.empty()) return 0;
  Run([&] { client_.UpdateMaps(GameMode(), changed); });
  RefreshMaps(mapTypeEntry_);
  return static_cast<int>(changed.size());
}

}  // namespace rp
