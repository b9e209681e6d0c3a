/*
 * Client for the command protocol, used over one blocking TCP socket held in fd_. Each command
 * fills a fixed-size request struct from NewRequestAs and SetField, and Transact sends it together
 * with any trailing records as one buffer. Transact then reads and checks one CommandPacketSize
 * reply. List commands pass through ListTransact and CheckedCount to get a record count, then read
 * that many records with ReceiveRaw. Requests must not overlap, because replies are matched to
 * requests only by their order on the socket. Every I/O path goes through Fd(), which throws when
 * not connected, and all failures surface as ECommandError.
 */
#include "commandpost/command_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "platform/net.h"

namespace rp {
namespace {

// A list larger than this comes from no real server; refusing it avoids huge allocations.
constexpr int32_t kMaxRecords = 100000;

// Copies the raw object bytes, padding included, so it suits only the plain wire structs; sizeof v
// fixes the length.
template <typename T>
std::string Bytes(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

// Prints an option as {"name" = "value"}, so a failing comparison shows both strings quoted.
void PrintTo(const OptionValue& v, std::ostream* out) { *out << "{\"" << v.name << "\" = \"" << v.value << "\"}"; }
void PrintTo(const UserEntry& v, std::ostream* out) { *out << "{\"" << v.name << "\", level " << v.level << "}"; }
void PrintTo(const GameInstance& v, std::ostream* out) {
  *out << "{window " << v.window << ", \"" << v.serverName << "\"}";
}
void PrintTo(const PlayerEntry& v, std::ostream* out) { *out << "{slot " << v.slot << ", \"" << v.name << "\"}"; }

// Closes the socket without the cmdNoOp goodbye that Close sends.
CommandClient::~CommandClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Reconnecting drops any old socket without a goodbye.
void CommandClient::Connect(const std::string& host, uint16_t port) {
  if (fd_ >= 0) {
    ::close(fd_);
    // Reset before connecting, so that if ConnectTcp throws, fd_ does not keep a descriptor that
    // is already closed.
    fd_ = -1;
  }
  std::string where = host + ":" + std::to_string(port);
  std::string error;
  fd_ = platform::ConnectTcp(host, port, options_.connectTimeoutMs, error);
  // The error names the target, for example "Unable to connect to host:port: " followed by the
  // socket routine's text.
  if (fd_ < 0) throw ECommandError("Unable to connect to " + where + ": " + error);
}

void CommandClient::Close() {
  if (fd_ < 0) return;
  TCommandRequest r = NewRequest(cmdNoOp);
  // Waits for the answer only when the whole request went out; after a partial send it closes at
  // once.
  if (platform::SendSome(fd_, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
    // Wait briefly for the server's answer and its close: closing with that answer unread would reset the
    // connection, and the server would log an ordinary goodbye as a socket error.
    platform::ShutdownSending(fd_);
    // Room for one reply; received bytes are discarded.
    char drain[sizeof(TCommandReply)];
    // waited grows only on idle 100 ms polls, so about ten silent polls end the wait; data
    // arriving restarts no count. A receive of 0 (peer closed) or an error also ends it.
    for (int waited = 0; waited < 1000;) {
      if (!platform::WaitReady(fd_, false, 100)) {
        waited += 100;
        continue;
      }
      if (platform::ReceiveSome(fd_, drain, sizeof drain) <= 0) break;
    }
  }
  ::close(fd_);
  // Marks the client disconnected, so Connected() is false and Fd() throws from here on.
  fd_ = -1;
}

int CommandClient::Fd() const {
  // Turns any command issued before Connect, or after Close, into an ECommandError instead of a
  // call on -1.
  if (fd_ < 0) throw ECommandError("Not connected to a control server.");
  return fd_;
}

void CommandClient::Send(const void* data, int count) {
  // Each idle try of SendExact waits options_.idleWaitMs, up to ClientSendRetries times.
  SendExact(Fd(), data, count, ClientSendRetries, options_.idleWaitMs);
}

void CommandClient::ReceiveRaw(void* buffer, int count, int retries) {
  ReceiveExact(Fd(), buffer, count, retries, options_.idleWaitMs);
}

TCommandReply CommandClient::Transact(const TCommandRequest& request, const std::string& followUp, int replyRetries) {
  // Header and follow-up records go out as one buffer, so the records sit directly behind the
  // request.
  std::string out = Bytes(request) + followUp;
  Send(out.data(), static_cast<int>(out.size()));
  TCommandReply reply;
  ReceiveRaw(&reply, sizeof reply, replyRetries);
  // A reply whose Size field is wrong means the stream is out of step, so it is rejected before
  // any other field is trusted.
  if (reply.Size != CommandPacketSize) throw ECommandError(msgInvalidResponse);
  if (reply.Result == CommandResultFailure) {
    std::string text = GetField(reply.Text);
    // Uses the server's text when it sent one, otherwise the generic invalid-response message.
    throw ECommandError(text.empty() ? std::string(msgInvalidResponse) : text);
  }
  // Only a failure result throws here; a reply with any other Result is returned, and ListTransact
  // is where success is required.
  return reply;
}

TCommandReply CommandClient::ListTransact(const TCommandRequest& request, bool olderServerMayLackIt) {
  try {
    TCommandReply reply = Transact(request);
    // A list count is read only after an explicit success, because the records that follow depend
    // on it.
    if (reply.Result != CommandResultSuccess) throw ECommandError(msgInvalidResponse);
    return reply;
  } catch (const ECommandError& e) {
    // For example, an older server that does not know cmdGetPlayerList fails with
    // msgInvalidCommandRequest; with the flag set, this becomes an ECommandError whose
    // NewerServerNeeded() is true.
    if (olderServerMayLackIt && std::string(e.what()) == msgInvalidCommandRequest) throw ECommandError(e.what(), true);
    throw;
  }
}

int32_t CommandClient::CheckedCount(const TCommandReply& reply) const {
  // A count of -1 or 100001 is rejected before any allocation; 0 passes and yields an empty list.
  if (reply.Value < 0 || reply.Value > kMaxRecords) throw ECommandError(msgInvalidResponse);
  return reply.Value;
}

// For commands with no parameters: the reply is checked by Transact and then dropped.
void CommandClient::Simple(int32_t command, int replyRetries) { Transact(NewRequest(command), {}, replyRetries); }

int32_t CommandClient::Login(const std::string& name, const std::string& password) {
  auto r = NewRequestAs<TLoginRequest>(cmdLogin);
  SetField(r.Name, name);
  SetField(r.Password, password);
  // The reply's Value is the level granted to this user.
  return Transact(AsRequest(r)).Value;
}

void CommandClient::NoOp() { Simple(cmdNoOp); }

void CommandClient::SendMessage(int32_t team, const std::string& text) {
  auto r = NewRequestAs<TSendMessageRequest>(cmdSendMessage);
  r.Team = team;
  SetField(r.Text, text);
  Transact(AsRequest(r));
}

void CommandClient::SendKeystrokes(const std::string& keys) {
  auto r = NewRequestAs<TSendKeystrokesRequest>(cmdSendKeystrokes);
  SetField(r.Keys, keys);
  Transact(AsRequest(r));
}

void CommandClient::CycleMap() { Simple(cmdCycleMap); }

void CommandClient::PuntBanPlayer(int32_t player, bool ban, const std::string& reason) {
  auto r = NewRequestAs<TPuntBanPlayerRequest>(cmdPuntBanPlayer);
  r.Player = player;
  // The wire field is an integer flag: 1 bans, 0 only punts.
  r.Ban = ban ? 1 : 0;
  SetField(r.Reason, reason);
  Transact(AsRequest(r));
}

void CommandClient::StartServing(int32_t gameMode, const std::vector<OptionValue>& options) {
  auto r = NewRequestAs<TStartServingRequest>(cmdStartServing);
  r.GameMode = gameMode;
  // OptionCount tells the server how many TOptionRecord blocks follow the request.
  r.OptionCount = static_cast<int32_t>(options.size());
  std::string follow;
  for (const auto& o : options) {
    TOptionRecord rec;
    SetField(rec.Name, o.name);
    SetField(rec.Value, o.value);
    follow += Bytes(rec);
  }
  // Starting a game gets its own reply retry count, ClientStartServingRetries, instead of the
  // default.
  Transact(AsRequest(r), follow, ClientStartServingRetries);
}

void CommandClient::StopServing() { Simple(cmdStopServing, ClientStopServingRetries); }

std::vector<OptionValue> CommandClient::GetGameOptions(int32_t gameMode) {
  auto r = NewRequestAs<TGameModeRequest>(cmdGetGameOptions);
  r.GameMode = gameMode;
  // Records are read one by one after the count, each with ClientRecordRetries.
  int32_t n = CheckedCount(ListTransact(AsRequest(r)));
  std::vector<OptionValue> out;
  for (int32_t i = 0; i < n; ++i) {
    TOptionRecord rec;
    ReceiveRaw(&rec, sizeof rec, ClientRecordRetries);
    out.push_back({GetField(rec.Name), GetField(rec.Value)});
  }
  return out;
}

void CommandClient::NetDelayZero() { Simple(cmdNetDelayZero); }
void CommandClient::PuntCRC() { Simple(cmdPuntCRC); }
void CommandClient::PuntLog() { Simple(cmdPuntLog); }
void CommandClient::SaveScores() { Simple(cmdSaveScores); }

std::vector<TMapRecord> CommandClient::GetMapList(int32_t gameMode, int32_t mapType) {
  auto r = NewRequestAs<TGetMapListRequest>(cmdGetMapList);
  r.GameMode = gameMode;
  r.MapType = mapType;
  int32_t n = CheckedCount(ListTransact(AsRequest(r)));
  // Sized up front so all n records arrive in a single receive straight into the vector's storage.
  std::vector<TMapRecord> out(static_cast<size_t>(n));
  // Skipped when n is 0, so no zero-length receive is attempted.
  if (n > 0) ReceiveRaw(out.data(), n * static_cast<int>(sizeof(TMapRecord)), ClientRecordRetries);
  return out;
}

TMapUpdateRecord MakeMapUpdateRecord(const TMapRecord& map, bool enable) {
  TMapUpdateRecord r;
  // Zeroes every byte first, so padding and the unused tail of FileName go out as zeros.
  std::memset(&r, 0, sizeof r);
  SetField(r.FileName, GetField(map.FileName));
  r.Offset = map.Offset;
  // The current words swapped: the server writes the field at 36 as Attributes.
  r.Attributes = map.SavedAttributes;
  r.SavedAttributes = map.Attributes;
  r.Enabled = enable ? 1 : 0;
  return r;
}

void CommandClient::UpdateMaps(int32_t gameMode, const std::vector<TMapUpdateRecord>& maps) {
  auto r = NewRequestAs<TUpdateMapsRequest>(cmdUpdateMaps);
  // RecordCount must match the number of TMapUpdateRecord blocks appended below.
  r.RecordCount = static_cast<int32_t>(maps.size());
  r.GameMode = gameMode;
  std::string follow;
  for (const auto& m : maps) follow += Bytes(m);
  Transact(AsRequest(r), follow);
}

std::vector<GameInstance> CommandClient::GetGameInstances(int32_t gameMode) {
  auto r = NewRequestAs<TGameModeRequest>(cmdGetGameInstances);
  r.GameMode = gameMode;
  // Passing true marks this command as one an older server may not know; see ListTransact.
  int32_t n = CheckedCount(ListTransact(AsRequest(r), true));
  std::vector<GameInstance> out;
  for (int32_t i = 0; i < n; ++i) {
    TGameInstanceRecord rec;
    ReceiveRaw(&rec, sizeof rec, ClientRecordRetries);
    out.push_back({rec.WindowHandle, GetField(rec.ServerName)});
  }
  return out;
}

void CommandClient::SetGameInstance(uint32_t window) {
  auto r = NewRequestAs<TSetGameInstanceRequest>(cmdSetGameInstance);
  // The handle is a window value as returned in GameInstance::window by GetGameInstances.
  r.WindowHandle = window;
  Transact(AsRequest(r));
}

std::vector<std::string> CommandClient::GetStandardMessages() {
  int32_t n = CheckedCount(ListTransact(NewRequest(cmdGetStandardMessages), true));
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; ++i) {
    TMessageNameRecord rec;
    ReceiveRaw(&rec, sizeof rec, ClientRecordRetries);
    out.push_back(GetField(rec.Name));
  }
  return out;
}

void CommandClient::InvokeStandardMessage(const std::string& name) {
  auto r = NewRequestAs<TInvokeStandardMessageRequest>(cmdInvokeStandardMessage);
  SetField(r.Name, name);
  // Invoking a message gets its own reply retry count, ClientInvokeMessageRetries.
  Transact(AsRequest(r), {}, ClientInvokeMessageRetries);
}

std::vector<PlayerEntry> CommandClient::GetPlayerList(uint32_t window, int32_t gameMode) {
  auto r = NewRequestAs<TGetPlayerListRequest>(cmdGetPlayerList);
  r.WindowHandle = window;
  r.GameMode = gameMode;
  int32_t n = CheckedCount(ListTransact(AsRequest(r), true));
  std::vector<PlayerEntry> out;
  for (int32_t i = 0; i < n; ++i) {
    TPlayerRecord rec;
    ReceiveRaw(&rec, sizeof rec, ClientRecordRetries);
    out.push_back({rec.Slot, GetField(rec.Name)});
  }
  return out;
}

std::vector<UserEntry> CommandClient::GetUserList() {
  // Built and sent by hand, because the answer is not a standard reply and Transact would reject
  // it.
  TCommandRequest request = NewRequest(cmdGetUserList);
  Send(&request, sizeof request);
  // The answer is a 52-byte block; a refusal is an ordinary 256-byte reply.
  TCommandReply head;
  // Zeroed so that the part of head not yet received reads as zeros.
  std::memset(&head, 0, sizeof head);
  // Only the block length is read at first, since the answer's kind is not known until its Size
  // field is seen.
  ReceiveRaw(&head, UserListBlockSize, ClientReplyRetries);
  if (head.Size == CommandPacketSize) {
    // The rest of the 256-byte refusal is read into the same buffer, so Text is complete and the
    // stream stays in step.
    ReceiveRaw(reinterpret_cast<char*>(&head) + UserListBlockSize, CommandPacketSize - UserListBlockSize,
               ClientRecordRetries);
    std::string text = GetField(head.Text);
    throw ECommandError(head.Result == CommandResultFailure && !text.empty() ? text : std::string(msgInvalidResponse));
  }
  TUserListBlock block;
  // The first UserListBlockSize bytes received are now read as a TUserListBlock.
  std::memcpy(&block, &head, sizeof block);
  if (block.Size != UserListBlockSize || block.Result != CommandResultSuccess) throw ECommandError(msgInvalidResponse);
  if (block.Value < 0 || block.Value > kMaxRecords) throw ECommandError(msgInvalidResponse);
  std::vector<UserEntry> out;
  // The block carries the first user inline; for Value 3, one user comes from the block and two
  // TUserRecord reads follow.
  if (block.Value > 0) out.push_back({GetField(block.First.Name), block.First.Level});
  for (int32_t i = 1; i < block.Value; ++i) {
    TUserRecord rec;
    ReceiveRaw(&rec, sizeof rec, ClientRecordRetries);
    out.push_back({GetField(rec.Name), rec.Level});
  }
  return out;
}

void CommandClient::AddUser(const std::string& name, const std::string& password, int32_t level) {
  auto r = NewRequestAs<TAddUserRequest>(cmdAddUser);
  SetField(r.Name, name);
  SetField(r.Password, password);
  r.Level = level;
  Transact(AsRequest(r));
}

void CommandClient::DeleteUser(const std::string& name) {
  auto r = NewRequestAs<TDeleteUserRequest>(cmdDeleteUser);
  SetField(r.Name, name);
  Transact(AsRequest(r));
}

void CommandClient::ChangeUserLevel(const std::string& name, int32_t level) {
  auto r = NewRequestAs<TChangeUserLevelRequest>(cmdChangeUserLevel);
  SetField(r.Name, name);
  r.Level = level;
  Transact(AsRequest(r));
}

void CommandClient::ChangeUserPassword(const std::string& name, const std::string& password) {
  auto r = NewRequestAs<TChangeUserPasswordRequest>(cmdChangeUserPassword);
  SetField(r.Name, name);
  SetField(r.Password, password);
  Transact(AsRequest(r));
}

std::string CommandClient::LockServer(const std::string& name, int32_t action) {
  auto r = NewRequestAs<TLockServerRequest>(cmdLockServer);
  SetField(r.Name, name);
  r.Action = action;
  // The reply's Text field carries the user who holds the lock.
  return GetField(Transact(AsRequest(r)).Text);
}

void CommandClient::SendExtended(int32_t number, const std::string& data) {
  auto r = NewRequestAs<TExtendedRequest>(cmdExtended);
  r.Number = number;
  // Length is the full data size, even though only part of the data travels inside the request.
  r.Length = static_cast<int32_t>(data.size());
  size_t inlineBytes = std::min<size_t>(data.size(), ExtendedInlineDataSize);
  std::memcpy(r.Data, data.data(), inlineBytes);
  // For 300 bytes of data, 240 go into r.Data and the other 60 follow the request; no reply is
  // read here.
  std::string out = Bytes(r) + data.substr(inlineBytes);
  Send(out.data(), static_cast<int>(out.size()));
}

}  // namespace rp
