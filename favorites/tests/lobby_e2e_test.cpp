// The lobby search end to end: rallydesk's terminal mode against worldsim over real sockets. The
// request log shows the spacing, the cache and the conditional requests; each damage mode gives
// its message and keeps the rest; a found server is added and answers its query.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/tests/client_udp_responder.h"
#include "favorites/unitToolInfo.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

struct ShellRun {
  int code = -1;
  std::string out;
};

// Runs the command through std::system with stdout and stderr sent to a numbered file under
// RALLYPOINT_HOME, which must be set, and stdin taken from /dev/null so nothing can wait for
// input. The static counter gives each call its own file: the third call writes lobby-3.out, so an
// earlier run's output is never read back.
ShellRun Shell(const std::string& command) {
  static int count = 0;
  std::string file = std::string(std::getenv("RALLYPOINT_HOME")) + "/lobby-" + std::to_string(++count) + ".out";
  int status = std::system(("( " + command + " ) > '" + file + "' 2>&1 < /dev/null").c_str());
  ShellRun r;
  // A shell killed by a signal has no exit status, so the code stays -1 and never matches an
  // expected 0 or 1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = platform::FileExists(file) ? platform::ReadFileBytes(file) : "";
  return r;
}

// Sets an integer in the local-machine hive under the client's key. The fatal assertion returns
// only from this helper, so a failed open still lets the test go on.
void SetMachineValue(const std::string& name, int32_t value) {
  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(kClientRegistryKey, true));
  reg.WriteInteger(name, value);
}

// One request from worldsim's http.log, whose tab-separated fields are, in order: milliseconds,
// path, status, If-None-Match, If-Modified-Since and user agent.
struct LogLine {
  int64_t ms = 0;
  std::string path, status, ifNoneMatch, ifModifiedSince, agent;
};

