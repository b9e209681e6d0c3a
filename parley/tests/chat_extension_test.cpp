/*
 * Loads server extender libraries named by the Extenders key and checks their effect on traffic:
 * filtered chat lines, answers to // commands and per-user stored values. Each library is copied
 * into the fixture directory before Start, because a name is looked up there, as the debug line
 * built from f.dir shows. An entry that is absent or fails to register is skipped, and later
 * libraries still load.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "parley/tests/chat_test_support.h"
#include "platform/debug_output.h"

namespace rp {
namespace {

using chattest::Peer;
using chattest::ServerFixture;

TEST(ChatExtension, ExampleLibraryFiltersLinesAndAnswersCommands) {
  ServerFixture f("chat_ext");
  std::filesystem::copy_file(rp::testing::BinDir() + "/chatexample.so", f.dir + "/chatexample.so");
  // The list entries are trimmed of spaces. The absent library is passed over, and Start still
  // succeeds.
  f.Start("[Chat]\r\nListenPort=0\r\nExtenders= absent , chatexample\r\nAdminPassword=pw\r\n");
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  a.Login("");
  b.Login("");
  // Clear drops Bob's datagrams from login, so his WaitFor only sees traffic sent after this
  // point.
  b.Clear();

  a.Send(ckSay, "Darn, what the heck is darnation");
  auto line = b.WaitFor([](const ChatDatagram& d) { return d.kind == ckSay && d.userName == "alice"; });
  ASSERT_TRUE(line);
  // Whole words darn and heck become four asterisks each, while darnation is left alone.
  EXPECT_EQ(line->text, "****, what the **** is darnation");

  EXPECT_EQ(a.Command("//time").rfind("Server time: ", 0), 0u);
  // The counter belongs to each user and the command name is matched without regard to case, so
  // //COUNT gives Alice 2 while Bob starts at 1.
  EXPECT_EQ(a.Command("//count"), "alice in channel 0: count 1");
  EXPECT_EQ(a.Command("//COUNT"), "alice in channel 0: count 2");
  EXPECT_EQ(b.Command("//count"), "bob in channel 0: count 1");
  EXPECT_EQ(b.Command("//whois 1"), "alice (asked by bob)");
  EXPECT_EQ(b.Command("//whois 9"), "nobody");
  struct Case {
    const char* line;
    std::string reply;
  };
  // Keys are matched without regard to case. Reserved keys such as username, ip or port are
  // answered from the asking user's connection rather than from stored values.
  const Case values[] = {
      {"//set Color red", "set Color"},
      {"//get COLOR", "red"},
      {"//set username mallory", "set username"},  // reserved names are not stored
      {"//get UserName", "alice"},
      {"//get isadmin", "0"},
      {"//get ip", "127.0.0.1"},
      {"//get port", std::to_string(a.Port())},
      {"//get lastsequence", "1"},  // the keep-alive after login
      {"//get channelid", "0"},
  };
  for (const auto& c : values) EXPECT_EQ(a.Command(c.line), c.reply) << c.line;
  // Values stored by Alice are not visible to Bob.
  EXPECT_EQ(b.Command("//get color"), "");
  EXPECT_EQ(a.Command("//fail"), "EXTENDER_ERROR: the example command failed");
  EXPECT_EQ(a.Command("//nothing"), "Unknown command request");
  // Built-in commands come first.
  EXPECT_EQ(a.Command("//where"), "You are in this channel: Lobby");
}

TEST(ChatExtension, ALibraryThatFailsToRegisterIsSkipped) {
  ServerFixture f("chat_ext_fail");
  std::filesystem::copy_file(rp::testing::BinDir() + "/chatfailing.so", f.dir + "/chatfailing.so");
  std::filesystem::copy_file(rp::testing::BinDir() + "/chatexample.so", f.dir + "/chatexample.so");
  std::vector<std::string> debug;
  // Captures debug output only while Start loads the libraries, then puts the previous hook back.
  auto old = platform::SetDebugOutputHook([&](const std::string& s) { debug.push_back(s); });
  f.Start("[Chat]\r\nListenPort=0\r\nExtenders=chatfailing,../chatexample,chatexample\r\n");
  platform::SetDebugOutputHook(old);
  // Only the failing library logs a line; the ../chatexample entry adds none.
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], "Unable to load extender: " + f.dir + "/chatfailing.so (7).");
  Peer a(f.Port(), "alice");
  a.Login("");
  EXPECT_EQ(a.Command("//count"), "alice in channel 0: count 1");  // the later library still works
}

}  // namespace
}  // namespace rp
