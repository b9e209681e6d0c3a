// Readers of the game's and corewire's state.
#include "linkwire/state_readers.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "platform/process_memory.h"
#include "platform/registry.h"
#include "shared/corewire_state_layout.h"

namespace rp::linkwire {

using corewire_layout::CorewireState;
using corewire_layout::TBrowseEntry;
using corewire_layout::TNetPlayerSlot;

// ---- Memory -------------------------------------------------------------------------------------

namespace {

// Builds the platform accessor once. If construction throws, the pointer stays null and every Read
// and Write of TOwnProcessMemory fails for the rest of the process.
const platform::ProcessMemory* OwnProcess() {
  // Made once, never destroyed: threads of the stub may read while the process exits.
  static const platform::ProcessMemory* memory = [] () -> const platform::ProcessMemory* {
    try {
      return new platform::ProcessMemory(getpid());
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return memory;
}

}  // namespace

// Address 0 fails before reaching the platform, and any exception from the platform read becomes
// false.
bool TOwnProcessMemory::Read(uint64_t address, void* out, size_t size) const {
  const auto* memory = OwnProcess();
  if (!memory || address == 0) return false;
  try {
    memory->Read(address, out, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TOwnProcessMemory::Write(uint64_t address, const void* data, size_t size) const {
  const auto* memory = OwnProcess();
  if (!memory || address == 0) return false;
  try {
    memory->Write(address, data, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadText(const TMemoryAccess& memory, uint64_t address, size_t maxLength, std::string& text) {
  text.clear();
  constexpr uint64_t kPage = 4096;
  bool first = true;
  while (text.size() < maxLength) {
    // Never ask across a page end: the text may stop just before unmapped memory.
    const size_t piece = std::min<uint64_t>(maxLength - text.size(), kPage - (address % kPage));
    char buffer[kPage];
    // Only a failure on the first piece fails the call; a later failure keeps the text read so
    // far.
    if (!memory.Read(address, buffer, piece)) return !first;
    first = false;
    const size_t end = strnlen(buffer, piece);
    text.append(buffer, end);
    // A NUL inside the piece ends the text; a full piece without one continues at the next
    // address.
    if (end < piece) break;
    address += piece;
  }
  return true;
}

// ---- Texts --------------------------------------------------------------------------------------

std::string EscapeForPost(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ') {
      out += '+';
    } else if (c == '=') {
      char code[16];
      std::snprintf(code, sizeof code, "&#%03d;", int('='));
      out += code;
    } else if (c == '\r' || c == '\n' || c == '\b' || c == '\t') {
      out += '-';
    } else {
      out += c;
    }
  }
  return out;
}

std::string TeamPrefix(int team) {
  switch (team) {
    case 0: return "";
    case 1: return "b:";
    case 2: return "r:";
    case 3: return "y:";
    case 4: return "v:";
    default: return "u:";
  }
}

std::string IdentityAddress(const std::string& identity) {
  // Needs a ':' and at least eight characters, otherwise the result is a single blank. The first
  // eight characters are read as four hex pairs in reverse order: "0100007F:..." gives 127.0.0.1.
  // A non-hex character adds a zero nibble.
  if (identity.find(':') == std::string::npos || identity.size() < 8) return " ";
  auto pair = [&](size_t at) {
    unsigned value = 0;
    for (size_t i = at; i < at + 2; ++i) {
      const char c = identity[i];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
    }
    return value;
  };
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", pair(6), pair(4), pair(2), pair(0));
  return text;
}

// ---- Game fields --------------------------------------------------------------------------------

TGameReaders::TGameReaders(int gameMode, const TMemoryAccess& memory, const TGameAddressTable& table)
    : mode_(gameMode), memory_(memory), table_(table) {}

bool TGameReaders::AlternateBuild() const {
  if (mode_ != kModeZarn2) return false;
  char marker[8];
  // Other modes never look at the marker. Its eight bytes are compared exactly, with no
  // terminator.
  if (!memory_.Read(table_.alternateBuildMarker, marker, sizeof marker)) return false;
  return std::memcmp(marker, kAlternateBuildMarker, sizeof marker) == 0;
}

const TServerFieldAddresses* TGameReaders::Fields() const {
  switch (mode_) {
    // AlternateBuild is rechecked on every call, so a change of the marker in memory switches the
    // addresses at once. Other modes get null, which makes the server readers return empty or 255.
    case kModeZarn2: return AlternateBuild() ? &table_.zarn2Alternate : &table_.zarn2Standard;
    case kModeIronveil: return ironveil37_ ? &table_.ironveil37 : &table_.ironveilStandard;
    case kModeRedknife: return &table_.redknife;
    default: return nullptr;
  }
}

const TPlayerTableLayout* TGameReaders::PlayerLayout() const {
  switch (mode_) {
    case kModeZarn2: return &table_.zarn2Players;
    case kModeIronveil: return ironveil37_ ? &table_.ironveil37Players : &table_.ironveilPlayers;
    case kModeRedknife: return &table_.redknifePlayers;
    default: return nullptr;
  }
}

namespace {

constexpr size_t kTextLimit = 256;

std::string TextAt(const TMemoryAccess& memory, uint64_t address) {
  std::string text;
  // An unreadable first byte yields an empty text, the same as a text that is empty in memory.
  if (!ReadText(memory, address, kTextLimit, text)) return {};
  return text;
}

std::string Trim(const std::string& text) {
  // Only blanks are trimmed, not tabs: "  a b " becomes "a b", and a text of only blanks becomes
  // empty.
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

}  // namespace

std::string TGameReaders::GameServerName() const {
  const auto* f = Fields();
  if (!f) return {};
  // Stormline 2 tries the primary address first and the other modes try the secondary. An empty or
  // unreadable first text falls back to the second.
  const uint64_t first = mode_ == kModeZarn2 ? f->serverNamePrimary : f->serverNameSecondary;
  const uint64_t second = mode_ == kModeZarn2 ? f->serverNameSecondary : f->serverNamePrimary;
  std::string name = EscapeForPost(TextAt(memory_, first));
  if (name.empty()) name = EscapeForPost(TextAt(memory_, second));
  return name;
}

std::string TGameReaders::GameServerAddress() const {
  const auto* f = Fields();
  return f ? Trim(TextAt(memory_, f->serverAddressText)) : std::string();
}

std::string TGameReaders::GameServerSecondText() const {
  const auto* f = Fields();
  if (!f) return {};
  const std::string text = TextAt(memory_, f->secondServerText);
  // Keeps the text up to its first blank, or all of it when it has none.
  return text.substr(0, text.find(' '));
}

int TGameReaders::GameType() const {
  const auto* f = Fields();
  uint8_t type = 255;
  if (!f || !memory_.Read(f->gameTypeByte, &type, 1)) return 255;
  return type;
}

// ---- corewire -----------------------------------------------------------------------------------

bool TGameReaders::ReadCorewire(size_t offset, void* out, size_t size, std::atomic<bool>* switchOff) const {
  // With a latched switch or no state block, this answers false without touching memory. The first
  // failed read latches the switch, so that reader stops reading. A null switch, as the socket
  // passes, never latches.
  if (corewireState_ == 0 || (switchOff && switchOff->load())) return false;
  if (memory_.Read(corewireState_ + offset, out, size)) return true;
  if (switchOff) switchOff->store(true);
  return false;
}

int32_t TGameReaders::CorewireSocket() const {
  int32_t socket = -1;
  if (!ReadCorewire(offsetof(CorewireState, socket), &socket, sizeof socket, nullptr)) return -1;
  return socket;
}

std::pair<uint64_t, uint32_t> TGameReaders::CorewirePlayers() const {
  uint32_t table = 0, count = 0;
  // The table pointer is 32 bits wide. The slot count lies eight bytes into the session and is
  // reported as 0 whenever the table is 0.
  if (!ReadCorewire(offsetof(CorewireState, playerSlotTable), &table, sizeof table, &playerTableOff_)) table = 0;
  if (!ReadCorewire(offsetof(CorewireState, session) + 8, &count, sizeof count, &slotCountOff_)) count = 0;
  return {table, table ? count : 0};
}

std::string TGameReaders::CorewireSessionName() const {
  if (corewireState_ == 0 || sessionNameOff_) return {};
  std::string name;
  // ReadText fails only when the first byte cannot be read, so only that case switches the name
  // off; a later failed read yields a shortened name.
  if (!ReadText(memory_, corewireState_ + offsetof(CorewireState, session) + 16, 128, name)) {
    sessionNameOff_ = true;
    return {};
  }
  return name;
}

bool TGameReaders::JoinedAddress(uint8_t bytes[4]) const {
  return ReadCorewire(offsetof(CorewireState, joinedHostAddress), bytes, 4, &joinedOff_);
}

std::string TGameReaders::CorewireJoinedAddressText() const {
  uint8_t b[4];
  if (!JoinedAddress(b)) return "unknown";
  // Bytes are printed in memory order, so 0A 00 00 01 reads 10.0.0.1.
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

uint16_t TGameReaders::CorewireJoinedShort() const {
  uint8_t b[4];
  if (!JoinedAddress(b)) return 0;
  // The first two address bytes form a little-endian number: 192 and 168 give 192 + 168*256 =
  // 43200.
  return uint16_t(b[0] | b[1] << 8);
}

std::string TGameReaders::CorewireBrowseName() const {
  uint32_t list = 0;
  if (!ReadCorewire(offsetof(CorewireState, browseList), &list, sizeof list, &browseOff_) || list == 0) return {};
  // 33 zeroed bytes around a 32-byte read keep the name terminated. A failed read of the name also
  // switches the browse reader off.
  char name[33] = {};
  if (!memory_.Read(uint64_t(list) + 20, name, 32)) {
    browseOff_ = true;
    return {};
  }
  return name;
}

// ---- Player tables ------------------------------------------------------------------------------

std::vector<TGamePlayer> TGameReaders::GamePlayers(const std::function<void(int, const std::string&)>& onError) const {
  std::vector<TGamePlayer> players;
  const auto* layout = PlayerLayout();
  if (!layout) return players;
  uint64_t table = layout->table;
  // A table address of 0 in the layout means the table is reached through a 32-bit pointer plus
  // pointerOffset. A null or unreadable pointer yields no players.
  if (table == 0) {
    uint32_t pointer = 0;
    if (!memory_.Read(layout->tablePointer, &pointer, sizeof pointer) || pointer == 0) return players;
    table = uint64_t(pointer) + layout->pointerOffset;
  }
  int running = 0;
  for (int slot = 0; slot < kGamePlayerSlots; ++slot) {
    const uint64_t base = table + uint64_t(slot) * layout->slotSize;
    // Seventeen zeroed bytes keep a 16-byte name terminated.
    char name[17] = {};
    if (!memory_.Read(base + layout->nameOffset, name, 16)) {
      onError(slot, "Access violation at address " + std::to_string(base + layout->nameOffset));
      continue;
    }
    // A slot with an empty name is free and is skipped without a report.
    if (name[0] == 0) continue;
    if (layout->occupiedWord != kNoOffset) {
      uint32_t word = 0;
      if (!memory_.Read(base + layout->occupiedWord, &word, sizeof word)) {
        onError(slot, "Access violation at address " + std::to_string(base + layout->occupiedWord));
        continue;
      }
      // Where the layout names an occupancy word, a value below 0x10000 also marks the slot as
      // free.
      if (word < 0x10000) continue;
    }
    uint16_t team = 0, number = 0;
    if (!memory_.Read(base + layout->teamOffset, &team, sizeof team) ||
        (layout->numberOffset != kRunningCount && !memory_.Read(base + layout->numberOffset, &number, sizeof number))) {
      onError(slot, "Access violation at address " + std::to_string(base));
      continue;
    }
    TGamePlayer player;
    player.slot = slot;
    player.team = team;
    // With kRunningCount, the number is the count of players accepted before this one: occupied
    // slots 0 and 3 become numbers 0 and 1.
    player.number = layout->numberOffset == kRunningCount ? running : number;
    player.name = name;
    ++running;
    players.push_back(std::move(player));
  }
  return players;
}

std::vector<TCorewirePlayer> TGameReaders::CorewirePlayerList(
    const std::function<void(int, const std::string&)>& onError) const {
  std::vector<TCorewirePlayer> players;
  const auto [table, count] = CorewirePlayers();
  // At most 1024 slots are read, whatever count corewire reports, and a zero table reads none.
  for (uint32_t slot = 0; table != 0 && slot < count && slot < 1024; ++slot) {
    TNetPlayerSlot record;
    if (!memory_.Read(table + uint64_t(slot) * sizeof(TNetPlayerSlot), &record, sizeof record)) {
      onError(int(slot), "Access violation at address " + std::to_string(table + uint64_t(slot) * sizeof record));
      continue;
    }
    TCorewirePlayer player;
    player.slot = int(slot);
    player.name = std::string(reinterpret_cast<const char*>(record.record.data),
                              strnlen(reinterpret_cast<const char*>(record.record.data), 16));
    // Name and identity are bounded to 16 bytes, and a slot with no name is skipped without a
    // report.
    if (player.name.empty()) continue;
    player.identity = std::string(record.record.identity, strnlen(record.record.identity, 16));
    player.playerId = record.playerId;
    players.push_back(std::move(player));
  }
  return players;
}

// ---- Machine identifier -------------------------------------------------------------------------

namespace {

// Stored one code point higher, as the original kept them out of plain sight.
std::string Unshift(const char* text) {
  std::string out(text);
  // Subtracts one from each character. It is applied to both stored names before each registry
  // call.
  for (char& c : out) c = char(c - 1);
  return out;
}

constexpr char kIdKeyShifted[] = "Tpguxbsf]Njdsptpgu]Joufsofu!Fyqmpsfs]Nbjo";
constexpr char kIdValueShifted[] = "[TnbsuLfz";

std::mutex& IdLock() {
  // Heap-allocated and never destroyed, so the lock and the cache stay usable after static
  // destruction starts.
  static auto* lock = new std::mutex;
  return *lock;
}
std::optional<std::string>& CachedId() {
  static auto* id = new std::optional<std::string>;
  return *id;
}

std::string FreshId() {
  std::random_device source;  // getrandom on Linux
  std::string id(16, '\0');
  // Four random 32-bit words fill the 16 bytes, copied in host byte order.
  for (size_t i = 0; i < id.size(); i += 4) {
    const uint32_t word = source();
    std::memcpy(&id[i], &word, 4);
  }
  return id;
}

std::optional<std::string> ReadId(bool& keyOpened) {
  platform::Registry registry(platform::Hive::CurrentUser);
  // keyOpened tells the caller whether the key exists, even when its value is missing or
  // malformed. Only a binary value of exactly 16 bytes is accepted.
  keyOpened = registry.OpenKeyReadOnly(Unshift(kIdKeyShifted));
  if (!keyOpened) return std::nullopt;
  const auto value = registry.GetValue(Unshift(kIdValueShifted));
  if (!value || value->type != platform::RegistryType::Binary || value->data.size() != 16) return std::nullopt;
  return value->data;
}

void StoreId(const std::string& id) {
  try {
    platform::Registry registry(platform::Hive::CurrentUser);
    if (registry.OpenKey(Unshift(kIdKeyShifted), true)) registry.WriteBinary(Unshift(kIdValueShifted), id);
  } catch (const std::exception&) {
    // The identifier still serves this run.
  }
}

std::string IdText(const std::string& id) {
  std::string text;
  char digits[3];
  for (const char c : id) {
    // Each byte is shown plus one, with wrap-around: 0x41 gives "42" and 0xFF gives "00".
    std::snprintf(digits, sizeof digits, "%02X", unsigned(uint8_t(c + 1)));
    text += digits;
  }
  return text;
}

}  // namespace

std::string MachineIdText() {
  // The whole lookup runs under one lock, so reading, creating and storing are serialised across
  // threads.
  std::lock_guard<std::mutex> guard(IdLock());
  if (CachedId()) return IdText(*CachedId());
  bool keyOpened = false;
  std::optional<std::string> id;
  try {
    id = ReadId(keyOpened);
  } catch (const std::exception&) {
    // A registry exception counts as a key that did not open, which sends the code down the reread
    // path below.
    keyOpened = false;
  }
  if (id) {
    CachedId() = id;
    return IdText(*id);
  }
  const std::string fresh = FreshId();
  StoreId(fresh);
  // When the key existed but held no usable value, the fresh identifier is returned without being
  // cached. The next call then rereads the registry and finds the stored copy if the write took
  // effect.
  if (keyOpened) return IdText(fresh);
  try {
    id = ReadId(keyOpened);
  } catch (const std::exception&) {
    id.reset();
  }
  // When the key did not open, the identifier is whatever the reread finds. If it finds nothing,
  // 16 zero bytes are cached for the rest of the process.
  CachedId() = id ? *id : std::string(16, '\0');
  return IdText(*CachedId());
}

void ForgetMachineId() {
  std::lock_guard<std::mutex> guard(IdLock());
  // Only clears the cache; the registry value stays, so the next call reads it back.
  CachedId().reset();
}

}  // namespace rp::linkwire
