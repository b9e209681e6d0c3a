/*
 * Implements the game desk twice. PlatformGameDesk passes each call to the platform desktop,
 * input, process-memory and process helpers, and keeps one cache: the state-block address per
 * process. RecordingGameDesk keeps windows, byte memory, module bases and planned process starts
 * in maps, and writes one text line per action into actions_. The RecordingGameDesk members
 * defined here reach its state only under one recursive mutex, so they can call each other while
 * it is held. StartProcess hands out a PlatformProcess or a RecordedProcess; the latter calls back
 * into its desk to record idle waits and to add its planned window.
 */
#include "commandpost/game_desk.h"

#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/mouse.h"
#include "platform/process_memory.h"
#include "platform/text.h"
#include "shared/corewire_state_layout.h"

namespace rp {

namespace {

// Gives lower-case hex with a 0x prefix; 24 bytes hold the longest 64-bit value plus the
// terminator.
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

class PlatformProcess : public IGameProcess {
 public:
  // Adapts a platform::Process to IGameProcess; the desktop is kept because the platform's
  // input-idle wait needs it.
  PlatformProcess(platform::Process process, platform::Desktop& desktop)
      : process_(std::move(process)), desktop_(desktop) {}
  pid_t Id() const override { return process_.Id(); }
  pid_t MainThreadId() const override { return process_.MainThreadId(); }
  platform::WaitResult WaitForInputIdle(int timeoutMs) override {
    return process_.WaitForInputIdle(timeoutMs, desktop_);
  }

 private:
  platform::Process process_;  // dropping it lets the game run on
  platform::Desktop& desktop_;
};

}  // namespace

// ---- PlatformGameDesk ----

PlatformGameDesk::PlatformGameDesk(platform::Desktop* desktop)
    : desktop_(desktop ? *desktop : platform::Desktop::Default()) {}

// These forwarders add nothing: each passes its arguments to the desktop or to a platform input
// helper and returns the result.
std::vector<platform::WindowInfo> PlatformGameDesk::EnumWindows() { return desktop_.EnumWindows(); }
std::optional<platform::WindowInfo> PlatformGameDesk::GetWindowInfo(HWND hwnd) {
  return desktop_.GetWindowInfo(hwnd);
}
HWND PlatformGameDesk::GetForegroundWindow() { return desktop_.GetForegroundWindow(); }
bool PlatformGameDesk::SetForegroundWindow(HWND hwnd) { return desktop_.SetForegroundWindow(hwnd); }
bool PlatformGameDesk::ShowWindow(HWND hwnd, platform::ShowCommand command) {
  return desktop_.ShowWindow(hwnd, command);
}
bool PlatformGameDesk::PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) {
  return desktop_.PostMessage(hwnd, message, wParam, lParam);
}
bool PlatformGameDesk::PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) {
  return desktop_.PostThreadMessage(threadId, message, wParam, lParam);
}
bool PlatformGameDesk::TypeText(HWND hwnd, const std::string& text, const platform::TypingDelays& delays) {
  return platform::TypeText(desktop_, hwnd, text, delays);
}
void PlatformGameDesk::SendKeys(const std::string& keys) { platform::SendKeys(desktop_, keys); }
void PlatformGameDesk::SetCursorPos(int x, int y) { platform::SetCursorPos(desktop_, x, y); }
void PlatformGameDesk::MouseLeftButton(bool down) { platform::MouseLeftButton(desktop_, down); }
std::pair<int, int> PlatformGameDesk::ScreenSize() { return platform::ScreenSize(); }

