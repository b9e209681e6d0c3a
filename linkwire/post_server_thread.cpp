// TPostServerThread.
#include "linkwire/post_server_thread.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "linkwire/datagram.h"
#include "linkwire/linkwire_log.h"
#include "platform/net.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/unitCBOSPacketIntf.h"

namespace rp::linkwire {

namespace {

// The routines handed to the checks in the configuration block reach the one posting thread of
// the process through this pointer.
TPostServerThread* g_thread = nullptr;

void ReportDetectionRoutine(int32_t detail, uint8_t category, const char* extra) {
  // Each routine does nothing while no thread exists. A null extra is passed on as an empty text.
  if (g_thread) g_thread->ReportDetection(detail, category, extra ? extra : "");
}
void SendToCentralRoutine(const char* payload, int32_t length) {
  // A null payload or a length of 0 or less sends nothing. The payload is copied by length, so it
  // may contain zero bytes.
  if (g_thread && payload && length > 0) g_thread->SendToCentral(std::string(payload, size_t(length)));
}
void SendToGameServerRoutine(const char* payload, int32_t length) {
  if (g_thread && payload && length > 0) g_thread->SendToGameServer(std::string(payload, size_t(length)));
}
int32_t SelfIntegrityRoutine() { return g_thread && g_thread->Checks().EntryPointsUnchanged() ? 1 : 0; }

}  // namespace

TPostServerThread::TPostServerThread(std::string directory, std::string stubPath, int gameMode,
                                     TGameReaders& readers, TCheckSet& checks)
    : directory_(std::move(directory)), stubPath_(std::move(stubPath)), mode_(gameMode), readers_(readers),
      checks_(checks) {
  // The most recently constructed thread is the one the routines reach.
  g_thread = this;
  config_.gameMode = gameMode;
  // The block holds a pointer to versionBuffer_, so ReloadSettings must change that buffer in
  // place rather than move it.
  config_.versionText = versionBuffer_;
  config_.ReportDetection = ReportDetectionRoutine;
  config_.SendToCentral = SendToCentralRoutine;
  config_.SendToGameServer = SendToGameServerRoutine;
  config_.SelfIntegrity = SelfIntegrityRoutine;
  // Without check start, only the settings and configuration are built. The checks start later, in
  // Run or at session start.
  ReloadSettings(false);
}

void TPostServerThread::Start() {
  // The thread is detached and keeps using this, so the object must live until the process ends,
  // as Load arranges.
  std::thread([this] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
    Run();
  }).detach();
}

TLinkwireSettings TPostServerThread::Settings() const {
  // Returns a copy, so callers read the fields without holding the lock.
  std::lock_guard<std::mutex> guard(settingsLock_);
  return settings_;
}

std::string TPostServerThread::VersionText() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return versionText_;
}

