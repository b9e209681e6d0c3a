/*
 * Handles join links. ParseLink maps a link's scheme to a link code. RunLink asks the user through
 * IUserQuestions to confirm, then starts the chat program or a separate game found through the
 * registry, or calls JoinGame, which prepares startup pages and the game's config, starts the game
 * and types keys into it. RunLink catches std::exceptions thrown by the handlers and reports them
 * as a failure, returning a TRunResult. Register and Unregister make this program the desktop's
 * handler for every scheme in kSchemes, or stop it being that handler, by writing or removing a
 * desktop entry, registry keys and mimeapps.list associations.
 */
#include "linkgate/linkgate_core.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/data_folder.h"
#include "platform/debug_output.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sendkeys.h"
#include "platform/text.h"
#include "shared/unitZarn2PageBuilder.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp::linkgate {

using platform::LowerCase;
using platform::Trim;

// --- Links --------------------------------------------------------------------------------------

TParsedLink ParseLink(const std::string& url) {
  TParsedLink p;
  size_t colon = url.find(':');
  // The scheme is the text before the first ':', trimmed and lower-cased. With no colon the whole
  // link is tried as the scheme and rest is empty.
  std::string scheme = LowerCase(Trim(url.substr(0, colon)));
  p.rest = colon == std::string::npos ? std::string() : url.substr(colon + 1);
  // If several entries match, the last one's code is kept; if none matches, the default code
  // stays.
  for (const TSchemeEntry& e : kSchemes)
    if (scheme == e.scheme) p.code = e.code;
  return p;
}

std::string ConfirmationText(TLinkCode code) {
  const char* game = nullptr;
  // Four game codes share one sentence that names their title, with two carriage returns between
  // the parts. Any code without a text gives an empty string.
  switch (code) {
    case lcZarn2: game = "Stormline 2"; break;
    case lcZarn3: game = "Stormline Ironveil"; break;
    case lcZarn4: game = "Stormline Redknife"; break;
    case lcZarn5: game = "Stormline Duskrotor"; break;
    case lcOperationFlashpoint: return "Are you sure you wish to join this Operation Flashpoint game?";
    case lcChat: return "Are you sure you wish to join Rallypoint Chat?";
    default: return {};
  }
  return std::string(game) + " Game Link\r\rAre you sure you wish to start game and join?";
}

void JoinKeys(const std::string& rest, std::string& nk, std::string& ck) {
  nk = rest;
  // "NK=ab&CK= cd" gives nk "ab" and ck "cd". Without "NK=" the whole rest up to the first '&' is
  // the nk. nk is not trimmed, but ck is.
  if (size_t at = nk.find("NK="); at != std::string::npos) nk = nk.substr(at + 3);
  nk = nk.substr(0, nk.find('&'));
  ck.clear();
  if (size_t at = rest.find("CK="); at != std::string::npos) {
    std::string c = rest.substr(at + 3);
    ck = Trim(c.substr(0, c.find('&')));
  }
}

namespace {

// Exactly one leading "//" is removed.
std::string WithoutLeadingSlashes(const std::string& text) { return text.rfind("//", 0) == 0 ? text.substr(2) : text; }

}  // namespace

std::vector<std::string> ChatArguments(const std::string& chatProgram, const std::string& rest,
                                       const std::string& userName) {
  std::string text = WithoutLeadingSlashes(rest);
  size_t slash = text.find('/');
  // "//srv/lobby" gives server "srv:7116" and channel "lobby", which become "/s:srv:7116" and
  // "/c:lobby" after the program path.
  std::string server = text.substr(0, slash);
  std::string channel = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  if (server.empty()) throw std::runtime_error("Invalid chat URL specified.");
  // The default port is added only when the server text has no port of its own.
  if (server.find(':') == std::string::npos) server += ":7116";
  std::vector<std::string> args = {chatProgram, "/s:" + server};
  if (!userName.empty()) args.push_back("/d:" + userName);
  if (!channel.empty()) args.push_back("/c:" + channel);
  return args;
}

std::vector<std::string> OfpArguments(const std::string& exe, const std::string& rest) {
  std::string text = WithoutLeadingSlashes(rest);
  // Everything from the first '/' on is dropped: "//srv:2300/x" gives host srv and port 2300,
  // while "//srv" gets port 2234.
  text = text.substr(0, text.find('/'));
  size_t colon = text.find(':');
  std::string host = text.substr(0, colon);
  std::string port = colon == std::string::npos ? "2234" : text.substr(colon + 1);
  if (host.empty()) throw std::runtime_error("Invalid OFP URL specified.");
  return {exe, "-nosplash", "-connect=" + host, "-port=" + port};
}

