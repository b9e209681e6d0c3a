#include "commandpost/game_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/net.h"
#include "platform/process_memory.h"
#include "platform/text.h"
#include "shared/corewire_state_layout.h"

namespace rp {

namespace {

constexpr TGameAddressRow kRows[kGameModeCount] = {
    {0, "stormline 2", 0xAB045C, 0x515800, 0, 0},
    {1, "stormline i", 0x11038DC, 0x633220, 0x10FB73C, 0x62A760},
    {2, "stormline: ", 0x1102CFC, 0x6314C0, 0, 0},
    {3, "stormline, ", 0x874CCC, 0xAD38C7C, 0, 0},
};

bool IsBuild37(int32_t mode, const std::string& title) {
  return GameAddresses(mode).consoleBuffer37 != 0 && title.find(kBuild37Marker) != std::string::npos;
}

}  // namespace

bool IsValidGameMode(int32_t mode) { return mode >= 0 && mode < kGameModeCount; }

const TGameAddressRow& GameAddresses(int32_t mode) {
  if (!IsValidGameMode(mode)) throw std::out_of_range("game mode " + std::to_string(mode));
  return kRows[mode];
}

uint32_t ConsoleBufferAddress(int32_t mode, const std::string& windowTitle) {
  const auto& row = GameAddresses(mode);
  return IsBuild37(mode, windowTitle) ? row.consoleBuffer37 : row.consoleBuffer;
}

uint32_t PlayerTableAddress(int32_t mode, const std::string& windowTitle) {
  const auto& row = GameAddresses(mode);
  return IsBuild37(mode, windowTitle) ? row.playerTable37 : row.playerTable;
}

int32_t GameModeOfTitle(const std::string& title) {
  std::string lower = platform::LowerCase(title);
  for (const auto& row : kRows)
    if (lower.rfind(row.titlePrefix, 0) == 0) return row.mode;
  return -1;
}

int WaitPercentFromEnvironment() {
  const char* v = std::getenv("COMMANDPOST_WAIT_PERCENT");
  int32_t percent = 100;
  if (v && *v && platform::TryStrToInt(v, percent)) return std::clamp(percent, 0, 1000);
  return 100;
}

// ---- GameControl ----

GameControl::GameControl(IGameDesk& desk, CommandPost& post, int waitPercent)
    : desk_(desk), post_(post), waitPercent_(std::clamp(waitPercent, 0, 1000)) {}

int32_t GameControl::Scaled(int32_t ms) const {
  return static_cast<int32_t>(static_cast<int64_t>(ms) * waitPercent_ / 100);
}

void GameControl::Wait(int32_t ms) { desk_.Sleep(Scaled(ms)); }

void GameControl::Log(const std::string& message) { post_.Log("", "", message); }

std::vector<HWND> GameControl::FindGameWindows(int32_t mode) {
  std::vector<HWND> out;
  if (!IsValidGameMode(mode)) return out;
  std::string prefix = GameAddresses(mode).titlePrefix;
  for (const auto& w : desk_.EnumWindows()) {
    if (w.className != kGameWindowClass) continue;
    if (platform::LowerCase(w.title).rfind(prefix, 0) == 0) out.push_back(w.handle);
  }
  return out;
}

bool GameControl::IsGameWindow(HWND window) {
  if (!window) return false;
  auto info = desk_.GetWindowInfo(window);
  return info && info->className == kGameWindowClass && GameModeOfTitle(info->title) >= 0;
}

int32_t GameControl::GameModeOfWindow(HWND window) {
  auto info = desk_.GetWindowInfo(window);
  int32_t mode = info ? GameModeOfTitle(info->title) : -1;
  return mode < 0 ? 0 : mode;
}

HWND GameControl::WindowOfProcess(pid_t pid) {
  for (const auto& w : desk_.EnumWindows())
    if (w.pid == pid && w.className == kGameWindowClass && GameModeOfTitle(w.title) >= 0) return w.handle;
  return 0;
}

void GameControl::BringToFront(HWND window, bool restore) {
  auto info = desk_.GetWindowInfo(window);
  if (!info) return;
  if (restore && info->minimised) desk_.ShowWindow(window, platform::ShowCommand::Restore);
  desk_.SetForegroundWindow(window);
}

HWND GameControl::ResolveTarget(int32_t mode, HWND stored) {
  if (stored && IsGameWindow(stored)) return stored;
  auto windows = FindGameWindows(mode);
  return windows.empty() ? 0 : windows.front();
}

void GameControl::TypeKeys(const std::string& text, HWND window) {
  if (window) {
    platform::TypingDelays delays;
    delays.downToUp = static_cast<uint32_t>(Scaled(game_wait::kKeyDownToUp));
    delays.afterKey = static_cast<uint32_t>(Scaled(game_wait::kAfterKey));
    delays.shiftToKey = static_cast<uint32_t>(Scaled(game_wait::kShiftToKey));
    desk_.TypeText(window, text, delays);
    return;
  }
  std::string keys;
  for (char c : text) {
    if (c == '\r') keys += "{enter}";
    else keys += c;
  }
  desk_.SendKeys(keys);
}

void GameControl::ConsoleCommand(const std::string& text, int32_t mode, HWND window, bool openConsole) {
  auto info = window ? desk_.GetWindowInfo(window) : std::nullopt;
  if (!info || info->className != kGameWindowClass || !IsValidGameMode(mode)) throw EGameControl(msgNoGameServer);
  if (openConsole) TypeKeys(post_.CommandKey(), window);
  Wait(game_wait::kConsoleOpen);
  std::string bytes = text.substr(0, std::min(text.size(), kConsoleCapacity - 1));
  bytes.push_back('\0');
  try {
    desk_.WriteMemory(info->pid, ConsoleBufferAddress(mode, info->title), bytes);
  } catch (const platform::ProcessMemoryError& e) {
    Log("ERROR:MEMORYWRITE(" + e.Step() + "): " + e.SystemMessage());
    throw EGameControl("Unable to write into the game server's console: " + e.SystemMessage());
  }
  Wait(game_wait::kBeforeEnter);
  TypeKeys("\r", window);
  Wait(game_wait::kAfterEnter);
}

void GameControl::ChatToTeam(const std::string& text, int32_t team, HWND window, const GameLog& log) {
  const char* command = team == 1 ? "talkblue" : team == 2 ? "talkred" : "talk";
  int32_t mode = GameModeOfWindow(window);
  for (const auto& line : WrapChatText(text)) {
    if (log) log("Message: " + line);
    ConsoleCommand(command, mode, window, true);
    Wait(game_wait::kTeamChatCommand);
    ConsoleCommand(line, mode, window, false);
  }
}

void GameControl::ChatToAll(const std::string& text, HWND window) {
  int32_t mode = GameModeOfWindow(window);
  for (const auto& line : WrapChatText(text)) {
    ConsoleCommand("talk", mode, window, true);
    Wait(game_wait::kAllChatCommand);
    ConsoleCommand(line, mode, window, false);
    Wait(game_wait::kAllChatLine);
  }
}

bool GameControl::ReadGameMemory(pid_t pid, uint64_t address, void* buffer, size_t size) {
  try {
    std::string bytes = desk_.ReadMemory(pid, address, size);
    if (bytes.size() != size) throw platform::ProcessMemoryError("ReadProcessMemory", "Short read", 0);
    std::memcpy(buffer, bytes.data(), size);
    return true;
  } catch (const platform::ProcessMemoryError& e) {
    Log("ERROR:MEMORYREAD(" + e.Step() + "): " + e.SystemMessage());
    return false;
  }
}

uint64_t GameControl::NetworkLibraryBase(pid_t pid) {
  try {
    for (const char* name : kNetworkLibraryNames)
      if (uint64_t base = desk_.ModuleBase(pid, name)) return base;
  } catch (const platform::ProcessMemoryError& e) {
    Log("ERROR:MEMORYREAD(" + e.Step() + "): " + e.SystemMessage());
  }
  return 0;
}

uint64_t GameControl::NetworkStateAddress(pid_t pid) { return desk_.CorewireStateAddress(pid); }

std::string GameControl::ReadCString(pid_t pid, uint64_t address, size_t size) {
  std::string buf(size, '\0');
  if (!ReadGameMemory(pid, address, buf.data(), size)) return "";
  return buf.substr(0, buf.find('\0'));
}

std::vector<std::string> GameControl::PlayerSlots(HWND window, int32_t mode) {
  std::vector<std::string> slots(kPlayerSlotCount);
  auto info = desk_.GetWindowInfo(window);
  if (!info || !IsValidGameMode(mode)) return slots;
  std::string table(kPlayerSlotCount * kPlayerNameBytes, '\0');
  if (!ReadGameMemory(info->pid, PlayerTableAddress(mode, info->title), table.data(), table.size())) return slots;
  for (int i = 0; i < kPlayerSlotCount; ++i) {
    std::string name = table.substr(static_cast<size_t>(i) * kPlayerNameBytes, kPlayerNameBytes);
    slots[static_cast<size_t>(i)] = name.substr(0, name.find('\0'));
  }
  return slots;
}

int GameControl::FindPlayerSlot(const std::string& name, int32_t mode, HWND window) {
  auto slots = PlayerSlots(window, mode);
  for (int i = 0; i < kPlayerSlotCount; ++i)
    if (slots[static_cast<size_t>(i)] == name) return i;
  return -1;
}

std::string GameControl::ServerName(HWND window) {
  auto info = desk_.GetWindowInfo(window);
  uint64_t state = info ? NetworkStateAddress(info->pid) : 0;
  std::string name;
  if (state) {
    name = ReadCString(info->pid,
                       state + offsetof(corewire_layout::CorewireState, session) +
                           offsetof(corewire_layout::TSessionDesc, name),
                       sizeof(corewire_layout::TSessionDesc::name));
  }
  return name.empty() ? "Unknown" : name;
}

std::string GameControl::PlayerAddress(HWND window, int slot) {
  if (slot < 0 || slot >= kPlayerSlotCount) return "";
  auto info = desk_.GetWindowInfo(window);
  uint64_t state = info ? NetworkStateAddress(info->pid) : 0;
  if (!state) return "";
  uint32_t table = 0, maxPlayers = 0;
  if (!ReadGameMemory(info->pid, state + offsetof(corewire_layout::CorewireState, connectionTable), &table,
                      sizeof table) ||
      !ReadGameMemory(info->pid,
                      state + offsetof(corewire_layout::CorewireState, session) +
                          offsetof(corewire_layout::TSessionDesc, maxPlayers),
                      &maxPlayers, sizeof maxPlayers))
    return "";
  if (table == 0 || static_cast<uint32_t>(slot) >= maxPlayers) return "";
  corewire_layout::TNetConnection connection{};
  if (!ReadGameMemory(info->pid, uint64_t{table} + static_cast<uint64_t>(slot) * sizeof connection, &connection,
                      sizeof connection))
    return "";
  return platform::DottedText(connection.address);
}

}  // namespace rp
