#include "platform/wine_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/debug_output.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wine_prefix.h"
#include "platform/x11_display.h"

extern char** environ;

namespace rp::platform {

namespace {

constexpr int kAnswerTimeoutMs = 10000;
constexpr int kStartTimeoutMs = 60000;  // a first start may load the prefix

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

uint64_t Hex(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 16); }

std::string HexText(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Setting() {
  if (const char* env = std::getenv("RALLYPOINT_WINE_DESKTOP"); env && *env) return Trim(env);
  try {
    return Trim(RegistryReadString(Hive::LocalMachine, "Software\\Rallypoint", "WineDesktop"));
  } catch (const std::exception&) {
    return {};
  }
}

// Requests may not carry tabs or line ends of their own.
std::string Field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s.empty() ? "-" : s;
}

}  // namespace

bool IsWineProcess(pid_t pid) {
  char target[512];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  std::string base = target;
  base = base.substr(base.find_last_of('/') + 1);
  return base.rfind("wine", 0) == 0;
}

struct WineDesktop::Impl {
  std::mutex request;  // one request at a time
  std::mutex mutex;    // guards what follows
  std::condition_variable answered;
  std::deque<std::string> lines;
  std::deque<std::vector<std::string>> events;  // broadcasts, handed on by the dispatcher thread
  bool ended = true;
  std::thread dispatcher;
  pid_t pid = 0;
  int toHelper = -1;
  std::thread reader;

  struct Watcher {
    std::string name;
    uint32_t busId;
    Desktop* desktop;
  };
  std::mutex watchMutex;
  std::vector<Watcher> watchers;
  std::map<uint32_t, pid_t> linuxPidOf;  // Windows pid -> Linux pid, learnt from listed windows

