/*
 * Runs the game's join and start sequences and the steps they share. Passwords and colour are
 * chosen from the favorites settings and a server's overrides, cleaned, and written into the
 * game's configuration file. The network stub's ini and libraries are copied into the game's
 * folder to match a cheat-blocker answer. JoinServer goes through the cheat-blocker check, the
 * optional password question, the configuration and pages, then starts the game and types the
 * keystrokes. StartGame does the same with no server. While a TSequenceGuard lives, it holds the
 * wait cursor and suspends refresh, and it releases both on every exit, exceptions included.
 */
#include "favorites/game_launch.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/library.h"
#include "platform/net.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sendkeys.h"
#include "platform/text.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/unitSocketTools.h"
#include "shared/unitStubFiles.h"
#include "shared/unitZarn2PageBuilder.h"

namespace rp {

using platform::Trim;

// --- The game's configuration -------------------------------------------------------------------

TJoinValues EffectiveJoinValues(const TFavoritesSettings& settings, const TServerOverrides& server) {
  TJoinValues v;
  // An empty server password counts as unset, so the settings' password is used; a server cannot
  // force a blank password over a non-empty setting.
  v.gamePassword = server.gamePassword.empty() ? settings.gamePassword : server.gamePassword;
  v.squadPassword = server.squadPassword.empty() ? settings.squadPassword : server.squadPassword;
  // Colour uses -1, not emptiness, as unset, so a server colour of 0 (Any) still wins: server 0
  // with settings 3 gives 0.
  v.squadColor = server.squadColor >= 0 ? server.squadColor : settings.squadColor;
  return v;
}

std::string ConfigSafeValue(const std::string& value) {
  // Bytes from 0x20 upward pass except DEL and the double quote. The test is on unsigned char, so
  // bytes of 0x80 and above (UTF-8 text) survive, while tab, CR and LF are dropped.
  std::string out;
  for (char c : value)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '"') out += c;
  return out;
}

std::vector<std::string> RewriteJoinLines(const std::vector<std::string>& lines, const TJoinValues& v) {
  std::vector<std::string> out = lines;
  // Both passwords are cleaned once before the loop; the colour is written as a number and needs
  // no cleaning.
  const std::string game = ConfigSafeValue(v.gamePassword), squad = ConfigSafeValue(v.squadPassword);
  for (std::string& line : out) {
    // The name must stand alone in the first 14 characters once trimmed. "team_req        = 1"
    // gives "team_req" and is rewritten, but "team_req=1" gives "team_req=1" and is left as it is.
    std::string key = Trim(platform::LowerCase(line.substr(0, 14)));
    if (key == "game_password")
      line = "game_password   = \"" + game + "\"";
    else if (key == "login_password")
      line = "login_password  = \"" + game + "\"";
    else if (key == "squad_password")
      line = "squad_password  = \"" + squad + "\"";
    else if (key == "team_req")
      line = "team_req        = " + std::to_string(v.squadColor);
    else if (key == "player_index")
      line = "player_index    = 0";
  }
  return out;
}

void PrepareGameConfig(const std::string& configFile, const TJoinValues& values) {
  // A missing file stays missing; no configuration is created.
  if (!platform::FileExists(configFile)) return;
  // The fixed settings are merged first and the file is read back afterwards, so the rewrite works
  // on the merged lines and the final write keeps both changes.
  MergeConfigLines(configFile, {"no_anim=1", "play_exit_credits=0"});
  std::vector<std::string> lines = platform::SplitLines(platform::ReadFileBytes(configFile));
  // Lines are joined with CR LF whatever line ends the file had before.
  platform::WriteFileAtomic(configFile, platform::JoinLinesCrLf(RewriteJoinLines(lines, values)));
}

// --- The network stub's configuration -----------------------------------------------------------

std::string StubIniName(int32_t gameIndex) { return "linkwire" + std::to_string(gameIndex) + ".ini"; }

int32_t ReadStubState(int32_t gameIndex) {
  std::string dir;
  try {
    // A game that is not installed reports state 0, the same as a missing ini or an unset key.
    dir = GameInstallDir(gameIndex);
  } catch (const EZarn2NotInstalled&) {
    return 0;
  }
  std::string ini = dir + "linkwire.ini";
  if (!platform::FileExists(ini)) return 0;
  return platform::IniFile(ini).ReadInteger("Host", "AcpEnabled", 0);
}

