// The commandpost program as a service: first start, terminal setup, serving a real client,
// clean stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commandpost/command_client.h"
#include "commandpost/command_post.h"
#include "commandpost/password_hash.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// A spawned program run: its process id, or -1 before the fork, and the files that take its stdout
// and stderr.
struct Child {
  pid_t pid = -1;
  std::string out, err;
};

// Starts the program with stdin from `input` and stdout/stderr into files of `dir`.
Child Spawn(const std::string& dir, const std::vector<std::string>& args, const std::string& input = {}) {
  Child c;
  c.out = dir + "/stdout.txt";
  c.err = dir + "/stderr.txt";
  std::string inPath = dir + "/stdin.txt";
  // Standard input comes from a file written before the fork, so the program reads all of `input`
  // and then end of file. An empty `input` gives end of file at once.
  platform::WriteFileAtomic(inPath, input);
  std::string exe = testing::BinDir() + "/commandpost";
  // Only the child takes the branch below. The parent returns at once without waiting, so callers
  // either Wait or signal the child themselves.
  c.pid = ::fork();
  // If execv fails, the child leaves with 127, and Wait reports that as the program's exit code.
  if (c.pid == 0) {
    int in = ::open(inPath.c_str(), O_RDONLY);
    int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // argv[0] is the executable path, followed by each argument and then a terminating nullptr.
    // The pointers refer to strings still alive in the child until execv replaces the process
    // image.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::unsetenv("DISPLAY");
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return c;
}

// Polls with WNOHANG every 20 ms for up to 1000 rounds. A normal exit gives its exit status, and a
// death by signal gives 128 plus the signal number. On timeout the child is killed and reaped and
// -1 is returned, so a hung program fails the test instead of blocking it.
int Wait(const Child& c) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {  // at most 20 s
    pid_t r = ::waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(c.pid, SIGKILL);
  ::waitpid(c.pid, &status, 0);
  return -1;
}

// For runs expected to end by themselves; the output files are left behind for Read.
int RunProgram(const std::string& dir, const std::vector<std::string>& args, const std::string& input = {}) {
  return Wait(Spawn(dir, args, input));
}

// A missing or unreadable file reads as "", so the polling loops below treat "not written yet" and
// "empty" alike.
std::string Read(const std::string& path) {
  try {
    return platform::ReadFileBytes(path);
  } catch (const std::exception&) {
    return "";
  }
}

// Each test gets its own scratch directory named after the test. ini_ is the file the program uses
// when given `--dir dir_`.
class CommandProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test uses its own scratch directory, so output files from another test cannot leak in.
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ini_ = dir_ + "/commandpost.ini";
  }
  std::string dir_, ini_;
};

// Both runs write to the same stdout/stderr files, which are truncated on open, so each Read sees
// only the latest run.
TEST_F(CommandProgramTest, HelpDescribesTheOptions) {
  EXPECT_EQ(RunProgram(dir_, {"--help"}), 0);
  std::string out = Read(dir_ + "/stdout.txt");
  for (const char* opt : {"--headless", "--setup", "--dir", "--port", "--web-port", "--web-listen", "--no-web"})
    EXPECT_NE(out.find(opt), std::string::npos);
  // An unknown option is a usage error: exit code 64, with the option named on stderr.
  EXPECT_EQ(RunProgram(dir_, {"--bogus"}), 64);
  EXPECT_NE(Read(dir_ + "/stderr.txt").find("Unknown option: --bogus."), std::string::npos);
}

TEST_F(CommandProgramTest, FirstHeadlessStartWritesTheSampleAndRefusesToServe) {
  // With no ini present, a headless start writes the sample and exits with 3 instead of listening.
  // Port 0 and --no-web keep it from needing a fixed port.
  EXPECT_EQ(RunProgram(dir_, {"--headless", "--dir", dir_, "--listen", "127.0.0.1", "--port", "0", "--no-web"}), 3);
  // The written file must match the sample text byte for byte.
  EXPECT_EQ(Read(ini_), CommandPost::SampleIniText("lemontreetop"));
  std::string err = Read(dir_ + "/stderr.txt");
  EXPECT_NE(err.find("sample administrator \"yourusername\""), std::string::npos) << err;
  EXPECT_NE(err.find("commandpost --setup"), std::string::npos) << err;
  std::string log = Read(dir_ + "/commandpost.log");
  // The startup banner is logged with CRLF line ends even though the program refuses to serve.
  EXPECT_NE(log.find("^^]: *****COMMANDPOST STARTUP*****\r\n"), std::string::npos) << log;
}

