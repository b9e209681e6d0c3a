// The community client against worldsim's community service over real sockets: a Logon2 envelope
// posted with curl, the client's calls, the message store, and rallydesk's --world-* commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "favorites/unitUserMessages.h"
#include "favorites/unitUserServiceIntf.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"

extern char** environ;

namespace rp {
namespace {

// Runs cmd through the shell with stderr merged into stdout and returns everything printed. When
// code is given, it receives the exit status, or -1 if the process did not end through exit (for
// example, when it was killed by a signal).
std::string Shell(const std::string& cmd, int* code = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// One worldsim for the whole program.
class World : public ::testing::Environment {
 public:
  // Starts worldsim as a child with --any-ports, so it picks its own ports and writes them to
  // ports.txt in the scratch directory. SetUp then polls that file for the http line.
  void SetUp() override {
    out = rp::testing::ScratchDir("world");
    std::string bin = rp::testing::BinDir() + "/worldsim";
    std::vector<std::string> args = {bin, "--any-ports", "--out", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Polls up to 600 times with 50 ms pauses, about 30 seconds in all. The file is reopened each
    // round because worldsim may write it some time after the spawn.
    for (int i = 0; i < 600 && host.empty(); ++i) {
      std::ifstream in(out + "/ports.txt");
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("http=", 0) == 0 && line.size() > 5) host = "127.0.0.1:" + line.substr(5);
      if (host.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Without a port every test would reach nothing, so the whole environment fails here.
    ASSERT_FALSE(host.empty());
  }
  // Stops worldsim with SIGTERM and reaps it with waitpid after all tests have run.
  void TearDown() override {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::string out, host;
  pid_t pid = 0;
};
// Assigned by the initializer at the bottom of the file before any test runs; the tests reach the
// running world through it.
World* gWorld = nullptr;

// On failure the whole searched text is printed, which shows the full server answer.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST(Community, Logon2EnvelopePostedWithCurl) {
  std::string envelope =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soap:Body><ns:Logon2 xmlns:ns=\"urn:unitUserServiceIntf-IUserService\"><UserID>1002</UserID>"
      "<Passcode>bravo-pass</Passcode><GameMode>0</GameMode><ProgramBuild>100</ProgramBuild></ns:Logon2>"
      "</soap:Body></soap:Envelope>";
  std::string file = rp::testing::ScratchDir("curl") + "/logon2.xml";
  platform::WriteFileAtomic(file, envelope);
  // The SOAPAction header names the Logon2 operation, and the envelope goes out through
  // --data-binary so its bytes are sent unchanged; the answer is only searched for fragments, not
  // parsed.
  std::string answer = Shell("curl -s -H 'Content-Type: text/xml' -H 'SOAPAction: \"urn:unitUserServiceIntf-IUserService#Logon2\"'"
                           " --data-binary @" + file + " http://" + gWorld->host + "/_zarnpad/zarn23user.dll/soap/");
  EXPECT_HAS(answer, "Logon2Response");
  EXPECT_HAS(answer, "<DisplayName");
  EXPECT_HAS(answer, "Bravo");
  EXPECT_HAS(answer, "SessionID");
}

TEST(Community, ClientSessionsBuddiesAndMessagesHandedOverOnce) {
  IUserService alpha(gWorld->host), bravo(gWorld->host);
  try {
    // A wrong passcode must throw; reaching FAIL means the logon succeeded.
    alpha.Logon2(1001, "wrong", 0, 100);
    FAIL();
  } catch (const soap::ESoapFault& e) {
    EXPECT_EQ(std::string(e.what()), "Username/passcode are not correct.");
  }
  TLogon2Result a = alpha.Logon2(1001, "alpha-pass", 0, 100);
  ASSERT_GT(a.SessionID, 0);
  EXPECT_EQ(a.DisplayName, "Alpha");
  TLogon2Result b = bravo.Logon2(1002, "bravo-pass", 0, 100);
  int32_t id = 0;
  // Looks up the lower-case name "bravo" and expects Bravo's ID in the out parameter.
  alpha.CheckDisplayNameUsed("bravo", id);
  EXPECT_EQ(id, 1002);

  // A link sent by Bravo reaches Alpha once, with Bravo's name, as type 0.
  bravo.SendMessage(1002, b.SessionID, "zarn2://NKKEY/CK text", {1001});
  std::string dir = rp::testing::ScratchDir("store");
  platform::WriteFileAtomic(dir + "/0_1001.xml", "");  // a zero-byte store is made anew
  TUserMessageStore store(dir, 0, 1001);
  TMessageArray pending;
  std::string hint;
  // Returns true when new messages were stored. The log path is written to only on a failed fetch.
  ASSERT_TRUE(FetchMessages(alpha, 1001, a.SessionID, store, pending, dir + "/rallydesk.log", hint));
  EXPECT_EQ(hint, "");
  ASSERT_GE(store.Messages().size(), 2u);  // the seeded request and the link
  EXPECT_EQ(store.Messages()[0].type, mtLink);
  EXPECT_EQ(store.Messages()[0].name, "Bravo");
  EXPECT_EQ(store.Messages()[0].text, "zarn2://NKKEY/CK text");
  EXPECT_TRUE(store.Messages()[0].isNew);
  // A second fetch finds nothing new: the server hands each message over once.
  EXPECT_FALSE(FetchMessages(alpha, 1001, a.SessionID, store, pending, dir + "/rallydesk.log", hint));

  // Charlie's request accepted: the buddy list shows him; he hears "Accepted".
  alpha.ConfirmBuddy(1001, a.SessionID, 1003, true, 1);
  TUserDetailsArray buddies;
  alpha.GetBuddies(1001, a.SessionID, buddies);
  // Bravo is logged on and shows Online with the loopback address; Charlie has not logged on yet
  // and shows Offline.
  ASSERT_EQ(buddies.size(), 2u);
  EXPECT_EQ(buddies[0].DisplayName, "Bravo");
  EXPECT_EQ(UserStatusName(buddies[0].Status), "Online");
  EXPECT_EQ(UserAddressText(buddies[0].IP), "127.0.0.1");
  EXPECT_EQ(UserStatusName(buddies[1].Status), "Offline");
  IUserService charlie(gWorld->host);
  TLogon2Result c = charlie.Logon2(1003, "charlie-pass", 0, 100);
  TMessageArray got;
  charlie.GetMessages(1003, c.SessionID, got);
  ASSERT_EQ(got.size(), 1u);
  // Charlie's only message is the acceptance notice produced by ConfirmBuddy.
  EXPECT_EQ(got[0].MessageType, mtAccepted);

  // Deleting rewrites the store with new="0"; a session that ended is refused.
  store.Delete(0);
  // Reloading from disk checks that the rewrite reached the file, not just memory.
  store.Load();
  EXPECT_FALSE(store.Messages()[0].isNew);
  alpha.Logoff(1001, a.SessionID);
  // After Logoff the old session ID is refused with a SOAP fault.
  EXPECT_THROW(alpha.GetMessages(1001, a.SessionID, got), soap::ESoapFault);
  // A failed fetch is logged in five lines and counts as none.
  EXPECT_FALSE(FetchMessages(alpha, 1001, a.SessionID, store, pending, dir + "/rallydesk.log", hint));
  // Only the heading and its CRLF are checked, since the rest of the hint carries the server's
  // text.
  EXPECT_EQ(hint.rfind("GetMessages request failed: \r\n", 0), 0u);
  std::string log = platform::ReadFileBytes(dir + "/rallydesk.log");
  EXPECT_HAS(log, "AREA     : UserMessages.CheckMessages.GetMessages");
  // The log entry opens with a line of 70 '=' characters.
  EXPECT_EQ(log.rfind(std::string(70, '='), 0), 0u);
}

TEST(Community, RallydeskWorldCommands) {
  std::string dir = rp::testing::ScratchDir("client");
  // The binary is copied into its own scratch directory, and the message store 0_<user>.xml is
  // expected to appear next to it.
  std::filesystem::copy_file(rp::testing::BinDir() + "/rallydesk", dir + "/rallydesk");
  // Shared command prefix: the quoted copy of the binary, the zarn2 game argument and --community
  // pointing at worldsim.
  std::string rd = "'" + dir + "/rallydesk' zarn2 --community " + gWorld->host + " ";
  int code = -1;
  // The passcode is piped on stdin; the output must not echo it.
  std::string login = Shell("echo bravo-pass | " + rd + "/genbin --world-login Bravo", &code);
  EXPECT_EQ(code, 0) << login;
  EXPECT_HAS(login, "Logged on to Rallypoint World as Bravo (1002).");
  EXPECT_EQ(login.find("bravo-pass"), std::string::npos);
  // The login stores the user ID under the current-user registry key, which later commands use as
  // the active user.
  EXPECT_EQ(platform::RegistryReadInteger(platform::Hive::CurrentUser, "Software\\Vtl\\zarn2fav", "UserID", 0), 1002);

  std::string sent = Shell(rd + "--world-send 1001 'see you at 8'", &code);
  EXPECT_EQ(code, 0) << sent;
  std::string messages = Shell(rd + "--world-messages", &code);
  EXPECT_EQ(code, 0) << messages;
  EXPECT_TRUE(std::filesystem::exists(dir + "/0_1002.xml")) << messages;

  // Alpha logs in on the same machine and sees Bravo's message.
  std::string alpha = Shell("echo alpha-pass | " + rd + "--world-login 1001", &code);
  EXPECT_EQ(code, 0) << alpha;
  messages = Shell(rd + "--world-messages", &code);
  EXPECT_EQ(code, 0) << messages;
  EXPECT_HAS(messages, "Message  Bravo (1002): see you at 8");
  std::string store = platform::ReadFileBytes(dir + "/0_1001.xml");
  EXPECT_EQ(store.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>", 0), 0u);
  std::string buddies = Shell(rd + "--world-buddies", &code);
  EXPECT_HAS(buddies, "Bravo");

  std::string wrong = Shell("echo nope | " + rd + "--world-login 1001", &code);
  // A refused login exits with code 1 and prints the server's message.
  EXPECT_EQ(code, 1);
  EXPECT_HAS(wrong, "Username/passcode are not correct.");
}

}  // namespace
}  // namespace rp

// A namespace-scope initializer registers the environment before main runs. gtest owns the World
// object, and the comma expression only supplies 0 for the dummy int.
int main_world_environment = (::testing::AddGlobalTestEnvironment(rp::gWorld = new rp::World), 0);
