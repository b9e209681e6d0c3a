#pragma once
// The check set: modules with a fixed record of entry points, registered once at load for the games
// they serve, and driven by the posting thread and the hooks (start, enable, game message, post
// filter, periodic tick).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rp::linkwire {

struct TCheckRecord;

// The block every check's Start receives. The stub keeps one block for the whole process and
// updates it in place at every settings reload, so a pointer a check keeps stays valid.
struct TCheckConfig {
  uint32_t size = 64;
  uint32_t version = 1;
  int32_t gameMode = 0;
  std::atomic<int32_t> socket{-1};          // the game's UDP socket, -1 until read
  std::atomic<uint32_t> serverAddress{0};   // IPv4 of "Server", network order
  const char* versionText = "";
  void (*ReportDetection)(int32_t detail, uint8_t category, const char* extra) = nullptr;
  void (*SendToCentral)(const char* payload, int32_t length) = nullptr;
  int32_t (*SelfIntegrity)() = nullptr;
  void (*SendToGameServer)(const char* payload, int32_t length) = nullptr;
  std::atomic<int32_t> hosting{0};          // 0 or -1
  std::atomic<int32_t> inSession{0};        // 0 or -1
  std::atomic<int32_t> acpOldEnabled{0};    // 0 or -1
  std::atomic<int32_t> alternateBuild{0};   // -1 in mode 0 with Stormline 2's alternate build
  std::atomic<uint32_t> sequence{0};        // report sequence number, 0 at every reload
  std::atomic<uint32_t> flags{0};           // 0x100 when "AllowResetGames" is not 1
};

inline constexpr uint32_t kFlagResetGamesForbidden = 0x100;
inline constexpr uint8_t kGameBitZarn2 = 1, kGameBitIronveil = 2, kGameBitRedknife = 4;

struct TCheckRecord {
  uint32_t size = sizeof(TCheckRecord);
  uint32_t version = 1;
  char text[256] = {};
  uint8_t games = 0;
  uint32_t reserved = 0;
  uint64_t integrityWord = 0;  // filled in at registration
  void (*Start)(TCheckRecord* record, int32_t index, TCheckConfig* config) = nullptr;
  void (*Stop)() = nullptr;
  int32_t (*Enable)(TCheckRecord* record, int32_t index, int32_t enabled) = nullptr;
  void (*OnMessage)(TCheckRecord* record, int32_t index) = nullptr;
  bool (*PostFilter)(TCheckRecord* record, int32_t index, char* buffer, int32_t capacity) = nullptr;
  void (*Tick)(TCheckRecord* record, int32_t index) = nullptr;
  uint8_t integrityData[8] = {};
};

class TCheckSet {
 public:
  using TLogger = std::function<void(int level, const std::string& text)>;
  explicit TCheckSet(TLogger log);

  // At load only (before any thread drives the set).
  void Register(const TCheckRecord& record);
  // Runs before the periodic ticks (the debugger check).
  void SetBeforeTick(std::function<void()> beforeTick) { beforeTick_ = std::move(beforeTick); }

  void StartAll(int mode, TCheckConfig* config);
  void EnableAll(int mode, bool enabled);
  void MessageAll(int mode);
  bool FilterAll(int mode, char* buffer, int32_t capacity);
  void TickAll(int mode);

  bool Started() const { return started_; }
  size_t Count(int mode) const;
  // The set's self-integrity: every record's entry points as at registration; false when one changed.
  bool EntryPointsUnchanged() const;

 private:
  static uint64_t IntegrityOf(const TCheckRecord& record);

  TLogger log_;
  std::function<void()> beforeTick_;
  std::vector<TCheckRecord*> lists_[3];
  std::atomic<bool> started_{false};
};

}  // namespace rp::linkwire
