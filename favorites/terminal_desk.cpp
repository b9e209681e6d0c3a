/*
 * Runs the terminal commands for lobby search, the Tools menu and the locator. RunDeskCommand
 * parses the arguments into Options, loads the game table, opens the favorites store and applies
 * the lobby host override, then acts on the last command word that was given. Argument values are
 * converted from UTF-8 to CP1252 on the way in, and texts from the store, lobby or tools are
 * converted back on output. Bad arguments or no command word give exit code 2, a failure gives 1,
 * and success gives 0.
 */
#include "favorites/terminal_desk.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <stdexcept>

#include "favorites/console_prompt.h"
#include "favorites/favorites_store.h"
#include "favorites/lobby_fetch.h"
#include "favorites/pad_plugins.h"
#include "favorites/rallypoint_controller.h"
#include "favorites/rallypoint_rules.h"
#include "favorites/server_lookup.h"
#include "favorites/unitLocator.h"
#include "favorites/unitToolInfo.h"
#include "platform/registry.h"
#include "shared/compVtlVersionInfo.h"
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
    "  --add-found ID        add the found server with that id to the list (--list)\n"
    "Tools:\n"
    "  --tools               list the Tools menu: voice tools, our programs, user tools, plug-in\n"
    "                        tools (pad*.so beside the client) and the plug-ins' failures\n"
    "  --tool KEY [--server S]   start a tool (its key or title) for a server of the list (address\n"
    "                        or name), its macros expanded; web addresses go to the desktop\n"
    "  --value NAME=VALUE    set a value of the client's property bag first (plug-ins read it)\n"
    "Locator:\n"
    "  --locator             read the locator document (LocatorURL) and, when FavoritesServerEnabled\n"
    "                        is 1, the version document, and print what they say\n";

