// The web service ICommandPost end to end: the commandpost program with gamesim servers, called
// through the suite's own SOAP client and through zeep (an independent client, in a network
// namespace of its own so that nothing is fetched from the Internet).
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <regex>

#include "commandpost/password_hash.h"
#include "commandpost/tests/web_test_support.h"
#include "commandpost/web_service.h"
#include "shared/soap.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitPFFFormats.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

using soap::ESoapFault;
using soap::SoapClient;
using soap::SoapClientOptions;
using soap::SoapValue;
using webtest::CommandPostProgram;
using webtest::GameServer;

// The users are listed in the order admin, op, viewer, with levels 21, 15 and 0. GetUserList's
// index 1 is op in the test below. `extra` lands inside [Config], before [Messages].
std::string Ini(const std::string& extra = {}) {
  return "[Config]\r\nCommandKey=`\r\nDefaultWait=300\r\nStart.0=MH\r\n" + extra + "[Messages]\r\nRules=\r\n[Users]\r\nadmin=" +
         HashPassword("pw", 1000) + ",21\r\nop=" + HashPassword("op", 1000) + ",15\r\nviewer=" +
         HashPassword("vw", 1000) + ",0\r\n";
}

// A mission header with its two type words.
std::string MissionBlock(const std::string& title, uint32_t wordA, uint32_t wordB) {
  // The header is kMissionBlockNew zero bytes. A non-zero wordA picks the first three-byte magic,
  // and the title is copied from offset 4.
  std::string h(kMissionBlockNew, '\0');
  std::memcpy(h.data(), wordA != 0 ? "BMS" : "FwO", 3);
  std::memcpy(h.data() + 4, title.data(), title.size());
  // Both words are stored little-endian. For example, 0x02000000 as wordA sets byte 123 to 0x02
  // and leaves 120 to 122 zero; as wordB it sets byte 127.
  for (int i = 0; i < 4; ++i) {
    h[static_cast<size_t>(120 + i)] = static_cast<char>((wordA >> (8 * i)) & 0xFF);
    h[static_cast<size_t>(124 + i)] = static_cast<char>((wordB >> (8 * i)) & 0xFF);
  }
  return h;
}

class WebServiceE2E : public ::testing::Test {
 protected:
  // The program log is dumped only when the test failed. Stop is harmless for a child that was
  // never started, since StopChild acts only on a positive pid.
  void TearDown() override {
    if (HasFailure()) std::cerr << program_.LogText();
    program_.Stop();
    game_.Stop();
  }
  // Each call carries these credentials as HTTP basic auth to /soap on the port the program
  // reported.
  SoapClient Client(const std::string& user, const std::string& pw) {
    SoapClientOptions o;
    o.user = user;
    o.password = pw;
    return SoapClient("http://127.0.0.1:" + std::to_string(program_.webPort) + "/soap", kCommandPostSoapNamespace, o);
  }
  // Only a SOAP fault is turned into its message; a call that succeeds yields "(no fault)", and
  // any other exception propagates.
  static std::string FaultOf(const SoapClient& c, const std::string& op, const soap::SoapParams& params) {
    try {
      c.Call(op, params);
    } catch (const ESoapFault& f) {
      return f.what();
    }
    return "(no fault)";
  }
  GameServer game_;
  CommandPostProgram program_;
};

