#pragma once
// TPostServerThread: owns the stub's settings and check configuration, posts the hosted game's
// status packets to the stats server, ticks the check set, holds the command patch byte and
// writes "players.txt". It also sends the cheat-blocker messages (central server and game server)
// and ends the game after a detection report.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "linkwire/check_set.h"
#include "linkwire/linkwire_settings.h"
#include "linkwire/state_readers.h"

namespace rp::linkwire {

inline constexpr size_t kMaxQueuedPackets = 4096;
inline constexpr int32_t kMaxPacketCopy = 65536;

class TPostServerThread {
 public:
  // directory: the stub's folder (with '/'); stubPath: the stub's own file (its version block).
  TPostServerThread(std::string directory, std::string stubPath, int gameMode, TGameReaders& readers,
                    TCheckSet& checks);

  // Starts the thread at one step above normal priority. It runs until the process ends.
  void Start();

  std::atomic<bool> Hosting{false};
  std::atomic<bool> InSession{false};

  // Re-reads linkwire.ini and the version text and rebuilds the check configuration; with check
  // start also starts and enables the checks of this game. Never raises.
  void ReloadSettings(bool withCheckStart);
  // The packet hook: a copy of at most 64 KiB; nothing for a null pointer or length <= 0; dropped
  // when 4096 copies wait.
  void QueuePacket(const void* data, int32_t length);

  TCheckConfig& Config() { return config_; }
  TLinkwireSettings Settings() const;
  std::string VersionText() const;
  int GameMode() const { return mode_; }
  const std::string& Directory() const { return directory_; }
  TGameReaders& Readers() { return readers_; }
  TCheckSet& Checks() { return checks_; }

  void SendToCentral(const std::string& payload);
  void SendToGameServer(const std::string& payload);
  // Both sends, a pause of 1500 ms, then the game ends with exit code 0.
  [[noreturn]] void ReportDetection(int32_t detail, uint8_t category, const std::string& extra);

  // One pass of the loop's body after the wait (tests drive it without the thread).
  void Pass(bool woken);
  size_t QueuedPackets() const;

 private:
  void Run();
  void Post(const std::string& packet);
  void WritePlayersFile();
  void WriteCommandPatch();
  // Sends one datagram from the game's socket plus "MultiSend" copies; false when nothing was sent.
  void SendCopies(const std::string& host, int port, const std::string& data, const char* errorPrefix);

  const std::string directory_, stubPath_;
  const int mode_;
  TGameReaders& readers_;
  TCheckSet& checks_;

  mutable std::mutex settingsLock_;
  std::mutex reloadLock_;
  TLinkwireSettings settings_;
  std::string versionText_ = "Unknown";
  char versionBuffer_[64] = "Unknown";  // what the configuration block points at
  TCheckConfig config_;

  mutable std::mutex queueLock_;
  std::condition_variable wake_;
  bool signalled_ = false;
  std::deque<std::string> queue_;

  int countdown_ = 10;
  std::atomic<bool> badAddressLogged_{false};
  bool patchFailedLogged_ = false;
};

}  // namespace rp::linkwire
