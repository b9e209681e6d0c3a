#pragma once
// Starting the game and making it join a server: the values written into the game's
// configuration, the network stub's configuration, the cheat-blocker check, the join link, and the
// join and start sequences. The window and the terminal mode run the same sequences; what differs
// (waiting while the window stays painted, minimising, the password box) comes through
// ILaunchHost and IPrompt.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "favorites/favorites_store.h"
#include "favorites/prompt.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

// --- The game's configuration -------------------------------------------------------------------
struct TJoinValues {
  std::string gamePassword;
  std::string squadPassword;
  int32_t squadColor = 0;
};
// The favorite's own passwords and colour when set, else the settings'.
TJoinValues EffectiveJoinValues(const TFavoritesSettings& settings, const TServerOverrides& server);
// A value as written into the game's configuration: control bytes and double quotes are dropped,
// so an imported password cannot add lines or end its quoted value early.
std::string ConfigSafeValue(const std::string& value);
// Step 3 of PrepareGameConfig on the lines of the file: the five join lines are rewritten where
// they exist (their first 14 characters, lower-cased and trimmed, name them); none is added.
std::vector<std::string> RewriteJoinLines(const std::vector<std::string>& lines, const TJoinValues& values);
// "no_anim=1" and "play_exit_credits=0" merged, then the join lines rewritten. Nothing happens when
// the file does not exist.
void PrepareGameConfig(const std::string& configFile, const TJoinValues& values);

// --- The network stub's configuration -----------------------------------------------------------
// "linkwire%d.ini" in the client's data folder, copied into the game's folder as linkwire.ini.
std::string StubIniName(int32_t gameIndex);
// AcpEnabled of linkwire.ini in the game's folder; 0 when the file (or the game) is missing.
int32_t ReadStubState(int32_t gameIndex);
// Writes the ini beside the client and copies it, linkwire.so and corewire.so into the game's
// folder (rows that use the stub only). Not silent: copy failures raise and the outcome is shown
// ("CB Support has been ENABLED." / "CB Support has been DISABLED."); silent: failures are ignored.
void WriteStubConfig(int32_t gameIndex, bool enabled, bool silent, const std::string& communityHost,
                     IPrompt& prompt, const std::string& programDir = {});
// The status action's caption and hint for a stub state.
struct TStubAction {
  std::string caption;
  std::string hint;
};
TStubAction StubActionFor(int32_t state);

// Asks the server's cheat-blocker module whether it requires the blocker, shows the answer and
// writes the stub configuration to match (silently). Returns the state (-1, 0, 1).
int32_t CheckCheatBlocker(TRallypointStats entry, const std::string& communityHost, IPrompt& prompt,
                          const std::string& programDir = {}, int queryPort = 0);

// --- Links --------------------------------------------------------------------------------------
// "zarn2" (row 0) ... "zarn5" (row 3); rows without a link raise "Unable to generate game link for
// this game type.".
std::string JoinLinkPrefix(int32_t gameIndex);
// prefix ":" "NK=" nk "&CK=" ck: the form sent to other users.
std::string JoinLink(int32_t gameIndex, const std::string& nk, const std::string& ck);
// "NK=%s&CK=%s&": the clipboard form.
std::string ClipboardLink(const std::string& nk, const std::string& ck);
// Sends a link to another client (TCP, 5 s send and receive time-outs, SendExact with 5 retries).
// Raises the connection or transfer error.
void SendLinkDirect(const std::string& host, int port, const std::string& link);
inline constexpr int kLinkPort = 7112;

// --- Starting and joining -----------------------------------------------------------------------
// The game's command line: install folder + executable, " /S /NOSKINS" for every row above 0.
std::string GameCommandLine(int32_t gameIndex);

// What the sequences need from the window or the terminal.
class ILaunchHost {
 public:
  virtual ~ILaunchHost() = default;
  // Waits, keeping the window painted (the terminal just sleeps).
  virtual void Wait(int milliseconds) = 0;
  virtual void Minimize() {}
  virtual bool ShiftHeld() { return false; }
  virtual void CloseChat() {}
  // The refresh timer is held for the whole sequence.
  virtual void SuspendRefresh(bool /*suspend*/) {}
  virtual void WaitCursor(bool /*on*/) {}
  // Tools: asked before (any refusal stops) and told after (all must agree for the client to close).
  virtual bool ToolsBeforeJoin(const std::string& /*nk*/) { return true; }
  virtual bool ToolsAfterJoin(const std::string& /*nk*/) { return true; }
  virtual bool ToolsBeforeStart() { return true; }
  virtual bool ToolsAfterStart() { return true; }
};

struct TJoinRequest {
  int32_t gameIndex = 0;
  std::string favoritesPath;  // the store's file
  std::string list;
  std::string nk;
  std::string ck;
  std::string address;
  std::string caption;
  int32_t rid = 0;
  bool passwordProtected = false;
  std::string communityHost;
  std::string joinUrlPrefix;  // row 3: the service's join address the pages lead to
  int cheatBlockerPort = 0;   // 0: the standard port
};

enum class TLaunchOutcome { Cancelled, Done, DoneCloseClient };

// The join: cheat-blocker check, the password question, the configuration and pages, the game
// started and its keys typed into the foreground window, then the start page of the list.
TLaunchOutcome JoinServer(const TJoinRequest& request, TFavoritesStore& store, ILaunchHost& host, IPrompt& prompt);
// Start the game: the stub as the status action says, the configuration, the cache cleared, the
// game started with no join.
TLaunchOutcome StartGame(int32_t gameIndex, TFavoritesStore& store, const std::string& communityHost,
                         ILaunchHost& host, IPrompt& prompt);
// Make Startup: the game's pages anew and a start page showing the list.
void MakeStartup(int32_t gameIndex, const std::string& list, const std::string& favoritesDir,
                 const std::string& joinUrlPrefix = {});

// The failure texts of the sequences.
inline constexpr const char* kUnableToExecute = "Unable to execute Stormline2.";
inline constexpr const char* kBlankPassword = "Blank password provided. Cannot join game.";
inline constexpr const char* kNoGameLink = "Unable to generate game link for this game type.";
inline constexpr int kInputIdleTimeoutMs = 20000;

}  // namespace rp
