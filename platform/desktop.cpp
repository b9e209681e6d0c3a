/*
 * Emulates Windows windows and messages among this user's processes through a shared folder. That
 * folder holds a tab-separated "windows" table, a "foreground" file, a "messages" registry, one
 * datagram socket per queue and idle marker files. Writers take the "lock" file lock, re-read the
 * table, change it and replace it whole through a rename, while readers only parse it. Rows and
 * file names carry their process's /proc start time, so entries of dead processes or reused pids
 * are ignored or removed. Handles made here start odd and step by 4, and even handles are passed
 * to WineDesktop.
 */
#include "platform/desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/wine_desktop.h"
#include "platform/x11_display.h"

namespace rp::platform {

namespace {

// The reader drops any datagram without this value in its first field.
constexpr uint32_t kWireMagic = 0x52504D31;  // "RPM1"
// Odd, and stepping by 4: Wine's window handles are always even, so the two never meet.
constexpr HWND kFirstHandle = 0x00010011;

#pragma pack(push, 1)
// The record is packed to exactly 32 bytes, and the reader accepts only datagrams of exactly that
// size.
struct WireMessage {
  uint32_t magic;
  uint32_t hwnd;
  uint32_t message;
  uint32_t wParam;
  int32_t lParam;
  uint32_t time;
  int32_t senderPid;
  int32_t threadId;
};
#pragma pack(pop)

// This is the kernel thread id, stored in window rows and messages as the Windows-style thread id.
pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Field escaping for the tab-separated state files.
std::string Escape(const std::string& s) {
  // For example, a tab becomes "%09" and '%' becomes "%25", so fields never contain the
  // separators.
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses Escape. Invalid hex makes stoi throw, and ParseTable catches that per line.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Always returns at least one field; "a\t\tb" gives "a", "" and "b".
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

// Desktop state is runtime data: written whole through a rename, without the cost of a sync.
void WriteStateFile(const std::string& path, const std::string& bytes) {
  // The temporary name is unique per process and thread, so concurrent writers never share it. The
  // rename means readers see either the old file or the new one whole.
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(CurrentThreadId());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      throw DesktopError("Unable to write " + path);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw DesktopError("Unable to write " + path + ": " + std::strerror(err));
  }
}

// A missing file reads as empty, which ParseTable turns into an empty table whose next handle is
// kFirstHandle.
std::string ReadIfExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One row of the window table.
struct WindowRow {
  WindowInfo info;
  uint64_t startTime = 0;
  std::string queue;  // socket file name of the owning queue
};

// next is the first handle CreateWindow will try; it is kept across deletions, so freed handles
// are not handed out again at once.
struct WindowTable {
  HWND next = kFirstHandle;
  std::vector<WindowRow> rows;
};

WindowTable ParseTable(const std::string& text) {
  WindowTable t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The header line "next\t" is five characters long, followed by the handle in hex.
    if (line.rfind("next\t", 0) == 0) {
      t.next = static_cast<HWND>(std::stoul(line.substr(5), nullptr, 16));
      continue;
    }
    auto f = SplitTabs(line);
    // Only lines with exactly nine fields become rows; anything else is skipped.
    if (f.size() != 9) continue;
    try {
      WindowRow r;
      r.info.handle = static_cast<HWND>(std::stoul(f[0], nullptr, 16));
      r.info.pid = static_cast<pid_t>(std::stol(f[1]));
      r.startTime = std::stoull(f[2]);
      r.info.threadId = static_cast<pid_t>(std::stol(f[3]));
      r.info.visible = f[4] == "1";
      r.info.minimised = f[5] == "1";
      r.queue = f[6];
      r.info.className = Unescape(f[7]);
      r.info.title = Unescape(f[8]);
      t.rows.push_back(std::move(r));
    } catch (const std::exception&) {
      // a damaged line loses only its own window
    }
  }
  return t;
}

std::string FormatTable(const WindowTable& t) {
  std::ostringstream out;
  // Handles are written in hex and the other numbers in decimal, in the field order that
  // ParseTable reads back.
  out << "next\t" << std::hex << t.next << std::dec << "\n";
  for (const auto& r : t.rows) {
    out << std::hex << r.info.handle << std::dec << '\t' << r.info.pid << '\t' << r.startTime << '\t'
        << r.info.threadId << '\t' << (r.info.visible ? 1 : 0) << '\t' << (r.info.minimised ? 1 : 0)
        << '\t' << r.queue << '\t' << Escape(r.info.className) << '\t' << Escape(r.info.title) << "\n";
  }
  return out.str();
}

// Answers "is this row's process still there" once per pid within one query.
class Liveness {
 public:
  // A start time of 0 means the process is gone. A different start time means the pid now belongs
  // to another process.
  bool Alive(pid_t pid, uint64_t startTime) {
    auto it = cache_.find(pid);
    if (it == cache_.end()) it = cache_.emplace(pid, ProcessStartTime(pid)).first;
    return it->second != 0 && it->second == startTime;
  }

