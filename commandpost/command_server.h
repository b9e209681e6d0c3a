#pragma once
// The command protocol listener: one TWorkerThread per accepted connection runs the command loop
// (size check, busy check, level check, dispatch, failures as replies, closing after a failed
// login or level check). Commands are registered by code, so later parts add their own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "commandpost/command_post.h"
#include "platform/net.h"
#include "shared/unitCommandTypes.h"

namespace rp {

struct CommandServerOptions {
  std::string address = "0.0.0.0";
  uint16_t port = CommandPort;  // 0 picks a free port
  // One idle try of the socket routines; 240 idle tries in a row end a quiet connection.
  int idleWaitMs = 1000;
  // cmdExtended data above this length is refused and the connection closed.
  int32_t maxExtendedLength = 1 << 20;
  // What strangers can hold: open connections in all and per address (more are closed at once,
  // logged once a minute), and how long a connection may wait for its login.
  int maxConnections = 256;
  int maxConnectionsPerAddress = 16;
  int loginIdleMs = 30000;
};

// One accepted connection's state (the session of its worker thread).
struct TUserServerClientWinSocket {
  int socket = -1;
  std::string peerAddress;
  TUserInfo user;             // level -1 until a login succeeds
  int32_t gameMode = 0;       // target game mode
  uint32_t targetWindow = 0;  // target game server window, 0 = none yet
  bool loggedIn = false;
};

class CommandServer;

// What a command handler works with.
struct CommandContext {
  CommandServer& server;
  CommandPost& post;
  TUserServerClientWinSocket& session;
  const TCommandRequest& request;
  TCommandReply& reply;
  bool replyDue = true;
  bool kept = true;

  // Fails the command with "Insufficient user level." and marks the connection for closing when
  // the session's level is below `level`.
  bool RequireLevel(int32_t level);
  void Fail(const std::string& text);
  void Log(const std::string& message);
  // Sends the reply now (for handlers that follow it with records) and clears the due mark.
  void SendReplyNow();
  void Send(const void* data, int count);
  void Receive(void* data, int count);
};

using CommandHandler = std::function<void(CommandContext&)>;
// Offered every cmdExtended in registration order; true when it handled the command, with its
// answer bytes in `answer`.
using ExtendedCommandHandler =
    std::function<bool(int32_t number, const std::string& data, const TUserInfo& user, std::string& answer)>;

inline constexpr const char* msgExtendedTooLong = "Extended command data length is out of range.";

class CommandServer {
 public:
  CommandServer(CommandPost& post, CommandServerOptions options = {});
  ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  // Adds or replaces a command; `level` is the minimum user level, none for commands that work
  // without a login.
  void RegisterCommand(int32_t code, std::optional<int32_t> level, CommandHandler handler);
  // The same with the level of the protocol's command table (CommandLevel).
  void RegisterCommand(int32_t code, CommandHandler handler) { RegisterCommand(code, CommandLevel(code), std::move(handler)); }
  void AddExtendedHandler(ExtendedCommandHandler handler);

  // Binds and listens; throws std::runtime_error with the reason when that fails.
  void Start();
  // Stops accepting, closes every connection and waits for the worker threads.
  void Stop();
  uint16_t Port() const { return listener_.Port(); }
  size_t ConnectionCount() const;
  size_t LoggedInCount() const;
  // The users of the open, logged-in command connections (for the modules' user walk).
  std::vector<TUserInfo> LoggedInUsers() const;

  const CommandServerOptions& Options() const { return options_; }
  CommandPost& Post() { return post_; }
  bool Stopping() const { return stopping_.load(); }

 private:
  class TWorkerThread;
  struct Command {
    std::optional<int32_t> level;
    CommandHandler handler;
  };

  void RegisterBuiltins();
  void AcceptLoop();
  // False (and the refusal counted, logged at most once a minute) when the peer may not connect.
  bool AdmitConnection(const std::string& peer);
  void ReapFinished();
  void RunConnection(TUserServerClientWinSocket& session);
  void Execute(CommandContext& ctx);
  void SetLoggedIn(TUserServerClientWinSocket& session, bool in);
  void RefreshLoggedIn(const TUserServerClientWinSocket& session);

  // Built-in commands.
  void Login(CommandContext& ctx);
  void GetUserList(CommandContext& ctx);
  void AddUser(CommandContext& ctx);
  void DeleteUser(CommandContext& ctx);
  void ChangeUserLevel(CommandContext& ctx);
  void ChangeUserPassword(CommandContext& ctx);
  void LockServer(CommandContext& ctx);
  void GetStandardMessages(CommandContext& ctx);
  void Extended(CommandContext& ctx);

  CommandPost& post_;
  CommandServerOptions options_;
  mutable std::shared_mutex commandsMutex_;
  std::map<int32_t, Command> commands_;
  std::vector<ExtendedCommandHandler> extended_;
  platform::TcpListener listener_;
  platform::WakeEvent wake_;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex workersMutex_;
  std::list<std::unique_ptr<TWorkerThread>> workers_;
  int refused_ = 0;  // since the last refusal log line
  std::chrono::steady_clock::time_point refusalLogged_{};
  mutable std::mutex loggedInMutex_;
  std::map<const TUserServerClientWinSocket*, TUserInfo> loggedIn_;
};

}  // namespace rp
