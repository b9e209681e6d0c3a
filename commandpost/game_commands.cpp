#include "commandpost/game_commands.h"

#include "commandpost/game_maps.h"
#include "commandpost/game_start.h"
#include "platform/ini_file.h"

#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "platform/file_io.h"
#include "platform/sendkeys.h"
#include "platform/text.h"

namespace rp {

namespace {

inline constexpr const char* msgNoMessageFile = "Unable to locate message file.";

// The session's target game server window; the first one of its game mode when the stored one
// is gone. Fails the command when there is none.
HWND TargetWindow(CommandContext& ctx, GameControl& control) {
  HWND window = control.ResolveTarget(ctx.session.gameMode, ctx.session.targetWindow);
  if (!window) throw EGameControl(msgNoGameServer);
  ctx.session.targetWindow = window;
  return window;
}

template <class Record>
void AppendRecord(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

// A list answer: the reply with the count, then the records, in one send.
void SendList(CommandContext& ctx, int32_t count, const std::string& records) {
  ctx.reply.Value = count;
  std::string out(reinterpret_cast<const char*>(&ctx.reply), sizeof ctx.reply);
  out += records;
  ctx.replyDue = false;
  ctx.Send(out.data(), static_cast<int>(out.size()));
}

void SimpleConsoleCommand(CommandServer& server, GameControl& control, int32_t code, const char* logText,
                          const char* console) {
  server.RegisterCommand(code, [&control, logText, console](CommandContext& ctx) {
    ctx.Log(logText);
    control.ConsoleCommand(console, ctx.session.gameMode, TargetWindow(ctx, control), true);
  });
}

void SendMessage(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TSendMessageRequest>(ctx.request);
  HWND window = TargetWindow(ctx, control);
  control.ChatToTeam(GetField(request.Text), request.Team, window, [&ctx](const std::string& line) { ctx.Log(line); });
}

void SendKeystrokes(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TSendKeystrokesRequest>(ctx.request);
  std::string keys = GetField(request.Keys);
  ctx.Log("Keystrokes: [" + keys + "]");
  control.Desk().SendKeys(keys);
}

void PuntBanPlayer(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TPuntBanPlayerRequest>(ctx.request);
  bool ban = request.Ban != 0;
  HWND window = TargetWindow(ctx, control);
  // Name and address come from the server the command goes to.
  std::string name, address;
  if (request.Player >= 0 && request.Player < kPlayerSlotCount) {
    name = control.PlayerSlots(window, ctx.session.gameMode)[static_cast<size_t>(request.Player)];
    address = control.PlayerAddress(window, request.Player);
  }
  char number[16];
  std::snprintf(number, sizeof number, "%02d", request.Player);
  ctx.Log(std::string(ban ? "Ban player " : "Punt player ") + number + ": " + address + " \"" + name + "\" " +
          GetField(request.Reason));
  control.ConsoleCommand(std::string(ban ? "ban " : "punt ") + std::to_string(request.Player), ctx.session.gameMode,
                         window, true);
}

void GetGameInstances(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TGameModeRequest>(ctx.request);
  std::string records;
  int32_t count = 0;
  // A game mode from the network is checked before anything looks it up.
  if (IsValidGameMode(request.GameMode)) {
    ctx.session.gameMode = request.GameMode;
    for (HWND window : control.FindGameWindows(request.GameMode)) {
      TGameInstanceRecord record;
      std::memset(&record, 0, sizeof record);
      record.WindowHandle = window;
      SetField(record.ServerName, control.ServerName(window));
      AppendRecord(records, record);
      ++count;
    }
  }
  SendList(ctx, count, records);
}

void SetGameInstance(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TSetGameInstanceRequest>(ctx.request);
  // Only a game server window can become the target: nothing is written into another program.
  if (!control.IsGameWindow(request.WindowHandle)) return;
  control.BringToFront(request.WindowHandle, true);
  ctx.session.gameMode = control.GameModeOfWindow(request.WindowHandle);
  ctx.session.targetWindow = request.WindowHandle;
}

void GetPlayerList(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TGetPlayerListRequest>(ctx.request);
  if (!IsValidGameMode(request.GameMode)) {
    SendList(ctx, 0, "");
    return;
  }
  HWND window = request.WindowHandle;
  if (window == 0) {
    auto windows = control.FindGameWindows(request.GameMode);
    window = windows.empty() ? 0 : windows.front();
  }
  if (!window || !control.IsGameWindow(window)) throw EGameControl(msgNoGameServer);
  auto info = control.Desk().GetWindowInfo(window);
  if (!info || info->pid <= 0) throw EGameControl(msgNoGameProcess);
  auto slots = control.PlayerSlots(window, request.GameMode);
  std::string records;
  int32_t count = 0;
  for (int i = 0; i < kPlayerSlotCount; ++i) {
    const std::string& name = slots[static_cast<size_t>(i)];
    if (name.empty()) continue;
    TPlayerRecord record;
    std::memset(&record, 0, sizeof record);
    record.Slot = i;
    SetField(record.Name, name);
    AppendRecord(records, record);
    ++count;
  }
  SendList(ctx, count, records);
}

void InvokeStandardMessage(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TInvokeStandardMessageRequest>(ctx.request);
  std::string name = platform::Trim(GetField(request.Name));
  std::string path = ctx.post.MessageFilePath(name);
  if (name.empty() || !platform::FileExists(path)) throw EGameControl(msgNoMessageFile);
  std::string text = platform::ReadFileBytes(path);
  control.ChatToTeam(text, 0, TargetWindow(ctx, control), [&ctx](const std::string& line) { ctx.Log(line); });
}

// Reads the announced records after a request; a count outside 0-4096 fails the command and closes
// the connection, as the unread records would put the stream out of step.
template <class Record>
bool ReadAnnounced(CommandContext& ctx, int32_t count, std::vector<Record>& out) {
  if (count < 0 || count > kMaxAnnouncedRecords) {
    ctx.Fail("Too many records announced: " + std::to_string(count) + ".");
    ctx.Log("Too many records announced: " + std::to_string(count));
    ctx.kept = false;
    return false;
  }
  out.resize(static_cast<size_t>(count));
  for (auto& r : out) ctx.Receive(&r, sizeof r);
  return true;
}

void StartServing(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TStartServingRequest>(ctx.request);
  const int32_t mode = request.GameMode;
  ctx.Log("Start Serving: " + std::to_string(mode));
  control.Wait(game_wait::kStartSettle);
  // The announced options are read in every case, so that the connection stays in step.
  std::string failure;
  std::string executable;
  try {
    auto exe = GameExecutable(mode);
    if (!exe) failure = msgNoGameBinary;
    else if (!platform::FileExists(*exe)) failure = msgGameBinaryMissing;
    else executable = *exe;
  } catch (const EGameControl& e) {
    failure = e.what();
  }
  std::vector<TOptionRecord> records;
  if (!ReadAnnounced(ctx, request.OptionCount, records)) return;
  if (!failure.empty()) throw EGameControl(failure);
  bool debug = platform::IniFile(ctx.post.IniPath()).ReadInteger("Config", "DebugLevel", 0) > 0;
  std::vector<GameOption> options;
  for (size_t i = 0; i < records.size(); ++i) {
    if (debug) ctx.Log("Reading Option: " + std::to_string(i + 1) + "/" + std::to_string(records.size()));
    options.emplace_back(GetField(records[i].Name), GetField(records[i].Value));
    ctx.Log("Game Option: " + OptionLogText(options.back()));
  }
  GameStarter starter(control);
  HWND target = 0;
  starter.StartServing(mode, executable, options, target, [&ctx](const std::string& l) { ctx.Log(l); });
  ctx.session.gameMode = mode;
  ctx.session.targetWindow = target;
}

void GetGameOptions(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TGameModeRequest>(ctx.request);
  ctx.Log("Get Server Options");
  GameStarter starter(control);
  auto options = starter.GameOptions(request.GameMode);
  if (options.empty()) throw EGameControl(msgNoGameOptions);
  std::string records;
  for (size_t i = 0; i < options.size(); ++i) {
    TOptionRecord r;
    std::memset(&r, 0, sizeof r);
    SetField(r.Name, options[i].first);
    SetField(r.Value, options[i].second);
    AppendRecord(records, r);
    ctx.Log("Get Server Options #" + std::to_string(i));
  }
  SendList(ctx, static_cast<int32_t>(options.size()), records);
  ctx.Log("Get Server Options: Done");
}

void GetMapList(CommandContext& ctx, GameControl&) {
  auto request = RequestAs<TGetMapListRequest>(ctx.request);
  auto maps = ReadMapList(GameMissionArchive(request.GameMode), request.GameMode, request.MapType,
                          [&ctx](const std::string& l) { ctx.Log(l); });
  std::string records;
  for (const auto& m : maps) AppendRecord(records, m);
  SendList(ctx, static_cast<int32_t>(maps.size()), records);
}

void UpdateMaps(CommandContext& ctx, GameControl& control) {
  auto request = RequestAs<TUpdateMapsRequest>(ctx.request);
  std::vector<TMapUpdateRecord> records;
  if (!ReadAnnounced(ctx, request.RecordCount, records)) return;
  ctx.Log("Update Maps: " + std::to_string(request.GameMode));
  // Not refused while busy; the flag is taken only when free and only this run's is released.
  BusyGuard busy(control.Post().Busy());
  int errors = UpdateMapRecords(GameMissionArchive(request.GameMode), request.GameMode, records,
                                [&ctx](const std::string& l) { ctx.Log(l); });
  if (errors > 0) throw EGameControl("Errors occured in update: " + std::to_string(errors));
}

}  // namespace

void RegisterGameCommands(CommandServer& server, GameControl& control) {
  GameControl* c = &control;
  server.RegisterCommand(cmdSendMessage, [c](CommandContext& ctx) { SendMessage(ctx, *c); });
  server.RegisterCommand(cmdSendKeystrokes, [c](CommandContext& ctx) { SendKeystrokes(ctx, *c); });
  server.RegisterCommand(cmdPuntBanPlayer, [c](CommandContext& ctx) { PuntBanPlayer(ctx, *c); });
  SimpleConsoleCommand(server, control, cmdCycleMap, "Cycle map", "resetgames");
  SimpleConsoleCommand(server, control, cmdStopServing, "Stop Serving", "quit");
  SimpleConsoleCommand(server, control, cmdNetDelayZero, "Net Delay 0", "netdelay 0");
  SimpleConsoleCommand(server, control, cmdPuntCRC, "PuntCRC", "puntcrc");
  SimpleConsoleCommand(server, control, cmdPuntLog, "PuntLog", "puntlog");
  SimpleConsoleCommand(server, control, cmdSaveScores, "SaveScores", "savescores");
  server.RegisterCommand(cmdGetGameInstances, [c](CommandContext& ctx) { GetGameInstances(ctx, *c); });
  server.RegisterCommand(cmdSetGameInstance, [c](CommandContext& ctx) { SetGameInstance(ctx, *c); });
  server.RegisterCommand(cmdGetPlayerList, [c](CommandContext& ctx) { GetPlayerList(ctx, *c); });
  server.RegisterCommand(cmdInvokeStandardMessage, [c](CommandContext& ctx) { InvokeStandardMessage(ctx, *c); });
  server.RegisterCommand(cmdStartServing, [c](CommandContext& ctx) { StartServing(ctx, *c); });
  server.RegisterCommand(cmdGetGameOptions, [c](CommandContext& ctx) { GetGameOptions(ctx, *c); });
  server.RegisterCommand(cmdGetMapList, [c](CommandContext& ctx) { GetMapList(ctx, *c); });
  server.RegisterCommand(cmdUpdateMaps, [c](CommandContext& ctx) { UpdateMaps(ctx, *c); });
}

}  // namespace rp
