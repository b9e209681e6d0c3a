#pragma once
// The desktop: top-level windows with a class, a title and an owning process and thread,
// posted messages, registered message ids and broadcasts, the foreground window.
//
// Every process that joins a desktop shares its state through files under
// $RALLYPOINT_RUNTIME_DIR/desktop (one desktop per runtime folder, so each test has its own):
//   windows      the window table, one line per window, in creation order (locked, replaced whole)
//   messages     registered message names and their ids
//   foreground   the handle of the foreground window
//   q-*.sock     one datagram socket per message queue; posted messages travel through them
//   idle-*       markers of processes that have entered their message loop
// Windows of a process that has died (or is a zombie) vanish from every query at once.
// With the Wine backend in use (wine_desktop.h) the windows of programs under Wine are part of the
// desktop too: listed after ours, and every query, message and state change reaches them.
//
// Receiving: a Desktop object owns one message queue. A reader thread moves arriving messages into
// an in-memory queue, so posting never blocks and nothing is lost while the program is busy.
// Headless programs pump it with WaitMessage/PeekMessage; a Qt program watches QueueFd() with a
// QSocketNotifier and drains it with PeekMessage.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp::platform {

using HWND = uint32_t;  // 32-bit window handle; 0 is no window

inline constexpr HWND kHwndBroadcast = 0xFFFF;  // hwnd of a message that came by Broadcast

// Message ids with the values Windows gives them.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_SYSCHAR = 0x0106;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;
// Ids handed out by RegisterWindowMessage lie in 0xC000..0xFFFF.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// ShowWindow commands (the SW_ values).
enum class ShowCommand : int { Hide = 0, ShowNormal = 1, ShowMinimized = 2, Show = 5, Minimize = 6, Restore = 9 };

struct Message {
  HWND hwnd = 0;          // target window; 0 for a thread message, kHwndBroadcast for a broadcast
  uint32_t message = 0;
  uint32_t wParam = 0;
  int32_t lParam = 0;
  uint32_t time = 0;      // GetTickCount of the sender when posted
  int32_t senderPid = 0;
  int32_t threadId = 0;   // target thread of a thread message, else the window's thread
};

struct WindowInfo {
  HWND handle = 0;
  std::string className;
  std::string title;
  pid_t pid = 0;
  pid_t threadId = 0;     // the thread that created the window (Linux thread id)
  bool visible = true;
  bool minimised = false;
};

class DesktopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Desktop {
 public:
  // Joins the desktop in `folder` (default: RuntimeDir() + "/desktop"). Cheap; the message queue
  // and its reader thread start with the first window or the first call that needs them.
  explicit Desktop(const std::string& folder = {});
  // Destroys this object's windows and closes its queue.
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The process-wide desktop on the default folder, made on first use.
  static Desktop& Default();

  const std::string& Folder() const { return folder_; }

  // --- Windows owned by this object -------------------------------------------------------------
  // Creates a top-level window owned by the calling thread; visible windows become the foreground
  // window, as a newly started program's main window does. Messages to it arrive in this queue.
  HWND CreateWindow(const std::string& className, const std::string& title, bool visible = true);
  // Only the owning Desktop object may destroy or retitle its windows; false otherwise.
  bool DestroyWindow(HWND hwnd);
  bool SetWindowText(HWND hwnd, const std::string& title);

  // --- Queries (any window of the desktop) ------------------------------------------------------
  // Top-level windows of living processes, in creation order.
  std::vector<WindowInfo> EnumWindows() const;
  std::optional<WindowInfo> GetWindowInfo(HWND hwnd) const;
  bool IsWindow(HWND hwnd) const { return GetWindowInfo(hwnd).has_value(); }
  // Empty class or title matches any; non-empty ones must be equal (case-insensitive, as Windows).
  HWND FindWindow(const std::string& className, const std::string& title) const;
  std::string GetWindowText(HWND hwnd) const;     // empty for no window
  std::string GetClassName(HWND hwnd) const;      // empty for no window
  pid_t GetWindowProcessId(HWND hwnd) const;      // 0 for no window
  pid_t GetWindowThreadId(HWND hwnd) const;       // 0 for no window
  bool IsWindowVisible(HWND hwnd) const;
  bool IsIconic(HWND hwnd) const;

  // --- State changes ----------------------------------------------------------------------------
  // Show, hide, minimise, restore: false when hwnd is no window.
  bool ShowWindow(HWND hwnd, ShowCommand cmd);
  // The foreground window, 0 when there is none (or it has vanished).
  HWND GetForegroundWindow() const;
  bool SetForegroundWindow(HWND hwnd);

  // --- Messages ---------------------------------------------------------------------------------
  // Queues a message for a window; false when hwnd is no window or its queue is gone.
  bool PostMessage(HWND hwnd, uint32_t message, uint32_t wParam, int32_t lParam) const;
  // Queues a message for the queue of the process that owns thread `threadId` (hwnd 0).
  bool PostThreadMessage(pid_t threadId, uint32_t message, uint32_t wParam, int32_t lParam) const;
  // The same name (compared without case) gives the same id in every process of the desktop;
  // ids start at 0xC000. Throws DesktopError when the name is empty or the ids are used up.
  uint32_t RegisterWindowMessage(const std::string& name);
  // Posts the message to every message queue of the desktop (hwnd kHwndBroadcast), skipping the
  // calling process when skipSelf is set. Returns the number of queues reached.
  int Broadcast(uint32_t message, uint32_t wParam, int32_t lParam, bool skipSelf = true) const;

  // --- This object's message queue --------------------------------------------------------------
  // A descriptor that is readable while messages are waiting (an eventfd): for poll or a
  // QSocketNotifier. Starts the queue.
  int QueueFd();
  // Takes the next message, if any; never blocks.
  std::optional<Message> PeekMessage();
  // Waits up to timeoutMs (negative: forever) for the next message.
  std::optional<Message> WaitMessage(int timeoutMs = -1);
  // Puts WM_QUIT (wParam = exitCode) into this queue.
  void PostQuitMessage(int exitCode);
  // Declares this process idle for input (WaitForInputIdle returns). Peek/WaitMessage do this by
  // themselves when they find the queue empty; a Qt program calls it once its event loop runs.
  void MarkInputIdle();

  // True when the process has marked itself idle for input on this desktop (a program under Wine:
  // when its window is on the X display).
  bool IsProcessInputIdle(pid_t pid) const;

  // Puts a message into this object's own queue (broadcasts that arrive from Wine).
  void DeliverLocal(const Message& message);

 private:
  struct Queue;
  Queue& EnsureQueue();
  void RemoveLeftovers() const;

  std::string folder_;
  std::unique_ptr<Queue> queue_;
};

// Process identity that survives pid reuse: the start time from /proc/PID/stat (0 when the
// process does not exist or is a zombie).
uint64_t ProcessStartTime(pid_t pid);
// True when the process exists and is not a zombie.
bool IsProcessAlive(pid_t pid);

}  // namespace rp::platform