// A worldsim of its own with a servers file, on free ports.
class World {
 public:
  // Writes the servers file, then forks a child that runs worldsim through sh -c. The leading exec
  // makes worldsim replace the shell, so the SIGTERM sent by the destructor reaches worldsim
  // itself. A page size of 2 splits the five public rows into three pages.
  World(const std::string& dir, const std::string& servers, const std::vector<std::string>& args) : dir_(dir) {
    fs::create_directories(dir);
    platform::WriteFileAtomic(dir + "/servers.txt", servers);
    std::string cmd = "exec '" + rp::testing::BinDir() + "/worldsim' --any-ports --out '" + dir + "' --servers '" + dir +
                      "/servers.txt' --page-size 2";
    for (const auto& a : args) cmd += " " + a;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", (cmd + " > '" + dir + "/worldsim.out' 2>&1").c_str(), nullptr);
      // _exit leaves the parent's gtest state and atexit handlers alone if execl fails.
      _exit(127);
    }
    // Polls for at most 400 × 10 ms = 4 s until ports.txt names the HTTP port. If it never does,
    // the constructor still returns and Port stays 0.
    for (int i = 0; i < 400 && Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops and reaps worldsim, so each damage case in the loop below gets a fresh process.
  ~World() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Reads the number after "http=" in ports.txt, so "http=40123" gives 40123. It gives 0 while the
  // file or that entry is missing, and atoi stops at the first character that is not a digit.
  int Port() const {
    std::string ports = platform::FileExists(dir_ + "/ports.txt") ? platform::ReadFileBytes(dir_ + "/ports.txt") : "";
    size_t at = ports.find("http=");
    return at == std::string::npos ? 0 : std::atoi(ports.c_str() + at + 5);
  }
  // Calls Port on every use, so the URL follows whatever ports.txt says at that moment.
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
  // Requests for lobby pages, in the order they were answered.
  std::vector<LogLine> LobbyRequests() const {
    std::vector<LogLine> out;
    if (!platform::FileExists(dir_ + "/http.log")) return out;
    for (const auto& line : platform::SplitLines(platform::ReadFileBytes(dir_ + "/http.log"))) {
      std::vector<std::string> f;
      size_t start = 0;
      // Each tab closes one field; the text after the last tab becomes the final field.
      for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) f.push_back(line.substr(start, tab - start));
      f.push_back(line.substr(start));
      // Lines with fewer than six fields, and requests whose path has no ".lob", are skipped, so
      // the game table and locator requests are not counted.
      if (f.size() < 6 || f[1].find(".lob") == std::string::npos) continue;
      out.push_back({std::atoll(f[0].c_str()), f[1], f[2], f[3], f[4], f[5]});
    }
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

class LobbyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch directory is named after the test, so the tests never share client files.
    root_ = rp::testing::ScratchDir("lobby-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    client_ = root_ + "/client/";
    fs::create_directories(client_);
    // The client's files, such as sl1.xml, zarn3fav.xml and padsample.log, are read back from this
    // directory.
    fs::copy_file(rp::testing::BinDir() + "/rallydesk", client_ + "rallydesk");
    // Drops the shared cache so the first download of a test starts with no stored pages or
    // validators, which the check for an empty If-None-Match relies on.
    fs::remove_all(std::string(std::getenv("RALLYPOINT_HOME")) + "/cache");
    SetMachineValue("UdpRecvTimeout", 500);
    // With 60 here, a second download within a minute is not sent; the first test later sets it to
    // 0 to allow requests again.
    SetMachineValue("LobbyMinInterval", 60);
  }
  // The client takes the world's game table, as after "Download Config".
  void UseWorld(const World& w) {
    // The game table comes from the world, so the client's lobby URLs point at worldsim. The
    // favorites file is removed so each test starts without favorites.
    THttpResponse table = HttpGet(w.Url("/_zarnpad/zarnpadcfg.bin"));
    ASSERT_EQ(table.status, 200);
    platform::WriteFileAtomic(client_ + "zarnpadcfg.bin", table.body);
    fs::remove(client_ + "zarn3fav.xml");
  }
  ShellRun Desk(const std::string& args) { return Shell("'" + client_ + "rallydesk' zarn3 " + args); }
  std::string CacheFile() { return platform::FileExists(client_ + "sl1.xml") ? platform::ReadFileBytes(client_ + "sl1.xml") : ""; }

  // Ironveil's public lobby: five servers over three pages of two, one with é and €; the private
  // lobby one server.
  static std::string Servers(int answeringPort) {
    // Only the row for 2001 carries the responder's port. The other rows name ports 1 to 5, where
    // nothing answers. The bytes E9 and 80 are é and € in Windows-1252.
    return "1\tpub\t2001\t127.0.0.1:" + std::to_string(answeringPort) + "\tIron Ridge\tDeathmatch\t3\t16\tUS\tridge.bms\tyes\t\n"
           "1\tpub\t2002\t127.0.0.1:1\tCaf\xE9 \x80 Iron\tCapture the Flag\t1\t8\tFR\tcafe.bms\tno\t\n"
           "1\tpub\t2003\t127.0.0.1:2\tDesert Fox\tTeam Deathmatch\t0\t24\tDE\tdunes.bms\tyes\t\n"
           "1\tpub\t2004\t127.0.0.1:3\tHill Top\tKing of the Hill\t5\t10\tUK\thill.bms\tyes\t\n"
           "1\tpub\t2005\t127.0.0.1:4\tLast One\tCooperative\t2\t4\tCA\tcoop.bms\tno\t\n"
           "1\tpri\t2101\t127.0.0.1:5\tVault\tCooperative\t0\t4\tUS\tvault.bms\tyes\t\n";
  }
  std::string root_, client_;
};

TEST_F(LobbyEndToEnd, DownloadIsPoliteCachedAndConditionalThenSearchAndAddFindAnAnsweringServer) {
  testing::ServerInfo info;
  info.name = "Iron Ridge";
  testing::UdpResponder server(testing::ShortReply(info));
  World w(root_ + "/world", Servers(server.Port()), {});
  UseWorld(w);

  ShellRun first = Desk("--download-lobby");
  ASSERT_EQ(first.code, 0) << first.out;
  // Three public pages of two and one private page give four requests for the six servers.
  EXPECT_NE(first.out.find("4 page(s), 6 server(s): 4 request(s), 0 not modified"), std::string::npos) << first.out;
  auto requests = w.LobbyRequests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].agent, "ZarnFav/3.0");
    EXPECT_EQ(requests[i].status, "200");
    EXPECT_EQ(requests[i].ifNoneMatch, "");
    // The check allows 200 ms between requests, which leaves timer slack below the 250 ms spacing.
    if (i > 0) EXPECT_GE(requests[i].ms - requests[i - 1].ms, 200) << requests[i].path;  // 250 ms apart
  }
  std::string cache = CacheFile();
  // The cache keeps é and € as numeric references, turns "Capture the Flag" into CTF and stores
  // the map name without ".bms".
  EXPECT_NE(cache.find("<s id=\"2002\" n=\"Caf&#233; &#8364; Iron\" mn=\"cafe\" gt=\"CTF\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("<s id=\"2101\" n=\"Vault\" mn=\"vault\" gt=\"COOP\" r=\"127.0.0.1\" p=\"0\" pm=\"4\" c=\"US\" sk=\"1\" pwd=\"1\" pi=\"1\" gm=\"1\"/>"),
            std::string::npos) << cache;

  // Within a minute the service is not asked at all.
  ShellRun again = Desk("--download-lobby");
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_NE(again.out.find("the service was not asked"), std::string::npos) << again.out;
  EXPECT_EQ(w.LobbyRequests().size(), 4u);
  // The comparison starts at the first row, so the header, which holds the creation time, may
  // differ.
  EXPECT_EQ(CacheFile().substr(CacheFile().find("<s ")), cache.substr(cache.find("<s ")));

  // Later only conditional requests, answered "not modified".
  SetMachineValue("LobbyMinInterval", 0);
  // With the interval at 0 the requests go out again, carrying the validators from the first run.
  // Worldsim answers 304 each time, and the cached rows must stay as they were.
  ShellRun later = Desk("--download-lobby");
  ASSERT_EQ(later.code, 0) << later.out;
  EXPECT_NE(later.out.find("4 request(s), 4 not modified"), std::string::npos) << later.out;
  requests = w.LobbyRequests();
  ASSERT_EQ(requests.size(), 8u);
  for (size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(requests[i].status, "304");
    EXPECT_NE(requests[i].ifNoneMatch, "");
    EXPECT_NE(requests[i].ifModifiedSince, "");
  }
  EXPECT_EQ(CacheFile().substr(CacheFile().find("<s ")), cache.substr(cache.find("<s ")));

  ShellRun search = Desk("--search --name iron");
  ASSERT_EQ(search.code, 0) << search.out;
  EXPECT_NE(search.out.find("2001       Iron Ridge"), std::string::npos) << search.out;
  // The search prints UTF-8 while the cache holds Windows-1252, so the same name appears here as
  // multibyte sequences.
  EXPECT_NE(search.out.find("2002       Caf\xC3\xA9 \xE2\x82\xAC Iron"), std::string::npos) << search.out;
  EXPECT_EQ(search.out.find("Desert"), std::string::npos) << search.out;
  EXPECT_NE(search.out.find("2 server(s) found."), std::string::npos) << search.out;
  // A UTF-8 argument is matched against the cached name.
  EXPECT_NE(Desk("--search --name \"caf\xC3\xA9 \xE2\x82\xAC\"").out.find("1 server(s) found."), std::string::npos);
  EXPECT_EQ(Desk("--search --type --------").code, 1);

  // Looks up rid 2001 in the cache, adds its address to the favorites and queries it; the UDP
  // responder answers.
  ShellRun add = Desk("--add-found 2001");
  ASSERT_EQ(add.code, 0) << add.out;
  EXPECT_NE(add.out.find("Added Iron Ridge (127.0.0.1:" + std::to_string(server.Port()) + ")"), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("it answered"), std::string::npos) << add.out;
  ShellRun show = Shell("'" + client_ + "rallydesk' zarn3 --show");
  EXPECT_NE(show.out.find("Iron Ridge"), std::string::npos) << show.out;
  // A rid that is not in the cache makes the command fail with code 1.
  EXPECT_EQ(Desk("--add-found 999").code, 1);
}

