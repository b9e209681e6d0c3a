#pragma once
// Usage reporting of a hosting library: the settings file, the application id and its mask,
// the usage table with its records, resends and acknowledgements.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rp::corewire {

#pragma pack(push, 1)
struct UsageSlot {
  char identity[16];
  uint16_t state;   // 1 sent, 3 acknowledged
  uint16_t inUse;
  uint16_t kinds;
  uint32_t made;
  uint32_t ack;
  uint8_t appId[16];
  uint16_t seconds;
  uint16_t messages;
  uint32_t address;
  uint32_t lastSend;
  uint32_t resends;
  uint16_t cycles;
};
#pragma pack(pop)

constexpr uint16_t kKindJoined = 0x10;
constexpr uint16_t kKindLeft = 0x01;
constexpr uint16_t kKindPeriodic = 0x00;
constexpr uint16_t kKindSession = 0x61;
constexpr size_t kUsageRecordSize = 52;

struct UsageSettings {
  int port = -1;              // -1: not in the file
  std::string address;        // empty: not in the file
  bool hasMask = false;
  char mask[16] = {};
};
// Parses the text of "GRIDMOORUSAGE.CFG".
UsageSettings ParseUsageSettings(const std::string& text);

// The application id with its mask.
class ApplicationId {
 public:
  ApplicationId();
  void SetText(const char* text);     // first 15 bytes
  void SetMask(const char mask[16]);  // and applies it
  const uint8_t* Bytes() const { return id_; }

 private:
  void Apply();
  uint8_t id_[16];
  char mask_[16];
};

// The session's identity "%08x:%04x" of 0 and 0, NUL-padded.
std::string SessionIdentity();
// "%08x:%04x" of an address (as the 32-bit value in memory) and a port.
std::string AddressIdentity(uint32_t addressNetworkOrder, uint16_t port);

class UsageTable {
 public:
  // send gets a 52-byte record, or an acknowledgement answer, for the usage server.
  using SendFn = std::function<void(const std::string&)>;
  explicit UsageTable(SendFn send) : send_(std::move(send)) { Reset(); }

  void Reset();  // 128 free slots
  // identity: 16 bytes (NUL-padded). Counters are the player's; the caller zeroes them after.
  void Record(const char identity[16], uint16_t kind, uint32_t seconds, uint32_t messages, uint32_t cycles,
              uint32_t address, const uint8_t appId[16], uint16_t recvPort, uint32_t now);
  void Housekeeping(uint32_t now, uint16_t recvPort);
  // An acknowledgement; true when it matched a slot (the answer was sent).
  bool Acknowledge(const char identity[16], uint32_t recordTime, uint32_t serverValue, uint32_t now);

  const std::vector<UsageSlot>& Slots() const { return slots_; }
  static std::string RecordBytes(const UsageSlot& s, uint16_t recvPort);

 private:
  SendFn send_;
  std::vector<UsageSlot> slots_;
};

}  // namespace rp::corewire
