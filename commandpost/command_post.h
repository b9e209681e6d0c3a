#pragma once
// The command server's frame: its folder with commandpost.ini, commandpost.log and the stock
// message files, the user store, the log, the web-session list, the single-user lock and the busy
// flag. The listener (command_server.h), the web interface, the modules and the window all work
// through one CommandPost object.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rp {

// One user: a logged-in connection's or web session's user, or an entry of [Users].
struct TUserInfo {
  std::string Name;
  std::string Password;  // as stored in [Users] (usually a hash) or as a session gave it at login
  int32_t Level = -1;
  std::string RemoteAddress;  // web sessions only
};

// Set while a command drives a game window; testing and setting it is one step.
class BusyFlag {
 public:
  bool TryAcquire() { return !flag_.exchange(true, std::memory_order_acq_rel); }
  void Release() { flag_.store(false, std::memory_order_release); }
  bool IsSet() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

// The lines a log view shows: more than 50 lines are cleared before the next is added, so the
// view never holds more than 51.
class LogLineBuffer {
 public:
  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() > 50) lines_.clear();
    lines_.push_back(line);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A session of the web service (SOAP): its user, the Basic user that opened it, and its target game
// server like a command connection's.
struct TWebSession {
  TUserInfo user;
  std::string owner;  // lower case
  int32_t gameMode = 0;
  uint32_t targetWindow = 0;
};

inline constexpr size_t kMaxWebSessions = 1024;

struct CommandPostOptions {
  // Folder of commandpost.ini, commandpost.log and the message files; empty = the program's folder.
  std::string directory;
  // The sample administrator's password, written into a fresh sample ini and refused by the setup.
  std::string samplePassword = "lemontreetop";
  bool logToStdout = false;
};

inline constexpr const char* SampleUserName = "yourusername";
inline constexpr const char* DefaultCommandKey = "`";
inline constexpr int32_t DefaultWaitMs = 4000;

class CommandPost {
 public:
  explicit CommandPost(CommandPostOptions options = {});

  const std::string& Directory() const { return dir_; }
  const std::string& IniPath() const { return iniPath_; }
  const std::string& LogPath() const { return logPath_; }
  const CommandPostOptions& Options() const { return options_; }

  // Log entries "[time^user^address]: message", one line each, whole entries from any thread.
  void Log(const std::string& user, const std::string& address, const std::string& message);
  void LogForUser(const TUserInfo* user, const std::string& message);
  // Receives every formatted line (for a log view); called under the log's lock.
  void SetLogListener(std::function<void(const std::string&)> listener);
  // "Clear Server Log": deletes the log file (a missing file is no error).
  void ClearLog();
  static std::string FormatLogLine(const std::string& time, const std::string& user, const std::string& address,
                                   const std::string& message);

  // The sample file written when no ini file exists.
  static std::string SampleIniText(const std::string& samplePassword);
  bool WriteSampleIniIfMissing();
  bool SampleAdministratorPresent() const;

  // The [Users] store. LookupUser lower-cases and trims the name.
  TUserInfo LookupUser(const std::string& name) const;
  // Level below 0 deletes the key; otherwise "secret,level", a plain password hashed first.
  void StoreUser(const TUserInfo& user);
  // Every [Users] entry as LookupUser reads it, in file order.
  std::vector<TUserInfo> Users() const;
  // What keeps users from logging in, one warning a line: no [Users] entries, lines without "=",
  // values that are not "password,level". Empty when every entry can be read.
  std::vector<std::string> UsersWarnings() const;
  // Checks a login password against a looked-up user; a hand-typed plain password that matches is
  // replaced by its hash.
  bool CheckPassword(const TUserInfo& stored, const std::string& password);
  // Throws with a clear text when a name cannot be a [Users] key.
  static void ValidateUserName(const std::string& name);

  // The setup's result: the administrator replaces oldName with level LevelKeystrokes (21), and CommandKey is set.
  // A password equal to oldName's stored hash keeps that hash.
  void ApplyAdministrator(const std::string& oldName, const std::string& name, const std::string& password,
                          const std::string& commandKey);
  // The administrator the setup edits: the last [Users] entry whose level is above LevelUserAdmin, else the
  // first entry, else the sample. Returns name and stored secret.
  std::pair<std::string, std::string> PickAdministrator() const;

  // Web sessions. Ids are positive 31-bit numbers that cannot be guessed (a counter through a
  // permutation keyed by random bytes), never handed out twice and stable until RemoveSession.
  // Beyond kMaxWebSessions the least recently used session goes.
  using SessionClock = std::chrono::steady_clock;
  int32_t AddSession(std::shared_ptr<TWebSession> session, SessionClock::time_point now = SessionClock::now());
  // The session when it exists, belongs to `owner` (compared without case) and was used within
  // `idle` (zero: no limit); its use is noted. An idle session is dropped.
  std::shared_ptr<TWebSession> GetSession(int32_t id, const std::string& owner,
                                          std::chrono::milliseconds idle = std::chrono::milliseconds(0),
                                          SessionClock::time_point now = SessionClock::now());
  void RemoveSession(int32_t id);
  size_t SessionCount() const;

  int32_t DefaultWait();
  std::string CommandKey() const;

  std::string LockedUser() const;
  void SetLockedUser(const std::string& name);
  BusyFlag& Busy() { return busy_; }

  // Stock messages: [Messages] names whose "<name>.txt" exists in the folder, sorted without case.
  std::vector<std::string> StandardMessages() const;
  // "<folder>/<name>.txt"; throws for a name that would leave the folder.
  std::string MessageFilePath(const std::string& name) const;

  // Serialises read-change-write cycles of commandpost.ini between threads.
  std::mutex& ConfigMutex() const { return configMutex_; }

 private:
  CommandPostOptions options_;
  std::string dir_, iniPath_, logPath_;
  mutable std::mutex logMutex_;
  std::function<void(const std::string&)> logListener_;
  mutable std::mutex configMutex_;
  struct SessionEntry {
    std::shared_ptr<TWebSession> session;
    SessionClock::time_point lastUse;
  };
  int32_t NextSessionId();
  mutable std::mutex sessionMutex_;
  std::unordered_map<int32_t, SessionEntry> sessions_;
  std::string sessionKey_;
  uint32_t sessionCounter_ = 0;
  std::atomic<int32_t> defaultWait_{DefaultWaitMs};
  mutable std::mutex lockMutex_;
  std::string lockedUser_;
  BusyFlag busy_;
};

// Holds the busy flag for a scope when it could be taken.
class BusyGuard {
 public:
  explicit BusyGuard(BusyFlag& flag) : flag_(flag), owned_(flag.TryAcquire()) {}
  ~BusyGuard() {
    if (owned_) flag_.Release();
  }
  bool Owned() const { return owned_; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  BusyFlag& flag_;
  bool owned_;
};

}  // namespace rp
