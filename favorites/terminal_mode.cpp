/*
 * Carries out the terminal commands on favorites lists and on the client's settings.
 * RunTerminalCommand opens the favorites store for the chosen game, picks the list (the first one
 * when none is given) and dispatches on the command word. Tables go to standard output, and
 * progress, counts and errors go to standard error, so a table can be piped. Fit, Compact and
 * StatusWithWords format the table PrintTable writes, both for stored lists and for fresh queries.
 * RunSettingCommand lists every client setting, or shows or writes one given as NAME or
 * NAME=VALUE, and both entry points return 1 when they catch an exception.
 */
#include "favorites/terminal_mode.h"

#include "favorites/console_prompt.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "favorites/client_settings.h"
#include "favorites/downloaded_servers.h"
#include "favorites/favorites_store.h"
#include "favorites/server_lookup.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitCausedError.h"
#include "shared/unitCheatBlockerQuery.h"
#include "shared/query_progress.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// Converts to UTF-8, then cuts after width characters and pads with spaces up to width; for
// example, Fit("Player", 4) gives "Play" and Fit("Ab", 4) gives "Ab  ".
std::string Fit(std::string text, size_t width) {
  text = platform::Cp1252ToUtf8(text);
  // Count characters, not bytes, so accented names keep the columns straight.
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes are skipped, so the cut always falls on the lead byte of a
    // character and never splits one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == width) {
      cut = i;
      break;
    }
    ++chars;
  }
  text = text.substr(0, cut);
  // The padding makes up any shortfall; a text that was cut gets none.
  return text + std::string(width > chars ? width - chars : 0, ' ');
}

// "10.0.0.1       :3568 " as "10.0.0.1:3568".
std::string Compact(std::string address) {
  std::erase(address, ' ');
  return address;
}

// The system's words for the Windows Sockets numbers a status query reports.
std::string SocketErrorWords(int winsockNumber) {
  switch (winsockNumber) {
    case 10060: return "timed out";
    case 10054: return "connection refused / port unreachable";
    case 10051: return "network unreachable";
    case 10065: return "host unreachable";
    case 10040: return "message too long";
    case 10022: return "invalid argument";
    case 10013: return "permission denied";
    case 10049: return "address not available";
    case 10055: return "no buffer space available";
    default: return {};
  }
}

// A status text that begins with a Windows Sockets number gets the system's words after it, so a
// bare "10054" says what happened.
std::string StatusWithWords(const std::string& status) {
  // Only a status that starts with exactly five digits is looked up, so "10054" becomes "10054
  // (connection refused / port unreachable)"; six digits, or a number with no words, leave the
  // status unchanged.
  size_t digits = 0;
  while (digits < status.size() && std::isdigit(static_cast<unsigned char>(status[digits]))) ++digits;
  if (digits != 5) return status;
  std::string words = SocketErrorWords(std::stoi(status.substr(0, digits)));
  return words.empty() ? status : status + " (" + words + ")";
}

// queried means the entries come from a query just made: a server that did not answer then shows
// its status with socket words and no figures. In a stored list, current means last seen OK, and
// figures are shown for any entry that has a server name.
void PrintTable(const std::vector<TRallypointStats>& entries, bool queried) {
  std::printf("%s %s %s %s %s %s %s\n", Fit("Name", 28).c_str(), Fit("Players", 7).c_str(), Fit("Type", 5).c_str(),
              Fit("Ping", 5).c_str(), Fit("Pwd", 3).c_str(), Fit("Address", 21).c_str(), "Status");
  for (const TRallypointStats& e : entries) {
    std::string status = e.current ? "OK" : (queried ? StatusWithWords(e.statusText) : "not current");
    if (!queried && e.current) status = "last seen OK";
    // Figures of a server that did not answer now (or, in a stored list, never did) are no figures.
    bool known = queried ? e.current : (e.current || !e.serverName.empty());
    // Unknown figures show as "-" in the players, type and ping columns.
    std::string players = known ? std::to_string(e.playerCount) + "/" + std::to_string(e.playerMaximum) : "-";
    std::string type = known ? GameTypeName(e.gameType) : "-";
    std::string ping = known ? std::to_string(e.ping) : "-";
    // The alternate name is shown when it is set, otherwise the server's own name, the same choice
    // Name() makes.
    std::printf("%s %s %s %s %s %s %s\n", Fit(e.alternateName.empty() ? e.serverName : e.alternateName, 28).c_str(),
                Fit(players, 7).c_str(), Fit(type, 5).c_str(), Fit(ping, 5).c_str(),
                Fit(e.password ? "Yes" : "No", 3).c_str(), Fit(Compact(e.address), 21).c_str(),
                platform::Cp1252ToUtf8(status).c_str());
  }
}