// Each memory call opens a new ProcessMemory for the pid, so nothing about the process is held
// between calls.
std::string PlatformGameDesk::ReadMemory(pid_t pid, uint64_t address, size_t size) {
  return platform::ProcessMemory(pid).ReadBytes(address, size);
}
void PlatformGameDesk::WriteMemory(pid_t pid, uint64_t address, const std::string& bytes) {
  platform::ProcessMemory(pid).Write(address, bytes.data(), bytes.size());
}
uint64_t PlatformGameDesk::ModuleBase(pid_t pid, const std::string& fileName) {
  return platform::ProcessMemory(pid).ModuleBase(fileName);
}
// Cache entries are keyed by pid and checked against the process start time, so a pid reused by a
// new process misses and is looked up again. A start time of 0 returns 0 with no lookup and no
// cache use.
uint64_t PlatformGameDesk::CorewireStateAddress(pid_t pid) {
  uint64_t started = platform::ProcessStartTime(pid);
  if (started == 0) return 0;
  {
    std::lock_guard lock(stateMutex_);
    auto it = stateAddresses_.find(pid);
    if (it != stateAddresses_.end() && it->second.first == started) return it->second.second;
  }
  // The search runs without the lock, so a slow lookup does not block other callers; two callers
  // for one new process may both search, and the later store wins.
  uint64_t address = corewire_layout::FindCorewireState(static_cast<int>(pid));
  // Not yet loaded is not remembered: the library may come later.
  if (address) {
    std::lock_guard lock(stateMutex_);
    // The whole cache is dropped once it passes 256 entries, so it holds at most 257 processes.
    if (stateAddresses_.size() > 256) stateAddresses_.clear();
    stateAddresses_[pid] = {started, address};
  }
  return address;
}
// Exceptions from Start pass through to the caller; the desk reference lets the process wait for
// input idle later.
std::unique_ptr<IGameProcess> PlatformGameDesk::StartProcess(const std::vector<std::string>& args,
                                                             const std::string& workingDir) {
  return std::make_unique<PlatformProcess>(platform::Process::Start(args, workingDir), desktop_);
}
// Zero or negative waits return at once.
void PlatformGameDesk::Sleep(int32_t ms) {
  if (ms > 0) platform::SleepMs(static_cast<uint32_t>(ms));
}

// ---- RecordingGameDesk ----

namespace {

// A fake process driven by a StartPlan. Its main thread id equals its pid, matching AddWindow,
// which gives each window the thread id of its pid.
class RecordedProcess : public IGameProcess {
 public:
  RecordedProcess(RecordingGameDesk& desk, RecordingGameDesk::StartPlan plan) : desk_(desk), plan_(std::move(plan)) {}
  pid_t Id() const override { return plan_.pid; }
  pid_t MainThreadId() const override { return plan_.pid; }
  // Every call is recorded. The planned window appears at the first call, even if that call times
  // out. The call then answers Timeout idleTimeouts times before Ready; for example, idleTimeouts
  // 2 gives Timeout, Timeout, then Ready on every later call.
  platform::WaitResult WaitForInputIdle(int timeoutMs) override {
    desk_.Record("idle-wait " + std::to_string(plan_.pid) + " " + std::to_string(timeoutMs));
    if (!plan_.windowTitle.empty() && !windowMade_) {
      windowMade_ = true;
      desk_.AddWindow(plan_.windowClass, plan_.windowTitle, plan_.pid);
    }
    if (plan_.idleTimeouts > 0) {
      --plan_.idleTimeouts;
      return platform::WaitResult::Timeout;
    }
    return platform::WaitResult::Ready;
  }

 private:
  RecordingGameDesk& desk_;
  RecordingGameDesk::StartPlan plan_;
  bool windowMade_ = false;
};

}  // namespace

void RecordingGameDesk::Record(const std::string& action) {
  std::lock_guard lock(mutex_);
  actions_.push_back(action);
}

// Handles count up from 0x100, and each new window becomes the foreground window.
HWND RecordingGameDesk::AddWindow(const std::string& className, const std::string& title, pid_t pid) {
  std::lock_guard lock(mutex_);
  platform::WindowInfo w;
  w.handle = nextHandle_++;
  w.className = className;
  w.title = title;
  w.pid = pid;
  w.threadId = pid;
  windows_.push_back(w);
  foreground_ = w.handle;
  return w.handle;
}

