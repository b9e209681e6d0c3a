// linkwire.so inside a stand-in game: corewire_driver copied under a game's file name loads the
// stub, which forwards to corewire.so beside it. Every answer equals corewire's own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "corewire/tests/driver_process.h"
#include "platform/testing/test_support.h"

namespace rp::linkwire {
namespace {

namespace fs = std::filesystem;
using corewire::testing::DriverProcess;

// A game folder: the driver under the game's name, the stub, corewire and an ini.
std::string GameFolder(const std::string& name, const std::string& exeName, bool withCorewire = true,
                       const std::string& ini = "") {
  // Each test passes its own name, which keeps its files apart. fs::copy_file with default options
  // throws when the target already exists, so this relies on the folder not yet holding these
  // files.
  const std::string dir = testing::ScratchDir(name);
  const std::string bin = testing::BinDir();
  // The driver is copied under the game's executable name. That name is what the tests vary: a
  // game name, another program's name, or different letter case.
  fs::copy_file(bin + "/corewire_driver", dir + "/" + exeName);
  fs::copy_file(bin + "/linkwire.so", dir + "/linkwire.so");
  // With withCorewire false, corewire.so is left out, which is the case the exit-code test expects
  // to end with code 1.
  if (withCorewire) fs::copy_file(bin + "/corewire.so", dir + "/corewire.so");
  // An empty ini string writes no linkwire.ini at all, not an empty file.
  if (!ini.empty()) std::ofstream(dir + "/linkwire.ini") << ini;
  return dir;
}

// 7113 applies unless a test passes its own listener's port. The names match the variables the
// gamesim tests set with setenv, where SECOND_MS is 50 instead of 10.
std::map<std::string, std::string> FastStub(int statsPort = 7113) {
  return {{"RALLYPOINT_LINKWIRE_SECOND_MS", "10"}, {"RALLYPOINT_LINKWIRE_STATS_PORT", std::to_string(statsPort)}};
}

// Reads the whole file as raw bytes. A missing file leaves the stream failed, so the result is an
// empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits up to timeoutMs for one datagram. A timeout, a poll error, a failed recv and an empty
// datagram all give an empty string, so callers cannot tell them apart. The 65536-byte buffer
// holds any UDP datagram whole.
std::string Receive(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return {};
  char buffer[65536];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

TEST(LinkwireDriver, EveryResultEqualsCorewiresIncludingErrors) {
  const std::string dir = GameFolder("same", "zarn2.exe");
  // Both processes share the folder and the environment. Only stub is also given the copied
  // executable and --library linkwire.so, so the library in between is the only difference.
  DriverProcess plain(dir, FastStub());
  DriverProcess stub(dir, FastStub(), dir + "/zarn2.exe", {"--library", "linkwire.so"});
  // Commands whose answers carry a value that differs between two processes compare the code only.
  const std::vector<std::pair<std::string, bool>> script = {
      {"serverid", true},     {"toserver hello", true},    {"recv 0", true},           {"init", true},
      {"recvport", true},     {"cycle", true},             {"ports 0 0", true},        {"dynamic 1", true},
      {"filter /nonexistent", true}, {"log /nonexistent/x.log 1", true}, {"net", true}, {"recvport", false},
      {"badhost", true},      {"toclient 65536 x", true},  {"host Same 4 - APP1 INST1", true},
      {"browse APP1", true},  {"stopbrowse", true},        {"create Hostplayer 1", true}, {"create Second", true},
      {"name 65537", true},   {"name 99", true},           {"ip 65536", true},         {"ip 99", true},
      {"serverid", true},     {"toclient 65537 hi", true}, {"toclient 99 hi", true},   {"sendlen server 4", true},
      {"toserver nope", true}, {"packet 127.0.0.1 9 status", true}, {"scomp 1", true}, {"ccomp 1", true},
      {"appid RALLYTEST", true}, {"cycle", true},          {"destroy 65537", true},    {"destroy 65537", true},
      {"recv 50", true},      {"canceljoin", true},        {"closesession", true},     {"closesession", true},
      {"closenet", true},     {"closenet", true},          {"close", true},            {"serverid", true},
  };
  // The script is replayed in order on both processes, so each command meets the same earlier
  // history in either one.
  for (const auto& [command, whole] : script) {
    const std::string expected = plain.Cmd(command);
    const std::string got = stub.Cmd(command);
    // An empty answer from plain would make any match meaningless. The ASSERT stops at the first
    // command that gets one.
    ASSERT_FALSE(expected.empty()) << command;
    if (whole) {
      EXPECT_EQ(got, expected) << command;
    } else {
      // Only the text up to the first blank at index 3 or later is compared. For an answer "rc 0
      // 4711", the search finds the blank at index 4 and compares "rc 0". When there is no blank
      // from index 3 on, npos makes substr keep the whole answer.
      EXPECT_EQ(got.substr(0, got.find(' ', 3)), expected.substr(0, expected.find(' ', 3))) << command;
    }
  }
}

TEST(LinkwireDriver, HostingDecidesWhatIsPosted) {
  const int stats = testing::BindLoopbackUdp(0, "127.0.0.2");
  ASSERT_GE(stats, 0) << "no 127.0.0.2 on this machine";
  // The upper-case ZARN2.EXE must still count as the game, since every command below has to
  // succeed. AuthCode carries blanks on both sides, and the expected post shows them trimmed.
  const std::string dir = GameFolder("flags", "ZARN2.EXE", true,
                                     "[Host]\r\nServer=127.0.0.2:8080\r\nSquadCode=42\r\nAuthCode=  sesame \r\n"
                                     "MultiSend=2\r\n");
  // The listener's actual port replaces the default 7113, so posts arrive at this test's socket.
  DriverProcess stub(dir, FastStub(testing::PortOf(stats)), dir + "/ZARN2.EXE", {"--library", "linkwire.so"});
  ASSERT_EQ(stub.Rc("init"), 0);
  ASSERT_EQ(stub.Rc("ports 0 0"), 0);
  ASSERT_EQ(stub.Rc("net"), 0);
  // Not hosting: queued, then dropped.
  ASSERT_EQ(stub.Rc("packet 127.0.0.1 9 before"), 0);
  // The posting thread's first pass takes it: that pass first fails to write the command patch byte
  // (the driver is no game) and says so once in the log.
  for (int i = 0; i < 200 && Read(dir + "/linkwire.log").find("command patch byte") == std::string::npos; ++i)
    usleep(50 * 1000);
  ASSERT_NE(Read(dir + "/linkwire.log").find("The command patch byte cannot be written"), std::string::npos);
  // Gives the posting thread's first pass time to finish with the queued "before" packet before
  // hosting starts.
  usleep(200 * 1000);
  ASSERT_EQ(stub.Rc("host Posted 4 - APP1 INST1"), 0);
  ASSERT_EQ(stub.Rc("packet 127.0.0.1 9 status Players = 1"), 0);
  std::vector<std::string> posts;
  // Each receive waits up to 3 s. Collecting stops at the first empty receive or once three posts
  // are held.
  for (std::string post; (post = Receive(stats, 3000)).size() > 0 && posts.size() < 3;) posts.push_back(post);
  // Worked count: one post plus MultiSend's 2 repeats gives 3 datagrams.
  ASSERT_EQ(posts.size(), 3u) << "MultiSend = 2 sends every post three times";
  // The packet text is followed by game_mode, squad_code and auth_code. The blanks around "sesame"
  // are gone, and "before" never appears.
  for (const auto& post : posts) EXPECT_EQ(post, "status Players = 1 game_mode=0 squad_code=42 auth_code=sesame");
  // 200 ms of silence shows there is no fourth copy and no late "before" post.
  EXPECT_TRUE(Receive(stats, 200).empty());
  // GetServerId while hosting: no longer hosting, nothing more is posted.
  ASSERT_EQ(stub.Rc("serverid"), 0);
  ASSERT_EQ(stub.Rc("packet 127.0.0.1 9 after"), 0);
  // 500 ms of silence after "after" shows that the serverid call ended hosting.
  EXPECT_TRUE(Receive(stats, 500).empty());
  ASSERT_EQ(stub.Rc("quit"), 0);
  // quit must end the driver with exit code 0 within 5 s. players.txt is only checked for
  // existence, and only after the process has ended.
  EXPECT_EQ(stub.WaitExit(5000), 0);
  EXPECT_TRUE(fs::exists(dir + "/players.txt"));
  close(stats);
}

TEST(LinkwireDriver, AnotherProgramOrAMissingCorewireEndsTheProcessWithExitCode1) {
  {
    const std::string dir = GameFolder("other", "notagame.exe");
    DriverProcess stub(dir, FastStub(), dir + "/notagame.exe", {"--library", "linkwire.so"});
    // notagame.exe is no game name, so the process is expected to end by itself with code 1 within
    // 10 s.
    EXPECT_EQ(stub.WaitExit(10000), 1);
  }
  {
    // A game name, but corewire.so is missing, which also ends the process with code 1.
    const std::string dir = GameFolder("nocorewire", "zarnrkn.exe", false);
    DriverProcess stub(dir, FastStub(), dir + "/zarnrkn.exe", {"--library", "linkwire.so"});
    EXPECT_EQ(stub.WaitExit(10000), 1);
  }
  {
    const std::string dir = GameFolder("getfileinfo", "GetFileInfo.exe");
    DriverProcess stub(dir, FastStub(), dir + "/GetFileInfo.exe", {"--library", "linkwire.so"});
    // GetFileInfo.exe leads to neither ending: the process stays up and init answers 0.
    EXPECT_EQ(stub.Rc("init"), 0);
  }
}

}  // namespace
}  // namespace rp::linkwire