std::string ResponsePage(const std::string& siteUrl) {
  // siteUrl is inserted into the link's href as it is.
  return "<html><body text=\"#ce9652\" vLink=\"blue\" aLink=\"blue\" link=\"blue\" bgColor=\"#7c373c\"><div "
         "align=\"center\" style=\"font: 12pt Times New Roman\"><br><br><b>Attempting to join game...</b><br><br>If "
         "game does not start you may not have the game installed or configured.<br><br><b>Brought to you by <a "
         "href=\"" +
         siteUrl + "\">Rallypoint</a></b></div></body></html>";
}

// --- Running a link -----------------------------------------------------------------------------

std::string RallydeskDataFolder() {
  platform::DataFolderFacts f;
  f.programDir = platform::IncludeTrailingDelimiter(platform::ExecutableDir());
  f.programName = "rallydesk";
  if (const char* s = std::getenv("STATE_DIRECTORY")) f.stateDirectory = s;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  f.xdgDataHome = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.local/share";
  f.portable = platform::IsPortableFolder(f.programDir);
  return platform::ChooseDataFolder(f).folder;
}

namespace {

void Pause(int ms) {
  // A zero or negative delay skips the sleep.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TypeKey(char key) {
  platform::Desktop& desktop = platform::Desktop::Default();
  // The key goes to whichever window has focus at that moment, not to a chosen process.
  platform::TypeText(desktop, desktop.GetForegroundWindow(), std::string(1, key));
}

std::string AppPath(const std::string& exe) {
  platform::Registry r(platform::Hive::LocalMachine);
  // Reads the default value of the key named after the executable; the result is empty when the
  // key cannot be opened.
  if (!r.OpenKeyReadOnly(std::string(kAppPathsKey) + exe)) return {};
  return Trim(r.ReadString(""));
}

TRunResult JoinGame(TLinkCode code, const std::string& rest, IUserQuestions& q, const TRunOptions& o) {
  int32_t game = code;
  TZarn2PageBuilder pages(game, "", o.dataFolder);
  if (code == lcZarn5) {
    // A link carries no rid, which the service's start page needs: the join page is all we write.
    std::string nk, ck;
    JoinKeys(rest, nk, ck);
    pages.BuildJoinPage(nk, ck, 0, "");
    // For this code the game is not started.
    return TRunResult::JoinPageOnly;
  }
  // The startup page, the cache and two config lines are prepared before the game starts. Errors
  // here are not ProcessErrors, so they reach RunLink's catch.
  pages.BuildStartupFromLink(rest);
  ClearGameCache(game);
  MergeConfigLines(GameConfigFilePath(game), {"no_anim=1", "play_exit_credits=0"});
  std::string dir = GameInstallDir(game);
  TRunResult result = TRunResult::Joined;
  try {
    platform::Process process = platform::Process::Start(std::vector<std::string>{dir + GameExeName(game)}, dir);
    // Keys are typed only when the game reports it is idle within 20 s. Otherwise the game is left
    // running without keys, and the result stays Joined.
    if (process.WaitForInputIdle(20000) == platform::WaitResult::Ready) {
      // The priority is raised only for the timed key sequence and set back to Normal after it.
      platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
      Pause(o.startDelayMs);
      TypeKey('A');
      Pause(o.keyDelayMs);
      TypeKey('N');
      // lcZarn2 gets A then N; every other game code here gets A, N, A.
      if (code != lcZarn2) {
        Pause(o.keyDelayMs);
        TypeKey('A');
      }
      platform::SetCurrentThreadPriority(platform::ThreadPriority::Normal);
    }
    process.Close();
  } catch (const platform::ProcessError& e) {
    platform::DebugOutput(std::string("linkgate: ") + e.what());
    q.Failure("Unable to start " + GameTitle(game) + ": " + e.what());
    result = TRunResult::Failed;
  }
  // Runs both after a start and after a ProcessError, setting the startup page back to the
  // "Default" list.
  pages.BuildStartupForList("Default");
  return result;
}

TRunResult StartChat(const std::string& rest, IUserQuestions& q) {
  platform::Registry r(platform::Hive::LocalMachine);
  // Error (1) means the registry key is missing, and (2) means its path names no existing file.
  if (!r.OpenKeyReadOnly(std::string(kAppPathsKey) + "parley.exe")) {
    q.Error("Unable to locate Rallypoint Chat program (1).");
    return TRunResult::Failed;
  }
  std::string path = Trim(r.ReadString(""));
  if (!platform::FileExists(path)) {
    q.Error("Unable to locate Rallypoint Chat program (2).");
    return TRunResult::Failed;
  }
  // An empty user name leaves out the /d: argument.
  std::string user = platform::RegistryReadString(platform::Hive::CurrentUser, "Software\\Vtl\\zarn2fav", "Username");
  std::vector<std::string> args;
  try {
    args = ChatArguments(path, rest, user);
  } catch (const std::exception& e) {
    q.Error(e.what());
    return TRunResult::Failed;
  }
  try {
    // The process handle is closed at once; the chat program is not waited for.
    platform::Process::Start(args).Close();
  } catch (const std::exception&) {
    q.Error("Unable to start Rallypoint Chat program.");
    return TRunResult::Failed;
  }
  return TRunResult::ChatStarted;
}

TRunResult StartOfp(const std::string& rest, IUserQuestions& q) {
  // The install folder is read from the registry, with the same (1)/(2) split: no entry, or no
  // executable in it.
  std::string dir = platform::RegistryReadString(platform::Hive::LocalMachine,
                                                 "Software\\CodeMasters\\Operation Flashpoint", "MAIN");
  if (dir.empty()) {
    q.Error("Unable to locate Operation Flashpoint Game (1).");
    return TRunResult::Failed;
  }
  dir = platform::IncludeTrailingDelimiter(dir);
  std::string exe = dir + "OperationFlashpoint.exe";
  if (!platform::FileExists(exe)) {
    q.Error("Unable to locate Operation Flashpoint program (2).");
    return TRunResult::Failed;
  }
  std::vector<std::string> args;
  try {
    args = OfpArguments(exe, rest);
  } catch (const std::exception& e) {
    q.Error(e.what());
    return TRunResult::Failed;
  }
  try {
    platform::Process::Start(args, dir).Close();
  } catch (const std::exception&) {
    q.Error("Unable to start Operation Flashpoint program.");
    return TRunResult::Failed;
  }
  return TRunResult::OfpStarted;
}

}  // namespace

