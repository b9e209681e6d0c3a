/*
 * Keeps the command post's server state: paths in the data folder, the commandpost.ini user and
 * config store, an append-only log, web sessions and the locked user. Users are stored under
 * [Users] as "secret,level". Logins go LookupUser → CheckPassword, which rewrites a plain-text
 * secret as a hash after a correct password. Ini reads open the file anew on each query and take
 * no lock, while writes take configMutex_. Separate mutexes guard the log file and listener, the
 * session map and the locked user. Session ids come from NextSessionId, which permutes a counter
 * with a random key so that ids do not reveal their order.
 */
#include "commandpost/command_post.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "commandpost/password_hash.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitCommandTypes.h"

namespace rp {

using platform::IniFile;

namespace {

// localtime_r fills a caller-owned tm, so concurrent Log calls do not share the static result of
// localtime.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The format yields 19 characters, well inside the 32-byte buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Splits "secret,level" at its first comma; false when there is no comma.
bool SplitUserValue(const std::string& value, std::string& secret, std::string& level) {
  // Only the first comma splits, so "h,2,1" gives secret "h" and level "2,1", which later fails to
  // parse as a number.
  size_t comma = value.find(',');
  if (comma == std::string::npos) return false;
  secret = platform::Trim(value.substr(0, comma));
  level = platform::Trim(value.substr(comma + 1));
  return true;
}

}  // namespace

CommandPost::CommandPost(CommandPostOptions options) : options_(std::move(options)) {
  // A trailing delimiter is ensured, so file names can be appended directly to dir_.
  dir_ = options_.directory.empty() ? platform::DataFolder() : platform::IncludeTrailingDelimiter(options_.directory);
  iniPath_ = dir_ + "commandpost.ini";
  logPath_ = dir_ + "commandpost.log";
}

namespace {
// An entry is one line: line breaks and other control characters that reach a log entry from
// outside (a user name sent at login, an error text) would otherwise start a forged entry.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
  return text;
}
}  // namespace

std::string CommandPost::FormatLogLine(const std::string& time, const std::string& user, const std::string& address,
                                       const std::string& message) {
  // Fields are joined as "[time^user^address]: message", each outside field passed through
  // OneLine; the caret separates the bracketed fields.
  return "[" + time + "^" + OneLine(user) + "^" + OneLine(address) + "]: " + OneLine(message);
}

void CommandPost::Log(const std::string& user, const std::string& address, const std::string& message) {
  // The line is formatted before locking, so the lock covers only the output.
  std::string line = FormatLogLine(LocalTimeText(), user, address, message);
  // The lock keeps lines from interleaving in the file and orders the stdout writes and listener
  // calls; the listener runs while logMutex_ is held.
  std::lock_guard lock(logMutex_);
  // A log that cannot be written never stops the caller.
  if (std::FILE* f = std::fopen(logPath_.c_str(), "ab")) {
    // The file gets a CRLF ending; the stdout copy goes through Cp1252ToUtf8.
    std::string out = line + "\r\n";
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  if (options_.logToStdout) {
    std::cout << platform::Cp1252ToUtf8(line) << std::endl;
  }
  if (logListener_) {
    try {
      // Exceptions from the listener are swallowed, so a failing listener does not stop logging.
      logListener_(line);
    } catch (...) {
    }
  }
}

void CommandPost::ClearLog() {
  std::lock_guard lock(logMutex_);
  // Takes logMutex_, so no append can run while the file is removed.
  std::remove(logPath_.c_str());
}

void CommandPost::LogForUser(const TUserInfo* user, const std::string& message) {
  if (user) {
    Log(user->Name, user->RemoteAddress, message);
  } else {
    // Entries without a user get empty user and address fields.
    Log("", "", message);
  }
}

void CommandPost::SetLogListener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(logMutex_);
  // Swapped under logMutex_, so it never changes while Log is calling the old listener.
  logListener_ = std::move(listener);
}

