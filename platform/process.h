#pragma once
// Starting programs and keeping a handle on them, as CreateProcess and its process handle.
//
// A command line is parsed with the Windows rules (blanks separate arguments, double quotes group
// them, backslashes before a quote escape it). A program file ending in ".exe" (any case) that is
// not a native executable (no ELF or "#!" header) runs through the launcher named by the setting
// GameLauncher (environment RALLYPOINT_GAME_LAUNCHER, else registry value GameLauncher of
// HKEY_LOCAL_MACHINE\Software\Rallypoint, else "wine", see DefaultWineLauncher); the launcher text
// may carry arguments.
// When the launcher is Wine, the program runs in the suite's Wine prefix (wine_prefix.h).
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rp::platform {

class Desktop;

// A failure to start or to wait; `code` is the errno behind it.
class ProcessError : public std::runtime_error {
 public:
  ProcessError(const std::string& text, int code) : std::runtime_error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

inline constexpr uint32_t kStillActive = 259;  // exit code of a running process (STILL_ACTIVE)
inline constexpr int kInfinite = -1;

enum class WaitResult { Ready, Timeout, Failed };

// Splits a command line with the Windows rules.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// The argument vector that actually runs: the launcher's words are put in front for a non-native
// ".exe". Throws ProcessError when the argument list is empty.
std::vector<std::string> ResolveCommandLine(const std::vector<std::string>& args);
// The launcher words (see above).
std::vector<std::string> GameLauncher();
// True when the file starts with an ELF header or "#!".
bool IsNativeExecutable(const std::string& path);

// A started child process. Destroying (or Close) lets it run on; its exit is then collected in the
// background so it leaves no zombie.
class Process {
 public:
  // Starts `commandLine` in `workingDir` (empty: the current folder). Throws ProcessError with the
  // text "Unable to execute: <errno>. <message>" when the program cannot be started.
  static Process Start(const std::string& commandLine, const std::string& workingDir = {});
  static Process Start(const std::vector<std::string>& args, const std::string& workingDir = {});
  // With variables set (or replaced) in the child's environment; a later pair wins over an earlier.
  // A Windows program run through Wine gets the suite's prefix (wine_prefix.h) this way, made first
  // when it is missing.
  static Process Start(const std::vector<std::string>& args, const std::string& workingDir,
                       const std::vector<std::pair<std::string, std::string>>& environment);

  Process() = default;
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  bool Valid() const { return pid_ > 0; }
  pid_t Id() const { return pid_; }
  // The first thread of the process: on Linux the same number as the process id.
  pid_t MainThreadId() const { return pid_; }

  // Waits until the process has entered its message loop on the desktop (see Desktop), at most
  // timeoutMs (kInfinite: no limit). Failed when the process ended first.
  WaitResult WaitForInputIdle(int timeoutMs) const;
  // The same on a given desktop (default: the one under $RALLYPOINT_RUNTIME_DIR).
  WaitResult WaitForInputIdle(int timeoutMs, const Desktop& desktop) const;
  // Waits for the process to end, at most timeoutMs.
  WaitResult Wait(int timeoutMs);
  // The exit code; kStillActive while it runs. A process ended by a signal gives 128 + signal,
  // one ended by Terminate the code given there.
  uint32_t ExitCode();
  bool Running() { return ExitCode() == kStillActive && !exited_; }
  // Ends the process at once (SIGKILL) and reaps it; ExitCode gives `exitCode` afterwards.
  bool Terminate(uint32_t exitCode);
  // Drops the handle; the process runs on.
  void Close();

 private:
  bool Reap(bool block);
  pid_t pid_ = 0;
  bool exited_ = false;
  uint32_t exitCode_ = kStillActive;
  std::optional<uint32_t> terminateCode_;
};

// Thread priorities as Windows names them, applied to the calling thread as a nice value. Best
// effort: raising a priority needs CAP_SYS_NICE; false when the system refused.
enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };
bool SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace rp::platform
