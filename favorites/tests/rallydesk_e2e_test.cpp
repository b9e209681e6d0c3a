// rallydesk in terminal mode as a user runs it: a copy of the program in its own folder, live
// responders on loopback, the favorites file beside the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

using testing::Behaviour;
using testing::ServerInfo;
using testing::ShortReply;
using testing::UdpResponder;

struct ProgramRun {
  int code = -1;
  std::string output;
};

class RallydeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rp::testing::ScratchDir("rallydesk");
    std::filesystem::copy_file(rp::testing::BinDir() + "/rallydesk", dir_ + "/rallydesk");
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(kClientRegistryKey, true));
    reg.WriteInteger("UdpRecvTimeout", 300);
  }
  ProgramRun Rallydesk(const std::string& args, const std::string& input = "") {
    std::string cmd = "'" + dir_ + "/rallydesk' " + args + " 2>&1 <<'EOF'\n" + input + "\nEOF\n";
    ProgramRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  std::string dir_;
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST_F(RallydeskTest, HelpAndMissingGameTable) {
  ProgramRun help = Rallydesk("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_HAS(help.output, "Usage: rallydesk [GAME]");
  ProgramRun missing = Rallydesk("--lists");
  EXPECT_EQ(missing.code, 1);
  EXPECT_HAS(missing.output, "Unable to locate ZARNPADCFG.BIN configuration.");
  ProgramRun bad = Rallydesk("--frobnicate");
  EXPECT_EQ(bad.code, 2);
}

TEST_F(RallydeskTest, AddRefreshRemoveExportImportFromTheTerminal) {
  ServerInfo info;
  info.name = "Alpha Base";
  info.players = 6;
  info.password = true;
  UdpResponder alpha(ShortReply(info));
  UdpResponder bravo("", Behaviour::Silent);

  ProgramRun lists = Rallydesk("/genbin --lists");
  ASSERT_EQ(lists.code, 0) << lists.output;
  EXPECT_HAS(lists.output, "Default (0 servers)");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/zarn2fav.xml"));

  ProgramRun add = Rallydesk("--add " + alpha.Address());
  ASSERT_EQ(add.code, 0) << add.output;
  EXPECT_HAS(add.output, "Added Alpha Base (" + alpha.Address() + ") to Default");
  add = Rallydesk("--add " + bravo.Address() + " --name Bravo");
  ASSERT_EQ(add.code, 0) << add.output;

  ProgramRun refresh = Rallydesk("--refresh");
  ASSERT_EQ(refresh.code, 0) << refresh.output;
  EXPECT_HAS(refresh.output, "Alpha Base                   6/16    TDM   ");
  EXPECT_HAS(refresh.output, " Yes " + alpha.Address());
  EXPECT_HAS(refresh.output, " OK\n");
  EXPECT_HAS(refresh.output, "Bravo");
  EXPECT_HAS(refresh.output, "Did not respond.");

  ProgramRun exp = Rallydesk("--export '" + dir_ + "/clan.xml'");
  ASSERT_EQ(exp.code, 0) << exp.output;
  ProgramRun imp = Rallydesk("--import '" + dir_ + "/clan.xml'");
  ASSERT_EQ(imp.code, 0) << imp.output;
  EXPECT_HAS(imp.output, "Imported list clan");

  ProgramRun status = Rallydesk("--status 'Alpha Base'");
  ASSERT_EQ(status.code, 0) << status.output;
  EXPECT_HAS(status.output, "Alpha Base                   6/16    TDM");
  EXPECT_HAS(status.output, "Cheat Blocker");
  ProgramRun unknown = Rallydesk("--status nobody");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_HAS(unknown.output, "No server \"nobody\" in the list \"Default\".");

  ProgramRun remove = Rallydesk("--remove bravo");
  ASSERT_EQ(remove.code, 0) << remove.output;
  ProgramRun show = Rallydesk("--lists");
  EXPECT_HAS(show.output, "Default (1 servers)");
  EXPECT_HAS(show.output, "clan (2 servers)");

  // A list name asked for on the console when both names are taken.
  imp = Rallydesk("--import '" + dir_ + "/clan.xml'", "Third");
  EXPECT_EQ(imp.code, 0) << imp.output;
  EXPECT_HAS(imp.output, "Imported list Third");
  ProgramRun refused = Rallydesk("--delete-list Default");
  EXPECT_EQ(refused.code, 1);
  EXPECT_HAS(refused.output, "Default list cannot be removed.");
  ProgramRun zarn3 = Rallydesk("--add 'zarn3:NK=whatever&CK=&'");
  EXPECT_EQ(zarn3.code, 1);
  EXPECT_HAS(zarn3.output, "Unable to import non-Zarn2 link into Rallypoint 2.");
}

}  // namespace
}  // namespace rp
