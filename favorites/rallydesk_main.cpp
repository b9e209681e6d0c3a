// rallydesk: the favorites client. Until the window arrives it runs in terminal mode: the same
// favorites store, status queries and lobby code the window will use, driven from a shell.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "favorites/downloaded_servers.h"
#include "favorites/favorites_store.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace {

using namespace rp;

const char* const kUsage =
    "Usage: rallydesk [GAME] [OPTIONS] [COMMAND]\n"
    "\n"
    "The Rallypoint favorites client in terminal mode.\n"
    "\n"
    "GAME (the last one given wins; default zarn2):\n"
    "  zarn2, zarn3, zarn4, zarn5, zarn2demo, zarn2104\n"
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
    "                        and make the local pages from it (dsrpage*.htm beside the program)\n"
    "  --add-list NAME       add a server list\n"
    "  --delete-list NAME    delete a server list (not the first one)\n"
    "  --export FILE         write a list to an export file\n"
    "  --import FILE         add the list of an export file (.xml)\n"
    "\n"
    "Options:\n"
    "  --list NAME           the list to work on (default: the first list)\n"
    "  --name NAME           the name of a server added by address or key\n"
    "  --favorites FILE      use this favorites file instead of the one beside the program\n"
    "  -v, --verbose         show progress messages\n"
    "  /genbin               write the built-in game table to zarnpadcfg.bin beside the program\n"
    "  -h, --help            show this help\n"
    "\n"
    "Status queries use the registry values UdpSendTimeout, UdpRecvTimeout, UdpSendInterval and\n"
    "UdpResendSilent under HKEY_LOCAL_MACHINE\\Software\\Vtl\\zarn2fav.\n";

// Questions on the console: the prefilled text is kept on an empty answer; end of input cancels.
class TConsolePrompt : public IPrompt {
 public:
  bool verbose = false;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    std::cerr << platform::Cp1252ToUtf8(caption) << ": " << platform::Cp1252ToUtf8(prompt);
    if (!value.empty()) std::cerr << " [" << platform::Cp1252ToUtf8(value) << "]";
    std::cerr << " " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cerr << "\n";
      return false;
    }
    if (!line.empty()) value = platform::Utf8ToCp1252(line);
    return true;
  }
  void ShowMessage(const std::string& text) override {
    std::string t = text;
    std::replace(t.begin(), t.end(), '\r', '\n');
    std::cerr << platform::Cp1252ToUtf8(t) << "\n";
  }
  void Status(const std::string& text) override {
    if (verbose) std::cerr << platform::Cp1252ToUtf8(text) << "\n";
  }
};

int32_t GameIndexOfWord(const std::string& word) {
  static const char* const words[] = {"zarn2", "zarn3", "zarn4", "zarn5", "zarn2demo", "zarn2104"};
  for (int32_t i = 0; i < 6; ++i)
    if (platform::SameText(word, words[i])) return i;
  return -1;
}

std::string Fit(std::string text, size_t width) {
  text = platform::Cp1252ToUtf8(text);
  // Count characters, not bytes, so accented names keep the columns straight.
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == width) {
      cut = i;
      break;
    }
    ++chars;
  }
  text = text.substr(0, cut);
  return text + std::string(width > chars ? width - chars : 0, ' ');
}

// "10.0.0.1       :3568 " as "10.0.0.1:3568".
std::string Compact(std::string address) {
  std::erase(address, ' ');
  return address;
}

void PrintTable(const std::vector<TRallypointStats>& entries, bool queried) {
  std::printf("%s %s %s %s %s %s %s\n", Fit("Name", 28).c_str(), Fit("Players", 7).c_str(), Fit("Type", 5).c_str(),
              Fit("Ping", 5).c_str(), Fit("Pwd", 3).c_str(), Fit("Address", 21).c_str(), "Status");
  for (const TRallypointStats& e : entries) {
    std::string status = e.current ? "OK" : (queried ? e.statusText : "not current");
    if (!queried && e.current) status = "last seen OK";
    std::printf("%s %s %s %s %s %s %s\n", Fit(e.alternateName.empty() ? e.serverName : e.alternateName, 28).c_str(),
                Fit(std::to_string(e.playerCount) + "/" + std::to_string(e.playerMaximum), 7).c_str(),
                Fit(GameTypeName(e.gameType), 5).c_str(), Fit(std::to_string(e.ping), 5).c_str(),
                Fit(e.password ? "Yes" : "No", 3).c_str(), Fit(Compact(e.address), 21).c_str(),
                platform::Cp1252ToUtf8(status).c_str());
  }
}