TRunResult RunLink(const std::string& url, IUserQuestions& q, const TRunOptions& o) {
  platform::DebugOutput("TZarn2ProtocolHandler.Start " + url);
  TParsedLink link = ParseLink(url);
  // An unknown scheme is reported without asking the user.
  if (link.code == lcUnknown) {
    q.Error(kUnknownProtocol);
    return TRunResult::Unknown;
  }
  // Nothing runs unless the user confirms. Codes without a confirmation text get an empty
  // question.
  if (!q.Confirm(kConfirmCaption, ConfirmationText(link.code))) return TRunResult::Declined;
  try {
    switch (link.code) {
      case lcChat: return StartChat(link.rest, q);
      case lcOperationFlashpoint: return StartOfp(link.rest, q);
      default: return JoinGame(link.code, link.rest, q, o);
    }
  } catch (const std::exception& e) {
    // Any std::exception thrown by a handler ends up here and becomes a Failed result after a
    // Failure message.
    platform::DebugOutput(std::string("TSpawnThread: ") + e.what());
    q.Failure(e.what());
    return TRunResult::Failed;
  }
}

// --- Registration -------------------------------------------------------------------------------

namespace {

std::string QuoteExec(const std::string& path) {
  // Inside a quoted Exec argument, \ " ` $ are escaped (and the backslash doubled once more for
  // the .desktop string rules).
  std::string out = "\"";
  // Each ", ` or $ gets two backslashes before it, and each backslash becomes four, so a$b is
  // written as "a\\$b".
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    else if (c == '\\') out += "\\\\\\";
    out += c;
  }
  return out + "\"";
}

std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, and the fallback is $HOME/.config.
  if (x && *x) return x;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

// Returns -1 when the program cannot be started or does not end within 30 s; otherwise it returns
// the exit code.
int RunQuietly(const std::vector<std::string>& args) {
  try {
    platform::Process p = platform::Process::Start(args);
    if (p.Wait(30000) != platform::WaitResult::Ready) return -1;
    return static_cast<int>(p.ExitCode());
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("linkgate: ") + e.what());
    return -1;
  }
}

}  // namespace

