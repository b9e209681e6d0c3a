// The desktop, typing, process memory and input-idle waits, driven across real processes: the
// helper program owns a window, maps memory at a fixed address and logs what it receives.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/process_memory.h"
#include "platform/sendkeys.h"
#include "platform/testing/test_support.h"

using namespace rp::platform;

namespace {

constexpr uint64_t kBlock = 0x00AB0000;  // a fixed low address, as the games' tables use

// A log the helper has not created yet reads as empty, which AwaitLog simply treats as not matched
// yet.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (at most 10 s) until the log holds `needle`; returns the log.
std::string AwaitLog(const std::string& path, const std::string& needle) {
  // On timeout the last text read is still returned, so the caller's find fails and the log shows
  // in the failure message.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    text = ReadAll(path);
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// The characters the helper translated from the key messages it got.
std::string TypedText(const std::string& log) {
  // Only "char " lines count; each carries one byte in hex, so "char 2c" adds byte 0x2c.
  std::istringstream in(log);
  std::string line, text;
  while (std::getline(in, line))
    if (line.rfind("char ", 0) == 0) text += static_cast<char>(std::stoi(line.substr(5), nullptr, 16));
  return text;
}

// Lowercase hex without 0x or padding, the same form the helper writes with %llx, so expected log
// lines match exactly.
std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

struct Helper {
  Process process;
  std::string log;
  Helper() = default;
  Helper(Helper&&) = default;
  // Ends a helper still running when a test returns early, so a failed assertion leaves no process
  // behind.
  ~Helper() {
    if (process.Valid()) process.Terminate(0);
  }
};

Helper StartHelper(const std::string& name, std::vector<std::string> extra = {}) {
  Helper h;
  // Static, so every helper of the test binary logs into one scratch folder, each under its own
  // name.
  static const std::string folder = rp::testing::ScratchDir("desk");
  h.log = folder + "/" + name + ".log";
  std::vector<std::string> args = {rp::testing::BinDir() + "/rp_desk_helper", "--out", h.log};
  args.insert(args.end(), extra.begin(), extra.end());
  h.process = Process::Start(args);
  return h;
}

}  // namespace

TEST(DesktopProcesses, FindsTypesIntoAndLosesTheHelperWindow) {
  Desktop desktop;
  Helper h = StartHelper("one", {"--class", "RPTESTCLASS", "--title", "Helper One"});
  // The helper creates its window before entering its message loop, so once the input-idle wait
  // reports Ready, FindWindow can see it.
  ASSERT_EQ(h.process.WaitForInputIdle(10000), WaitResult::Ready);

  HWND hwnd = desktop.FindWindow("rptestclass", "HELPER ONE");  // compared without case
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(desktop.GetWindowProcessId(hwnd), h.process.Id());
  EXPECT_EQ(desktop.GetWindowThreadId(hwnd), h.process.MainThreadId());
  EXPECT_EQ(desktop.GetWindowText(hwnd), "Helper One");
  EXPECT_EQ(desktop.GetForegroundWindow(), hwnd);  // a new visible window comes to the front

  // {+} types a literal plus and {enter} a carriage return, as the expected text shows.
  SendKeys(desktop, "Hello, World! {+}Shift_Chars?{enter}");
  // Hex drops leading zeros, so the carriage return is logged as "char d"; being the last key, it
  // means all typing arrived.
  std::string log = AwaitLog(h.log, "char d\n");
  EXPECT_EQ(TypedText(log), "Hello, World! +Shift_Chars?\r");

  // Direct typing: Shift goes down before the character and up after it, with real lParam bits.
  ASSERT_TRUE(TypeText(desktop, hwnd, "Q", TypingDelays{0, 0, 0}));
  // The key messages and the char line must appear as one contiguous block, which checks their
  // order and that nothing came between them.
  const std::string shifted = "msg 100 10 2a0001 " + Hex(hwnd) + "\n"
                              "msg 100 51 100001 " + Hex(hwnd) + "\nchar 51\n"
                              "msg 101 51 c0100001 " + Hex(hwnd) + "\n"
                              "msg 101 10 c02a0001 " + Hex(hwnd) + "\n";
  log = AwaitLog(h.log, shifted);
  EXPECT_NE(log.find(shifted), std::string::npos)
      << log;

  // The window must be gone immediately afterwards, with no polling, and exit code 1 is checked
  // below.
  ASSERT_TRUE(h.process.Terminate(1));
  EXPECT_FALSE(desktop.IsWindow(hwnd));
  EXPECT_EQ(desktop.FindWindow("RPTESTCLASS", ""), 0u);
  EXPECT_FALSE(desktop.PostMessage(hwnd, WM_NULL, 0, 0));
  EXPECT_EQ(h.process.ExitCode(), 1u);
}

// kill bypasses Process, so the child stays unreaped until Wait at the end; its window must still
// vanish from IsWindow and EnumWindows, polled for up to 10 s.
TEST(DesktopProcesses, WindowOfAKilledButUnreapedProcessVanishes) {
  Desktop desktop;
  Helper h = StartHelper("zombie", {"--title", "Zombie"});
  ASSERT_EQ(h.process.WaitForInputIdle(10000), WaitResult::Ready);
  HWND hwnd = desktop.FindWindow("", "Zombie");
  ASSERT_NE(hwnd, 0u);
  ASSERT_EQ(::kill(h.process.Id(), SIGKILL), 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (desktop.IsWindow(hwnd) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(desktop.IsWindow(hwnd));
  for (const auto& w : desktop.EnumWindows()) EXPECT_NE(w.handle, hwnd);
  EXPECT_EQ(h.process.Wait(10000), WaitResult::Ready);
}

TEST(DesktopProcesses, ReadsAndWritesTheHelpersMemory) {
  Desktop desktop;
  // Hex gives "ab0000"; the helper parses with strtoull base 0, which without the 0x prefix would
  // read no digits and get 0.
  Helper h = StartHelper("memory", {"--title", "Memory", "--map", Hex(kBlock).insert(0, "0x") + ":4096", "--text",
                                    "HELPER-MEMORY"});
  ASSERT_EQ(h.process.WaitForInputIdle(10000), WaitResult::Ready);
  ProcessMemory mem(h.process.Id());

  EXPECT_NE(mem.ModuleBase("RP_DESK_HELPER"), 0u);  // module names compare without case
  EXPECT_EQ(mem.ModuleBase("no-such-module.so"), 0u);
  // 13 is the length of HELPER-MEMORY, which the helper copied into the block.
  EXPECT_EQ(mem.ReadBytes(kBlock, 13), "HELPER-MEMORY");

  const char changed[] = "WRITTEN";
  // sizeof includes the terminating zero, so the helper's strnlen stops after WRITTEN; without it
  // the leftover bytes would make the block read WRITTENMEMORY.
  mem.Write(kBlock, changed, sizeof changed);
  EXPECT_EQ(mem.ReadBytes(kBlock, sizeof changed), std::string(changed, sizeof changed));
  // WM_USER+1 makes the helper log the block's text as a mem line.
  ASSERT_TRUE(desktop.PostMessage(desktop.FindWindow("", "Memory"), WM_USER + 1, 0, 0));
  EXPECT_NE(AwaitLog(h.log, "mem WRITTEN\n").find("mem WRITTEN\n"), std::string::npos);

  try {
    mem.ReadBytes(0x1000, 4);  // never mapped
    FAIL() << "read of an unmapped address succeeded";
  } catch (const ProcessMemoryError& e) {
    EXPECT_EQ(e.Step(), "ReadProcessMemory");
    EXPECT_FALSE(e.SystemMessage().empty());
  }

  // The id is saved because the process is ended before the second open is tried.
  pid_t pid = h.process.Id();
  h.process.Terminate(0);
  try {
    ProcessMemory gone(pid);
    FAIL() << "opened a process that ended";
  } catch (const ProcessMemoryError& e) {
    EXPECT_EQ(e.Step(), "OpenProcess");
  }
}

// Both helpers register the name in a different case from this process, so the shared id relies on
// registration ignoring case.
TEST(DesktopProcesses, BroadcastReachesEveryHelper) {
  Desktop desktop;
  Helper a = StartHelper("bca", {"--title", "A", "--register", "Rallypoint_Test_Cycle"});
  Helper b = StartHelper("bcb", {"--title", "B", "--register", "Rallypoint_Test_Cycle"});
  ASSERT_EQ(a.process.WaitForInputIdle(10000), WaitResult::Ready);
  ASSERT_EQ(b.process.WaitForInputIdle(10000), WaitResult::Ready);

  uint32_t id = desktop.RegisterWindowMessage("RALLYPOINT_TEST_CYCLE");
  EXPECT_GE(id, kFirstRegisteredMessage);
  // The expected count 2 is the two helper windows; this process creates no window in this test.
  EXPECT_EQ(desktop.Broadcast(id, 1, 4242), 2);
  // The identical line is expected in both logs, so a broadcast carries the same window field to
  // every receiver rather than each receiver's own handle.
  std::string expect = "msg " + Hex(id) + " 1 " + Hex(4242) + " ffff\n";
  EXPECT_NE(AwaitLog(a.log, expect).find(expect), std::string::npos);
  EXPECT_NE(AwaitLog(b.log, expect).find(expect), std::string::npos);
}

TEST(DesktopProcesses, InputIdleWaitsForTheMessageLoop) {
  // --idle-delay sleeps 2000 ms between creating the window and entering the loop, so a 100 ms
  // wait must time out while a 10 s wait succeeds.
  Helper slow = StartHelper("slow", {"--title", "Slow", "--idle-delay", "2000"});
  EXPECT_EQ(slow.process.WaitForInputIdle(100), WaitResult::Timeout);
  EXPECT_EQ(slow.process.WaitForInputIdle(10000), WaitResult::Ready);

  // A program that ends without a message loop fails the wait instead of hanging.
  Process quick = Process::Start(std::vector<std::string>{"/bin/sh", "-c", "exit 3"});
  // The shell never runs a message loop; its exit status 3 is checked after Wait reaps it.
  EXPECT_EQ(quick.WaitForInputIdle(10000), WaitResult::Failed);
  EXPECT_EQ(quick.Wait(10000), WaitResult::Ready);
  EXPECT_EQ(quick.ExitCode(), 3u);
}

// Windows of this process: states, order, messages through the queue and its descriptor.
TEST(DesktopLocal, WindowStatesOrderAndQueue) {
  Desktop desktop;
  HWND first = desktop.CreateWindow("LocalClass", "First");
  // The false argument creates the window hidden.
  HWND second = desktop.CreateWindow("LocalClass", "Second", false);
  auto all = desktop.EnumWindows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].handle, first);
  EXPECT_EQ(all[1].handle, second);
  EXPECT_EQ(desktop.GetForegroundWindow(), first);  // the hidden one did not take the front

  EXPECT_FALSE(desktop.IsWindowVisible(second));
  EXPECT_TRUE(desktop.ShowWindow(first, ShowCommand::Minimize));
  EXPECT_TRUE(desktop.IsIconic(first));
  EXPECT_TRUE(desktop.ShowWindow(first, ShowCommand::Restore));
  EXPECT_FALSE(desktop.IsIconic(first));
  EXPECT_TRUE(desktop.SetForegroundWindow(second));
  EXPECT_EQ(desktop.GetForegroundWindow(), second);
  EXPECT_TRUE(desktop.SetWindowText(second, "Tab\there"));
  EXPECT_EQ(desktop.GetWindowText(second), "Tab\there");

  EXPECT_FALSE(desktop.PeekMessage().has_value());
  // A negative lParam checks that the signed value survives the queue.
  ASSERT_TRUE(desktop.PostMessage(second, WM_USER + 5, 7, -9));
  // The queue descriptor turns readable while a message is pending, so an outside event loop can
  // wait on it.
  pollfd p{desktop.QueueFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  auto m = desktop.PeekMessage();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->hwnd, second);
  EXPECT_EQ(m->message, WM_USER + 5);
  EXPECT_EQ(m->wParam, 7u);
  EXPECT_EQ(m->lParam, -9);
  EXPECT_EQ(m->senderPid, ::getpid());
  // The peek above took the only message, so a zero timeout returns empty at once.
  EXPECT_FALSE(desktop.WaitMessage(0).has_value());

  // A thread message reaches the queue of the thread's windows, with no window.
  ASSERT_TRUE(desktop.PostThreadMessage(desktop.GetWindowThreadId(second), WM_QUIT, 3, 0));
  m = desktop.WaitMessage(10000);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->hwnd, 0u);
  EXPECT_EQ(m->message, WM_QUIT);
  EXPECT_EQ(m->wParam, 3u);
  EXPECT_FALSE(desktop.PostThreadMessage(1, WM_QUIT, 0, 0));  // a thread without windows