  bool Start(std::string& why) {
    std::string helper = HelperPath();
    if (helper.empty()) {
      why = "rpwinehelper.exe not found (RALLYPOINT_WINE_HELPER or beside the program)";
      return false;
    }
    std::string prefix = WinePrefix();
    try {
      EnsureWinePrefix(prefix);
    } catch (const std::exception& e) {
      why = e.what();
      return false;
    }
    std::vector<std::string> args = GameLauncher();
    if (!IsWineLauncher(args)) args = {"wine"};
    args.push_back(helper);
    args.push_back("--serve");
    std::vector<std::string> envText;
    auto env = WineEnvironment(prefix);
    for (char** e = environ; e && *e; ++e) {
      std::string entry = *e, name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& kv : env) replaced = replaced || kv.first == name;
      if (!replaced) envText.push_back(entry);
    }
    for (const auto& kv : env) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return why = std::strerror(errno), false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return why = std::strerror(errno), false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]), ::close(out[0]);
      why = std::string("Unable to start Wine: ") + std::strerror(rc);
      return false;
    }
    toHelper = in[1];
    ended = false;
    int fromHelper = out[0];
    reader = std::thread([this, fromHelper] { ReadLoop(fromHelper); });
    // Delivering may ask the helper (a process id not seen yet), which the reader must answer.
    dispatcher = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        answered.wait(lock, [&] { return !events.empty() || ended; });
        if (events.empty()) return;
        auto e = std::move(events.front());
        events.pop_front();
        lock.unlock();
        Deliver(e);
        lock.lock();
      }
    });
    // The helper says "ready" once its window can take broadcasts.
    std::unique_lock<std::mutex> lock(mutex);
    if (!answered.wait_for(lock, std::chrono::milliseconds(kStartTimeoutMs), [&] { return !lines.empty() || ended; }) ||
        ended || lines.front().rfind("ready", 0) != 0) {
      why = ended ? "rpwinehelper.exe ended at its start" : "rpwinehelper.exe did not answer";
      lock.unlock();
      Stop();
      return false;
    }
    lines.pop_front();
    return true;
  }

  void ReadLoop(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer.erase(0, nl + 1);
        if (line.rfind("event\t", 0) == 0) {
          std::lock_guard<std::mutex> lock(mutex);
          events.push_back(Fields(line));
          answered.notify_all();
        } else {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(line);
          answered.notify_all();
        }
      }
    }
    ::close(fd);
    // Its output closed: the helper is ending (or ended with the prefix's server); collect it.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    answered.notify_all();
  }

  // A broadcast inside Wine: into the queue of every Desktop that registered the name.
  void Deliver(const std::vector<std::string>& f) {
    if (f.size() < 4) return;
    uint32_t w = static_cast<uint32_t>(Hex(f[2]));
    int32_t l = static_cast<int32_t>(Hex(f[3]));
    // The game-cycle broadcast names the game by its process id: the Linux side knows it by its
    // Linux pid.
    if (l > 0) {
      bool known;
      {
        std::lock_guard<std::mutex> lock(watchMutex);
        known = linuxPidOf.count(static_cast<uint32_t>(l)) > 0;
      }
      if (!known) RefreshPids();
    }
    std::lock_guard<std::mutex> lock(watchMutex);
    auto it = linuxPidOf.find(static_cast<uint32_t>(l));
    if (it != linuxPidOf.end() && it->second > 0) l = it->second;
    for (const auto& watcher : watchers) {
      if (!SameText(watcher.name, f[1])) continue;
      Message m;
      m.hwnd = kHwndBroadcast;
      m.message = watcher.busId;
      m.wParam = w;
      m.lParam = l;
      m.time = GetTickCount();
      watcher.desktop->DeliverLocal(m);
    }
  }

  void RefreshPids();

  // One request; its answer lines up to and including the one that ends it.
  std::vector<std::string> Ask(const std::string& request, bool untilEnd) {
    std::lock_guard<std::mutex> one(request_mutex());
    std::unique_lock<std::mutex> lock(mutex);
    if (ended) return {};
    lines.clear();
    std::string text = request + "\n";
    lock.unlock();
    if (::write(toHelper, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    lock.lock();
    std::vector<std::string> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
      if (!answered.wait_until(lock, deadline, [&] { return !lines.empty() || ended; }) || lines.empty()) return {};
      std::string line = lines.front();
      lines.pop_front();
      out.push_back(line);
      if (!untilEnd || line == "end" || line.rfind("error", 0) == 0) return out;
    }
  }
  std::mutex& request_mutex() { return request; }

  void Stop() {
    if (toHelper >= 0) ::close(toHelper);
    toHelper = -1;
    if (pid > 0) {
      // Closing its input ends it; a helper that hangs is ended.
      for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) SleepMs(20);
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      pid = 0;
    }
    if (reader.joinable()) reader.join();
    if (dispatcher.joinable()) dispatcher.join();
  }
};

void WineDesktop::Impl::RefreshPids() {
  X11Display* x = X11Display::Get();
  if (!x) return;
  for (const auto& line : Ask("list", true)) {
    auto f = Fields(line);
    if (f.size() < 9 || f[0] != "window") continue;
    uint32_t winPid = static_cast<uint32_t>(Hex(f[2]));
    if (uint64_t xw = Hex(f[4]))
      if (pid_t p = x->WindowPid(xw)) {
        std::lock_guard<std::mutex> lock(watchMutex);
        linuxPidOf[winPid] = p;
      }
  }
}

bool WineDesktop::Wanted() {
  const char* env = std::getenv("RALLYPOINT_WINE_DESKTOP");
  std::string forced = env ? Trim(env) : "";
  if (forced == "0") return false;
  // Without an X display the backend can neither activate windows nor tell their processes.
  const char* display = std::getenv("DISPLAY");
  if ((!display || !*display) && forced != "1") return false;
  if (forced == "1") return true;
  // The registry and the prefix are looked at again at most every two seconds: the desktop asks
  // on every query.
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point checked;
  static bool wanted = false;
  std::lock_guard<std::mutex> lock(mutex);
  auto now = std::chrono::steady_clock::now();
  if (checked.time_since_epoch().count() != 0 && now - checked < std::chrono::seconds(2)) return wanted;
  checked = now;
  std::string s = Setting();
  if (s == "0" || s == "1") return wanted = s == "1";
  return wanted = FileExists(WinePrefix() + "/system.reg") && WineInstalled();
}