void TPostServerThread::ReloadSettings(bool withCheckStart) {
  // One reload at a time: the game's threads and this thread all reload.
  std::lock_guard<std::mutex> reload(reloadLock_);
  try {
    TLinkwireSettings fresh = ReadLinkwireSettings(directory_ + "linkwire.ini");
    std::string version = VersionText();
    // The version resource is read only while the text is still "Unknown". Once a version is
    // taken, later reloads keep it.
    if (version == "Unknown") {
      try {
        TVtlVersionInfo info;
        info.SetFileName(stubPath_);
        const std::string text = info.StringValue("FileVersion");
        // An empty FileVersion counts as a failure, is logged, and leaves the old text.
        if (text.empty()) throw std::runtime_error("No version information in " + stubPath_);
        version = text;
      } catch (const std::exception& e) {
        DebugLog(1, std::string(".LS(vi): ") + e.what());
      }
    }
    {
      std::lock_guard<std::mutex> guard(settingsLock_);
      settings_ = fresh;
      // A version of 64 bytes or more is not taken, so the buffer always holds a terminated text.
      // A 63-byte version fits together with its zero byte.
      if (version != versionText_ && version.size() < sizeof versionBuffer_) {
        versionText_ = version;
        std::memcpy(versionBuffer_, version.c_str(), version.size() + 1);
      }
    }
    // The configuration block is updated in place: checks keep a pointer to it.
    uint32_t address = 0;
    // A host that is not a dotted IPv4 address, such as a name, gives 0.
    if (!platform::ParseIPv4(ServerHost(fresh.server), address)) address = 0;
    config_.serverAddress = address;
    // Each flag is -1 for true and 0 for false.
    config_.hosting = Hosting ? -1 : 0;
    config_.inSession = InSession ? -1 : 0;
    config_.acpOldEnabled = fresh.acpOldEnabled ? -1 : 0;
    config_.alternateBuild = mode_ == kModeZarn2 && readers_.AlternateBuild() ? -1 : 0;
    // The sequence restarts at 0 on every reload; ReportDetection increments it.
    config_.sequence = 0;
    // Any value other than exactly 1 forbids resets, 0 and 2 included.
    config_.flags = fresh.allowResetGames != 1 ? kFlagResetGamesForbidden : 0;
    if (withCheckStart) {
      try {
        // Start and enable each have their own try block, so a failed start still lets enable run.
        checks_.StartAll(mode_, &config_);
      } catch (const std::exception& e) {
        DebugLog(1, std::string("AI: ") + e.what());
      }
      try {
        checks_.EnableAll(mode_, fresh.acpEnabled);
      } catch (const std::exception& e) {
        DebugLog(1, std::string("AE: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    DebugLog(1, std::string("AI: ") + e.what());
  }
}

void TPostServerThread::QueuePacket(const void* data, int32_t length) {
  if (!data || length <= 0) return;
  // Packets longer than 65536 bytes are cut to that size.
  std::string copy(static_cast<const char*>(data), size_t(std::min(length, kMaxPacketCopy)));
  bool wasSignalled;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    // When the queue is full, the new packet is dropped without a log line.
    if (queue_.size() >= kMaxQueuedPackets) return;
    queue_.push_back(std::move(copy));
    wasSignalled = signalled_;
    signalled_ = true;
  }
  // Setting an event that is already set wakes nobody: only the first packet of a drain signals.
  if (!wasSignalled) wake_.notify_one();
}

size_t TPostServerThread::QueuedPackets() const {
  std::lock_guard<std::mutex> guard(queueLock_);
  return queue_.size();
}

void TPostServerThread::Run() {
  try {
    ReloadSettings(true);
    // There is a 6-second scaled pause before the first wait. The countdown of 10 puts the first
    // check tick at the tenth pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(6000)));
    countdown_ = 10;
    for (;;) {
      bool woken;
      {
        std::unique_lock<std::mutex> lock(queueLock_);
        // Returns true when signalled_ is set within the scaled 2 seconds and false on timeout.
        // The predicate also covers spurious wakeups and a signal set before the wait began.
        woken = wake_.wait_for(lock, std::chrono::milliseconds(ScaledMs(2000)), [this] { return signalled_; });
      }
      Pass(woken);
    }
  } catch (const std::exception& e) {
    DebugLog(1, std::string("EXCEPTION.LINKWIRE.exit: ") + e.what());
  }
}

void TPostServerThread::WriteCommandPatch() {
  // The byte is 0 only when not hosting and resets are forbidden; otherwise it is 'r'. Both values
  // come from config_ as the last reload left it.
  const bool forbid = config_.hosting == 0 && (config_.flags & kFlagResetGamesForbidden) != 0;
  const uint8_t value = forbid ? 0 : 'r';
  if (mode_ < 0 || mode_ > 2) return;
  // The byte is rewritten on every pass. A failed write is logged once per object.
  if (!readers_.Memory().Write(readers_.Table().commandPatch[mode_], &value, 1) && !patchFailedLogged_) {
    patchFailedLogged_ = true;
    DebugLog(1, "The command patch byte cannot be written in this game");
  }
}

void TPostServerThread::Pass(bool woken) {
  WriteCommandPatch();
  // Ticks happen on every 19th pass after the first. Passes come on each timeout and on each wake,
  // so packets make them come more often.
  if (--countdown_ <= 0) {
    countdown_ = 19;
    config_.socket = readers_.CorewireSocket();
    // While the socket is -1, the tick is skipped but the countdown still restarts at 19.
    if (config_.socket != -1) checks_.TickAll(mode_);
  }
  if (!woken) return;
  std::deque<std::string> packets;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    // The swap takes the queue under the lock and posting happens outside it, so QueuePacket is
    // not blocked. Clearing signalled_ lets the next packet notify again.
    packets.swap(queue_);
    signalled_ = false;
  }
  for (auto& packet : packets) {
    const bool hosting = Hosting;
    // Hosting is read for each packet; while not hosting, the drained packets are dropped.
    std::string text = hosting ? std::move(packet) : std::string();
    if (!hosting) continue;
    try {
      // A failed post is logged and the remaining packets are still posted.
      Post(text);
    } catch (const std::exception& e) {
      DebugLog(1, std::string("EXCEPTION.LINKWIRE: ") + e.what());
    }
  }
}

void TPostServerThread::Post(const std::string& packet) {
  static const char* slotErrors[] = {"EXCEPTION.GetZarn2PlayerInfo(", "EXCEPTION.GetZarn3PlayerInfo(",
                                     "EXCEPTION.GetZarn4PlayerInfo("};
  const TLinkwireSettings settings = Settings();
  const auto players = readers_.GamePlayers([&](int slot, const std::string& error) {
    // mode_ % 3 picks the text, so mode 2 uses the third prefix.
    DebugLog(1, std::string(slotErrors[mode_ % 3]) + std::to_string(slot) + "): " + error);
  });
  std::string text = BuildPostText(packet, mode_, settings, players);
  // The 512 spare zero bytes give the filters room to lengthen the text in place. Zeroing the last
  // byte guarantees that the text ends within the buffer.
  std::vector<char> buffer(text.size() + 512, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  if (checks_.FilterAll(mode_, buffer.data(), int32_t(buffer.size()))) {
    buffer.back() = '\0';
    // Only the text up to the first zero byte is kept, and it is then trimmed of spaces.
    text = buffer.data();
    const size_t begin = text.find_first_not_of(' ');
    text = begin == std::string::npos ? "" : text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  }
  SendCopies(ServerHost(settings.server), StatsPort(), text, "EXCEPTION.SendDataUDP: ");
  // players.txt is rewritten after each post, even when SendCopies sent nothing.
  WritePlayersFile();
}

void TPostServerThread::SendCopies(const std::string& host, int port, const std::string& data,
                                   const char* errorPrefix) {
  const int socket = readers_.CorewireSocket();
  // A socket of 0 or -1 both count as no socket, and nothing is sent.
  if (socket == -1 || socket == 0) return;
  if (IsLoopbackServer(host)) return;
  uint32_t address = 0;
  if (!platform::ParseIPv4(host, address)) {
    // exchange makes the message appear only once for each thread object.
    if (!badAddressLogged_.exchange(true)) DebugLog(1, "The server address \"" + host + "\" is not an IPv4 address");
    return;
  }
  // MultiSend is clamped to 0-100, so 3 gives 4 sends, -5 gives 1 and 500 gives 101.
  const int copies = 1 + std::max(0, std::min(Settings().multiSend, 100));
  try {
    for (int i = 0; i < copies; ++i) SendDatagramFrom(socket, address, port, data);
  } catch (const std::exception& e) {
    // An exception stops the remaining copies. A null prefix sends the error nowhere.
    if (errorPrefix) DebugLog(1, std::string(errorPrefix) + e.what());
  }
}

void TPostServerThread::WritePlayersFile() {
  try {
    std::string content;
    for (const auto& player : readers_.CorewirePlayerList([](int, const std::string& error) {
           DebugLog(1, "EXCEPTION.LOGPLAYERS: " + error);
         })) {
      // Lines end in CRLF, and the whole file is replaced in one write.
      content += PlayersFileLine(player) + "\r\n";
    }
    platform::WriteFileAtomic(directory_ + "players.txt", content);
  } catch (const std::exception& e) {
    DebugLog(1, std::string("EXCEPTION.LOGPLAYERS.exit: ") + e.what());
  }
}

void TPostServerThread::SendToCentral(const std::string& payload) {
  const TLinkwireSettings settings = Settings();
  const int socket = readers_.CorewireSocket();
  // The socket and loopback checks run before the message is encoded, so nothing is built when
  // there is nothing to send.
  if (socket == -1 || socket == 0 || IsLoopbackServer(ServerHost(settings.server))) return;
  SendCopies(ServerHost(settings.server), CentralPort(), EncodeMessage(VersionText(), payload, TCBOSClock::System()),
             nullptr);
}

void TPostServerThread::SendToGameServer(const std::string& payload) {
  // Game-server messages are sent only when AcpEnabled is set.
  if (!Settings().acpEnabled) return;
  const int socket = readers_.CorewireSocket();
  const std::string host = readers_.GameServerAddress();
  if (socket == -1 || socket == 0 || IsLoopbackServer(host)) return;
  SendCopies(host, GameServerPort(), EncodeMessage(VersionText(), payload, TCBOSClock::System()), nullptr);
}

void TPostServerThread::ReportDetection(int32_t detail, uint8_t category, const std::string& extra) {
  try {
    TCBOSDetectionReport report;
    report.serverName = readers_.GameServerName();
    report.gameMode = mode_;
    report.version = VersionText();
    report.joinedAddress = readers_.CorewireJoinedAddressText();
    report.joinedShort = readers_.CorewireJoinedShort();
    report.browseName = readers_.CorewireBrowseName();
    // The sequence counts reports since the last reload, which resets it to 0.
    report.sequence = config_.sequence++;
    report.detail = detail;
    report.category = category;
    report.gameType = readers_.GameType();
    report.machineId = MachineIdText();
    report.extra = extra;
    DebugLog(1, "Detection " + std::to_string(category) + "/" + std::to_string(detail) +
                    (extra.empty() ? "" : " " + extra));
    const std::string payload = BuildDetectionPayload(report);
    SendToCentral(payload);
    SendToGameServer(payload);
  } catch (const std::exception& e) {
    DebugLog(1, std::string("EXCEPTION.ReportDetection: ") + e.what());
  }
  // The pause lets the datagrams go out before _exit(0), which runs no destructors. The game ends
  // even when building or sending the report failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(1500)));
  _exit(0);
}

}  // namespace rp::linkwire
