/*
 * Keeps the setup dialog's state and writes it to the program's ini file. Load reads the cycle
 * settings and fills the message list. The message operations change the files beside the ini and
 * the [Messages] keys, and each ends by refilling the list so that the selection and the cycle
 * notice follow. Validate checks the account, password, key and wait in a fixed order; Confirm
 * writes only the cycle and map-monitor keys. Every ini write takes the post's config mutex.
 */
#include "commandpost/setup_rules.h"

#include <algorithm>

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

using platform::IniFile;

CommandPostSetup::CommandPostSetup(CommandPost& post) : post_(post) {}

// Keeps a wait within 90 to 240 seconds: 30 becomes 90 and 500 becomes 240.
int32_t CommandPostSetup::ClampGameCycleWait(int32_t seconds) { return std::clamp(seconds, 90, 240); }

void CommandPostSetup::Load() {
  IniFile ini(post_.IniPath());
  // A value that is not a number reads as 120; the clamp then applies, so the edit starts within
  // range whatever the ini holds.
  int32_t wait = platform::StrToIntDef(ini.ReadString("Config", "GameCycleWait", "120"), 120);
  gameCycleWaitText = std::to_string(ClampGameCycleWait(wait));
  // Only the exact value 1 turns the net delay on.
  autoNetDelay = ini.ReadInteger("Config", "GameCycleNetDelay", 0) == 1;
  mapMonitor = ini.ReadString("Config", "zarn2mapmon", "");
  webRemoteGameMode_ = ini.ReadInteger("Config", "WebRemoteGameMode", 0);
  FillStockMessages();
}

std::string CommandPostSetup::Account() const { return platform::LowerCase(platform::Trim(account_)); }
std::string CommandPostSetup::Password() const { return platform::Trim(password_); }
std::string CommandPostSetup::CommandKey() const { return platform::Trim(commandKey_); }

void CommandPostSetup::SetWebRemoteGameMode(int32_t mode) {
  // Negative modes are stored as 0. The ini is written at once under the config mutex, not by
  // Confirm.
  webRemoteGameMode_ = mode < 0 ? 0 : mode;
  std::lock_guard lock(post_.ConfigMutex());
  IniFile(post_.IniPath()).WriteInteger("Config", "WebRemoteGameMode", webRemoteGameMode_);
}

void CommandPostSetup::FillStockMessages(const std::string& justCreated) {
  IniFile ini(post_.IniPath());
  std::vector<std::string> names = ini.ReadSection("Messages");
  // Sorted without case, so 'Rules' comes before 'welcome'.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return platform::LowerCase(a) < platform::LowerCase(b); });
  stockMessages_.clear();
  std::string created = justCreated;
  for (const auto& name : names) {
    std::string path;
    try {
      path = post_.MessageFilePath(name);
    } catch (const std::runtime_error&) {
      continue;  // a name that would leave the folder gets no file
    }
    // A listed name without its file gets an empty file. The first such name becomes the selection
    // when no freshly created name was passed in.
    if (!platform::FileExists(path)) {
      platform::WriteFileAtomic(path, "");
      if (created.empty()) created = name;
    }
    stockMessages_.push_back(name);
  }
  selectedMessage_.clear();
  // The selection takes the list's spelling of the created name; failing that it takes the first
  // name, or stays empty when the list is empty.
  for (const auto& n : stockMessages_)
    if (!created.empty() && platform::SameText(n, created)) selectedMessage_ = n;
  if (selectedMessage_.empty() && !stockMessages_.empty()) selectedMessage_ = stockMessages_.front();

  // The notice choice: empty entry plus the messages; a stale name is cleared in the ini at once.
  std::string current = ini.ReadString("Config", "GameCycleMessage", "");
  auto it = std::find_if(stockMessages_.begin(), stockMessages_.end(),
                         [&](const std::string& n) { return platform::SameText(n, current); });
  // The saved notice keeps the list's spelling when found. Otherwise it is dropped here and, only
  // if the ini held a name, cleared on disk at once.
  if (it == stockMessages_.end()) {
    gameCycleMessage.clear();
    if (!current.empty()) {
      std::lock_guard lock(post_.ConfigMutex());
      IniFile(post_.IniPath()).WriteString("Config", "GameCycleMessage", "");
    }
  } else {
    gameCycleMessage = *it;
  }
}

void CommandPostSetup::SelectMessage(const std::string& name) { selectedMessage_ = name; }