std::string WineDesktop::HelperPath() {
  if (const char* env = std::getenv("RALLYPOINT_WINE_HELPER"); env && *env) return FileExists(env) ? env : "";
  // A 64-bit prefix gets the 64-bit helper: it sees the 32-bit programs there too.
  return FindLibraryFile(WineArch(WinePrefix()) == "win64" ? "rpwinehelper64.exe" : "rpwinehelper.exe");
}

namespace {
std::mutex gInstanceMutex;
WineDesktop* gInstance = nullptr;  // lives as long as the process: its helper with it
}  // namespace

WineDesktop* WineDesktop::Instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

WineDesktop* WineDesktop::Get() {
  static bool failed = false;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  WineDesktop*& instance = gInstance;
  if (instance) {
    std::unique_lock<std::mutex> l(instance->impl_->mutex);
    if (!instance->impl_->ended) return instance;
    l.unlock();
    instance->impl_->Stop();  // the helper ended: a new one starts below
  }
  // A helper that could not start is not tried again on every call.
  if (failed || !Wanted()) return nullptr;
  if (!instance) instance = new WineDesktop;
  std::string why;
  if (!instance->impl_->Start(why)) {
    DebugOutput("Wine desktop not in use: " + why);
    failed = true;
    return nullptr;
  }
  // A helper started anew forwards what the old one did.
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> l(instance->impl_->watchMutex);
    for (const auto& w : instance->impl_->watchers) names.push_back(w.name);
  }
  for (const auto& name : names) instance->impl_->Ask("watch\t" + Field(name), false);
  return instance;
}

WineDesktop::WineDesktop() : impl_(std::make_unique<Impl>()) {}
WineDesktop::~WineDesktop() { impl_->Stop(); }

std::vector<WineWindow> WineDesktop::Windows() {
  std::vector<WineWindow> out;
  X11Display* x = X11Display::Get();
  std::map<uint32_t, pid_t> pids;
  {
    std::lock_guard<std::mutex> lock(impl_->watchMutex);
    pids = impl_->linuxPidOf;
  }
  for (const auto& line : impl_->Ask("list", true)) {
    auto f = Fields(line);
    if (f.size() < 9 || f[0] != "window") continue;
    WineWindow w;
    w.info.handle = static_cast<HWND>(Hex(f[1]));
    w.windowsPid = static_cast<uint32_t>(Hex(f[2]));
    w.windowsThreadId = static_cast<uint32_t>(Hex(f[3]));
    w.xWindow = Hex(f[4]);
    w.info.visible = f[5] == "1";
    w.info.minimised = f[6] == "1";
    w.info.className = f[7];
    w.info.title = f[8];
    if (!pids.count(w.windowsPid) && x && w.xWindow)
      if (pid_t p = x->WindowPid(w.xWindow)) pids[w.windowsPid] = p;
    out.push_back(std::move(w));
  }
  for (auto& w : out) {
    auto it = pids.find(w.windowsPid);
    if (it != pids.end() && IsProcessAlive(it->second)) w.info.pid = it->second;
    // Wine runs a program's main thread, which makes its windows, on the process's first thread.
    w.info.threadId = w.info.pid;
  }
  std::lock_guard<std::mutex> lock(impl_->watchMutex);
  impl_->linuxPidOf = pids;
  return out;
}

std::optional<WineWindow> WineDesktop::Window(HWND hwnd) {
  if (hwnd == 0 || (hwnd & 1)) return std::nullopt;  // bus handles are odd
  for (auto& w : Windows())
    if (w.info.handle == hwnd) return w;
  return std::nullopt;
}

