#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "parley/tests/chat_test_support.h"
#include "platform/registry.h"

extern char** environ;

namespace rp {
namespace {

using chattest::Peer;
using chattest::WriteFile;

uint16_t FreeUdpPort() {
  Peer p(1);
  return p.Port();
}

pid_t Spawn(const std::vector<std::string>& args, int stdinFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(ChatProgram, HostModeServesTerminalClients) {
  std::string dir = rp::testing::ScratchDir("chat_host_e2e");
  std::filesystem::copy_file(rp::testing::BinDir() + "/parley", dir + "/parley");
  std::filesystem::permissions(dir + "/parley", std::filesystem::perms::owner_all);
  uint16_t port = FreeUdpPort();
  WriteFile(dir + "/commandpost.ini", "[Chat]\r\nListenPort=" + std::to_string(port) +
                                          "\r\nChannelCount=1\r\nChannel1=Games\r\n");
  pid_t host = Spawn({dir + "/parley", "/host"});
  ASSERT_GT(host, 0);

  Peer watcher(port, "watcher");
  int32_t answer = -1;
  for (int i = 0; i < 50 && answer != ckLogin; ++i) {
    watcher.Send(ckLogin, "\tGames\t", -1);
    auto d = watcher.Receive(std::chrono::milliseconds(100));
    if (d && d->kind == ckLogin) answer = ckLogin, watcher.id = d->userId;
  }
  ASSERT_EQ(answer, ckLogin);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t client = Spawn({dir + "/parley", "/s:127.0.0.1:" + std::to_string(port), "/d:\"terminal bob\"", "/c:games"},
                       pipeFds[0]);
  ::close(pipeFds[0]);
  EXPECT_TRUE(watcher.WaitText(ckSay, "terminal bob has joined the channel (Games)."));
  std::string input = "hello from the terminal\n/quit\n";
  ASSERT_EQ(::write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  auto line = watcher.WaitText(ckSay, "hello from the terminal");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->userName, "terminal bob");
  EXPECT_TRUE(watcher.WaitText(ckSay, "terminal bob has left the channel (Games)."));
  ::close(pipeFds[1]);
  EXPECT_EQ(WaitExit(client), 0);

  ::kill(host, SIGTERM);
  EXPECT_EQ(WaitExit(host), 0);
  // The program registered its link file type.
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot, ".zarn23chat", ""), "zarn23chatfile");
}

TEST(ChatProgram, HelpAndMissingConfiguration) {
  std::string dir = rp::testing::ScratchDir("chat_help");
  std::filesystem::copy_file(rp::testing::BinDir() + "/parley", dir + "/parley");
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley", "--help"})), 0);
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley", "/host"})), 1);
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley"})), 2);  // neither server nor name known
}

}  // namespace
}  // namespace rp
