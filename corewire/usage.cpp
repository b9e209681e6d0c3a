/*
 * Reads the usage settings text, builds a masked application id, and keeps a table of usage
 * records that go to a usage server through the send callback until acknowledged. Record fills or
 * reuses a slot and sends its 52-byte record at once. Housekeeping, called with the current time,
 * resends unanswered records and frees stale slots. Acknowledge moves a slot from state 1 to state
 * 3 and sends a 28-byte answer. Times are compared by unsigned difference, so a wrapped clock
 * still gives the elapsed amount.
 */
#include "corewire/usage.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace rp::corewire {
namespace {

std::string AfterEquals(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return {};
  size_t p = eq + 1;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\v')) ++p;
  return line.substr(p);
}
std::string UpToBlankOrSemicolon(const std::string& s) {
  size_t end = s.find_first_of(" \t\v;\r");
  return s.substr(0, end);
}
template <class T>
void Put(std::string& s, size_t at, T v) {
  // memcpy writes the value's bytes in host byte order at any offset, with no alignment demand on
  // the string's buffer.
  std::memcpy(s.data() + at, &v, sizeof v);
}

}  // namespace

UsageSettings ParseUsageSettings(const std::string& text) {
  UsageSettings out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Lines are cut to 256 characters and uppercased, so keys match in any case and the address
    // and mask are kept uppercased; keys match as line prefixes, and a later line for a key wins.
    if (line.size() > 256) line.resize(256);
    for (auto& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\v')) ++p;
    line.erase(0, p);
    if (line.rfind("GRIDMOORUSAGE_PORT", 0) == 0) {
      out.port = std::atoi(AfterEquals(line).c_str());
    } else if (line.rfind("GRIDMOORUSAGE_IPADDR", 0) == 0) {
      out.address = UpToBlankOrSemicolon(AfterEquals(line));
    } else if (line.rfind("GRIDMOORUSAGE_APPID", 0) == 0) {
      // Blanks after '=' are not skipped for this key, so the value ends at the first blank; it is
      // cut to 15 characters into a zeroed mask, leaving every later byte NUL.
      size_t eq = line.find('=');
      std::string v = eq == std::string::npos ? std::string() : UpToBlankOrSemicolon(line.substr(eq + 1));
      if (v.size() > 15) v.resize(15);
      std::memset(out.mask, 0, sizeof out.mask);
      std::memcpy(out.mask, v.data(), v.size());
      out.hasMask = true;
    }
  }
  return out;
}

ApplicationId::ApplicationId() {
  // A fresh id is 15 '_' and a NUL; a mask byte of '?' keeps the id byte below it.
  std::memset(id_, '_', 15);
  id_[15] = 0;
  std::memset(mask_, '?', 15);
  mask_[15] = 0;
}

void ApplicationId::SetText(const char* text) {
  size_t n = text ? strnlen(text, 15) : 0;
  std::memcpy(id_, text, n);
  // A shorter text ends the id; the rest stays as the copy left it (NUL-filled).
  if (n < 15) std::memset(id_ + n, 0, 15 - n);
  Apply();
}

void ApplicationId::SetMask(const char mask[16]) {
  std::memcpy(mask_, mask, 16);
  Apply();
}

void ApplicationId::Apply() {
  // All 16 bytes are checked, so a mask's NUL bytes overwrite the id too: mask "AB" padded with
  // NULs gives id 'A', 'B' and then NULs.
  for (int i = 0; i < 16; ++i)
    if (mask_[i] != '?') id_[i] = static_cast<uint8_t>(mask_[i]);
}

std::string AddressIdentity(uint32_t addressNetworkOrder, uint16_t port) {
  char buf[32];
  // Address 0x12345678 and port 0x1f90 give "12345678:1f90", 13 characters, then NUL-padded to the
  // 16-byte identity size.
  std::snprintf(buf, sizeof buf, "%08x:%04x", addressNetworkOrder, static_cast<unsigned>(port));
  std::string s(buf);
  s.resize(16, '\0');
  return s;
}

std::string SessionIdentity() { return AddressIdentity(0, 0); }

void UsageTable::Reset() { slots_.assign(128, UsageSlot{}); }

