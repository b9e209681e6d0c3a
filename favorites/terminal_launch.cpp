/*
 * Carries out the terminal join and launch commands. Parse turns the arguments into Options, and
 * RunLaunchCommand loads the game table, opens the favorites store, picks the list and dispatches
 * on the single command word. For --join and --start it first reads the controller's settings,
 * applies the --value pairs and loads the pad plug-ins, then passes a TTerminalHost to JoinServer
 * or StartGame so the tool plug-ins are asked around the launch. FindOrAdd resolves a server in
 * the chosen list by its address key or by name. Argument errors exit with 2, and exceptions after
 * that are printed on one line and exit with 1.
 */
#include "favorites/terminal_launch.h"
#include "favorites/console_prompt.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "favorites/game_launch.h"
#include "favorites/pad_plugins.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/rallypoint_rules.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

const char* const kLaunchUsage =
    "Join and launch:\n"
    "  --join SERVER         make the game join a server of the list (its address or name; an\n"
    "                        address not in the list is added first)\n"
    "  --start               start the game without joining\n"
    "  --make-startup        write the game's pages and a start page showing the list\n"
    "  --send-link HOST[:PORT] SERVER\n"
    "                        send the server's join link to another user's client (port 7112)\n"
    "  Holding the client open after a join, as Shift does in the window: --stay\n";