 private:
  std::map<pid_t, uint64_t> cache_;
};

// "q-<pid>-<start>-<n>.sock" -> pid and start time.
bool ParseQueueName(const std::string& name, pid_t& pid, uint64_t& start) {
  unsigned long long p = 0, s = 0, n = 0;
  if (std::sscanf(name.c_str(), "q-%llu-%llu-%llu.sock", &p, &s, &n) != 3) return false;
  pid = static_cast<pid_t>(p);
  start = s;
  return true;
}

// Sends one connectionless datagram. The path plus its terminating NUL must fit in sun_path, or
// nothing is sent.
bool SendTo(const std::string& socketPath, const WireMessage& m) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  // A full receive buffer only lasts until the receiver's reader thread drains it.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ssize_t n = ::sendto(fd, &m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Temporary errors are retried up to 200 times, 5 ms apart, so for about one second. Any other
    // error gives up at once.
    if (n == static_cast<ssize_t>(sizeof m)) {
      ok = true;
      break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    break;
  }
  ::close(fd);
  return ok;
}

WireMessage MakeWire(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam, int32_t threadId) {
  WireMessage m{};
  m.magic = kWireMagic;
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  m.senderPid = static_cast<int32_t>(::getpid());
  m.threadId = threadId;
  return m;
}

}  // namespace

// The stat line is split after its last ')' because the command name in parentheses may itself
// contain spaces or ')'. Zombie and dead processes return 0, so they count as gone.
uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::string stat = ReadIfExists("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 1));
  std::string state;
  in >> state;
  if (state == "Z" || state == "X" || state == "x") return 0;
  // Field 22 (starttime); fields 4..21 lie between the state and it.
  std::string skip;
  // Reading the state consumed field 3, so these 18 reads skip fields 4 to 21.
  for (int i = 4; i <= 21; ++i) in >> skip;
  uint64_t start = 0;
  in >> start;
  // Any parse failure gives 0, which every caller treats as "not running".
  return in ? start : 0;
}

bool IsProcessAlive(pid_t pid) { return ProcessStartTime(pid) != 0; }

// --- The queue ----------------------------------------------------------------------------------

struct Desktop::Queue {
  std::string name;
  std::string path;
  int sock = -1;
  int ready = -1;  // eventfd: readable while messages wait
  int stop = -1;   // eventfd: ends the reader
  std::mutex mu;
  std::deque<Message> messages;
  std::thread reader;
  // Set when the first idle marker is written, so the marker file is created only once per queue.
  std::atomic<bool> idleMarked{false};

  void Push(const Message& m) {
    std::lock_guard<std::mutex> lock(mu);
    messages.push_back(m);
    uint64_t one = 1;
    // Each push bumps the eventfd counter, so ready stays readable while messages wait.
    ssize_t n = ::write(ready, &one, sizeof one);
    (void)n;
  }

