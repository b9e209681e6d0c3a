// The plug-in host in a real commandpost: loading kmxExample and the broken fixtures from
// --module-dir (log lines, order, refusals), extended commands over the client library (echo,
// unhandled numbers, a module's failure, many connections at once, the user walk, first handler
// wins) and the stop (the example's main-thread timer ran, its last Release logs before exit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "commandpost/command_client.h"
#include "commandpost/kmxExample/example_commands.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

namespace fs = std::filesystem;
using namespace rp::example;

// A file that is missing or can't be read gives "" instead of an exception, so polling loops treat
// it like a file without the text they wait for.
std::string Read(const std::string& path) {
  try {
    return platform::ReadFileBytes(path);
  } catch (const std::exception&) {
    return "";
  }
}

// Polls every 20 ms, up to ms / 20 times (15000 gives 750 tries, about 15 s). It returns the
// latest text even when the needle never showed up, so callers must check find themselves.
std::string WaitFor(const std::string& path, const std::string& needle, int ms = 15000) {
  for (int i = 0; i < ms / 20; ++i) {
    std::string text = Read(path);
    if (text.find(needle) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Read(path);
}

// One game server: the testbed's gamesim under the game's executable name, with the network library.
struct GameServer {
  std::string dir;
  pid_t pid = 0;
  // The handle of the process's KVGAMECLASS window, 0 until Start finds it.
  uint32_t window = 0;

  // Copies gamesim in under the game's executable name, next to corewire.so, and spawns it with
  // both ports at 0. It waits for HOSTING in its log, then scans the desktop up to 500 times, 20
  // ms apart, for a window of this pid with class KVGAMECLASS. A failed ASSERT returns from Start
  // early.
  void Start(const std::string& name, const std::string& exe, const std::vector<std::string>& extra) {
    dir = testing::ScratchDir(name);
    fs::copy_file(testing::BinDir() + "/gamesim", dir + "/" + exe);
    fs::copy_file(testing::BinDir() + "/corewire.so", dir + "/corewire.so");
    std::vector<std::string> args = {dir + "/" + exe, "/S", "--query-port", "0", "--net-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_NE(WaitFor(Log(), "HOSTING").find("HOSTING"), std::string::npos) << Read(Log());
    platform::Desktop desk;
    for (int i = 0; i < 500 && !window; ++i) {
      for (const auto& w : desk.EnumWindows()) {
        if (w.pid == pid && w.className == "KVGAMECLASS") window = w.handle;
      }
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(window, 0u);
  }
  // Only a spawned process is terminated and reaped.
  ~GameServer() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string Log() const { return dir + "/gamesim.log"; }
  // corewire.so's load address in the process, from /proc/PID/maps.
  uint64_t CorewireBase() const {
    // Each maps line ends with the mapped path, and 12 is the length of "/corewire.so". stoull
    // with base 16 stops at the '-', so "7f12a0000000-7f12a0021000 r--p ..." gives 0x7f12a0000000,
    // the start of the first such mapping listed.
    for (const auto& line : platform::SplitLines(Read("/proc/" + std::to_string(pid) + "/maps"))) {
      if (line.size() > 12 && line.substr(line.size() - 12) == "/corewire.so") return std::stoull(line, nullptr, 16);
    }
    return 0;
  }
};

// One commandpost child serving on a free loopback port.
class Server {
 public:
  // The child sends stdout and stderr to stdout.txt, drops DISPLAY and execs a headless
  // commandpost on port 0, writing the chosen port to the port file. The parent polls that file up
  // to 1000 times at 20 ms. Port() stays 0 if no port ever appears.
  Server(const std::string& dir, const std::string& moduleDir) : dir_(dir) {
    std::string portFile = dir + "/port";
    // The old port file goes first, so a second Server in the same folder can't read the previous
    // child's port.
    fs::remove(portFile);
    std::string exe = testing::BinDir() + "/commandpost";
    std::vector<std::string> args = {exe, "--headless", "--dir", dir, "--listen", "127.0.0.1", "--port", "0", "--no-web",
                                     "--port-file", portFile, "--module-dir", moduleDir};
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::unsetenv("DISPLAY");
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::string p = Read(portFile);
      if (!p.empty()) port_ = static_cast<uint16_t>(std::stoi(p));
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // SIGKILL only when Stop has not already reaped the child (pid_ is -1 after it).
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  uint16_t Port() const { return port_; }
  std::string Log() const { return Read(dir_ + "/commandpost.log"); }
  // SIGTERM, then the exit code (-1 when it does not end within 20 s).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 1000 non-blocking waits 20 ms apart, about 20 s.
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A child killed by a signal gives 128 plus its number, e.g. SIGTERM (15) gives 143. So 0
        // means it handled SIGTERM and exited on its own.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};


// The four bytes of v in the host's memory order, for building binary request data.
std::string Int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// An example answer: count then text.
std::string ReadAnswer(CommandClient& c) {
  int32_t n = 0;
  c.ReceiveRaw(&n, 4);
  // A count outside 0..1048576 throws, so a reply in a different shape fails the test instead of
  // making a huge allocation.
  if (n < 0 || n > (1 << 20)) throw std::runtime_error("bad answer length " + std::to_string(n));
  std::string text(static_cast<size_t>(n), '\0');
  if (n) c.ReceiveRaw(text.data(), n);
  return text;
}

// The 256-byte reply of an extended command no module answered (or one that failed).
TCommandReply ReadReply(CommandClient& c) {
  TCommandReply r;
  // Reads exactly sizeof(TCommandReply) bytes straight into the struct.
  c.ReceiveRaw(&r, sizeof r);
  return r;
}

// Only for commands a module answers in the count-then-text form; a failure reply would be misread
// here.
std::string Extended(CommandClient& c, int32_t number, const std::string& data) {
  c.SendExtended(number, data);
  return ReadAnswer(c);
}

// The log's messages (the text after "]: "), in order.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& line : platform::SplitLines(log)) {
    size_t p = line.find("]: ");
    // Lines without "]: " are skipped.
    if (p != std::string::npos) out.push_back(line.substr(p + 3));
  }
  return out;
}

class ModuleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    modules_ = dir_ + "/modules";
    fs::create_directories(modules_);
    // Owner rwx and read and execute for the rest; the host refuses a module folder that group or
    // others can write (see the writable case below).
    fs::permissions(modules_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // Three users with levels 21, 0 and 5, and an Example greeting, all read by kmxExample.
    platform::WriteFileAtomic(dir_ + "/commandpost.ini",
                              "[Users]\r\nadmin=admin-pw,21\r\nviewer=viewer-pw,0\r\nthird=third-pw,5\r\n"
                              "[Example]\r\nGreeting=Hi there\r\n");
  }
  // The copy gets no group or others write bit, since the host refuses such files
  // (kmxGroupWritable below).
  void Copy(const std::string& from, const std::string& name) {
    fs::copy_file(from, modules_ + "/" + name, fs::copy_options::overwrite_existing);
    fs::permissions(modules_ + "/" + name, fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::others_read);
  }
  std::string Example() const { return std::string(RP_EXAMPLE_MODULE_DIR) + "/kmxExample.so"; }
  std::string Fixture(const std::string& name) const { return std::string(RP_MODULE_FIXTURE_DIR) + "/" + name; }

  std::string dir_, modules_;
};

TEST_F(ModuleHostTest, LoadsTheExampleLogsEveryBrokenModuleAndKeepsServing) {
  platform::WriteFileAtomic(modules_ + "/kmxBroken.so", "not a library\n");
  Copy(Example(), "kmxExample.so");
  Copy(Example(), "kmxGroupWritable.so");
  fs::permissions(modules_ + "/kmxGroupWritable.so", fs::perms::group_write, fs::perm_options::add);
  Copy(Fixture("kmxNoInit.so"), "kmxNoInit.so");
  // The uppercase name still has to load, and it sorts after the lowercase names in the expected
  // log order.
  Copy(Fixture("kmxThrows.so"), "KMXTHROWS.SO");  // the pattern is matched without case
  // Doesn't match the module name pattern, so no log line is expected for it.
  platform::WriteFileAtomic(modules_ + "/other.so", "not a module name\n");

  Server server(dir_, modules_);
  ASSERT_NE(server.Port(), 0) << Read(dir_ + "/stdout.txt");
  CommandClient client;
  client.Connect("127.0.0.1", server.Port());
  EXPECT_EQ(client.Login("admin", "admin-pw"), 21);

  // Echo: the module id, the session's user and the data reversed.
  EXPECT_EQ(Extended(client, cmdExampleEcho, "abc\xe6"), "Rallypoint.Example\nadmin\n21\n\n\xe6" "cba");
  // Data beyond the request's 240 bytes arrives whole.
  std::string big(300, 'x');
  // The echo reverses the data, so the answer's last byte is 'A' only if all 300 bytes arrived.
  big[0] = 'A';
  // 29 characters: "Rallypoint.Example" (18) plus "\n", "admin\n", "21\n" and the final "\n".
  EXPECT_EQ(Extended(client, cmdExampleEcho, big).substr(0, 29), "Rallypoint.Example\nadmin\n21\n\n");
  EXPECT_EQ(Extended(client, cmdExampleEcho, big).back(), 'A');

  // A number nobody handles, then a module's failure: both failure replies, the session goes on.
  client.SendExtended(0x1234, "x");
  TCommandReply r = ReadReply(client);
  EXPECT_EQ(r.Result, CommandResultFailure);
  EXPECT_EQ(std::string(r.Text), "Extended command was not handled.");
  client.SendExtended(cmdExampleFail, "");
  r = ReadReply(client);
  EXPECT_EQ(r.Result, CommandResultFailure);
  EXPECT_EQ(std::string(r.Text), "Example failure on request.");
  // The same session still answers after both failures.
  EXPECT_EQ(Extended(client, cmdExampleEcho, "ok"), "Rallypoint.Example\nadmin\n21\n\nko");

  // The user walk: the logged-in connections, then every [Users] entry (also the absent third).
  CommandClient second;
  second.Connect("127.0.0.1", server.Port());
  // "VIEWER" logs in as viewer, so user names match without case; the walk reports the name as
  // configured.
  EXPECT_EQ(second.Login("VIEWER", "viewer-pw"), 0);
  std::string walk = Extended(second, cmdExampleUserWalk, "");
  // The two connections may be listed in either order; "third" appears only in the [Users] part.
  EXPECT_TRUE(walk == "connected:admin,viewer,\nall:admin,viewer,third," ||
              walk == "connected:viewer,admin,\nall:admin,viewer,third,")
      << walk;
  second.Close();
  client.Close();

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few timer runs
  EXPECT_EQ(server.Stop(), 0);

  const std::string m = modules_ + "/";
  std::vector<std::string> log = Messages(server.Log());
  // Index of the first message that starts with prefix, or -1 with a test failure.
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no log line " << prefix << "\n" << server.Log();
    return -1;
  };
  // Name order, one line each.
  std::vector<int> order = {
      at("Unable to load external tool: " + m + "kmxBroken.so "),
      at("EXTENSION: kmxExample.so, "),
      at("Example: host version 3000, configuration " + dir_ + "/commandpost.ini"),
      at("Example: greeting \"Hi there\", start 1"),
      at("Example: FindModule(rALLYPOINT.eXAMPLE) gives Rallypoint.Example"),
      at("Unable to load external tool: " + m + "kmxGroupWritable.so The file is writable by group or others."),
      at("Unable to locate external initialization procedure: " + m + "kmxNoInit.so "),
      at("EXTENSION: kmxNoInit.so, "),
      at("EXTENSION: KMXTHROWS.SO, No version information found."),
      at("External tool generated error: " + m + "KMXTHROWS.SO Fixture failure."),
      at("Disconnected user"),
      at("Example: stopped after "),
  };
  // Strictly rising indices prove the load, release and stop lines came in this order.
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  // Unlike KMXTHROWS.SO, the example's EXTENSION line carries version information.
  EXPECT_EQ(log[order[1]].find("No version information found."), std::string::npos) << log[order[1]];
  EXPECT_GE(at("Example: main thread runs"), 0);
  // The loader's error text must not add a line break to the message.
  EXPECT_EQ(log[order[0]].find('\n'), std::string::npos);
  // The module's read-change-write kept the users and added its counter.
  std::string ini = Read(dir_ + "/commandpost.ini");
  // The module's counter went up once, and the users written before it were kept.
  EXPECT_NE(ini.find("Starts=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("third=third-pw,5"), std::string::npos) << ini;
  std::smatch ticks;
  std::string stopLine = log[order.back()];
  ASSERT_TRUE(std::regex_match(stopLine, ticks, std::regex("Example: stopped after (\\d+) timer runs\\.")))
      << stopLine;
  EXPECT_GT(std::stoi(ticks[1]), 0);
  // The first "ERROR:" in the log is the one from cmdExampleFail, so no other error was logged
  // before it.
  EXPECT_EQ(server.Log().find("ERROR:"), server.Log().find("ERROR: Example failure on request."));
}

TEST_F(ModuleHostTest, FiftyConnectionsCallTheEchoAtOnce) {
  Copy(Example(), "kmxExample.so");
  // All fifty come from one address: lift the per-address bound above them.
  platform::WriteFileAtomic(dir_ + "/commandpost.ini", "[Config]\r\nMaxConnectionsPerAddress=64\r\n" + Read(dir_ + "/commandpost.ini"));
  Server server(dir_, modules_);
  ASSERT_NE(server.Port(), 0);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 50; ++i) {
    // Fifty threads each echo three times without logging in. The expected answer has an empty
    // user and level -1, and all 150 must match.
    threads.emplace_back([&, i] {
      try {
        CommandClient c;
        c.Connect("127.0.0.1", server.Port());
        std::string data = "connection " + std::to_string(i);
        for (int k = 0; k < 3; ++k) {
          std::string answer = Extended(c, cmdExampleEcho, data);
          if (answer == "Rallypoint.Example\n\n-1\n\n" + std::string(data.rbegin(), data.rend())) ++good;
        }
        c.Close();
      } catch (const std::exception& e) {
        // A connect or receive failure is recorded per thread, so one broken connection doesn't
        // stop the join.
        ADD_FAILURE() << i << ": " << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 150);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ModuleHostTest, TheFirstModuleInNameOrderThatHandlesACommandAnswersIt) {
  // Named so that it sorts before kmxB.so, which makes it the first in load order.
  Copy(Fixture("kmxExampleTwo.so"), "kmxA.so");
  Copy(Example(), "kmxB.so");
  Server server(dir_, modules_);
  ASSERT_NE(server.Port(), 0);
  CommandClient c;
  c.Connect("127.0.0.1", server.Port());
  // ExampleTwo answers, so the command never reaches kmxB; ExampleTwo doesn't reverse "x", and a
  // one-character echo would look the same anyway.
  EXPECT_EQ(Extended(c, cmdExampleEcho, "x"), "Rallypoint.ExampleTwo\n\n-1\n\nx");
  c.Close();
  EXPECT_EQ(server.Stop(), 0);
  std::vector<std::string> log = Messages(server.Log());
  std::vector<std::string> found;
  for (const auto& l : log) {
    if (l.rfind("EXTENSION: ", 0) == 0 || l.rfind("Example: FindModule", 0) == 0 || l.rfind("Example: stopped", 0) == 0) {
      // Cuts each line at its first comma, dropping the version text after the file name.
      found.push_back(l.substr(0, l.find(',') == std::string::npos ? l.size() : l.find(',')));
    }
  }
  // Each finds its own id; the modules are released in reverse order of loading.
  ASSERT_EQ(found.size(), 6u) << server.Log();
  EXPECT_EQ(found[0], "EXTENSION: kmxA.so");
  EXPECT_EQ(found[1], "Example: FindModule(rALLYPOINT.eXAMPLEtWO) gives Rallypoint.ExampleTwo");
  EXPECT_EQ(found[2], "EXTENSION: kmxB.so");
  EXPECT_EQ(found[3], "Example: FindModule(rALLYPOINT.eXAMPLE) gives Rallypoint.Example");
  // Both modules raised the shared Starts counter, leaving 2.
  EXPECT_NE(Read(dir_ + "/commandpost.ini").find("Starts=2"), std::string::npos);
}

TEST_F(ModuleHostTest, AnEmptyOrUnsafeModuleFolderLeavesExtendedCommandsUnhandled) {
  struct Case {
    const char* name;
    bool withModule;
    bool folderWritable;
  } cases[] = {{"empty", false, false}, {"writable", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withModule) Copy(Example(), "kmxExample.so");
    // The folder keeps the others-write bit after this case.
    if (c.folderWritable) fs::permissions(modules_, fs::perms::others_write, fs::perm_options::add);
    Server server(dir_, modules_);
    ASSERT_NE(server.Port(), 0);
    CommandClient client;
    client.Connect("127.0.0.1", server.Port());
    client.SendExtended(cmdExampleEcho, "x");
    TCommandReply r = ReadReply(client);
    EXPECT_EQ(r.Result, CommandResultFailure);
    EXPECT_EQ(std::string(r.Text), "Extended command was not handled.");
    client.Close();
    EXPECT_EQ(server.Stop(), 0);
    std::string log = server.Log();
    // In neither case is any module loaded.
    EXPECT_EQ(log.find("EXTENSION:") == std::string::npos, true) << log;
    if (c.folderWritable) {
      EXPECT_NE(log.find("Unable to load external tool: " + modules_ + "/kmxExample.so The module folder is "
                         "writable by group or others."),
                std::string::npos)
          << log;
    }
  }
}

TEST_F(ModuleHostTest, GameWalkAndSayReachGameServersThroughTheHost) {
  GameServer classic, ironveil;
  classic.Start("classic", "zarn2.exe", {"--bots", "Hawk,Red Fox,Viper"});
  ironveil.Start("ironveil", "zarniv.exe", {"--build37", "--bots", "Crow,Hawk"});
  Copy(Example(), "kmxExample.so");
  ::setenv("COMMANDPOST_WAIT_PERCENT", "30", 1);  // short typing pauses for the child
  Server server(dir_, modules_);
  ASSERT_NE(server.Port(), 0);
  CommandClient c;
  c.Connect("127.0.0.1", server.Port());

  char base[32];
  // Lowercase hex without a prefix, as the module prints the base.
  std::snprintf(base, sizeof base, "%llx", static_cast<unsigned long long>(classic.CorewireBase()));
  ASSERT_NE(classic.CorewireBase(), 0u);
  // The request is a mode, a pid, both as Int32, then a player name. The answer gives the server's
  // window, the player's slot and corewire.so's base.
  EXPECT_EQ(Extended(c, cmdExampleGameWalk, Int32(0) + Int32(classic.pid) + "Red Fox"),
            "window " + std::to_string(classic.window) + " slot 1\nbase " + base);
  // Build 37 of Ironveil: its own player table address; a name that is not there is -1.
  std::snprintf(base, sizeof base, "%llx", static_cast<unsigned long long>(ironveil.CorewireBase()));
  EXPECT_EQ(Extended(c, cmdExampleGameWalk, Int32(1) + Int32(ironveil.pid) + "Hawk"),
            "window " + std::to_string(ironveil.window) + " slot 1\nbase " + base);
  // A name missing from the table gives slot -1 but still the window and base.
  EXPECT_EQ(Extended(c, cmdExampleGameWalk, Int32(1) + Int32(ironveil.pid) + "Red Fox"),
            "window " + std::to_string(ironveil.window) + " slot -1\nbase " + base);
  // No game server of a mode, and a process without the library.
  EXPECT_EQ(Extended(c, cmdExampleGameWalk, Int32(3) + Int32(::getpid()) + "Hawk"), "base 0");

  EXPECT_EQ(Extended(c, cmdExampleSay, Int32(0) + "Hello from a module"),
            "said in window " + std::to_string(classic.window));
  // The chat line appears in the classic server's log only after it is typed into its window.
  EXPECT_NE(WaitFor(classic.Log(), "CHAT all: Hello from a module").find("CHAT all: Hello from a module"),
            std::string::npos)
      << Read(classic.Log());
  EXPECT_EQ(Extended(c, cmdExampleSay, Int32(2) + "nobody"), "no game server");
  c.Close();
  EXPECT_EQ(server.Stop(), 0);
  // The message went only to the window of the mode asked for.
  EXPECT_EQ(Read(ironveil.Log()).find("CHAT"), std::string::npos);
}

}  // namespace
}  // namespace rp
