/*
 * Lays out the game's memory for a gamesim process. The constructor maps every page touched by a
 * field of the chosen address row or by the stub's field ranges, then seeds a few bytes. When the
 * stats table is reached through a 32-bit pointer, it also allocates that table in low memory and
 * stores the table's address. The accessors then read and write NUL-padded texts, server state and
 * stats slots directly at those addresses, so they depend on mappings that exist only while the
 * object lives.
 */
#include "testbed/gamesim/game_memory.h"

#include "testbed/gamesim/stub_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "testbed/gamesim/fixed_pages.h"

namespace rp::testbed {

namespace {
std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

// Mode 0 with alternate takes the alternate build's addresses; every other case goes by mode and
// build37.
GameMemory::GameMemory(int mode, bool build37, bool alternate)
    : mode_(mode), build37_(build37),
      a_(mode == 0 && alternate ? Zarn2AlternateAddresses() : AddressesFor(mode, build37)) {
  const uint64_t page = FixedPageSize();
  std::vector<std::pair<uint64_t, uint64_t>> wanted = {
      {a_.consoleBuffer, kConsoleBufferSize},
      {a_.playerTable, kPlayerSlots * kPlayerNameSize},
      {a_.serverNamePrimary, 128}, {a_.serverNameSecondary, 128},
      {a_.serverAddressText, 32},  {a_.secondServerText, 32},
      {a_.gameTypeByte, 1},        {a_.statsTablePointer, 4},
      {a_.statsTable, static_cast<uint64_t>(a_.statsSlotSize) * kStatsSlots}};
  for (const auto& range : StubFieldRanges(mode, alternate)) wanted.push_back(range);
  std::set<uint64_t> pages;
  for (auto [addr, size] : wanted) {
    if (addr == 0 || size == 0) continue;
    // Each field is rounded down to its first page, and each page it reaches is added once: with
    // 4096-byte pages, the 272-byte player table at 0x515800 needs only the page at 0x515000.
    for (uint64_t p = addr / page * page; p < addr + size; p += page) pages.insert(p);
  }
  for (uint64_t p : pages) {
    std::string error;
    if (!MapFixedPage(p, page, error)) {
      // A throwing constructor runs no destructor, so the pages mapped so far are released here.
      for (auto& [addr, size] : mappings_) UnmapFixedPage(addr, size);
      mappings_.clear();
      throw std::runtime_error("Unable to map game memory at " + Hex(p) + ": " + error);
    }
    mappings_.push_back({p, page});
  }
  // Seeding the patch byte with 'r' makes ResetGamesAllowed return true until something overwrites
  // it.
  if (const uint64_t patch = StubFieldsFor(mode).commandPatch) *reinterpret_cast<uint8_t*>(patch) = 'r';
  if (mode == 0 && alternate)
    std::memcpy(reinterpret_cast<void*>(kAlternateBuildMarker), kAlternateBuildText, 8);
  if (a_.statsTablePointer != 0) {
    // The table behind the pointer lives in the low 4 GiB: the pointer is 32 bits wide.
    indirectSize_ = a_.statsTablePointerOffset + static_cast<size_t>(a_.statsSlotSize) * kStatsSlots;
    // Offset 28 with 740-byte slots gives 28 + 740 * 64 = 47388 bytes. If allocation fails, the
    // pointer field stays zero and StatsTable returns null.
    indirectTable_ = AllocateLow(indirectSize_);
    if (indirectTable_) {
      uint32_t ptr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(indirectTable_));
      std::memcpy(reinterpret_cast<void*>(a_.statsTablePointer), &ptr, 4);
    }
  }
}

GameMemory::~GameMemory() {
  for (auto& [addr, size] : mappings_) UnmapFixedPage(addr, size);
  if (indirectTable_) FreeLow(indirectTable_, indirectSize_);
}

std::string GameMemory::ConsoleText() const {
  const char* p = reinterpret_cast<const char*>(a_.consoleBuffer);
  // strnlen stops at the buffer size, so a buffer with no NUL yields all 256 bytes.
  return std::string(p, strnlen(p, kConsoleBufferSize));
}

void GameMemory::ClearConsole() { std::memset(reinterpret_cast<void*>(a_.consoleBuffer), 0, kConsoleBufferSize); }

void GameMemory::SetConsoleText(const std::string& text) { WriteText(a_.consoleBuffer, text, kConsoleBufferSize); }

void GameMemory::SetPlayerSlot(int slot, const std::string& name) {
  if (slot < 0 || slot >= kPlayerSlots) return;
  WriteText(a_.playerTable + static_cast<uint64_t>(slot) * kPlayerNameSize, name, kPlayerNameSize);
}

std::string GameMemory::PlayerSlot(int slot) const {
  if (slot < 0 || slot >= kPlayerSlots) return "";
  const char* p = reinterpret_cast<const char*>(a_.playerTable + static_cast<uint64_t>(slot) * kPlayerNameSize);
  return std::string(p, strnlen(p, kPlayerNameSize));
}

void GameMemory::WriteText(uint64_t address, const std::string& text, size_t size) {
  if (address == 0) return;
  char* p = reinterpret_cast<char*>(address);
  std::memset(p, 0, size);
  // The field is cleared, then at most size - 1 bytes are copied, so the last byte stays NUL: a
  // 20-character name in a 16-byte slot keeps 15.
  std::memcpy(p, text.data(), std::min(text.size(), size - 1));
}

void GameMemory::SetServerState(const std::string& name, const std::string& address, int gameType) {
  // A field that lies inside the console player table (Redknife's primary name) stays untouched.
  auto insideTable = [&](uint64_t addr) {
    return addr >= a_.playerTable && addr < a_.playerTable + kPlayerSlots * kPlayerNameSize;
  };
  if (!insideTable(a_.serverNamePrimary)) WriteText(a_.serverNamePrimary, name, 128);
  if (!insideTable(a_.serverNameSecondary)) WriteText(a_.serverNameSecondary, name, 128);
  WriteText(a_.serverAddressText, address, 32);
  WriteText(a_.secondServerText, address, 32);
  // Only the low byte is stored: 300 becomes 44.
  if (a_.gameTypeByte) *reinterpret_cast<uint8_t*>(a_.gameTypeByte) = static_cast<uint8_t>(gameType);
}

bool GameMemory::ResetGamesAllowed() const {
  const uint64_t patch = StubFieldsFor(mode_).commandPatch;
  return patch == 0 || *reinterpret_cast<const uint8_t*>(patch) == 'r';
}

uint8_t* GameMemory::StatsTable() const {
  if (a_.statsSlotSize == 0) return nullptr;
  if (a_.statsTable) return reinterpret_cast<uint8_t*>(a_.statsTable);
  if (!indirectTable_) return nullptr;
  return static_cast<uint8_t*>(indirectTable_) + a_.statsTablePointerOffset;
}

void GameMemory::SetStatsPlayers(const std::vector<StatsPlayer>& players) {
  uint8_t* table = StatsTable();
  if (!table) return;
  // The table is cleared first, so slots past the list stay zero; at most 64 players are written.
  std::memset(table, 0, static_cast<size_t>(a_.statsSlotSize) * kStatsSlots);
  for (size_t i = 0; i < players.size() && i < kStatsSlots; ++i) {
    uint8_t* slot = table + i * a_.statsSlotSize;
    const auto& p = players[i];
    // Names take at most 15 bytes, followed by a zero byte left by the clearing; numbers are
    // stored as 16 bits in host byte order.
    auto name = [&](size_t off) { std::memcpy(slot + off, p.name.data(), std::min<size_t>(p.name.size(), 15)); };
    auto put16 = [&](size_t off, int v) { uint16_t x = static_cast<uint16_t>(v); std::memcpy(slot + off, &x, 2); };
    if (mode_ == 0) {
      // Slot 3 gets 0x10003 at offset 8; the other modes write no such word.
      uint32_t inUse = 0x10000 + static_cast<uint32_t>(i);
      std::memcpy(slot + 8, &inUse, 4);
      name(84);
      put16(104, p.team);
      put16(124, p.number);
    } else if (mode_ == 1) {
      name(84);
      put16(108, p.team);
    } else if (mode_ == 2) {
      name(0);
      put16(28, p.team);
      put16(136, p.number);
    }
  }
}

}  // namespace rp::testbed
