// gamesim: a stand-in for the Stormline games, started under the executable name of the game it
// plays (zarn2.exe, zarniv.exe, zarnrkn.exe, zarndsr.exe) from a game install folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/process_memory.h"
#include "platform/text.h"
#include "shared/unitZarnPlayerFile.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/gamesim/cb_sender.h"
#include "testbed/gamesim/game_sim.h"
#include "testbed/gamesim/net_session.h"
#include "testbed/gamesim/missions.h"
#include "testbed/gamesim/start_menu.h"
#include "testbed/gamesim/start_page.h"

using namespace rp;
using namespace rp::testbed;

namespace {

// Printed by --help and -h, which exit before any other argument is handled.
const char* kHelp =
    "Usage: <game>.exe [/S] [/NOSKINS] [options]\n"
    "A stand-in for a Stormline game. The game is chosen by the program's file name (zarn2.exe,\n"
    "zarniv.exe, zarnrkn.exe, zarndsr.exe) or --game; its install folder is the program's folder.\n"
    "With a join key reached from startup.htm it joins that server as a client; otherwise with /S\n"
    "it runs as a dedicated server. Settings come from the game's configuration file (see\n"
    "testbed/README.md) and these options:\n"
    "\n"
    "  --game N            game index 0..3\n"
    "  --dir DIR           install folder (default: the program's folder)\n"
    "  --name TEXT         server name\n"
    "  --password TEXT     game password\n"
    "  --type N            game-type code (0 COOP .. 8 FB)\n"
    "  --max N             player slots\n"
    "  --bots A,B,...      players present from the start\n"
    "  --game-seconds N    end each game after N seconds (0: only on command)\n"
    "  --bind ADDRESS      address of the status query socket (default 0.0.0.0)\n"
    "  --query-port N      status query port (default: the game's port; 0: any free port)\n"
    "  --net-port N        network library port (default 3874; 0: any free port)\n"
    "  --join-net-port N   client: the server's network library port (default 3874)\n"
    "  --status-to IP:PORT a hosting game sends its status packet there (network library's send call)\n"
    "  --status-seconds N  how often (default 30)\n"
    "  --build37           Ironveil build 37\n"
    "  --start-keys KEYS   a server waits in its menu for these keys before it hosts\n"
    "  --console-key C     the key that opens the console (default `)\n"
    "  --cycle-broadcast 1 broadcast \"Vantrel_Zarn23_Message\" (1, pid) at each game end\n"
    "  --alternate         Stormline 2's alternate build (gamesim_build = alternate)\n"
    "  --netlib FILE       network library file in the install folder (default: linkwire.so when\n"
    "                      present, else corewire.so)\n"
    "  --no-net            do not load the network library\n"
    "  --cb-heartbeat SECONDS  client: send cheat-blocker heartbeats to the joined server that often\n"
    "                      (as the stub does; the console command \"cbreport CB CI [EXTRA]\" sends one\n"
    "                      detection report)\n"
    "  --cb-version TEXT   the stub version they carry (default 3.1.6.4434)\n"
    "  --cb-flags N        their flags word (default 256: reset-games not allowed)\n"
    "  --cb-port N         the server's port for them (default 7122)\n"
    "  --cb-own-socket     send them from a socket of their own instead of the network library's\n"
    "  --cb-repeat-sequence  every message with the same sequence number\n"
    "  --winner W          who wins each game: blue, red, none or alternate (default; by game number)\n"
    "  --intermission N    seconds between a game's end and the next start (the score screen)\n"
    "  --scores-in-place   write scores.txt in place, in two parts 300 ms apart\n"
    "  --make-missions     write the game's mission archive and two loose missions, then exit\n"
    "  --make-client IP:PORT  write startup.htm joining that server (its query port) and the player\n"
    "                      file with --player NAME (default Player), then exit\n"
    "  --install           register the install folder in App Paths (as an installer does) and exit\n"
    "  --help              this text\n"
    "The bound ports are written to gamesim.ports and what the game does to gamesim.log, both in\n"
    "the install folder.\n";

// Set by SIGTERM or SIGINT and polled by the main loop, the start menu and the responder thread;
// the main loop also sets it on exit to stop the responder.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// Reads key = value lines from the configuration file. Blank lines and lines starting with // are
// skipped, the text splits at the first '=', keys are trimmed and lower-cased, and one pair of
// surrounding double quotes is removed from the value. A later duplicate key overwrites an earlier
// one, and a missing file gives an empty map. For example, Server_Name = "My Game" becomes
// server_name → My Game.
std::map<std::string, std::string> ReadConfig(const std::string& path) {
  std::map<std::string, std::string> out;
  if (!platform::FileExists(path)) return out;
  for (const auto& line : platform::SplitLines(platform::ReadFileBytes(path))) {
    std::string t = platform::Trim(line);
    // rfind with position 0 only checks whether the line starts with "//".
    if (t.empty() || t.rfind("//", 0) == 0) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string value = platform::Trim(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out[platform::LowerCase(platform::Trim(t.substr(0, eq)))] = value;
  }
  return out;
}

// Splits on commas, trims each item and drops empty ones: " a, ,b," gives {"a", "b"}, and an empty
// string gives nothing.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The condition start <= size lets a final empty item after a trailing comma be examined and
  // dropped, rather than the loop stopping early.
  while (start <= s.size()) {
    size_t p = s.find(',', start);
    std::string item = platform::Trim(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (!item.empty()) out.push_back(item);
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Matches the program's file name, lower-cased and with any ".exe" removed, against each game's
// executable name without its last four characters. This way "ZARN2.EXE" and "zarn2" both match.
// Returns -1 when nothing matches, and main then requires --game.
int GameOfProgramName(const std::string& argv0) {
  std::string base = platform::LowerCase(std::filesystem::path(argv0).filename().string());
  // The size > 4 check keeps a name of exactly ".exe" from being stripped to an empty string.
  if (base.size() > 4 && base.substr(base.size() - 4) == ".exe") base = base.substr(0, base.size() - 4);
  for (int i = 0; i <= 3; ++i) {
    std::string exe = platform::LowerCase(GameExeName(i));
    if (exe.substr(0, exe.size() - 4) == base) return i;
  }
  return -1;
}

std::string PlayerFromFile(const std::string& path) {
  try {
    std::string bytes = platform::ReadFileBytes(path);
    // The name is the 16 bytes at offset 12. A file shorter than 28 bytes, or any read error,
    // gives an empty name, and the caller then falls back to "Player".
    if (bytes.size() < 28) return "";
    std::string name = bytes.substr(12, 16);
    return name.substr(0, name.find('\0'));
  } catch (...) {
    return "";
  }
}

void WriteFreshPlayerFile(int32_t game, const std::string& path, const std::string& player) {
  // Duskrotor has no editor's layout; its file is Stormline 2's size, as the client reads it.
  const TPlayerFileLayout* layout = PlayerFileLayoutOf(game);
  // When a game has no layout of its own, the layout of game 0 is used.
  TZarnPlayerFile file(layout ? *layout : *PlayerFileLayoutOf(0));
  file.Reset(player);
  file.Save(path);
}

// The network library the game loads from its own folder: its own library name first (where the
// cheat-blocker stub is installed in its place), else the library itself.
std::string NetworkLibraryIn(const std::string& dir, const std::string& configured) {
  // A configured name is used only if that file exists in the folder; otherwise the result is
  // empty and there is no fall back to the default names.
  if (!configured.empty()) return platform::FileExists(dir + configured) ? dir + configured : "";
  // The two default names are tried in this order, and the first that exists wins.
  for (const char* name : {"linkwire.so", "corewire.so"})
    if (platform::FileExists(dir + name)) return dir + name;
  return "";
}

// Returns the bound UDP socket, or -1 if creating the socket, parsing the dotted address or
// binding fails; a created socket is closed on failure. bound receives the real port, so a
// requested port of 0 reports the port the system picked.
int BindUdp(const std::string& address, int port, int& bound) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Every failure that surfaces as a std::exception, including bad arguments and a memory mapping
// failure, ends up in the catch at the bottom and exits with status 1.
int main(int argc, char** argv) {
  try {
    // Under a name holding "mapmon" the program is the map monitor of Stormline 2: one window,
    // until a quit message reaches its thread.
    if (platform::LowerCase(std::filesystem::path(argv[0]).filename().string()).find("mapmon") != std::string::npos) {
      platform::Desktop& desktop = platform::Desktop::Default();
      platform::HWND window = desktop.CreateWindow("TMapMonitorForm", "Zarn2 Multiplayer Map Monitor");
      std::signal(SIGTERM, OnSignal);
      while (!gStop) {
        auto m = desktop.WaitMessage(100);
        if (m && (m->message == platform::WM_QUIT || m->message == platform::WM_CLOSE)) break;
      }
      desktop.DestroyWindow(window);
      return 0;
    }
    int game = GameOfProgramName(argv[0]);
    std::string dir;
    std::map<std::string, std::string> opt;
    bool serverSwitch = false, build37 = false, noNet = false, alternate = false;
    // /S and /NOSKINS are matched case-insensitively. The listed flags take no value, and any
    // other "--name" consumes the next argument as its value. A "--name" given last, with nothing
    // after it, is rejected as an unknown argument.
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--help" || a == "-h") {
        std::cout << kHelp;
        return 0;
      }
      if (platform::SameText(a, "/S")) serverSwitch = true;
      else if (platform::SameText(a, "/NOSKINS")) opt["noskins"] = "1";
      else if (a == "--build37") build37 = true;
      else if (a == "--alternate") alternate = true;
      else if (a == "--no-net") noNet = true;
      else if (a == "--cb-own-socket" || a == "--cb-repeat-sequence") opt[a.substr(2)] = "1";
      else if (a == "--install") opt["install"] = "1";
      else if (a == "--make-missions") opt["make-missions"] = "1";
      else if (a == "--scores-in-place") opt["scores-in-place"] = "1";
      else if (a.rfind("--", 0) == 0 && i + 1 < argc) opt[a.substr(2)] = argv[++i];
      else throw std::runtime_error("Unknown argument: " + a + " (see --help)");
    }
    // --game overrides the game taken from the program's name; a non-numeric value gives -1 and
    // fails the check below.
    if (opt.count("game")) game = platform::StrToIntDef(opt["game"], -1);
    if (game < 0 || game > 3) throw std::runtime_error("Unknown game: start as zarn2.exe, zarniv.exe, zarnrkn.exe or zarndsr.exe, or give --game 0..3");
    // When argv[0] holds a path, its folder is used, made absolute; a bare name falls back to the
    // folder the platform reports for the running executable.
    dir = opt.count("dir") ? opt["dir"]
                            : (std::string(argv[0]).find('/') != std::string::npos
                                   ? std::filesystem::absolute(argv[0]).parent_path().string()
                                   : platform::ExecutableDir());
    // The trailing delimiter is needed because every file path below is built as dir + name.
    dir = platform::IncludeTrailingDelimiter(dir);

    const auto& row = GameRow(game);
    // The three one-shot modes are checked in this order, and the first one present does its work
    // and exits before any configuration is read.
    if (opt.count("make-missions")) {
      std::string archive = MakeMissions(game, dir, GameExeName(game));
      std::cout << "Missions written: " << archive << " and two loose missions in " << dir << "\n";
      return 0;
    }
    if (opt.count("make-client")) {
      // A client's folder as rallydesk leaves it: a start page whose title carries the join key,
      // and the player file with the name 16 characters wide at offset 12.
      std::string nk = EncodeGridmoorKey(opt["make-client"], game);
      // The join key goes into the page title inside [NK=...&CK=&], with CK left empty.
      platform::WriteFileAtomic(dir + "startup.htm", "<HTML><HEAD><TITLE>[NK=" + nk + "&CK=&]</TITLE></HEAD></HTML>\r\n");
      std::string player = opt.count("player") ? opt["player"] : "Player";
      WriteFreshPlayerFile(game, dir + row.playerFile.str(), player);
      std::cout << "Client of " << opt["make-client"] << " as " << player << " written in " << dir << "\n";
      return 0;
    }
    if (opt.count("install")) {
      // As the game's installer does: the App Paths entry names this folder.
      SetGameInstallDir(game, dir);
      std::cout << GameTitle(game) << " installed in " << dir << "\n";
      return 0;
    }
    // As the games do: a missing player file is written fresh, with one player.
    if (!platform::FileExists(dir + row.playerFile.str())) WriteFreshPlayerFile(game, dir + row.playerFile.str(), "Player");
    auto cfg = ReadConfig(dir + row.configFile.str());
    // Each setting is taken from the command-line option first, then from the configuration key,
    // then from the default. An empty option name never matches, so that setting comes only from
    // the configuration.
    auto setting = [&](const std::string& option, const std::string& key, const std::string& def) {
      if (opt.count(option)) return opt[option];
      if (cfg.count(key)) return cfg[key];
      return def;
    };
    GameConfig gc;
    gc.mode = game;
    // Build 37 comes from --build37 or from gamesim_build = 37; --build is a generic option, so
    // "--build 37" also works.
    gc.build37 = build37 || setting("build", "gamesim_build", "") == "37";
    gc.installDir = dir;
    gc.serverName = setting("name", "server_name", "Gamesim " + GameTitle(game));
    gc.password = setting("password", "game_password", "");
    gc.gameType = platform::StrToIntDef(setting("type", "game_type", "1"), 1);
    gc.maxPlayers = platform::StrToIntDef(setting("max", "max_players", "16"), 16);
    gc.bots = SplitComma(setting("bots", "gamesim_bots", ""));
    gc.gameSeconds = platform::StrToIntDef(setting("game-seconds", "gamesim_game_seconds", "0"), 0);
    gc.winner = platform::LowerCase(setting("winner", "gamesim_winner", "alternate"));
    // The check runs after lower-casing, so "Blue" is accepted.
    if (gc.winner != "blue" && gc.winner != "red" && gc.winner != "none" && gc.winner != "alternate")
      throw std::runtime_error("--winner is blue, red, none or alternate: " + gc.winner);
    gc.intermissionSeconds = platform::StrToIntDef(setting("intermission", "gamesim_intermission", "0"), 0);
    gc.scoresInPlace = opt.count("scores-in-place") || setting("", "gamesim_scores_in_place", "0") == "1";
    std::string consoleKey = setting("console-key", "gamesim_console_key", "`");
    if (!consoleKey.empty()) gc.consoleKey = consoleKey[0];
    gc.version[0] = 1;
    gc.version[1] = 0;
    // The version bytes are 1, 0, then 37 for game 1 with build 37 and 26 otherwise, then the game
    // index plus one. Game 2 gives {1, 0, 26, 3}.
    gc.version[2] = static_cast<uint8_t>(game == 1 && gc.build37 ? 37 : 26);
    gc.version[3] = static_cast<uint8_t>(game + 1);
    // The query port defaults to the game's own port from its row. A non-numeric value also falls
    // back to that port.
    int queryPort = platform::StrToIntDef(setting("query-port", "gamesim_query_port", std::to_string(row.port)), row.port);
    int netPort = platform::StrToIntDef(setting("net-port", "gamesim_net_port", "3874"), 3874);
    int joinNetPort = platform::StrToIntDef(setting("join-net-port", "gamesim_join_net_port", "3874"), 3874);
    std::string bindAddress = setting("bind", "gamesim_bind", "0.0.0.0");
    // Where a hosting game sends its status packets (the service's game list): "ip:port" or empty.
    std::string statusTarget = setting("status-to", "gamesim_status_to", "");
    // The interval is at least one second, whatever the setting says.
    int statusSeconds = std::max(1, platform::StrToIntDef(setting("status-seconds", "gamesim_status_seconds", "30"), 30));
    std::string statusHost;
    int statusPort = 0;
    if (!statusTarget.empty()) {
      size_t colon = statusTarget.find(':');
      statusHost = statusTarget.substr(0, colon);
      statusPort = colon == std::string::npos ? 0 : platform::StrToIntDef(statusTarget.substr(colon + 1), 0);
      if (statusPort <= 0) throw std::runtime_error("Status target must be ip:port: " + statusTarget);
    }
    // --no-net leaves the library name empty, and both session branches below then skip the
    // network library.
    std::string netLibrary = noNet ? "" : NetworkLibraryIn(dir, setting("netlib", "gamesim_netlib", ""));
    CbSenderConfig cbConfig;
    if (opt.count("cb-heartbeat")) {
      try {
        // std::stod accepts fractional seconds, and its parse errors are turned into a message
        // that names the option.
        cbConfig.heartbeatSeconds = std::stod(opt["cb-heartbeat"]);
      } catch (...) {
        throw std::runtime_error("--cb-heartbeat takes seconds: " + opt["cb-heartbeat"]);
      }
    }
    if (opt.count("cb-version")) cbConfig.version = opt["cb-version"];
    // cb-flags given as non-numeric text falls back to 0x100.
    if (opt.count("cb-flags")) cbConfig.flags = static_cast<uint32_t>(platform::StrToIntDef(opt["cb-flags"], 0x100));
    if (opt.count("cb-port")) cbConfig.port = platform::StrToIntDef(opt["cb-port"], 7122);
    cbConfig.ownSocket = opt.count("cb-own-socket") > 0;
    cbConfig.repeatSequence = opt.count("cb-repeat-sequence") > 0;

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    // Called before GameMemory maps its pages, so other programs can read and write them from the
    // start.
    platform::AllowMemoryAccessByOtherProcesses();

    // A join key reached from the start page makes a client; otherwise /S makes a server.
    JoinKey key;
    // A client is chosen only when startup.htm exists and following it finds a join key, whatever
    // /S says.
    if (platform::FileExists(dir + "startup.htm")) key = FollowToJoinKey("file://" + dir + "startup.htm");
    bool client = key.found;
    gc.dedicated = !client;
    // A client seats no bots of its own.
    if (client) gc.bots.clear();

    // The alternate build is forced off for every game other than game 0, whatever the flag or the
    // configuration says.
    alternate = game == 0 && (alternate || setting("build", "gamesim_build", "") == "alternate");
    // GameMemory is built before GameSim, whose constructor already writes the console, the bots
    // and the server state into it.
    GameMemory memory(game, gc.build37, alternate);
    GameSim sim(gc, &memory);
    CbSender cbSender(cbConfig, game, [&sim](const std::string& l) { sim.Log(l); });
    // Only "cbreport" is handled here; any other unknown word returns empty, and GameSim then logs
    // it as UNKNOWN.
    sim.onOtherCommand = [&](const std::string& word, const std::string& arg) -> std::string {
      return word == "cbreport" ? cbSender.ReportCommand(arg) : "";
    };
    sim.Log(std::string("START ") + GameTitle(game) + (client ? " client" : serverSwitch ? " dedicated server" : " menu") +
            " pid " + std::to_string(getpid()));
    // Only these configuration keys are echoed to the log, each only if present.
    if (!cfg.empty()) {
      for (const char* k : {"game_password", "login_password", "squad_password", "team_req", "player_index", "no_anim"})
        if (cfg.count(k)) sim.Log(std::string("CONFIG ") + k + " = " + cfg[k]);
    }

    platform::Desktop& desktop = platform::Desktop::Default();
    platform::HWND window = desktop.CreateWindow("KVGAMECLASS", WindowTitleFor(game, gc.build37));
    sim.Log(std::string("SWITCHES") + (serverSwitch ? " /S" : "") + (opt.count("noskins") ? " /NOSKINS" : ""));
    // A server with start keys sits in its menu until they are typed (as after a start by commandpost).
    std::string startKeys = setting("start-keys", "gamesim_start_keys", "");
    // Only a /S server with start keys waits in the menu. If the wait returns false, the program
    // logs EXIT and ends without binding any port.
    if (!client && serverSwitch && !startKeys.empty() &&
        !WaitInStartMenu(desktop, startKeys, [&](const std::string& l) { sim.Log(l); }, gStop)) {
      desktop.DestroyWindow(window);
      sim.Log("EXIT");
      return 0;
    }

    int queryFd = -1, queryBound = 0;
    std::thread responder;
    std::unique_ptr<NetSession> net;
    std::map<uint32_t, int> slotOfPlayer;
    std::string ports;

    if (!client && serverSwitch) {
      // The query socket is bound only for a /S server. Clients, and plain starts without /S,
      // answer no status queries.
      queryFd = BindUdp(bindAddress, queryPort, queryBound);
      if (queryFd < 0)
        throw std::runtime_error("Unable to bind the status query port " + bindAddress + ":" + std::to_string(queryPort) +
                                 ": " + std::strerror(errno));
      ports += "query=" + std::to_string(queryBound) + "\n";
      // The thread captures the socket, the game and sim by reference. It polls with a 100 ms
      // timeout so that it notices gStop, and it is joined before the socket is closed.
      responder = std::thread([&] {
        std::string buf(2048, '\0');
        while (!gStop) {
          pollfd p{queryFd, POLLIN, 0};
          if (::poll(&p, 1, 100) <= 0) continue;
          sockaddr_in from{};
          socklen_t len = sizeof from;
          ssize_t n = ::recvfrom(queryFd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
          // Datagrams that IsStatusQuery rejects are dropped silently. Answers go back to the
          // sender's own address.
          if (n <= 0 || !IsStatusQuery(game, buf.substr(0, static_cast<size_t>(n)))) continue;
          std::string reply = BuildStatusReply(game, sim.Status());
          ::sendto(queryFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      });
      if (!netLibrary.empty()) {
        try {
          sim.Log("NETWORK LIBRARY " + netLibrary);
          net = std::make_unique<NetSession>(netLibrary);
          // Hosting failures throw, are logged as NETWORK, and leave net empty; the server keeps
          // running without a session.
          net->Host(game, netPort, gc.serverName, gc.password, gc.maxPlayers, "Server");
          sim.SetNetworkAddress("127.0.0.1:" + std::to_string(net->BoundPort()));
          sim.Log("HOSTING on port " + std::to_string(net->BoundPort()));
          // The players present from the start are the host's own players in the session too.
          for (int slot = 0; slot < kPlayerSlots; ++slot) {
            std::string name = memory.PlayerSlot(slot);
            if (name.empty()) continue;
            if (uint32_t id = net->AddLocalPlayer(name)) slotOfPlayer[id] = slot;
          }
          ports += "net=" + std::to_string(net->BoundPort()) + "\n";
        } catch (const std::exception& e) {
          sim.Log(std::string("NETWORK ") + e.what());
          net.reset();
        }
      }
    } else if (client) {
      // The player name comes from the player file's name field, and "Player" is used when it is
      // empty or unreadable.
      std::string player = PlayerFromFile(dir + row.playerFile.str());
      if (player.empty()) player = "Player";
      sim.Log("PLAYER " + player);
      // The server address is decoded from the join key's NK part and split into host and port;
      // the port is only logged, since the join uses joinNetPort.
      std::string address = DecodeGridmoorKey(key.nk, game);
      std::string host, port;
      SplitAddress(address, host, port);
      sim.Log("JOIN KEY " + key.nk + " CK " + key.ck + " server " + host + ":" + port);
      if (!netLibrary.empty()) {
        try {
          sim.Log("NETWORK LIBRARY " + netLibrary);
          net = std::make_unique<NetSession>(netLibrary);
          net->Join(game, host, joinNetPort, netPort, player, gc.password);
          sim.Log("JOINED SERVER " + host + ":" + std::to_string(joinNetPort) + " as " + player);
          // The joined server's name and address, where the game keeps them.
          memory.SetServerState(net->JoinedSessionName(), host, gc.gameType);
          cbSender.Joined(net->JoinedSessionName(), host, gc.gameType, net->LibrarySocket());
          ports += "net=" + std::to_string(net->BoundPort()) + "\n";
        } catch (const std::exception& e) {
          sim.Log(std::string("JOIN FAILED ") + e.what());
          net.reset();
        }
      }
    }
    // gamesim.ports always ends with the pid. query= and net= appear only when those sockets were
    // set up, and the file is written atomically, so readers never see half of it.
    ports += "pid=" + std::to_string(getpid()) + "\n";
    platform::WriteFileAtomic(dir + "gamesim.ports", ports);

    // A player the game removes (punt, ban) leaves the session as well.
    sim.onPlayerRemoved = [&](int slot, const std::string&) {
      for (auto it = slotOfPlayer.begin(); it != slotOfPlayer.end(); ++it)
        if (it->second == slot) {
          uint32_t id = it->first;
          slotOfPlayer.erase(it);
          if (net) net->RemovePlayer(id);
          return;
        }
    };
    // The game cycle: the network library hears of it once per game end; until the stub
    // broadcasts it, gamesim_cycle_broadcast = 1 makes the game broadcast it itself.
    bool cycleBroadcast = setting("cycle-broadcast", "gamesim_cycle_broadcast", "0") == "1";
    // Runs inside GameSim::EndGame, before the next game starts.
    sim.onGameEnd = [&] {
      if (net) net->GameCycle();
      if (cycleBroadcast) {
        // The message id is registered again at each game end; the broadcast carries 1 and this
        // process's pid, and the log records how many windows it reached.
        uint32_t id = desktop.RegisterWindowMessage("Vantrel_Zarn23_Message");
        int reached = desktop.Broadcast(id, 1, static_cast<int32_t>(getpid()));
        sim.Log("CYCLE BROADCAST to " + std::to_string(reached));
      }
    };
    platform::KeyTranslator keys;
    auto start = std::chrono::steady_clock::now();
    // Set one interval in the past, so the first status packet goes out on the first pass of the
    // loop.
    auto lastStatus = start - std::chrono::seconds(statusSeconds);
    while (!gStop && !sim.QuitRequested()) {
      // The 50 ms wait bounds how often the session is pumped and the clocks are ticked when no
      // window messages arrive.
      auto msg = desktop.WaitMessage(50);
      if (msg) {
        if (msg->message == platform::WM_QUIT || msg->message == platform::WM_CLOSE) break;
        if (std::string mouse = MouseMessageText(*msg); !mouse.empty()) sim.Log(mouse);
        if (auto c = keys.Feed(*msg)) {
          // Keys reach the console only while it is open, or when they are the console key or
          // Enter; all other keys are just logged as KEY lines.
          if (sim.ConsoleOpen() || *c == gc.consoleKey || *c == '\r')
            sim.TypeChar(*c);
          else
            sim.Log(std::string("KEY ") + *c);
        }
      }
      if (net) {
        net->Pump([&](const NetEvent& e) {
          if (e.kind == NetEvent::PlayerJoined) {
            // The player takes his connection's slot, where the command server reads his address.
            slotOfPlayer[e.playerId] = sim.AddPlayer(e.name.empty() ? "Player" : e.name, net->ConnectionIndexOf(e.playerId));
          } else if (e.kind == NetEvent::PlayerLeft) {
            auto it = slotOfPlayer.find(e.playerId);
            if (it != slotOfPlayer.end()) {
              int slot = it->second;
              slotOfPlayer.erase(it);
              sim.RemovePlayer(slot);
            }
          } else if (e.kind == NetEvent::SessionClosed) {
            sim.Log("SESSION CLOSED");
          }
        });
      }
      auto now = std::chrono::steady_clock::now();
      // Status packets are sent only by a session host with a target set, once per statusSeconds,
      // through the network library's send call; a nonzero result is logged.
      if (net && net->IsHost() && statusPort > 0 && now - lastStatus >= std::chrono::seconds(statusSeconds)) {
        lastStatus = now;
        int32_t rc = net->SendPacket(sim.StatusPacketText(), statusHost, statusPort);
        if (rc != 0) sim.Log("STATUS PACKET failed: " + std::to_string(rc));
      }
      // Clients tick only the heartbeat sender, and everything else ticks the game clock, menu
      // starts included; both count milliseconds since start on the steady clock.
      if (client) cbSender.Tick(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
      if (!client) sim.Tick(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
    }
    // Set here as well, because the loop may have ended on quit or a close message; otherwise the
    // responder thread would never stop.
    gStop = true;
    if (responder.joinable()) responder.join();
    if (queryFd >= 0) ::close(queryFd);
    if (net) net->Close();
    desktop.DestroyWindow(window);
    sim.Log("EXIT");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "gamesim: " << e.what() << "\n";
    return 1;
  }
}
