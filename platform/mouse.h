#pragma once
// The mouse, as SetCursorPos, GetCursorPos, GetSystemMetrics(SM_CXSCREEN/SM_CYSCREEN) and a
// synthesised left button.
//
// There is no geometry on the desktop: the screen has a size (RALLYPOINT_SCREEN_SIZE, "WxH",
// default 1024x768), the cursor a position kept in the desktop folder (file "cursor"), and the
// window under the cursor is the foreground window. Moving the cursor and the left button post
// WM_MOUSEMOVE, WM_LBUTTONDOWN and WM_LBUTTONUP to that window with the position in lParam
// (x in the low word, y in the high word), as window coordinates. An X11 backend would put the
// real pointer here instead.
#include <cstdint>
#include <utility>

#include "platform/desktop.h"

namespace rp::platform {

inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t MK_LBUTTON = 0x0001;

// Width and height of the screen (RALLYPOINT_SCREEN_SIZE, default 1024x768).
std::pair<int, int> ScreenSize();

// The position packed as a mouse message's lParam.
int32_t MousePositionLParam(int x, int y);

// Puts the cursor at (x, y), clipped to the screen, and posts WM_MOUSEMOVE to the foreground
// window (when there is one). Returns the position set.
std::pair<int, int> SetCursorPos(const Desktop& desktop, int x, int y);
// The cursor's position; the middle of the screen until someone sets it.
std::pair<int, int> GetCursorPos(const Desktop& desktop);
// Presses (down) or releases the left button at the cursor: posts WM_LBUTTONDOWN or
// WM_LBUTTONUP to the foreground window. False when there is no foreground window.
bool MouseLeftButton(const Desktop& desktop, bool down);

}  // namespace rp::platform
