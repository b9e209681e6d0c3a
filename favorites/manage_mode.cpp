#include "favorites/manage_mode.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "commandpost/command_client.h"
#include "platform/text.h"

namespace rp {

namespace {

constexpr const char* kUpgradeText = "Some options will not work, a new version of CommandPost is required.";
const char* const kMapTypeNames[] = {"Cooperative",       "Death Match",           "Team Death Match",
                                     "King of the Hill",  "Team King of the Hill", "Capture the Flag",
                                     "Search and Destroy", "Attack and Defend",    "Flag Ball"};
const char* const kMapTypeShort[] = {"coop", "dm", "tdm", "koth", "tkoth", "ctf", "sd", "ad", "fb"};

struct Action {
  std::string name;
  std::vector<std::string> values;
};

std::string Out(const std::string& cp1252) { return platform::Cp1252ToUtf8(cp1252); }

std::string AskPassword(const std::string& user, const std::string& host) {
  if (const char* p = std::getenv("RALLYDESK_PASSWORD")) return p;
  std::fprintf(stderr, "Password for %s at %s: ", user.c_str(), host.c_str());
  std::fflush(stderr);
  termios old{};
  bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  std::fputs("\n", stderr);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

uint32_t WindowNumber(const std::string& text) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end) throw std::invalid_argument("not a window number: " + text);
  return static_cast<uint32_t>(v);
}

int32_t Number(const std::string& text, const std::string& what) {
  int32_t v = 0;
  if (!platform::TryStrToInt(text, v)) throw std::invalid_argument(what + " is not a number: " + text);
  return v;
}

void PrintMaps(const std::vector<TMapRecord>& maps) {
  for (const auto& m : maps)
    std::printf("[%c] %-16s  %-31s  %s\n", m.Attributes != 0 ? 'x' : ' ', Out(GetField(m.FileName)).c_str(),
                Out(GetField(m.Mission)).c_str(), Out(GetField(m.Creator)).c_str());
}

}  // namespace

bool IsManageCommand(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--manage") return true;
  return false;
}