  // Another Desktop object is another queue: it may not destroy windows it does not own.
  Desktop other;
  EXPECT_FALSE(other.DestroyWindow(first));
  // Registration ignores case and is shared across Desktop objects, while different names get
  // different ids.
  EXPECT_EQ(other.RegisterWindowMessage("Shared Name"), desktop.RegisterWindowMessage("shared name"));
  EXPECT_NE(other.RegisterWindowMessage("Another"), desktop.RegisterWindowMessage("Shared Name"));
  EXPECT_TRUE(desktop.DestroyWindow(first));
  EXPECT_FALSE(desktop.IsWindow(first));
  // Destroying the foreground window moves the front to the remaining one.
  EXPECT_EQ(desktop.GetForegroundWindow(), second);
}

// Checks the hint for each Yama ptrace_scope value: none for 0 and 1, none for 2 with the
// privilege, the capability named for 2 without it, and the scope named for 3 even with it.
TEST(ProcessMemoryHint, SaysWhenTheKernelForbidsReadingOtherProcesses) {
  std::string dir = rp::testing::ScratchDir("ptrace_scope");
  struct Case {
    std::string scope;
    int privileged;
    std::string needle;  // empty: no hint
  } cases[] = {
      {"0\n", 0, ""}, {"1\n", 0, ""}, {"2\n", 1, ""}, {"2\n", 0, "CAP_SYS_PTRACE"}, {"3\n", 1, "ptrace_scope = 3"},
  };
  for (const auto& c : cases) {
    // The value is written with a trailing newline, as the kernel's file has it.
    rp::platform::WriteFileAtomic(dir + "/scope", c.scope);
    std::string hint = rp::platform::OtherProcessMemoryHint(dir + "/scope", c.privileged);
    if (c.needle.empty()) {
      EXPECT_EQ(hint, "") << c.scope;
    } else {
      EXPECT_NE(hint.find(c.needle), std::string::npos) << hint;
    }
  }
  // Without Yama only the ordinary same-user rule applies.
  EXPECT_EQ(rp::platform::OtherProcessMemoryHint(dir + "/missing", 0), "");
}
