// rallydesk: the favorites client. With a display and no command it opens its window; otherwise
// the terminal mode drives the same favorites store, queries, lobby code and joins from a shell.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "favorites/manage_mode.h"
#include "favorites/terminal_desk.h"
#include "favorites/terminal_launch.h"
#include "favorites/terminal_mode.h"
#include "favorites/ui/dialogCommandControlClient.h"
#include "favorites/ui/dialogZarnPlayerEditor.h"
#include "favorites/ui/window_mode.h"
#include "platform/common_options.h"
#include "platform/data_folder.h"
#include "platform/text.h"
#include "shared/unitGameWords.h"
#include "shared/unitZarnToolsBasic.h"

namespace {

using namespace rp;

// The %GAMES% marker is replaced by the game table's words and titles when --help is printed.
const char* const kUsage =
    "Usage: rallydesk [GAME] [OPTIONS] [COMMAND]\n"
    "\n"
    "The Rallypoint favorites client in terminal mode.\n"
    "\n"
    "GAME (the last one given wins; default zarn2):\n"
    "%GAMES%"
    "\n"
    "Commands:\n"
    "  --lists               print the server lists (the default command)\n"
    "  --show                print a list as last stored, without asking the servers\n"
    "  --refresh             ask every server of a list for its status and print the list\n"
    "  --add TEXT            add a server: an address (ip or ip:port), a Gridmoor key text,\n"
    "                        a join link (zarn2:...) or the address of a lobby join page\n"
    "  --remove SERVER       remove a server, given by its address or its name\n"
    "  --status SERVER       ask one server (address or name in the list) for its status and\n"
    "                        whether it requires the cheat blocker\n"
    "  --server-pages        zarn5: download the service's server list named by the lobby page\n"
    "                        and make the local pages from it (dsrpage*.htm in the data folder)\n"
    "  --add-list NAME       add a server list\n"
    "  --delete-list NAME    delete a server list (not the first one)\n"
    "  --export FILE         write a list to an export file (an existing FILE only with --force)\n"
    "  --import FILE         add the list of an export file (.xml)\n"
    "  --world-login ID|NAME log on to the community service (the passcode is asked without echo)\n"
    "                        and remember the account, as the account wizard does\n"
    "  --world-messages      fetch the account's messages into its store and list them\n"
    "  --world-buddies       the account's buddies and their status\n"
    "  --world-send ID TEXT  send a text message to a user\n"
    "  --community HOST[:PORT]   the community host of the --world-* commands\n"
    "  --players             print the game's player file (Stormline 2, Ironveil, Redknife)\n"
    "\n"
    "Options:\n"
    "  --list NAME           the list to work on (default: the first list)\n"
    "  --name NAME           the name of a server added by address or key\n"
    "  --force               let --export replace an existing file\n"
    "  --favorites FILE      use this favorites file instead of the one in the data folder\n"
    "  --data DIR            the data folder: favorites files, zarnpadcfg.bin, downloaded lists and\n"
    "                        pages (default: the program's folder when run from where it was built\n"
    "                        or unpacked; installed, ~/.local/share/rallypoint/rallydesk)\n"
    "  -v, --verbose         show progress messages\n"
    "\n"
    "Server administration (a commandpost server; the actions run in order on one session):\n"
    "  --manage HOST[:PORT] --user NAME ACTION...\n"
    "      the password comes from RALLYDESK_PASSWORD or is asked without echo\n"
    "  --instances           the game servers of GAME on that machine: name [window]\n"
    "  --target WINDOW       act on that game server from now on\n"
    "  --players             the players of the target: slot and name\n"
    "  --say TEXT [--team blue|red]   chat to all players or one team\n"
    "  --punt N --reason R, --ban N --reason R   remove the player in slot N\n"
    "  --stock-messages, --stock NAME   list or send the server's stock messages\n"
    "  --cycle-map           end the game, go on with the next map\n"
    "  --misc netdelay|puntcrc|puntlog|savescores\n"
    "  --keys KEYS           keystrokes (SendKeys notation) into the server machine's foreground window\n"
    "  --options             the game server's options\n"
    "  --start [--set NAME=VALUE]...   start the game server with its options, changed as given\n"
    "  --stop                stop the target game server\n"
    "  --maps TYPE           the maps of a game type (0-8 or a name: coop, dm, tdm, koth, tkoth, ctf,\n"
    "                        sd, ad, fb); [x] marks enabled maps\n"
    "  --toggle-map TYPE NAME   enable or disable one map\n"
    "  --users               the server's users and levels; the user the server is locked to is\n"
    "                        marked [locked]\n"
    "  --add-user NAME LEVEL add a user (its password is asked without echo, or read from the\n"
    "                        next input line)\n"
    "  --delete-user NAME, --user-level NAME LEVEL   delete a user, change a user's level\n"
    "  --lock NAME, --unlock lock the server to one user (level 15 and up), unlock it\n"
    "  A failure prints the server's text and exits 1.\n"
    "  --open manage HOST[:PORT] [--users-only] [--user NAME]\n"
    "      the Manage Server window alone (port 7111 unless given); with --user and\n"
    "      RALLYDESK_PASSWORD it fills the fields and connects\n"
    "  --open players        the game's player editor alone (a display is needed)\n"
    "  /genbin               write the built-in game table to zarnpadcfg.bin in the data folder\n"
    "  -h, --help            show this help\n"
    "  --version             show the program's version\n"
    "\n"
    "Settings (the client's registry values under Software\\Vtl\\zarn2fav):\n"
    "  --setting             list them with their values and defaults\n"
    "  --setting NAME[=VALUE]   print one, or store it (NAME= removes it: the default applies);\n"
    "                        status queries use UdpSendTimeout, UdpRecvTimeout, UdpSendInterval and\n"
    "                        UdpResendSilent\n";

// Every argument is checked, option values included, and the last game word wins; 0 is used when
// none is given.
int32_t LastGameWord(const std::vector<std::string>& args) {
  int32_t game = 0;
  for (const auto& a : args)
    if (GameIndexOfWord(a) >= 0) game = GameIndexOfWord(a);
  return game;
}

}  // namespace

