// Cheat-blocker messages: cipher, Base64, envelope and payloads.
#include "shared/unitCBOSPacketIntf.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "shared/cbos_tables.h"

namespace rp {

namespace {

// Reads four bytes as a little-endian word; for example, bytes 01 02 03 04 give 0x04030201.
uint32_t LoadLE(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void StoreLE(uint8_t* b, uint32_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

}  // namespace

// ---- TCBOSCipher -------------------------------------------------------------------------------

TCBOSCipher::TCBOSCipher(const TCBOSKey& key, bool withSBoxPhase) : s_(cbos_tables::kInitialS) {
  // P always starts from the initial table. s_ keeps pointing at the shared initial S-boxes unless
  // the S-box phase makes a private copy.
  std::memcpy(p_.data(), cbos_tables::kInitialP, sizeof(cbos_tables::kInitialP));
  if (withSBoxPhase) {
    ownS_.assign(&cbos_tables::kInitialS[0][0], &cbos_tables::kInitialS[0][0] + 4 * 256);
    // From here on F reads the copy, so the S-box phase below changes only this cipher's tables.
    s_ = reinterpret_cast<const uint32_t(*)[256]>(ownS_.data());
  }
  // Key bytes most significant first, cycling over the 16 bytes.
  size_t j = 0;
  // j runs on across words, so the 18 words take 72 key bytes, wrapping round the 16-byte key four
  // and a half times.
  for (auto& p : p_) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) word = (word << 8) | key[j++ % key.size()];
    p ^= word;
  }
  // One zero block, chained through the schedule.
  uint32_t l = 0, r = 0;
  // l and r carry over from one call to the next, so each P pair depends on every pair written
  // before it. The S-box phase continues from the last pair.
  for (size_t i = 0; i < p_.size(); i += 2) {
    Encipher(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  if (withSBoxPhase) {
    // Replaces the 1024 S words two at a time, as 512 more Encipher calls.
    for (size_t i = 0; i < ownS_.size(); i += 2) {
      Encipher(l, r);
      ownS_[i] = l;
      ownS_[i + 1] = r;
    }
  }
}

uint32_t TCBOSCipher::F(uint32_t x) const {
  // The four bytes of x, high to low, index the four S-boxes in turn. The results are added,
  // XORed, then added again, with unsigned wraparound.
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 255]) ^ s_[2][(x >> 8) & 255]) + s_[3][x & 255];
}

// P[0] goes into l, eight rounds XOR P[1], P[3] ... P[15] into r and P[2] ... P[16] into l, and
// P[17] goes into r last. Each F reads the entry words tl and tr, not the running ones.
void TCBOSCipher::Encipher(uint32_t& l, uint32_t& r) const {
  const uint32_t tl = l, tr = r;
  l ^= p_[0];
  for (int i = 1; i <= 15; i += 2) {
    r ^= p_[i] ^ F(tl);
    l ^= p_[i + 1] ^ F(tr);
  }
  r ^= p_[17];
}

void TCBOSCipher::Decipher(uint32_t& l, uint32_t& r) const {
  // Applies the same terms in reverse order, P[17] first and P[0] last, so it undoes Encipher.
  const uint32_t tl = l, tr = r;
  r ^= p_[17];
  for (int i = 16; i >= 2; i -= 2) {
    l ^= p_[i] ^ F(tr);
    r ^= p_[i - 1] ^ F(tl);
  }
  l ^= p_[0];
}

void TCBOSCipher::EncipherBlock(uint8_t block[8]) const {
  uint32_t l = LoadLE(block), r = LoadLE(block + 4);
  Encipher(l, r);
  StoreLE(block, l);
  StoreLE(block + 4, r);
}

void TCBOSCipher::DecipherBlock(uint8_t block[8]) const {
  uint32_t l = LoadLE(block), r = LoadLE(block + 4);
  Decipher(l, r);
  StoreLE(block, l);
  StoreLE(block + 4, r);
}

