#pragma once
// The Tools menu: voice tools found through App Paths, the suite's own programs, user tools of the
// favorites file and plug-in tools; macros of commands and parameters; what a tool click does.
#include <cstdint>
#include <string>
#include <vector>

namespace rp {

class TToolRegistry;

struct TToolInfo {
  std::string key, title, command, directory, parameters;
};

// Texts of the tools.
inline constexpr const char* kUnableToLoadToolConfiguration = "Unable to load tool configuration.";
inline constexpr const char* kNeedCommunity = "You need to be connected to Rallypoint World.";
inline constexpr const char* kNeedTitle = "You need to provide a title.";
inline constexpr const char* kNeedProgram = "You need to provide a file name or URL.";

struct TVoiceTool {
  const char* exeName;
  const char* caption;
};
inline constexpr TVoiceTool kVoiceTools[] = {
    {"battleclient.exe", "BattleCom"}, {"shadowserver.exe", "BattleCom Server"}, {"roger.exe", "Roger Wilco"}};

// One entry of the Tools menu.
struct TToolMenuItem {
  enum Kind { Voice, BuiltIn, User, Plugin, Separator, Edit } kind = Separator;
  std::string caption;  // "&&" stands for one "&" as in a menu caption
  TToolInfo tool;       // the plug-in tool's key for Plugin
  std::string hint;
};

// The menu in its order; `clientDir` ends with '/'. Throws "Unable to load tool configuration."
// when the favorites file cannot be loaded.
std::vector<TToolMenuItem> BuildToolsMenu(int32_t gameIndex, const std::string& favoritesPath,
                                          const std::string& clientDir, const TToolRegistry& registry);

// The values of the macros for the selected favorite (all empty without one).
struct TMacroValues {
  std::string nk, ck, ip, port;
  int32_t gameIndex = 0;
  std::string gameDir;       // ZARNF: the game's install folder (full path; no short names here)
  std::string clientDir;     // FF
  std::string favoritesFile; // FX: the favorites file (full path)
};
class TRallypointStats;
// The macro values for a favorite (nullptr: none selected).
TMacroValues MacroValuesFor(int32_t gameIndex, const TRallypointStats* server, const std::string& clientDir,
                            const std::string& favoritesFile);
// "$(NAME)" replaced by its value in one pass from left to right; values are not expanded again,
// and a name without ")" runs to the end of the text.
std::string ExpandMacros(const std::string& text, const TMacroValues& values);

// The user tools of a favorites file (its `tools` element); "Unable to load tool configuration."
std::vector<TToolInfo> ReadUserTools(const std::string& favoritesPath);
// Writes the whole list back (old `tool` elements removed), creating `tools` when missing.
void WriteUserTools(const std::string& favoritesPath, const std::vector<TToolInfo>& tools);
// A new tool key: a GUID in registry text form.
std::string NewToolKey();
// The tool editor's OK check: empty when fine, else the text to show.
std::string CheckToolEntry(const TToolInfo& tool);

// What starting a tool comes to; the caller (window or terminal) does the rest.
struct TToolAction {
  enum Kind { SquadEditor, NeedCommunity, ManageCommandPost, Browser, Shell, Program } kind = Program;
  std::string target;                // Browser/Shell: the address; Program: the program file
  std::vector<std::string> args;     // Program: parameters split by the Windows rules
  std::string directory;             // Program: where it runs (empty: the current folder)
  bool startCommandPost = false;     // ManageCommandPost: no "OPX" window yet
};
// communityUserId/sessionId: the community login (< 1: none).
TToolAction PlanToolStart(const TToolInfo& tool, const TMacroValues& values, int32_t communityUserId,
                          int32_t communitySessionId, const std::string& clientDir);
// Runs a Shell or Program action; throws the system's error text when it cannot be started.
void RunToolAction(const TToolAction& action);

}  // namespace rp