TEST_F(CommandProgramTest, TerminalSetupRepeatsUntilValidAndStoresAHash) {
  // First round keeps the sample name (refused); the password is asked again at once when it is
  // too short, the sample's, or typed differently the second time; the second round is valid.
  std::string input =
      "\nshort\nlemontreetop\nsecret-pw\nsecret-px\nsecret-pw\nsecret-pw\n\n"
      "Chief\nn3w-passw0rd\nn3w-passw0rd\n'\n";
  // Tracing the input: an empty name keeps the sample. "short" fails the length check (5
  // characters). "lemontreetop" is the sample password. "secret-pw"/"secret-px" do not match, and
  // "secret-pw" twice is accepted. An empty key line follows, then the name is refused. The second
  // round gives "Chief", a matching password pair and the key "'".
  EXPECT_EQ(RunProgram(dir_, {"--setup", "--dir", dir_}, input), 0);
  std::string out = Read(dir_ + "/stdout.txt");
  EXPECT_NE(out.find("Administrator Password (at least 8 characters): "), std::string::npos) << out;
  EXPECT_NE(out.find("The password has 5 characters; it needs at least 8.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Please change the password.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Passwords do not match; type the password again.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Please change the username."), std::string::npos) << out;
  // Each refusal comes before the command key is asked.
  EXPECT_LT(out.find("Passwords do not match"), out.find("Confirm Command Key"));
  platform::IniFile ini(ini_);
  // The name is stored in lower case: "Chief" becomes "chief".
  EXPECT_EQ(ini.ReadSection("Users"), (std::vector<std::string>{"chief"}));
  std::string value = ini.ReadString("Users", "chief", "");
  // The stored value is a PBKDF2-SHA256 hash string followed by ",21", the level. The typed
  // password must not appear anywhere in the file.
  EXPECT_EQ(value.rfind("$pbkdf2-sha256$", 0), 0u) << value;
  EXPECT_EQ(value.substr(value.size() - 3), ",21");
  EXPECT_EQ(ini.ReadString("Config", "CommandKey", ""), "'");
  EXPECT_EQ(Read(ini_).find("n3w-passw0rd"), std::string::npos);

  // The input stops in the middle of a round, so setup exits with 1 and the stored hash stays as
  // it was.
  EXPECT_EQ(RunProgram(dir_, {"--setup", "--dir", dir_}, "chief\nx\n"), 1);  // input ends: nothing changes
  EXPECT_EQ(platform::IniFile(ini_).ReadString("Users", "chief", ""), value);
}

TEST_F(CommandProgramTest, ServesAClientAndStopsCleanlyOnSigterm) {
  // The admin entry holds a plain-text password with level 21.
  platform::WriteFileAtomic(ini_, "[Users]\r\nadmin=hand typed,21\r\n");
  std::string portFile = dir_ + "/port";
  Child server = Spawn(dir_, {"--headless", "--dir", dir_, "--listen", "127.0.0.1", "--port", "0", "--no-web", "--port-file",
                              portFile});
  // The port is 0, so the real port is known only from the port file. Poll for it for up to 500 ×
  // 20 ms = 10 s.
  std::string port;
  for (int i = 0; i < 500 && port.empty(); ++i) {
    port = Read(portFile);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(port.empty()) << Read(dir_ + "/stderr.txt");
  {
    CommandClient client;
    // std::stoi ignores a trailing newline in the port file.
    client.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(port)));
    // The name "Admin" matches the entry "admin". A successful login returns the stored level, 21.
    EXPECT_EQ(client.Login("Admin", "hand typed"), 21);
    client.AddUser("helper", "helper-pw", 10);
    auto users = client.GetUserList();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].name, "helper");
    client.Close();
  }
  ::kill(server.pid, SIGTERM);
  // SIGTERM is a clean stop and must give exit code 0.
  EXPECT_EQ(Wait(server), 0);
  std::string ini = Read(ini_);
  // After serving, neither the hand-typed nor the newly added password remains as plain text in
  // the ini.
  EXPECT_EQ(ini.find("hand typed"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("helper-pw"), std::string::npos) << ini;
  std::string log = Read(dir_ + "/commandpost.log");
  // The log line carries the peer address after "^^" and ends in CRLF. The stdout copy of the same
  // event ends in a plain "\n".
  EXPECT_NE(log.find("^^127.0.0.1]: Login: admin:21\r\n"), std::string::npos) << log;
  std::string out = Read(dir_ + "/stdout.txt");
  EXPECT_NE(out.find("]: Login: admin:21\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Stopped on signal"), std::string::npos) << out;
}