  std::optional<Message> Pop() {
    std::lock_guard<std::mutex> lock(mu);
    if (messages.empty()) return std::nullopt;
    Message m = messages.front();
    messages.pop_front();
    if (messages.empty()) {
      uint64_t v;
      // One read resets the eventfd counter to zero. It is done only when the deque empties, so
      // ready stays readable while anything remains.
      ssize_t n = ::read(ready, &v, sizeof v);
      (void)n;
    }
    return m;
  }

  // Runs on the reader thread. On each wakeup it drains every waiting datagram without blocking
  // and turns valid ones into Messages in the deque.
  void Run() {
    pollfd fds[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop signal is checked first, so the destructor can end the thread even while
      // datagrams are pending.
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        for (;;) {
          WireMessage w{};
          ssize_t n = ::recv(sock, &w, sizeof w, MSG_DONTWAIT);
          // A negative result, normally EAGAIN once the socket is empty, ends the drain.
          if (n < 0) break;
          if (n != static_cast<ssize_t>(sizeof w) || w.magic != kWireMagic) continue;
          Message m;
          m.hwnd = w.hwnd;
          m.message = w.message;
          m.wParam = w.wParam;
          m.lParam = w.lParam;
          m.time = w.time;
          m.senderPid = w.senderPid;
          m.threadId = w.threadId;
          Push(m);
        }
      }
    }
  }

  // The thread is stopped and joined before its descriptors are closed, so it never polls a closed
  // fd. Then the socket file is removed.
  ~Queue() {
    if (reader.joinable()) {
      uint64_t one = 1;
      ssize_t n = ::write(stop, &one, sizeof one);
      (void)n;
      reader.join();
    }
    if (sock >= 0) ::close(sock);
    if (ready >= 0) ::close(ready);
    if (stop >= 0) ::close(stop);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

namespace {
std::mutex& QueueCreationMutex() {
  static std::mutex mu;
  return mu;
}
// The counter keeps queue names distinct when several Desktop objects in one process each create a
// queue.
std::atomic<uint32_t> g_queueCounter{0};
}  // namespace

// An empty folder means RuntimeDir() + "/desktop".
Desktop::Desktop(const std::string& folder)
    : folder_(folder.empty() ? RuntimeDir() + "/desktop" : ExcludeTrailingDelimiter(folder)) {
  MakeDirs(folder_);
  // Only this user's processes may see or post into this desktop.
  ::chmod(folder_.c_str(), 0700);
}

// Removes this object's rows from the shared table before the queue, and with it the reader
// thread, is destroyed.
Desktop::~Desktop() {
  WineDesktop::Forget(this);
  if (queue_) {
    try {
      FileLock lock(folder_ + "/lock");
      WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
      size_t before = t.rows.size();
      // Rows are matched by queue name, so only windows created through this object are removed.
      std::erase_if(t.rows, [&](const WindowRow& r) { return r.queue == queue_->name; });
      if (t.rows.size() != before) WriteStateFile(folder_ + "/windows", FormatTable(t));
    } catch (const std::exception&) {
      // the rows vanish anyway once this process is gone
    }
  }
  queue_.reset();
}

// One shared instance per process, using the default folder.
Desktop& Desktop::Default() {
  static Desktop desktop;
  return desktop;
}

Desktop::Queue& Desktop::EnsureQueue() {
  std::lock_guard<std::mutex> guard(QueueCreationMutex());
  if (queue_) return *queue_;
  auto q = std::make_unique<Queue>();
  pid_t pid = ::getpid();
  // For example, "q-1234-98765-1.sock". The pid and start time let other processes recognise
  // sockets left by dead processes.
  q->name = "q-" + std::to_string(pid) + "-" + std::to_string(ProcessStartTime(pid)) + "-" +
            std::to_string(++g_queueCounter) + ".sock";
  q->path = folder_ + "/" + q->name;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (q->path.size() >= sizeof addr.sun_path)
    throw DesktopError("Desktop folder path is too long for a message queue: " + folder_);
  std::memcpy(addr.sun_path, q->path.c_str(), q->path.size() + 1);
  q->sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (q->sock < 0) throw DesktopError(std::string("Unable to create message queue: ") + std::strerror(errno));
  ::unlink(q->path.c_str());
  if (::bind(q->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string err = std::strerror(errno);
    // Clearing the path keeps the Queue destructor, which runs as the exception unwinds q, from
    // unlinking this path.
    q->path.clear();
    throw DesktopError("Unable to create message queue " + folder_ + "/" + q->name + ": " + err);
  }
  // Asks for a 1 MiB receive buffer; the kernel may cap it, and the result is ignored.
  int bufSize = 1 << 20;
  ::setsockopt(q->sock, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  q->ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  q->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (q->ready < 0 || q->stop < 0)
    throw DesktopError(std::string("Unable to create message queue: ") + std::strerror(errno));
  RemoveLeftovers();
  Queue* raw = q.get();
  // The reader starts only after every descriptor is valid. The raw pointer stays valid because
  // the Queue destructor joins the thread before freeing.
  q->reader = std::thread([raw] { raw->Run(); });
  queue_ = std::move(q);
  return *queue_;
}

// Queue sockets and idle markers of processes that are gone.
void Desktop::RemoveLeftovers() const {
  // Files are deleted when the start time of the pid in their name no longer matches, including 0
  // for a gone process. Names are collected first and unlinked after closedir, so the directory is
  // not changed while being read.
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    unsigned long long pid = 0, start = 0;
    std::string n = e->d_name;
    bool known = std::sscanf(n.c_str(), "q-%llu-%llu-", &pid, &start) == 2 ||
                 std::sscanf(n.c_str(), "idle-%llu-%llu", &pid, &start) == 2;
    if (known && ProcessStartTime(static_cast<pid_t>(pid)) != start) stale.push_back(folder_ + "/" + n);
  }
  ::closedir(dir);
  for (const auto& path : stale) ::unlink(path.c_str());
}

// --- Windows ------------------------------------------------------------------------------------

HWND Desktop::CreateWindow(const std::string& className, const std::string& title, bool visible) {
  // The queue must exist first, because the new row records its name.
  Queue& q = EnsureQueue();
  pid_t pid = ::getpid();
  FileLock lock(folder_ + "/lock");
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  // Rows of processes that are gone are dropped whenever the table is written.
  Liveness live;
  // Dead rows are dropped here, and Liveness reads /proc only once per pid.
  std::erase_if(t.rows, [&](const WindowRow& r) { return !live.Alive(r.info.pid, r.startTime); });
  WindowRow r;
  HWND h = t.next;
  auto used = [&](HWND c) {
    for (const auto& row : t.rows)
      if (row.info.handle == c) return true;
    return false;
  };
  while (h == 0 || h == kHwndBroadcast || used(h)) h += 4;
  t.next = h + 4;
  r.info.handle = h;
  r.info.className = className;
  r.info.title = title;
  r.info.pid = pid;
  r.info.threadId = CurrentThreadId();
  r.info.visible = visible;
  r.startTime = ProcessStartTime(pid);
  r.queue = q.name;
  t.rows.push_back(r);
  WriteStateFile(folder_ + "/windows", FormatTable(t));
  // A visible new window becomes foreground, and the file stores its handle in decimal.
  if (visible) WriteStateFile(folder_ + "/foreground", std::to_string(h) + "\n");
  return h;
}

bool Desktop::DestroyWindow(HWND hwnd) {
  // Without a queue, this object owns no rows, so there is nothing it may destroy.
  if (!queue_) return false;
  FileLock lock(folder_ + "/lock");
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  size_t before = t.rows.size();
  // Only rows of this object's queue match, so windows of other processes or Desktop objects stay.
  std::erase_if(t.rows, [&](const WindowRow& r) { return r.info.handle == hwnd && r.queue == queue_->name; });
  if (t.rows.size() == before) return false;
  WriteStateFile(folder_ + "/windows", FormatTable(t));
  return true;
}

bool Desktop::SetWindowText(HWND hwnd, const std::string& title) {
  if (!queue_) return false;
  FileLock lock(folder_ + "/lock");
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  for (auto& r : t.rows) {
    if (r.info.handle == hwnd && r.queue == queue_->name) {
      r.info.title = title;
      // The table is written as soon as the first matching row is found.
      WriteStateFile(folder_ + "/windows", FormatTable(t));
      return true;
    }
  }
  return false;
}

std::vector<WindowInfo> Desktop::EnumWindows() const {
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  Liveness live;
  std::vector<WindowInfo> out;
  // Dead rows are filtered from the result but left in the file, because this path takes no lock
  // and never writes.
  for (auto& r : t.rows)
    if (live.Alive(r.info.pid, r.startTime)) out.push_back(std::move(r.info));
  // Then the windows of programs under Wine, in Wine's order.
  if (WineDesktop* wine = WineDesktop::Get())
    for (auto& w : wine->Windows()) out.push_back(std::move(w.info));
  return out;
}

std::optional<WindowInfo> Desktop::GetWindowInfo(HWND hwnd) const {
  if (hwnd == 0) return std::nullopt;
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  for (auto& r : t.rows)
    if (r.info.handle == hwnd) {
      // A row with start time 0 also counts as gone.
      if (ProcessStartTime(r.info.pid) != r.startTime || r.startTime == 0) return std::nullopt;
      return std::move(r.info);
    }
  if (WineDesktop* wine = WineDesktop::Get())
    if (auto w = wine->Window(hwnd)) return w->info;
  return std::nullopt;
}

HWND Desktop::FindWindow(const std::string& className, const std::string& title) const {
  // Returns the first match in EnumWindows order. An empty criterion matches anything, and names
  // are compared with SameText.
  for (const auto& w : EnumWindows())
    if ((className.empty() || SameText(w.className, className)) && (title.empty() || SameText(w.title, title)))
      return w.handle;
  return 0;
}

std::string Desktop::GetWindowText(HWND hwnd) const {
  auto w = GetWindowInfo(hwnd);
  return w ? w->title : std::string();
}
std::string Desktop::GetClassName(HWND hwnd) const {
  auto w = GetWindowInfo(hwnd);
  return w ? w->className : std::string();
}
pid_t Desktop::GetWindowProcessId(HWND hwnd) const {
  auto w = GetWindowInfo(hwnd);
  return w ? w->pid : 0;
}
pid_t Desktop::GetWindowThreadId(HWND hwnd) const {
  auto w = GetWindowInfo(hwnd);
  return w ? w->threadId : 0;
}
bool Desktop::IsWindowVisible(HWND hwnd) const {
  auto w = GetWindowInfo(hwnd);
  return w && w->visible;
}
bool Desktop::IsIconic(HWND hwnd) const {
  auto w = GetWindowInfo(hwnd);
  return w && w->minimised;
}

bool Desktop::ShowWindow(HWND hwnd, ShowCommand cmd) {
  // Even handles belong to Wine.
  if (!(hwnd & 1)) {
    WineDesktop* wine = WineDesktop::Get();
    return wine && wine->ShowWindow(hwnd, cmd);
  }
  FileLock lock(folder_ + "/lock");
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  for (auto& r : t.rows) {
    if (r.info.handle != hwnd) continue;
    // If the owner is dead, false is returned and nothing is written.
    if (ProcessStartTime(r.info.pid) != r.startTime) return false;
    switch (cmd) {
      case ShowCommand::Hide: r.info.visible = false; break;
      case ShowCommand::Show: r.info.visible = true; break;
      case ShowCommand::ShowNormal:
      // The comma operator sets both flags in one statement.
      case ShowCommand::Restore: r.info.visible = true, r.info.minimised = false; break;
      case ShowCommand::ShowMinimized:
      case ShowCommand::Minimize: r.info.visible = true, r.info.minimised = true; break;
    }
    WriteStateFile(folder_ + "/windows", FormatTable(t));
    return true;
  }
  return false;
}

HWND Desktop::GetForegroundWindow() const {
  // The file holds a decimal handle; a missing file gives 0.
  std::string text = Trim(ReadIfExists(folder_ + "/foreground"));
  HWND h = static_cast<HWND>(std::strtoul(text.c_str(), nullptr, 10));
  // One of our own handles wins if it is still a window. Otherwise it is dropped, and Wine's
  // active window is tried next.
  if (h & 1) {
    if (IsWindow(h)) return h;
    h = 0;
  }
  // Unless one of ours was made foreground last, Wine's active window is in front.
  if (WineDesktop* wine = WineDesktop::Get())
    if (HWND active = wine->Foreground()) return active;
  // A recorded even handle is returned only when Wine reports no active window and IsWindow
  // accepts it.
  return h && IsWindow(h) ? h : 0;
}

bool Desktop::SetForegroundWindow(HWND hwnd) {
  if (!(hwnd & 1)) {
    WineDesktop* wine = WineDesktop::Get();
    // The Wine window must be activated before it is recorded as foreground.
    if (!wine || !wine->Activate(hwnd)) return false;
    FileLock lock(folder_ + "/lock");
    WriteStateFile(folder_ + "/foreground", std::to_string(hwnd) + "\n");
    return true;
  }
  FileLock lock(folder_ + "/lock");
  // The check runs under the lock, so the window cannot be removed between the check and the
  // write.
  if (!IsWindow(hwnd)) return false;
  WriteStateFile(folder_ + "/foreground", std::to_string(hwnd) + "\n");
  return true;
}

// --- Messages -----------------------------------------------------------------------------------

bool Desktop::PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) const {
  // Handle 0 goes through the table, where it never matches, because CreateWindow never hands out
  // 0.
  if (hwnd != 0 && !(hwnd & 1)) {
    WineDesktop* wine = WineDesktop::Get();
    return wine && wine->PostMessage(hwnd, message, wParam, lParam);
  }
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  for (const auto& r : t.rows) {
    if (r.info.handle != hwnd) continue;
    if (ProcessStartTime(r.info.pid) != r.startTime) return false;
    // The message goes to the owner's queue socket and carries the owner's thread id.
    return SendTo(folder_ + "/" + r.queue, MakeWire(hwnd, message, wParam, lParam, r.info.threadId));
  }
  return false;
}

// The first live row whose thread id matches receives a message with hwnd 0.
bool Desktop::PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) const {
  WindowTable t = ParseTable(ReadIfExists(folder_ + "/windows"));
  for (const auto& r : t.rows) {
    if (r.info.threadId != threadId) continue;
    if (ProcessStartTime(r.info.pid) != r.startTime) continue;
    return SendTo(folder_ + "/" + r.queue, MakeWire(0, message, wParam, lParam, threadId));
  }
  // The main thread of a program under Wine, as its windows give it.
  if (WineDesktop* wine = WineDesktop::Get()) return wine->PostThreadMessage(threadId, message, wParam, lParam);
  return false;
}

