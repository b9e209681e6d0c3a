// A scriptable stand-in game: loads corewire by name, as a game loads its network library,
// and runs one command per input line, answering one line per command ("rc <code> ...").
// Built for both sides: with corewire.so here, and as corewire_driver.exe with corewire.dll
// under Wine, so the two builds can be set against each other.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "corewire/corewire.h"
#include "platform/library.h"
#include "platform/low_memory.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process_memory.h"

namespace {

// The declarations of corewire.h give each pointer the library's calling convention.
struct Api {
  // main fills every member through Bind and exits with 2 before any call if one stays null.
  decltype(&linkwire_Init) Init;
  decltype(&linkwire_Close) Close;
  decltype(&linkwire_SetPorts) SetPorts;
  decltype(&linkwire_SetDynamicPortUsage) SetDynamicPortUsage;
  decltype(&linkwire_GetRecvPort) GetRecvPort;
  decltype(&linkwire_LoadIPFilterFile) LoadIPFilterFile;
  decltype(&linkwire_EnableLogFile) EnableLogFile;
  decltype(&linkwire_InitTCPIP) InitTCPIP;
  decltype(&linkwire_EnumSessions) EnumSessions;
  decltype(&linkwire_StopEnumSessions) StopEnumSessions;
  decltype(&linkwire_HostSession) HostSession;
  decltype(&linkwire_JoinSession) JoinSession;
  decltype(&linkwire_CancelJoin) CancelJoin;
  decltype(&linkwire_CreatePlayer) CreatePlayer;
  decltype(&linkwire_DestroyPlayer) DestroyPlayer;
  decltype(&linkwire_GetPlayerName) GetPlayerName;
  decltype(&linkwire_GetPlayerIPAddress) GetPlayerIPAddress;
  decltype(&linkwire_GetServerId) GetServerId;
  decltype(&linkwire_SendToClient) SendToClient;
  decltype(&linkwire_SendToServer) SendToServer;
  decltype(&linkwire_GetMessage) GetMessage;
  decltype(&linkwire_SendPacket) SendPacket;
  decltype(&linkwire_EnableServerCompression) EnableServerCompression;
  decltype(&linkwire_EnableClientCompression) EnableClientCompression;
  decltype(&linkwire_GameCycleNotify) GameCycleNotify;
  decltype(&linkwire_SetOnlineAppIDString) SetOnlineAppIDString;
  decltype(&linkwire_CloseSession) CloseSession;
  decltype(&linkwire_CloseTCPIP) CloseTCPIP;
};

// Stores the export named name in fn. A missing export is reported on stderr and returns false,
// with fn left null.
template <class T>
bool Bind(const rp::platform::Library& lib, const char* name, T& fn) {
  fn = lib.Find<T>(name);
  if (!fn) std::fprintf(stderr, "corewire_driver: missing export %s\n", name);
  return fn != nullptr;
}

// Guards g_sessions and g_callbacks, which OnSession writes and the command loop reads and clears.
std::mutex g_sessionsLock;
// Sessions found while browsing, keyed by name. A later description with the same name replaces
// the earlier one.
std::map<std::string, TSessionDesc> g_sessions;
int g_callbacks = 0;

// strnlen bounds the name by its field because the name need not end with a zero. The whole
// description is copied because join later passes it back to JoinSession.
void CW_CALL OnSession(TSessionDesc* d, void*) {
  std::lock_guard<std::mutex> g(g_sessionsLock);
  ++g_callbacks;
  g_sessions[std::string(d->name, strnlen(d->name, sizeof d->name))] = *d;
}

// Zero-pads shorter text; longer text is cut at 16 bytes with no terminator.
void Fill16(uint8_t* out, const std::string& s) {
  std::memset(out, 0, 16);
  std::memcpy(out, s.data(), std::min<size_t>(16, s.size()));
}

// Copies the bytes of s into a block from AllocateLow sized one byte larger; returns null if
// allocation fails.
void* LowCopy(const std::string& s) {
  void* p = rp::platform::AllocateLow(s.size() + 1);
  if (p) std::memcpy(p, s.data(), s.size());
  return p;
}

// Bytes below 32 become '.' so that received data cannot split the one-line answer; higher bytes
// are kept.
std::string Printable(const char* p, size_t n) {
  std::string s(p, n);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32) c = '.';
  return s;
}

