#include "platform/wine_prefix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace rp::platform {
namespace {

std::string Setting() {
  if (const char* env = std::getenv("RALLYPOINT_WINEPREFIX"); env && *env) return env;
  try {
    return Trim(RegistryReadString(Hive::LocalMachine, "Software\\Rallypoint", "WinePrefix"));
  } catch (const std::exception&) {
    return {};  // a damaged value falls back to the default
  }
}

std::string ArchSetting() {
  if (const char* env = std::getenv("RALLYPOINT_WINEARCH"); env && *env) return LowerCase(Trim(env));
  try {
    return LowerCase(Trim(RegistryReadString(Hive::LocalMachine, "Software\\Rallypoint", "WineArch")));
  } catch (const std::exception&) {
    return {};
  }
}

bool PrefixComplete(const std::string& prefix) {
  return FileExists(prefix + "/system.reg") && DirectoryExists(prefix + "/drive_c/windows");
}

// The launcher's words when it is Wine itself (the default), else plain "wine".
std::vector<std::string> WineWords() {
  std::vector<std::string> words = GameLauncher();
  if (!words.empty() && IsWineLauncher(words)) return words;
  return {"wine"};
}

}  // namespace

bool IsWineLauncher(const std::vector<std::string>& launcher) {
  if (launcher.empty()) return false;
  std::string base = launcher[0].substr(launcher[0].find_last_of('/') + 1);
  return base.rfind("wine", 0) == 0;
}

std::string WinePrefix() {
  std::string p = Setting();
  if (p.empty()) p = ExcludeTrailingDelimiter(RallypointHome()) + "/wine";
  return ExcludeTrailingDelimiter(p);
}

bool Runs32BitPrograms() {
  static const bool runs = [] {
    // The 32-bit dynamic loader answers --version where the kernel runs i386 programs at all.
    const char* loader = "/lib/ld-linux.so.2";
    if (::access(loader, X_OK) != 0) return false;
    try {
      Process p = Process::Start(std::vector<std::string>{loader, "--version"}, {},
                                 std::vector<std::pair<std::string, std::string>>{});
      return p.Wait(10000) == WaitResult::Ready && p.ExitCode() == 0;
    } catch (const std::exception&) {
      return false;  // "Exec format error": no 32-bit emulation
    }
  }();
  return runs;
}

std::string DefaultWineLauncher() {
  const char* wine64 = "/usr/lib/wine/wine64";
  if (!Runs32BitPrograms() && ::access(wine64, X_OK) == 0) return wine64;
  return "wine";
}

std::string WineArch(const std::string& prefix) {
  if (FileExists(prefix + "/system.reg")) {
    std::string head = ReadFileBytes(prefix + "/system.reg").substr(0, 512);
    return head.find("#arch=win64") != std::string::npos ? "win64" : "win32";
  }
  std::string s = ArchSetting();
  if (s == "win32" || s == "win64") return s;
  return Runs32BitPrograms() ? "win32" : "win64";
}

std::vector<std::pair<std::string, std::string>> WineEnvironment(const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> env{{"WINEPREFIX", prefix}};
  if (!PrefixComplete(prefix)) env.emplace_back("WINEARCH", WineArch(prefix));
  const char* debug = std::getenv("WINEDEBUG");
  env.emplace_back("WINEDEBUG", debug ? debug : "-all");
  // No installer dialog for .NET or the HTML engine may block a start without a person.
  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  env.emplace_back("WINEDLLOVERRIDES", overrides ? overrides : "mscoree=;mshtml=");
  return env;
}

bool WineInstalled() {
  std::string program = WineWords()[0];
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

void EnsureWinePrefix(const std::string& prefix) {
  if (PrefixComplete(prefix)) return;
  if (!WineInstalled()) {
    throw WineError("Wine is not installed (the program \"" + WineWords()[0] +
                    "\" is not on the PATH; scripts/install-deps installs wine and wine32:i386)");
  }
  MakeDirs(DirectoryOf(prefix));
  // One process makes the prefix; others wait on the lock and then find it complete.
  std::string lockPath = prefix + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw WineError("Unable to open " + lockPath + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{fd};
  if (PrefixComplete(prefix)) return;

  std::vector<std::string> args = WineWords();
  args.push_back("wineboot");
  args.push_back("--init");
  auto env = WineEnvironment(prefix);
  Process boot = Process::Start(args, {}, env);
  // A first boot takes about 10 s; a loaded machine may need several times that.
  if (boot.Wait(180000) != WaitResult::Ready) {
    boot.Terminate(1);
    throw WineError("Making the Wine prefix " + prefix + " took longer than 3 minutes");
  }
  uint32_t code = boot.ExitCode();
  // wineboot returns before the wineserver has written the registry files out: wait for it.
  try {
    Process server = Process::Start({"wineserver", "-w"}, {}, env);
    server.Wait(60000);
  } catch (const std::exception&) {
    // Without wineserver -w the check below decides.
  }
  if (code != 0 || !PrefixComplete(prefix)) {
    throw WineError("Unable to make the Wine prefix " + prefix + " (wineboot ended with " +
                    std::to_string(code) + ")");
  }
}

}  // namespace rp::platform
