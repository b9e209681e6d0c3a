#include "favorites/terminal_mode.h"
#include "favorites/console_prompt.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "favorites/downloaded_servers.h"
#include "favorites/favorites_store.h"
#include "favorites/server_lookup.h"
#include "platform/data_folder.h"
#include "platform/text.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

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

}  // namespace

int RunTerminalCommand(const TerminalCommand& c) {
  TConsolePrompt prompt;
  prompt.verbose = c.verbose;
  try {
    TFavoritesStore store(c.game, c.favorites, prompt);
    store.EnsureFile();
    ApplyLobbyHostOverride(c.game, store.ReadSettings().gridmoor);
    std::vector<std::string> lists = store.ListNames();
    std::string list = c.list;
    if (list.empty()) {
      if (lists.empty()) throw std::runtime_error("The favorites file holds no server list.");
      list = lists.front();
    }

    if (c.command == "--lists") {
      std::printf("%s favorites (%s)\n", platform::Cp1252ToUtf8(GameTitle(c.game)).c_str(), store.Path().c_str());
      for (const std::string& name : lists)
        std::printf("  %s (%zu servers)\n", platform::Cp1252ToUtf8(name).c_str(), store.ReadList(name).size());
    } else if (c.command == "--show") {
      PrintTable(store.ReadList(list), false);
    } else if (c.command == "--refresh") {
      PrintTable(store.RefreshListStats(list), true);
    } else if (c.command == "--add") {
      std::string nk = AddTypedServer(store, list, c.argument, c.name);
      if (nk.empty()) {
        std::fprintf(stderr, "rallydesk: nothing added\n");
        return 1;
      }
      for (const TRallypointStats& e : store.ReadList(list))
        if (e.nk == nk)
          std::printf("Added %s (%s) to %s\n", platform::Cp1252ToUtf8(e.alternateName).c_str(),
                      Compact(e.address).c_str(), platform::Cp1252ToUtf8(list).c_str());
    } else if (c.command == "--remove") {
      store.DeleteServer(list, FindServerNk(store, list, c.argument));
      std::printf("Removed %s from %s\n", platform::Cp1252ToUtf8(c.argument).c_str(),
                  platform::Cp1252ToUtf8(list).c_str());
    } else if (c.command == "--status") {
      // As a double-click on a row: the status query, then the cheat-blocker query.
      TRallypointStats e = ServerToQuery(store, list, c.argument);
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
    } else if (c.command == "--server-pages") {
      if (!HasDownloadedServerList(c.game))
        throw std::runtime_error("Only Stormline Duskrotor (zarn5) has a downloaded server list.");
      prompt.Status("Downloading and processing Gridmoor GLB files...");
      TDownloadedServers d = DownloadAndBuildServerPages(store.ReadSettings().gridmoor, platform::DataFolder());
      std::printf("%zu servers; pages written, start with %s\n", d.servers, d.firstPage.c_str());
    } else if (c.command == "--add-list") {
      std::string name = platform::Trim(c.argument);
      if (name.empty()) throw std::runtime_error("Enter Server List Name:");
      store.AddList(name);
      std::printf("Added list %s\n", platform::Cp1252ToUtf8(name).c_str());
    } else if (c.command == "--delete-list") {
      store.DeleteList(c.argument);
      std::printf("Deleted list %s\n", platform::Cp1252ToUtf8(c.argument).c_str());
    } else if (c.command == "--export") {
      store.ExportList(list, c.argument);
      std::printf("Exported %s to %s\n", platform::Cp1252ToUtf8(list).c_str(), c.argument.c_str());
    } else if (c.command == "--import") {
      std::string name = store.ImportList(c.argument);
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

}  // namespace rp
