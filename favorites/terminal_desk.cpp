#include "favorites/terminal_desk.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "favorites/console_prompt.h"
#include "favorites/favorites_store.h"
#include "favorites/lobby_fetch.h"
#include "favorites/rallypoint_rules.h"
#include "favorites/unitGridmoorSearch.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

const char* const kDeskUsage =
    "Lobby search:\n"
    "  --download-lobby      read the service's public and private lobby pages into sl<N>.xml\n"
    "                        (pages read less than LobbyMinInterval seconds ago are not asked again)\n"
    "  --search [--name T] [--type T] [--country T]\n"
    "                        mark and list the servers of sl<N>.xml whose name, play mode and\n"
    "                        country hold the texts (any case)\n"
    "  --add-found ID        add the found server with that id to the list (--list)\n";

namespace {

struct Options {
  int32_t game = 0;
  std::string command, argument, list, favorites;
  TLobbyFilter filter;
  bool verbose = false;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  o.game = GameIndexFromArgs(args);
  auto value = [&](size_t& i) {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return platform::Utf8ToCp1252(args[++i]);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (GameIndexOfWord(a) >= 0 || platform::SameText(a, "/genbin")) continue;
    if (a == "--download-lobby" || a == "--search") {
      o.command = a;
    } else if (a == "--add-found") {
      o.command = a, o.argument = value(i);
    } else if (a == "--name") {
      o.filter.name = value(i);
    } else if (a == "--type") {
      o.filter.type = value(i);
    } else if (a == "--country") {
      o.filter.country = value(i);
    } else if (a == "--list") {
      o.list = value(i);
    } else if (a == "--favorites") {
      if (i + 1 >= args.size()) throw std::invalid_argument("--favorites needs a value");
      o.favorites = args[++i];
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else {
      throw std::invalid_argument("unknown argument: " + a);
    }
  }
  return o;
}

std::string Out(const std::string& cp1252) { return platform::Cp1252ToUtf8(cp1252); }

// CR LF and lone CR of the window's texts as line breaks on the terminal.
std::string Lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return Out(out);
}

void PrintRows(const std::vector<TLobbyRow>& rows) {
  std::printf("%-10s %-32s %-6s %-7s %-3s %-5s %-5s %s\n", "Id", "Name", "Type", "Players", "Pwd", "Skins", "Cntry", "#");
  for (const auto& r : rows)
    std::printf("%-10s %-32s %-6s %-7s %-3s %-5s %-5s %s\n", r.id.c_str(), Out(r.caption).c_str(), r.type.c_str(),
                r.players.c_str(), r.pwd.c_str(), r.skins.c_str(), Out(r.country).c_str(), r.page.c_str());
}

}  // namespace

bool IsDeskCommand(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--download-lobby" || a == "--search" || a == "--add-found") return true;
  return false;
}

int RunDeskCommand(const std::vector<std::string>& args) {
  Options o;
  try {
    o = Parse(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "rallydesk: %s\nTry 'rallydesk --help'.\n", e.what());
    return 2;
  }
  std::string message;
  if (int rc = LoadGameTableAtStartup(args, platform::DataFolder(), message); rc != 0) {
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
    const TFavoritesSettings settings = store.ReadSettings();
    ApplyLobbyHostOverride(o.game, settings.gridmoor);
    const std::string cacheFile = LobbyCacheFilePath(o.game);
    if (o.command == "--download-lobby") {
      TLobbyFetcher fetcher(ReadLobbySettings(), LobbyCacheDir());
      TLobbyDownloadEvents events;
      events.status = [&](const std::string& s) {
        if (o.verbose) std::fprintf(stderr, "%s\n", Out(s).c_str());
      };
      events.message = [](const std::string& m) { std::fprintf(stderr, "%s\n", Lines(m).c_str()); };
      std::string publicUrl = settings.gridmoor.empty() ? GameLobbyUrl(o.game, false) : settings.gridmoor;
      TLobbyDownloadResult r = DownloadLobby(o.game, publicUrl, fetcher, events, cacheFile);
      if (r.damagedRows > 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, kSkippedRows, r.damagedRows);
        std::fprintf(stderr, "%s\n", buf);
      }
      std::printf("%s\n", LobbyFiguresText(r, fetcher.Settings().minIntervalS).c_str());
      std::printf("%s\n%s\n", Out(LobbyStatusLine(cacheFile, r.seconds)).c_str(), cacheFile.c_str());
      return r.messages.empty() ? 0 : 1;  // a page that failed leaves the lobby incomplete
    }
    if (o.command == "--search") {
      int32_t n = SearchLobbyFile(cacheFile, o.filter);
      PrintRows(LoadLobbyRows(cacheFile, "Results"));
      std::printf("%d server(s) found.\n", n);
      return n > 0 ? 0 : 1;
    }
    if (o.command == "--add-found") {
      TLobbyRow row;
      if (!FindLobbyRow(cacheFile, o.argument, row))
        throw std::runtime_error("No server with the id " + o.argument + " in " + cacheFile + ".");
      std::string list = o.list;
      if (list.empty()) {
        auto lists = store.ListNames();
        if (lists.empty()) throw std::runtime_error("The favorites file holds no server list.");
        list = lists.front();
      }
      std::string nk = store.AddServerByLink(list, LobbyJoinUrl(o.game, row));
      if (nk.empty()) return 1;
      for (const auto& e : store.ReadList(list))
        if (e.nk == nk) {
          std::string address = e.address;
          address.erase(std::remove(address.begin(), address.end(), ' '), address.end());
          std::printf("Added %s (%s) to %s: %s\n", Out(e.serverName).c_str(), address.c_str(), Out(list).c_str(),
                      e.current ? "it answered" : "it did not answer");
          return e.current ? 0 : 1;
        }
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", Lines(e.what()).c_str());
    return 1;
  }
  return 2;
}

}  // namespace rp