std::string Name(const TRallypointStats& e) {
  return platform::Cp1252ToUtf8(e.alternateName.empty() ? e.serverName : e.alternateName);
}

// Progress on standard error, so the table on standard output stays parseable: how many answered
// of how many were asked; with -v one line per server.
void ReportAnswers(const std::vector<TRallypointStats>& entries, bool perServer) {
  size_t answered = 0;
  for (const TRallypointStats& e : entries) {
    if (e.current) ++answered;
    if (!perServer) continue;
    if (e.current)
      std::fprintf(stderr, "  %s (%s): answered in %d ms\n", Name(e).c_str(), Compact(e.address).c_str(), e.ping);
    else
      std::fprintf(stderr, "  %s (%s): no answer (%s)\n", Name(e).c_str(), Compact(e.address).c_str(),
                   platform::Cp1252ToUtf8(StatusWithWords(e.statusText)).c_str());
  }
  std::fprintf(stderr, "%zu of %zu answered.\n", answered, entries.size());
}

// The client's text, then the cause (file and line, address and status) on a line of its own.
void ReportError(const std::exception& e) {
  std::string text = e.what();
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::fprintf(stderr, "rallydesk: %s\n", platform::Cp1252ToUtf8(text).c_str());
  if (std::string cause = CauseOf(e); !cause.empty())
    std::fprintf(stderr, "  %s\n", platform::Cp1252ToUtf8(cause).c_str());
}

}  // namespace