// The nk of a server given by address or by name.
std::string FindServerNk(const TFavoritesStore& store, const std::string& list, const std::string& which) {
  std::vector<TRallypointStats> entries = store.ReadList(list);
  if (which.find('.') != std::string::npos) {
    std::string address = which;
    if (address.find(':') == std::string::npos) address += ":" + std::to_string(GamePort(store.GameIndex()));
    std::string nk = EncodeGridmoorKey(address, store.GameIndex());
    for (const auto& e : entries)
      if (e.nk == nk) return nk;
  }
  for (const auto& e : entries)
    if (platform::SameText(e.alternateName, which) || platform::SameText(e.serverName, which)) return e.nk;
  throw std::runtime_error("No server \"" + which + "\" in the list \"" + list + "\".");
}

struct Options {
  int32_t game = 0;
  std::string command = "--lists";
  std::string argument;
  std::string list;
  std::string name;
  std::string favorites;
  bool verbose = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  auto needValue = [&](size_t& i) -> std::string {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return platform::Utf8ToCp1252(args[++i]);
  };
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-h" || a == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (GameIndexOfWord(a) >= 0) {
        o.game = GameIndexOfWord(a);
      } else if (platform::SameText(a, "/genbin")) {
        // handled by the start-up below
      } else if (a == "--lists" || a == "--show" || a == "--refresh" || a == "--server-pages") {
        o.command = a;
      } else if (a == "--add" || a == "--remove" || a == "--status" || a == "--add-list" || a == "--delete-list" || a == "--export" ||
                 a == "--import") {
        o.command = a;
        o.argument = needValue(i);
      } else if (a == "--list") {
        o.list = needValue(i);
      } else if (a == "--name") {
        o.name = needValue(i);
      } else if (a == "--favorites") {
        if (i + 1 >= args.size()) throw std::invalid_argument("--favorites needs a value");
        o.favorites = args[++i];  // a file name stays as the system spells it
      } else if (a == "-v" || a == "--verbose") {
        o.verbose = true;
      } else {
        throw std::invalid_argument("unknown argument: " + a);
      }
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "rallydesk: %s\nTry 'rallydesk --help'.\n", e.what());
    return 2;
  }

  std::string message;
  if (int rc = LoadGameTableAtStartup(args, platform::ExecutableDir(), message); rc != 0) {
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::fprintf(stderr, "Rallypoint: %s\n", message.c_str());
    return rc;
  }
  if (o.game >= GameCount()) {
    std::fprintf(stderr, "rallydesk: the game table has no row %d\n", o.game);
    return 1;
  }

  TConsolePrompt prompt;
  prompt.verbose = o.verbose;
  try {
    TFavoritesStore store(o.game, o.favorites, prompt);
    store.EnsureFile();
    ApplyLobbyHostOverride(o.game, store.ReadSettings().gridmoor);
    std::vector<std::string> lists = store.ListNames();
    std::string list = o.list;
    if (list.empty()) {
      if (lists.empty()) throw std::runtime_error("The favorites file holds no server list.");
      list = lists.front();
    }

    if (o.command == "--lists") {
      std::printf("%s favorites (%s)\n", platform::Cp1252ToUtf8(GameTitle(o.game)).c_str(), store.Path().c_str());
      for (const std::string& name : lists)
        std::printf("  %s (%zu servers)\n", platform::Cp1252ToUtf8(name).c_str(), store.ReadList(name).size());
    } else if (o.command == "--show") {
      PrintTable(store.ReadList(list), false);
    } else if (o.command == "--refresh") {
      PrintTable(store.RefreshListStats(list), true);
    } else if (o.command == "--add") {
      std::string scheme = platform::LowerCase(o.argument.substr(0, o.argument.find(':')));
      bool link = scheme == "http" || scheme == "https" || scheme == "zarn2" || scheme == "zarn3" ||
                  scheme == "zarn4" || scheme == "zarn5";
      std::string nk = link ? store.AddServerByLink(list, o.argument) : store.AddServer(list, o.argument, o.name);
      if (nk.empty()) {
        std::fprintf(stderr, "rallydesk: nothing added\n");
        return 1;
      }
      for (const TRallypointStats& e : store.ReadList(list))
        if (e.nk == nk)
          std::printf("Added %s (%s) to %s\n", platform::Cp1252ToUtf8(e.alternateName).c_str(),
                      Compact(e.address).c_str(), platform::Cp1252ToUtf8(list).c_str());
    } else if (o.command == "--remove") {
      store.DeleteServer(list, FindServerNk(store, list, o.argument));
      std::printf("Removed %s from %s\n", platform::Cp1252ToUtf8(o.argument).c_str(),
                  platform::Cp1252ToUtf8(list).c_str());
    } else if (o.command == "--status") {
      // As a double-click on a row: the status query, then the cheat-blocker query.
      TRallypointStats e;
      e.gameIndex = o.game;
      std::string which = o.argument;
      std::string nk;
      try {
        nk = FindServerNk(store, list, which);
      } catch (const std::exception&) {
        if (which.find('.') == std::string::npos) throw;
        if (which.find(':') == std::string::npos) which += ":" + std::to_string(GamePort(o.game));
        nk = EncodeGridmoorKey(which, o.game);
      }
      for (const TRallypointStats& known : store.ReadList(list))
        if (known.nk == nk) e = known;
      e.nk = nk;
      e.address = DecodeGridmoorKey(nk, o.game);
      e.cbState = -1;
      prompt.Status("Checking ping and cheat blocker requirements...");
      QueryServer(e);
      TRallypointStats cb = e;
      QueryCheatBlocker(cb);
      PrintTable({e}, true);
      switch (cb.cbState) {
        case 0: std::printf("Cheat Blocker is not required\n"); break;
        case 1: std::printf("Cheat Blocker is required (%s)\n", cb.cbVersion.c_str()); break;
        default: std::printf("Unable to determine Cheat Blocker status\n");
      }
    } else if (o.command == "--server-pages") {
      if (o.game != 3) throw std::runtime_error("Only Stormline Duskrotor (zarn5) has a downloaded server list.");
      prompt.Status("Downloading and processing Gridmoor GLB files...");
      TDownloadedServers d = DownloadAndBuildServerPages(store.ReadSettings().gridmoor, platform::ExecutableDir());
      std::printf("%zu servers; pages written, start with %s\n", d.servers, d.firstPage.c_str());
    } else if (o.command == "--add-list") {
      std::string name = platform::Trim(o.argument);
      if (name.empty()) throw std::runtime_error("Enter Server List Name:");
      store.AddList(name);
      std::printf("Added list %s\n", platform::Cp1252ToUtf8(name).c_str());
    } else if (o.command == "--delete-list") {
      store.DeleteList(o.argument);
      std::printf("Deleted list %s\n", platform::Cp1252ToUtf8(o.argument).c_str());
    } else if (o.command == "--export") {
      store.ExportList(list, o.argument);
      std::printf("Exported %s to %s\n", platform::Cp1252ToUtf8(list).c_str(), o.argument.c_str());
    } else if (o.command == "--import") {
      std::string name = store.ImportList(o.argument);
      if (name.empty()) {
        std::fprintf(stderr, "rallydesk: nothing imported\n");
        return 1;
      }
      std::printf("Imported list %s\n", platform::Cp1252ToUtf8(name).c_str());
    }
  } catch (const std::exception& e) {
    std::string text = e.what();
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::fprintf(stderr, "rallydesk: %s\n", platform::Cp1252ToUtf8(text).c_str());
    return 1;
  }
  return 0;
}
