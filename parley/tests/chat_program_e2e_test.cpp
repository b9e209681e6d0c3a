/*
 * Runs the built parley binary as child processes from scratch directories. /host starts the
 * server service, and without a display a client start runs in the terminal, reading lines from
 * stdin. Spawn and WaitExit wrap posix_spawn and a polling waitpid. The tests wait until the host
 * answers a raw login from a Peer before they connect clients, and they stop it with SIGTERM,
 * expecting exit code 0. Apart from chat traffic, the tests check exit codes for help, missing
 * configuration and bad arguments, the address the host prints on stdout, and values the program
 * writes to or leaves out of the registry.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "parley/chat_program.h"
#include "parley/tests/chat_test_support.h"
#include "parley/unitChatClient.h"
#include "platform/event_loop.h"
#include "platform/file_io.h"
#include "platform/registry.h"

// Children get this test process's environment, which Spawn has just stripped of the display
// variables.
extern char** environ;

namespace rp {
namespace {

using chattest::Peer;
using chattest::WriteFile;

// The Peer binds a UDP port chosen by the system, and the port is released when p is destroyed.
// The host is then configured to listen on that number.
uint16_t FreeUdpPort() {
  Peer p(1);
  return p.Port();
}

// Stdout goes to /dev/null, and stdin is replaced only when a descriptor is given. A pid of -1 is
// returned if posix_spawn does not set it.
pid_t Spawn(const std::vector<std::string>& args, int stdinFd = -1) {
  // Without a display the program is the terminal client or the headless service.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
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

// Polls every 10 ms for up to 30 s. It returns the exit code, or 128 plus the signal number for a
// killed child. On timeout it kills the child, reaps it and returns -1.
int WaitExit(pid_t pid) {
  int status = 0;
  // The program links the window's libraries: a loaded machine takes a while to start it.
  for (int i = 0; i < 3000; ++i) {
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
  // The host may not be bound yet, so the login is retried up to 50 times with a 100 ms wait for
  // each answer.
  for (int i = 0; i < 50 && answer != ckLogin; ++i) {
    watcher.Send(ckLogin, "\tGames\t", -1);
    auto d = watcher.Receive(std::chrono::milliseconds(100));
    // The comma expression also records the user id from the answer, which later Sends carry.
    if (d && d->kind == ckLogin) answer = ckLogin, watcher.id = d->userId;
  }
  ASSERT_EQ(answer, ckLogin);
  watcher.Send(ckPing, "");  // into the channel, as a client does

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The quoted display name keeps its space. The lower-case channel games still joins Games, as
  // the join notice shows.
  pid_t client = Spawn({dir + "/parley", "/s:127.0.0.1:" + std::to_string(port), "/d:\"terminal bob\"", "/c:games"},
                       pipeFds[0]);
  ::close(pipeFds[0]);
  EXPECT_TRUE(watcher.WaitText(ckSay, "terminal bob has joined the channel (Games)."));
  // The client says the first line, and /quit makes it leave the channel and exit with code 0.
  std::string input = "hello from the terminal\n/quit\n";
  ASSERT_EQ(::write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  auto line = watcher.WaitText(ckSay, "hello from the terminal");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->userName, "terminal bob");
  // The pipe's read end was closed above after being handed to the client, so closing the write
  // end here leaves no open writer.
  EXPECT_TRUE(watcher.WaitText(ckSay, "terminal bob has left the channel (Games)."));
  ::close(pipeFds[1]);
  EXPECT_EQ(WaitExit(client), 0);

  ::kill(host, SIGTERM);
  EXPECT_EQ(WaitExit(host), 0);
  // The program registered its link file type.
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot, ".zarn23chat", ""), "zarn23chatfile");
}

TEST(ChatProgram, ClientsChatAcrossChannelsThroughTheService) {
  std::string dir = rp::testing::ScratchDir("chat_host_clients");
  std::filesystem::copy_file(rp::testing::BinDir() + "/parley", dir + "/parley");
  uint16_t port = FreeUdpPort();
  WriteFile(dir + "/parley.ini", "[Chat]\r\nListenPort=" + std::to_string(port) +
                                     "\r\nAdminPassword=op\r\nChannelCount=2\r\nChannel1=Red\r\nChannel2=Blue,bpw\r\n");
  pid_t host = Spawn({dir + "/parley", "/host"});
  ASSERT_GT(host, 0);
  // Wait until the service answers.
  {
    Peer probe(port, "probe");
    int32_t answer = -1;
    for (int i = 0; i < 50 && answer != ckLogin; ++i) {
      probe.Send(ckLogin, "", -1);
      auto d = probe.Receive(std::chrono::milliseconds(100));
      if (d && d->kind == ckLogin) answer = ckLogin, probe.id = d->userId;
    }
    ASSERT_EQ(answer, ckLogin);
    // The probe logs out so that it does not show up later in the //users listing.
    probe.Send(ckLogout, "");
  }

  platform::EventLoop loop;
  std::vector<std::pair<std::string, ChatClientEvent>> events;  // (who, event)
  // Only OnMessage is hooked, so waitFor sees message lines only. Every callback runs on the test
  // thread inside RunPending.
  auto attach = [&](TChatClient& c, const std::string& who) {
    c.SetDispatcher([&loop](std::function<void()> fn) { loop.Post(std::move(fn)); });
    c.OnMessage = [&events, who](const ChatClientEvent& e) { events.emplace_back(who, e); };
  };
  // Rescans every recorded event on each pass for up to 5 seconds and pumps the loop between
  // passes.
  auto waitFor = [&](const std::string& who, const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& [w, e] : events)
        if (w == who && e.text == text) return true;
      loop.RunPending(std::chrono::milliseconds(20));
    }
    return false;
  };
  std::string server = "127.0.0.1:" + std::to_string(port);
  TChatClient red("", "Red", "", "rosa", server), blue("bpw", "Blue", "", "bert", server);
  attach(red, "red");
  attach(blue, "blue");
  red.Start();
  ASSERT_TRUE(waitFor("red", "rosa has joined the channel (Red)."));
  blue.Start();
  ASSERT_TRUE(waitFor("blue", "bert has joined the channel (Blue)."));
  ASSERT_TRUE(waitFor("red", "bert has joined the chat server."));

  // The first //go is refused for lack of Blue's password. After //admin op the same command is
  // allowed.
  red.Say("//go Blue");
  ASSERT_TRUE(waitFor("red", "Denied access, correct password required."));
  red.Say("//admin op");
  ASSERT_TRUE(waitFor("red", "Admin privileges have been enabled."));
  red.Say("//go Blue");
  ASSERT_TRUE(waitFor("blue", "rosa has joined the channel (Blue)."));
  red.Say("hello blue");
  EXPECT_TRUE(waitFor("blue", "hello blue"));
  blue.SendPrivate("rosa", "welcome");
  EXPECT_TRUE(waitFor("red", "welcome"));
  red.Say("//users");
  // The listing names every channel, then lists the users with a number each, indented under the
  // channel they are in.
  EXPECT_TRUE(waitFor("red", "Lobby\r\nRed\r\nBlue\r\n    rosa, 2\r\n    bert, 3\r\n"));

  red.Terminate();
  blue.Terminate();
  red.WaitFor();
  blue.WaitFor();
  ::kill(host, SIGTERM);
  EXPECT_EQ(WaitExit(host), 0);
}

TEST(ChatProgram, HostSaysWhereItServesAndTakesABindAddress) {
  std::string dir = rp::testing::ScratchDir("chat_host_bind");
  std::filesystem::copy_file(rp::testing::BinDir() + "/parley", dir + "/parley");
  WriteFile(dir + "/parley.ini", "[Chat]\r\nListenPort=0\r\nChannelCount=2\r\nChannel1=Games\r\nChannel2=Clan,pw\r\n");
  std::string out = dir + "/out.txt";
  pid_t host = -1;
  {
    // Stdout goes to out.txt here instead of /dev/null so the announced address can be read back.
    std::vector<std::string> args = {dir + "/parley", "/host", "/bind:127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn(&host, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
  }
  ASSERT_GT(host, 0);
  std::smatch m;
  std::string text;
  const std::regex line("Rallypoint Chat serves on UDP 127\\.0\\.0\\.1:(\\d+) \\(instance Chat; channels Lobby, Games, Clan\\)\n");
  // Rereads the file every 10 ms for up to 5 seconds until the announcement line appears. The
  // regex captures the port the host picked for ListenPort=0.
  for (int i = 0; i < 500 && !std::regex_search(text, m, line); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = platform::ReadFileBytes(out);
  }
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  Peer peer(static_cast<uint16_t>(std::stoi(m[1].str())), "binder");
  EXPECT_EQ(peer.Login(""), ckLogin);
  peer.Send(ckLogout, "");
  ::kill(host, SIGTERM);
  EXPECT_EQ(WaitExit(host), 0);
  // An address that is not this machine's cannot be served on.
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley", "/host", "/bind:192.0.2.1"})), 1);
}

TEST(ChatProgram, HelpAndMissingConfiguration) {
  std::string dir = rp::testing::ScratchDir("chat_help");
  std::filesystem::copy_file(rp::testing::BinDir() + "/parley", dir + "/parley");
  // Exit codes: 0 for help, 1 for /host without a configuration file, and 2 when a client start
  // lacks a usable server or name.
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley", "--help"})), 0);
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley", "/host"})), 1);
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley"})), 2);  // neither server nor name known
  // A server that is no ip:port is refused before it is remembered, so the next start still works.
  EXPECT_EQ(WaitExit(Spawn({dir + "/parley", "/s:chat.example.org", "/d:ann"})), 2);
  // After the refused start, both remembered settings are still empty.
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::CurrentUser, kChatSettingsKey, "ChatServer"), "");
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::CurrentUser, kChatSettingsKey, "Username"), "");
}

}  // namespace
}  // namespace rp
