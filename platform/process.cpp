/*
 * Starts child processes with posix_spawnp and follows them by pid. SplitCommandLine turns text
 * into words, and ResolveCommandLine puts the GameLauncher words in front of a non-native ".exe";
 * when that launcher is Wine, Start makes the Wine prefix first and passes its variables on. Every
 * query (Wait, ExitCode, Terminate, Close) goes through Reap, which caches the exit code once
 * exited_ is set. Close and the destructor hand a child that is still running to a detached
 * thread, which waits for it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wine_prefix.h"

extern char** environ;

namespace rp::platform {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  size_t i = 0;
  while (i < commandLine.size()) {
    char c = commandLine[i];
    // Blanks separate words only outside quotes; a run of blanks ends one word, and leading or
    // trailing blanks add none.
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(cur), cur.clear(), inArg = false;
      ++i;
      continue;
    }
    // This is set before the quote cases, so a lone "" still gives one empty argument.
    inArg = true;
    // A run of n backslashes is literal unless a quote follows. Then the run is halved, and an odd
    // n makes the quote literal: a\\\"b (three backslashes) gives a\"b.
    if (c == '\\') {
      size_t n = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') ++n, ++i;
      if (i < commandLine.size() && commandLine[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) cur += '"', ++i;  // an escaped quote; an even run leaves the quote to toggle
      } else {
        cur.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes, "" is a literal quote.
      if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
        cur += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    cur += c;
    ++i;
  }
  // An unclosed quote runs to the end of the text.
  if (inArg) args.push_back(cur);
  return args;
}

bool IsNativeExecutable(const std::string& path) {
  // A file that cannot be opened counts as not native.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
  // A read of two or three bytes can still match "#!"; a shorter read matches neither.
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

std::vector<std::string> GameLauncher() {
  std::string text;
  if (const char* env = std::getenv("RALLYPOINT_GAME_LAUNCHER"); env && *env) {
    text = env;
  } else {
    try {
      text = RegistryReadString(Hive::LocalMachine, "Software\\Rallypoint", "GameLauncher");
    } catch (const std::exception&) {
      text.clear();  // a damaged value falls back to the default
    }
  }
  // A setting that Trim leaves empty falls back to DefaultWineLauncher.
  if (Trim(text).empty()) text = DefaultWineLauncher();
  return SplitCommandLine(text);
}

std::vector<std::string> ResolveCommandLine(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) throw ProcessError("Unable to execute: empty command line", EINVAL);
  const std::string& program = args[0];
  // Only a name longer than four characters that ends in ".exe" is a candidate; any other name, or
  // an ".exe" file with an ELF or "#!" header, runs as given.
  bool exe = program.size() > 4 && SameText(program.substr(program.size() - 4), ".exe");
  if (!exe || IsNativeExecutable(program)) return args;
  std::vector<std::string> out = GameLauncher();
  // The original words follow the launcher's, so ["wine"] with ["game.exe", "-x"] gives ["wine",
  // "game.exe", "-x"].
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

namespace {

[[noreturn]] void ThrowStart(int err) {
  throw ProcessError("Unable to execute: " + std::to_string(err) + ". " + std::strerror(err), err);
}

uint32_t DecodeStatus(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  // A signalled child gives 128 plus the signal number, for example 143 for signal 15; a status
  // that is neither exited nor signalled gives 0.
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

}  // namespace

Process Process::Start(const std::string& commandLine, const std::string& workingDir) {
  return Start(SplitCommandLine(commandLine), workingDir);
}

Process Process::Start(const std::vector<std::string>& argsIn, const std::string& workingDir) {
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> resolved = ResolveCommandLine(argsIn);
  // A longer vector means the launcher words were put in front; only then, with a Wine launcher,
  // is the prefix prepared.
  if (resolved.size() != argsIn.size() && IsWineLauncher(GameLauncher())) {
    std::string prefix = WinePrefix();
    try {
      EnsureWinePrefix(prefix);
    } catch (const WineError& e) {
      throw ProcessError(std::string("Unable to execute: ") + e.what(), ENOENT);
    }
    environment = WineEnvironment(prefix);
  }
  // This passes argsIn, not resolved, because the three-argument Start resolves the command again
  // itself.
  return Start(argsIn, workingDir, environment);
}

Process Process::Start(const std::vector<std::string>& argsIn, const std::string& workingDir,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> args = ResolveCommandLine(argsIn);
  // The caller's environment with the given variables replaced or added.
  std::vector<std::string> envText;
  // Every inherited variable whose name matches any given pair is dropped.
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : environment) replaced = replaced || kv.first == name;
    if (!replaced) envText.push_back(entry);
  }
  for (size_t i = 0; i < environment.size(); ++i) {
    bool later = false;
    // Of several pairs with the same name only the last is added, so a later pair wins.
    for (size_t j = i + 1; j < environment.size(); ++j) later = later || environment[j].first == environment[i].first;
    if (!later) envText.push_back(environment[i].first + "=" + environment[i].second);
  }
  std::vector<char*> envp;
  // envp and argv point into envText and args, so those vectors must outlive the posix_spawnp
  // call.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A working folder that cannot be entered throws ProcessError with the errno from access, before
  // any spawn is tried.
  if (!workingDir.empty() && ::access(workingDir.c_str(), X_OK) != 0) ThrowStart(errno);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes folder on its own, so the parent's current folder stays as it is.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child gets default signal handling and its own process group, so ending it ends no parent.
  sigset_t all;
  sigemptyset(&all);
  posix_spawnattr_setsigmask(&attr, &all);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // Process group 0 makes the child the leader of a new group that has its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for a bare argv[0], and it returns an error number instead of
  // setting errno.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) ThrowStart(rc);
  Process p;
  p.pid_ = pid;
  return p;
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }

// The target's own child is released through Close first. The source is left with pid 0, so its
// destructor touches no process.
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Close();
    pid_ = o.pid_;
    exited_ = o.exited_;
    exitCode_ = o.exitCode_;
    terminateCode_ = o.terminateCode_;
    o.pid_ = 0;
    o.exited_ = false;
    o.exitCode_ = kStillActive;
  }
  return *this;
}

Process::~Process() { Close(); }

bool Process::Reap(bool block) {
  // Once exited_ is set, no further waitpid is made and the cached code stands.
  if (exited_ || pid_ <= 0) return exited_;
  int status = 0;
  pid_t r;
  do {
    // An EINTR failure is retried. With WNOHANG, a running child gives 0, which leaves exited_
    // false.
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exited_ = true;
    // A code set by Terminate wins over the status the kill produced.
    exitCode_ = terminateCode_ ? *terminateCode_ : DecodeStatus(status);
  } else if (r < 0 && errno == ECHILD) {
    exited_ = true;  // collected elsewhere; the code is lost
    exitCode_ = terminateCode_ ? *terminateCode_ : 0;
  }
  return exited_;
}

WaitResult Process::WaitForInputIdle(int timeoutMs) const {
  if (pid_ <= 0) return WaitResult::Failed;
  return WaitForInputIdle(timeoutMs, Desktop());
}

WaitResult Process::WaitForInputIdle(int timeoutMs, const Desktop& desktop) const {
  if (pid_ <= 0) return WaitResult::Failed;
  // A negative timeout gets a deadline that is never checked below, so the wait has no limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (desktop.IsProcessInputIdle(pid_)) return WaitResult::Ready;
    // The wait polls every 10 ms, and a process that is no longer alive ends it as Failed.
    if (!IsProcessAlive(pid_)) return WaitResult::Failed;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return WaitResult::Timeout;
    SleepMs(10);
  }
}

WaitResult Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return WaitResult::Failed;
  // A negative timeout makes one blocking Reap; it is Failed only when that Reap returned without
  // the exit.
  if (timeoutMs < 0) return Reap(true) ? WaitResult::Ready : WaitResult::Failed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Reap(false)) return WaitResult::Ready;
    if (std::chrono::steady_clock::now() >= deadline) return WaitResult::Timeout;
    // Reap is polled every 5 ms; a timeout of 0 still checks once.
    SleepMs(5);
  }
}

uint32_t Process::ExitCode() {
  Reap(false);
  return exited_ ? exitCode_ : kStillActive;
}

bool Process::Terminate(uint32_t exitCode) {
  // A process that was never started, or has already ended, is not killed and gives false.
  if (pid_ <= 0 || Reap(false)) return false;
  if (::kill(pid_, SIGKILL) != 0) return false;
  // The code is stored only after kill succeeds, so Reap records it instead of 128 plus the
  // signal.
  terminateCode_ = exitCode;
  // This blocks until the killed child is collected, so ExitCode is final when Terminate returns.
  Reap(true);
  return true;
}

void Process::Close() {
  if (pid_ > 0 && !Reap(false)) {
    // Collects the exit later so the running child leaves no zombie behind.
    std::thread([pid = pid_] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = 0;
  exited_ = false;
  exitCode_ = kStillActive;
  terminateCode_.reset();
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
  // Nice values run from 19 (least CPU) to -20 (most); Normal maps to 0.
  int nice = 0;
  switch (priority) {
    case ThreadPriority::Idle: nice = 19; break;
    case ThreadPriority::Lowest: nice = 10; break;
    case ThreadPriority::BelowNormal: nice = 5; break;
    case ThreadPriority::Normal: nice = 0; break;
    case ThreadPriority::AboveNormal: nice = -5; break;
    case ThreadPriority::Highest: nice = -10; break;
    case ThreadPriority::TimeCritical: nice = -20; break;
  }
  // On Linux the nice value of a thread id applies to that thread alone.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice) == 0;
}

}  // namespace rp::platform
