/*
 * Runs the command protocol's TCP server. An accept thread waits on the listener, admits peers
 * within the connection limits and starts one TWorkerThread per connection. Each worker runs
 * RunConnection's loop: receive a request, check its size, Execute it, send the reply. The loop
 * ends when the peer leaves, when a failed login or level check clears `kept`, or when Stop shuts
 * the sockets down. Execute copies the registered command out under a shared lock, checks the busy
 * flag and the level, then calls the handler, turning exceptions into failure replies. The
 * loggedIn_ map mirrors the sessions that passed Login, keyed by the session's address.
 */
#include "commandpost/command_server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "commandpost/password_hash.h"
#include "commandpost/user_admin.h"
#include "platform/text.h"
#include "shared/unitSocketTools.h"

namespace rp {

// One connection's thread; the socket is closed under its lock so Stop never touches a reused fd.
class CommandServer::TWorkerThread {
 public:
  // The session is filled in before the thread starts, so Peer() can be read without a lock. The
  // lambda holds the server by reference, and Stop joins every worker, so RunConnection never
  // outlives the server.
  TWorkerThread(CommandServer& server, int fd, std::string peer) {
    session_.socket = fd;
    session_.peerAddress = std::move(peer);
    thread_ = std::thread([this, &server] {
      server.RunConnection(session_);
      CloseSocket();
      // done_ is set last, after the socket is closed, so a worker that Done() reports has already
      // released its fd and joins without delay.
      done_.store(true);
    });
  }
  // Stop and ReapFinished destroy workers only after taking them out of workers_, so this join
  // never runs under workersMutex_.
  ~TWorkerThread() {
    if (thread_.joinable()) thread_.join();
  }
  // This only shuts the connection down, which wakes a blocked receive. The fd stays open and
  // owned until CloseSocket, so its number cannot be handed to a newer accept while Stop still
  // refers to it.
  void Shutdown() {
    std::lock_guard lock(mutex_);
    if (session_.socket >= 0) platform::ShutdownConnection(session_.socket);
  }
  void CloseSocket() {
    std::lock_guard lock(mutex_);
    if (session_.socket >= 0) {
      platform::CloseConnectionNow(session_.socket);
      // Set to -1 under the same lock, so a later Shutdown skips a descriptor that is already
      // closed.
      session_.socket = -1;
    }
  }
  bool Done() const { return done_.load(); }
  const std::string& Peer() const { return session_.peerAddress; }  // set before the thread starts

