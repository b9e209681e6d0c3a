#pragma once
// The library's own messages between host and clients, as they travel inside a frame: a type and
// a length word, then the fields, little-endian. One packed struct per message; game data and the
// player request carry a tail after theirs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corewire/corewire.h"

namespace rp::corewire::wire {

constexpr uint16_t kBrowseRequest = 0x1010, kBrowseReply = 0x1011;
constexpr uint16_t kJoinRequest = 0x1020, kJoinReply = 0x1021;
constexpr uint16_t kCreatePlayer = 0x1030, kCreateReply = 0x1031;
constexpr uint16_t kDestroyPlayer = 0x1032, kDestroyReply = 0x1033;
constexpr uint16_t kLeave = 0x1040, kLeaveReply = 0x1041;
constexpr uint16_t kPlayerJoined = 0x1050, kPlayerLeft = 0x1051, kSessionClosed = 0x1052, kSilence = 0x1053;
constexpr uint16_t kUsageMessage = 0x1060, kGameData = 0x1080;

// What a join answer says; the reason travels only with a refusal.
enum class JoinResult : uint16_t { Refused = 2, Accepted = 1 };
enum class JoinRefusal : uint16_t { None = 0, WrongPassword = 1, WrongApplication = 2, NoFreeSlot = 3 };
// The usage server's requests to a host.
enum class UsageRequest : uint16_t { Acknowledge = 2, WhereIsPlayer = 13 };
constexpr uint16_t kUsagePlayerAddress = 14;  // the value word of the host's answer to WhereIsPlayer

#pragma pack(push, 1)
struct Header {
  uint16_t type;
  uint16_t length;
};
struct BrowseRequest {
  static constexpr uint16_t kType = kBrowseRequest;
  Header h;
  uint8_t applicationId[16];
};
struct BrowseReply {
  static constexpr uint16_t kType = kBrowseReply;
  Header h;
  TSessionDesc session;
};
struct JoinRequest {
  static constexpr uint16_t kType = kJoinRequest;
  Header h;
  uint8_t applicationId[16];
  char password[64];
};
struct JoinReply {
  static constexpr uint16_t kType = kJoinReply;
  Header h;
  JoinResult result;
  JoinRefusal reason;
  uint32_t serverPlayerId;
};
// Followed by the record's extra data.
struct CreatePlayerRequest {
  static constexpr uint16_t kType = kCreatePlayer;
  Header h;
  uint32_t request;
  TNetPlayerRecord record;
};
struct CreateReply {
  static constexpr uint16_t kType = kCreateReply;
  Header h;
  uint32_t result;  // 0 made (or already there), 1 refused
  uint32_t playerId;
};
struct DestroyPlayerRequest {
  static constexpr uint16_t kType = kDestroyPlayer;
  Header h;
  uint32_t playerId;
};
struct DestroyReply {
  static constexpr uint16_t kType = kDestroyReply;
  Header h;
  uint32_t result;
};
struct LeaveRequest {
  static constexpr uint16_t kType = kLeave;
  Header h;
};
struct LeaveReply {
  static constexpr uint16_t kType = kLeaveReply;
  Header h;
  uint32_t result;
};
// Handed to the game: a player joined or left (type kPlayerJoined or kPlayerLeft).
struct PlayerNotice {
  Header h;
  uint32_t playerId;
};
struct SessionClosed {
  static constexpr uint16_t kType = kSessionClosed;
  Header h;
};
struct SilenceNotice {
  static constexpr uint16_t kType = kSilence;
  Header h;
  uint32_t seconds;
};
struct UsageMessage {
  static constexpr uint16_t kType = kUsageMessage;
  Header h;
  char identity[16];
  uint32_t serverValue;
  uint32_t recordTime;
  UsageRequest request;
};
// The host's answer to WhereIsPlayer, sent without a header.
struct UsagePlayerAddress {
  char identity[16];
  uint32_t zero;
  uint16_t value;
  uint16_t zero2;
  uint32_t serverValue;
  uint32_t address;
};
// Followed by the game's payload and four zero bytes.
struct GameDataHeader {
  static constexpr uint16_t kType = kGameData;
  Header h;
  uint32_t reserved;
};
#pragma pack(pop)

static_assert(sizeof(BrowseRequest) == 20);
static_assert(sizeof(BrowseReply) == 260);
static_assert(sizeof(JoinRequest) == 84);
static_assert(sizeof(JoinReply) == 12);
static_assert(sizeof(CreatePlayerRequest) == 160);
static_assert(sizeof(CreateReply) == 12);
static_assert(sizeof(DestroyPlayerRequest) == 8);
static_assert(sizeof(DestroyReply) == 8);
static_assert(sizeof(LeaveRequest) == 4);
static_assert(sizeof(LeaveReply) == 8);
static_assert(sizeof(PlayerNotice) == 8);
static_assert(sizeof(SessionClosed) == 4);
static_assert(sizeof(SilenceNotice) == 8);
static_assert(sizeof(UsageMessage) == 30);
static_assert(sizeof(UsagePlayerAddress) == 32);
static_assert(sizeof(GameDataHeader) == 8);
constexpr size_t kGameDataOverhead = sizeof(GameDataHeader) + 4;

// A message of its own type and size, every other field zero.
template <class M>
M Make(uint16_t type = M::kType) {
  M m;
  std::memset(&m, 0, sizeof m);
  m.h.type = type;
  m.h.length = static_cast<uint16_t>(sizeof m);
  return m;
}

template <class M>
std::string Bytes(const M& m) {
  return std::string(reinterpret_cast<const char*>(&m), sizeof m);
}

// The message with a tail of tailLength bytes (zero) after its fields; the length word counts both.
template <class M>
std::string WithTail(M m, size_t tailLength) {
  m.h.length = static_cast<uint16_t>(sizeof m + tailLength);
  std::string bytes = Bytes(m);
  bytes.resize(sizeof m + tailLength, '\0');
  return bytes;
}

// The fields of a received message; what the payload lacks reads as zero.
template <class M>
M Read(const std::vector<uint8_t>& payload) {
  M m;
  std::memset(&m, 0, sizeof m);
  std::memcpy(&m, payload.data(), payload.size() < sizeof m ? payload.size() : sizeof m);
  return m;
}

inline uint16_t TypeOf(const std::vector<uint8_t>& payload) { return Read<Header>(payload).type; }

}  // namespace rp::corewire::wire
