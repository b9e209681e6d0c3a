/*
 * Runs the command-line administration mode. It parses the --manage arguments into an ordered list
 * of actions and checks them all before asking for a password or connecting, then logs in through
 * CommandControlSession and performs each action in turn, printing its result. Arguments arrive as
 * UTF-8 and are converted to Windows-1252 for the session, and everything shown goes back through
 * Out. Usage errors return 2, a failure during the session returns 1 after naming the action that
 * failed, and success returns 0.
 */
#include "favorites/manage_mode.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "favorites/command_control.h"
#include "platform/text.h"

namespace rp {

namespace {

// Indexed by map type 0-8; kMapTypeShort holds the short word for the same index.
const char* const kMapTypeNames[] = {"Cooperative",       "Death Match",           "Team Death Match",
                                     "King of the Hill",  "Team King of the Hill", "Capture the Flag",
                                     "Search and Destroy", "Attack and Defend",    "Flag Ball"};
const char* const kMapTypeShort[] = {"coop", "dm", "tdm", "koth", "tkoth", "ctf", "sd", "ad", "fb"};

// One requested action: the option as typed and its values, in the order the execution loop reads
// them.
struct Action {
  std::string name;
  std::vector<std::string> values;
};

// Session text is Windows-1252 and the terminal gets UTF-8.
std::string Out(const std::string& cp1252) { return platform::Cp1252ToUtf8(cp1252); }


std::string AskPassword(const std::string& user, const std::string& host) {
  // The environment variable wins over the prompt, so scripts need no terminal.
  if (const char* p = std::getenv("RALLYDESK_PASSWORD")) return p;
  return ReadSecret("Password for " + user + " at " + host + ": ");
}

uint32_t WindowNumber(const std::string& text) {
  char* end = nullptr;
  // Base 0 accepts decimal, "0x" hex and leading-zero octal: "0x1A" gives 26. Empty text or
  // trailing characters throw.
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end) throw std::invalid_argument("not a window number: " + text);
  return static_cast<uint32_t>(v);
}

int32_t Number(const std::string& text, const std::string& what) {
  int32_t v = 0;
  // The message names what was expected, e.g. "the level is not a number: x".
  if (!platform::TryStrToInt(text, v)) throw std::invalid_argument(what + " is not a number: " + text);
  return v;
}

void PrintMaps(const std::vector<MapRow>& maps) {
  for (const auto& m : maps)
    std::printf("[%c] %-16s  %-31s  %s\n", m.checked ? 'x' : ' ', Out(GetField(m.record.FileName)).c_str(),
                Out(GetField(m.record.Mission)).c_str(), Out(GetField(m.record.Creator)).c_str());
}

void PrintUsers(const CommandControlSession& session) {
  for (const auto& u : session.Users())
    std::printf("%-31s  %2d%s\n", Out(u.name).c_str(), u.level, session.IsLocked(u) ? "  [locked]" : "");
  if (session.Users().empty()) std::printf("No users.\n");
  if (!session.LockedUser().empty()) std::printf("The server is locked to %s.\n", Out(session.LockedUser()).c_str());
}

// A new user's password: asked without echo on a terminal, else the next line of the input.
std::string AskNewPassword(const std::string& user) {
  return platform::Utf8ToCp1252(ReadSecret("Password for the new user " + Out(user) + ": "));
}

}  // namespace

// A line of the input without echo when it is a terminal (a password); end of line stripped.
std::string ReadSecret(const std::string& prompt) {
  // The prompt goes to stderr, so stdout carries only results.
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  termios old{};
  // Echo is turned off only for a terminal whose attributes could be read; piped input is read as
  // it comes.
  bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  // The saved terminal state is restored before anything else is printed.
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  // The typed Enter was not echoed, so the line break is written here.
  std::fputs("\n", stderr);
  // Removes the CR of a CRLF line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool IsManageCommand(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--manage") return true;
  return false;
}

int32_t MapTypeOfText(const std::string& text) {
  int32_t n = -1;
  // A number counts only in 0-8, and a name matches either list case-insensitively: "CTF" and "5"
  // both give 5.
  if (platform::TryStrToInt(text, n)) return n >= 0 && n <= 8 ? n : -1;
  for (int32_t i = 0; i < 9; ++i)
    if (platform::SameText(text, kMapTypeNames[i]) || platform::SameText(text, kMapTypeShort[i])) return i;
  return -1;
}