namespace {

// command holds the last command word seen, and argument holds its value for --add-found and
// --tool; values are applied to the controller in the order they were given.
struct Options {
  int32_t game = 0;
  std::string command, argument, list, favorites;
  TLobbyFilter filter;
  std::string server;
  std::vector<std::pair<std::string, std::string>> values;
  bool verbose = false;
};

// The game index comes from the game words, which the loop then skips. A flag that needs a value
// but is the last argument throws invalid_argument, and so does any unknown word; RunDeskCommand
// turns both into exit code 2. A later command word replaces an earlier one.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  o.game = GameIndexFromArgs(args);
  auto value = [&](size_t& i) {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    // Values are turned into CP1252 here; --favorites below takes its path as given instead.
    return platform::Utf8ToCp1252(args[++i]);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (GameIndexOfWord(a) >= 0 || platform::SameText(a, "/genbin")) continue;
    if (a == "--download-lobby" || a == "--search") {
      o.command = a;
    } else if (a == "--add-found" || a == "--tool") {
      o.command = a, o.argument = value(i);
    } else if (a == "--tools" || a == "--locator") {
      o.command = a;
    } else if (a == "--server") {
      o.server = value(i);
    } else if (a == "--value") {
      std::string v = value(i);
      size_t eq = v.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("--value needs NAME=VALUE");
      // The split is at the first "=", so "a=b=c" sets a to "b=c".
      o.values.emplace_back(v.substr(0, eq), v.substr(eq + 1));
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
  // For example, "a\r\nb\rc" prints as three lines "a", "b" and "c"; a lone LF is kept as it is.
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

// Fixed-width columns; only the caption and the country are converted to UTF-8, because the other
// fields are printed as they are stored.
void PrintRows(const std::vector<TLobbyRow>& rows) {
  std::printf("%-10s %-32s %-6s %-7s %-3s %-5s %-5s %s\n", "Id", "Name", "Type", "Players", "Pwd", "Skins", "Cntry", "#");
  for (const auto& r : rows)
    std::printf("%-10s %-32s %-6s %-7s %-3s %-5s %-5s %s\n", r.id.c_str(), Out(r.caption).c_str(), r.type.c_str(),
                r.players.c_str(), r.pwd.c_str(), r.skins.c_str(), Out(r.country).c_str(), r.page.c_str());
}

// The list entry of a server given by address or name; nothing when none is given.
std::optional<TRallypointStats> FindServer(TFavoritesStore& store, const std::string& list, const std::string& which) {
  // An empty --server runs the tool without a server; an address or name that is not in the list
  // throws from FindServerNk.
  if (which.empty()) return std::nullopt;
  const std::string nk = FindServerNk(store, list, which);
  for (const auto& e : store.ReadList(list))
    if (e.nk == nk) return e;
  return std::nullopt;
}

int RunTools(const Options& o, TFavoritesStore& store, IPrompt& prompt) {
  // The controller's callbacks run at once on this thread. Settings and --value pairs are applied
  // before the plug-ins load, so the plug-ins can read the values.
  TRallypointController controller(o.game, store.Path(), prompt, [](std::function<void()> f) { f(); });
  controller.ReadSettings();
  for (const auto& [name, value] : o.values) controller.SetValue(name, value);
  // Plug-in failures go to stderr; with --tools they also make the exit code 1.
  std::vector<std::string> failures = LoadPadPlugins(PluginFolder(), controller.Primary(), controller.Tools());
  for (const auto& f : failures) std::fprintf(stderr, "%s\n", Lines(f).c_str());
  const std::string clientDir = platform::DirectoryOf(store.Path());
  auto menu = BuildToolsMenu(o.game, store.Path(), platform::ExecutableDir(), controller.Tools());
  if (o.command == "--tools") {
    // Indexed by item.kind; separators and edit items are handled before this table is used.
    const char* kinds[] = {"voice", "built-in", "user", "plug-in", "", ""};
    for (const auto& item : menu) {
      if (item.kind == TToolMenuItem::Separator) {
        std::printf("----\n");
        continue;
      }
      std::string caption = item.caption;
      // The menu's "&&" is collapsed to "&" so titles print and compare as the user sees them.
      for (size_t at; (at = caption.find("&&")) != std::string::npos;) caption.erase(at, 1);
      if (item.kind == TToolMenuItem::Edit) {
        std::printf("%s\n", caption.c_str());
        continue;
      }
      std::printf("%-9s %-28s %-40s %s\n", kinds[item.kind], Out(caption).c_str(), Out(item.tool.key).c_str(),
                  Out(item.tool.command).c_str());
    }
    return failures.empty() ? 0 : 1;
  }
  // --tool: by key or title.
  const TToolMenuItem* chosen = nullptr;
  // Matches by key or by shown title, ignoring case; when several items match, the last one in the
  // menu is used.
  for (const auto& item : menu) {
    std::string caption = item.caption;
    for (size_t at; (at = caption.find("&&")) != std::string::npos;) caption.erase(at, 1);
    if (item.kind != TToolMenuItem::Separator && item.kind != TToolMenuItem::Edit &&
        (platform::SameText(item.tool.key, o.argument) || platform::SameText(caption, o.argument)))
      chosen = &item;
  }
  if (!chosen) throw std::runtime_error("No tool " + o.argument + " in the Tools menu (see --tools).");
  // Without --list the first list of the favorites file is used.
  std::string list = o.list.empty() ? store.ListNames().front() : o.list;
  std::optional<TRallypointStats> server = FindServer(store, list, o.server);
  TMacroValues values = MacroValuesFor(o.game, server ? &*server : nullptr, clientDir, store.Path());
  if (chosen->kind == TToolMenuItem::Plugin) {
    // A plug-in tool gets the favorite's element, as the menu item does.
    xmlNodePtr element = nullptr;
    // Both names are quoted through XPathLiteral; without --server the element stays null.
    if (server) element = controller.ToolNode("serverlist[@name=" + XPathLiteral(list) + "]/server[@nk=" + XPathLiteral(server->nk) + "]");
    // Every loaded plug-in tool with this key and an Execute entry is run.
    for (IPadTool* t : controller.Tools().Tools())
      if (TToolRegistry::Text(t, &IPadToolVtbl::Key) == chosen->tool.key && t->vtbl->Execute)
        t->vtbl->Execute(t, controller.Primary(), element, 0);
    std::printf("Ran %s\n", Out(chosen->caption).c_str());
    return 0;
  }
  // PlanToolStart decides how the tool starts from its command, the macro values and the locator's
  // ids; the cases below handle the actions a terminal cannot carry out.
  TToolAction action = PlanToolStart(chosen->tool, values, controller.Locator().userId, controller.Locator().sessionId,
                                     platform::ExecutableDir());
  switch (action.kind) {
    case TToolAction::NeedCommunity:
      std::fprintf(stderr, "%s\n", kNeedCommunity);
      return 1;
    case TToolAction::SquadEditor:
    case TToolAction::ManageCommandPost:
      std::fprintf(stderr, "%s opens a window: start it from the window's Tools menu.\n", Out(chosen->caption).c_str());
      return 1;
    // A web address is printed rather than opened.
    case TToolAction::Browser:
      std::printf("%s\n", Out(action.target).c_str());
      return 0;
    default:
      RunToolAction(action);
      std::printf("Started %s", Out(action.target).c_str());
      for (const auto& a : action.args) std::printf(" [%s]", Out(a).c_str());
      std::printf("\n");
      return 0;
  }
}

// Reads LocatorURL and FavoritesServerEnabled from the client's registry key. A version that
// cannot be read leaves fileVersion empty instead of failing.
int RunLocatorCommand(const Options& o) {
  TLocatorInput in;
  in.gameIndex = o.game;
  in.locatorUrl = platform::RegistryReadString(platform::Hive::CurrentUser, kClientRegistryKey, "LocatorURL", "");
  in.serverEnabled = platform::RegistryReadInteger(platform::Hive::CurrentUser, kClientRegistryKey, "FavoritesServerEnabled", 0) == 1;
  try {
    TVtlVersionInfo version;
    version.SetFileName(platform::ExecutablePath());
    in.fileVersion = version.StringValue("FileVersion");
  } catch (const std::exception&) {
  }
  TLobbySettings web = ReadLobbySettings();
  in.connectTimeoutMs = web.connectTimeoutMs;
  in.transferTimeoutMs = web.transferTimeoutMs;
  // An empty locator address ends the command before any request, with exit code 1.
  if (platform::Trim(in.locatorUrl).empty()) {
    std::printf("LocatorURL is empty: no community host, no login, no presence, no chat.\n");
    return 1;
  }
  TLocatorResult r = RunLocator(in);
  const TLocatorInfo& l = r.info;
  auto line = [](const char* name, const std::string& value) { std::printf("%-20s %s\n", name, Out(value).c_str()); };
  line("locator", in.locatorUrl + kLocatorDocument);
  line("community host", l.communityHost);
  line("browse path", l.browsePath);
  line("version path", l.versionPath);
  line("chat server", l.chatServer);
  line("branding", l.defaultBrandingUrl);
  line("config download", l.configDownloadUrl);
  for (const auto& [name, value] : r.bag)
    if (!value.empty()) line(name.c_str(), value);
  line("file version", in.fileVersion);
  // A latest build of 0 prints as an empty value.
  line("latest build", l.latestBuild ? std::to_string(l.latestBuild) : std::string());
  line("about", l.aboutPath);
  line("download", l.downloadUrl);
  line("update available", l.updateAvailable ? "yes" : "no");
  line("community login", r.loginPosted ? "follows (WM_USER+4)" : "none");
  // The exit code is 1 when the locator gave no community host.
  return l.communityHost.empty() ? 1 : 0;
}

}  // namespace

// Any command word anywhere in the arguments sends the run to RunDeskCommand.
bool IsDeskCommand(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--download-lobby" || a == "--search" || a == "--add-found" || a == "--tools" || a == "--tool" ||
        a == "--locator")
      return true;
  return false;
}

int RunDeskCommand(const std::vector<std::string>& args) {
  Options o;
  try {
    o = Parse(args);
  } catch (const std::invalid_argument& e) {
    // Argument errors exit with 2 and point to the help.
    std::fprintf(stderr, "rallydesk: %s\nTry 'rallydesk --help'.\n", e.what());
    return 2;
  }
  std::string message;
  // A failed game table load prints its message on one line, with CRs turned into spaces, and
  // returns its own code.
  if (int rc = LoadGameTableAtStartup(args, platform::DataFolder(), message); rc != 0) {
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::fprintf(stderr, "Rallypoint: %s\n", message.c_str());
    return rc;
  }
  // The game index can only be checked against the table once the table is loaded.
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
    // The host override is applied before the cache path is taken and before any download.
    ApplyLobbyHostOverride(o.game, settings.gridmoor);
    const std::string cacheFile = LobbyCacheFilePath(o.game);
    if (o.command == "--download-lobby") {
      TLobbyFetcher fetcher(ReadLobbySettings(), LobbyCacheDir());
      TLobbyDownloadEvents events;
      events.status = [&](const std::string& s) {
        if (o.verbose) std::fprintf(stderr, "%s\n", Out(s).c_str());
      };
      events.message = [](const std::string& m) { std::fprintf(stderr, "%s\n", Lines(m).c_str()); };
      // The favorites settings' gridmoor address, when set, replaces the game's public lobby
      // address.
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
      // The matching servers are marked in the cache file, then read back from its "Results" rows;
      // finding none gives exit code 1.
      int32_t n = SearchLobbyFile(cacheFile, o.filter);
      PrintRows(LoadLobbyRows(cacheFile, "Results"));
      std::printf("%d server(s) found.\n", n);
      return n > 0 ? 0 : 1;
    }
    if (o.command == "--tools" || o.command == "--tool") return RunTools(o, store, prompt);
    if (o.command == "--locator") return RunLocatorCommand(o);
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
      // The server is added through the lobby's join address for that row; an empty nk means
      // nothing was added.
      std::string nk = store.AddServerByLink(list, LobbyJoinUrl(o.game, row));
      if (nk.empty()) return 1;
      for (const auto& e : store.ReadList(list))
        if (e.nk == nk) {
          std::string address = e.address;
          // Spaces are removed from the stored address before it is printed.
          address.erase(std::remove(address.begin(), address.end(), ' '), address.end());
          std::printf("Added %s (%s) to %s: %s\n", Out(e.serverName).c_str(), address.c_str(), Out(list).c_str(),
                      e.current ? "it answered" : "it did not answer");
          // A server that was added but did not answer still gives exit code 1.
          return e.current ? 0 : 1;
        }
      return 0;
    }
  } catch (const std::exception& e) {
    // An error from any command is printed with its line breaks turned into terminal lines, and
    // gives exit code 1.
    std::fprintf(stderr, "%s\n", Lines(e.what()).c_str());
    return 1;
  }
  // Reached only when no command word was parsed.
  return 2;
}

}  // namespace rp
