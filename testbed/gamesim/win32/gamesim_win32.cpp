// The Windows stand-in game: the testbed's game (GameSim) in a Win32 program, for Wine. Its
// window is a real Win32 window of class KVGAMECLASS, keys arrive as Win32 key messages, the
// status query port is a Winsock socket, the game cycle is a real BroadcastSystemMessage, and the
// network library is loaded by name from the game's folder. The game's memory lies at the game's
// fixed addresses (gamesim.exe's image, see gamesim_exe.cpp).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/gamesim/game_config.h"
#include "testbed/gamesim/game_sim.h"
#include "testbed/gamesim/status_reply.h"
#include "testbed/gamesim/win32/key_input.h"

using namespace rp;
using namespace rp::testbed;

namespace {

// Printed by --help. The option list here is also the set of keys that the settings lookup below
// takes from the command line or the configuration file.
const char* kHelp =
    "Usage: <game>.exe [/S] [/NOSKINS] [options]\n"
    "The Windows stand-in for a Stormline game, for Wine. The game is chosen by the program's file\n"
    "name (zarn2.exe, zarniv.exe, zarnrkn.exe, zarndsr.exe) or --game; its install folder is the\n"
    "program's folder. With /S it runs as a dedicated server: status replies on the query port, the\n"
    "console (key `) and its commands, the player table and console buffer at the game's addresses.\n"
    "Without /S, a start page startup.htm with a join key makes it a client of that server (logged).\n"
    "\n"
    "  --game N            game index 0..3\n"
    "  --dir DIR           install folder (default: the program's folder)\n"
    "  --name TEXT         server name\n"
    "  --password TEXT     game password\n"
    "  --type N            game-type code (0 COOP .. 8 FB)\n"
    "  --max N             player slots\n"
    "  --bots A,B,...      players present from the start\n"
    "  --game-seconds N    end each game after N seconds (0: only on command)\n"
    "  --query-port N      status query port (default: the game's port; 0: any free port)\n"
    "  --console-key C     the key that opens the console (default `)\n"
    "  --cycle-broadcast 1 broadcast \"Vantrel_Zarn23_Message\" (1, process id) at each game end\n"
    "  --netlib FILE       network library in the install folder (default: corewire.dll when present;\n"
    "                      without one the game keeps a built-in session of its own)\n"
    "  --no-net            do not load the network library\n"
    "  --help              this text\n"
    "The options can stand in the game's configuration file too, as for the Linux stand-in:\n"
    "server_name, game_password, game_type, max_players, else gamesim_<option> = value.\n"
    "The bound ports are written to gamesim.ports and what the game does to gamesim.log, both in\n"
    "the install folder.\n";

// Set by WM_CLOSE, WM_QUIT or the end of the main loop; the responder thread polls it, so it must
// be atomic.
std::atomic<bool> gStop{false};
// Points at the running GameSim only between its construction and shutdown, so that key messages
// arriving outside that span are dropped in FeedKey.
GameSim* gSim = nullptr;
// Replaced from the console-key setting; FeedKey compares typed characters against it to let the
// console open.
char gConsoleKey = '`';

// Strips any folder (find_last_of gives npos when there is none, and npos + 1 is 0, keeping the
// whole name), lowercases, drops ".exe" and compares with each game's program name minus its last
// four characters: "C:\Games\ZARN2.EXE" becomes "zarn2". Gives -1 when nothing matches, which
// --game can still override.
int GameOfProgramName(std::string base) {
  base = platform::LowerCase(base.substr(base.find_last_of("/\\") + 1));
  if (base.size() > 4 && base.substr(base.size() - 4) == ".exe") base = base.substr(0, base.size() - 4);
  for (int i = 0; i <= 3; ++i) {
    std::string exe = platform::LowerCase(GameExeName(i));
    if (exe.substr(0, exe.size() - 4) == base) return i;
  }
  return -1;
}

// Key messages as the platform layer's message, so the testbed's own translation reads them (a
// posted key message changes no keyboard state, so TranslateMessage would miss a posted Shift).
void FeedKey(UINT msg, WPARAM w, LPARAM l) {
  // A key message may give no character (a Shift press, a key release), in which case there is
  // nothing to feed.
  auto c = CharOfKeyMessage(msg, static_cast<uint32_t>(w), static_cast<int32_t>(l));
  if (!c || !gSim) return;
  // Only the console sees characters: they reach the game while the console is open, or when they
  // are the console key or Enter; everything else is just logged as "KEY x".
  if (gSim->ConsoleOpen() || *c == gConsoleKey || *c == '\r')
    gSim->TypeChar(*c);
  else
    gSim->Log(std::string("KEY ") + *c);
}

LRESULT CALLBACK GameWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      FeedKey(msg, w, l);
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
      // Handled to return 0 so nothing else acts on them; without this each key would be seen
      // twice, once from its key message and once as a character.
      return 0;  // characters come from the key messages above
    // Only flags the stop; DefWindowProc is not called, so the window is not destroyed here but
    // during shutdown after the loop.
    case WM_CLOSE:
      gStop = true;
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, w, l);
  }
}

}  // namespace