int RunManageMode(int32_t gameIndex, const std::vector<std::string>& args) {
  // The administration dialog works with the games 0-3; the demo and 1.04.26 rows are Stormline 2.
  const int32_t mode = gameIndex >= 0 && gameIndex <= 3 ? gameIndex : 0;
  std::string host, user;
  std::vector<Action> actions;
  try {
    // Takes the argument after i and moves i past it; an option at the end without its value
    // throws.
    auto value = [&](size_t& i) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
      return platform::Utf8ToCp1252(args[++i]);
    };
    static const std::vector<std::string> plain = {"--instances", "--players", "--stock-messages", "--cycle-map",
                                                   "--options", "--start", "--stop", "--users", "--unlock"};
    static const std::vector<std::string> oneValue = {"--target", "--say", "--stock", "--misc", "--keys", "--maps",
                                                      "--delete-user", "--lock"};
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--manage") {
        host = value(i);
      } else if (a == "--user") {
        user = value(i);
      } else if (a == "--password") {
        throw std::invalid_argument("the password is never an argument: set RALLYDESK_PASSWORD or type it when asked");
      } else if (std::find(plain.begin(), plain.end(), a) != plain.end()) {
        actions.push_back({a, {}});
      } else if (std::find(oneValue.begin(), oneValue.end(), a) != oneValue.end()) {
        actions.push_back({a, {value(i)}});
      } else if (a == "--punt" || a == "--ban") {
        // The empty second value is the reason slot that --reason fills; the check below rejects
        // it if it stays blank.
        actions.push_back({a, {value(i), ""}});
      } else if (a == "--add-user" || a == "--user-level") {
        std::string name = value(i);
        // Two values in order: the name, then the level.
        actions.push_back({a, {name, value(i)}});
      } else if (a == "--toggle-map") {
        std::string type = value(i);
        actions.push_back({a, {type, value(i)}});
      } else if (a == "--team") {
        if (actions.empty() || actions.back().name != "--say") throw std::invalid_argument("--team belongs after --say");
        // --team, --reason and --set change the action just before them, so their position on the
        // command line matters.
        actions.back().values.push_back(value(i));
      } else if (a == "--reason") {
        if (actions.empty() || (actions.back().name != "--punt" && actions.back().name != "--ban"))
          throw std::invalid_argument("--reason belongs after --punt or --ban");
        // Overwrites slot 1, so a repeated --reason keeps the last one.
        actions.back().values[1] = value(i);
      } else if (a == "--set") {
        if (actions.empty() || actions.back().name != "--start") throw std::invalid_argument("--set belongs after --start");
        // Several --set may follow one --start, each adding one NAME=VALUE.
        actions.back().values.push_back(value(i));
      } else if (a == "-v" || a == "--verbose" || a.rfind("--", 0) != 0) {
        // the game word and common options are the caller's
      } else {
        throw std::invalid_argument("unknown argument for --manage: " + a);
      }
    }
    // Checked after the whole line, so where --manage and --user appear does not matter.
    if (host.empty() || user.empty()) throw std::invalid_argument("--manage needs HOST[:PORT] and --user NAME");
    // Every action's values are checked before connecting, so a bad later action stops the run
    // before any earlier one is sent.
    for (const auto& act : actions) {
      if ((act.name == "--punt" || act.name == "--ban") && platform::Trim(act.values[1]).empty())
        throw std::invalid_argument(act.name + " needs --reason TEXT");
      if ((act.name == "--maps" || act.name == "--toggle-map") && MapTypeOfText(act.values[0]) < 0)
        throw std::invalid_argument("unknown map type: " + act.values[0]);
      if (act.name == "--misc" && act.values[0] != "netdelay" && act.values[0] != "puntcrc" &&
          act.values[0] != "puntlog" && act.values[0] != "savescores")
        throw std::invalid_argument("--misc takes netdelay, puntcrc, puntlog or savescores");
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "rallydesk: %s\nTry 'rallydesk --help'.\n", e.what());
    // Exit code 2 marks a usage error.
    return 2;
  }

  std::string address = host;
  uint16_t port = CommandPort;
  // The last ':' splits host and port: "server:2300" connects to port 2300. Without a colon
  // CommandPort is used.
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    address = host.substr(0, colon);
    int32_t p = 0;
    // A port that is not a number, is 0 or is above 65535 is refused.
    if (!platform::TryStrToInt(host.substr(colon + 1), p) || p <= 0 || p > 65535) {
      std::fprintf(stderr, "rallydesk: bad port in %s\n", host.c_str());
      return 2;
    }
    port = static_cast<uint16_t>(p);
  }
  // The password is asked for only after the arguments have passed every check.
  std::string password = AskPassword(user, host);

  CommandControlSession::Setup setup;
  setup.host = address;
  setup.port = port;
  setup.gameIndex = gameIndex;
  CommandControlSession session(setup);
  std::string current;
  // A non-empty text from a refresh becomes an error, ending the remaining actions like any other
  // failure.
  auto notice = [](const std::string& text) {
    if (!text.empty()) throw ECommandError(text);
  };
  try {
    // current names the failing step in the error message; it is "login" until the first action
    // starts.
    current = "login";
    // Notices returned by Connect are printed to stderr and are not errors.
    for (const auto& n : session.Connect(user, password, false)) std::fprintf(stderr, "rallydesk: %s\n", Out(n).c_str());
    std::printf("Logged in to %s as %s (level %d).\n", host.c_str(), Out(user).c_str(), session.Level());
    for (const auto& act : actions) {
      current = act.name;
      const auto& v = act.values;
      if (act.name == "--instances") {
        notice(session.RefreshTargets());
        if (session.Targets().empty()) std::printf("No game servers.\n");
        for (const auto& t : session.Targets()) std::printf("%s [%u]\n", Out(t.serverName).c_str(), t.window);
      } else if (act.name == "--target") {
        uint32_t target = WindowNumber(v[0]);
        session.SetTargetWindow(target);
        std::printf("Target: %u\n", target);
      } else if (act.name == "--players") {
        notice(session.RefreshPlayers());
        if (session.Players().empty()) std::printf("No players.\n");
        for (const auto& p : session.Players()) std::printf("%s\n", Out(p.text).c_str());
      } else if (act.name == "--say") {
        int32_t team = 0;
        if (v.size() > 1) {
          // blue is 1, red is 2, and all or no --team is 0; any other word fails.
          if (platform::SameText(v[1], "blue")) team = 1;
          else if (platform::SameText(v[1], "red")) team = 2;
          else if (!platform::SameText(v[1], "all")) throw ECommandError("--team takes blue, red or all");
        }
        session.SendMessage(v[0], team);
        std::string text = v[0];
        // CR and LF are replaced only in the text echoed back, not in what was sent.
        for (char& c : text)
          if (c == '\r' || c == '\n') c = ' ';
        std::printf("Said: %s\n", Out(platform::Trim(text)).c_str());
      } else if (act.name == "--punt" || act.name == "--ban") {
        // An invalid_argument from Number is caught by the handler below as a session failure,
        // giving exit code 1 rather than 2.
        int32_t n = Number(v[0], "the player number");
        session.PuntBanNumber(n, act.name == "--ban", v[1]);
        std::printf("%s player %02d.\n", act.name == "--ban" ? "Banned" : "Punted", n);
      } else if (act.name == "--stock-messages") {
        notice(session.RefreshStockMessages());
        for (const auto& m : session.StockMessages()) std::printf("%s\n", Out(m).c_str());
      } else if (act.name == "--stock") {
        session.SendStockMessage(v[0]);
        std::printf("Sent stock message %s.\n", Out(v[0]).c_str());
      } else if (act.name == "--cycle-map") {
        session.CycleMap();
        std::printf("Map cycled.\n");
      } else if (act.name == "--misc") {
        static const std::vector<std::string> misc = {"netdelay", "puntcrc", "puntlog", "savescores"};
        // The index follows this list's order, 0 for netdelay to 3 for savescores; the earlier
        // check ensures the word is present.
        session.Misc(static_cast<int>(std::find(misc.begin(), misc.end(), v[0]) - misc.begin()));
        std::printf("Done: %s\n", v[0].c_str());
      } else if (act.name == "--keys") {
        session.SendKeys(v[0]);
        std::printf("Keys sent.\n");
      } else if (act.name == "--options") {
        for (const auto& line : session.Options()) std::printf("%s\n", Out(line).c_str());
      } else if (act.name == "--start") {
        // As the dialog: the options are fetched, changed and sent whole.
        std::vector<std::string> options = session.Options();
        for (const auto& set : v) {
          size_t eq = set.find('=');
          // The name before '=' must not be empty.
          if (eq == std::string::npos || eq == 0) throw ECommandError("--set takes NAME=VALUE: " + set);
          std::string name = set.substr(0, eq);
          bool found = false;
          for (auto& line : options)
            if (platform::SameText(line.substr(0, line.find('=')), name)) line = set, found = true;
          if (!found) options.push_back(set);
        }
        session.SetOptions(options);
        std::printf("Starting the game server...\n");
        // Flushed so the waiting message shows while StartServer blocks.
        std::fflush(stdout);
        notice(session.StartServer());
        std::printf("Game server started.\n");
        for (const auto& t : session.Targets()) std::printf("%s [%u]\n", Out(t.serverName).c_str(), t.window);
      } else if (act.name == "--stop") {
        session.StopServer();
        std::printf("Game server stopped.\n");
      } else if (act.name == "--maps") {
        // RefreshMaps is given the map type plus one.
        session.RefreshMaps(MapTypeOfText(v[0]) + 1);
        PrintMaps(session.Maps());
      } else if (act.name == "--toggle-map") {
        int32_t type = MapTypeOfText(v[0]);
        session.RefreshMaps(type + 1);
        auto& maps = session.Maps();
        auto it = std::find_if(maps.begin(), maps.end(),
                               [&](const MapRow& m) { return platform::SameText(GetField(m.record.FileName), v[1]); });
        if (it == maps.end()) throw ECommandError("No map " + v[1] + " in " + kMapTypeNames[type] + ".");
        std::string name = GetField(it->record.FileName);
        session.ToggleMap(static_cast<int>(it - maps.begin()));
        // Read after ToggleMap, so it reports the new state.
        bool enable = it->checked;
        // The change is applied before the list is printed again.
        session.ApplyMaps();
        std::printf("%s %s.\n", enable ? "Enabled" : "Disabled", Out(name).c_str());
        PrintMaps(session.Maps());
      } else if (act.name == "--users") {
        session.RefreshUsers();
        PrintUsers(session);
      } else if (act.name == "--add-user") {
        // The new user's password is read from the terminal or input, never from the command line.
        std::string newPassword = AskNewPassword(v[0]);
        session.AddUser(v[0], newPassword, Number(v[1], "the level"));
        std::printf("Added user %s.\n", Out(v[0]).c_str());
      } else if (act.name == "--delete-user") {
        session.DeleteUser(v[0]);
        std::printf("Deleted user %s.\n", Out(v[0]).c_str());
      } else if (act.name == "--user-level") {
        session.ChangeUserLevel(v[0], Number(v[1], "the level"));
        std::printf("User %s has level %s.\n", Out(v[0]).c_str(), v[1].c_str());
      } else if (act.name == "--lock") {
        session.Lock(v[0]);
        std::printf("Server locked to %s.\n", Out(v[0]).c_str());
      } else if (act.name == "--unlock") {
        session.Unlock();
        std::printf("Server unlocked.\n");
      }
      // Flushed after each action so the output shows progress as it happens.
      std::fflush(stdout);
    }
    session.Close();
    return 0;
  } catch (const std::exception& e) {
    std::string text = e.what();
    // This one error text is replaced by kUpgradeNotice.
    if (text == msgInvalidCommandRequest) text = kUpgradeNotice;
    // stdout is flushed first so the error line comes after the results already printed.
    std::fflush(stdout);
    std::fprintf(stderr, "rallydesk: %s: %s\n", current.c_str(), Out(text).c_str());
    // The session is closed on failure as well as on success.
    session.Close();
    return 1;
  }
}

}  // namespace rp