HWND WineDesktop::Find(const std::string& className, const std::string& title) {
  auto a = impl_->Ask("find\t" + Field(className) + "\t" + Field(title), false);
  return a.size() == 1 && a[0].rfind("ok\t", 0) == 0 ? static_cast<HWND>(Hex(a[0].substr(3))) : 0;
}

bool WineDesktop::PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) {
  if (hwnd & 1) return false;
  auto a = impl_->Ask("post\t" + HexText(hwnd) + "\t" + HexText(message) + "\t" + HexText(wParam) + "\t" +
                          HexText(static_cast<uint32_t>(lParam)),
                      false);
  return a.size() == 1 && a[0] == "ok";
}

bool WineDesktop::PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) {
  // The thread id the desktop gives a window under Wine is its program's Linux pid: the message
  // goes to the Windows thread that owns that program's windows.
  uint32_t windowsThread = 0;
  for (const auto& w : Windows())
    if (w.info.pid == threadId && threadId > 0) {
      windowsThread = w.windowsThreadId;
      break;
    }
  if (!windowsThread) return false;
  auto a = impl_->Ask("postthread\t" + HexText(windowsThread) + "\t" + HexText(message) + "\t" + HexText(wParam) + "\t" +
                          HexText(static_cast<uint32_t>(lParam)),
                      false);
  return a.size() == 1 && a[0] == "ok";
}

bool WineDesktop::ShowWindow(HWND hwnd, ShowCommand command) {
  auto a = impl_->Ask("show\t" + HexText(hwnd) + "\t" + HexText(static_cast<uint32_t>(command)), false);
  return a.size() == 1 && a[0].rfind("ok", 0) == 0;
}

bool WineDesktop::Activate(HWND hwnd) {
  auto w = Window(hwnd);
  X11Display* x = X11Display::Get();
  if (!w || !w->xWindow || !x) return false;
  return x->Activate(w->xWindow);
}

HWND WineDesktop::Foreground() {
  auto a = impl_->Ask("foreground", false);
  return a.size() == 1 && a[0].rfind("ok\t", 0) == 0 ? static_cast<HWND>(Hex(a[0].substr(3))) : 0;
}

bool WineDesktop::TypeKeyEvents(const std::vector<KeyEvent>& events, uint32_t pauseMs) {
  X11Display* x = X11Display::Get();
  if (!x) return false;
  // Keys go where the X focus is: wait until it has reached Wine's active window (it follows an
  // activation a moment later), so the first key is not lost.
  if (auto w = Window(Foreground()); w && w->xWindow) x->WaitForFocus(w->xWindow, 2000);
  for (const auto& e : events) {
    if (!x->FakeKey(e.key.vk, e.down)) return false;
    if (!e.down && pauseMs) SleepMs(pauseMs);
  }
  return true;
}

void WineDesktop::Watch(const std::string& name, uint32_t busId, Desktop* desktop) {
  {
    std::lock_guard<std::mutex> lock(impl_->watchMutex);
    for (const auto& w : impl_->watchers)
      if (w.desktop == desktop && SameText(w.name, name)) return;
    impl_->watchers.push_back({name, busId, desktop});
  }
  impl_->Ask("watch\t" + Field(name), false);
}

void WineDesktop::Forget(Desktop* desktop) {
  WineDesktop* self = Instance();
  if (!self) return;
  std::lock_guard<std::mutex> lock(self->impl_->watchMutex);
  std::erase_if(self->impl_->watchers, [&](const Impl::Watcher& w) { return w.desktop == desktop; });
}

bool WineDesktop::HasMappedWindow(pid_t pid) {
  X11Display* x = X11Display::Get();
  return x && IsWineProcess(pid) && x->HasMappedWindowOf(pid);
}

}  // namespace rp::platform