 private:
  TUserServerClientWinSocket session_;
  std::mutex mutex_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// ---- CommandContext ----

bool CommandContext::RequireLevel(int32_t level) {
  // Example: a level 5 user asking for a level 10 command gets the failure reply, and
  // RunConnection then logs "Closing connection" and ends the loop.
  if (session.user.Level >= level) return true;
  Fail(msgInsufficientUserLevel);
  Log("Denied due to required level: " + std::to_string(level));
  kept = false;
  return false;
}

// replyDue is left set, so the failure reply still goes out after the handler returns.
void CommandContext::Fail(const std::string& text) {
  reply.Result = CommandResultFailure;
  SetField(reply.Text, text);
}

void CommandContext::Log(const std::string& message) {
  post.Log(session.user.Name, session.peerAddress, message);
}

// replyDue is cleared first so that RunConnection does not send the same reply a second time.
void CommandContext::SendReplyNow() {
  replyDue = false;
  Send(&reply, sizeof reply);
}

// Send and Receive wait for the full count on the session's socket. A socket failure surfaces as
// an exception, which Execute turns into a failure reply.
void CommandContext::Send(const void* data, int count) {
  SendExact(session.socket, data, count, ServerSendRetries, server.Options().idleWaitMs);
}

void CommandContext::Receive(void* data, int count) {
  ReceiveExact(session.socket, data, count, ServerSendRetries, server.Options().idleWaitMs);
}

// ---- CommandServer ----

CommandServer::CommandServer(CommandPost& post, CommandServerOptions options)
    : post_(post), options_(std::move(options)) {
  // The built-ins are registered here, so a later RegisterCommand with the same code replaces
  // them.
  RegisterBuiltins();
}

CommandServer::~CommandServer() { Stop(); }

// Plain assignment: a second registration for a code overwrites the first.
void CommandServer::RegisterCommand(int32_t code, std::optional<int32_t> level, CommandHandler handler) {
  std::lock_guard lock(commandsMutex_);
  commands_[code] = Command{level, std::move(handler)};
}

void CommandServer::AddExtendedHandler(ExtendedCommandHandler handler) {
  std::lock_guard lock(commandsMutex_);
  extended_.push_back(std::move(handler));
}

void CommandServer::RegisterBuiltins() {
  // Commands with std::nullopt run before a login; the other built-ins take their level from
  // CommandLevel.
  RegisterCommand(cmdLogin, std::nullopt, [this](CommandContext& c) { Login(c); });
  RegisterCommand(cmdNoOp, std::nullopt, [](CommandContext&) {});
  RegisterCommand(cmdGetUserList, [this](CommandContext& c) { GetUserList(c); });
  RegisterCommand(cmdAddUser, [this](CommandContext& c) { AddUser(c); });
  RegisterCommand(cmdDeleteUser, [this](CommandContext& c) { DeleteUser(c); });
  RegisterCommand(cmdChangeUserLevel, [this](CommandContext& c) { ChangeUserLevel(c); });
  // Level depends on the target and the action; checked inside.
  RegisterCommand(cmdChangeUserPassword, std::nullopt, [this](CommandContext& c) { ChangeUserPassword(c); });
  RegisterCommand(cmdLockServer, std::nullopt, [this](CommandContext& c) { LockServer(c); });
  RegisterCommand(cmdReserved, std::nullopt, [](CommandContext& c) { c.Fail(msgNotImplemented); });
  RegisterCommand(cmdGetStandardMessages, std::nullopt, [this](CommandContext& c) { GetStandardMessages(c); });
  RegisterCommand(cmdExtended, std::nullopt, [this](CommandContext& c) { Extended(c); });
}

void CommandServer::Start() {
  // If Listen throws, no accept thread has been started.
  listener_.Listen(options_.address, options_.port);
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void CommandServer::Stop() {
  // A second call, such as the destructor after an explicit Stop, only joins the accept thread, so
  // the workers are shut down once.
  if (stopping_.exchange(true)) {
    if (acceptThread_.joinable()) acceptThread_.join();
    return;
  }
  // The signal wakes WaitReadable at once instead of after its 1000 ms timeout.
  wake_.Signal();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<TWorkerThread>> workers;
  {
    std::lock_guard lock(workersMutex_);
    // Every socket is shut down before any join, so each blocked receive wakes and each worker
    // ends. The list is swapped out so that the joins run without workersMutex_.
    for (auto& w : workers_) w->Shutdown();
    workers.swap(workers_);
  }
  workers.clear();  // joins every worker
  // The listener is closed only after the accept thread has been joined, so Accept never uses a
  // closed descriptor.
  listener_.Close();
}

size_t CommandServer::ConnectionCount() const {
  std::lock_guard lock(workersMutex_);
  size_t n = 0;
  // Finished but not yet reaped workers are not counted.
  for (const auto& w : workers_) n += w->Done() ? 0 : 1;
  return n;
}

size_t CommandServer::LoggedInCount() const {
  std::lock_guard lock(loggedInMutex_);
  return loggedIn_.size();
}

std::vector<TUserInfo> CommandServer::LoggedInUsers() const {
  std::lock_guard lock(loggedInMutex_);
  std::vector<TUserInfo> users;
  // A copy taken under the lock; it can be stale as soon as it returns.
  for (const auto& [session, user] : loggedIn_) users.push_back(user);
  return users;
}

void CommandServer::ReapFinished() {
  std::list<std::unique_ptr<TWorkerThread>> finished;
  {
    std::lock_guard lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->Done()) {
        finished.push_back(std::move(*it));
        // Moved into `finished`, whose destruction at the end of the function joins these threads
        // after the lock has been released.
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // joined here, outside the lock
}

void CommandServer::AcceptLoop() {
  while (!stopping_) {
    // The 1000 ms wait means finished workers are reaped at least once a second, even without new
    // connections.
    platform::Readiness ready = platform::WaitReadable(listener_.Fd(), &wake_, 1000);
    ReapFinished();
    if (stopping_) break;
    if (ready != platform::Readiness::Readable) continue;
    std::string peer;
    int fd = listener_.Accept(peer);
    if (fd < 0) {
      // Out of descriptors: the error is logged and the loop pauses 100 ms, so a pending
      // connection that stays readable cannot spin the loop. Other accept errors are skipped
      // without a log line.
      if (errno == EMFILE || errno == ENFILE) {
        post_.Log("", "", std::string("Error: ") + std::strerror(errno));
        ::usleep(100 * 1000);
      }
      continue;
    }
    if (!AdmitConnection(peer)) {
      ::close(fd);
      continue;
    }
    // Constructing the worker starts its thread. If that throws, no TWorkerThread owns the fd, so
    // it is closed here.
    try {
      std::lock_guard lock(workersMutex_);
      workers_.push_back(std::make_unique<TWorkerThread>(*this, fd, peer));
    } catch (const std::exception& e) {
      // No thread for this connection (resources exhausted): drop it, keep serving the others.
      ::close(fd);
      post_.Log("", peer, std::string("Error: ") + e.what());
    }
  }
}

// Only live workers count, and peers match on the exact address string. Example: with a limit of
// 16 per address and 16 live connections from one peer, that peer's 17th connection is refused.
bool CommandServer::AdmitConnection(const std::string& peer) {
  std::lock_guard lock(workersMutex_);
  int open = 0, fromPeer = 0;
  for (const auto& w : workers_) {
    if (w->Done()) continue;
    ++open;
    if (w->Peer() == peer) ++fromPeer;
  }
  if (open < options_.maxConnections && fromPeer < options_.maxConnectionsPerAddress) return true;
  ++refused_;
  auto now = std::chrono::steady_clock::now();
  // The first refusal is logged at once, because refusalLogged_ still holds its zero value. Later
  // refusals are only counted until a minute has passed. Example: 30 refusals within the minute,
  // then one more after it, gives a single line "Refused 31".
  if (refusalLogged_ == std::chrono::steady_clock::time_point{} || now - refusalLogged_ >= std::chrono::minutes(1)) {
    post_.Log("", peer,
              "Refused " + std::to_string(refused_) + " connection(s): at most " +
                  std::to_string(options_.maxConnections) + " connections, " +
                  std::to_string(options_.maxConnectionsPerAddress) + " per address");
    refused_ = 0;
    refusalLogged_ = now;
  }
  return false;
}

// The flag is set outside the lock because only the session's own thread uses it. The map holds a
// copy of the user, so LoggedInUsers never reads a live session.
void CommandServer::SetLoggedIn(TUserServerClientWinSocket& session, bool in) {
  session.loggedIn = in;
  std::lock_guard lock(loggedInMutex_);
  if (in) {
    loggedIn_[&session] = session.user;
  } else {
    loggedIn_.erase(&session);
  }
}

// This changes nothing for a session that is not logged in.
void CommandServer::RefreshLoggedIn(const TUserServerClientWinSocket& session) {
  std::lock_guard lock(loggedInMutex_);
  auto it = loggedIn_.find(&session);
  if (it != loggedIn_.end()) it->second = session.user;
}

namespace {
// A failed socket call is logged with its error number, except for a connection aborted on this
// side; a peer that simply closed or a time-out carries no number and is not logged here.
void LogConnectionError(CommandPost& post, const TUserServerClientWinSocket& session, const std::exception& e) {
  const auto* socketError = dynamic_cast<const ESocketError*>(&e);
  // Exceptions that are not ESocketError are skipped here; callers log their text on their own.
  if (!socketError || socketError->Code() == 0 || socketError->Code() == ECONNABORTED) return;
  post.Log(session.user.Name, session.peerAddress, "Error: " + std::to_string(socketError->Code()));
}
}  // namespace

void CommandServer::RunConnection(TUserServerClientWinSocket& session) {
  try {
    while (!stopping_) {
      TCommandRequest request;
      std::memset(&request, 0, sizeof request);
      TCommandReply reply = NewReply();
      try {
        // Before its login a connection gets a short idle time: a stranger's quiet connection
        // must not hold its thread for minutes.
        const int retries =
            session.loggedIn ? ServerRequestRetries
                             : std::clamp(options_.loginIdleMs / std::max(1, options_.idleWaitMs), 1, ServerRequestRetries);
        ReceiveExact(session.socket, &request, sizeof request, retries, options_.idleWaitMs);
      } catch (const ESocketError& e) {
        // While stopping, errors caused by the shutdown are expected and not logged.
        if (!stopping_) LogConnectionError(post_, session, e);
        break;
      }
      // A request shorter than CommandPacketSize gets a failure reply with command 0, and the
      // connection stays open.
      if (request.Size < CommandPacketSize) {
        reply.Result = CommandResultFailure;
        reply.Command = 0;
        SetField(reply.Text, msgCommandStructureInvalid);
        SendExact(session.socket, &reply, sizeof reply, ServerSendRetries, options_.idleWaitMs);
        continue;
      }
      CommandContext ctx{*this, post_, session, request, reply};
      // The command code is copied into the reply before Execute, so even a failure reply names
      // the command it answers.
      reply.Command = request.Command;
      Execute(ctx);
      // replyDue is false when the handler already sent its own bytes.
      if (ctx.replyDue) SendExact(session.socket, &reply, sizeof reply, ServerSendRetries, options_.idleWaitMs);
      if (!ctx.kept) {
        post_.Log(session.user.Name, session.peerAddress, "Closing connection");
        break;
      }
    }
  } catch (const std::exception& e) {
    if (!stopping_) {
      LogConnectionError(post_, session, e);
      post_.Log(session.user.Name, session.peerAddress, std::string("ERROR: ") + e.what());
    }
  } catch (...) {
    if (!stopping_) post_.Log(session.user.Name, session.peerAddress, "ERROR: Unknown error.");
  }
  // This runs after every way out of the loop, including exceptions, so the session leaves
  // loggedIn_ before its worker is destroyed.
  if (session.loggedIn) {
    SetLoggedIn(session, false);
    post_.Log(session.user.Name, session.peerAddress, "Disconnected user");
  } else {
    post_.Log(session.user.Name, session.peerAddress, "Disconnect without login");
  }
}

void CommandServer::Execute(CommandContext& ctx) {
  int32_t code = ctx.request.Command;
  const bool busyCommand = IsBusyCommand(code);
  // A quick refusal that skips the lookup and the level check. The BusyGuard below is what
  // actually claims the flag.
  if (busyCommand && post_.Busy().IsSet()) {
    ctx.Fail(msgServerBusy);
    return;
  }
  Command command;
  {
    std::shared_lock lock(commandsMutex_);
    auto it = commands_.find(code);
    if (it == commands_.end()) {
      ctx.Fail(msgInvalidCommandRequest);
      return;
    }
    // The entry is copied so the handler runs without commandsMutex_. A handler may therefore
    // register commands without deadlocking.
    command = it->second;
  }
  try {
    if (command.level && !ctx.RequireLevel(*command.level)) return;
    // Taken only once the session may run the command, so a refused request never holds the flag
    // that another session's command needs.
    std::optional<BusyGuard> busy;
    if (busyCommand) {
      busy.emplace(post_.Busy());
      if (!busy->Owned()) {
        ctx.Fail(msgServerBusy);
        return;
      }
    }
    command.handler(ctx);
  } catch (const std::exception& e) {
    LogConnectionError(post_, ctx.session, e);
    std::string text = e.what();
    ctx.reply.Result = CommandResultFailure;
    SetField(ctx.reply.Text, text);
    ctx.Log("ERROR: " + text);
  } catch (...) {
    ctx.reply.Result = CommandResultFailure;
    SetField(ctx.reply.Text, "Unknown error.");
    ctx.Log("ERROR: Unknown error.");
  }
}

// ---- built-in commands ----

void CommandServer::Login(CommandContext& ctx) {
  auto request = RequestAs<TLoginRequest>(ctx.request);
  std::string name = GetField(request.Name);
  std::string password = GetField(request.Password);
  TUserInfo user = post_.LookupUser(name);
  // LookupUser's result is trusted for the level: a level below 0 is read as an unknown user or an
  // unreadable entry.
  ctx.Log("Login: " + user.Name + ":" + std::to_string(user.Level));
  // The line above carries the stored level even when the login fails; say so, so that a wrong
  // password is not read as an administrator's login.
  if (user.Level < 0) {
    ctx.Log("Login failed: no such user, or its [Users] entry is not \"password,level\".");
    ctx.Fail(msgFailedToLogin);
    ctx.kept = false;
    return;
  }
  if (!post_.CheckPassword(user, password)) {
    ctx.Log("Login failed: wrong password.");
    ctx.Fail(msgUnableToLoginAsUser);
    ctx.kept = false;
    return;
  }
  std::string locked = post_.LockedUser();
  // The lock names a user, compared without case. Users above LevelUserAdmin may still log in
  // while someone else holds the lock.
  if (!locked.empty() && !platform::SameText(locked, user.Name) && user.Level <= LevelUserAdmin) {
    ctx.Log("Login failed: the server is locked to " + locked + ".");
    ctx.Fail(msgServerLocked);
    ctx.kept = false;
    return;
  }
  ctx.session.user.Name = user.Name;
  // The session keeps the password as it was typed, not the stored secret.
  ctx.session.user.Password = password;
  ctx.session.user.Level = user.Level;
  SetLoggedIn(ctx.session, true);
  // The reply's Value tells the client its level.
  ctx.reply.Value = user.Level;
}

// The reply on the wire is one TUserListBlock carrying the count and the first user, then one
// TUserRecord for each further user. Example: 3 users give the block (Value 3) plus 2 records.
// With no users, the block goes out with Value 0 and a zeroed First.
void CommandServer::GetUserList(CommandContext& ctx) {
  std::vector<TUserInfo> users = post_.Users();
  TUserListBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = UserListBlockSize;
  block.Command = cmdGetUserList;
  block.Result = CommandResultSuccess;
  block.Value = static_cast<int32_t>(users.size());
  if (!users.empty()) {
    SetField(block.First.Name, users[0].Name);
    block.First.Level = users[0].Level;
  }
  std::string out(reinterpret_cast<const char*>(&block), sizeof block);
  for (size_t i = 1; i < users.size(); ++i) {
    TUserRecord rec;
    std::memset(&rec, 0, sizeof rec);
    SetField(rec.Name, users[i].Name);
    rec.Level = users[i].Level;
    out.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
  ctx.replyDue = false;
  ctx.Send(out.data(), static_cast<int>(out.size()));
}

void CommandServer::AddUser(CommandContext& ctx) {
  auto request = RequestAs<TAddUserRequest>(ctx.request);
  AddUserEntry(post_, GetField(request.Name), GetField(request.Password), request.Level,
               [&ctx](const std::string& l) { ctx.Log(l); });
}

void CommandServer::DeleteUser(CommandContext& ctx) {
  auto request = RequestAs<TDeleteUserRequest>(ctx.request);
  DeleteUserEntry(post_, GetField(request.Name), [&ctx](const std::string& l) { ctx.Log(l); });
}

void CommandServer::ChangeUserLevel(CommandContext& ctx) {
  auto request = RequestAs<TChangeUserLevelRequest>(ctx.request);
  if (!ChangeUserLevelEntry(post_, ctx.session.user, GetField(request.Name), request.Level,
                            [&ctx](const std::string& l) { ctx.Log(l); })) {
    ctx.Fail(msgUserDoesNotExist);
    return;
  }
  // This session's user is copied into loggedIn_ again after the change.
  RefreshLoggedIn(ctx.session);
}

void CommandServer::ChangeUserPassword(CommandContext& ctx) {
  auto request = RequestAs<TChangeUserPasswordRequest>(ctx.request);
  std::string name = GetField(request.Name);
  // Changing one's own password needs LevelView; changing another user's needs LevelUserAdmin. A
  // refusal also closes the connection.
  if (!ctx.RequireLevel(IsOwnUser(ctx.session.user, name) ? LevelView : LevelUserAdmin)) return;
  if (!ChangeUserPasswordEntry(post_, ctx.session.user, name, GetField(request.Password),
                               [&ctx](const std::string& l) { ctx.Log(l); })) {
    ctx.Fail(msgUserDoesNotExist);
    return;
  }
  RefreshLoggedIn(ctx.session);
}

void CommandServer::LockServer(CommandContext& ctx) {
  auto request = RequestAs<TLockServerRequest>(ctx.request);
  std::string name = GetField(request.Name);
  int32_t action = request.Action;
  // Lock needs LevelServe, unlock needs LevelKeystrokes, and query or any other action needs
  // LevelView. The level check runs first, so an unknown action from a user below LevelView still
  // closes the connection.
  int32_t level = action == LockActionLock ? LevelServe : action == LockActionUnlock ? LevelKeystrokes : LevelView;
  if (!ctx.RequireLevel(level)) return;
  if (action < LockActionQuery || action > LockActionUnlock) {
    ctx.Fail(msgUnknownLockAction);
    return;
  }
  if (action != LockActionQuery) {
    std::string locked = post_.LockedUser();
    // While the server is locked, a user at or below LevelServe may change the lock only if that
    // user holds it; users above LevelServe may change it regardless.
    if (!locked.empty() && ctx.session.user.Level <= LevelServe && !platform::SameText(locked, ctx.session.user.Name)) {
      ctx.Fail(msgNoRightsToChangeLock);
      return;
    }
    if (action == LockActionLock) {
      TUserInfo target = post_.LookupUser(name);
      if (target.Level < 0) {
        ctx.Fail(msgUnableToLocateUser);
        return;
      }
      // Only a user at LevelServe or above can be made the lock holder.
      if (target.Level < LevelServe) {
        ctx.Fail(msgLockUserLevelTooLow);
        return;
      }
      post_.SetLockedUser(target.Name);
    } else {
      post_.SetLockedUser("");
    }
  }
  // Every accepted action, query included, answers with the current holder's name, which is empty
  // when the server is unlocked.
  ctx.reply.Result = CommandResultSuccess;
  SetField(ctx.reply.Text, post_.LockedUser());
  ctx.SendReplyNow();
}

void CommandServer::GetStandardMessages(CommandContext& ctx) {
  std::vector<std::string> names = post_.StandardMessages();
  ctx.reply.Value = static_cast<int32_t>(names.size());
  // Sends the reply with Value set to the count, followed by one name record per message.
  std::string out(reinterpret_cast<const char*>(&ctx.reply), sizeof ctx.reply);
  for (const auto& n : names) {
    TMessageNameRecord rec;
    SetField(rec.Name, n);
    out.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
  ctx.replyDue = false;
  ctx.Send(out.data(), static_cast<int>(out.size()));
}

void CommandServer::Extended(CommandContext& ctx) {
  auto request = RequestAs<TExtendedRequest>(ctx.request);
  int32_t number = request.Number;
  int32_t length = request.Length;
  // A length outside 0 to maxExtendedLength fails the command and closes the connection.
  if (length < 0 || length > options_.maxExtendedLength) {
    // The rest of the data cannot be skipped safely, so the stream is out of step: close.
    ctx.Fail(msgExtendedTooLong);
    ctx.Log(std::string(msgExtendedTooLong) + " " + std::to_string(length));
    ctx.kept = false;
    return;
  }
  std::string data(static_cast<size_t>(length), '\0');
  // The first ExtendedInlineDataSize bytes came inside the request. Any remainder is read from the
  // socket. Example: a length of ExtendedInlineDataSize + 10 copies the inline bytes and then
  // receives 10 more.
  size_t inlineBytes = std::min<size_t>(data.size(), ExtendedInlineDataSize);
  std::memcpy(data.data(), request.Data, inlineBytes);
  if (data.size() > inlineBytes) ctx.Receive(data.data() + inlineBytes, static_cast<int>(data.size() - inlineBytes));
  std::vector<ExtendedCommandHandler> handlers;
  {
    std::shared_lock lock(commandsMutex_);
    // The handlers are copied so they run without commandsMutex_ held.
    handlers = extended_;
  }
  for (auto& h : handlers) {
    std::string answer;
    // The first handler that returns true ends the search. Its answer replaces the reply, and an
    // empty answer sends nothing back at all.
    if (h(number, data, ctx.session.user, answer)) {
      ctx.replyDue = false;
      if (!answer.empty()) ctx.Send(answer.data(), static_cast<int>(answer.size()));
      return;
    }
  }
  ctx.Fail(msgExtendedNotHandled);
}

}  // namespace rp
