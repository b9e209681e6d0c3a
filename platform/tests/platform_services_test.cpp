// Processes, libraries, folder watching and the shell hand-off, through real processes and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_io.h"
#include "platform/folder_watch.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/testing/test_support.h"

using namespace rp::platform;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string AwaitFile(const std::string& path) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    text = ReadAll(path);
    if (!text.empty() && text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFileAtomic(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

}  // namespace

TEST(CommandLine, SplitsWithWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"(zarn2.exe /S /NOSKINS)", {"zarn2.exe", "/S", "/NOSKINS"}},
      {R"("/games/Storm Line/zarn2.exe"  /S)", {"/games/Storm Line/zarn2.exe", "/S"}},
      {R"(a\\"b c" d)", {R"(a\b c)", "d"}},
      {R"(say \"hi\")", {"say", R"("hi")"}},
      {R"("" x)", {"", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Processes, RunsInTheWorkingFolderAndReportsTheExitCode) {
  std::string dir = rp::testing::ScratchDir("proc-cwd");
  Process p = Process::Start("/bin/sh -c \"pwd > where.txt; exit 7\"", dir);
  ASSERT_EQ(p.Wait(10000), WaitResult::Ready);
  EXPECT_EQ(p.ExitCode(), 7u);
  EXPECT_EQ(ReadAll(dir + "/where.txt"), dir + "\n");

  Process sleeper = Process::Start(std::vector<std::string>{"/bin/sleep", "30"});
  EXPECT_EQ(sleeper.ExitCode(), kStillActive);
  EXPECT_EQ(sleeper.Wait(0), WaitResult::Timeout);
  EXPECT_TRUE(sleeper.Terminate(42));
  EXPECT_EQ(sleeper.ExitCode(), 42u);

  try {
    Process::Start("/no/such/program");
    FAIL() << "started a missing program";
  } catch (const ProcessError& e) {
    EXPECT_EQ(e.Code(), ENOENT);
    EXPECT_EQ(std::string(e.what()).rfind("Unable to execute: 2", 0), 0u) << e.what();
  }
}

TEST(Processes, NonNativeExeRunsThroughTheGameLauncher) {
  std::string dir = rp::testing::ScratchDir("proc-launcher");
  WriteFileAtomic(dir + "/game.exe", "MZ not a native program");
  WriteScript(dir + "/launcher.sh", "echo \"$@\" > \"" + dir + "/launched.txt\"\n");
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.OpenKey("Software\\Rallypoint", true));
  reg.WriteString("GameLauncher", dir + "/launcher.sh --flag");

  EXPECT_EQ(ResolveCommandLine({dir + "/game.exe", "/S"}),
            (std::vector<std::string>{dir + "/launcher.sh", "--flag", dir + "/game.exe", "/S"}));
  Process p = Process::Start("\"" + dir + "/game.exe\" /S /NOSKINS", dir);
  ASSERT_EQ(p.Wait(10000), WaitResult::Ready);
  EXPECT_EQ(ReadAll(dir + "/launched.txt"), "--flag " + dir + "/game.exe /S /NOSKINS\n");

  // A native program named .exe runs as it is.
  WriteScript(dir + "/native.exe", "exit 0\n");
  EXPECT_EQ(ResolveCommandLine({dir + "/native.exe"}), std::vector<std::string>{dir + "/native.exe"});
}

TEST(Libraries, MapsSuiteNamesAndLoadsExports) {
  struct Case {
    const char* in;
    const char* out;
  } names[] = {{"linkwire.dll", "linkwire.so"}, {"CMPRSS01.DLL", "CMPRSS01.so"}, {"kmx*.dll", "kmx*.so"},
               {"/opt/rp/padTool.dll", "/opt/rp/padTool.so"}, {"corewire", "corewire.so"},
               {"libz.so.1", "libz.so.1"}, {"dir.d/name", "dir.d/name.so"}};
  for (const auto& n : names) EXPECT_EQ(LibraryFileName(n.in), n.out) << n.in;

  Library lib(rp::testing::BinDir() + "/rp_test_plugin.dll");
  auto answer = lib.Find<int (*)(int)>("rp_test_plugin_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(20), 41);
  EXPECT_EQ(lib.FindSymbol("OpxInit20"), nullptr);
  try {
    lib.RequireSymbol("OpxInit20");
    FAIL() << "found a missing export";
  } catch (const LibraryError& e) {
    EXPECT_NE(std::string(e.what()).find("OpxInit20"), std::string::npos);
  }
  lib.Unload();
  EXPECT_FALSE(lib.Loaded());

  try {
    Library missing(rp::testing::BinDir() + "/no_such_library.dll");
    FAIL() << "loaded a missing library";
  } catch (const LibraryError& e) {
    // The system's own message follows the path.
    EXPECT_NE(std::string(e.what()).find("no_such_library.so: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
}

TEST(FolderWatching, SeesNewAndChangedFilesAndTimesOutQuietly) {
  std::string dir = rp::testing::ScratchDir("watch");
  rp::platform::MakeDirs(dir + "/sub");
  FolderWatch watch(dir);
  EXPECT_EQ(watch.Wait(50), FolderChange::TimedOut);

  WriteFileAtomic(dir + "/scores.txt", "first");
  EXPECT_EQ(watch.Wait(10000), FolderChange::Changed);
  EXPECT_EQ(watch.Wait(50), FolderChange::TimedOut);  // that change was taken whole

  {
    std::ofstream append(dir + "/scores.txt", std::ios::app);
    append << " more";
  }
  EXPECT_EQ(watch.Wait(10000), FolderChange::Changed);

  WriteFileAtomic(dir + "/sub/deeper.txt", "not watched");
  EXPECT_EQ(watch.Wait(50), FolderChange::TimedOut);

  std::thread stopper([&] { watch.Stop(); });
  EXPECT_EQ(watch.Wait(-1), FolderChange::Stopped);
  stopper.join();
  EXPECT_EQ(watch.Wait(10000), FolderChange::Stopped);

  EXPECT_THROW(FolderWatch(dir + "/missing"), FolderWatchError);
}

TEST(Shell, OpenHandsTheTargetToTheConfiguredOpener) {
  std::string dir = rp::testing::ScratchDir("shell");
  WriteScript(dir + "/opener.sh", "printf '%s\\n' \"$1\" > \"" + dir + "/opened.txt\"\n");
  ::setenv("RALLYPOINT_OPEN", (dir + "/opener.sh").c_str(), 1);
  // One argument, whatever it holds: nothing is parsed by a shell.
  ASSERT_TRUE(ShellOpen("http://example.invalid/a b;echo x"));
  EXPECT_EQ(AwaitFile(dir + "/opened.txt"), "http://example.invalid/a b;echo x\n");
  ::setenv("RALLYPOINT_OPEN", (dir + "/missing-opener").c_str(), 1);
  EXPECT_FALSE(ShellOpen("x"));
  ::unsetenv("RALLYPOINT_OPEN");
}
