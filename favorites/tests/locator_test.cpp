// The locator and presence against worldsim's services over loopback: the documents' attributes
// and defaults, the version check with older, equal and three-part versions, document variants
// served from an override folder, and presence datagrams at port 7114 in a network namespace.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "favorites/unitLocator.h"
#include "favorites/unitSettings.h"
#include "shared/unitZarnToolsBasic.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "testbed/worldsim/world_services.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Suite fixture that shares one worldsim instance across every test. SetUpTestSuite must run
// first: Input builds its URLs from base_, and VersionRequests reads the http.log the world writes
// into dir_. Because the world is shared, each test only reads what the locator reports or
// compares log counts before and after.
class Locator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = rp::testing::ScratchDir("locator");
    fs::create_directories(dir_ + "/override/variant");
    fs::create_directories(dir_ + "/override/broken");
    testbed::WorldOptions o;
    // Port 0 lets the system pick a free port; the real one is read back through Port after Start.
    // That is why the variant document, which embeds the HTTP port, is written only after Start.
    o.httpPort = 0;
    for (const auto& r : testbed::Receivers()) o.udpPorts[r.name] = 0;
    o.outDir = dir_;
    // The build the world's own version document reports; the version cases in the first test
    // compare their fourth part against this 100.
    o.latestBuild = 100;
    o.overrideDir = dir_ + "/override";
    o.servers = testbed::DefaultServers();
    world_ = std::make_unique<testbed::WorldServices>(o);
    world_->Start();
    base_ = "http://127.0.0.1:" + std::to_string(world_->Port("http")) + "/";
    // A variant without browsepath, with the per-game path and only the first search.
    platform::WriteFileAtomic(dir_ + "/override/variant/rallydesk_where.xml",
                              "<?xml version=\"1.0\"?><where address=\"127.0.0.1:" + std::to_string(world_->Port("http")) +
                                  "\" version=\"/variant/version.xml\" zarn3world=\"/iv/home.htm\" search-0=\"http://s/?q=\"/>");
    platform::WriteFileAtomic(dir_ + "/override/variant/version.xml", "<version build=\"7\" about=\"/a.htm\"/>");
    // A document cut off inside an attribute, so it fails to parse and the broken/ cases get an
    // empty result.
    platform::WriteFileAtomic(dir_ + "/override/broken/rallydesk_where.xml", "<where address=");
  }
  // Drops the shared world once all tests of the suite have run.
  static void TearDownTestSuite() { world_.reset(); }
  // An empty path addresses the world's own document, "variant/" and "broken/" the override
  // folders written above, and "missing/" a folder nothing serves. The game index defaults to 1.
  static TLocatorInput Input(const std::string& path, const std::string& version, bool enabled, int32_t game = 1) {
    TLocatorInput in;
    in.gameIndex = game;
    in.locatorUrl = base_ + path;
    in.serverEnabled = enabled;
    in.fileVersion = version;
    return in;
  }
  // Counts "version.xml?m=" requests in the world's HTTP log, so a test can tell from a
  // before/after difference whether the locator asked for the version document. A log not yet
  // written counts as zero.
  static size_t VersionRequests() {
    std::string log = platform::FileExists(dir_ + "/http.log") ? platform::ReadFileBytes(dir_ + "/http.log") : "";
    size_t n = 0;
    for (size_t at = 0; (at = log.find("version.xml?m=", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Inline statics, so the static setup and the static helpers share them without out-of-class
  // definitions.
  static inline std::string dir_, base_;
  static inline std::unique_ptr<testbed::WorldServices> world_;
};

TEST_F(Locator, DocumentsGiveHostPathsAndBagAndTheVersionDecidesLogin) {
  // Fourth part against build 100: 50 is older, so an update is offered and the login posted. 100
  // and 101 offer no update but still log in. A three-part version or an empty one gives neither.
  struct Case {
    const char* version;
    bool update, login;
  } cases[] = {{"0.1.0.50", true, true}, {"0.1.0.100", false, true}, {"0.1.0.101", false, true}, {"0.1.0", false, false},
               {"", false, false}};
  for (const auto& c : cases) {
    TLocatorResult r = RunLocator(Input("", c.version, true));
    EXPECT_EQ(r.info.communityHost, "127.0.0.1:" + std::to_string(world_->Port("http"))) << c.version;
    EXPECT_EQ(r.info.latestBuild, 100);
    EXPECT_EQ(r.info.updateAvailable, c.update) << c.version;
    EXPECT_EQ(r.loginPosted, c.login) << c.version;
  }
  // Game 0 reads row 0 of the world's document. The paths, the chat server and the download URL
  // come from its attributes and defaults, with the URL joined onto base_.
  TLocatorResult r = RunLocator(Input("", "1.0.0.1", true, 0));
  EXPECT_EQ(r.info.browsePath, "/_zarnpad/default.htm");
  EXPECT_EQ(r.info.versionPath, "/_zarnpad/version.xml");
  EXPECT_EQ(r.info.aboutPath, "/_zarnpad/about.htm");
  EXPECT_EQ(r.info.chatServer, "127.0.0.1:7116");
  EXPECT_EQ(r.info.configDownloadUrl, base_ + "_zarnpad/zarnpadcfg.bin");
  EXPECT_EQ(r.bag["sponsor-title"], "Local World");
  EXPECT_EQ(r.bag["search"], base_ + "_zarnpad/search.htm?q=");  // row 0 reads search-0
  EXPECT_EQ(r.bag["search-tip"], "Search the local world");
  // Row 1 reads search-1, which the world does not give.
  EXPECT_EQ(RunLocator(Input("", "1.0.0.1", true, 1)).bag["search"], "");
}

TEST_F(Locator, WithoutTheServiceSwitchOrADocumentNothingFollows) {
  size_t before = VersionRequests();
  // With the service switch off, the host is still read from the document, but the version is
  // never fetched. So latestBuild keeps 0 and no login is posted.
  TLocatorResult off = RunLocator(Input("", "0.1.0.50", false));
  EXPECT_FALSE(off.info.communityHost.empty());
  EXPECT_FALSE(off.loginPosted);
  EXPECT_EQ(off.info.latestBuild, 0);
  EXPECT_EQ(VersionRequests(), before);  // not asked at all

  // An empty URL, a folder nothing serves and a truncated document each leave communityHost empty.
  TLocatorInput empty = Input("", "0.1.0.50", true);
  empty.locatorUrl = "";
  EXPECT_TRUE(RunLocator(empty).info.communityHost.empty());
  EXPECT_TRUE(RunLocator(Input("missing/", "0.1.0.50", true)).info.communityHost.empty());
  TLocatorResult broken = RunLocator(Input("broken/", "0.1.0.50", true));
  EXPECT_TRUE(broken.info.communityHost.empty());
  EXPECT_FALSE(broken.loginPosted);
}

TEST_F(Locator, VariantsUseThePerGamePathAndTheDefaultBrowsePath) {
  // Game 1 takes the variant's zarn3world path. Game 2 has no per-game attribute and the document
  // has no browsepath, so it falls back to the default.
  TLocatorResult r = RunLocator(Input("variant/", "0.1.0.5", true, 1));
  EXPECT_EQ(r.info.browsePath, "/iv/home.htm");
  EXPECT_EQ(r.info.latestBuild, 7);
  EXPECT_TRUE(r.info.updateAvailable);
  EXPECT_EQ(RunLocator(Input("variant/", "0.1.0.5", true, 2)).info.browsePath, "/_zarnpad/default.htm");
}

TEST_F(Locator, TheThreadHandsItsResultToTheOwnersThread) {
  // The poster runs on the locator's thread, so the queue it fills is guarded. The test expects
  // exactly one posted function once the block ends, and the result callback to run only when that
  // function is called here.
  std::mutex m;
  std::vector<std::function<void()>> posted;
  TLocatorResult got;
  {
    TLocatorThread t(Input("", "0.1.0.1", true), [&](std::function<void()> f) {
      std::lock_guard<std::mutex> lock(m);
      posted.push_back(std::move(f));
    }, [&](const TLocatorResult& r) { got = r; });
  }
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(got.info.communityHost.empty());  // not before the owner runs it
  posted[0]();
  EXPECT_TRUE(got.loginPosted);
}

TEST_F(Locator, DownloadConfigReplacesTheTableOnlyWithOneThatLoads) {
  std::string dir = rp::testing::ScratchDir("config") + "/";
  std::string table = dir + "zarnpadcfg.bin";
  // GameTable() is process-wide: it is set to the built-in table here, so the lobby check after
  // the failed downloads has a known baseline, and it is reset at the end for later tests.
  GameTable() = BuiltInGameTable();
  WriteGameTableFile(table);
  const std::string before = platform::ReadFileBytes(table);
  // An HTML page where the table should be, so the download succeeds but the table does not load.
  platform::WriteFileAtomic(dir_ + "/override/broken/zarnpadcfg.bin", "<html>Service unavailable</html>");
  try {
    DownloadConfig(base_ + "broken/zarnpadcfg.bin", table);
    FAIL();
  } catch (const std::exception& e) {
    // rfind with position 0 is a prefix test: the message must start with kTableDownloadFailed.
    EXPECT_EQ(std::string(e.what()).rfind(kTableDownloadFailed, 0), 0u) << e.what();
  }
  EXPECT_EQ(platform::ReadFileBytes(table), before);  // the client still starts
  // No partial download file is left beside the table after a failure.
  EXPECT_FALSE(platform::FileExists(table + ".download"));
  EXPECT_EQ(GameLobbyUrl(1, false), BuiltInGameTable()[1].lobbyPublic.str());
  try {
    DownloadConfig(base_ + "missing/zarnpadcfg.bin", table);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to download ZARNPADCFG.BIN file."), std::string::npos) << e.what();
  }
  try {
    DownloadConfig("", table);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), kDownloadNotPossible);
  }
  // The world's table loads: it replaces the file and is the table now.
  EXPECT_TRUE(DownloadConfig(base_ + "_zarnpad/zarnpadcfg.bin", table));
  EXPECT_NE(platform::ReadFileBytes(table), before);
  EXPECT_EQ(GameLobbyUrl(1, false).rfind(base_, 0), 0u) << GameLobbyUrl(1, false);
  GameTable() = BuiltInGameTable();
}

TEST(Presence, DatagramLayout) {
  // 0x01020304 is expected as 04 03 02 01 and -2 as FE FF FF FF, each a 32-bit little-endian field
  // following the four bytes the test expects first.
  EXPECT_EQ(PresenceDatagram(0x01020304, -2), std::string("\xCE\xFA\x00\x00\x04\x03\x02\x01\xFE\xFF\xFF\xFF", 12));
  EXPECT_EQ(PresenceDatagram(7, 9).size(), 12u);
}

TEST(Presence, DatagramsReachPort7114OfTheCommunityHost) {
  // The fixed port in a network namespace of this test process's own.
  if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no network namespaces here";
  std::string dir = rp::testing::ScratchDir("presence");
  testbed::WorldOptions o;
  o.httpPort = 0;
  // Only the presence receiver is fixed at 7114; every other receiver takes a free port.
  for (const auto& r : testbed::Receivers()) o.udpPorts[r.name] = r.name == "presence" ? 7114 : 0;
  o.outDir = dir;
  testbed::WorldServices world(o);
  world.Start();
  EXPECT_TRUE(SendPresence("127.0.0.1:8080", 42, 4242));  // the host's web port is dropped
  EXPECT_TRUE(SendPresence("localhost", 43, 1));          // a name is resolved
  EXPECT_FALSE(SendPresence("no-such-host.invalid", 1, 1));
  std::string log;
  // Polls up to 100 times at 20 ms for the second datagram. The log writes the byte 43 as '+' and
  // non-printable bytes as \xNN, so "+\x00\x00\x00\x01" is 43 followed by the first byte of 1.
  for (int i = 0; i < 100 && log.find("+\\x00\\x00\\x00\\x01") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = platform::FileExists(dir + "/presence.log") ? platform::ReadFileBytes(dir + "/presence.log") : "";
  }
  // 42 is logged as '*' and 4242 = 0x1092 as 92 10 00 00, with the 12-byte length framed by tabs.
  EXPECT_NE(log.find("\t12\t\\xCE\\xFA\\x00\\x00*\\x00\\x00\\x00\\x92\\x10\\x00\\x00"), std::string::npos) << log;
  EXPECT_NE(log.find("\\xCE\\xFA\\x00\\x00+\\x00\\x00\\x00\\x01\\x00\\x00\\x00"), std::string::npos) << log;
}

}  // namespace
}  // namespace rp