// Each command prints its result line or table and returns 0. Early returns give 1 when nothing
// was added, a server did not answer, an export file exists or a download failed, and 0 when an
// address is already listed.
int RunTerminalCommand(const TerminalCommand& c) {
  TConsolePrompt prompt;
  prompt.verbose = c.verbose;
  try {
    TFavoritesStore store(c.game, c.favorites, prompt);
    store.EnsureFile();
    // Applied before any command runs, so lobby addresses come from the favorites file's gridmoor
    // setting.
    ApplyLobbyHostOverride(c.game, store.ReadSettings().gridmoor);
    // The names are read before the fallback, so --lists can print every list.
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
      // Progress lines appear with -v or when standard error is a terminal, but the live count
      // below needs a terminal even with -v.
      const bool progress = c.verbose || ::isatty(STDERR_FILENO);
      if (progress) {
        // Reads the list here only to count the servers that will be asked.
        size_t asked = store.ReadList(list).size();
        std::fprintf(stderr, "Asking %zu server%s of %s; waiting up to %d ms for answers...\n", asked,
                     asked == 1 ? "" : "s", platform::Cp1252ToUtf8(list).c_str(), QuerySettings().recvTimeoutMs);
      }
      // On a terminal the count goes up on one line while the answers come in.
      const bool live = ::isatty(STDERR_FILENO);
      // The callback receives the answered and asked counts while RefreshListStats runs inside
      // this scope; once all have answered it only flushes, and the line erase below clears the
      // last count.
      TQueryProgressScope counter([live](size_t answered, size_t asked) {
        if (!live) return;
        if (answered < asked)
          std::fprintf(stderr, "\r%zu of %zu answered; waiting up to %d ms for the rest...", answered, asked,
                       QuerySettings().recvTimeoutMs);
        std::fflush(stderr);
      });
      std::vector<TRallypointStats> entries = store.RefreshListStats(list);
      if (live) std::fputs("\r\033[K", stderr);  // the next line takes the count's place
      if (progress) ReportAnswers(entries, c.verbose);
      PrintTable(entries, true);
    } else if (c.command == "--add") {
      std::vector<TRallypointStats> before = store.ReadList(list);
      // A server already in the list is left as it is: adding it again would overwrite its name.
      std::string known = TypedServerKey(c.argument, c.game);
      for (const TRallypointStats& e : before)
        if (!known.empty() && e.nk == known) {
          std::printf("%s (%s) is already in %s; nothing changed\n", Name(e).c_str(), Compact(e.address).c_str(),
                      platform::Cp1252ToUtf8(list).c_str());
          return 0;
        }
      std::string nk = AddTypedServer(store, list, c.argument, c.name);
      if (nk.empty()) {
        std::fprintf(stderr, "rallydesk: nothing added\n");
        return 1;
      }
      // existed catches an entry that AddTypedServer matched although the key check above did not,
      // such as a typed text with no key; the message then says its status was asked again.
      bool existed = std::any_of(before.begin(), before.end(), [&](const TRallypointStats& e) { return e.nk == nk; });
      for (const TRallypointStats& e : store.ReadList(list)) {
        if (e.nk != nk) continue;
        if (existed) {
          std::printf("%s (%s) was already in %s; its status was asked again\n", Name(e).c_str(),
                      Compact(e.address).c_str(), platform::Cp1252ToUtf8(list).c_str());
          break;
        }
        std::printf("Added %s (%s) to %s\n", Name(e).c_str(), Compact(e.address).c_str(),
                    platform::Cp1252ToUtf8(list).c_str());
        // A new server that did not answer still stays in the list, under the name the store gave
        // it.
        if (!e.current)
          std::fprintf(stderr,
                       "rallydesk: the server did not answer; it was added under the name \"%s\" (give another with "
                       "--name)\n",
                       Name(e).c_str());
        break;
      }
    } else if (c.command == "--remove") {
      // FindServerNk picks the entry from the argument, and the message echoes the argument as
      // typed.
      store.DeleteServer(list, FindServerNk(store, list, c.argument));
      std::printf("Removed %s from %s\n", platform::Cp1252ToUtf8(c.argument).c_str(),
                  platform::Cp1252ToUtf8(list).c_str());
    } else if (c.command == "--status") {
      // As a double-click on a row: the status query, then the cheat-blocker query.
      TRallypointStats e = ServerToQuery(store, list, c.argument);
      // Posts a status message through the prompt before the queries run.
      prompt.Status("Checking ping and cheat blocker requirements...");
      const bool progress = c.verbose || ::isatty(STDERR_FILENO);
      if (progress)
        std::fprintf(stderr, "Asking %s; waiting up to %d ms for an answer...\n", Compact(e.address).c_str(),
                     QuerySettings().recvTimeoutMs);
      QueryServer(e);
      if (progress) ReportAnswers({e}, c.verbose);
      // The cheat-blocker query runs on a copy, so the table's status comes from QueryServer
      // alone; cbState 0 means not required, 1 means required with a version, and any other value
      // means unknown.
      TRallypointStats cb = e;
      QueryCheatBlocker(cb);
      PrintTable({e}, true);
      switch (cb.cbState) {
        case 0: std::printf("Cheat Blocker is not required\n"); break;
        case 1: std::printf("Cheat Blocker is required (%s)\n", cb.cbVersion.c_str()); break;
        default: std::printf("Unable to determine Cheat Blocker status\n");
      }
      // The table and the cheat-blocker line are printed first, and only then does a server that
      // did not answer make the exit code 1.
      if (!e.current) {
        std::fprintf(stderr, "rallydesk: %s did not answer: %s\n", Compact(e.address).c_str(),
                     platform::Cp1252ToUtf8(StatusWithWords(e.statusText)).c_str());
        return 1;
      }
    } else if (c.command == "--server-pages") {
      // Only games with a downloaded server list can build pages; the others fail before any
      // download starts.
      if (!HasDownloadedServerList(c.game))
        throw std::runtime_error("Only Stormline Duskrotor (zarn5) has a downloaded server list.");
      prompt.Status("Downloading and processing Gridmoor GLB files...");
      const std::string lobby = store.ReadSettings().gridmoor;
      TDownloadedServers d;
      // Download errors are reported here, together with the lobby address and the favorites path,
      // and exit with 1 instead of reaching the outer handler.
      try {
        d = DownloadAndBuildServerPages(lobby, platform::DataFolder());
      } catch (const std::exception& e) {
        // The address was taken from the favorites file when it was made, not from today's game table.
        ReportError(e);
        std::fprintf(stderr, "  The lobby page's address %s is the gridmoor setting of %s.\n",
                     platform::Cp1252ToUtf8(lobby).c_str(), store.Path().c_str());
        return 1;
      }
      std::printf("%zu server%s; pages written, start with %s\n", d.servers, d.servers == 1 ? "" : "s",
                  d.firstPage.c_str());
    } else if (c.command == "--add-list") {
      // The name is trimmed, and an empty or blank name throws, which ends with exit code 1.
      std::string name = platform::Trim(c.argument);
      if (name.empty()) throw std::runtime_error("Enter Server List Name:");
      store.AddList(name);
      std::printf("Added list %s\n", platform::Cp1252ToUtf8(name).c_str());
    } else if (c.command == "--delete-list") {
      store.DeleteList(c.argument);
      std::printf("Deleted list %s\n", platform::Cp1252ToUtf8(c.argument).c_str());
    } else if (c.command == "--export") {
      // An existing target file is kept unless --force is given.
      if (!c.force && platform::FileExists(c.argument)) {
        std::fprintf(stderr, "rallydesk: %s already exists; give --force to replace it\n", c.argument.c_str());
        return 1;
      }
      store.ExportList(list, c.argument);
      std::printf("Exported %s to %s\n", platform::Cp1252ToUtf8(list).c_str(), c.argument.c_str());
    } else if (c.command == "--import") {
      // ImportList returns the new list's name, or an empty text when nothing was imported.
      std::string name = store.ImportList(c.argument);
      if (name.empty()) {
        std::fprintf(stderr, "rallydesk: nothing imported\n");
        return 1;
      }
      std::printf("Imported list %s\n", platform::Cp1252ToUtf8(name).c_str());
    }
  } catch (const std::exception& e) {
    ReportError(e);
    return 1;
  }
  return 0;
}