std::string CBOSEncipher(const TCBOSKey& key, std::string_view plain) {
  const TCBOSCipher cipher(key);
  // The output always gains one extra block, even when the input fills whole blocks. For example,
  // 13 bytes become 16, with 5 bytes, two zeros and the count 5 in the tail block, and 8 bytes
  // become 16, with the count 0.
  const size_t whole = plain.size() / 8 * 8;
  std::string out(plain);
  out.resize(whole + 8, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < whole; i += 8) cipher.EncipherBlock(bytes + i);
  // The tail block: the rest, zeros (already there), the count of the rest in the last byte.
  bytes[whole + 7] = uint8_t(plain.size() - whole);
  cipher.EncipherBlock(bytes + whole);
  return out;
}

bool CBOSDecipher(const TCBOSKey& key, std::string_view cipherText, std::string& plain) {
  if (cipherText.empty() || cipherText.size() % 8 != 0) return false;
  const TCBOSCipher cipher(key);
  std::string work(cipherText);
  auto* bytes = reinterpret_cast<uint8_t*>(work.data());
  for (size_t i = 0; i < work.size(); i += 8) cipher.DecipherBlock(bytes + i);
  // The count is read only after every block, tail included, has been deciphered.
  const size_t last = work.size() - 8;
  const uint8_t count = bytes[last + 7];
  if (count > 7) return false;
  // The zero bytes between the kept rest and the count byte are dropped without being checked.
  work.resize(last + count);
  plain = std::move(work);
  return true;
}

// ---- Base64 ------------------------------------------------------------------------------------

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, including "=", maps to -1, so a lookup doubles as validation.
constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[uint8_t(kBase64Alphabet[i])] = int8_t(i);
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of 3 bytes becomes 4 characters, taking 6 bits at a time from the high end of
  // the 24-bit value.
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  const size_t rest = data.size() - i;
  // One leftover byte gives 2 characters and "==", and two give 3 characters and "="; for example,
  // "M" (0x4D) gives "TQ==".
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& data) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  // The padding count comes from the end of the text only. An "=" anywhere else maps to -1 and
  // fails the lookup, and "A===" fails on its second character.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool lastGroup = i + 4 == text.size();
    // Padding characters are skipped and count as zero bits, so a 2-digit group yields 1 byte and
    // a 3-digit group yields 2. An empty text decodes to empty data.
    const size_t digits = lastGroup ? 4 - padding : 4;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      int v = 0;
      if (k < digits) {
        v = kBase64Values[uint8_t(text[i + k])];
        if (v < 0) return false;
      }
      n = (n << 6) | uint32_t(v);
    }
    out += char(n >> 16);
    if (digits >= 3) out += char((n >> 8) & 255);
    if (digits == 4) out += char(n & 255);
    // The bits a padded group does not use must be zero, so each text has one form.
    if (digits == 2 && (n & 0xFFFF) != 0) return false;
    if (digits == 3 && (n & 0xFF) != 0) return false;
  }
  data = std::move(out);
  return true;
}

// ---- Stamp and key -----------------------------------------------------------------------------

std::string CBOSStamp(std::time_t utc) {
  // The stamp changes each UTC hour, and so does the key derived from it. A time gmtime_r cannot
  // convert gives "0000-00-00 00".
  std::tm parts{};
  if (!gmtime_r(&utc, &parts)) return "0000-00-00 00";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour);
  return text;
}

TCBOSKey CBOSMessageKey(const std::string& stamp, const std::string& version) {
  const std::string text = stamp + "!" + version;
  TCBOSKey key{};
  unsigned int size = 0;
  // The 16-byte MD5 digest is the key itself. A failed digest or an unexpected size throws
  // ECBOSPacket.
  if (EVP_Digest(text.data(), text.size(), key.data(), &size, EVP_md5(), nullptr) != 1 || size != key.size())
    throw ECBOSPacket("MD5 is not available");
  return key;
}

