#pragma once
// What game control needs from the machine: windows, keys, mouse, another process's memory,
// processes and sleeps, behind one small interface. PlatformGameDesk is the real one (the
// platform layer); RecordingGameDesk is a fake for tests that records every action in order.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/sendkeys.h"

namespace rp {

using platform::HWND;

// A started game or helper program, as the desk hands it out.
class IGameProcess {
 public:
  virtual ~IGameProcess() = default;
  virtual pid_t Id() const = 0;
  // The first thread of the process (its windows' thread).
  virtual pid_t MainThreadId() const = 0;
  // Ready when the process waits for input, Timeout after timeoutMs, Failed when it ended.
  virtual platform::WaitResult WaitForInputIdle(int timeoutMs) = 0;
};

class IGameDesk {
 public:
  virtual ~IGameDesk() = default;

  // Windows (the desktop's top-level windows in enumeration order).
  virtual std::vector<platform::WindowInfo> EnumWindows() = 0;
  virtual std::optional<platform::WindowInfo> GetWindowInfo(HWND hwnd) = 0;
  virtual HWND GetForegroundWindow() = 0;
  virtual bool SetForegroundWindow(HWND hwnd) = 0;
  virtual bool ShowWindow(HWND hwnd, platform::ShowCommand command) = 0;
  virtual bool PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) = 0;
  virtual bool PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) = 0;

  // Keys: typed into one window with the given pauses, or SendKeys notation into the foreground.
  virtual bool TypeText(HWND hwnd, const std::string& text, const platform::TypingDelays& delays) = 0;
  // Throws platform::SendKeysError for bad notation or when there is no foreground window.
  virtual void SendKeys(const std::string& keys) = 0;

  // Mouse: the cursor on the desktop and the left button, posted to the foreground window.
  virtual void SetCursorPos(int x, int y) = 0;
  virtual void MouseLeftButton(bool down) = 0;
  virtual std::pair<int, int> ScreenSize() = 0;

  // Another process's memory. Failures throw platform::ProcessMemoryError naming the step.
  virtual std::string ReadMemory(pid_t pid, uint64_t address, size_t size) = 0;
  virtual void WriteMemory(pid_t pid, uint64_t address, const std::string& bytes) = 0;
  // Load address of the first module of that file name (case ignored), 0 when none.
  virtual uint64_t ModuleBase(pid_t pid, const std::string& fileName) = 0;
  // Address of the network library's published state block in that process, 0 when none.
  virtual uint64_t CorewireStateAddress(pid_t pid) = 0;

  // Processes: started from an argument vector in a working folder; throws platform::ProcessError.
  virtual std::unique_ptr<IGameProcess> StartProcess(const std::vector<std::string>& args,
                                                     const std::string& workingDir) = 0;

  // The calling thread waits.
  virtual void Sleep(int32_t ms) = 0;
};

// The real desk: the platform desktop, keys, memory and processes of this machine.
class PlatformGameDesk : public IGameDesk {
 public:
  // Uses the process-wide desktop unless one is given.
  explicit PlatformGameDesk(platform::Desktop* desktop = nullptr);

  std::vector<platform::WindowInfo> EnumWindows() override;
  std::optional<platform::WindowInfo> GetWindowInfo(HWND hwnd) override;
  HWND GetForegroundWindow() override;
  bool SetForegroundWindow(HWND hwnd) override;
  bool ShowWindow(HWND hwnd, platform::ShowCommand command) override;
  bool PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) override;
  bool PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) override;
  bool TypeText(HWND hwnd, const std::string& text, const platform::TypingDelays& delays) override;
  void SendKeys(const std::string& keys) override;
  void SetCursorPos(int x, int y) override;
  void MouseLeftButton(bool down) override;
  std::pair<int, int> ScreenSize() override;
  std::string ReadMemory(pid_t pid, uint64_t address, size_t size) override;
  void WriteMemory(pid_t pid, uint64_t address, const std::string& bytes) override;
  uint64_t ModuleBase(pid_t pid, const std::string& fileName) override;
  uint64_t CorewireStateAddress(pid_t pid) override;
  std::unique_ptr<IGameProcess> StartProcess(const std::vector<std::string>& args,
                                             const std::string& workingDir) override;
  void Sleep(int32_t ms) override;

 private:
  platform::Desktop& desktop_;
  // The state block's address per game process (pid and start time), so the library file's
  // symbols are read once per process, not on every player list.
  std::mutex stateMutex_;
  std::map<pid_t, std::pair<uint64_t, uint64_t>> stateAddresses_;  // pid -> start time, address
};