std::string CommandPost::SampleIniText(const std::string& samplePassword) {
  const std::vector<std::string> lines = {
      "[Config]",
      ";; wait timeout in milliseconds, use higher value if you have problems",
      "DefaultWait=4000",
      "Start.0=AMHOH",
      "Start.1=MHH",
      ";; CommandKey.XX is used to provide keys for different keyboards",
      ";; Simply add entries here for the appropriate locale (only two letter)",
      ";; (Spain is ES for example) and then put the key that you normally",
      ";; press to invoke the command menu",
      ";; If you are from the UK then you should uncomment the following line:",
      ";;CommandKey='",
      ";; Danish",
      std::string("CommandKey.da=") + static_cast<char>(230),
      "",
      ";; your list of users and access levels. You really MUST DELETE the",
      ";; sample entry and replace it with your own",
      "[Users]",
      std::string(SampleUserName) + "=" + samplePassword + ",21",
  };
  // Lines are joined with CRLF; the [Users] line carries the given sample password in plain text
  // with level 21.
  return platform::JoinLinesCrLf(lines);
}

bool CommandPost::WriteSampleIniIfMissing() {
  // Checking for the file and writing it under configMutex_ keeps two callers from both writing
  // the sample.
  std::lock_guard lock(configMutex_);
  if (platform::FileExists(iniPath_)) return false;
  platform::WriteFileAtomic(iniPath_, SampleIniText(options_.samplePassword));
  return true;
}

bool CommandPost::SampleAdministratorPresent() const {
  // True while the sample user's key still exists in [Users], whatever its value.
  return IniFile(iniPath_).ValueExists("Users", SampleUserName);
}

TUserInfo CommandPost::LookupUser(const std::string& name) const {
  TUserInfo user;
  // Lookups are by trimmed, lower-case name.
  user.Name = platform::LowerCase(platform::Trim(name));
  std::string value = IniFile(iniPath_).ReadString("Users", user.Name, "");
  std::string secret, level;
  // A missing entry, or one without a comma, returns the user with only Name set; Level keeps
  // TUserInfo's default.
  if (value.empty() || !SplitUserValue(value, secret, level)) return user;
  user.Password = secret;
  // A level that is not a number becomes -1, which CheckPassword and UsersWarnings treat as unable
  // to log in.
  user.Level = platform::StrToIntDef(level, -1);
  return user;
}

void CommandPost::ValidateUserName(const std::string& name) {
  std::string trimmed = platform::Trim(name);
  if (trimmed.empty()) throw std::runtime_error("User name must be provided.");
  // A key holding these would change the structure of the ini file.
  bool bad = trimmed.front() == '[' || trimmed.front() == ';' || trimmed.find('=') != std::string::npos ||
             std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
  if (bad) throw std::runtime_error("Invalid user name.");
}

// A negative Level deletes the user; otherwise the name is validated and the entry written.
void CommandPost::StoreUser(const TUserInfo& user) {
  std::string name = platform::Trim(user.Name);
  std::lock_guard lock(configMutex_);
  IniFile ini(iniPath_);
  if (user.Level < 0) {
    if (ini.ValueExists("Users", name)) ini.DeleteKey("Users", name);
    return;
  }
  ValidateUserName(name);
  // An already hashed password is stored as given; anything else is hashed before writing.
  std::string secret = IsPasswordHash(user.Password) ? user.Password : HashPassword(user.Password);
  ini.WriteString("Users", name, secret + "," + std::to_string(user.Level));
}

std::vector<TUserInfo> CommandPost::Users() const {
  std::vector<TUserInfo> users;
  // Each key is looked up again through LookupUser, so names come back lower-cased and Level is -1
  // for bad values.
  for (const auto& name : IniFile(iniPath_).ReadSection("Users")) users.push_back(LookupUser(name));
  return users;
}

