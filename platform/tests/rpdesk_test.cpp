// The rpdesk tool against a window it owns itself in a second process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/testing/test_support.h"

using namespace rp::platform;

namespace {

struct Result {
  int code;
  std::string out;
};

Result Rpdesk(const std::string& args) {
  std::string cmd = "'" + rp::testing::BinDir() + "/rpdesk' " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  Result r{-1, {}};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string AwaitFile(const std::string& path, const std::string& needle) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

}  // namespace

TEST(Rpdesk, ListsFindsTypesAndCloses) {
  EXPECT_EQ(Rpdesk("--help").code, 0);
  EXPECT_EQ(Rpdesk("no-such-command").code, 2);

  std::string out = rp::testing::ScratchDir("rpdesk") + "/window.txt";
  Process window = Process::Start(std::vector<std::string>{
      "/bin/sh", "-c", "exec '" + rp::testing::BinDir() + "/rpdesk' window DeskClass 'Desk Window' > '" + out + "'"});
  struct Guard {
    Process& p;
    ~Guard() {
      if (p.Running()) p.Terminate(0);
    }
  } guard{window};
  ASSERT_EQ(window.WaitForInputIdle(10000), WaitResult::Ready);

  Result found = Rpdesk("find --class deskclass --title 'desk window'");
  ASSERT_EQ(found.code, 0) << found.out;
  std::string hwnd = "0x" + found.out.substr(0, found.out.find('\n'));
  EXPECT_NE(Rpdesk("list").out.find("DeskClass \"Desk Window\""), std::string::npos);
  EXPECT_EQ(Rpdesk("find --title Nobody").code, 1);

  ASSERT_EQ(Rpdesk("send-keys 'Hi{enter}'").code, 0);
  std::string log = AwaitFile(out, "char 0D");
  EXPECT_NE(log.find("char 48\n"), std::string::npos) << log;
  EXPECT_NE(log.find("char 69\n"), std::string::npos) << log;
  EXPECT_EQ(Rpdesk("send-keys '{nosuchkey}'").code, 2);

  EXPECT_EQ(Rpdesk("broadcast Rpdesk_Test 1 2").out, "1\n");
  ASSERT_EQ(Rpdesk("post " + hwnd + " 0x10").code, 0);  // WM_CLOSE
  ASSERT_EQ(window.Wait(10000), WaitResult::Ready);
  EXPECT_EQ(window.ExitCode(), 0u);
  EXPECT_EQ(Rpdesk("post " + hwnd + " 0x10").code, 1);
}