namespace {

// Copies a file over the target whole, clearing a read-only target first.
void CopyOver(const std::string& from, const std::string& to) {
  struct stat st{};
  // When stat fails (no target yet), the chmod is skipped; otherwise only the owner-write bit is
  // added and the other mode bits are kept.
  if (::stat(to.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(to.c_str(), st.st_mode | S_IWUSR);
  std::string bytes = platform::ReadFileBytes(from);
  // The target is written atomically with mode 0755 whatever the source's mode, the ini included.
  platform::WriteFileAtomic(to, bytes, 0755);
}

}  // namespace

namespace {

// The stub's libraries (file names as installed): in the given folder, else where the suite's
// libraries are installed.
std::string StubLibrary(const std::string& programDir, const std::string& file) {
  // A given folder wins even when the file is absent there. Otherwise FindStubFile's result is
  // used, or the executable's folder when it finds nothing.
  if (!programDir.empty()) return platform::IncludeTrailingDelimiter(programDir) + file;
  std::string found = FindStubFile(file);
  return found.empty() ? platform::ExecutableDir() + "/" + file : found;
}

}  // namespace

void WriteStubConfig(int32_t gameIndex, bool enabled, bool silent, const std::string& communityHost,
                     IPrompt& prompt, const std::string& programDir) {
  // Rows without the stub return before anything is written, and no message is shown even when not
  // silent.
  if (!GameRow(gameIndex).usesStub) return;
  std::string here = programDir.empty() ? platform::DataFolder() : platform::IncludeTrailingDelimiter(programDir);
  try {
    std::string ini = here + StubIniName(gameIndex);
    platform::IniFile file(ini);
    file.WriteString("Host", "Server", communityHost);
    file.WriteInteger("Host", "AcpEnabled", enabled ? 1 : 0);
    std::string dir = GameInstallDir(gameIndex);
    // The ini is copied only after both values are written; a game that is not installed raises
    // here.
    CopyOver(ini, dir + "linkwire.ini");
    // A Windows game under Wine loads the Windows builds, a native game the .so files.
    const bool windowsGame = IsWindowsGame(dir, GameExeName(gameIndex));
    for (const char* name : {"linkwire.dll", "corewire.dll"}) {
      // The Windows names are passed in; StubFileName picks the file to copy from windowsGame.
      const std::string file = StubFileName(name, windowsGame);
      CopyOver(StubLibrary(programDir, file), dir + file);
    }
  } catch (const std::exception&) {
    if (!silent) throw;
    return;
  }
  if (!silent) prompt.ShowMessage(enabled ? "CB Support has been ENABLED." : "CB Support has been DISABLED.");
}

TStubAction StubActionFor(int32_t state) {
  // Only state 1 counts as enabled; 0, -1 and every other value give the disabled caption.
  if (state == 1) return {"CB: ENABLED", "Disables the Zarn World cheat blocker support"};
  return {"CB: DISABLED", "Enables the Zarn World cheat blocker support"};
}

int32_t CheckCheatBlocker(TRallypointStats entry, const std::string& communityHost, IPrompt& prompt,
                          const std::string& programDir, int queryPort) {
  // entry is a copy, so -1 marks "no answer" without touching the caller's entry; a query that
  // sets nothing ends in the default branch.
  entry.cbState = -1;
  // A port of 0 or below falls back to kCheatBlockerPort.
  QueryCheatBlocker(entry, queryPort > 0 ? queryPort : kCheatBlockerPort);
  switch (entry.cbState) {
    case 0:
      prompt.Status("Cheat Blocker is not required");
      // The stub is written silently, so a copy failure does not interrupt the caller.
      WriteStubConfig(entry.gameIndex, false, true, communityHost, prompt, programDir);
      break;
    case 1:
      prompt.Status("Cheat Blocker is required (" + entry.cbVersion + ")");
      WriteStubConfig(entry.gameIndex, true, true, communityHost, prompt, programDir);
      break;
    default:
      prompt.Status("Unable to determine Cheat Blocker status");
      // An unknown state leaves the stub configuration as it was.
      return -1;
  }
  return entry.cbState;
}

// --- Links --------------------------------------------------------------------------------------

std::string JoinLinkPrefix(int32_t gameIndex) {
  switch (gameIndex) {
    case 0: return "zarn2";
    case 1: return "zarn3";
    case 2: return "zarn4";
    case 3: return "zarn5";
    // Negative rows and rows above 3 raise kNoGameLink.
    default: throw std::runtime_error(kNoGameLink);
  }
}

std::string JoinLink(int32_t gameIndex, const std::string& nk, const std::string& ck) {
  // Row 1 with nk "A" and ck "B" gives "zarn3:NK=A&CK=B".
  return JoinLinkPrefix(gameIndex) + ":NK=" + nk + "&CK=" + ck;
}

std::string ClipboardLink(const std::string& nk, const std::string& ck) { return "NK=" + nk + "&CK=" + ck + "&"; }

void SendLinkDirect(const std::string& host, int port, const std::string& link) {
  std::string error;
  int fd = platform::ConnectTcp(host, static_cast<uint16_t>(port), 5000, error);
  // The current errno is attached together with the text ConnectTcp returned.
  if (fd < 0) throw ESocketError("Unable to connect to " + host + ":" + std::to_string(port) + ": " + error, errno);
  try {
    SendExact(fd, link.data(), static_cast<int>(link.size()), 5);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// --- Starting and joining -----------------------------------------------------------------------

std::string GameCommandLine(int32_t gameIndex) {
  // The path is quoted so spaces in the install folder survive; row 0 gets no switches.
  std::string line = "\"" + GameInstallDir(gameIndex) + GameExeName(gameIndex) + "\"";
  if (gameIndex > 0) line += " /S /NOSKINS";
  return line;
}

namespace {

// Holds the refresh timer and the wait cursor for a sequence, whatever way it ends.
class TSequenceGuard {
 public:
  explicit TSequenceGuard(ILaunchHost& host) : host_(host) {
    host_.WaitCursor(true);
    host_.CloseChat();
    host_.SuspendRefresh(true);
  }
  // Chat is closed on entry but not reopened here.
  ~TSequenceGuard() {
    host_.SuspendRefresh(false);
    host_.WaitCursor(false);
  }

 private:
  ILaunchHost& host_;
};

platform::Process StartGameProcess(int32_t gameIndex) {
  try {
    // The game runs with its install folder as working directory. Only ProcessError becomes
    // kUnableToExecute; other exceptions pass through unchanged.
    return platform::Process::Start(GameCommandLine(gameIndex), GameInstallDir(gameIndex));
  } catch (const platform::ProcessError&) {
    throw std::runtime_error(kUnableToExecute);
  }
}

void WaitForGameIdle(const platform::Process& game) {
  // Any result other than Ready within kInputIdleTimeoutMs (20 s) stops the sequence.
  if (game.WaitForInputIdle(kInputIdleTimeoutMs) != platform::WaitResult::Ready)
    throw std::runtime_error("System Error.  Code: 1460.\r\nThis operation returned because the timeout period expired");
}

}  // namespace

void MakeStartup(int32_t gameIndex, const std::string& list, const std::string& favoritesDir,
                 const std::string& joinUrlPrefix) {
  TZarn2PageBuilder pages(gameIndex, joinUrlPrefix, favoritesDir);
  // Existing pages are cleared before the start page for the list is built.
  pages.ClearPages();
  pages.BuildStartupForList(list);
}

TLaunchOutcome JoinServer(const TJoinRequest& r, TFavoritesStore& store, ILaunchHost& host, IPrompt& prompt) {
  // Shift is read at the very start; holding it then keeps the client open at the end.
  const bool shift = host.ShiftHeld();
  const std::string favoritesDir = platform::DirectoryOf(store.Path());
  TRallypointStats entry;
  entry.nk = r.nk;
  entry.address = r.address;
  entry.ck = r.ck;
  entry.rid = r.rid;
  entry.alternateName = r.caption;
  entry.gameIndex = r.gameIndex;
  // The returned state is ignored, so an unknown cheat-blocker answer still lets the join go on.
  // The empty programDir puts the stub ini in the data folder.
  CheckCheatBlocker(entry, r.communityHost, prompt, {}, r.cheatBlockerPort);

  if (r.passwordProtected) {
    TFavoritesSettings settings = store.ReadSettings();
    TServerOverrides own = store.ReadServerOverrides(r.list, r.nk);
    std::string answer = own.gamePassword.empty() ? settings.gamePassword : own.gamePassword;
    if (!prompt.InputQuery("Password Game", "Please enter game password:", answer)) return TLaunchOutcome::Cancelled;
    // A whitespace-only answer counts as blank and cancels like the question itself.
    if (Trim(answer).empty()) {
      prompt.ShowMessage(kBlankPassword);
      return TLaunchOutcome::Cancelled;
    }
    // The answer becomes the global game password. EffectiveJoinValues below still prefers a
    // non-empty server password, so a server with its own password joins with that one.
    store.WriteSetting("game-password", answer);
  }

  TSequenceGuard guard(host);
  // The guard is made after the question, so the cursor stays normal while the user answers. A
  // refusal cancels before the game's configuration is touched.
  if (!host.ToolsBeforeJoin(r.nk)) return TLaunchOutcome::Cancelled;

  PrepareGameConfig(GameConfigFilePath(r.gameIndex),
                    EffectiveJoinValues(store.ReadSettings(), store.ReadServerOverrides(r.list, r.nk)));
  TZarn2PageBuilder(r.gameIndex, r.joinUrlPrefix, favoritesDir).BuildStartupForServer(r.list, r.nk);

  TFavoritesSettings settings = store.ReadSettings();
  {
    platform::Process game = StartGameProcess(r.gameIndex);
    WaitForGameIdle(game);
    host.Minimize();
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
    // Delays in the settings are seconds: a joinStartDelay of 3 waits 3000 ms.
    host.Wait(settings.joinStartDelay * 1000);
    platform::Desktop& desktop = platform::Desktop::Default();
    // Each key goes to whichever window is in front now, as a typist's would.
    for (char c : settings.joinKeystrokes) {
      platform::TypeText(desktop, desktop.GetForegroundWindow(), std::string(1, c));
      host.Wait(settings.joinKeyDelay * 1000);
    }
    // kGameDuskrotor builds the start page while the game is still open; every other row builds it
    // after the block ends.
    if (r.gameIndex == kGameDuskrotor) MakeStartup(r.gameIndex, r.list, favoritesDir, r.joinUrlPrefix);
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Normal);
    // The close delay is waited in 500 ms slices, so 2 seconds gives four waits of 500 ms.
    for (int left = settings.joinCloseDelay * 1000; left > 0; left -= 500) host.Wait(left < 500 ? left : 500);
    game.Close();
  }
  if (r.gameIndex != kGameDuskrotor) MakeStartup(r.gameIndex, r.list, favoritesDir, r.joinUrlPrefix);
  // ToolsAfterJoin is called even when shift is held; the client closes only when the tools agree
  // and shift was not held.
  bool toolsAgree = host.ToolsAfterJoin(r.nk);
  return toolsAgree && !shift ? TLaunchOutcome::DoneCloseClient : TLaunchOutcome::Done;
}

TLaunchOutcome StartGame(int32_t gameIndex, TFavoritesStore& store, const std::string& communityHost,
                         ILaunchHost& host, IPrompt& prompt) {
  const bool shift = host.ShiftHeld();
  TSequenceGuard guard(host);
  // The stub is rewritten from its current state in the game's folder (1 means enabled), silently,
  // so a copy failure never stops the start.
  WriteStubConfig(gameIndex, ReadStubState(gameIndex) == 1, true, communityHost, prompt);
  if (!host.ToolsBeforeStart()) return TLaunchOutcome::Cancelled;
  // There is no server, so empty overrides (colour -1) let the settings' passwords and colour
  // apply.
  PrepareGameConfig(GameConfigFilePath(gameIndex), EffectiveJoinValues(store.ReadSettings(), TServerOverrides{}));
  ClearGameCache(gameIndex);
  platform::Process game = StartGameProcess(gameIndex);
  // There is no wait for input idle and no keystrokes; the handle is closed right after the start,
  // and ToolsAfterStart's answer is not used.
  game.Close();
  host.ToolsAfterStart();
  // With shift held it returns at once; otherwise it waits joinCloseDelay seconds in one call.
  if (shift) return TLaunchOutcome::Done;
  host.Wait(store.ReadSettings().joinCloseDelay * 1000);
  return TLaunchOutcome::DoneCloseClient;
}

}  // namespace rp