int32_t MapTypeOfText(const std::string& text) {
  int32_t n = -1;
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
    auto value = [&](size_t& i) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
      return platform::Utf8ToCp1252(args[++i]);
    };
    static const std::vector<std::string> plain = {"--instances", "--players", "--stock-messages", "--cycle-map",
                                                   "--options", "--start", "--stop"};
    static const std::vector<std::string> oneValue = {"--target", "--say", "--stock", "--misc", "--keys", "--maps"};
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
        actions.push_back({a, {value(i), ""}});
      } else if (a == "--toggle-map") {
        std::string type = value(i);
        actions.push_back({a, {type, value(i)}});
      } else if (a == "--team") {
        if (actions.empty() || actions.back().name != "--say") throw std::invalid_argument("--team belongs after --say");
        actions.back().values.push_back(value(i));
      } else if (a == "--reason") {
        if (actions.empty() || (actions.back().name != "--punt" && actions.back().name != "--ban"))
          throw std::invalid_argument("--reason belongs after --punt or --ban");
        actions.back().values[1] = value(i);
      } else if (a == "--set") {
        if (actions.empty() || actions.back().name != "--start") throw std::invalid_argument("--set belongs after --start");
        actions.back().values.push_back(value(i));
      } else if (a == "-v" || a == "--verbose" || a.rfind("--", 0) != 0) {
        // the game word and common options are the caller's
      } else {
        throw std::invalid_argument("unknown argument for --manage: " + a);
      }
    }
    if (host.empty() || user.empty()) throw std::invalid_argument("--manage needs HOST[:PORT] and --user NAME");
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
    return 2;
  }

  std::string address = host;
  uint16_t port = CommandPort;
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    address = host.substr(0, colon);
    int32_t p = 0;
    if (!platform::TryStrToInt(host.substr(colon + 1), p) || p <= 0 || p > 65535) {
      std::fprintf(stderr, "rallydesk: bad port in %s\n", host.c_str());
      return 2;
    }
    port = static_cast<uint16_t>(p);
  }
  std::string password = AskPassword(user, host);

  CommandClient client;
  uint32_t target = 0;
  std::string current;
  try {
    current = "login";
    client.Connect(address, port);
    int32_t level = client.Login(user, password);
    std::printf("Logged in to %s as %s (level %d).\n", host.c_str(), Out(user).c_str(), level);
    for (const auto& act : actions) {
      current = act.name;
      const auto& v = act.values;
      if (act.name == "--instances") {
        auto list = client.GetGameInstances(mode);
        if (list.empty()) std::printf("No game servers.\n");
        for (const auto& g : list) std::printf("%s [%u]\n", Out(g.serverName).c_str(), g.window);
      } else if (act.name == "--target") {
        target = WindowNumber(v[0]);
        client.SetGameInstance(target);
        std::printf("Target: %u\n", target);
      } else if (act.name == "--players") {
        auto players = client.GetPlayerList(target, mode);
        if (players.empty()) std::printf("No players.\n");
        for (const auto& p : players) std::printf("%02d   %s\n", p.slot, Out(p.name).c_str());
      } else if (act.name == "--say") {
        int32_t team = 0;
        if (v.size() > 1) {
          if (platform::SameText(v[1], "blue")) team = 1;
          else if (platform::SameText(v[1], "red")) team = 2;
          else if (!platform::SameText(v[1], "all")) throw ECommandError("--team takes blue, red or all");
        }
        std::string text = v[0];
        for (char& c : text)
          if (c == '\r' || c == '\n') c = ' ';
        client.SendMessage(team, platform::Trim(text).substr(0, 243));
        std::printf("Said: %s\n", Out(platform::Trim(text)).c_str());
      } else if (act.name == "--punt" || act.name == "--ban") {
        int32_t n = Number(v[0], "the player number");
        client.PuntBanPlayer(n, act.name == "--ban", v[1].substr(0, 239));
        std::printf("%s player %02d.\n", act.name == "--ban" ? "Banned" : "Punted", n);
      } else if (act.name == "--stock-messages") {
        for (const auto& m : client.GetStandardMessages()) std::printf("%s\n", Out(m).c_str());
      } else if (act.name == "--stock") {
        client.InvokeStandardMessage(v[0]);
        std::printf("Sent stock message %s.\n", Out(v[0]).c_str());
      } else if (act.name == "--cycle-map") {
        client.CycleMap();
        std::printf("Map cycled.\n");
      } else if (act.name == "--misc") {
        if (v[0] == "netdelay") client.NetDelayZero();
        else if (v[0] == "puntcrc") client.PuntCRC();
        else if (v[0] == "puntlog") client.PuntLog();
        else client.SaveScores();
        std::printf("Done: %s\n", v[0].c_str());
      } else if (act.name == "--keys") {
        client.SendKeystrokes(v[0].substr(0, 247));
        std::printf("Keys sent.\n");
      } else if (act.name == "--options") {
        for (const auto& o : client.GetGameOptions(mode)) std::printf("%s=%s\n", Out(o.name).c_str(), Out(o.value).c_str());
      } else if (act.name == "--start") {
        // As the dialog: the options are fetched, changed and sent whole.
        auto options = client.GetGameOptions(mode);
        for (const auto& set : v) {
          size_t eq = set.find('=');
          if (eq == std::string::npos || eq == 0) throw ECommandError("--set takes NAME=VALUE: " + set);
          std::string name = set.substr(0, eq), val = set.substr(eq + 1);
          bool found = false;
          for (auto& o : options)
            if (platform::SameText(o.name, name)) o.value = val, found = true;
          if (!found) options.push_back({name, val});
        }
        std::printf("Starting the game server...\n");
        std::fflush(stdout);
        client.StartServing(mode, options);
        std::printf("Game server started.\n");
        for (const auto& g : client.GetGameInstances(mode)) std::printf("%s [%u]\n", Out(g.serverName).c_str(), g.window);
      } else if (act.name == "--stop") {
        client.StopServing();
        std::printf("Game server stopped.\n");
      } else if (act.name == "--maps") {
        PrintMaps(client.GetMapList(mode, MapTypeOfText(v[0])));
      } else if (act.name == "--toggle-map") {
        int32_t type = MapTypeOfText(v[0]);
        auto maps = client.GetMapList(mode, type);
        auto it = std::find_if(maps.begin(), maps.end(),
                               [&](const TMapRecord& m) { return platform::SameText(GetField(m.FileName), v[1]); });
        if (it == maps.end()) throw ECommandError("No map " + v[1] + " in " + kMapTypeNames[type] + ".");
        bool enable = it->Attributes == 0;
        client.UpdateMaps(mode, {MakeMapUpdateRecord(*it, enable)});
        std::printf("%s %s.\n", enable ? "Enabled" : "Disabled", Out(GetField(it->FileName)).c_str());
        PrintMaps(client.GetMapList(mode, type));
      }
      std::fflush(stdout);
    }
    client.Close();
    return 0;
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (text == msgInvalidCommandRequest) text = kUpgradeText;
    std::fflush(stdout);
    std::fprintf(stderr, "rallydesk: %s: %s\n", current.c_str(), Out(text).c_str());
    if (client.Connected()) client.Close();
    return 1;
  }
}

}  // namespace rp