// The name is first looked up without the lock. If it is missing, the file is re-read under the
// lock, because another process may have added it meanwhile.
uint32_t Desktop::RegisterWindowMessage(const std::string& name) {
  if (name.empty()) throw DesktopError("RegisterWindowMessage: the message name is empty");
  const std::string path = folder_ + "/messages";
  auto lookup = [&](const std::string& text, uint32_t& count) -> uint32_t {
    std::istringstream in(text);
    std::string line;
    count = 0;
    while (std::getline(in, line)) {
      auto f = SplitTabs(line);
      if (f.size() != 2) continue;
      ++count;
      // Names are compared with SameText after unescaping; ids are stored in hex.
      if (SameText(Unescape(f[1]), name)) return static_cast<uint32_t>(std::stoul(f[0], nullptr, 16));
    }
    return 0;
  };
  uint32_t count = 0;
  uint32_t id = lookup(ReadIfExists(path), count);
  if (id == 0) {
    FileLock lock(folder_ + "/lock");
    std::string text = ReadIfExists(path);
    id = lookup(text, count);
    if (id == 0) {
      // For example, with three registered names the next id is kFirstRegisteredMessage + 3. The
      // file is only ever appended to, so ids are never reused.
      id = kFirstRegisteredMessage + count;
      // Ids must fit in 16 bits.
      if (id > 0xFFFF) throw DesktopError("RegisterWindowMessage: no message ids left");
      std::ostringstream line;
      line << std::hex << id << '\t' << Escape(name) << "\n";
      WriteStateFile(path, text + line.str());
    }
  }
  // Broadcasts of the same name inside Wine reach this object's queue too.
  if (WineDesktop* wine = WineDesktop::Get()) wine->Watch(name, id, this);
  return id;
}