// ---- Envelope ----------------------------------------------------------------------------------

TCBOSClock TCBOSClock::System() {
  return {[] { return std::time(nullptr); }, [] { return platform::GetTickCount(); }};
}

namespace {

constexpr std::string_view kEnvelopeHead = "\x03\x03";

}  // namespace

std::string EncodeMessage(const std::string& version, std::string_view payload, const TCBOSClock& clock) {
  // The version text is what sits between the head and the first "!", and it is part of the key
  // text, so it must be non-empty and free of "!".
  if (version.empty()) throw ECBOSPacket("The version text of a cheat-blocker message is empty");
  if (version.find('!') != std::string::npos)
    throw ECBOSPacket("The version text of a cheat-blocker message must not contain \"!\": " + version);
  // The same stamp goes into both the plaintext and the key, which lets a receiver confirm it
  // guessed the right hour.
  const std::string stamp = CBOSStamp(clock.utcNow());
  std::string plain(kCBOSMarker);
  plain += stamp;
  plain += '!';
  plain += std::to_string(clock.tickCount());
  plain += '!';
  plain += payload;
  std::string datagram(kEnvelopeHead);
  datagram += version;
  datagram += '!';
  datagram += Base64Encode(CBOSEncipher(CBOSMessageKey(stamp, version), plain));
  return datagram;
}

TCBOSDecoded DecodeMessage(std::string_view datagram, const TCBOSClock& clock) {
  TCBOSDecoded result;
  try {
    // Status stays NotEnciphered until the head and a non-empty version are found. It becomes Bad
    // once a version is read, and Ok only after a full match.
    if (datagram.substr(0, 2) != kEnvelopeHead) return result;
    const size_t bang = datagram.find('!', 2);
    if (bang == std::string_view::npos || bang == 2) return result;
    result.version = std::string(datagram.substr(2, bang - 2));
    result.status = TCBOSStatus::Bad;
    std::string cipherText;
    // A text that is not Base64 fails every key alike.
    if (!Base64Decode(datagram.substr(bang + 1), cipherText)) return result;
    const std::time_t now = clock.utcNow();
    // Trying the hour before and after as well accepts messages sent across an hour boundary or
    // from a clock that is up to an hour off.
    for (const std::time_t when : {now, now - 3600, now + 3600}) {
      const std::string stamp = CBOSStamp(when);
      std::string plain;
      if (!CBOSDecipher(CBOSMessageKey(stamp, result.version), cipherText, plain)) continue;
      std::string_view rest(plain);
      if (rest.substr(0, kCBOSMarker.size()) != kCBOSMarker) continue;
      rest.remove_prefix(kCBOSMarker.size());
      const size_t stampEnd = rest.find('!');
      // A wrong key can still leave a count byte of 7 or less, so the marker and the matching
      // stamp are what confirm the key.
      if (stampEnd == std::string_view::npos || rest.substr(0, stampEnd) != stamp) continue;
      rest.remove_prefix(stampEnd + 1);
      const size_t tickEnd = rest.find('!');
      if (tickEnd == std::string_view::npos) continue;
      uint32_t tick = 0;
      // Non-digit characters are skipped, and a long digit run wraps modulo 2^32.
      for (const char c : rest.substr(0, tickEnd)) {
        if (c >= '0' && c <= '9') tick = tick * 10 + uint32_t(c - '0');
      }
      rest.remove_prefix(tickEnd + 1);
      result.status = TCBOSStatus::Ok;
      result.tickCount = tick;
      // An unknown tag still counts as Ok, just with kind Unknown. The payload loses its first two
      // bytes either way, and min keeps a shorter remainder from going out of range.
      if (rest.substr(0, 2) == kCBOSHeartbeatTag) {
        result.kind = TCBOSKind::Heartbeat;
      } else if (rest.substr(0, 2) == kCBOSDetectionTag) {
        result.kind = TCBOSKind::DetectionReport;
      }
      result.payload = std::string(rest.substr(std::min<size_t>(2, rest.size())));
      return result;
    }
  } catch (const std::exception&) {
    // Out of memory or no MD5: the datagram counts as bad.
    result.payload.clear();
  }
  return result;
}