std::string CommandPostSetup::MessageText(const std::string& name) const {
  // An empty name, a name whose path leaves the folder, or a read that throws runtime_error all
  // give empty text.
  if (name.empty()) return {};
  try {
    return platform::ReadFileBytes(post_.MessageFilePath(name));
  } catch (const std::runtime_error&) {
    return {};
  }
}

std::string CommandPostSetup::NewMessage(const std::string& name) {
  // The name is trimmed before every check, so ' news ' is stored as 'news'.
  std::string n = platform::Trim(name);
  if (n.empty()) return "Invalid message name specified.";
  IniFile ini(post_.IniPath());
  if (ini.ValueExists("Messages", n)) return "Message is already defined.";
  std::string path;
  try {
    path = post_.MessageFilePath(n);
  } catch (const std::runtime_error&) {
    return "Invalid message name specified.";
  }
  // An existing file is kept as it is. The key is then added and the list refilled with the new
  // name, so that name becomes the selection.
  if (!platform::FileExists(path)) platform::WriteFileAtomic(path, "");
  {
    std::lock_guard lock(post_.ConfigMutex());
    IniFile(post_.IniPath()).WriteString("Messages", n, "");
  }
  FillStockMessages(n);
  return {};
}

void CommandPostSetup::DeleteMessage(const std::string& name) {
  if (name.empty()) return;
  try {
    std::string path = post_.MessageFilePath(name);
    // A failing remove, for example of a missing file, is ignored, and a refused name still loses
    // its key below.
    std::remove(path.c_str());
  } catch (const std::runtime_error&) {
  }
  {
    std::lock_guard lock(post_.ConfigMutex());
    IniFile(post_.IniPath()).DeleteKey("Messages", name);
  }
  // Refilled without a name, so the selection falls to the first remaining message.
  FillStockMessages();
}

void CommandPostSetup::SaveMessage(const std::string& name, const std::vector<std::string>& lines) {
  // Unlike the other message calls, this one lets MessageFilePath's exception reach the caller.
  // The lines are stored with CRLF ends.
  platform::WriteFileAtomic(post_.MessageFilePath(name), platform::JoinLinesCrLf(lines));
}

std::string CommandPostSetup::Validate() const {
  if (Account().empty()) return "Username must be provided.";
  if (Account() == SampleUserName) return "Please change the username.";
  if (std::string error = PasswordError(); !error.empty()) return error;
  // Exactly one byte after trimming; an empty key or one of several characters fails.
  if (CommandKey().size() != 1) return "Please provide the command character.";
  try {
    CommandPost::ValidateUserName(Account());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  int32_t wait = 0;
  // The wait text only has to parse here. Confirm writes the number as typed and Load clamps it
  // when it is next read, so '500' is saved as 500 and shown as 240.
  if (!platform::TryStrToInt(platform::Trim(gameCycleWaitText), wait))
    return "'" + gameCycleWaitText + "' is not a valid integer value";
  return {};
}

std::string CommandPostSetup::PasswordError() const {
  // Checked on the trimmed password, so spaces alone count as empty.
  if (Password().empty()) return "Password must be provided.";
  if (Password() == post_.Options().samplePassword) return "Please change the password.";
  return {};
}

std::string CommandPostSetup::PasswordLengthError() const {
  // Counts the bytes of the trimmed password: seven give 'The password has 7 characters; it needs
  // at least 8.'
  if (Password().size() < kMinPasswordLength)
    return "The password has " + std::to_string(Password().size()) + " characters; it needs at least " +
           std::to_string(kMinPasswordLength) + ".";
  return {};
}

std::string CommandPostSetup::Confirm() {
  std::string error = Validate();
  if (!error.empty()) return error;
  // All four keys are written under one hold of the config mutex through one IniFile; the account
  // and password are not written here.
  std::lock_guard lock(post_.ConfigMutex());
  IniFile ini(post_.IniPath());
  ini.WriteString("Config", "GameCycleMessage", gameCycleMessage);
  ini.WriteInteger("Config", "GameCycleWait", platform::StrToIntDef(platform::Trim(gameCycleWaitText), 120));
  ini.WriteInteger("Config", "GameCycleNetDelay", autoNetDelay ? 1 : 0);
  ini.WriteString("Config", "zarn2mapmon", mapMonitor);
  return {};
}

}  // namespace rp
