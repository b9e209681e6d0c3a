#pragma once
// The client side of the command protocol, for the administration dialog: one blocking TCP
// connection, one request and its answer at a time. Failures raise ECommandError with the
// server's text, the socket routines' texts or "Invalid response from control server.".
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/unitCommandTypes.h"
#include "shared/unitSocketTools.h"

namespace rp {

class ECommandError : public std::runtime_error {
 public:
  explicit ECommandError(const std::string& text, bool newerServerNeeded = false)
      : std::runtime_error(text), newerServerNeeded_(newerServerNeeded) {}
  // True when an older server did not know a command that the dialog relies on.
  bool NewerServerNeeded() const { return newerServerNeeded_; }

 private:
  bool newerServerNeeded_;
};

struct OptionValue {
  std::string name, value;
  bool operator==(const OptionValue&) const = default;
};
struct UserEntry {
  std::string name;
  int32_t level = -1;
  bool operator==(const UserEntry&) const = default;
};
struct GameInstance {
  uint32_t window = 0;
  std::string serverName;
  bool operator==(const GameInstance&) const = default;
};
struct PlayerEntry {
  int32_t slot = 0;
  std::string name;
  bool operator==(const PlayerEntry&) const = default;
};
// Readable test failures: GoogleTest prints the records through these.
void PrintTo(const OptionValue& v, std::ostream* out);
void PrintTo(const UserEntry& v, std::ostream* out);
void PrintTo(const GameInstance& v, std::ostream* out);
void PrintTo(const PlayerEntry& v, std::ostream* out);

// The record the administration client sends for a map whose check box changed: the map's current
// SavedAttributes at 36 and its current Attributes at 40, so that the server swaps the two words.
TMapUpdateRecord MakeMapUpdateRecord(const TMapRecord& map, bool enable);

class CommandClient {
 public:
  struct Options {
    int idleWaitMs = DefaultIdleWaitMs;  // one idle try of the socket routines
    int connectTimeoutMs = 10000;
  };

  CommandClient() = default;
  explicit CommandClient(Options options) : options_(options) {}
  ~CommandClient();
  CommandClient(const CommandClient&) = delete;
  CommandClient& operator=(const CommandClient&) = delete;

  void Connect(const std::string& host, uint16_t port = CommandPort);
  // Ends the session as the dialog does: cmdNoOp without waiting for its answer, then close.
  void Close();
  bool Connected() const { return fd_ >= 0; }

  int32_t Login(const std::string& name, const std::string& password);  // the user's level
  void NoOp();
  void SendMessage(int32_t team, const std::string& text);
  void SendKeystrokes(const std::string& keys);
  void CycleMap();
  void PuntBanPlayer(int32_t player, bool ban, const std::string& reason);
  void StartServing(int32_t gameMode, const std::vector<OptionValue>& options);
  void StopServing();
  std::vector<OptionValue> GetGameOptions(int32_t gameMode);
  void NetDelayZero();
  void PuntCRC();
  void PuntLog();
  void SaveScores();
  std::vector<TMapRecord> GetMapList(int32_t gameMode, int32_t mapType);
  void UpdateMaps(int32_t gameMode, const std::vector<TMapUpdateRecord>& maps);
  std::vector<GameInstance> GetGameInstances(int32_t gameMode);
  void SetGameInstance(uint32_t window);
  std::vector<std::string> GetStandardMessages();
  void InvokeStandardMessage(const std::string& name);
  std::vector<PlayerEntry> GetPlayerList(uint32_t window, int32_t gameMode);
  std::vector<UserEntry> GetUserList();
  void AddUser(const std::string& name, const std::string& password, int32_t level);
  void DeleteUser(const std::string& name);
  void ChangeUserLevel(const std::string& name, int32_t level);
  void ChangeUserPassword(const std::string& name, const std::string& password);
  // Returns the locked user name (empty when unlocked).
  std::string LockServer(const std::string& name, int32_t action);

  // cmdExtended: sends the request and the data beyond its first 240 bytes. The answer's layout
  // belongs to the module; read it with ReceiveRaw (a module that did not handle it answers with a
  // 256-byte failure reply).
  void SendExtended(int32_t number, const std::string& data);
  void ReceiveRaw(void* buffer, int count, int retries = ClientReplyRetries);

  // One request with its follow-up bytes and its checked 256-byte reply.
  TCommandReply Transact(const TCommandRequest& request, const std::string& followUp = {},
                         int replyRetries = ClientReplyRetries);

 private:
  void Simple(int32_t command, int replyRetries = ClientReplyRetries);
  TCommandReply ListTransact(const TCommandRequest& request, bool olderServerMayLackIt = false);
  int32_t CheckedCount(const TCommandReply& reply) const;
  void Send(const void* data, int count);
  int Fd() const;

  Options options_;
  int fd_ = -1;
};

}  // namespace rp
