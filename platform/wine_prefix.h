#pragma once
// The suite's Wine prefix: where Windows games and our Windows helper run.
//
// The prefix is the setting WinePrefix (environment RALLYPOINT_WINEPREFIX, else the registry value
// WinePrefix of HKEY_LOCAL_MACHINE\Software\Rallypoint), else $RALLYPOINT_HOME/wine. The suite's own
// prefix is made on first use: 32-bit, with no installer dialog for .NET or the HTML engine.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rp::platform {

class WineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The prefix folder (no trailing '/').
std::string WinePrefix();

// The architecture of the prefix: "win32" or "win64". An existing prefix says itself; a new one is
// the setting WineArch (environment RALLYPOINT_WINEARCH, else the registry value WineArch), else
// win32 where this machine can run 32-bit programs and win64 where it cannot (a kernel without
// 32-bit emulation). A win64 prefix runs 32-bit Windows programs too where the machine can.
std::string WineArch(const std::string& prefix);

// True when this machine runs 32-bit (i386) Linux programs, and so 32-bit Wine.
bool Runs32BitPrograms();

// The launcher when no setting names one: "wine", or 64-bit Wine's own loader where 32-bit programs
// cannot run (Debian's "wine" would try the 32-bit loader first and fail).
std::string DefaultWineLauncher();

// What a program in the prefix runs with: WINEPREFIX, WINEARCH (a new prefix only), WINEDEBUG,
// WINEDLLOVERRIDES. Values already set in the caller's environment for WINEDEBUG and
// WINEDLLOVERRIDES are kept.
std::vector<std::pair<std::string, std::string>> WineEnvironment(const std::string& prefix);

// True when the launcher words (process.h, GameLauncher) run Wine itself: wine, wine64, a path to one.
bool IsWineLauncher(const std::vector<std::string>& launcher);

// True when the `wine` program is on the PATH.
bool WineInstalled();

// Makes the prefix when it does not exist yet (wineboot, about 10 s once) and waits until it is
// complete. Several processes may call it at once: one makes it, the others wait. Throws WineError
// when Wine is missing or the prefix cannot be made.
void EnsureWinePrefix(const std::string& prefix);

}  // namespace rp::platform
