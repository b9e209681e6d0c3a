#pragma once
// The chat server: one TChatServer per configuration file, one TChatServerInstance per configured
// instance, each with its own UDP socket, listener, sender and idle reaper.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "parley/chat_datagram.h"
#include "parley/chat_extension.h"
#include "platform/library.h"
#include "platform/net.h"

namespace rp {

using ChatTime = std::chrono::system_clock::time_point;
using ChatClock = std::function<ChatTime()>;

// "yyyy-mm-dd hh:nn:ss" in local time.
std::string FormatChatTime(ChatTime t);

// What differs between a real service and a test: the program (its name and version), where its
// files are (.ban, .log, chathelp.txt in the data folder; extension libraries in the library
// folders), the clock and the timer periods.
struct ChatServerOptions {
  std::string programPath;  // default: the running program
  std::string dataDir;      // default: the program's data folder
  std::vector<std::string> libraryDirs;  // default: the program's library folders
  std::string version;      // default: FileVersion of the program's version block
  ChatClock now;            // default: the system clock
  std::chrono::milliseconds reapInterval{31000};
  std::chrono::milliseconds publishInterval{31000};
  std::chrono::milliseconds idleLimit{120000};
  uint16_t publishPort = 7117;
  uint32_t listenAddress = 0;  // network order; 0 = every address
};

struct TChatUser {
  int32_t channelId = -1;
  int32_t keepAlive = 0;
  std::string name;
  ChatTime lastActivity;
  sockaddr_in address{};  // source of the login datagram; every reply goes there
  int32_t id = 0;
  bool admin = false;
  std::string password;
  std::map<std::string, std::string> custom;  // names in lower case
  // A user enters its channel (and gets the welcome and the user list) only once a datagram of
  // its own (the client's first keep-alive) came from its address: until then the source address
  // may be forged, and the server answers it with no more than a datagram of the login's size.
  bool proven = false;
  int32_t pendingChannelId = -1;
};

struct TChatChannel {
  std::string name;
  int32_t id = 0;
  std::string password;
};

class TChatServer;
class TChatServerInstance;

// One loaded extension library with its host object; inactive when it has no library.
struct TChatExtender {
  IChatHost host{};  // first member: the library sees a pointer to this
  TChatServerInstance* instance = nullptr;
  std::string path;
  platform::Library library;
  IChatExtender* extender = nullptr;
  IChatFilter* filter = nullptr;
};

class TChatServerInstance {
 public:
  TChatServerInstance(TChatServer& owner, std::string section);
  ~TChatServerInstance();
  TChatServerInstance(const TChatServerInstance&) = delete;
  TChatServerInstance& operator=(const TChatServerInstance&) = delete;

  // Reads the configuration, loads the extensions, binds the socket and starts the threads;
  // throws std::system_error when the socket cannot be created or bound.
  void Start();
  void Terminate();

  const std::string& Section() const { return section_; }
  uint16_t BoundPort() const { return boundPort_; }
  // "address:port (instance NAME; channels Lobby, ...)" for the host's start-up line.
  std::string ServingText() const;
  int UserCount() const;
  int ChannelCount() const;
  // Removes users idle longer than the limit (the reaper calls this on its period).
  void ReapIdleUsers();
  // Sends the status datagram to the publishing server, when one is configured.
  void Publish();

  // Extension host slots (called by the libraries on the listener thread).
  std::string GetUserValue(const std::string& name);
  void SetUserValue(const std::string& name, const std::string& value);
  std::string GetUserValueById(int32_t userId, const std::string& name);
  void SetExtender(TChatExtender& e, IChatExtender* x) { e.extender = x; }
  void SetFilter(TChatExtender& e, IChatFilter* f) { e.filter = f; }

 private:
  using UserPtr = std::shared_ptr<TChatUser>;

  void ReadConfiguration();
  void LoadExtenders(const std::string& names);
  void UnloadExtenders();
  void ListenerLoop(std::stop_token st);
  void SenderLoop(std::stop_token st);
  void ReaperLoop(std::stop_token st);

  void ProcessMessage(const ChatDatagram& d, const sockaddr_in& from);
  void HandleLogin(const ChatDatagram& d, const sockaddr_in& from);
  bool AdmitLogin(const sockaddr_in& from);
  void ProveUser(const UserPtr& u);
  UserPtr FindUser(int32_t id) const;
  UserPtr FindSender(const ChatDatagram& d, const sockaddr_in& from) const;
  TChatChannel* FindChannel(const std::string& name);
  TChatChannel* FindChannelById(int32_t id);

