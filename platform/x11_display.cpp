/*
 * Wraps one Xlib connection to $DISPLAY for the Wine backend: reading a window's _NET_WM_PID,
 * testing whether a window is viewable, asking for activation, watching the keyboard focus and
 * faking keys through XTest. Get opens the connection once under its own lock and interns the
 * atoms that later calls use. Each member then holds Impl's mutex for its whole use of the
 * display, so calls from several threads are serialised. Once the connection breaks, a shared flag
 * makes Get return nullptr and makes every member give its empty answer without touching the
 * display.
 */
#include "platform/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

#include "platform/keys.h"

namespace rp::platform {

namespace {

// The X key of a virtual key on a US layout.
KeySym KeySymOf(uint8_t vk) {
  // Letters map to the lowercase key symbols because the physical key is looked up, not the
  // character; Shift comes as its own VK_SHIFT event. For example, 'C' gives XK_a + 2, which is
  // XK_c.
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  // Sixteen function keys, VK_F1 through VK_F1 + 15, map in order onto XK_F1 through XK_F16.
  if (vk >= VK_F1 && vk < VK_F1 + 16) return XK_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_SPACE: return XK_space;
    case VK_RETURN: return XK_Return;
    case VK_TAB: return XK_Tab;
    case VK_BACK: return XK_BackSpace;
    case VK_ESCAPE: return XK_Escape;
    case VK_SHIFT: return XK_Shift_L;
    case VK_CONTROL: return XK_Control_L;
    case VK_MENU: return XK_Alt_L;
    case VK_PAUSE: return XK_Pause;
    case VK_CAPITAL: return XK_Caps_Lock;
    case VK_PRIOR: return XK_Prior;
    case VK_NEXT: return XK_Next;
    case VK_END: return XK_End;
    case VK_HOME: return XK_Home;
    case VK_LEFT: return XK_Left;
    case VK_UP: return XK_Up;
    case VK_RIGHT: return XK_Right;
    case VK_DOWN: return XK_Down;
    case VK_SNAPSHOT: return XK_Print;
    case VK_INSERT: return XK_Insert;
    case VK_DELETE: return XK_Delete;
    case VK_HELP: return XK_Help;
    case VK_MULTIPLY: return XK_KP_Multiply;
    case VK_ADD: return XK_KP_Add;
    case VK_SUBTRACT: return XK_KP_Subtract;
    case VK_DIVIDE: return XK_KP_Divide;
    case VK_NUMLOCK: return XK_Num_Lock;
    case VK_SCROLL: return XK_Scroll_Lock;
    case VK_OEM_1: return XK_semicolon;
    case VK_OEM_PLUS: return XK_equal;
    case VK_OEM_COMMA: return XK_comma;
    case VK_OEM_MINUS: return XK_minus;
    case VK_OEM_PERIOD: return XK_period;
    case VK_OEM_2: return XK_slash;
    case VK_OEM_3: return XK_grave;
    case VK_OEM_4: return XK_bracketleft;
    case VK_OEM_5: return XK_backslash;
    case VK_OEM_6: return XK_bracketright;
    case VK_OEM_7: return XK_apostrophe;
    // Any key not listed gives NoSymbol, which makes FakeKey return false.
    default: return NoSymbol;
  }
}

}  // namespace

struct X11Display::Impl {
  std::mutex mutex;
  Display* display = nullptr;
  bool xtest = false;
  // All of these are 0 until Get interns them right after opening the display; no member runs
  // before that.
  Atom pidAtom = 0, activeAtom = 0, protocolsAtom = 0, takeFocusAtom = 0, wmCheckAtom = 0, wmStateAtom = 0;

  // Whether a window manager runs (it names its check window on the root).
  bool HasWindowManager() {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most one window id from the root. An EWMH window manager keeps
    // _NET_SUPPORTING_WM_CHECK there, so exactly one value means one runs.
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), wmCheckAtom, 0, 1, False, XA_WINDOW, &type,
                                    &format, &n, &after, &data) == Success &&
                 n == 1;
    if (data) XFree(data);
    return found;
  }

  pid_t PidOf(Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // Xlib returns format-32 property data as an array of long, so the value is read as unsigned
    // long, not as 32 bits. A missing property or one of another type leaves the pid at 0.
    if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && format == 32)
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
  }

  bool Mapped(Window w) {
    XWindowAttributes a;
    // XGetWindowAttributes returns 0 for a window that no longer exists. IsViewable requires the
    // window and all of its ancestors to be mapped.
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }
};

namespace {
// A window that vanished between listing and asking is no error worth stopping for.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }
// Set by the I/O error exit handler, possibly on another thread, and checked by Get and by every
// member before it touches the display.
std::atomic<bool> gDisplayLost{false};
// A display that goes away ends the backend's use of it, not the program.
void DisplayLost(Display*, void*) { gDisplayLost = true; }
}  // namespace