TEST_F(WebServiceE2E, SessionsBelongToTheirBasicUserAndEndWithLogOff) {
  program_.Start(Ini());
  SoapClient admin = Client("admin", "pw");
  auto login = admin.Call("Authenticate", {{"AUserID", SoapValue::String("admin")}, {"APassCode", SoapValue::String("pw")}});
  int32_t sid = login.Param("return").AsInt32();
  EXPECT_GT(sid, 0);
  EXPECT_EQ(login.Param("ALevel").AsInt32(), 21);
  // The second login goes through the admin's HTTP credentials but authenticates op. The test then
  // expects its id not to be the first id plus one.
  auto second = admin.Call("Authenticate", {{"AUserID", SoapValue::String("op")}, {"APassCode", SoapValue::String("op")}});
  int32_t sid2 = second.Param("return").AsInt32();
  EXPECT_NE(sid2, sid + 1);

  auto users = admin.Call("GetUserList", {{"ASessionID", SoapValue::Int(sid)}}).Param("AUsers").Items();
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1].Field("Name").AsString(), "op");
  EXPECT_EQ(users[1].Field("Tag").AsInt32(), 15);
  // The op session may not add users; the admin's session cannot be used by another Basic user.
  EXPECT_EQ(FaultOf(admin, "AddUser", {{"ASessionID", SoapValue::Int(sid2)},
                                       {"AUser", SoapValue::Struct().Add("Name", SoapValue::String("x"))}}),
            "Insufficient user level.");
  EXPECT_EQ(FaultOf(Client("op", "op"), "GetUserList", {{"ASessionID", SoapValue::Int(sid)}}), "Session is invalid.");
  // LogOff leaves the other session's id as it was.
  admin.Call("LogOff", {{"ASessionID", SoapValue::Int(sid)}});
  EXPECT_EQ(FaultOf(admin, "GetUserList", {{"ASessionID", SoapValue::Int(sid)}}), "Session is invalid.");
  EXPECT_NO_THROW(admin.Call("GetUserList", {{"ASessionID", SoapValue::Int(sid2)}}));
  std::string log = program_.LogText();
  // Log lines carry "^user^address]:". The denial shows op, at level 15, refused an operation
  // needing 20.
  for (const char* line : {"^admin^127.0.0.1]: Login succeeded.", "^admin^127.0.0.1]: Logoff: admin",
                           "^op^127.0.0.1]: Denied due to required level: 20", "]: GetUserList: session is invalid."})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Faults: an unknown operation, a DTD, no envelope; HTTP 500 with the fault.
  httplib::Client http("127.0.0.1", program_.webPort);
  http.set_basic_auth("admin", "pw");
  // A body with a DTD is refused as a client fault with HTTP status 500.
  auto dtd = http.Post("/soap", "<!DOCTYPE x []><x/>", "text/xml");
  ASSERT_TRUE(dtd);
  EXPECT_EQ(dtd->status, 500);
  EXPECT_NE(dtd->body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos);
  EXPECT_EQ(FaultOf(admin, "Reboot", {}), "Unknown operation Reboot.");
  // A body one byte over 1 MiB is refused with 413.
  auto big = http.Post("/soap", std::string(1024 * 1024 + 1, ' '), "text/xml");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // The WSDL names the address the client used, or the listen address for a Host that is no plain host.
  auto wsdl = http.Get("/wsdl");
  ASSERT_TRUE(wsdl);
  EXPECT_NE(wsdl->body.find("<soap:address location=\"http://127.0.0.1:" + std::to_string(program_.webPort) + "/soap\"/>"),
            std::string::npos);
  // This Host value holds a quote and angle brackets, so the WSDL must fall back to the listen
  // address. This path also serves the WSDL.
  auto odd = http.Get("/WSDL/ICommandPost", {{"Host", "evil\"><x"}});
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->body.find("<soap:address location=\"http://127.0.0.1:" + std::to_string(program_.webPort) + "/soap\"/>"),
            std::string::npos);
}

TEST_F(WebServiceE2E, ZeepLoadsTheWsdlAndCallsEveryOperation) {
  if (std::system("unshare --net true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  if (std::system("/usr/bin/python3 -c 'import zeep' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3-zeep missing";
  std::string work = testing::ScratchDir("zeep");
  webtest::fs::create_directories(work + "/cp");
  platform::WriteFileAtomic(work + "/cp/commandpost.ini", Ini());
  platform::WriteFileAtomic(work + "/cp/Rules.txt", "No camping.\r\n");
  game_.Install("zeep/game", "Zeep Base", "Hawk,<i>Fox&\"'</i>,Viper,Crow");
  // The archive holds two mission entries. One sets only wordA to 0x02000000 and the other only
  // wordB, so each header kind is present.
  platform::WriteFileAtomic(game_.dir + "/zarn2.pff",
                            testing::BuildArchive({{"dm_one.bms", MissionBlock("One", 0x02000000, 0)},
                                                   {"dm_two.bms", MissionBlock("Two", 0, 0x02000000)}}));
  SetGameInstallDir(0, game_.dir + "/");
  std::string script = testing::SourceFile("commandpost/tests/zeep_e2e.py");
  platform::WriteFileAtomic(work + "/zeep_e2e.py", script);
  // The SOAP encoding schema is copied beside the script and passed with --xsd, because the
  // namespace cannot reach any outside host.
  platform::WriteFileAtomic(work + "/soap-encoding.xsd", testing::SourceFile("commandpost/tests/data/soap-encoding.xsd"));
  std::string command = "unshare --net sh -c 'ip link set lo up && exec /usr/bin/python3 " + work + "/zeep_e2e.py --bin " +
                        testing::BinDir() + " --work " + work + " --xsd " + work + "/soap-encoding.xsd' > " + work +
                        "/zeep.out 2>&1";
  int rc = std::system(command.c_str());
  std::string out = webtest::ReadIfThere(work + "/zeep.out");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("all zeep checks passed"), std::string::npos) << out;
  // Setting SHOW_ZEEP prints the script's output even when every check passed.
  if (std::getenv("SHOW_ZEEP")) std::cerr << out;
}

}  // namespace
}  // namespace rp