// Sends to every live queue socket in the folder. skipSelf skips every queue of this process, not
// only this object's. The count of successful sends is returned.
int Desktop::Broadcast(uint32_t message, uint32_t wParam, int32_t lParam, bool skipSelf) const {
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  const pid_t self = ::getpid();
  // One datagram is built for all receivers, with hwnd kHwndBroadcast and thread id 0.
  const WireMessage wire = MakeWire(kHwndBroadcast, message, wParam, lParam, 0);
  int reached = 0;
  for (const auto& n : names) {
    pid_t pid = 0;
    uint64_t start = 0;
    if (!ParseQueueName(n, pid, start)) continue;
    if (skipSelf && pid == self) continue;
    if (ProcessStartTime(pid) != start) {
      ::unlink((folder_ + "/" + n).c_str());  // left behind by a process that died
      continue;
    }
    if (SendTo(folder_ + "/" + n, wire)) ++reached;
  }
  return reached;
}

// --- This object's queue ------------------------------------------------------------------------

int Desktop::QueueFd() { return EnsureQueue().ready; }

// Finding the queue empty marks the process as idle for input.
std::optional<Message> Desktop::PeekMessage() {
  Queue& q = EnsureQueue();
  auto m = q.Pop();
  if (!m) MarkInputIdle();
  return m;
}