std::string UsageTable::RecordBytes(const UsageSlot& s, uint16_t recvPort) {
  std::string r(kUsageRecordSize, '\0');
  std::memcpy(r.data(), s.identity, 16);
  Put(r, 16, s.made);
  Put(r, 20, s.state);
  Put(r, 22, s.kinds);
  Put(r, 24, recvPort);
  Put(r, 26, s.cycles);
  std::memcpy(r.data() + 28, s.appId, 16);
  Put(r, 44, s.seconds);
  Put(r, 46, s.messages);
  Put(r, 48, s.address);
  return r;
}

void UsageTable::Record(const char identity[16], uint16_t kind, uint32_t seconds, uint32_t messages,
                        uint32_t cycles, uint32_t address, const uint8_t appId[16], uint16_t recvPort,
                        uint32_t now) {
  UsageSlot* slot = nullptr;
  // A slot with the same identity is taken first, then any free slot; a full table grows by 32
  // slots.
  for (auto& s : slots_)
    if (s.inUse && std::memcmp(s.identity, identity, 16) == 0) { slot = &s; break; }
  if (!slot) {
    for (auto& s : slots_)
      if (!s.inUse) { slot = &s; break; }
  }
  if (!slot) {
    size_t old = slots_.size();
    slots_.resize(old + 32, UsageSlot{});
    slot = &slots_[old];
  }
  // Counters add to those of a slot in use, kept to 16 bits, and kinds are ORed: 100 seconds
  // stored plus 20 reported give 120. The slot is then cleared, so even an acknowledged one
  // restarts in state 1 with no resends.
  uint16_t oldSeconds = slot->inUse ? slot->seconds : 0, oldMessages = slot->inUse ? slot->messages : 0;
  uint16_t oldCycles = slot->inUse ? slot->cycles : 0, oldKinds = slot->inUse ? slot->kinds : 0;
  *slot = UsageSlot{};
  slot->inUse = 1;
  std::memcpy(slot->identity, identity, 16);
  slot->state = 1;
  slot->made = now;
  std::memcpy(slot->appId, appId, 16);
  slot->seconds = static_cast<uint16_t>(seconds + oldSeconds);
  slot->messages = static_cast<uint16_t>(messages + oldMessages);
  slot->cycles = static_cast<uint16_t>(cycles + oldCycles);
  slot->address = address;
  slot->kinds = static_cast<uint16_t>(kind | oldKinds);
  if (send_) send_(RecordBytes(*slot, recvPort));
  slot->lastSend = now;
  slot->resends = 0;
}

void UsageTable::Housekeeping(uint32_t now, uint16_t recvPort) {
  for (auto& s : slots_) {
    // A state 1 slot is resent whenever more than 15000 has passed since its last send, up to 60
    // times, then freed; an acknowledged slot is freed after 120000.
    if (!s.inUse || now - s.lastSend <= 15000) continue;
    if (s.state == 1) {
      if (s.resends < 60) {
        ++s.resends;
        if (send_) send_(RecordBytes(s, recvPort));
        s.lastSend = now;
      } else {
        s = UsageSlot{};
      }
    } else if (s.state == 3 && now - s.lastSend > 120000) {
      s = UsageSlot{};
    }
  }
}

bool UsageTable::Acknowledge(const char identity[16], uint32_t recordTime, uint32_t serverValue, uint32_t now) {
  for (auto& s : slots_) {
    // Identity and made time must both match, so an acknowledgement of an older record is ignored;
    // a repeated one for a state 3 slot is answered again and restarts its 120000 wait.
    if (!s.inUse || std::memcmp(s.identity, identity, 16) != 0 || s.made != recordTime) continue;
    if (s.state != 1 && s.state != 3) continue;
    s.state = 3;
    s.ack = serverValue;
    std::string a(28, '\0');
    std::memcpy(a.data(), s.identity, 16);
    Put(a, 16, s.made);
    Put(a, 20, s.state);
    Put(a, 22, s.kinds);
    Put(a, 24, s.ack);
    if (send_) send_(a);
    s.lastSend = now;
    return true;
  }
  return false;
}

}  // namespace rp::corewire
