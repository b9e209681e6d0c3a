#pragma once
// The X display the Wine backend works on (libX11, XTest): which program a window belongs to,
// whether it is mapped, activating it, and keys typed as if on the keyboard.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rp::platform {

class X11Display {
 public:
  // The display of $DISPLAY, opened on first use; nullptr without one. Calls are serialised.
  static X11Display* Get();
  ~X11Display();

  // _NET_WM_PID of a window (0: none).
  pid_t WindowPid(uint64_t window);
  bool IsMapped(uint64_t window);
  // True when a mapped top-level window (or a window manager's frame's client) has this pid.
  bool HasMappedWindowOf(pid_t pid);
  // Makes the window the active one: _NET_ACTIVE_WINDOW with a window manager, else WM_TAKE_FOCUS.
  bool Activate(uint64_t window);
  // Waits up to timeoutMs until the keyboard focus is in the window (or one inside it).
  bool WaitForFocus(uint64_t window, int timeoutMs);
  // A virtual key going down or up, through XTest. False when XTest or the key is missing.
  bool FakeKey(uint8_t vk, bool down);

 private:
  X11Display();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rp::platform