// A fake desk for tests: windows, memory and modules set up by the test; every action that
// changes something or waits is recorded as one line, in order ("sleep 750", "type 17 `",
// "write 100 0xab045c netdelay 0", ...).
class RecordingGameDesk : public IGameDesk {
 public:
  // Adds a window; its thread id is its pid.
  HWND AddWindow(const std::string& className, const std::string& title, pid_t pid);
  void RemoveWindow(HWND hwnd);
  // Memory of a fake process: bytes at an address (reads of unset bytes give zeros).
  void SetMemory(pid_t pid, uint64_t address, const std::string& bytes);
  std::string Memory(pid_t pid, uint64_t address, size_t size) const;
  void SetModule(pid_t pid, const std::string& fileName, uint64_t base);
  void SetCorewireState(pid_t pid, uint64_t address) { state_[pid] = address; }
  // Reads or writes of these processes fail at the given step ("OpenProcess", ...).
  void FailReads(pid_t pid, const std::string& step) { failRead_[pid] = step; }
  void FailWrites(pid_t pid, const std::string& step) { failWrite_[pid] = step; }
  // What StartProcess does: the next start gets this pid (0: fails with this errno).
  struct StartPlan {
    pid_t pid = 0;
    int error = 2;
    int idleTimeouts = 0;            // WaitForInputIdle answers Timeout this many times first
    std::string windowTitle;         // a game window that appears at the first idle wait
    std::string windowClass = "KVGAMECLASS";
  };
  void PlanStart(const StartPlan& plan) { plans_.push_back(plan); }

  std::vector<std::string> Actions() const;
  void ClearActions();
  // The recorded actions without the sleeps, or only the sleeps' total.
  std::vector<std::string> ActionsWithoutSleeps() const;
  int64_t SleptMs() const;

  std::vector<platform::WindowInfo> EnumWindows() override;
  std::optional<platform::WindowInfo> GetWindowInfo(HWND hwnd) override;
  HWND GetForegroundWindow() override;
  bool SetForegroundWindow(HWND hwnd) override;
  bool ShowWindow(HWND hwnd, platform::ShowCommand command) override;
  bool PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) override;
  bool PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) override;
  bool TypeText(HWND hwnd, const std::string& text, const platform::TypingDelays& delays) override;
  void SendKeys(const std::string& keys) override;
  void SetCursorPos(int x, int y) override;
  void MouseLeftButton(bool down) override;
  std::pair<int, int> ScreenSize() override { return {1024, 768}; }
  std::string ReadMemory(pid_t pid, uint64_t address, size_t size) override;
  void WriteMemory(pid_t pid, uint64_t address, const std::string& bytes) override;
  uint64_t ModuleBase(pid_t pid, const std::string& fileName) override;
  uint64_t CorewireStateAddress(pid_t pid) override;
  std::unique_ptr<IGameProcess> StartProcess(const std::vector<std::string>& args,
                                             const std::string& workingDir) override;
  void Sleep(int32_t ms) override;

  void Record(const std::string& action);

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<platform::WindowInfo> windows_;
  HWND nextHandle_ = 0x100;
  HWND foreground_ = 0;
  std::map<pid_t, std::map<uint64_t, uint8_t>> memory_;
  std::map<pid_t, std::map<std::string, uint64_t>> modules_;
  std::map<pid_t, uint64_t> state_;
  std::map<pid_t, std::string> failRead_, failWrite_;
  std::vector<StartPlan> plans_;
  std::vector<std::string> actions_;
};

}  // namespace rp
