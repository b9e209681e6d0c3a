#pragma once
// Starting a game server with a fresh set of options, the game's current options, and the server
// switches ("xdb..." options) that travel with them for commandpost and the network stub.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commandpost/game_control.h"

namespace rp {

using GameOption = std::pair<std::string, std::string>;  // name, value

inline constexpr const char* msgNoGameBinary = "Unable to find game binary.";
inline constexpr const char* msgGameBinaryMissing = "Game binary does not exist.";
inline constexpr const char* msgNoGameConfig = "Unable to locate game configuration file.";
inline constexpr const char* msgNoGameOptions = "Unable to locate any game options to return.";
inline constexpr const char* msgForcedException = "Forced exception.";
inline constexpr const char* kMapMonitorTitle = "Zarn2 Multiplayer Map Monitor";
inline constexpr int32_t kDefaultStartIdleWaitMs = 60000;
// A start or map update announces at most this many records; more closes the connection.
inline constexpr int32_t kMaxAnnouncedRecords = 4096;

// The game's executable from App Paths, read afresh on every call; none when the key is missing.
// Throws EGameControl "Invalid game mode." for a mode outside 0-3.
std::optional<std::string> GameExecutable(int32_t mode);
// The mission archive of the installed game (see MissionArchivePath); fails with "Unable to find
// game binary." when the game is not installed.
std::string GameMissionArchive(int32_t mode);
// The default start keys of a mode ("AMHOH", "MHH", "MHH", "MH").
std::string DefaultStartKeys(int32_t mode);
// True for option names whose values are secrets (they hold "password"); their values are logged
// as "*****".
bool IsSecretOption(const std::string& name);
// "name=value" for the log, the value hidden for secret options.
std::string OptionLogText(const GameOption& option);
// Why an option may not reach the configuration file (empty name, "=" or control characters in
// the name, control characters in the value); empty when it may.
std::string OptionProblem(const GameOption& option);
// The configuration's "game_res" value as the web start reads it: the first line that holds "="
// and contains "game_res", the trimmed text after the first "=", as an integer (0 when none).
int32_t GameResolutionSetting(const std::string& configText);

class GameStarter {
 public:
  explicit GameStarter(GameControl& control) : control_(control) {}

  // The options of the game's configuration file for an administrator, with the server switches
  // (see cmdGetGameOptions). Throws EGameControl with the failure texts.
  std::vector<GameOption> GameOptions(int32_t mode);

  // Applies and removes the server switches ("xdb..." names, compared with case).
  void ApplyServerSwitches(int32_t mode, const std::string& installDir, std::vector<GameOption>& options,
                           const GameLog& log);
  // Drops the options that may not reach the file (logged), then merges the rest into the game's
  // configuration file.
  void WriteOptions(const std::string& configFile, const std::vector<GameOption>& options, const GameLog& log);

  // The start through the command protocol: from the executable's check on (the caller has
  // logged "Start Serving: " and read the options). `target` becomes the game's window.
  void StartServing(int32_t mode, const std::string& executable, std::vector<GameOption> options, HWND& target,
                    const GameLog& log);
  // The start through the web interface (no server switches; commandpost's own window `ownWindow`
  // is brought to the front first; keys through the foreground; the mouse click for game 3).
  void StartServingForWeb(int32_t mode, const std::vector<GameOption>& options, HWND ownWindow, const GameLog& log);

  // Whether the map monitor's window exists.
  bool MapMonitorRunning();

 private:
  // Starts the executable with the switches and waits (bounded) for its window; fails with
  // "Unable to locate a running game server." when none appears (the process runs on).
  HWND LaunchAndFindWindow(const std::string& executable, const std::string& switches, bool moveCursor,
                           const GameLog& log);
  int32_t StartIdleWait();
  GameControl& control_;
};

}  // namespace rp
