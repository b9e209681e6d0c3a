// rpwinehelper.exe: runs inside a Wine prefix and answers the Linux side's questions about the
// Windows desktop there (platform/wine_desktop.h). One request per line on standard input, the
// answer on standard output; fields are separated by tabs, numbers are hexadecimal.
//
//   list                     window <hwnd> <pid> <tid> <xwindow> <visible> <iconic> <class> <title>
//                            ... then: end
//   find <class> <title>     ok <hwnd> (0: none); an empty field ("-") matches any
//   post <hwnd> <msg> <w> <l>          ok | error <code>
//   postthread <tid> <msg> <w> <l>     ok | error <code>
//   show <hwnd> <command>    ok <was visible>
//   foreground               ok <hwnd>
//   register <name>          ok <id>
//   watch <name>             ok <id>; from then on a broadcast of that message arrives as the line
//                            event <name> <w> <l>   (at any time, between answers)
//   broadcast <name> <w> <l> ok
//   quit                     the helper ends (it ends too when standard input closes)
//
// Texts are Windows-1252 bytes; tabs and line ends inside them become blanks.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: rpwinehelper.exe [--serve] [--help] [--version]\n"
    "Runs inside a Wine prefix as the Rallypoint desktop helper: it lists the Windows desktop's\n"
    "windows, posts messages to them and forwards registered broadcasts, for the suite's programs\n"
    "on the Linux side, which start it themselves.\n"
    "  --serve     answer requests on standard input (one per line) until it closes\n"
    "  --help      this text\n"
    "  --version   the program's version\n";

std::mutex gOut;
std::mutex gWatch;
std::map<UINT, std::string> gWatched;  // registered message id -> name
HWND gWindow = nullptr;

void WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOut);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", v);
  return buf;
}

std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

unsigned long Num(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 16); }

std::string WindowLine(HWND hwnd) {
  char cls[256] = {}, title[512] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  GetWindowTextA(hwnd, title, sizeof title);
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
  // Wine keeps each top-level window's X window as a property.
  HANDLE x = GetPropA(hwnd, "__wine_x11_whole_window");
  return "window\t" + Hex(reinterpret_cast<uintptr_t>(hwnd)) + "\t" + Hex(pid) + "\t" + Hex(tid) + "\t" +
         Hex(reinterpret_cast<uintptr_t>(x)) + "\t" + (IsWindowVisible(hwnd) ? "1" : "0") + "\t" +
         (IsIconic(hwnd) ? "1" : "0") + "\t" + Clean(cls) + "\t" + Clean(title);
}

BOOL CALLBACK ListOne(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) WriteLine(WindowLine(hwnd));
  return TRUE;
}

struct FindState {
  std::string cls, title;
  HWND found = nullptr;
};

BOOL CALLBACK FindOne(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<FindState*>(param);
  char cls[256] = {}, title[512] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  GetWindowTextA(hwnd, title, sizeof title);
  if ((s->cls.empty() || lstrcmpiA(cls, s->cls.c_str()) == 0) &&
      (s->title.empty() || lstrcmpiA(title, s->title.c_str()) == 0)) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

std::string Error() { return "error\t" + Hex(GetLastError()); }

void Handle(const std::vector<std::string>& f) {
  const std::string& cmd = f[0];
  auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
  if (cmd == "list") {
    EnumWindows(ListOne, 0);
    WriteLine("end");
  } else if (cmd == "find") {
    FindState s{field(1) == "-" ? "" : field(1), field(2) == "-" ? "" : field(2)};
    EnumWindows(FindOne, reinterpret_cast<LPARAM>(&s));
    WriteLine("ok\t" + Hex(reinterpret_cast<uintptr_t>(s.found)));
  } else if (cmd == "post") {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(Num(field(1))));
    bool ok = PostMessageA(hwnd, Num(field(2)), Num(field(3)), static_cast<LPARAM>(Num(field(4))));
    WriteLine(ok ? "ok" : Error());
  } else if (cmd == "postthread") {
    bool ok = PostThreadMessageA(Num(field(1)), Num(field(2)), Num(field(3)), static_cast<LPARAM>(Num(field(4))));
    WriteLine(ok ? "ok" : Error());
  } else if (cmd == "show") {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(Num(field(1))));
    if (!IsWindow(hwnd)) {
      WriteLine("error\t578");  // ERROR_INVALID_WINDOW_HANDLE
      return;
    }
    // Asynchronous, so a busy game never blocks the helper.
    bool was = ShowWindowAsync(hwnd, static_cast<int>(Num(field(2))));
    WriteLine(std::string("ok\t") + (was ? "1" : "0"));
  } else if (cmd == "foreground") {
    WriteLine("ok\t" + Hex(reinterpret_cast<uintptr_t>(GetForegroundWindow())));
  } else if (cmd == "register" || cmd == "watch") {
    UINT id = RegisterWindowMessageA(field(1).c_str());
    if (id == 0) {
      WriteLine(Error());
      return;
    }
    if (cmd == "watch") {
      std::lock_guard<std::mutex> lock(gWatch);
      gWatched[id] = field(1);
    }
    WriteLine("ok\t" + Hex(id));
  } else if (cmd == "broadcast") {
    UINT id = RegisterWindowMessageA(field(1).c_str());
    DWORD recipients = BSM_APPLICATIONS;
    long rc = id ? BroadcastSystemMessageA(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, &recipients, id,
                                           Num(field(2)), static_cast<LPARAM>(Num(field(3))))
                 : -1;
    WriteLine(rc > 0 ? "ok" : Error());
  } else {
    WriteLine("error\tunknown request " + Clean(cmd));
  }
}

LRESULT CALLBACK HelperProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= 0xC000) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(gWatch);
      auto it = gWatched.find(msg);
      if (it != gWatched.end()) name = it->second;
    }
    if (!name.empty()) {
      WriteLine("event\t" + name + "\t" + Hex(static_cast<unsigned long>(w)) + "\t" +
                Hex(static_cast<unsigned long>(l)));
      return 0;
    }
  }
  if (msg == WM_CLOSE) return 0;  // only the Linux side ends the helper
  return DefWindowProcA(hwnd, msg, w, l);
}

int Serve() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = HelperProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "RallypointWineHelper";
  RegisterClassA(&wc);
  // A hidden top-level window: broadcasts reach top-level windows only.
  gWindow = CreateWindowA("RallypointWineHelper", "Rallypoint Wine helper", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                          nullptr, wc.hInstance, nullptr);
  if (!gWindow) {
    std::fprintf(stderr, "rpwinehelper.exe: unable to create its window (%lu)\n", GetLastError());
    return 1;
  }
  DWORD mainThread = GetCurrentThreadId();
  std::thread reader([mainThread] {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, stdin)) {
      std::string line = buf;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.empty()) continue;
      if (line == "quit") break;
      Handle(Split(line));
    }
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
  });
  WriteLine("ready\t" + Hex(GetCurrentProcessId()));
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  DestroyWindow(gWindow);
  reader.detach();  // may sit in a read; the process ends
  std::fflush(stdout);
  ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("rpwinehelper.exe %s\n", RP_VERSION_TEXT);
      return 0;
    }
    if (std::strcmp(argv[i], "--serve") == 0) return Serve();
    std::fprintf(stderr, "rpwinehelper.exe: unknown argument %s\n%s", argv[i], kUsage);
    return 2;
  }
  std::fputs(kUsage, stdout);
  return 0;
}