// Removing the foreground window leaves no foreground, so SendKeys throws until another window
// becomes foreground.
void RecordingGameDesk::RemoveWindow(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const platform::WindowInfo& w) { return w.handle == hwnd; });
  if (foreground_ == hwnd) foreground_ = 0;
}

// Memory is one map entry per byte, so a later write overwrites an earlier one byte by byte.
void RecordingGameDesk::SetMemory(pid_t pid, uint64_t address, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < bytes.size(); ++i) memory_[pid][address + i] = static_cast<uint8_t>(bytes[i]);
}

// Bytes never set, and every byte of an unknown pid, read as zero; a size of 0 gives an empty
// string.
std::string RecordingGameDesk::Memory(pid_t pid, uint64_t address, size_t size) const {
  std::lock_guard lock(mutex_);
  std::string out(size, '\0');
  auto it = memory_.find(pid);
  if (it == memory_.end()) return out;
  for (size_t i = 0; i < size; ++i) {
    auto b = it->second.find(address + i);
    if (b != it->second.end()) out[i] = static_cast<char>(b->second);
  }
  return out;
}

// Names are stored lower-case and ModuleBase lowers the query too, so lookups ignore case.
void RecordingGameDesk::SetModule(pid_t pid, const std::string& fileName, uint64_t base) {
  std::lock_guard lock(mutex_);
  modules_[pid][platform::LowerCase(fileName)] = base;
}

std::vector<std::string> RecordingGameDesk::Actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

void RecordingGameDesk::ClearActions() {
  std::lock_guard lock(mutex_);
  actions_.clear();
}

// rfind at position 0 tests whether the action starts with "sleep ".
std::vector<std::string> RecordingGameDesk::ActionsWithoutSleeps() const {
  std::vector<std::string> out;
  for (const auto& a : Actions())
    if (a.rfind("sleep ", 0) != 0) out.push_back(a);
  return out;
}

// Sums the number after "sleep ": for example, "sleep 750" and "sleep 250" give 1000; any other
// action adds nothing.
int64_t RecordingGameDesk::SleptMs() const {
  int64_t total = 0;
  for (const auto& a : Actions())
    if (a.rfind("sleep ", 0) == 0) total += std::stoll(a.substr(6));
  return total;
}

std::vector<platform::WindowInfo> RecordingGameDesk::EnumWindows() {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<platform::WindowInfo> RecordingGameDesk::GetWindowInfo(HWND hwnd) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w.handle == hwnd) return w;
  return std::nullopt;
}

HWND RecordingGameDesk::GetForegroundWindow() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

// GetWindowInfo locks mutex_ again while it is already held, which the recursive mutex allows. An
// unknown handle changes nothing and is not recorded.
bool RecordingGameDesk::SetForegroundWindow(HWND hwnd) {
  std::lock_guard lock(mutex_);
  if (!GetWindowInfo(hwnd)) return false;
  foreground_ = hwnd;
  Record("foreground " + std::to_string(hwnd));
  return true;
}

// Restore clears minimised, Minimize and ShowMinimized set it, and other commands are only
// recorded; an unknown handle returns false and is not recorded.
bool RecordingGameDesk::ShowWindow(HWND hwnd, platform::ShowCommand command) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.handle == hwnd) {
      if (command == platform::ShowCommand::Restore) w.minimised = false;
      if (command == platform::ShowCommand::Minimize || command == platform::ShowCommand::ShowMinimized)
        w.minimised = true;
      Record("show " + std::to_string(hwnd) + " " + std::to_string(static_cast<int>(command)));
      return true;
    }
  return false;
}

// The post is recorded even for an unknown window; the result only says whether the window exists.
bool RecordingGameDesk::PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) {
  Record("post " + std::to_string(hwnd) + " " + Hex(message) + " " + std::to_string(wParam) + " " +
         std::to_string(lParam));
  return GetWindowInfo(hwnd).has_value();
}

// No thread table is kept, so every thread post succeeds.
bool RecordingGameDesk::PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) {
  Record("post-thread " + std::to_string(threadId) + " " + Hex(message) + " " + std::to_string(wParam) + " " +
         std::to_string(lParam));
  return true;
}