TEST_F(LobbyEndToEnd, DamagedPagesGiveTheirMessageAndTheRestIsKept) {
  // A 1000 ms transfer limit is below the 2500 ms that the slow mode waits, so that case must time
  // out.
  SetMachineValue("WebTransferTimeout", 1000);
  struct Case {
    const char* mode;
    int code;
    std::vector<std::string> messages;
    std::vector<std::string> kept;  // rids in the cache file
    std::vector<std::string> gone;
  } cases[] = {
      {"error", 1, {"Thread terminated:\n[downloading page: ", "HTTP 500"}, {"2001", "2002", "2101"}, {}},
      {"oversized", 1, {"Thread terminated:", "The answer is larger than 2097152 bytes."}, {"2001", "2002", "2101"}, {}},
      {"slow", 1, {"Thread terminated:", "No answer within the time-out (15000 ms to connect, 1000 ms in all)"},
       {"2001", "2002", "2101"}, {}},
      {"busy", 1, {"Thread terminated:", "HTTP 429"}, {"2001", "2101"}, {}},
      {"busy-once", 0, {}, {"2001", "2002", "2003", "2004", "2005", "2101"}, {}},
      {"short-rows", 0, {"Skipped 2 damaged server row(s)."}, {"2001", "9002", "2005"}, {"9001\""}},
      {"garbage-players", 0, {}, {"<s id=\"2001\" n=\"Iron Ridge\" mn=\"ridge\" gt=\"DM\" r=\"127.0.0.1\" p=\"0\" pm=\"0\""}, {}},
      {"truncated", 0, {}, {"2001", "2002", "2005", "2101"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(std::string(std::getenv("RALLYPOINT_HOME")) + "/cache");
    fs::remove(client_ + "sl1.xml");
    // Port 1 for the first row means no server answers, so only the scraping is exercised. Each
    // mode gets its own world directory.
    World w(root_ + "/world-" + c.mode, Servers(1), {"--damage", c.mode, "--slow-ms", "2500"});
    UseWorld(w);
    ShellRun r = Desk("--download-lobby");
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const auto& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
    std::string cache = CacheFile();
    // The cache is written even when the download fails, with the rows read before the fault.
    ASSERT_NE(cache.find("</sl>"), std::string::npos) << r.out;  // written in every case
    for (const auto& k : c.kept) EXPECT_NE(cache.find(k), std::string::npos) << k << "\n" << cache;
    for (const auto& g : c.gone) EXPECT_EQ(cache.find(g), std::string::npos) << g << "\n" << cache;
    // In the busy mode, page 2 must be asked exactly twice. 900 ms rather than a full second
    // leaves room for timing slack.
    if (std::string(c.mode) == "busy") {
      // Retry-After waited out once: page 2 asked twice, a second apart.
      std::vector<LogLine> page2;
      for (const auto& l : w.LobbyRequests())
        if (l.path.find("page=2") != std::string::npos) page2.push_back(l);
      ASSERT_EQ(page2.size(), 2u);
      EXPECT_GE(page2[1].ms - page2[0].ms, 900);
    }
  }
}

TEST_F(LobbyEndToEnd, ToolsAndThePluginThroughTheProgramAndTheLocatorOfTheWorld) {
  testing::ServerInfo info;
  info.name = "Tool Target";
  testing::UdpResponder server(testing::ShortReply(info));
  World w(root_ + "/world", Servers(server.Port()), {});
  UseWorld(w);
  // Copies the sample plug-in from the samples directory beside the binaries and gives it mode
  // 0744.
  fs::copy_file(fs::path(rp::testing::BinDir()).parent_path().string() + "/samples/padsample.so", client_ + "padsample.so");
  fs::permissions(client_ + "padsample.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  ShellRun add = Shell("'" + client_ + "rallydesk' zarn3 --add " + address + "");
  ASSERT_EQ(add.code, 0) << add.out;
  // The user tool runs /bin/sh in root_, so tool.out is written there, and $(IP) and $(PORT) are
  // replaced with the server's address.
  WriteUserTools(client_ + "zarn3fav.xml",
                 {{NewToolKey(), "Echo Tool", "/bin/sh", root_, "-c \"echo $(IP):$(PORT) $(GM) $(GMX $(NK) > tool.out\""}});

  ShellRun tools = Desk("--tools");
  ASSERT_EQ(tools.code, 0) << tools.out;
  for (const char* line : {"built-in  Command & Control Server", "built-in  CB Config...", "user      Echo Tool",
                           "plug-in   Sample Tool", "Edit..."})
    EXPECT_NE(tools.out.find(line), std::string::npos) << line << "\n" << tools.out;
  // User tools are listed before plug-in tools.
  EXPECT_LT(tools.out.find("Echo Tool"), tools.out.find("Sample Tool"));

  // The server is picked by "Tool Target", the name the responder gives in its query reply; the
  // favorite itself was added by address.
  ShellRun run = Desk("--tool \"Echo Tool\" --server \"Tool Target\"");
  ASSERT_EQ(run.code, 0) << run.out;
  std::string out;
  // Polls for up to 100 × 20 ms = 2 s, since the tool may finish after the client has exited.
  for (int i = 0; i < 100 && out.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = platform::FileExists(root_ + "/tool.out") ? platform::ReadFileBytes(root_ + "/tool.out") : "";
  }
  // "$(GMX $(NK)" names "GMX $(NK", which is nothing known.
  EXPECT_EQ(out, address + " 1\n");

  ShellRun plugin = Desk("--tool padsample --server \"Tool Target\"");
  ASSERT_EQ(plugin.code, 0) << plugin.out;
  // The plug-in writes padsample.log in the client directory when it runs.
  std::string log = platform::ReadFileBytes(client_ + "padsample.log");
  EXPECT_NE(log.find("Execute with a server"), std::string::npos) << log;

  // The locator of the world, with the service switch on.
  platform::Registry user(platform::Hive::CurrentUser);
  ASSERT_TRUE(user.OpenKey(kClientRegistryKey, true));
  // The locator URL is the world's root, so the host it reports is the world's own port.
  user.WriteString("LocatorURL", w.Url("/"));
  user.WriteInteger("FavoritesServerEnabled", 1);
  ShellRun locator = Desk("--locator");
  ASSERT_EQ(locator.code, 0) << locator.out;
  for (std::string line : {"community host       127.0.0.1:" + std::to_string(w.Port()), std::string("latest build         100"),
                           std::string("sponsor-title        Local World"), std::string("community login      follows")})
    EXPECT_NE(locator.out.find(line), std::string::npos) << line << "\n" << locator.out;
  // With the switch off, the locator shows no community login and an empty latest build.
  user.WriteInteger("FavoritesServerEnabled", 0);
  locator = Desk("--locator");
  EXPECT_NE(locator.out.find("community login      none"), std::string::npos) << locator.out;
  EXPECT_NE(locator.out.find("latest build         \n"), std::string::npos) << locator.out;
}

}  // namespace
}  // namespace rp
