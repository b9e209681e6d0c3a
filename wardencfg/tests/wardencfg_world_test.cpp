// wardencfg against testbed/world up: a game installed from the command line loads the stub and
// posts to the world; verified updates and the refused ones; the connection test. One world for
// the whole program, so every step is one test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "wardencfg/tests/warden_test_support.h"
#include "wardencfg/update_verify.h"
#include "wardencfg/warden_settings.h"

namespace rp::wardencfg {
namespace {

using testing::Snapshot;

// Exit code of the program, or -1 when the shell did not exit normally, plus everything it wrote
// to standard output and standard error.
struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs the command through the shell and returns its exit status, or -1 when it did not exit
// normally.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program without a display and with standard input from /dev/null, so it takes its
// command-line path and cannot wait on a prompt.
RunResult Wardencfg(const std::string& data, const std::string& args) {
  const std::string dir = rp::testing::ScratchDir("run") + "/";
  RunResult r;
  r.code = Shell("env -u DISPLAY -u WAYLAND_DISPLAY '" + rp::testing::BinDir() + "/wardencfg' --data '" + data + "' " +
                 args + " >'" + dir + "out' 2>'" + dir + "err' </dev/null");
  r.out = platform::ReadFileBytes(dir + "out");
  r.err = platform::ReadFileBytes(dir + "err");
  return r;
}

// Polls every 100 ms, seconds*10 times, then checks once more so that a condition turning true at
// the very end still counts. For example, 30 seconds gives 300 polls of about 30 s.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

std::string FileOrEmpty(const std::string& path) {
  return platform::FileExists(path) ? platform::ReadFileBytes(path) : std::string();
}

// Starts testbed/world with --any-ports when constructed and stops it when destroyed. It reads the
// KEY=VALUE lines of world.env into env. Each script's output goes to a file next to the world
// folder, named after the folder, a dash and the verb plus ".out"; Log reads the one for "up".
class World {
 public:
  World() : dir_(rp::testing::ScratchDir("world")) {
    up_ = Shell(Script("up", "--any-ports")) == 0;
    for (const auto& line : platform::SplitLines(FileOrEmpty(dir_ + "/world.env"))) {
      size_t eq = line.find('=');
      // Lines without '=' are skipped. The value is everything after the first '=', so a value may
      // itself contain '='.
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  ~World() { Shell(Script("down")); }
  bool Up() const { return up_; }
  std::string Log() const { return FileOrEmpty(dir_ + "-up.out"); }
  const std::string& Dir() const { return dir_; }
  std::map<std::string, std::string> env;

 private:
  std::string Script(const std::string& verb, const std::string& extra = "") const {
    // Without RALLYPOINT_SOURCE, the script path is taken relative to the current directory.
    const char* src = std::getenv("RALLYPOINT_SOURCE");
    return std::string(src ? src : ".") + "/testbed/world " + verb + " " + extra + " --dir " + dir_ + " --bin " +
           rp::testing::BinDir() + " > " + dir_ + "-" + verb + ".out 2>&1";
  }
  std::string dir_;
  bool up_ = false;
};

TEST(WardencfgWorld, EnableUpdateAndTestAgainstTheWorld) {
  World world;
  ASSERT_TRUE(world.Up()) << world.Log();
  // The world pointed wardencfg at itself.
  const TWardenSettings settings = ReadWardenSettings();
  EXPECT_EQ(settings.defaultServer, "127.0.0.2");
  EXPECT_EQ(settings.locatorHost, "127.0.0.1:" + world.env["WORLD_PORT_HTTP"]);
  EXPECT_EQ(settings.testPort, std::stoi(world.env["WORLD_PORT_CHEATBLOCKER"]));
  EXPECT_EQ(settings.updateKeysFile, world.Dir() + "/cbsign.keys");

  const std::string data = rp::testing::ScratchDir("data") + "/";

  // --test: the world's central server answers.
  RunResult r = Wardencfg(data, "--test");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Rallypoint Cheat Blocker Server reached.\n");

  // zarn2 enable into a new game folder; the game's server then loads the stub and posts.
  const std::string game = rp::testing::ScratchDir("zarn2 game") + "/";
  // The game simulator is copied under the executable name that zarn2 enable expects, and its
  // --install run prepares the folder.
  std::filesystem::copy_file(rp::testing::BinDir() + "/gamesim", game + "zarn2.exe");
  ASSERT_EQ(Shell("cd '" + game + "' && ./zarn2.exe --install > /dev/null"), 0);
  r = Wardencfg(data, "zarn2 enable");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Rallypoint World Patch Updated.\n\nCB Server notification enabled.\nOLD ACP disabled.\n");
  EXPECT_NE(FileOrEmpty(game + "linkwire.ini").find("Server=127.0.0.2\r\n"), std::string::npos);
  const std::string services = world.env["WORLD_DIR"] + "/services/";
  // Starts the game in the background inside a subshell and saves its pid so that it can be killed
  // afterwards. The variables shorten the stub's second to 100 ms and point its stats and central
  // ports at the world.
  Shell("(cd '" + game + "' && exec env RALLYPOINT_LINKWIRE_SECOND_MS=100 RALLYPOINT_LINKWIRE_STATS_PORT=" +
        world.env["WORLD_PORT_STATS"] + " RALLYPOINT_LINKWIRE_CENTRAL_PORT=" + world.env["WORLD_PORT_CHEATBLOCKER"] +
        " ./zarn2.exe /S /NOSKINS --start-keys '' --name WardenTest --query-port 0 --net-port 0 --status-to 127.0.0.1:" +
        world.env["WORLD_PORT_GAMELIST"] + " > gamesim.out 2>&1 < /dev/null) & echo $! > '" + game + "game.pid'");
  EXPECT_TRUE(WaitFor([&] { return platform::FileExists(game + "linkwire.log"); }, 30));
  EXPECT_TRUE(WaitFor([&] { return FileOrEmpty(services + "stats.log").find("WardenTest") != std::string::npos; }, 30))
      << FileOrEmpty(game + "gamesim.out");
  Shell("kill $(cat '" + game + "game.pid') 2>/dev/null");

  // --update: the world offers the stub it has; the beta is fetched and verified.
  r = Wardencfg(data, "--update --yes");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("The Cheat Blocker is already up to date."), std::string::npos) << r.out;
  r = Wardencfg(data, "--update --beta --yes");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Cheat Blocker BETA v"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The Cheat Blocker has been downloaded."), std::string::npos) << r.out;
  const std::string offered = world.Dir() + "/cbfiles/";
  EXPECT_EQ(FileOrEmpty(data + "linkwire.so"), FileOrEmpty(offered + "netbeta.so"));
  EXPECT_EQ(FileOrEmpty(data + "corewire.so"), FileOrEmpty(offered + "corewire.so"));
  EXPECT_NE(FileOrEmpty(data + "cbversion.txt").find("[sha256]"), std::string::npos);

  // A file changed on the server after the document was signed: nothing is replaced.
  auto before = Snapshot(data);
  platform::WriteFileAtomic(offered + "corewire.so", FileOrEmpty(offered + "corewire.so") + "tampered");
  r = Wardencfg(data, "--update --beta --yes");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Unable to download file: " + data +
                       "corewire.so\n\nThe file does not match its SHA-256 digest in the update information.\n");
  EXPECT_EQ(Snapshot(data), before);

  // A document the keys do not vouch for: nothing is downloaded, the stored one stays.
  MakeSigningKey(data + "../other.pem", data + "../other.keys");
  TWardenSettings other = settings;
  other.updateKeysFile = data + "../other.keys";
  WriteWardenSettings(other);
  r = Wardencfg(data, "--update --beta --yes");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "The update information could not be verified. Nothing was downloaded.\n");
  EXPECT_EQ(Snapshot(data), before);
}

}  // namespace
}  // namespace rp::wardencfg