// The three delays are recorded in brackets, in the order downToUp, afterKey, shiftToKey.
bool RecordingGameDesk::TypeText(HWND hwnd, const std::string& text, const platform::TypingDelays& delays) {
  Record("type " + std::to_string(hwnd) + " " + text + " [" + std::to_string(delays.downToUp) + "," +
         std::to_string(delays.afterKey) + "," + std::to_string(delays.shiftToKey) + "]");
  return GetWindowInfo(hwnd).has_value();
}

void RecordingGameDesk::SendKeys(const std::string& keys) {
  platform::ParseSendKeys(keys);  // bad notation fails as the real one does
  // The notation is checked before the foreground, so bad keys throw even when there is no window;
  // a failing call records nothing.
  if (!GetForegroundWindow()) throw platform::SendKeysError("There is no foreground window to type into.");
  Record("sendkeys " + keys);
}

void RecordingGameDesk::SetCursorPos(int x, int y) { Record("cursor " + std::to_string(x) + " " + std::to_string(y)); }
void RecordingGameDesk::MouseLeftButton(bool down) { Record(down ? "button down" : "button up"); }

// A planned read failure throws before any byte is read, and reads are not recorded. The lock is
// dropped before Memory, which takes it again.
std::string RecordingGameDesk::ReadMemory(pid_t pid, uint64_t address, size_t size) {
  {
    std::lock_guard lock(mutex_);
    auto f = failRead_.find(pid);
    if (f != failRead_.end()) throw platform::ProcessMemoryError(f->second, "Operation not permitted", EPERM);
  }
  return Memory(pid, address, size);
}

void RecordingGameDesk::WriteMemory(pid_t pid, uint64_t address, const std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    auto f = failWrite_.find(pid);
    if (f != failWrite_.end()) throw platform::ProcessMemoryError(f->second, "Operation not permitted", EPERM);
  }
  // Trailing zero bytes are cut from the recorded line only, and memory receives all of them; for
  // example, "netdelay 0" padded with zeros is recorded as "netdelay 0".
  std::string shown = bytes;
  while (!shown.empty() && shown.back() == '\0') shown.pop_back();
  Record("write " + std::to_string(pid) + " " + Hex(address) + " " + shown);
  SetMemory(pid, address, bytes);
}

// Returns 0 when the pid or the file has no module set.
uint64_t RecordingGameDesk::ModuleBase(pid_t pid, const std::string& fileName) {
  std::lock_guard lock(mutex_);
  auto p = modules_.find(pid);
  if (p == modules_.end()) return 0;
  auto m = p->second.find(platform::LowerCase(fileName));
  return m == p->second.end() ? 0 : m->second;
}

uint64_t RecordingGameDesk::CorewireStateAddress(pid_t pid) {
  std::lock_guard lock(mutex_);
  auto it = state_.find(pid);
  return it == state_.end() ? 0 : it->second;
}

// Records each argument in brackets, for example "start [a] [b] in dir", then takes the oldest
// plan. When no plan is left, the default plan has pid 0, so the start throws ProcessError
// carrying plan.error, which is 2 by default.
std::unique_ptr<IGameProcess> RecordingGameDesk::StartProcess(const std::vector<std::string>& args,
                                                              const std::string& workingDir) {
  std::string line = "start";
  for (const auto& a : args) line += " [" + a + "]";
  Record(line + " in " + workingDir);
  StartPlan plan;
  {
    std::lock_guard lock(mutex_);
    if (!plans_.empty()) {
      plan = plans_.front();
      plans_.erase(plans_.begin());
    }
  }
  if (plan.pid == 0)
    throw platform::ProcessError("Unable to execute: " + std::to_string(plan.error) + ". No such file or directory",
                                 plan.error);
  return std::make_unique<RecordedProcess>(*this, plan);
}

// Only records the sleep; nothing actually waits.
void RecordingGameDesk::Sleep(int32_t ms) { Record("sleep " + std::to_string(ms)); }

}  // namespace rp