TEST_F(CommandProgramTest, UnreadableUsersAreWarnedAtStart) {
  struct Case {
    const char* users;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {"has no user who can log in. Run \"commandpost --setup\""}},
      {"admin pw 21\r\nhelper=pw\r\n",
       {"line 3 of [Users] in ", "has no \"=\" and is ignored.",
        "the [Users] entry \"helper\" in ", "is not \"password,level\"; that user cannot log in.",
        "has no user who can log in."}},
      {"admin=pw,21\r\n", {}},
  };
  for (const auto& c : cases) {
    // Every case starts with a [Config] section, so line numbers in warnings count from the top of
    // the whole file.
    platform::WriteFileAtomic(ini_, std::string("[Config]\r\n[Users]\r\n") + c.users);
    // The last round's files must not be read as this round's.
    for (const char* f : {"/commandpost.log", "/stdout.txt", "/stderr.txt"}) std::remove((dir_ + f).c_str());
    Child server = Spawn(dir_, {"--headless", "--dir", dir_, "--listen", "127.0.0.1", "--port", "0", "--no-web", "--port-file",
                                dir_ + "/port"});
    // Waits up to 10 s for "Listening on" before stopping, so startup has run fully before the
    // warnings are checked.
    for (int i = 0; i < 500 && Read(dir_ + "/stdout.txt").find("Listening on") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(server.pid, SIGTERM);
    EXPECT_EQ(Wait(server), 0);
    std::string err = Read(dir_ + "/stderr.txt");
    std::string log = Read(dir_ + "/commandpost.log");
    for (const auto& w : c.warnings) {
      // Each warning must appear both on stderr and in the log file.
      EXPECT_NE(err.find(w), std::string::npos) << c.users << err;
      EXPECT_NE(log.find(w), std::string::npos) << c.users << log;
    }
    if (c.warnings.empty()) EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
  }
}

TEST_F(CommandProgramTest, PortInUseIsAClearError) {
  // No --headless here, unlike the other serving tests.
  platform::WriteFileAtomic(ini_, "[Users]\r\nadmin=pw,21\r\n");
  std::string portFile = dir_ + "/port";
  // This first instance holds the port for the whole test and is stopped only at the end.
  Child first = Spawn(dir_, {"--dir", dir_, "--listen", "127.0.0.1", "--port", "0", "--no-web", "--port-file", portFile});
  std::string port;
  for (int i = 0; i < 500 && port.empty(); ++i) {
    port = Read(portFile);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(port.empty());
  // The second instance gets its own directory, so it shares neither the ini, the log nor the
  // output files of the first.
  std::string dir2 = testing::ScratchDir("second");
  platform::WriteFileAtomic(dir2 + "/commandpost.ini", "[Users]\r\nadmin=pw,21\r\n");
  while (!port.empty() && (port.back() == '\n')) port.pop_back();
  // The port text may end in a newline, which is trimmed before it is passed on and searched for.
  // A taken command port gives exit code 2.
  EXPECT_EQ(RunProgram(dir2, {"--dir", dir2, "--listen", "127.0.0.1", "--port", port, "--no-web"}), 2);
  EXPECT_NE(Read(dir2 + "/stderr.txt").find("Unable to listen on 127.0.0.1:" + port), std::string::npos);
  // The web interface's port taken: the same exit code, with its own text.
  EXPECT_EQ(RunProgram(dir2, {"--dir", dir2, "--listen", "127.0.0.1", "--port", "0", "--web-listen", "127.0.0.1",
                              "--web-port", port}),
            2);
  EXPECT_NE(Read(dir2 + "/stderr.txt").find("Unable to listen for the web interface on 127.0.0.1:" + port),
            std::string::npos)
      << Read(dir2 + "/stderr.txt");
  ::kill(first.pid, SIGTERM);
  // The first instance must still stop cleanly after the refused attempts.
  EXPECT_EQ(Wait(first), 0);
}

}  // namespace
}  // namespace rp

namespace rp {
namespace {

// The window offscreen in an empty folder: the sample ini is written and the setup dialog waits,
// so nothing listens; SIGTERM closes the window and the program ends cleanly.
TEST_F(CommandProgramTest, WindowInAnEmptyFolderWaitsForTheSetupBeforeListening) {
  // The port file is the evidence for listening: it should stay empty while the setup dialog is
  // open.
  std::string portFile = dir_ + "/port";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QT_QPA_PLATFORM was set before the fork, so the child inherits the offscreen platform. The
  // module directory points at the empty scratch directory.
  Child child = Spawn(dir_, {"--window", "--dir", dir_, "--listen", "127.0.0.1", "--port", "0", "--port-file",
                             portFile, "--module-dir", dir_});
  // Wait up to 10 s for the sample ini to appear.
  for (int i = 0; i < 500 && Read(ini_).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Read(ini_), CommandPost::SampleIniText("lemontreetop"));
  // Allow 1.5 s in which the program could have started listening. An empty port file afterwards
  // shows it did not.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(Read(portFile).empty());
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(Wait(child), 0);
  // The startup banner is logged even in window mode.
  EXPECT_NE(Read(dir_ + "/commandpost.log").find("*****COMMANDPOST STARTUP*****"), std::string::npos);
}

}  // namespace
}  // namespace rp