// Exported from the game DLL and called by gamesim.exe's main. Any std::exception, from bad
// arguments to a failed bind or window, ends the program with code 1 and its message on stderr.
extern "C" __declspec(dllexport) int GamesimMain(int argc, char** argv) {
  try {
    int game = GameOfProgramName(argv[0]);
    std::map<std::string, std::string> opt;
    bool serverSwitch = false, noNet = false;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // --help wins wherever it stands, even after arguments that would otherwise be rejected.
      if (a == "--help" || a == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      }
      // The two switches match in any letter case. Every other "--name" takes the next argument as
      // its value, so a "--name" given last, with no value after it, is reported as unknown.
      if (platform::SameText(a, "/S")) serverSwitch = true;
      else if (platform::SameText(a, "/NOSKINS")) opt["noskins"] = "1";
      else if (a == "--no-net") noNet = true;
      else if (a.rfind("--", 0) == 0 && i + 1 < argc) opt[a.substr(2)] = argv[++i];
      else throw std::runtime_error("Unknown argument: " + a + " (see --help)");
    }
    // An unparsable --game becomes -1 and is rejected just below, like a program name that matched
    // no game.
    if (opt.count("game")) game = platform::StrToIntDef(opt["game"], -1);
    if (game < 0 || game > 3)
      throw std::runtime_error("Unknown game: start as zarn2.exe, zarniv.exe, zarnrkn.exe or zarndsr.exe, or give --game 0..3");
    std::string dir = opt.count("dir") ? opt["dir"] : platform::ExecutableDir();
    dir = platform::IncludeTrailingDelimiter(dir);
    // Settings come from the options, else from the game's configuration file (gamesim_* keys).
    auto cfg = ReadGameConfig(dir + GameRow(game).configFile.str());
    // Command line first, then the configuration file, then the default. Four options map to the
    // game's own keys; the rest are looked up as gamesim_<option> with hyphens turned to
    // underscores, e.g. "game-seconds" becomes "gamesim_game_seconds".
    auto setting = [&](const std::string& option, const std::string& def) {
      if (opt.count(option)) return opt[option];
      static const std::map<std::string, std::string> gameKeys = {
          {"name", "server_name"}, {"password", "game_password"}, {"type", "game_type"}, {"max", "max_players"}};
      auto known = gameKeys.find(option);
      std::string key = known != gameKeys.end() ? known->second : "gamesim_" + option;
      for (char& c : key)
        if (c == '-') c = '_';
      return cfg.count(key) ? cfg[key] : def;
    };

    GameConfig gc;
    gc.mode = game;
    gc.installDir = dir;
    gc.serverName = setting("name", "Gamesim " + GameTitle(game));
    gc.password = setting("password", "");
    gc.gameType = platform::StrToIntDef(setting("type", "1"), 1);
    gc.maxPlayers = platform::StrToIntDef(setting("max", "16"), 16);
    gc.bots = SplitComma(setting("bots", ""));
    gc.gameSeconds = platform::StrToIntDef(setting("game-seconds", "0"), 0);
    std::string consoleKey = setting("console-key", "`");
    // An empty console-key value keeps the default backquote instead of clearing the key.
    if (!consoleKey.empty()) gc.consoleKey = gConsoleKey = consoleKey[0];
    gc.version[2] = 26;
    gc.version[3] = static_cast<uint8_t>(game + 1);
    gc.dedicated = serverSwitch;
    // A value that does not parse falls back to the game's usual port; 0 is passed to bind, which
    // then picks any free port.
    int queryPort = platform::StrToIntDef(setting("query-port", std::to_string(GamePort(game))), GamePort(game));

    // A start page with a join key (as rallydesk leaves it) makes a client of that server.
    std::string joinKey, joinServer;
    // A dedicated server ignores the start page; only a client reads it for a join key.
    if (!serverSwitch && platform::FileExists(dir + "startup.htm")) {
      std::string page = platform::ReadFileBytes(dir + "startup.htm");
      size_t nk = page.find("[NK=");
      if (nk != std::string::npos) {
        // The key runs from just after "[NK=" to the next '&'; e.g. "[NK=abc&x" gives "abc". With
        // no '&' after it, find gives npos and the key runs to the end of the page.
        joinKey = page.substr(nk + 4, page.find('&', nk) - nk - 4);
        joinServer = DecodeGridmoorKey(joinKey, game);
      }
    }
    // The memory and the sim live on this stack frame until GamesimMain returns; the responder
    // thread and the window procedure reach them only while they exist.
    GameMemory memory(game, false);
    GameSim sim(gc, &memory);
    gSim = &sim;
    sim.Log(std::string("START ") + GameTitle(game) +
            (serverSwitch ? " dedicated server" : !joinKey.empty() ? " client" : " menu") + " pid " +
            std::to_string(GetCurrentProcessId()));
    if (!joinKey.empty()) sim.Log("JOIN KEY " + joinKey + " server " + joinServer);

    WNDCLASSA wc = {};
    wc.lpfnWndProc = GameWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "KVGAMECLASS";
    RegisterClassA(&wc);
    // The window class name must match the one registered just above, or creation fails and the
    // program stops.
    HWND window = CreateWindowA("KVGAMECLASS", WindowTitleFor(game, false), WS_OVERLAPPEDWINDOW, 40, 40, 320, 200,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) throw std::runtime_error("Unable to create the game window: " + std::to_string(GetLastError()));
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    sim.Log(std::string("SWITCHES") + (serverSwitch ? " /S" : "") + (opt.count("noskins") ? " /NOSKINS" : ""));

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET query = INVALID_SOCKET;
    std::thread responder;
    std::string ports;
    HMODULE netLibrary = nullptr;
    if (serverSwitch) {
      // Only a dedicated server opens the status query socket and loads the network library; a
      // client or menu game writes just its pid to gamesim.ports.
      query = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<u_short>(queryPort));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      if (query == INVALID_SOCKET || bind(query, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("Unable to bind the status query port " + std::to_string(queryPort) + ": " +
                                 std::to_string(WSAGetLastError()));
      int len = sizeof a;
      // Reads back the port actually bound, which differs from queryPort when 0 asked for any free
      // port.
      getsockname(query, reinterpret_cast<sockaddr*>(&a), &len);
      ports += "query=" + std::to_string(ntohs(a.sin_port)) + "\n";
      // Captures sim, query and game by reference; it is joined before any of them goes out of
      // scope.
      responder = std::thread([&] {
        std::string buf(2048, '\0');
        while (!gStop) {
          fd_set set;
          FD_ZERO(&set);
          FD_SET(query, &set);
          // The 100 ms timeout lets the thread see gStop within a tenth of a second even when no
          // packet arrives.
          timeval tv{0, 100000};
          if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
          sockaddr_in from{};
          int fromLen = sizeof from;
          int n = recvfrom(query, buf.data(), static_cast<int>(buf.size()), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
          // Packets that are not this game's status query are dropped without a reply.
          if (n <= 0 || !IsStatusQuery(game, buf.substr(0, static_cast<size_t>(n)))) continue;
          std::string reply = BuildStatusReply(game, sim.Status());
          // The reply goes back to the sender's own address and port, read live from the sim at
          // that moment.
          sendto(query, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
      });
      // The game loads its network library by name from its own folder; without one it keeps a
      // session of its own (no other players join it).
      if (!noNet) {
        std::string name = setting("netlib", "corewire.dll");
        // A missing library file is not an error: the game falls back to its built-in session. A
        // library that exists but fails to load is logged with its error code and falls back too.
        if (platform::FileExists(dir + name)) {
          netLibrary = LoadLibraryA((dir + name).c_str());
          sim.Log(netLibrary ? "NETWORK LIBRARY " + dir + name
                             : "NETWORK Unable to load library " + dir + name + ": " + std::to_string(GetLastError()));
        }
        if (!netLibrary) sim.Log("NETWORK built-in session \"" + gc.serverName + "\"");
      }
    }
    ports += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    // Written in one piece so a reader polling the file never sees a partial port list.
    platform::WriteFileAtomic(dir + "gamesim.ports", ports);

    bool cycleBroadcast = setting("cycle-broadcast", "0") == "1";
    // Runs on each game end; when broadcasting is on, posts the registered message with wParam 1
    // and the process id to other applications, not waiting for them, and logs whether any were
    // reached.
    sim.onGameEnd = [&] {
      if (!cycleBroadcast) return;
      UINT id = RegisterWindowMessageA("Vantrel_Zarn23_Message");
      DWORD recipients = BSM_APPLICATIONS;
      long reached = BroadcastSystemMessageA(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, &recipients, id, 1,
                                             static_cast<LPARAM>(GetCurrentProcessId()));
      sim.Log("CYCLE BROADCAST " + std::string(reached > 0 ? "sent" : "failed"));
    };

    auto start = std::chrono::steady_clock::now();
    MSG msg;
    // Each pass drains all pending messages, waits up to 50 ms for more input, then advances the
    // game by the milliseconds since start.
    while (!gStop && !sim.QuitRequested()) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) gStop = true;
        DispatchMessageA(&msg);  // no TranslateMessage: see FeedKey
      }
      if (gStop) break;
      // Returns early as soon as input arrives, so keys are handled promptly while the game still
      // ticks at least every 50 ms.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      auto now = std::chrono::steady_clock::now();
      sim.Tick(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
    }
    // Stopping must come before the join, or the responder thread would never leave its loop.
    gStop = true;
    if (responder.joinable()) responder.join();
    if (query != INVALID_SOCKET) closesocket(query);
    if (netLibrary) FreeLibrary(netLibrary);
    DestroyWindow(window);
    // Cleared before the sim is destroyed, so no later key message can reach it through FeedKey.
    gSim = nullptr;
    // Logged last; the tests wait for this line as proof the game shut down in order.
    sim.Log("EXIT");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gamesim: %s\n", e.what());
    return 1;
  }
}
