// The suite installed like a Linux program: `cmake --install` into a scratch DESTDIR with the prefix
// /usr, then the installed programs run from there with a fresh $HOME, the services with --data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commandpost/command_client.h"
#include "parley/tests/chat_test_support.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace rp {
namespace {

// The programs the suite installs; each has --help, --version and a manual page.
const char* const kPrograms[] = {"commandpost", "parley", "rallydesk", "packlister", "pageforge"};

// A spawned program with its stdout and stderr merged into one pipe; text collects everything read
// so far, so WaitFor and Wait both search and report all of the output, not only the latest chunk.
struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout and stderr
  std::string text;

  // Reads what the child wrote until the pattern appears or the time is up.
  bool WaitFor(const std::regex& pattern, std::smatch& m, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Searched before reading, so output that an earlier call already read still matches at
      // once.
      if (std::regex_search(text, m, pattern)) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      // A timeout or a poll error ends the wait as a failure; the time left is recomputed each
      // round, so the whole wait stays within timeout.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[1024];
      ssize_t n = ::read(out, buf, sizeof buf);
      // End of file (the child closed its output) or a read error: one last search over what
      // arrived, without waiting further.
      if (n <= 0) return std::regex_search(text, m, pattern);
      text.append(buf, static_cast<size_t>(n));
    }
  }
  // The exit code after the child ended by itself (-1 when it had to be killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Polls in 20 ms steps and keeps draining the pipe while waiting, so a child that writes a lot
    // does not stall on a full pipe before it can exit.
    while (std::chrono::steady_clock::now() < until) {
      char buf[1024];
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // Once the child is reaped, the rest of its output is read until end of file.
        ssize_t n;
        while ((n = ::read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        // A child ended by a signal reports 128 plus the signal number, as shells do; SIGTERM (15)
        // gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Reaped after the kill so no zombie is left; -1 marks that the child had to be killed.
    pid = -1;
    return -1;
  }
  // Kills and reaps a child that is still running, such as a server left behind when an ASSERT
  // ends the test early.
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// Starts a program with only the environment given (a fresh $HOME, no LD_LIBRARY_PATH), stdin from
// the text given.
void Start(Child& c, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& input = {}) {
  int outPipe[2], inPipe[2];
  // Both pipes are close-on-exec, so the program keeps only the ends that dup2 places on 0, 1 and
  // 2; a stray copy of the stdin write end would keep it from ever seeing end of input.
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // argv[0] must be a full path because posix_spawn, unlike posix_spawnp, does not search PATH;
  // envp is the child's whole environment.
  int rc = ::posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(inPipe[0]);
  // The parent's copies of the child's ends are already closed, so reading out reaches end of file
  // once the child closes its stdout.
  c.out = outPipe[0];
  // The whole input is written before anything is read; the write end is then closed so the child
  // sees end of input.
  if (!input.empty()) ASSERT_EQ(::write(inPipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(inPipe[1]);
  // Checked last so the pipe ends are already closed or stored in c even when spawning failed; the
  // ASSERT only returns from Start.
  ASSERT_EQ(rc, 0) << args[0];
}

// Installs the built suite once per test suite into a scratch root; each test then gets its own
// scratch folder and an empty home.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::string(rp::testing::ScratchDir("installed"));
    // DESTDIR places the /usr prefix below the scratch root, so every installed file lands in
    // root_/usr; the install's output goes to root_ plus .log.
    std::string cmd = "DESTDIR='" + *root_ + "' '" RP_CMAKE_COMMAND "' --install '" RP_BUILD_DIR "' --prefix /usr > '" +
                      *root_ + ".log' 2>&1";
    // The status is only stored here; each test's SetUp asserts it and prints the install log, so
    // a failed install fails every test and shows the reason.
    installStatus_ = std::system(cmd.c_str());
  }
  static void TearDownTestSuite() { delete root_; }

  void SetUp() override {
    ASSERT_EQ(installStatus_, 0) << platform::ReadFileBytes(*root_ + ".log");
    // Named after the current test, so no two tests share a home or a data folder.
    scratch_ = rp::testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    home_ = scratch_ + "/home";
    fs::create_directories(home_);
  }
  static std::string Usr(const std::string& rel) { return *root_ + "/usr/" + rel; }
  // A user's environment with nothing of the build: fresh home, the system's PATH.
  std::vector<std::string> FreshEnv() const {
    // No LD_LIBRARY_PATH and only system folders on PATH, so the installed programs must find
    // their libraries and data through the installed layout; the RALLYPOINT variables point into
    // this test's scratch folder.
    return {"HOME=" + home_, "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "RALLYPOINT_HOME=" + home_ + "/.config/rallypoint",
            "RALLYPOINT_RUNTIME_DIR=" + scratch_ + "/run"};
  }

  // Allocated in SetUpTestSuite and deleted in TearDownTestSuite; shared by all tests of the
  // fixture.
  static std::string* root_;
  static int installStatus_;
  std::string scratch_, home_;
};
std::string* Installed::root_ = nullptr;
// Stays -1 until the install has run; 0 means the install command exited successfully.
int Installed::installStatus_ = -1;

TEST_F(Installed, TreeHasTheFhsLayoutAndNoTestFiles) {
  std::vector<std::string> expected = {
      "lib/rallypoint/corewire.so", "lib/rallypoint/linkwire.so", "lib/rallypoint/chatexample.so", "lib/rallypoint/rpmessagebox", "lib/rallypoint/pageforge.so", "share/rallypoint/rallydesk/zarnpadcfg.bin",
      "share/rallypoint/rallydesk/dsrpage.xsl", "share/rallypoint/parley/parley.ini", "share/doc/rallypoint/README.md",
      "share/doc/rallypoint/install.md", "lib/systemd/system/rallypoint-commandpost.service",
      "lib/systemd/system/rallypoint-parley.service", "lib/sysusers.d/rallypoint.conf",
      "share/applications/parley.desktop", "share/mime/packages/rallypoint-chatlink.xml",
      "share/icons/hicolor/scalable/apps/parley.svg"};
  for (const char* p : kPrograms) {
    expected.push_back(std::string("bin/") + p);
    // Manual pages and the PNG icon are only expected when the build made them (RP_HAVE_MANPAGES,
    // RP_HAVE_PNG_ICONS).
    if (RP_HAVE_MANPAGES) expected.push_back(std::string("share/man/man1/") + p + ".1.gz");
  }
  if (RP_HAVE_PNG_ICONS) expected.push_back("share/icons/hicolor/48x48/apps/parley.png");
  for (const auto& rel : expected) EXPECT_TRUE(fs::is_regular_file(Usr(rel))) << rel;

  // Everything lies below the prefix, and nothing of the tests, the testbed or the benchmarks.
  const std::regex testish("test|testbed|gamesim|worldsim|cmprss|bench|probe|helper|fixture|chatfailing|driver",
                           std::regex::icase);
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(*root_)) top.insert(e.path().filename().string());
  // DESTDIR must hold only the usr folder, so nothing was installed outside the prefix.
  EXPECT_EQ(top, std::set<std::string>{"usr"});
  for (const auto& e : fs::recursive_directory_iterator(*root_)) {
    std::string rel = fs::relative(e.path(), *root_).string();
    std::string name = e.path().filename().string();
    // The Wine desktop helper is a part of the suite, not of its tests.
    if (name == "rpwinehelper.exe" || name == "rpwinehelper64.exe") continue;
    // The pattern is matched against each file or folder name, not its path, ignoring case and
    // anywhere in the name.
    EXPECT_FALSE(std::regex_search(name, testish)) << rel;
  }

  // The units start the installed programs.
  std::string unit = platform::ReadFileBytes(Usr("lib/systemd/system/rallypoint-commandpost.service"));
  // The unit must name the installed path, so a unit that points into the build tree fails here.
  EXPECT_NE(unit.find("ExecStart=/usr/bin/commandpost --headless\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("StateDirectory=rallypoint/commandpost\n"), std::string::npos);
  EXPECT_NE(platform::ReadFileBytes(Usr("share/applications/parley.desktop")).find("Exec=/usr/bin/parley %f\n"),
            std::string::npos);
}

TEST_F(Installed, EveryProgramAnswersVersionAndHelpWithAFreshHome) {
  for (const char* p : kPrograms) {
    Child v;
    Start(v, {Usr(std::string("bin/") + p), "--version"}, FreshEnv());
    EXPECT_EQ(v.Wait(), 0) << p << ": " << v.text;
    // The output must start with the program name and a four-part dotted version, such as parley
    // 1.2.3.4.
    EXPECT_TRUE(std::regex_search(v.text, std::regex(std::string("^") + p + " \\d+\\.\\d+\\.\\d+\\.\\d+\n"))) << v.text;
    Child h;
    Start(h, {Usr(std::string("bin/") + p), "--help"}, FreshEnv());
    EXPECT_EQ(h.Wait(), 0) << p << ": " << h.text;
    // The help text must mention --version.
    EXPECT_NE(h.text.find("--version"), std::string::npos) << p << ": " << h.text;
  }
}

TEST_F(Installed, ClientKeepsItsFilesInTheUsersDataFolder) {
  // Installed, the client's folder is read-only: its game table comes from the installed defaults
  // and the favourites file is made in ~/.local/share/rallypoint/rallydesk.
  Child c;
  Start(c, {Usr("bin/rallydesk"), "zarn3", "--lists"}, FreshEnv());
  EXPECT_EQ(c.Wait(), 0) << c.text;
  std::string data = home_ + "/.local/share/rallypoint/rallydesk/";
  // The client prints its data folder in parentheses, and it must be the one below the fresh home.
  EXPECT_NE(c.text.find("(" + data), std::string::npos) << c.text;
  // The game table there is a byte-for-byte copy of the installed default.
  EXPECT_EQ(platform::ReadFileBytes(data + "zarnpadcfg.bin"), platform::ReadFileBytes(Usr("share/rallypoint/rallydesk/zarnpadcfg.bin")));
  EXPECT_TRUE(fs::exists(data + "dsrpage.xsl"));
  // Every entry in bin must be a regular file (symlinks are followed), not a folder or another
  // special file.
  for (const auto& e : fs::directory_iterator(Usr("bin"))) EXPECT_TRUE(e.is_regular_file()) << e.path();
}

TEST_F(Installed, PageRendererFindsItsLibraryInTheInstalledLibraryFolder) {
  // Quoted CSV with CRLF line ends; the template names both columns, so the expected page is Fox:
  // 9.
  platform::WriteFileAtomic(scratch_ + "/stats.csv", "\"player\",\"kills\"\r\n\"Fox\",9\r\n");
  platform::WriteFileAtomic(scratch_ + "/stats.htf", "<#player>: <#kills>");
  Child import;
  // Import, then render, both through the installed program with no LD_LIBRARY_PATH to help it
  // find its library.
  Start(import, {Usr("bin/pageforge"), "--import-stats", scratch_ + "/stats.csv", "--db", scratch_ + "/stats.db"}, FreshEnv());
  ASSERT_EQ(import.Wait(), 0) << import.text;
  Child render;
  Start(render, {Usr("bin/pageforge"), "--render", "--db", scratch_ + "/stats.db", "--table", "stats", "--template",
                 scratch_ + "/stats.htf", "--out", scratch_ + "/stats.htm"},
        FreshEnv());
  ASSERT_EQ(render.Wait(), 0) << render.text;
  EXPECT_EQ(platform::ReadFileBytes(scratch_ + "/stats.htm"), "Fox: 9");
}

TEST_F(Installed, CommandServerServesFromItsDataFolder) {
  std::string data = scratch_ + "/commandpost";
  Child setup;
  // Setup reads the user name, the password twice and a closing empty line from stdin.
  Start(setup, {Usr("bin/commandpost"), "--setup", "--data", data}, FreshEnv(), "operator\nsecret-9\nsecret-9\n\n");
  ASSERT_EQ(setup.Wait(), 0) << setup.text;
  Child server;
  // Port 0 for both listeners lets the system pick free ports; the command port is read back from
  // the output line.
  Start(server, {Usr("bin/commandpost"), "--headless", "--data", data, "--listen", "127.0.0.1", "--port", "0",
                 "--web-listen", "127.0.0.1", "--web-port", "0"},
        FreshEnv());
  std::smatch m;
  ASSERT_TRUE(server.WaitFor(std::regex("Listening on 127\\.0\\.0\\.1:(\\d+)"), m)) << server.text;
  // m[1] holds the captured port digits.
  uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));
  {
    CommandClient client;
    client.Connect("127.0.0.1", port);
    // A non-negative result counts as a successful login with the credentials given to setup.
    EXPECT_GE(client.Login("operator", "secret-9"), 0);
    client.Close();
  }
  ::kill(server.pid, SIGTERM);
  // After SIGTERM the server must exit cleanly with code 0, not die of the signal (which Wait
  // would report as 143).
  EXPECT_EQ(server.Wait(), 0) << server.text;
  // The server writes its ini and log into the --data folder.
  EXPECT_TRUE(fs::exists(data + "/commandpost.ini"));
  EXPECT_NE(platform::ReadFileBytes(data + "/commandpost.log").find("COMMANDPOST STARTUP"), std::string::npos);
}

TEST_F(Installed, ChatServerServesFromItsDataFolderWithInstalledExtensions) {
  // The data folder is seeded from the installed parley.ini; ours picks a free port and loads the
  // example extension, which comes from the installed library folder.
  std::string data = scratch_ + "/parley";
  fs::create_directories(data);
  // CRLF ini: port 0 picks a free UDP port, and chatexample must be loaded from the installed
  // library folder.
  platform::WriteFileAtomic(data + "/parley.ini", "[Chat]\r\nListenPort=0\r\nExtenders=chatexample\r\n");
  Child host;
  Start(host, {Usr("bin/parley"), "/host", "--data", data}, FreshEnv());
  std::smatch m;
  // The port the host picked is read back from its output.
  ASSERT_TRUE(host.WaitFor(std::regex("serves on UDP [0-9.]+:(\\d+)"), m)) << host.text;
  chattest::Peer peer(static_cast<uint16_t>(std::stoi(m[1])), "installer");
  ASSERT_EQ(peer.Login(""), ckLogin);
  // A count of 1 for the one logged-in peer shows the host answering chat commands.
  EXPECT_EQ(peer.Command("//count"), "installer in channel 0: count 1");
  // The peer logs out before the host is stopped; the host must then exit with code 0.
  peer.Send(ckLogout, "");
  ::kill(host.pid, SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << host.text;
}

}  // namespace
}  // namespace rp