std::string DesktopEntryText(const std::string& programPath) {
  std::string mime;
  // Every scheme in kSchemes becomes one "x-scheme-handler/..." entry, each ending in ';'.
  for (const TSchemeEntry& e : kSchemes) mime += std::string("x-scheme-handler/") + e.scheme + ";";
  // %u is the desktop entry field code for one link, which is placed after "--".
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Rallypoint Join Link\n"
         "Comment=Joins the game server of a join link\n"
         "Exec=" + QuoteExec(programPath) + " -- %u\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "MimeType=" + mime + "\n";
}

std::string ApplicationsFolder() {
  const char* x = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME counts as unset, and the fallback is $HOME/.local/share.
  std::string data = x && *x ? std::string(x) : std::string(home ? home : "") + "/.local/share";
  return data + "/applications";
}

// The desktop entry is written first, so if a registry key cannot be opened, the throw leaves the
// entry in place. An xdg-mime failure is only logged, and the result of the database refresh is
// ignored.
void Register(const std::string& programPath) {
  std::string folder = ApplicationsFolder();
  platform::MakeDirs(folder);
  platform::WriteFileAtomic(folder + "/" + kDesktopEntryName, DesktopEntryText(programPath));
  for (const TSchemeEntry& e : kSchemes) {
    platform::Registry r(platform::Hive::ClassesRoot);
    if (!r.OpenKey(std::string("Protocols\\Handler\\") + e.scheme, true))
      throw std::runtime_error(std::string("Unable to register the scheme ") + e.scheme);
    r.WriteString("CLSID", kHandlerClsid);
    if (RunQuietly({"xdg-mime", "default", kDesktopEntryName, std::string("x-scheme-handler/") + e.scheme}) != 0)
      platform::DebugOutput(std::string("linkgate: xdg-mime could not make the entry the default of ") + e.scheme);
  }
  RunQuietly({"update-desktop-database", "-q", folder});
}

std::string WithoutOurAssociations(const std::string& text) {
  std::string out;
  for (const std::string& line : platform::SplitLines(text)) {
    std::string t = Trim(line);
    size_t eq = t.find('=');
    bool known = false;
    // 17 is the length of "x-scheme-handler/". Only lines for schemes in kSchemes that contain '='
    // are edited; every other line is copied as it was.
    if (t.rfind("x-scheme-handler/", 0) == 0 && eq != std::string::npos) {
      std::string scheme = t.substr(17, eq - 17);
      for (const TSchemeEntry& e : kSchemes) known = known || scheme == e.scheme;
    }
    if (!known) {
      out += line + "\n";
      continue;
    }
    // Our entry leaves the list of handlers; other handlers stay as they were.
    std::string kept;
    size_t start = eq + 1;
    std::string value = t.substr(start);
    // from <= size lets an empty last piece be seen. Empty items and our entry are dropped, so
    // "other.desktop;E;", with E being our entry, gives "other.desktop;".
    for (size_t from = 0; from <= value.size();) {
      size_t semi = value.find(';', from);
      std::string item = Trim(value.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
      if (!item.empty() && item != kDesktopEntryName) kept += item + ";";
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    // When our entry was the only handler, the whole line is dropped.
    if (kept.empty()) continue;
    // A value written without any ';' also loses the trailing one added above.
    if (value.find(';') == std::string::npos) kept.pop_back();
    // Edited lines are written back from the trimmed text.
    out += t.substr(0, eq + 1) + kept + "\n";
  }
  return out;
}

void Unregister() {
  for (const TSchemeEntry& e : kSchemes) {
    platform::Registry r(platform::Hive::ClassesRoot);
    std::string key = std::string("Protocols\\Handler\\") + e.scheme;
    // Absent keys are skipped; the CLSID value is deleted before its key.
    if (!r.KeyExists(key)) continue;
    if (r.OpenKey(key, false)) r.DeleteValue("CLSID");
    r.CloseKey();
    r.DeleteKey(key);
  }
  // Associations are looked for in both the config folder and the applications folder.
  for (const std::string& folder : {ConfigHome(), ApplicationsFolder()}) {
    std::string list = folder + "/mimeapps.list";
    if (!platform::FileExists(list)) continue;
    std::string text = platform::ReadFileBytes(list);
    std::string kept = WithoutOurAssociations(text);
    // The file is rewritten only when the filtered text differs.
    if (kept != text) platform::WriteFileAtomic(list, kept);
  }
  std::error_code ec;
  // ec swallows the error when the entry is already gone.
  std::filesystem::remove(ApplicationsFolder() + "/" + kDesktopEntryName, ec);
  RunQuietly({"update-desktop-database", "-q", ApplicationsFolder()});
}

}  // namespace rp::linkgate