// Dispatch order matters: --manage, then "--open manage", then "--open players", then launch, desk
// and window commands are each tried before the terminal options below are parsed, so the first
// that matches takes the whole command line.
int main(int argc, char** argv) {
  platform::HandleCommonOptions(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (IsManageCommand(args)) return RunManageMode(LastGameWord(args), args);
  // "--open manage" is found anywhere as two adjacent arguments, not only at the start.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--open" && args[i + 1] == "manage") return RunManageDialog(LastGameWord(args), args, argc, argv);
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--open" && args[i + 1] == "players") {
      std::string message;
      // The player editor needs the game table, so it is loaded first; a nonzero code is returned
      // with the message printed on stderr.
      if (int rc = LoadGameTableAtStartup(args, platform::DataFolder(), message); rc != 0) {
        std::fprintf(stderr, "Rallypoint: %s\n", message.c_str());
        return rc;
      }
      return RunPlayerEditorWindow(LastGameWord(args), argc, argv);
    }
  if (IsLaunchCommand(args)) return RunLaunchCommand(args);
  if (IsDeskCommand(args)) return RunDeskCommand(args);
  if (WantsWindow(args)) return RunWindow(argc, argv);
  TerminalCommand o;
  TWorldCommand world;
  // Takes the next argument as this option's value and moves i past it, converting it from UTF-8
  // to CP1252. A missing value throws invalid_argument, which the catch below turns into exit code
  // 2.
  auto needValue = [&](size_t& i) -> std::string {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return platform::Utf8ToCp1252(args[++i]);
  };
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-h" || a == "--help") {
        // The games from the table, so the help and rpgames name every row by the same word.
        std::string games;
        // Bounded by both the word list and the loaded table, so a game is listed only when it has
        // both a word and a row.
        for (int32_t g = 0; g < kGameWordCount && g < GameCount(); ++g) {
          std::string word = GameWord(g);
          // Pads each word to 12 characters with at least one space. For example, "zarn2" (5
          // characters) gets 7 spaces, so its title starts at column 14 after the two-space
          // indent. A word of 12 or more characters gets a single space.
          games += "  " + word + std::string(word.size() < 12 ? 12 - word.size() : 1, ' ') + GameTitle(g) + "\n";
        }
        std::string usage = kUsage;
        // 7 is the length of "%GAMES%". The game text comes from the table in CP1252 and is
        // converted to UTF-8 for the terminal.
        usage.replace(usage.find("%GAMES%"), 7, platform::Cp1252ToUtf8(games));
        std::fputs(usage.c_str(), stdout);
        std::fputs(kLaunchUsage, stdout);
        std::fputs(kDeskUsage, stdout);
        std::fputs("\nWith a display and no command the window opens; --window opens it in any case.\n", stdout);
        // Help ends the run with 0 at once, whatever other arguments came before or after it.
        return 0;
      } else if (GameIndexOfWord(a) >= 0) {
        // The last game word overrides earlier ones here too, matching LastGameWord.
        o.game = GameIndexOfWord(a);
      } else if (platform::SameText(a, "/genbin")) {
        // handled by the start-up below
      } else if (a == "--lists" || a == "--show" || a == "--refresh" || a == "--server-pages" || a == "--players") {
        // A later command replaces an earlier one, so only the last command given runs.
        o.command = a;
      } else if (a == "--add" || a == "--remove" || a == "--status" || a == "--add-list" || a == "--delete-list" || a == "--export" ||
                 a == "--import") {
        o.command = a;
        // These commands take exactly one value, which becomes o.argument.
        o.argument = needValue(i);
      } else if (a == "--world-login" || a == "--world-send") {
        world.command = a;
        world.argument = needValue(i);
        // --world-send consumes two values, the user ID and then the text.
        if (a == "--world-send") world.text = needValue(i);
      } else if (a == "--world-messages" || a == "--world-buddies") {
        world.command = a;
      } else if (a == "--community") {
        world.host = needValue(i);
      } else if (a == "--list") {
        o.list = needValue(i);
      } else if (a == "--name") {
        o.name = needValue(i);
      } else if (a == "--favorites") {
        if (i + 1 >= args.size()) throw std::invalid_argument("--favorites needs a value");
        // Unlike the other values, the file name is not converted to CP1252.
        o.favorites = args[++i];  // a file name stays as the system spells it
      } else if (a == "-v" || a == "--verbose") {
        o.verbose = true;
      } else if (a == "--force") {
        o.force = true;
      } else if (a == "--setting" || a == "--settings") {
        // Without a value (nothing follows, or an option does) it lists them all.
        std::string which;
        // A value is taken only for --setting, and only when the next argument does not start with
        // "-". --settings always lists everything.
        if (a == "--setting" && i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) which = needValue(i);
        // The setting command returns at once, so arguments after it are not parsed.
        return RunSettingCommand(which);
      } else {
        throw std::invalid_argument("unknown argument: " + a);
      }
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "rallydesk: %s\nTry 'rallydesk --help'.\n", e.what());
    return 2;
  }

  // The game table is loaded only after parsing, so it uses the game chosen by the last game word.
  if (int rc = LoadGameTableForTerminal(args, o.game); rc != 0) return rc;

  // --players runs before any world command, even when both are given.
  if (o.command == "--players") return RunPlayersCommand(o.game);
  // A world command takes precedence over the terminal command; it gets the game chosen on the
  // command line.
  if (!world.command.empty()) {
    world.game = o.game;
    return RunWorldCommand(world);
  }
  return RunTerminalCommand(o);
}
