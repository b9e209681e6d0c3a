// A small program for the desktop tests: owns one window, maps a block of memory at a fixed
// address, and writes every message it receives as a line to a log file.
//   rp_desk_helper --out FILE [--class C] [--title T] [--map ADDR:SIZE] [--text TEXT]
//                  [--register NAME]... [--idle-delay MS]
// Log lines: "ready <hwnd>", "msg <id> <wParam> <lParam> <hwnd>" (hex), "char <byte hex>",
// "mem <text at the block>" (on WM_USER+1). WM_CLOSE or WM_QUIT ends it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/keys.h"
#include "platform/process_memory.h"

using namespace rp::platform;

namespace {
int g_out = -1;
void Log(const std::string& line) {
  std::string l = line + "\n";
  if (::write(g_out, l.data(), l.size()) < 0) std::_Exit(4);
}
std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

int main(int argc, char** argv) {
  std::string out, cls = "RPTESTCLASS", title = "Test Helper", text;
  uint64_t mapAddr = 0, mapSize = 0;
  int idleDelay = 0;
  std::vector<std::string> names;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--out") out = v;
    else if (k == "--class") cls = v;
    else if (k == "--title") title = v;
    else if (k == "--text") text = v;
    else if (k == "--register") names.push_back(v);
    else if (k == "--idle-delay") idleDelay = std::atoi(v.c_str());
    else if (k == "--map") {
      mapAddr = std::strtoull(v.c_str(), nullptr, 0);
      mapSize = std::strtoull(v.substr(v.find(':') + 1).c_str(), nullptr, 0);
    } else {
      std::fprintf(stderr, "rp_desk_helper: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: rp_desk_helper --out FILE [options]\n");
    return 2;
  }
  // Never outlive the test that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 5;
  g_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_out < 0) return 3;
  AllowMemoryAccessByOtherProcesses();
  char* block = nullptr;
  if (mapSize) {
    void* p = ::mmap(reinterpret_cast<void*>(mapAddr), mapSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || p != reinterpret_cast<void*>(mapAddr)) {
      Log(std::string("error map ") + std::strerror(errno));
      return 3;
    }
    block = static_cast<char*>(p);
    std::memcpy(block, text.data(), std::min<size_t>(text.size(), mapSize - 1));
  }
  Desktop desktop;
  std::vector<uint32_t> ids;
  for (const auto& n : names) ids.push_back(desktop.RegisterWindowMessage(n));
  HWND hwnd = desktop.CreateWindow(cls, title);
  Log("ready " + Hex(hwnd));
  if (idleDelay) SleepMs(static_cast<uint32_t>(idleDelay));
  KeyTranslator keys;
  for (;;) {
    auto m = desktop.WaitMessage(-1);
    if (!m) continue;
    Log("msg " + Hex(m->message) + " " + Hex(m->wParam) + " " + Hex(static_cast<uint32_t>(m->lParam)) + " " + Hex(m->hwnd));
    if (auto c = keys.Feed(*m)) Log("char " + Hex(static_cast<unsigned char>(*c)));
    if (m->message == WM_USER + 1 && block) Log(std::string("mem ") + std::string(block, strnlen(block, mapSize)));
    if (m->message == WM_CLOSE) return 0;
    if (m->message == WM_QUIT) return static_cast<int>(m->wParam);
  }
}