  void SayInChannel(const UserPtr& speaker, int32_t channelId, const std::string& text);
  std::string Filter(const UserPtr& speaker, const std::string& text);
  void Queue(int32_t channelId, std::string bytes);
  void QueueUserList(int32_t channelId);
  void EnterChannel(const UserPtr& u, TChatChannel& c, bool withUserList = true);
  void LeaveChannel(const UserPtr& u);
  void RemoveUser(const UserPtr& u);
  void SendDirect(const sockaddr_in& to, int32_t kind, int32_t userId, const std::string& userName,
                  const std::string& text);
  void Reply(const UserPtr& u, const std::string& text) { SendDirect(u->address, ckSay, u->id, "", text); }
  void SendWelcome(const UserPtr& u);

  // chat_commands.cpp: the "//" commands, one handler per word (rest: the text after the word).
  void ExecuteCommand(const UserPtr& u, const std::string& line);
  void CmdChannels(const UserPtr& u, const std::string& rest);
  void CmdMake(const UserPtr& u, const std::string& rest);
  void CmdDelete(const UserPtr& u, const std::string& rest);
  void CmdAdmin(const UserPtr& u, const std::string& rest);
  void CmdPassword(const UserPtr& u, const std::string& rest);
  void CmdGo(const UserPtr& u, const std::string& rest);
  void CmdPunt(const UserPtr& u, const std::string& rest);
  void CmdBan(const UserPtr& u, const std::string& rest);
  void Punt(const UserPtr& u, const std::string& rest, bool ban);
  void CmdWhere(const UserPtr& u, const std::string& rest);
  void CmdHelp(const UserPtr& u, const std::string& rest);
  void CmdRules(const UserPtr& u, const std::string& rest);
  void CmdPostRules(const UserPtr& u, const std::string& rest);
  void CmdUsers(const UserPtr& u, const std::string& rest);
  void CmdUserDetail(const UserPtr& u, const std::string& rest);
  // chat_extension_host.cpp: a word no handler knows goes to the extension libraries.
  void CmdExtension(const UserPtr& u, const std::string& word, const std::string& rest);

  std::string ChannelName(int32_t id);
  std::string ReadTextFile(const std::string& path) const;

  TChatServer& owner_;
  std::string section_;
  std::string version_;

  // The listener and the reaper are the only threads that change users and channels; they take
  // turns on work_, so the listener reads without further locks. Changes are made under the
  // write lock of lists_, which the sender and publishing read under.
  std::mutex work_;
  mutable std::shared_mutex lists_;
  std::vector<UserPtr> users_;
  std::vector<TChatChannel> channels_;
  int32_t nextUserId_ = 0;
  int32_t nextChannelId_ = 0;
  UserPtr current_;  // the user an extension call acts for

  std::mutex queueLock_;
  std::condition_variable_any queueEvent_;
  std::deque<std::pair<int32_t, std::string>> queue_;

  std::vector<std::unique_ptr<TChatExtender>> extenders_;
  std::string joinPassword_, publishingServer_, publishedName_, chatNotice_, chatRules_;
  int32_t loginsPerSecond_ = 10;
  int32_t maxUsersPerAddress_ = 32;
  struct LoginWindow {
    int64_t second = 0;
    int32_t count = 0;
  };
  std::map<uint32_t, LoginWindow> loginWindows_;  // by source address

  platform::UdpSocket socket_;
  platform::WakeEvent wake_;
  uint16_t boundPort_ = 0;
  std::jthread listener_, sender_, reaper_;
};

class TChatServer {
 public:
  // Throws std::runtime_error "Unable to locate chat configuration: <path>" or
  // "Chat section not found in configuration: <path>"; loads the ban file and starts publishing.
  explicit TChatServer(std::string configPath, ChatServerOptions options = {});
  ~TChatServer();
  TChatServer(const TChatServer&) = delete;
  TChatServer& operator=(const TChatServer&) = delete;

  // (Re)starts one instance per configured instance section.
  void Start();
  void Stop();

  bool IsBanned(const std::string& address) const;
  void AddBan(const std::string& userName, const std::string& address);

  const std::string& ConfigPath() const { return configPath_; }
  const ChatServerOptions& Options() const { return options_; }
  const std::string& DataDir() const { return options_.dataDir; }
  const std::vector<std::string>& LibraryDirs() const { return options_.libraryDirs; }
  std::string BanFilePath() const;
  std::string LogFilePath() const;
  ChatTime Now() const { return options_.now(); }
  // Appends a three-line entry to the log file; errors while writing are ignored.
  void Log(const std::string& className, const std::string& text);
  std::vector<TChatServerInstance*> Instances() const;
  // One publishing pass over all instances.
  void PublishAll();

 private:
  void LoadBans();
  std::string OwnFilePath(const std::string& ext) const;
  void PublishLoop(std::stop_token st);

  std::string configPath_;
  ChatServerOptions options_;
  mutable std::shared_mutex banLock_;
  std::vector<std::string> bannedAddresses_;  // sorted
  std::vector<std::string> banLines_;
  mutable std::mutex instancesLock_;
  std::vector<std::unique_ptr<TChatServerInstance>> instances_;
  std::mutex logLock_;
  std::jthread publisher_;
};

}  // namespace rp