// ---- Payloads ----------------------------------------------------------------------------------

std::string CBOSItemValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = '-';
  }
  return out;
}

namespace {

// Only the value is passed through CBOSItemValue; the keys are fixed strings from the builders.
void AddItem(std::string& payload, std::string_view key, std::string_view value) {
  payload += '\t';
  payload += key;
  payload += '=';
  payload += CBOSItemValue(value);
}

}  // namespace

// The server name comes first with no key, followed by the items in a fixed order. A receiver
// reads them by key through ParseCBOSItems.
std::string BuildHeartbeatPayload(const TCBOSHeartbeat& h) {
  std::string payload(kCBOSHeartbeatTag);
  payload += CBOSItemValue(h.serverName);
  AddItem(payload, "gm", std::to_string(h.gameMode));
  AddItem(payload, "nv", h.version);
  AddItem(payload, "sp", h.secondText);
  AddItem(payload, "gn", h.address);
  AddItem(payload, "gt", std::to_string(h.gameType));
  AddItem(payload, "sq", std::to_string(h.sequence));
  AddItem(payload, "fg", std::to_string(h.flags));
  AddItem(payload, "ui", h.machineId);
  AddItem(payload, "sn", h.sessionName);
  return payload;
}

std::string BuildDetectionPayload(const TCBOSDetectionReport& r) {
  std::string payload(kCBOSDetectionTag);
  payload += CBOSItemValue(r.serverName);
  AddItem(payload, "gm", std::to_string(r.gameMode));
  AddItem(payload, "nv", r.version);
  AddItem(payload, "gn", r.joinedAddress);
  AddItem(payload, "sp", std::to_string(r.joinedShort));
  AddItem(payload, "sn", r.browseName);
  AddItem(payload, "sq", std::to_string(r.sequence));
  AddItem(payload, "ci", std::to_string(r.detail));
  AddItem(payload, "cb", std::to_string(r.category));
  AddItem(payload, "gt", std::to_string(r.gameType));
  AddItem(payload, "ui", r.machineId);
  // extra goes in after a tab with no key of its own, so the parser splits it at its first "=".
  if (!r.extra.empty()) {
    payload += '\t';
    payload += CBOSItemValue(r.extra);
  }
  return payload;
}

// Scans in order and returns the first match. It gives empty both for a missing key and for an
// empty value, so Has tells the two apart.
std::string TCBOSItems::Value(std::string_view key) const {
  for (const auto& [k, v] : items) {
    if (k == key) return v;
  }
  return {};
}

bool TCBOSItems::Has(std::string_view key) const {
  for (const auto& item : items) {
    if (item.first == key) return true;
  }
  return false;
}

// Everything before the first tab is the server name, or the whole payload if there is no tab.
// Each later field is split at its first "="; for example, "srv\tgm=3\tx" gives server "srv" and
// items (gm, 3) and (x, empty).
TCBOSItems ParseCBOSItems(std::string_view payload) {
  TCBOSItems parsed;
  size_t tab = payload.find('\t');
  parsed.serverName = std::string(payload.substr(0, tab));
  while (tab != std::string_view::npos) {
    const size_t start = tab + 1;
    // Two tabs in a row produce an item whose key and value are both empty.
    tab = payload.find('\t', start);
    const std::string_view item = payload.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      parsed.items.emplace_back(std::string(item), std::string());
    } else {
      parsed.items.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
  }
  return parsed;
}

std::string_view CBOSKindName(TCBOSKind kind) {
  switch (kind) {
    case TCBOSKind::Heartbeat: return "heartbeat";
    case TCBOSKind::DetectionReport: return "report";
    case TCBOSKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace rp
