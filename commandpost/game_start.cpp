/*
 * Finds the installed game through the registry, reads and rewrites its configuration options, and
 * launches the game server and drives its start. GameOptions reads the configuration, drops
 * client-side settings and any "xdb" names, and appends server switches derived from commandpost's
 * own ini and the network stub's settings file. StartServing applies and then removes those
 * switches (ApplyServerSwitches), merges the remaining options into the configuration
 * (WriteOptions), launches the game and waits for its window (LaunchAndFindWindow), then types the
 * mode's start keys into that window. StartServingForWeb takes the same path without the switches
 * and types its keys with no target window.
 */
#include "commandpost/game_start.h"

#include "commandpost/game_maps.h"

#include <algorithm>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

namespace {

// Compared with the lower-cased option name, so every entry must stay lower case; matching options
// are left out of GameOptions.
const char* const kClientSideOptions[] = {
    "video_type", "game_res", "no_anim", "window_size", "music_volume", "gamma", "turbo", "crosshairs", "showgun",
    "picinpic", "mp_gameport", "mp_vonport", "mp_usealtnwport", "login_password", "phone_number",
    "internet_address", "mp_service", "com_port", "baud_rate", "team_req", "gpsicon", "sp_wind", "showtags",
    "contest", "flagreturntime", "map_infrared", "map_iff", "map_awac", "preempt_pff", "whichbrowser",
    "mp_verbose", "squad_password", "country"};

// rfind from position 0 only tests the start, so "xdb_auto_rules" matches and "my_xdb" does not;
// the test is with case.
bool IsServerSwitch(const std::string& name) { return name.rfind("xdb", 0) == 0; }

bool HasControl(const std::string& s) {
  // The cast keeps bytes 128-255 from reading as negative and counting as control characters; only
  // bytes below 32 and 127 count.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// The network stub's settings file in the install folder, its name matched without case.
std::string LinkwireIniPath(const std::string& installDir) {
  // The error-code overload turns a missing or unreadable folder into an empty loop, falling
  // through to the default name.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(installDir, ec))
    if (platform::SameText(e.path().filename().string(), "linkwire.ini")) return e.path().string();
  return platform::IncludeTrailingDelimiter(installDir) + "linkwire.ini";
}

std::string ConfigFileOf(int32_t mode, const std::string& executable) {
  // The configuration file sits beside the executable under the name from the mode's GameRow.
  return platform::IncludeTrailingDelimiter(platform::DirectoryOf(executable)) + GameRow(mode).configFile.str();
}

}  // namespace

std::optional<std::string> GameExecutable(int32_t mode) {
  // The mode is checked before the registry is touched, so an invalid mode throws instead of
  // returning none.
  if (!IsValidGameMode(mode)) throw EGameControl(msgInvalidGameMode);
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.OpenKeyReadOnly(std::string(kAppPathsKey) + GameAppPathName(mode))) return std::nullopt;
  std::string exe;
  try {
    // A failed read counts like a missing key, and a path that is only blanks counts as not
    // installed.
    exe = platform::Trim(reg.ReadString(""));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (exe.empty()) return std::nullopt;
  return exe;
}

std::string GameMissionArchive(int32_t mode) {
  auto exe = GameExecutable(mode);
  // A missing installation becomes msgNoGameBinary here; an invalid mode has already thrown inside
  // GameExecutable.
  if (!exe) throw EGameControl(msgNoGameBinary);
  return MissionArchivePath(mode, *exe);
}

std::string DefaultStartKeys(int32_t mode) {
  static const char* const keys[kGameModeCount] = {"AMHOH", "MHH", "MHH", "MH"};
  // The array is indexed only after IsValidGameMode, and an invalid mode gives an empty string.
  return IsValidGameMode(mode) ? keys[mode] : "";
}

// Lower-cased first, so "Login_PASSWORD" counts as secret.
bool IsSecretOption(const std::string& name) { return platform::LowerCase(name).find("password") != std::string::npos; }

std::string OptionLogText(const GameOption& option) {
  return option.first + "=" + (IsSecretOption(option.first) ? std::string("*****") : option.second);
}

std::string OptionProblem(const GameOption& option) {
  const auto& [name, value] = option;
  // Checks run in order and the first failure is returned; a name of only blanks counts as empty.
  if (platform::Trim(name).empty()) return "an empty name";
  if (name.find('=') != std::string::npos) return "\"=\" in the name";
  if (HasControl(name)) return "control characters in the name";
  if (HasControl(value)) return "control characters in the value";
  return "";
}

int32_t GameResolutionSetting(const std::string& configText) {
  for (const auto& line : platform::SplitLines(configText)) {
    // "game_res" may appear anywhere in the line, and only the first matching line is read;
    // "game_res = 6" gives 6, non-numeric text gives 0.
    if (line.find('=') == std::string::npos || line.find("game_res") == std::string::npos) continue;
    std::string value = platform::Trim(line.substr(line.find('=') + 1));
    return platform::StrToIntDef(value, 0);
  }
  return 0;
}

int32_t GameStarter::StartIdleWait() {
  int32_t v = platform::IniFile(control_.Post().IniPath()).ReadInteger("Config", "StartIdleWait", kDefaultStartIdleWaitMs);
  // Only negative values fall back; 0 is kept, which skips the map monitor wait entirely and stops
  // the game wait after one step.
  return v < 0 ? kDefaultStartIdleWaitMs : v;
}

bool GameStarter::MapMonitorRunning() {
  for (const auto& w : control_.Desk().EnumWindows())
    if (platform::SameText(w.title, kMapMonitorTitle)) return true;
  return false;
}

std::vector<GameOption> GameStarter::GameOptions(int32_t mode) {
  auto exe = GameExecutable(mode);
  std::string config = exe ? ConfigFileOf(mode, *exe) : "";
  // Without an executable config stays empty, so this throw comes before *exe is used below.
  if (config.empty() || !platform::FileExists(config)) throw EGameControl(msgNoGameConfig);
  std::vector<GameOption> out;
  for (const auto& raw : platform::SplitLines(platform::ReadFileBytes(config))) {
    std::string line = platform::Trim(raw);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Name and value are trimmed, so "a = b" becomes ("a", "b"); lines without "=" were skipped
    // above.
    GameOption o{platform::Trim(line.substr(0, eq)), platform::Trim(line.substr(eq + 1))};
    std::string lower = platform::LowerCase(o.first);
    // Any "xdb" line already in the file is dropped so only the switches computed below are
    // returned.
    if (IsServerSwitch(lower)) continue;
    if (std::find(std::begin(kClientSideOptions), std::end(kClientSideOptions), lower) != std::end(kClientSideOptions))
      continue;
    out.push_back(o);
  }
  platform::IniFile ini(control_.Post().IniPath());
  std::string mapMonitor = ini.ReadString("Config", "zarn2mapmon", "");
  bool monitorRunning = MapMonitorRunning();
  // The map monitor reads "1" only in mode 0, with a monitor configured and its window present.
  out.emplace_back("xdb_map_monitor", mapMonitor.empty() || mode != 0 ? "0" : monitorRunning ? "1" : "0");
  // Auto rules is on whenever a game-cycle message is configured, whatever its text.
  out.emplace_back("xdb_auto_rules", ini.ReadString("Config", "GameCycleMessage", "").empty() ? "0" : "1");
  out.emplace_back("xdb_auto_netdelay", ini.ReadInteger("Config", "GameCycleNetDelay", 0) == 1 ? "1" : "0");
  std::string installDir = platform::DirectoryOf(*exe);
  bool cheatBlocker = platform::IniFile(LinkwireIniPath(installDir)).ReadInteger("Host", "AcpEnabled", 0) == 1;
  out.emplace_back("xdb_cheat_blocker", cheatBlocker ? "1" : "0");
  if (mode == 0) out.emplace_back("xdb_map_monitor", monitorRunning ? "1" : "0");
  return out;
}

void GameStarter::ApplyServerSwitches(int32_t mode, const std::string& installDir, std::vector<GameOption>& options,
                                      const GameLog& log) {
  CommandPost& post = control_.Post();
  for (const auto& [name, value] : options) {
    // Only the exact value "1" switches on; "true" or " 1" count as off.
    bool on = value == "1";
    if (name == "xdb_map_monitor") {
      std::string monitor = platform::IniFile(post.IniPath()).ReadString("Config", "zarn2mapmon", "");
      // A switched-off monitor, a mode other than 0 or no configured monitor all lead to the else
      // branch, which asks every monitor window's thread to quit.
      if (on && mode == 0 && !monitor.empty()) {
        // A monitor whose window already exists is not started again.
        if (!MapMonitorRunning()) {
          // A map monitor that cannot start is logged; the game server still starts.
          try {
            auto process = control_.Desk().StartProcess({monitor}, platform::DirectoryOf(monitor));
            int32_t limit = StartIdleWait();
            // Waits in kStartIdleStep slices up to StartIdleWait and stops early on any result
            // other than Timeout.
            for (int32_t waited = 0; waited < limit; waited += game_wait::kStartIdleStep)
              if (process->WaitForInputIdle(game_wait::kStartIdleStep) != platform::WaitResult::Timeout) break;
          } catch (const platform::ProcessError& e) {
            if (log) log("ERROR: map monitor " + monitor + ": " + e.what());
          }
        }
      } else {
        for (const auto& w : control_.Desk().EnumWindows())
          if (platform::SameText(w.title, kMapMonitorTitle)) control_.Desk().PostThreadMessage(w.threadId, platform::WM_QUIT, 0, 0);
      }
    } else if (name == "xdb_auto_rules") {
      // The config mutex is held only for the write to commandpost's own ini; the cheat blocker
      // write below goes to the stub's file without it.
      std::lock_guard lock(post.ConfigMutex());
      platform::IniFile(post.IniPath()).WriteString("Config", "GameCycleMessage", on ? "Rules" : "");
    } else if (name == "xdb_auto_netdelay") {
      std::lock_guard lock(post.ConfigMutex());
      platform::IniFile(post.IniPath()).WriteInteger("Config", "GameCycleNetDelay", on ? 1 : 0);
    } else if (name == "xdb_cheat_blocker") {
      platform::IniFile(LinkwireIniPath(installDir)).WriteInteger("Host", "AcpEnabled", on ? 1 : 0);
    }
  }
  // Removes every "xdb" option, including unrecognised ones, so none reaches the game's
  // configuration.
  std::erase_if(options, [](const GameOption& o) { return IsServerSwitch(o.first); });
}

void GameStarter::WriteOptions(const std::string& configFile, const std::vector<GameOption>& options,
                               const GameLog& log) {
  std::vector<std::string> lines;
  for (const auto& o : options) {
    std::string problem = OptionProblem(o);
    // A rejected option is logged with its value masked when secret, and the remaining options are
    // still written.
    if (!problem.empty()) {
      if (log) log("Option left out (" + problem + "): " + OptionLogText(o));
      continue;
    }
    lines.push_back(o.first + "=" + o.second);
  }
  MergeConfigLines(configFile, lines);
}

HWND GameStarter::LaunchAndFindWindow(const std::string& executable, const std::string& switches, bool moveCursor,
                                      const GameLog& log) {
  std::vector<std::string> args{executable};
  for (const auto& s : platform::SplitCommandLine(switches)) args.push_back(s);
  std::unique_ptr<IGameProcess> process;
  try {
    process = control_.Desk().StartProcess(args, platform::DirectoryOf(executable));
  } catch (const platform::ProcessError& e) {
    // A start failure becomes EGameControl carrying the platform's numeric error code.
    throw EGameControl("Unable to execute: " + std::to_string(e.Code()));
  }
  IGameDesk& desk = control_.Desk();
  HWND found = 0;
  // Records the first window of the process's main thread with the game's class; once found,
  // further calls return at once, so the cursor moves only once.
  auto look = [&] {
    if (found) return;
    for (const auto& w : desk.EnumWindows())
      if (w.threadId == process->MainThreadId() && w.className == kGameWindowClass) {
        found = w.handle;
        if (moveCursor) {
          auto [width, height] = desk.ScreenSize();
          // Centres the cursor, e.g. (960, 540) on a 1920 by 1080 screen, then posts WM_NULL to
          // the game window.
          desk.SetCursorPos(width / 2, height / 2);
          desk.PostMessage(found, platform::WM_NULL, 0, 0);
        }
        return;
      }
  };
  // The idle wait is bounded ([Config] StartIdleWait), and the window is looked for after it too:
  // a quick game is idle at the first step.
  const int32_t limit = StartIdleWait();
  // Failed means the process ended; Ready ends the wait. With a 500 ms step and a 1200 ms limit,
  // waits run at 0, 500 and 1000, and 1000 + 500 >= 1200 ends the loop.
  for (int32_t waited = 0;; waited += game_wait::kStartIdleStep) {
    auto r = process->WaitForInputIdle(game_wait::kStartIdleStep);
    if (r == platform::WaitResult::Failed) throw EGameControl("The game server ended during its start.");
    if (r == platform::WaitResult::Ready) break;
    look();
    if (waited + game_wait::kStartIdleStep >= limit) {
      if (log) log("The game server was not idle after " + std::to_string(limit) + " ms.");
      break;
    }
  }
  // Also catches the window when the loop ended on Ready without an earlier look.
  look();
  if (!found) throw EGameControl(msgNoGameServer);
  return found;
}

void GameStarter::StartServing(int32_t mode, const std::string& executable, std::vector<GameOption> options,
                               HWND& target, const GameLog& log) {
  CommandPost& post = control_.Post();
  std::string installDir = platform::DirectoryOf(executable);
  // Switches are applied and stripped first, so the configuration receives only game options.
  ApplyServerSwitches(mode, installDir, options, log);
  WriteOptions(ConfigFileOf(mode, executable), options, log);
  platform::IniFile ini(post.IniPath());
  // DebugLevel above 1 throws after the options were written but before the game is launched.
  if (ini.ReadInteger("Config", "DebugLevel", 0) > 1) throw EGameControl(msgForcedException);
  std::string skins = platform::Trim(ini.ReadString("Config", "Skins", ""));
  // Skins are kept when the setting starts with 1, T, t, Y or y; "yes" keeps them, while "no" or
  // an empty setting adds /NOSKINS for modes above 0.
  bool keepSkins = !skins.empty() && std::string("1TtYy").find(skins[0]) != std::string::npos;
  std::string switches = " /S";
  if (mode > 0 && !keepSkins) switches += " /NOSKINS";
  if (log) log("Starting Game: " + std::to_string(mode));
  target = LaunchAndFindWindow(executable, switches, true, log);
  if (mode > 1) control_.Wait(game_wait::kLateGameStart);
  int32_t defaultWait = post.DefaultWait();
  // Waits one and a half default waits, e.g. 1500 ms for 1000.
  control_.Desk().Sleep(defaultWait + defaultWait / 2);
  // Keys from "Start.<mode>", e.g. "Start.2", or the mode's defaults; each character is typed
  // separately with a pause after it.
  std::string keys = platform::Trim(ini.ReadString("Config", "Start." + std::to_string(mode), ""));
  if (keys.empty()) keys = DefaultStartKeys(mode);
  for (char c : keys) {
    control_.TypeKeys(std::string(1, c), target);
    control_.Desk().Sleep(defaultWait + control_.Scaled(game_wait::kAfterStartKey));
  }
}

void GameStarter::StartServingForWeb(int32_t mode, const std::vector<GameOption>& options, HWND ownWindow,
                                     const GameLog& log) {
  CommandPost& post = control_.Post();
  auto exe = GameExecutable(mode);
  if (!exe) throw EGameControl(msgNoGameBinary);
  // The web start also checks that the executable file exists before touching any window or file.
  if (!platform::FileExists(*exe)) throw EGameControl(msgGameBinaryMissing);
  if (ownWindow) control_.Desk().SetForegroundWindow(ownWindow);
  std::string config = ConfigFileOf(mode, *exe);
  WriteOptions(config, options, log);
  platform::IniFile ini(post.IniPath());
  std::string switches = " /S";
  std::string skins = platform::Trim(ini.ReadString("Config", "Skins", ""));
  bool keepSkins = !skins.empty() && std::string("1TtYy").find(skins[0]) != std::string::npos;
  if (mode == 1 && !keepSkins) switches += " /NOSKINS";
  if (log) log("Starting Game: " + std::to_string(mode));
  // The found window is not kept; the keys below go out with a target of 0.
  LaunchAndFindWindow(*exe, switches, false, log);
  if (mode > 1) control_.Wait(game_wait::kWebLateGameStart);
  int32_t defaultWait = post.DefaultWait();
  control_.Desk().Sleep(defaultWait + defaultWait / 2);
  std::string keys = platform::Trim(ini.ReadString("Config", "Start." + std::to_string(mode), ""));
  if (keys.empty()) keys = DefaultStartKeys(mode);
  for (char c : keys) {
    control_.TypeKeys(std::string(1, c), 0);
    control_.Desk().Sleep(defaultWait + control_.Scaled(game_wait::kAfterStartKey));
  }
  if (mode == 3) {
    // A missing configuration counts as resolution 0, which takes the (0, 0) click position.
    int32_t res = platform::FileExists(config) ? GameResolutionSetting(platform::ReadFileBytes(config)) : 0;
    if (res == 6) control_.Desk().SetCursorPos(840, 380);
    else control_.Desk().SetCursorPos(0, 0);
    control_.Desk().MouseLeftButton(true);
    control_.Wait(game_wait::kMouseButton);
    control_.Desk().MouseLeftButton(false);
    control_.TypeKeys("S", 0);
  }
}

}  // namespace rp
