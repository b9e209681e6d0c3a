/*
 * Keeps a simulated cursor for a desktop as "x y" text in a file in its folder. Cursor moves and
 * left-button presses become mouse messages posted to the foreground window. The button state is
 * one process-wide flag, so a move made while it is down carries MK_LBUTTON.
 */
#include "platform/mouse.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp::platform {

namespace {
constexpr int kDefaultWidth = 1024, kDefaultHeight = 768;
// The mouse button state is per process here: one program clicks at a time.
bool gLeftDown = false;

std::string CursorFile(const Desktop& desktop) { return desktop.Folder() + "/cursor"; }
}  // namespace

std::pair<int, int> ScreenSize() {
  const char* s = std::getenv("RALLYPOINT_SCREEN_SIZE");
  if (s && *s) {
    std::string text = s;
    size_t x = text.find_first_of("xX");
    int32_t w = 0, h = 0;
    // Accepts "800x600" or "800X600". A missing part, a non-number, or a side outside 1-65535
    // falls back to 1024x768.
    if (x != std::string::npos && TryStrToInt(text.substr(0, x), w) && TryStrToInt(text.substr(x + 1), h) && w > 0 &&
        h > 0 && w <= 65535 && h <= 65535)
      return {w, h};
  }
  return {kDefaultWidth, kDefaultHeight};
}

int32_t MousePositionLParam(int x, int y) {
  // Each coordinate is cut to 16 bits: (10, 20) gives 0x0014000A, and x = -1 would put 0xFFFF in
  // the low word.
  return static_cast<int32_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

std::pair<int, int> GetCursorPos(const Desktop& desktop) {
  auto [w, h] = ScreenSize();
  std::pair<int, int> pos{w / 2, h / 2};
  try {
    std::string path = CursorFile(desktop);
    if (!FileExists(path)) return pos;
    std::string text = Trim(ReadFileBytes(path));
    size_t blank = text.find(' ');
    int32_t x = 0, y = 0;
    // A stored position is clamped to the current screen size; a missing, unreadable or malformed
    // file keeps the middle, e.g. (512, 384) at 1024x768.
    if (blank != std::string::npos && TryStrToInt(text.substr(0, blank), x) && TryStrToInt(text.substr(blank + 1), y))
      pos = {std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)};
  } catch (const std::exception&) {
  }
  return pos;
}

std::pair<int, int> SetCursorPos(const Desktop& desktop, int x, int y) {
  auto [w, h] = ScreenSize();
  x = std::clamp(x, 0, w - 1);
  y = std::clamp(y, 0, h - 1);
  MakeDirs(desktop.Folder());
  WriteFileAtomic(CursorFile(desktop), std::to_string(x) + " " + std::to_string(y) + "\n");
  if (HWND fg = desktop.GetForegroundWindow())
    desktop.PostMessage(fg, WM_MOUSEMOVE, gLeftDown ? MK_LBUTTON : 0, MousePositionLParam(x, y));
  return {x, y};
}

bool MouseLeftButton(const Desktop& desktop, bool down) {
  // The flag is set even when no window receives the press, so later moves still report it.
  gLeftDown = down;
  HWND fg = desktop.GetForegroundWindow();
  if (!fg) return false;
  auto [x, y] = GetCursorPos(desktop);
  return desktop.PostMessage(fg, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0,
                             MousePositionLParam(x, y));
}

}  // namespace rp::platform