// A blank argument lists all settings with hive headers; "NAME" shows one setting, and
// "NAME=VALUE" writes it first and then shows what reads back.
int RunSettingCommand(const std::string& argument) {
  // Secret settings show only whether they are set; string values are quoted, and the others are
  // shown raw.
  auto shown = [](const TClientSetting& s) -> std::string {
    std::optional<std::string> v = ReadClientSetting(s);
    if (!v) return "(not set)";
    if (s.secret) return "(set)";
    return s.type == SettingType::String ? "\"" + platform::Cp1252ToUtf8(*v) + "\"" : *v;
  };
  try {
    if (platform::Trim(argument).empty()) {
      // Starts at ClassesRoot, and a hive header is printed whenever a setting's hive differs from
      // the previous one, so settings kept grouped by hive get one header per group.
      platform::Hive last = platform::Hive::ClassesRoot;
      for (const TClientSetting& s : ClientSettings()) {
        if (s.hive != last) {
          std::printf("%s\\%s\n", HiveName(s.hive).c_str(), kClientRegistryKey);
          last = s.hive;
        }
        // An empty default text prints as "none".
        std::string def = *s.defaultText ? s.defaultText : "none";
        std::printf("  %-22s %-12s default %-8s %s\n", s.name, shown(s).c_str(), def.c_str(), s.use);
      }
      return 0;
    }
    // Without '=', eq is npos and substr takes the whole argument as the name; the text after the
    // first '=' is the value and is not trimmed.
    size_t eq = argument.find('=');
    std::string name = platform::Trim(argument.substr(0, eq));
    std::optional<TClientSetting> s = FindClientSetting(name);
    if (!s) {
      std::fprintf(stderr, "rallydesk: the client has no setting \"%s\"\n  \"rallydesk --setting\" lists them.\n",
                   platform::Cp1252ToUtf8(name).c_str());
      return 1;
    }
    if (eq != std::string::npos) WriteClientSetting(*s, argument.substr(eq + 1));
    std::printf("%s\\%s\\%s = %s\n", HiveName(s->hive).c_str(), kClientRegistryKey, s->name, shown(*s).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rallydesk: %s\n", platform::Cp1252ToUtf8(e.what()).c_str());
    return 1;
  }
}

}  // namespace rp