namespace {

// Answers the launch sequence's questions without a window: the tool hooks go to the controller's
// plug-ins when tools is set, waits block this thread, and the Shift state comes from --stay.
class TTerminalHost : public ILaunchHost {
 public:
  // Set from --stay and reported as Shift held, which keeps the client open after a join.
  bool stay = false;
  // The tool plug-ins beside the client are asked around a join or start, as in the window.
  TRallypointController* tools = nullptr;
  // With no controller attached, each hook answers true, so the sequence is never stopped;
  // otherwise the tools' answer for the controller's Primary() is returned.
  bool ToolsBeforeJoin(const std::string& nk) override { return !tools || tools->Tools().BeforeJoin(tools->Primary(), nk); }
  bool ToolsAfterJoin(const std::string& nk) override { return !tools || tools->Tools().AfterJoin(tools->Primary(), nk); }
  bool ToolsBeforeStart() override { return !tools || tools->Tools().BeforeStart(tools->Primary()); }
  bool ToolsAfterStart() override { return !tools || tools->Tools().AfterStart(tools->Primary()); }
  // Zero or negative waits return at once instead of sleeping.
  void Wait(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  bool ShiftHeld() override { return stay; }
};

// Parsed command line; command holds the last command word seen, so a later --join replaces an
// earlier --start.
struct Options {
  // Row of the game table, taken by GameIndexFromArgs before the argument loop runs.
  int32_t game = 0;
  // server and list are converted to CP-1252 to match the store's texts, while target and
  // favorites stay as typed.
  std::string command, server, target, list, favorites;
  bool verbose = false, stay = false;
  std::vector<std::pair<std::string, std::string>> values;  // --value: the property bag
};

// Walks the arguments once; value(i) consumes the next argument by advancing i, so an option's
// value is never read as an option itself. Game words and /genbin are skipped, because the game
// word was already read by GameIndexFromArgs.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  o.game = GameIndexFromArgs(args);
  auto value = [&](size_t& i) {
    // An option at the end of the arguments, such as a trailing --join, throws here, and
    // RunLaunchCommand turns that into exit code 2.
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (GameIndexOfWord(a) >= 0 || platform::SameText(a, "/genbin")) continue;
    if (a == "--join") {
      o.command = a, o.server = platform::Utf8ToCp1252(value(i));
    } else if (a == "--send-link") {
      // Takes two values in order: the target host first, then the server.
      o.command = a, o.target = value(i), o.server = platform::Utf8ToCp1252(value(i));
    } else if (a == "--start" || a == "--make-startup") {
      o.command = a;
    } else if (a == "--list") {
      o.list = platform::Utf8ToCp1252(value(i));
    } else if (a == "--favorites") {
      o.favorites = value(i);
    } else if (a == "--stay") {
      o.stay = true;
    } else if (a == "--value") {
      std::string v = value(i);
      // Splits at the first '=', so 'a=b=c' gives the name 'a' and the value 'b=c'; 'a=' gives an
      // empty value.
      size_t eq = v.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("--value needs NAME=VALUE");
      o.values.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else {
      throw std::invalid_argument("unknown argument: " + a);
    }
  }
  return o;
}

// The list's entry for a server given by address or name; an address not in the list is added.
TRallypointStats FindOrAdd(TFavoritesStore& store, const std::string& list, const std::string& which, bool add) {
  int32_t game = store.GameIndex();
  std::string nk;
  if (which.find('.') != std::string::npos) {
    std::string address = which;
    if (address.find(':') == std::string::npos) address += ":" + std::to_string(GamePort(game));
    nk = EncodeGridmoorKey(address, game);
  }
  // Addresses match by key only, and names match the alternate or server name ignoring case; the
  // first match in list order wins.
  for (const TRallypointStats& e : store.ReadList(list))
    if ((!nk.empty() && e.nk == nk) || (nk.empty() && (platform::SameText(e.alternateName, which) ||
                                                       platform::SameText(e.serverName, which))))
      return e;
  // A name is never added, and --send-link passes add=false, so only --join with an address can
  // add a server.
  if (nk.empty() || !add) throw std::runtime_error("No server \"" + which + "\" in the list \"" + list + "\".");
  std::string added = store.AddServer(list, which, "");
  if (added.empty()) throw std::runtime_error("Nothing added.");
  // Reads the list again to return the entry as the store saved it, found by the key AddServer
  // reported.
  for (const TRallypointStats& e : store.ReadList(list))
    if (e.nk == added) return e;
  throw std::runtime_error("No server \"" + which + "\" in the list \"" + list + "\".");
}

}  // namespace

// True when any argument, wherever it stands, is one of the four command words.
bool IsLaunchCommand(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--join" || a == "--start" || a == "--make-startup" || a == "--send-link") return true;
  return false;
}

// Prints the loader's message with carriage returns turned into spaces so it stays on one line,
// adds a hint when the table file itself is missing, and returns the loader's code unchanged.
int LoadGameTableForTerminal(const std::vector<std::string>& args, int game) {
  std::string message;
  if (int rc = LoadGameTableAtStartup(args, platform::DataFolder(), message); rc != 0) {
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::fprintf(stderr, "Rallypoint: %s\n", message.c_str());
    const std::string table = platform::DataFolder() + kTableFileName;
    if (!platform::FileExists(table))
      std::fprintf(stderr, "  %s is missing; \"rallydesk /genbin\" writes the built-in game table there.\n",
                   table.c_str());
    return rc;
  }
  // A game index beyond the loaded rows fails with 1 before anything uses it.
  if (game >= GameCount()) {
    std::fprintf(stderr, "rallydesk: the game table has no row %d\n", game);
    return 1;
  }
  return 0;
}

int RunLaunchCommand(const std::vector<std::string>& args) {
  Options o;
  try {
    o = Parse(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "rallydesk: %s\nTry 'rallydesk --help'.\n", e.what());
    return 2;
  }
  if (int rc = LoadGameTableForTerminal(args, o.game); rc != 0) return rc;
  // The one prompt is handed to the store, the controller and the launch calls, so -v reaches all
  // of them.
  TConsolePrompt prompt;
  prompt.verbose = o.verbose;
  TTerminalHost host;
  host.stay = o.stay;
  try {
    TFavoritesStore store(o.game, o.favorites, prompt);
    store.EnsureFile();
    ApplyLobbyHostOverride(o.game, store.ReadSettings().gridmoor);
    // Without --list, the first list in the favorites file is used; a file with no list is an
    // error.
    std::string list = o.list;
    if (list.empty()) {
      std::vector<std::string> lists = store.ListNames();
      if (lists.empty()) throw std::runtime_error("The favorites file holds no server list.");
      list = lists.front();
    }
    const std::string dir = platform::DirectoryOf(store.Path());
    // The dispatcher runs each posted function at once on this thread, since the terminal has no
    // window loop.
    TRallypointController controller(o.game, store.Path(), prompt, [](std::function<void()> f) { f(); });
    if (o.command == "--join" || o.command == "--start") {
      // Only join and start need the settings, the --value overrides and the plug-ins; plug-in
      // load failures are printed but do not stop the command.
      controller.ReadSettings();
      for (const auto& [name, value] : o.values) controller.SetValue(name, value);
      for (const auto& failure : LoadPadPlugins(PluginFolder(), controller.Primary(), controller.Tools()))
        std::fprintf(stderr, "rallydesk: %s\n", platform::Cp1252ToUtf8(failure).c_str());
      // Attaching the controller makes the host's tool hooks ask the plug-ins.
      host.tools = &controller;
    }
    if (o.command == "--make-startup") {
      MakeStartup(o.game, list, dir);
      std::printf("Start page written for the list %s\n", platform::Cp1252ToUtf8(list).c_str());
    } else if (o.command == "--start") {
      StartGame(o.game, store, {}, host, prompt);
      std::printf("Game started\n");
    } else if (o.command == "--send-link") {
      TRallypointStats e = FindOrAdd(store, list, o.server, false);
      // The target's port follows its last colon, otherwise kLinkPort is used; for example,
      // 'pc:8000' is sent to pc on port 8000.
      std::string host_ = o.target, port = std::to_string(kLinkPort);
      if (size_t colon = o.target.rfind(':'); colon != std::string::npos) {
        host_ = o.target.substr(0, colon);
        port = o.target.substr(colon + 1);
      }
      std::string link = JoinLink(o.game, e.nk, e.ck);
      prompt.Status("Sending game link to user (direct:" + host_ + "): " + host_);
      SendLinkDirect(host_, platform::StrToIntDef(port, kLinkPort), link);
      std::printf("Sent %s to %s:%s\n", platform::Cp1252ToUtf8(link).c_str(), host_.c_str(), port.c_str());
    } else if (o.command == "--join") {
      TRallypointStats e = FindOrAdd(store, list, o.server, true);
      // Joining needs a server whose status is current.
      QueryServer(e);
      // A server that did not answer stops the join with its status text and exit code 1.
      if (!e.current) throw std::runtime_error("The server did not answer: " + e.statusText);
      TJoinRequest r;
      r.gameIndex = o.game;
      r.list = list;
      r.nk = e.nk;
      r.ck = e.ck;
      r.address = e.address;
      r.caption = e.alternateName;
      r.rid = e.rid;
      r.passwordProtected = e.password;
      TLaunchOutcome outcome = JoinServer(r, store, host, prompt);
      // A cancelled join exits with 1 without going through the exception path.
      if (outcome == TLaunchOutcome::Cancelled) {
        std::fprintf(stderr, "rallydesk: join cancelled\n");
        return 1;
      }
      // Spaces padding the stored address are removed for the message.
      std::string address = e.address;
      std::erase(address, ' ');
      std::printf("Joined %s (%s)\n", platform::Cp1252ToUtf8(e.alternateName).c_str(), address.c_str());
    }
  } catch (const std::exception& e) {
    // Carriage returns in messages become spaces, so each error stays on one line.
    std::string text = e.what();
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::fprintf(stderr, "rallydesk: %s\n", platform::Cp1252ToUtf8(text).c_str());
    return 1;
  }
  return 0;
}

}  // namespace rp
