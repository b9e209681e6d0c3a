#pragma once
// The world of a `wine` test program: one X display (Xvfb) and one Wine prefix, made once for the
// whole program and shared by its cases (the program is one CTest test, see rp_add_gtest).
//
//   static auto* const kWorld = rp::testing::WineWorld::Register();   // at file scope
//   TEST(...) { ... kWorld->Display() ... }
//
// With Wine or Xvfb missing every case fails with a message that says so: install-deps installs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wine_prefix.h"

namespace rp::testing {

class WineWorld : public ::testing::Environment {
 public:
  // One world per program, however many files of it ask.
  static WineWorld* Register() {
    static WineWorld* world = [] {
      auto* w = new WineWorld;
      ::testing::AddGlobalTestEnvironment(w);  // gtest owns it
      return w;
    }();
    return world;
  }

  void SetUp() override {
    if (!platform::WineInstalled()) {
      problem_ = "Wine is not installed: the wine tests need wine and wine32:i386 (scripts/install-deps)";
      GTEST_FAIL() << problem_;
    }
    StartDisplay();
    if (!problem_.empty()) GTEST_FAIL() << problem_;
    prefix_ = platform::WinePrefix();
    // The Wine desktop helper of this build, for the test program itself (the suite's programs
    // find it beside themselves).
    const char* bin = std::getenv("RALLYPOINT_BIN");
    std::string helper = std::string(bin ? bin : ".") +
                         (platform::WineArch(prefix_) == "win64" ? "/rpwinehelper64.exe" : "/rpwinehelper.exe");
    ::setenv("RALLYPOINT_WINE_HELPER", helper.c_str(), 0);
    if (!platform::Runs32BitPrograms()) {
      std::fprintf(stderr, "Note: this machine cannot run 32-bit programs (no 32-bit emulation in its kernel): "
                           "the wine tests run the 64-bit Windows build in a 64-bit prefix.\n");
    }
    try {
      platform::EnsureWinePrefix(prefix_);
    } catch (const std::exception& e) {
      problem_ = e.what();
      GTEST_FAIL() << problem_;
    }
  }

  void TearDown() override {
    if (!prefix_.empty()) {
      // Ends every program still running in the prefix, and its wineserver.
      platform::Process kill = platform::Process::Start({"wineserver", "-k"}, {}, platform::WineEnvironment(prefix_));
      kill.Wait(20000);
    }
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  // Empty when the world is up, else why not (each case asserts on it).
  const std::string& Problem() const { return problem_; }
  const std::string& Display() const { return display_; }
  const std::string& Prefix() const { return prefix_; }

  // The Windows build whose programs run in this prefix: the 32-bit one (RALLYPOINT_WINDOWS_BIN)
  // where this machine runs 32-bit programs, else the 64-bit one (RALLYPOINT_WINDOWS_BIN64).
  static std::string WindowsBin() {
    bool wide = platform::WineArch(platform::WinePrefix()) == "win64";
    const char* b = std::getenv(wide ? "RALLYPOINT_WINDOWS_BIN64" : "RALLYPOINT_WINDOWS_BIN");
    return b ? std::string(b) : std::string(".");
  }

  // The path of a Windows output; fails the case with a clear message when it was not built.
  static std::string WindowsFile(const std::string& name) {
    std::string path = WindowsBin() + "/" + name;
    if (!platform::FileExists(path)) {
      ADD_FAILURE() << path << " was not built: the Windows build needs i686-w64-mingw32-g++ "
                    << "(gcc-mingw-w64-i686, g++-mingw-w64-i686 from scripts/install-deps)";
    }
    return path;
  }

 private:
  // Xvfb picks a free display number itself and writes it to a pipe.
  void StartDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) {
      problem_ = "pipe failed";
      return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setpgid(0, 0);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      problem_ = "fork failed";
      return;
    }
    xvfb_ = pid;
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      problem_ = "Xvfb did not start (scripts/install-deps installs xvfb)";
      return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  std::string problem_;
  std::string display_;
  std::string prefix_;
  pid_t xvfb_ = -1;
};

}  // namespace rp::testing
