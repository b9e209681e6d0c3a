#include <gtest/gtest.h>

#include <filesystem>

#include "parley/tests/chat_test_support.h"

namespace rp {
namespace {

using chattest::Peer;
using chattest::ServerFixture;

TEST(ChatExtension, ExampleLibraryFiltersLinesAndAnswersCommands) {
  ServerFixture f("chat_ext");
  std::filesystem::copy_file(rp::testing::BinDir() + "/chatexample.so", f.dir + "/chatexample.so");
  f.Start("[Chat]\r\nListenPort=0\r\nExtenders= absent , chatexample\r\nAdminPassword=pw\r\n");
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  a.Login("");
  b.Login("");
  b.Clear();

  a.Send(ckSay, "Darn, what the heck is darnation");
  auto line = b.WaitFor([](const ChatDatagram& d) { return d.kind == ckSay && d.userName == "alice"; });
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "****, what the **** is darnation");

  EXPECT_EQ(a.Command("//time").rfind("Server time: ", 0), 0u);
  EXPECT_EQ(a.Command("//count"), "alice in channel 0: count 1");
  EXPECT_EQ(a.Command("//COUNT"), "alice in channel 0: count 2");
  EXPECT_EQ(b.Command("//count"), "bob in channel 0: count 1");
  EXPECT_EQ(b.Command("//whois 1"), "alice (asked by bob)");
  EXPECT_EQ(b.Command("//whois 9"), "nobody");
  EXPECT_EQ(a.Command("//fail"), "EXTENDER_ERROR: the example command failed");
  EXPECT_EQ(a.Command("//nothing"), "Unknown command request");
  // Built-in commands come first.
  EXPECT_EQ(a.Command("//where"), "You are in this channel: Lobby");
}

}  // namespace
}  // namespace rp
