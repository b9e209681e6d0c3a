#pragma once
// Cheat-blocker messages: the heartbeats and detection reports that linkwire sends to the central
// server (UDP 7120) and to a game server's kmxSentry (UDP 7122), and that kmxSentry and the testbed
// read back.
//
// A datagram is the two bytes 3, 3, the sender's version text, "!" and the Base64 of the
// ciphertext. The plaintext is the marker "CB!", the UTC stamp "yyyy-mm-dd hh", "!", the sender's
// tick count, "!" and the payload. The key is the MD5 digest of "stamp!version"; a receiver tries
// the stamps of now, one hour earlier and one hour later.
//
// These messages are obfuscated, not authenticated: anyone who knows the format can make one.
// Receivers treat every payload as untrusted text.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rp {

inline constexpr int kCBOSCentralPort = 7120;
inline constexpr int kCBOSGameServerPort = 7122;
// The fixed head of every plaintext; its last byte is "!".
inline constexpr std::string_view kCBOSMarker = "CB!";

class ECBOSPacket : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The block cipher -------------------------------------------------------------------------

using TCBOSKey = std::array<uint8_t, 16>;

// A Blowfish variant: Blowfish's initial tables and key schedule, but each round's F takes the
// block's words as they were on entry, so every F term cancels and a block is in effect XORed with
// two key-dependent words. Words are little-endian. Enciphering and deciphering are the same
// operation; both are written out as the rounds stand.
class TCBOSCipher {
 public:
  // withSBoxPhase: also run the schedule's S-box phase. It cannot change any output (F cancels),
  // so receivers skip it; the benchmark compares both.
  explicit TCBOSCipher(const TCBOSKey& key, bool withSBoxPhase = false);

  void EncipherBlock(uint8_t block[8]) const;
  void DecipherBlock(uint8_t block[8]) const;

 private:
  uint32_t F(uint32_t x) const;
  void Encipher(uint32_t& l, uint32_t& r) const;
  void Decipher(uint32_t& l, uint32_t& r) const;

  std::array<uint32_t, 18> p_;
  // The S-boxes: the initial tables unless the S-box phase ran (then a private copy).
  const uint32_t (*s_)[256];
  std::vector<uint32_t> ownS_;
};

// Whole blocks, then one tail block: the 0-7 remaining bytes, zeros, their count in the last byte.
std::string CBOSEncipher(const TCBOSKey& key, std::string_view plain);
// The reverse; false for a ciphertext that is empty, not a multiple of 8, or whose last block
// gives a count above 7.
bool CBOSDecipher(const TCBOSKey& key, std::string_view cipher, std::string& plain);

// ---- Base64, stamp and key --------------------------------------------------------------------

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(std::string_view data);
// Strict: length a multiple of 4, only the alphabet, at most two "=" and only at the end, unused
// bits zero. false otherwise.
bool Base64Decode(std::string_view text, std::string& data);

// "yyyy-mm-dd hh" of a UTC time.
std::string CBOSStamp(std::time_t utc);
// MD5 of "stamp!version".
TCBOSKey CBOSMessageKey(const std::string& stamp, const std::string& version);

// ---- Envelope ---------------------------------------------------------------------------------

// What a message needs of the outside world; tests inject fixed values.
struct TCBOSClock {
  std::function<std::time_t()> utcNow;     // seconds since 1970, UTC
  std::function<uint32_t()> tickCount;     // milliseconds since start
  static TCBOSClock System();
};

enum class TCBOSStatus : int { Ok = 0, NotEnciphered = 1, Bad = 2 };
enum class TCBOSKind { Unknown, Heartbeat, DetectionReport };

inline constexpr std::string_view kCBOSHeartbeatTag = "\x01\x01";
inline constexpr std::string_view kCBOSDetectionTag = "\x01\x02";

// The datagram for a payload (kind tag included). Raises ECBOSPacket for an empty version text or
// one that holds "!" (the receiver could not find the ciphertext).
std::string EncodeMessage(const std::string& version, std::string_view payload, const TCBOSClock& clock);

struct TCBOSDecoded {
  TCBOSStatus status = TCBOSStatus::NotEnciphered;
  TCBOSKind kind = TCBOSKind::Unknown;
  std::string version;    // the sender's version text (when status is not 1)
  std::string payload;    // the payload after the kind tag (status 0 only)
  uint32_t tickCount = 0; // the sender's tick count (status 0 only)
};

// Never reads outside the datagram and never raises for any input.
TCBOSDecoded DecodeMessage(std::string_view datagram, const TCBOSClock& clock);

// ---- Payloads ---------------------------------------------------------------------------------

struct TCBOSHeartbeat {
  std::string serverName;  // GameServerName
  int gameMode = 0;        // gm
  std::string version;     // nv
  std::string secondText;  // sp: GameServerSecondText
  std::string address;     // gn: GameServerAddress
  int gameType = 0;        // gt
  uint32_t sequence = 0;   // sq
  uint32_t flags = 0;      // fg
  std::string machineId;   // ui
  std::string sessionName; // sn
};

struct TCBOSDetectionReport {
  std::string serverName;     // GameServerName
  int gameMode = 0;           // gm
  std::string version;        // nv
  std::string joinedAddress;  // gn: CorewireJoinedAddressText
  uint16_t joinedShort = 0;   // sp: CorewireJoinedShort
  std::string browseName;     // sn
  uint32_t sequence = 0;      // sq
  int32_t detail = 0;         // ci
  uint8_t category = 0;       // cb
  int gameType = 0;           // gt
  std::string machineId;      // ui
  std::string extra;          // optional text after a tab ("tn=...")
};

// Values lose tab, CR and LF (each becomes "-"), so a name from the network cannot add items.
std::string CBOSItemValue(std::string_view value);
std::string BuildHeartbeatPayload(const TCBOSHeartbeat& heartbeat);
std::string BuildDetectionPayload(const TCBOSDetectionReport& report);

// A payload after its kind tag: the server name, then tab-separated "key=value" items (an item
// without "=" has an empty value).
struct TCBOSItems {
  std::string serverName;
  std::vector<std::pair<std::string, std::string>> items;
  // The first item of that key, or empty.
  std::string Value(std::string_view key) const;
  bool Has(std::string_view key) const;
};
TCBOSItems ParseCBOSItems(std::string_view payload);

std::string_view CBOSKindName(TCBOSKind kind);

}  // namespace rp