std::vector<std::string> CommandPost::UsersWarnings() const {
  std::vector<std::string> warnings;
  std::string text;
  try {
    text = platform::ReadFileBytes(iniPath_);
  } catch (const std::exception&) {
    return {"Warning: " + iniPath_ + " cannot be read; nobody can log in."};
  }
  // Lines the ini reader skips silently: in [Users] each is a user that cannot log in.
  bool inUsers = false;
  int number = 0;
  // number counts every line from 1, blank and comment lines included, so warnings point at the
  // real line in the file.
  for (const auto& raw : platform::SplitLines(text)) {
    ++number;
    std::string line = platform::Trim(raw);
    if (!line.empty() && line.front() == '[') {
      // Section headers match case-insensitively; any other header ends the [Users] part.
      inUsers = platform::SameText(line, "[Users]");
      continue;
    }
    if (inUsers && !line.empty() && line.front() != ';' && line.find('=') == std::string::npos)
      warnings.push_back("Warning: line " + std::to_string(number) + " of [Users] in " + iniPath_ +
                         " has no \"=\" and is ignored.");
  }
  int usable = 0;
  for (const auto& user : Users()) {
    // Only a parsed level of 0 or more counts as a user who can log in.
    if (user.Level >= 0) {
      ++usable;
      continue;
    }
    warnings.push_back("Warning: the [Users] entry \"" + user.Name + "\" in " + iniPath_ +
                       " is not \"password,level\"; that user cannot log in.");
  }
  if (usable == 0)
    warnings.push_back("Warning: [Users] in " + iniPath_ +
                       " has no user who can log in. Run \"commandpost --setup\" to set the administrator.");
  return warnings;
}

bool CommandPost::CheckPassword(const TUserInfo& stored, const std::string& password) {
  // A negative level refuses the login before the password is checked.
  if (stored.Level < 0 || !VerifyPassword(stored.Password, password)) return false;
  if (!IsPasswordHash(stored.Password)) {
    // After a correct login a plain-text secret is replaced by its hash; a failed rewrite is
    // logged and the login still succeeds.
    try {
      TUserInfo upgraded = stored;
      upgraded.Password = HashPassword(password);
      StoreUser(upgraded);
    } catch (const std::exception& e) {
      Log("", "", std::string("ERROR: ") + e.what());
    }
  }
  return true;
}

void CommandPost::ApplyAdministrator(const std::string& oldName, const std::string& name, const std::string& password,
                                     const std::string& commandKey) {
  ValidateUserName(name);
  TUserInfo old = LookupUser(oldName);
  // A stored hash passed back unchanged is kept; anything else, including a different hash, is
  // hashed as a password.
  std::string secret = (IsPasswordHash(password) && password == old.Password) ? password : HashPassword(password);
  std::lock_guard lock(configMutex_);
  IniFile ini(iniPath_);
  // Removes the previous administrator's key before writing the new one, so a rename leaves one
  // entry.
  if (ini.ValueExists("Users", oldName)) ini.DeleteKey("Users", oldName);
  // The new administrator is stored trimmed and lower-cased with level LevelKeystrokes.
  ini.WriteString("Users", platform::LowerCase(platform::Trim(name)), secret + "," + std::to_string(LevelKeystrokes));
  ini.WriteString("Config", "CommandKey", commandKey);
}

std::pair<std::string, std::string> CommandPost::PickAdministrator() const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& line : IniFile(iniPath_).ReadSectionValues("Users")) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  // With no entries at all, the sample user and sample password stand in, so a pair is always
  // returned.
  if (entries.empty()) entries.emplace_back(SampleUserName, options_.samplePassword + "," + std::to_string(LevelKeystrokes));
  const std::pair<std::string, std::string>* chosen = &entries.front();
  // Walks from the last entry back and takes the first whose level is above LevelUserAdmin; if
  // none is, the first entry stays chosen.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string secret, level;
    if (SplitUserValue(it->second, secret, level) && platform::StrToIntDef(level, LevelNotLoggedIn) > LevelUserAdmin) {
      chosen = &*it;
      break;
    }
  }
  std::string secret, level;
  // An entry without a comma yields its whole trimmed value as the secret.
  if (!SplitUserValue(chosen->second, secret, level)) secret = platform::Trim(chosen->second);
  return {chosen->first, secret};
}