X11Display* X11Display::Get() {
  static std::mutex mutex;
  static X11Display* instance = nullptr;  // kept to the end: closing at exit could meet a gone server
  static bool tried = false;
  std::lock_guard<std::mutex> lock(mutex);
  // Only the first call tries to open the display. A missing or failing display is not retried, so
  // later calls return nullptr at once.
  if (!tried) {
    tried = true;
    const char* name = std::getenv("DISPLAY");
    if (name && *name) {
      // This must come before any other Xlib call for the connection to be usable from several
      // threads.
      XInitThreads();
      if (Display* d = XOpenDisplay(name)) {
        instance = new X11Display;
        instance->impl_->display = d;
        // The error handler is global to Xlib. A BadWindow error from a window that vanished
        // mid-call is dropped, and the call's own return value decides the result.
        XSetErrorHandler(IgnoreErrors);
        XSetIOErrorExitHandler(d, DisplayLost, nullptr);
        int ev, er, major, minor;
        instance->impl_->xtest = XTestQueryExtension(d, &ev, &er, &major, &minor);
        auto& i = *instance->impl_;
        i.pidAtom = XInternAtom(d, "_NET_WM_PID", False);
        i.activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        i.protocolsAtom = XInternAtom(d, "WM_PROTOCOLS", False);
        i.takeFocusAtom = XInternAtom(d, "WM_TAKE_FOCUS", False);
        i.wmCheckAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        i.wmStateAtom = XInternAtom(d, "WM_STATE", False);
      }
    }
  }
  // The flag is read on every call, so a display lost after opening turns each later Get into
  // nullptr while the instance stays allocated.
  return gDisplayLost ? nullptr : instance;
}

X11Display::X11Display() : impl_(std::make_unique<Impl>()) {}

X11Display::~X11Display() {
  if (impl_->display) XCloseDisplay(impl_->display);
}

pid_t X11Display::WindowPid(uint64_t window) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (gDisplayLost) return 0;
  // Window 0 is None in X, so it is answered without a round trip to the server.
  return window ? impl_->PidOf(static_cast<Window>(window)) : 0;
}

bool X11Display::IsMapped(uint64_t window) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (gDisplayLost) return false;
  return window && impl_->Mapped(static_cast<Window>(window));
}

bool X11Display::HasMappedWindowOf(pid_t pid) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (gDisplayLost) return false;
  Display* d = impl_->display;
  // Top-level windows, and one level below them (a window manager's frames hold the clients).
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  // With a window manager the root's direct children are its frames; without one they are the
  // clients themselves.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) {
    // An unmapped top-level window is skipped together with everything under it, since nothing
    // inside it can be viewable.
    if (!impl_->Mapped(children[i])) continue;
    if (impl_->PidOf(children[i]) == pid) {
      found = true;
      break;
    }
    Window r2, p2, *inner = nullptr;
    unsigned int m = 0;
    if (XQueryTree(d, children[i], &r2, &p2, &inner, &m)) {
      // Only the frame's direct children are checked, one level deep. Setting found also ends the
      // outer loop through its condition.
      for (unsigned int j = 0; j < m && !found; ++j) found = impl_->PidOf(inner[j]) == pid && impl_->Mapped(inner[j]);
      if (inner) XFree(inner);
    }
  }
  if (children) XFree(children);
  return found;
}

bool X11Display::Activate(uint64_t window) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (gDisplayLost) return false;
  Display* d = impl_->display;
  if (!window) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.format = 32;
  // HasWindowManager is asked on each call, so a window manager started or stopped later is
  // followed.
  if (impl_->HasWindowManager()) {
    // As a pager asks: the window manager raises and focuses it.
    e.xclient.message_type = impl_->activeAtom;
    // 2 is the EWMH source indication for a pager.
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    // EWMH requires this request to go to the root with both substructure masks, so that the
    // window manager receives it rather than the window.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    // Without a window manager Wine takes the focus itself when offered it.
    XRaiseWindow(d, static_cast<Window>(window));
    e.xclient.message_type = impl_->protocolsAtom;
    // WM_TAKE_FOCUS travels as a WM_PROTOCOLS client message sent straight to the window with no
    // event mask, as ICCCM describes.
    e.xclient.data.l[0] = static_cast<long>(impl_->takeFocusAtom);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &e);
  }
  // XSync waits until the server has processed the request, so a following WaitForFocus starts
  // polling only after that point.
  XSync(d, False);
  return true;
}

bool X11Display::WaitForFocus(uint64_t window, int timeoutMs) {
  // The deadline is fixed once. At least one check is made even when timeoutMs is 0 or negative.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (gDisplayLost) return false;
      Display* d = impl_->display;
      Window focus = 0;
      int revert = 0;
      // The focus may be None or PointerRoot. The walk below starts only for a real window id
      // above both, and it climbs at most eight parents.
      XGetInputFocus(d, &focus, &revert);
      // The focus may sit on a window inside it (Wine's client area).
      for (int depth = 0; focus > PointerRoot && depth < 8; ++depth) {
        if (focus == static_cast<Window>(window)) return true;
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        // Reaching a top-level window without a match ends the walk.
        if (parent == root) break;
        focus = parent;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The lock is released before sleeping, so other members can use the display while this one
    // polls every 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool X11Display::FakeKey(uint8_t vk, bool down) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (gDisplayLost) return false;
  if (!impl_->xtest) return false;
  KeySym sym = KeySymOf(vk);
  if (sym == NoSymbol) return false;
  KeyCode code = XKeysymToKeycode(impl_->display, sym);
  // A keycode of 0 means no key in the current keymap produces the symbol.
  if (code == 0) return false;
  XTestFakeKeyEvent(impl_->display, code, down ? True : False, CurrentTime);
  // Each event is flushed and acknowledged before returning, so the caller's pauses between keys
  // take effect in order.
  XSync(impl_->display, False);
  return true;
}

}  // namespace rp::platform