std::optional<Message> Desktop::WaitMessage(int timeoutMs) {
  Queue& q = EnsureQueue();
  // A negative timeout waits without limit. The deadline is computed once, so EINTR wakeups do not
  // extend it; with a timeout of 0 the queue is checked once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (auto m = q.Pop()) return m;
    MarkInputIdle();
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      wait = static_cast<int>(left);
    }
    pollfd p{q.ready, POLLIN, 0};
    // Waits on the ready eventfd, and the loop then tries Pop again.
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) throw DesktopError(std::string("WaitMessage: ") + std::strerror(errno));
  }
}

// Pushed straight into the local deque, without passing through the socket.
void Desktop::PostQuitMessage(int exitCode) {
  Message m;
  m.message = WM_QUIT;
  m.wParam = static_cast<uint32_t>(exitCode);
  m.time = GetTickCount();
  m.senderPid = ::getpid();
  m.threadId = CurrentThreadId();
  EnsureQueue().Push(m);
}

void Desktop::MarkInputIdle() {
  Queue& q = EnsureQueue();
  // exchange makes only the first caller create the marker file.
  if (q.idleMarked.exchange(true)) return;
  pid_t pid = ::getpid();
  // The pid and start time in the name let RemoveLeftovers delete it once the process is gone. A
  // reused pid does not inherit idleness.
  std::string path = folder_ + "/idle-" + std::to_string(pid) + "-" + std::to_string(ProcessStartTime(pid));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// The marker must match the process's current start time. A process under Wine also counts as idle
// once the X display shows one of its windows mapped.
bool Desktop::IsProcessInputIdle(pid_t pid) const {
  uint64_t start = ProcessStartTime(pid);
  if (start == 0) return false;
  if (::access((folder_ + "/idle-" + std::to_string(pid) + "-" + std::to_string(start)).c_str(), F_OK) == 0)
    return true;
  // A program under Wine is idle for input once its window is on the X display.
  if (IsWineProcess(pid))
    if (X11Display* x = X11Display::Get()) return x->HasMappedWindowOf(pid);
  return false;
}

// Delivers into this object's deque directly, without a socket.
void Desktop::DeliverLocal(const Message& message) { EnsureQueue().Push(message); }

}  // namespace rp::platform
