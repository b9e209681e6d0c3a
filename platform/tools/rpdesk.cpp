// rpdesk: shows and drives what the platform layer sees: the desktop's windows and messages,
// typing, and other processes' memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common_options.h"
#include "platform/desktop.h"
#include "platform/keys.h"
#include "platform/mouse.h"
#include "platform/process_memory.h"
#include "platform/sendkeys.h"

using namespace rp::platform;

namespace {

// Printed to stdout for an explicit help request, and to stderr when no arguments are given.
const char* kUsage =
    "Usage: rpdesk <command> [arguments]\n"
    "\n"
    "Desktop (the one under $RALLYPOINT_RUNTIME_DIR/desktop):\n"
    "  list                          windows in creation order: handle, pid, thread, state, class, title\n"
    "  find [--class C] [--title T]  the first matching window's handle (exit 1 when none)\n"
    "  post HWND MSG [W [L]]         post a message to a window\n"
    "  register NAME                 the registered message id of NAME\n"
    "  broadcast NAME|ID [W [L]]     post to every message queue; prints how many were reached\n"
    "  foreground [HWND]             show or set the foreground window\n"
    "  show HWND hide|show|normal|minimize|restore\n"
    "  cursor [X Y]                  show or set the mouse cursor (a mouse move to the foreground window)\n"
    "  click [X Y]                   left button down and up at the cursor (moved first when given),\n"
    "                                posted to the foreground window; the screen is\n"
    "                                $RALLYPOINT_SCREEN_SIZE (default 1024x768)\n"
    "  send-keys KEYS [--pause MS]   type SendKeys notation into the foreground window\n"
    "  type HWND TEXT                type plain text into a window, key by key\n"
    "  window CLASS TITLE            own a window and print each message it gets (WM_CLOSE ends)\n"
    "\n"
    "Process memory (needs ptrace access to the process, see docs/platform.md):\n"
    "  modules PID                   mapped modules: load address, size, name\n"
    "  read PID ADDR LEN             hex dump of LEN bytes at ADDR\n"
    "  write PID ADDR TEXT           write TEXT and a terminating NUL at ADDR\n"
    "\n"
    "Numbers may be decimal or 0x-hex.\n";

// Base 0 reads "0x1F" as hex and a leading "0" as octal, so "010" is 8. The empty check is needed
// because strtoull consumes nothing on "", which leaves *end at the terminator and would pass.
// Trailing text or a range error throws, which main reports with exit code 2.
uint64_t Number(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (s.empty() || *end || errno) throw std::runtime_error("not a number: " + s);
  return v;
}

// One line per message for the window command. lParam is printed unsigned, so -1 shows as
// FFFFFFFF.
void PrintMessage(const Message& m) {
  std::printf("msg %04X wParam %08X lParam %08X hwnd %08X from %d\n", m.message, m.wParam,
              static_cast<uint32_t>(m.lParam), m.hwnd, m.senderPid);
}

// Dispatches on a[0], and each branch returns the exit code: 0 on success and 1 when the window or
// target is missing. Usage errors throw. need(n) demands n arguments after the command name.
int Run(const std::vector<std::string>& a) {
  const std::string& cmd = a[0];
  auto need = [&](size_t n) {
    if (a.size() < n + 1) throw std::runtime_error(cmd + ": missing arguments (see rpdesk --help)");
  };
  Desktop desktop;

  if (cmd == "list") {
    for (const auto& w : desktop.EnumWindows())
      std::printf("%08X %7d %7d %c%c %s \"%s\"\n", w.handle, w.pid, w.threadId, w.visible ? 'v' : '-',
                  w.minimised ? 'm' : '-', w.className.c_str(), w.title.c_str());
    return 0;
  }
  if (cmd == "find") {
    std::string cls, title;
    // Options are read in pairs. An option left without a value at the end is ignored.
    for (size_t i = 1; i + 1 < a.size(); i += 2) {
      if (a[i] == "--class") cls = a[i + 1];
      else if (a[i] == "--title") title = a[i + 1];
      else throw std::runtime_error("find: unknown option " + a[i]);
    }
    HWND h = desktop.FindWindow(cls, title);
    if (!h) return 1;
    std::printf("%08X\n", h);
    return 0;
  }
  if (cmd == "post") {
    need(2);
    // W and L default to 0. L goes through the 64-bit parse and is cast to int32, so "0xFFFFFFFF"
    // posts -1.
    bool ok = desktop.PostMessage(static_cast<HWND>(Number(a[1])), static_cast<uint32_t>(Number(a[2])),
                                  a.size() > 3 ? static_cast<uint32_t>(Number(a[3])) : 0,
                                  a.size() > 4 ? static_cast<int32_t>(Number(a[4])) : 0);
    if (!ok) std::fprintf(stderr, "rpdesk: no such window\n");
    return ok ? 0 : 1;
  }
  if (cmd == "register") {
    need(1);
    std::printf("%04X\n", desktop.RegisterWindowMessage(a[1]));
    return 0;
  }
  if (cmd == "broadcast") {
    need(1);
    uint32_t id;
    // A numeric argument is the message id. Anything Number rejects is taken as a name and passed
    // to RegisterWindowMessage.
    try {
      id = static_cast<uint32_t>(Number(a[1]));
    } catch (const std::exception&) {
      id = desktop.RegisterWindowMessage(a[1]);
    }
    std::printf("%d\n", desktop.Broadcast(id, a.size() > 2 ? static_cast<uint32_t>(Number(a[2])) : 0,
                                          a.size() > 3 ? static_cast<int32_t>(Number(a[3])) : 0));
    return 0;
  }
  if (cmd == "foreground") {
    // Setting reports only through the exit code, while querying prints the handle.
    if (a.size() > 1) return desktop.SetForegroundWindow(static_cast<HWND>(Number(a[1]))) ? 0 : 1;
    HWND h = desktop.GetForegroundWindow();
    if (!h) return 1;
    std::printf("%08X\n", h);
    return 0;
  }
  if (cmd == "cursor") {
    // The cursor moves only when both X and Y are given. The resulting position is printed either
    // way.
    if (a.size() > 2) SetCursorPos(desktop, static_cast<int>(Number(a[1])), static_cast<int>(Number(a[2])));
    auto [x, y] = GetCursorPos(desktop);
    std::printf("%d %d\n", x, y);
    return 0;
  }
  if (cmd == "click") {
    if (a.size() > 2) SetCursorPos(desktop, static_cast<int>(Number(a[1])), static_cast<int>(Number(a[2])));
    // Both calls run before the check, so the button-up is sent even when the button-down failed.
    bool down = MouseLeftButton(desktop, true);
    bool up = MouseLeftButton(desktop, false);
    if (!down || !up) {
      std::fprintf(stderr, "rpdesk: there is no foreground window to click into\n");
      return 1;
    }
    return 0;
  }
  if (cmd == "show") {
    need(2);
    ShowCommand sc;
    if (a[2] == "hide") sc = ShowCommand::Hide;
    else if (a[2] == "show") sc = ShowCommand::Show;
    else if (a[2] == "normal") sc = ShowCommand::ShowNormal;
    else if (a[2] == "minimize") sc = ShowCommand::Minimize;
    else if (a[2] == "restore") sc = ShowCommand::Restore;
    else throw std::runtime_error("show: unknown state " + a[2]);
    return desktop.ShowWindow(static_cast<HWND>(Number(a[1])), sc) ? 0 : 1;
  }
  if (cmd == "send-keys") {
    need(1);
    uint32_t pause = 0;
    // --pause is recognised only directly after KEYS.
    if (a.size() > 3 && a[2] == "--pause") pause = static_cast<uint32_t>(Number(a[3]));
    SendKeys(desktop, a[1], pause);
    return 0;
  }
  if (cmd == "type") {
    need(2);
    return TypeText(desktop, static_cast<HWND>(Number(a[1])), a[2]) ? 0 : 1;
  }
  if (cmd == "window") {
    need(2);
    HWND h = desktop.CreateWindow(a[1], a[2]);
    // The handle is flushed at once, so a script reading the pipe learns it before any message
    // lines follow.
    std::printf("window %08X\n", h);
    std::fflush(stdout);
    KeyTranslator keys;
    for (;;) {
      // An empty result is skipped and the wait starts again.
      auto m = desktop.WaitMessage(-1);
      if (!m) continue;
      PrintMessage(*m);
      // Every message goes to the KeyTranslator. When it yields a character, a char line follows
      // the msg line.
      if (auto c = keys.Feed(*m)) std::printf("char %02X\n", static_cast<unsigned char>(*c));
      std::fflush(stdout);
      // WM_CLOSE exits with 0, and WM_QUIT exits with its wParam as the exit code.
      if (m->message == WM_CLOSE) return 0;
      if (m->message == WM_QUIT) return static_cast<int>(m->wParam);
    }
  }
  if (cmd == "modules") {
    need(1);
    ProcessMemory mem(static_cast<pid_t>(Number(a[1])));
    for (const auto& m : mem.Modules())
      std::printf("%016llX %10llu %s\n", static_cast<unsigned long long>(m.base),
                  static_cast<unsigned long long>(m.size), m.name.c_str());
    return 0;
  }
  if (cmd == "read") {
    need(3);
    ProcessMemory mem(static_cast<pid_t>(Number(a[1])));
    uint64_t addr = Number(a[2]);
    std::string bytes = mem.ReadBytes(addr, static_cast<size_t>(Number(a[3])));
    // Rows of 16 bytes show the address, the hex bytes and then printable ASCII, with other bytes
    // shown as '.'. The last row may be short.
    for (size_t i = 0; i < bytes.size(); i += 16) {
      std::printf("%016llX ", static_cast<unsigned long long>(addr + i));
      std::string text;
      for (size_t j = i; j < i + 16 && j < bytes.size(); ++j) {
        auto c = static_cast<unsigned char>(bytes[j]);
        std::printf(" %02X", c);
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
      }
      std::printf("  %s\n", text.c_str());
    }
    return 0;
  }
  if (cmd == "write") {
    need(3);
    ProcessMemory mem(static_cast<pid_t>(Number(a[1])));
    // size() + 1 also writes the NUL that c_str provides.
    mem.Write(Number(a[2]), a[3].c_str(), a[3].size() + 1);
    return 0;
  }
  throw std::runtime_error("unknown command " + cmd + " (see rpdesk --help)");
}

}  // namespace

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  // A bare call prints usage to stderr and exits with 2, while a help request prints to stdout and
  // exits with 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rpdesk: %s\n", e.what());
    return 2;
  }
}