int32_t CommandPost::NextSessionId() {
  // A 32-bit Feistel permutation of the counter, walked until it lands on 1..2^31-1: distinct
  // counters give distinct ids, and without the key the next id cannot be told from the last.
  if (sessionKey_.empty()) {
    // The 32-byte key is drawn once per CommandPost and kept for later ids.
    sessionKey_.assign(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(sessionKey_.data()), 32) != 1)
      throw std::runtime_error("No random numbers for session ids.");
  }
  auto permute = [this](uint32_t v) {
    // The 32-bit value is split into two 16-bit halves for four rounds.
    uint32_t left = v >> 16, right = v & 0xFFFF;
    for (uint8_t round = 0; round < 4; ++round) {
      unsigned char data[3] = {round, static_cast<unsigned char>(right >> 8), static_cast<unsigned char>(right)};
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      // The round function is the first two bytes of HMAC-SHA256 over the round number and the
      // right half.
      HMAC(EVP_sha256(), sessionKey_.data(), static_cast<int>(sessionKey_.size()), data, sizeof data, mac, &len);
      uint32_t f = (static_cast<uint32_t>(mac[0]) << 8) | mac[1];
      uint32_t next = left ^ f;
      left = right;
      right = next & 0xFFFF;
    }
    return (left << 16) | right;
  };
  // The counter stops before 0x7FFFFFFF, so at most 2^31-1 ids are ever handed out.
  if (sessionCounter_ >= 0x7FFFFFFFu) throw std::runtime_error("No more session ids.");
  uint32_t id = permute(++sessionCounter_);
  while (id == 0 || id > 0x7FFFFFFFu) id = permute(id);
  return static_cast<int32_t>(id);
}

int32_t CommandPost::AddSession(std::shared_ptr<TWebSession> session, SessionClock::time_point now) {
  std::lock_guard lock(sessionMutex_);
  // At kMaxWebSessions, the session with the oldest lastUse is dropped to make room.
  if (sessions_.size() >= kMaxWebSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    sessions_.erase(oldest);
  }
  // Owners are stored lower-cased, to match the lower-cased name that GetSession compares.
  session->owner = platform::LowerCase(session->owner);
  int32_t id = NextSessionId();
  sessions_[id] = SessionEntry{std::move(session), now};
  return id;
}

std::shared_ptr<TWebSession> CommandPost::GetSession(int32_t id, const std::string& owner,
                                                     std::chrono::milliseconds idle, SessionClock::time_point now) {
  std::lock_guard lock(sessionMutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  // A session idle longer than the limit is erased on lookup and counts as absent.
  if (idle.count() > 0 && now - it->second.lastUse > idle) {
    sessions_.erase(it);
    return nullptr;
  }
  // A wrong owner gets nullptr, but the session is neither removed nor refreshed.
  if (it->second.session->owner != platform::LowerCase(owner)) return nullptr;
  // Each successful lookup restarts the idle timer and the eviction order.
  it->second.lastUse = now;
  return it->second.session;
}

void CommandPost::RemoveSession(int32_t id) {
  std::lock_guard lock(sessionMutex_);
  sessions_.erase(id);
}

size_t CommandPost::SessionCount() const {
  std::lock_guard lock(sessionMutex_);
  return sessions_.size();
}

int32_t CommandPost::DefaultWait() {
  int32_t v = IniFile(iniPath_).ReadInteger("Config", "DefaultWait", DefaultWaitMs);
  // Each read is also stored in defaultWait_, so readers of that field see the last value from the
  // file.
  defaultWait_.store(v);
  return v;
}

std::string CommandPost::CommandKey() const {
  // Read from the file on each call, so edits to commandpost.ini take effect without a restart.
  return IniFile(iniPath_).ReadString("Config", "CommandKey", DefaultCommandKey);
}

std::string CommandPost::LockedUser() const {
  std::lock_guard lock(lockMutex_);
  return lockedUser_;
}

void CommandPost::SetLockedUser(const std::string& name) {
  std::lock_guard lock(lockMutex_);
  lockedUser_ = name;
}

std::string CommandPost::MessageFilePath(const std::string& name) const {
  // Rejecting empty names, dot names, separators and NULs keeps the result a file directly inside
  // dir_.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    throw std::runtime_error("Invalid message name.");
  return dir_ + name + ".txt";
}

std::vector<std::string> CommandPost::StandardMessages() const {
  std::vector<std::string> names;
  for (const auto& key : IniFile(iniPath_).ReadSection("Messages")) {
    // Keys that are only blanks are skipped.
    if (platform::Trim(key).empty()) continue;
    try {
      // A message is listed only while its .txt file exists.
      if (platform::FileExists(MessageFilePath(key))) names.push_back(key);
    } catch (const std::runtime_error&) {
      // a name that points outside the folder is no stock message
    }
  }
  // Sorted case-insensitively, by lower-cased copies of the names.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return platform::LowerCase(a) < platform::LowerCase(b); });
  return names;
}

}  // namespace rp
