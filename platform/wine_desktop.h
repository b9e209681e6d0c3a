#pragma once
// The Wine desktop backend: the windows of Windows programs running under Wine, beside the
// suite's own desktop bus (desktop.h). `Desktop` consults it by itself, so code written against
// `Desktop`, `TypeText`, `SendKeys` and `Process` drives a game under Wine unchanged.
//
// Windows are listed by rpwinehelper.exe, our small Windows program that runs in the suite's Wine
// prefix (wine_prefix.h) while the backend is in use and answers over its standard input and
// output. Window handles are the Win32 handles (Wine's are always even, the bus's always odd, so
// they never collide); a window's pid is the Linux pid of its program (Wine runs each Windows
// process as one Linux process), and so is its thread id (the program's main thread).
//
// Activation comes from the X side (libX11): `_NET_ACTIVE_WINDOW` when a window manager runs,
// else `WM_TAKE_FOCUS`. SendKeys notation is typed with XTest into the active window; key
// messages for one window (TypeText) are posted through the helper. A broadcast of a registered
// message inside Wine reaches every `Desktop` that registered the same name, with a parameter that
// names a Windows process id of a listed window turned into that program's Linux pid.
//
// Setting WineDesktop (environment RALLYPOINT_WINE_DESKTOP, else the registry value WineDesktop
// of HKEY_LOCAL_MACHINE\Software\Rallypoint): "1" on, "0" off, anything else automatic: on when an
// X display is set, Wine is installed and the Wine prefix exists. Without an X display it is off
// unless the environment variable says "1".
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/sendkeys.h"

namespace rp::platform {

struct WineWindow {
  WindowInfo info;           // handle, class, title, Linux pid (0 while unknown); the thread id is
                             // the Linux pid too (Wine's main thread runs on the first thread)
  uint32_t windowsPid = 0;
  uint32_t windowsThreadId = 0;
  uint64_t xWindow = 0;      // 0 while Wine has not made one (hidden windows)
};

class WineDesktop {
 public:
  // The backend when the setting has it in use and its helper runs (started on first use);
  // nullptr otherwise. Why it is not in use goes to the debug output once.
  static WineDesktop* Get();
  // Whether the setting asks for it (without starting anything).
  static bool Wanted();

  ~WineDesktop();

  std::vector<WineWindow> Windows();
  std::optional<WineWindow> Window(HWND hwnd);
  HWND Find(const std::string& className, const std::string& title);

  bool PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam);
  bool PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam);
  bool ShowWindow(HWND hwnd, ShowCommand command);
  // Restores nothing; makes the window the active one from the X side.
  bool Activate(HWND hwnd);
  // Wine's active window (0: none of Wine's windows is active).
  HWND Foreground();
  // Key events typed with XTest into the active X window. False without an X display or XTest.
  bool TypeKeyEvents(const std::vector<KeyEvent>& events, uint32_t pauseMs);

  // Broadcasts of `name` inside Wine are delivered into `desktop`'s queue as `busId`.
  void Watch(const std::string& name, uint32_t busId, Desktop* desktop);
  // A Desktop that goes away stops receiving (does nothing while the backend never started).
  static void Forget(Desktop* desktop);

  // True when `pid` runs under Wine and has a mapped X window (it is idle for input).
  bool HasMappedWindow(pid_t pid);

  // The helper's path: $RALLYPOINT_WINE_HELPER, else rpwinehelper.exe (rpwinehelper64.exe for a
  // 64-bit prefix) among LibraryFolders().
  static std::string HelperPath();

 private:
  WineDesktop();
  static WineDesktop* Instance();  // without starting it
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when the process runs under Wine (its program is Wine's loader).
bool IsWineProcess(pid_t pid);

}  // namespace rp::platform