void Help() {
  std::puts(
      "Usage: corewire_driver [--library NAME]\n"
      "Loads corewire.so (corewire.dll) by name and reads commands from standard input, one per line:\n"
      "  init | close | ports RECV SEND | dynamic 0|1 | recvport | filter FILE | log FILE 0|1\n"
      "  net [HOST] | closenet | appid TEXT | scomp 0|1 | ccomp 0|1 | cycle | dump\n"
      "  host NAME MAX PASSWORD|- APPID INSTANCE | closesession\n"
      "  browse APPID | browseagain APPID | stopbrowse | sessions\n"
      "  join NAME PASSWORD|- [TIMEOUT_MS [APPID]] | joinpoll NAME PASSWORD|- | canceljoin\n"
      "  create NAME [FLAGS [EXTRA]] | destroy ID | name ID | ip ID | serverid\n"
      "  toclient ID TEXT | toserver TEXT | sendlen ID|server LENGTH | packet ADDR PORT TEXT\n"
      "  recv TIMEOUT_MS | drain TIMEOUT_MS | state | quit\n"
      "Each command answers one line beginning with \"rc <result code>\".");
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = rp::platform::LibraryFileName("corewire.dll");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Help();
      return 0;
    }
    // --library takes effect only when a value follows it.
    if (a == "--library" && i + 1 < argc) library = argv[++i];
  }
  // Lets a reader in another process look at the published state.
  rp::platform::AllowMemoryAccessByOtherProcesses();
  // As a game's LoadLibrary: the program's own folder first, then the system's search.
  rp::platform::Library lib;
  try {
    // A bare name is first tried beside the executable. A name with '/' or '\', or one not found
    // beside the executable, goes to the loader as given.
    const bool bare = library.find_first_of("/\\") == std::string::npos;
    const std::string beside = rp::platform::ExecutableDir() + library;
    lib = rp::platform::Library(bare && rp::platform::FileExists(beside) ? beside : library);
  } catch (const rp::platform::LibraryError& e) {
    // Exit code 2 is used both for a failed load and for a missing export.
    std::fprintf(stderr, "corewire_driver: cannot load %s: %s\n", library.c_str(), e.SystemMessage().c_str());
    return 2;
  }
  Api api{};
  // The bitwise & makes every Bind run, so all missing exports are reported, not only the first.
  bool ok = Bind(lib, "linkwire_Init", api.Init) & Bind(lib, "linkwire_Close", api.Close) &
            Bind(lib, "linkwire_SetPorts", api.SetPorts) &
            Bind(lib, "linkwire_SetDynamicPortUsage", api.SetDynamicPortUsage) &
            Bind(lib, "linkwire_GetRecvPort", api.GetRecvPort) &
            Bind(lib, "linkwire_LoadIPFilterFile", api.LoadIPFilterFile) &
            Bind(lib, "linkwire_EnableLogFile", api.EnableLogFile) & Bind(lib, "linkwire_InitTCPIP", api.InitTCPIP) &
            Bind(lib, "linkwire_EnumSessions", api.EnumSessions) &
            Bind(lib, "linkwire_StopEnumSessions", api.StopEnumSessions) &
            Bind(lib, "linkwire_HostSession", api.HostSession) & Bind(lib, "linkwire_JoinSession", api.JoinSession) &
            Bind(lib, "linkwire_CancelJoin", api.CancelJoin) & Bind(lib, "linkwire_CreatePlayer", api.CreatePlayer) &
            Bind(lib, "linkwire_DestroyPlayer", api.DestroyPlayer) &
            Bind(lib, "linkwire_GetPlayerName", api.GetPlayerName) &
            Bind(lib, "linkwire_GetPlayerIPAddress", api.GetPlayerIPAddress) &
            Bind(lib, "linkwire_GetServerId", api.GetServerId) & Bind(lib, "linkwire_SendToClient", api.SendToClient) &
            Bind(lib, "linkwire_SendToServer", api.SendToServer) & Bind(lib, "linkwire_GetMessage", api.GetMessage) &
            Bind(lib, "linkwire_SendPacket", api.SendPacket) &
            Bind(lib, "linkwire_EnableServerCompression", api.EnableServerCompression) &
            Bind(lib, "linkwire_EnableClientCompression", api.EnableClientCompression) &
            Bind(lib, "linkwire_GameCycleNotify", api.GameCycleNotify) &
            Bind(lib, "linkwire_SetOnlineAppIDString", api.SetOnlineAppIDString) &
            Bind(lib, "linkwire_CloseSession", api.CloseSession) & Bind(lib, "linkwire_CloseTCPIP", api.CloseTCPIP);
  if (!ok) return 2;

  // Static, so the 64 KiB receive buffer stays off the stack; recv and drain reuse it.
  static char buffer[65536];
  std::string line;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a Windows C library buffers anyway: rc() flushes
  while (std::getline(std::cin, line)) {
    // The first word picks the command; the remaining words are read from in.
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) continue;
    // Prints 'rc <code>' and then any extra text on the same line, flushing at once so a process
    // reading the pipe gets each answer when it is written.
    auto rc = [](int32_t r, const std::string& extra = "") {
      std::printf("rc %d%s%s\n", r, extra.empty() ? "" : " ", extra.c_str());
      std::fflush(stdout);
    };
    // quit answers before leaving the loop; end of input also ends the loop, with no answer.
    if (cmd == "quit") {
      rc(0);
      break;
    } else if (cmd == "init") {
      rc(api.Init());
    } else if (cmd == "close") {
      rc(api.Close());
    } else if (cmd == "ports") {
      // Arguments that are missing or cannot be read end up as 0.
      int r = 0, s = 0;
      in >> r >> s;
      rc(api.SetPorts(r, s));
    } else if (cmd == "dynamic") {
      int on = 0;
      in >> on;
      rc(api.SetDynamicPortUsage(on));
    } else if (cmd == "recvport") {
      int32_t p = 0;
      // The port comes back through p, and the answer carries both, as 'rc <code> <port>'.
      int32_t r = api.GetRecvPort(&p);
      rc(r, std::to_string(p));
    } else if (cmd == "filter") {
      std::string f;
      in >> f;
      rc(api.LoadIPFilterFile(f.c_str()));
    } else if (cmd == "log") {
      std::string f;
      // Logging stays on unless a flag follows the file name.
      int on = 1;
      in >> f >> on;
      rc(api.EnableLogFile(f.c_str(), on));
    } else if (cmd == "net") {
      std::string host;
      in >> host;
      // With no host word, InitTCPIP gets a null pointer rather than an empty string.
      rc(api.InitTCPIP(host.empty() ? nullptr : host.c_str()));
    } else if (cmd == "closesession") {
      rc(api.CloseSession());
    } else if (cmd == "closenet") {
      rc(api.CloseTCPIP());
    } else if (cmd == "appid") {
      std::string t;
      in >> t;
      rc(api.SetOnlineAppIDString(t.c_str()));
    } else if (cmd == "scomp" || cmd == "ccomp") {
      int on = 0;
      in >> on;
      rc(cmd == "scomp" ? api.EnableServerCompression(on) : api.EnableClientCompression(on));
    } else if (cmd == "cycle") {
      rc(api.GameCycleNotify());
    } else if (cmd == "dump") {
      // Passes an all-ones id and the pointer value -1, and reports only the result code.
      rc(api.GetPlayerIPAddress(0xFFFFFFFFu, reinterpret_cast<uint32_t*>(intptr_t{-1})));
    } else if (cmd == "host") {
      std::string name, password, app, instance;
      int max = 0;
      in >> name >> max >> password >> app >> instance;
      TSessionDesc d{};
      // A normal description has size 256; badhost makes the same call with 255 and every other
      // field zero.
      d.size = 256;
      d.maxPlayers = static_cast<uint32_t>(max);
      std::snprintf(d.name, sizeof d.name, "%s", name.c_str());
      // '-' means no password and leaves the field all zeros.
      if (password != "-") std::snprintf(d.password, sizeof d.password, "%s", password.c_str());
      Fill16(d.applicationId, app);
      Fill16(d.instanceId, instance);
      rc(api.HostSession(&d));
    } else if (cmd == "badhost") {
      TSessionDesc d{};
      d.size = 255;
      rc(api.HostSession(&d));
    } else if (cmd == "browse" || cmd == "browseagain") {
      std::string app;
      in >> app;
      TSessionDesc d{};
      d.size = 256;
      Fill16(d.applicationId, app);
      // browse starts from an empty list, while browseagain keeps the sessions found so far and
      // starts enumerating again.
      if (cmd == "browse") {
        std::lock_guard<std::mutex> g(g_sessionsLock);
        g_sessions.clear();
      }
      // OnSession receives each session found; the other pointer arguments are null.
      rc(api.EnumSessions(&d, nullptr, OnSession, nullptr, nullptr));
    } else if (cmd == "stopbrowse") {
      rc(api.StopEnumSessions());
    } else if (cmd == "sessions") {
      std::lock_guard<std::mutex> g(g_sessionsLock);
      std::string names;
      // After the count, each session prints as ' name:cur/max:flags:pw|nopw', in the map's name
      // order, e.g. ' Alpha:1/4:8:nopw'.
      for (auto& [n, d] : g_sessions)
        names += " " + n + ":" + std::to_string(d.curPlayers) + "/" + std::to_string(d.maxPlayers) + ":" +
                 std::to_string(d.flags) + ":" + (d.password[0] ? "pw" : "nopw");
      rc(0, std::to_string(g_sessions.size()) + names);
    } else if (cmd == "join" || cmd == "joinpoll") {
      std::string name, password, app;
      int timeout = 10000;
      in >> name >> password >> timeout >> app;
      TSessionDesc d{};
      {
        std::lock_guard<std::mutex> g(g_sessionsLock);
        auto it = g_sessions.find(name);
        // An unknown name leaves d zeroed apart from the fields set below.
        if (it != g_sessions.end()) d = it->second;
      }
      d.size = 256;
      if (!app.empty()) Fill16(d.applicationId, app);
      // The browsed password field is cleared so that only the typed password, or none for '-', is
      // sent.
      std::memset(d.password, 0, sizeof d.password);
      if (password != "-") std::snprintf(d.password, sizeof d.password, "%s", password.c_str());
      int32_t r = api.JoinSession(&d);
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
      // join calls again every 5 ms while JoinSession returns 9, until the timeout (10000 ms by
      // default). joinpoll makes a single call, so the caller repeats it.
      while (cmd == "join" && r == 9 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r = api.JoinSession(&d);
      }
      rc(r);
    } else if (cmd == "canceljoin") {
      rc(api.CancelJoin());
    } else if (cmd == "create") {
      std::string name, extra;
      int flags = 0;
      in >> name >> flags >> extra;
      TNetPlayerRecord rec{};
      // The name is written into rec.data with a terminator and cut if it is too long.
      std::snprintf(reinterpret_cast<char*>(rec.data), sizeof rec.data, "%s", name.c_str());
      if (!extra.empty()) {
        // The copy's address is narrowed to 32 bits to fit extraData, and extraLength gives its
        // byte count.
        rec.extraData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LowCopy(extra)));
        rec.extraLength = static_cast<uint32_t>(extra.size());
      }
      uint32_t id = 0;
      int32_t r = api.CreatePlayer(&id, &rec, flags);
      // The answer carries the new player id, e.g. 'rc 0 65537' for the joining player in the Wine
      // tests.
      rc(r, std::to_string(id));
    } else if (cmd == "destroy") {
      uint32_t id = 0;
      in >> id;
      rc(api.DestroyPlayer(id));
    } else if (cmd == "name") {
      uint32_t id = 0;
      in >> id;
      TNetPlayerRecord rec{};
      // Prefilled so that a call which leaves rec untouched answers '(unchanged)'.
      std::strcpy(reinterpret_cast<char*>(rec.data), "(unchanged)");
      int32_t r = api.GetPlayerName(id, &rec);
      rc(r, reinterpret_cast<char*>(rec.data));
    } else if (cmd == "ip") {
      uint32_t id = 0, address = 0;
      in >> id;
      int32_t r = api.GetPlayerIPAddress(id, &address);
      rc(r, rp::platform::DottedText(address));
    } else if (cmd == "serverid") {
      uint32_t id = 0;
      int32_t r = api.GetServerId(&id);
      // Printed as signed, so an id with the top bit set shows as a negative number.
      rc(r, std::to_string(static_cast<int32_t>(id)));
    } else if (cmd == "toclient") {
      uint32_t id = 0;
      std::string text;
      in >> id;
      // The text is the rest of the line after the id, with leading whitespace skipped, so it may
      // contain spaces.
      std::getline(in >> std::ws, text);
      rc(api.SendToClient(text.data(), static_cast<int32_t>(text.size()), id));
    } else if (cmd == "toserver") {
      std::string text;
      std::getline(in >> std::ws, text);
      rc(api.SendToServer(text.data(), static_cast<int32_t>(text.size())));
    } else if (cmd == "sendlen") {
      std::string who;
      int len = 0;
      in >> who >> len;
      // Sends len bytes of 'x'; a negative len gives an empty buffer, while len itself is passed
      // on unchanged.
      std::string data(static_cast<size_t>(std::max(len, 0)), 'x');
      rc(who == "server" ? api.SendToServer(data.data(), len)
                         : api.SendToClient(data.data(), len, static_cast<uint32_t>(std::stoul(who))));
    } else if (cmd == "packet") {
      std::string addr, text;
      int port = 0;
      in >> addr >> port;
      std::getline(in >> std::ws, text);
      uint32_t a = 0;
      rp::platform::ParseIPv4(addr, a);
      rc(api.SendPacket(text.data(), static_cast<int32_t>(text.size()), a, port));
    } else if (cmd == "recv" || cmd == "drain") {
      int timeout = 5000;
      in >> timeout;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
      int32_t len = 0;
      uint32_t sender = 0;
      int32_t r;
      // drain skips the library's own notices and waits for game data.
      for (;;) {
        r = api.GetMessage(buffer, &len, &sender);
        // Stops at the first message for recv, but drain consumes and skips messages with sender
        // 0. The 2 ms sleep follows only failed polls, so queued messages are read back to back
        // until the timeout.
        if (r == 0 && (cmd == "recv" || sender != 0)) break;
        if (std::chrono::steady_clock::now() >= until) break;
        if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // A timed-out poll answers its last code; a drain that saw only notices answers 12.
      if (r != 0 || (cmd == "drain" && sender == 0)) {
        rc(r == 0 ? 12 : r);
      } else if (sender == 0 && len >= 4) {
        uint16_t type;
        std::memcpy(&type, buffer, 2);
        uint32_t value = 0;
        if (len >= 8) std::memcpy(&value, buffer + 4, 4);
        char b[64];
        std::snprintf(b, sizeof b, "notice %04x %u", type, value);
        rc(0, b);
      } else {
        rc(0, "data " + std::to_string(sender) + " " + Printable(buffer, static_cast<size_t>(len)));
      }
    } else {
      // Unknown commands answer with 'error' instead of an 'rc' line.
      std::printf("error unknown command %s\n", cmd.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
