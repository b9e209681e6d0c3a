// corewire.dll under Wine against corewire.so here: the Windows stand-in (corewire_driver.exe with
// corewire.dll beside it) hosts a session that the native one joins, and the reverse, with game
// data both ways; a Linux reader finds the Wine game's state block at its fixed offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "corewire/tests/driver_process.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "platform/testing/wine_world.h"
#include "platform/wine_prefix.h"

namespace rp::corewire {
namespace {

static auto* const kWorld = rp::testing::WineWorld::Register();

using testing::DriverProcess;

std::string OnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(at, end - at) + "/" + program;
    if (platform::FileExists(candidate)) return candidate;
    at = end + 1;
  }
  return program;
}

// corewire_driver.exe in the suite's prefix, started the way the game launcher starts a game.
std::unique_ptr<DriverProcess> WindowsDriver(const std::string& dir) {
  std::map<std::string, std::string> env;
  for (const auto& [k, v] : platform::WineEnvironment(kWorld->Prefix())) env[k] = v;
  const std::string exe = rp::testing::WineWorld::WindowsFile("corewire_driver.exe");
  return std::make_unique<DriverProcess>(dir, env, OnPath(platform::DefaultWineLauncher()),
                                         std::vector<std::string>{exe});
}

std::string Peek(int pid) {
  std::string out;
  std::string cmd = rp::testing::BinDir() + "/corewire_peek " + std::to_string(pid);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char b[512];
  while (fgets(b, sizeof b, p)) out += b;
  pclose(p);
  return out;
}

bool Browse(DriverProcess& c, int port, const std::string& name) {
  EXPECT_EQ(c.Rc("init", 60000), 0);
  EXPECT_EQ(c.Rc("ports 0 " + std::to_string(port)), 0);
  EXPECT_EQ(c.Rc("net 127.0.0.1"), 0);
  EXPECT_EQ(c.Rc("browse APP1"), 0);
  for (int i = 0; i < 500; ++i) {
    if (c.Value("sessions").find(" " + name + ":") != std::string::npos) return c.Rc("stopbrowse") == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int HostOn(DriverProcess& h, const std::string& name) {
  EXPECT_EQ(h.Rc("init", 60000), 0);  // the first answer of a Windows program waits for Wine's start
  EXPECT_EQ(h.Rc("ports 0 0"), 0);
  EXPECT_EQ(h.Rc("net"), 0);
  EXPECT_EQ(h.Rc("host " + name + " 4 secret APP1 I-" + name), 0);
  EXPECT_EQ(h.Value("create Boss 1"), "65536");
  return std::stoi(h.Value("recvport"));
}

// The same session life from either side: join with the password, a player, game data both ways,
// the player leaves.
void PlayOneSession(DriverProcess& host, DriverProcess& client, int port) {
  ASSERT_TRUE(Browse(client, port, "Alpha"));
  EXPECT_NE(client.Value("sessions").find("Alpha:1/4:8:nopw"), std::string::npos);
  EXPECT_EQ(client.Rc("join Alpha wrong"), 15);
  EXPECT_EQ(client.Rc("join Alpha secret"), 0);
  EXPECT_EQ(client.Value("serverid"), "65536");
  EXPECT_EQ(client.Cmd("create Joe 0 extra-bytes"), "rc 0 65537");
  EXPECT_EQ(host.Cmd("recv 10000"), "rc 0 notice 1050 65537");
  EXPECT_EQ(client.Rc("toserver hello host"), 0);
  EXPECT_EQ(host.Cmd("recv 10000"), "rc 0 data 65537 hello host");
  EXPECT_EQ(host.Rc("toclient 65537 hello client"), 0);
  EXPECT_EQ(client.Cmd("recv 10000"), "rc 0 data 65536 hello client");
  EXPECT_EQ(host.Rc("sendlen 65537 4000"), 0);  // a frame of the size the games send
  EXPECT_EQ(client.Cmd("recv 10000").substr(0, 16), "rc 0 data 65536 ");
  EXPECT_EQ(host.Cmd("name 65537"), "rc 0 Joe");
  EXPECT_EQ(host.Cmd("ip 65537"), "rc 0 127.0.0.1");
}

void EndSession(DriverProcess& host, DriverProcess& client) {
  EXPECT_EQ(client.Rc("destroy 65537"), 0);
  EXPECT_EQ(host.Cmd("recv 10000"), "rc 0 notice 1051 65537");
  EXPECT_EQ(client.Rc("closesession"), 0);
  EXPECT_EQ(host.Rc("closesession"), 0);
  EXPECT_EQ(host.Rc("close"), 0);
  EXPECT_EQ(client.Rc("close"), 0);
}

class WineWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kWorld->Problem().empty()) << kWorld->Problem(); }
  std::string dir_ = rp::testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(WineWire, TheWindowsGameHostsAndTheNativeGameJoins) {
  auto host = WindowsDriver(dir_);
  const int port = HostOn(*host, "Alpha");
  DriverProcess client(dir_);
  PlayOneSession(*host, client, port);
  // A Linux reader (as commandpost and kmxSentry) finds corewire.dll in the Wine game's memory and
  // reads the session, the players and their addresses at the fixed offsets.
  const std::string state = Peek(host->Pid());
  EXPECT_NE(state.find("role 1\n"), std::string::npos) << state;
  EXPECT_NE(state.find("session Alpha\n"), std::string::npos) << state;
  EXPECT_NE(state.find("maxplayers 4\nplayers 2\n"), std::string::npos) << state;
  EXPECT_NE(state.find("player 0 65536 Boss  -\n"), std::string::npos) << state;
  EXPECT_NE(state.find("player 1 65537 Joe 0100007f:"), std::string::npos) << state;
  EXPECT_NE(state.find(" 127.0.0.1\n"), std::string::npos) << state;
  EndSession(*host, client);
}

TEST_F(WineWire, TheNativeGameHostsAndTheWindowsGameJoins) {
  DriverProcess host(dir_);
  const int port = HostOn(host, "Alpha");
  auto client = WindowsDriver(dir_);
  PlayOneSession(host, *client, port);
  const std::string state = Peek(client->Pid());
  EXPECT_NE(state.find("role 2\n"), std::string::npos) << state;
  EXPECT_NE(state.find("joined 127.0.0.1\n"), std::string::npos) << state;
  EndSession(host, *client);
}

}  // namespace
}  // namespace rp::corewire
