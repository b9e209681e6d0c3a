/*
 * Unit-tests the startup helpers of parley without running it. ParseChatCommandLine fills
 * ChatStartParams from switches and link files, and WithDefaultChatPort adds a missing port.
 * CheckChatStartParams and CheckRememberedChatServer return refusal texts. ApplyChatSettings fills
 * missing fields from the registry and stores the others there. TerminalText cleans text for a
 * terminal, and FindHostConfiguration and HostJoinPassword choose and read the host's
 * configuration file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "parley/chat_program.h"
#include "parley/tests/chat_test_support.h"
#include "platform/registry.h"

namespace rp {
namespace {

using chattest::Peer;
using chattest::WriteFile;

TEST(ChatProgram, CommandLineSwitchesAndLinkFiles) {
  std::string dir = rp::testing::ScratchDir("chat_cmdline");
  std::string link = dir + "/room.zarn23chat";
  WriteFile(link, "[Chat]\r\nServer=10.0.0.5:7000\r\nChannelName=Arena\r\n");
  struct Case {
    std::vector<std::string> args;
    ChatStartParams expected;
  };
  // Switch names are matched without regard to case and values are trimmed. Surrounding quotes are
  // removed, except that a bare "" display name is kept as typed. A link file read later replaces
  // an earlier /s value. With /host the server stays empty, and a link file that does not exist
  // leaves every field empty.
  const Case cases[] = {
      {{"/S:10.1.2.3:7116 ", "/D:\"Big Al\"", "/c: Games ", "/JP:Join Pw", "/cp:Chan"},
       {"10.1.2.3:7116", "Big Al", "Join Pw", "Games", "Chan", false}},
      {{"/d:\"\"", "/c:\"a\""}, {"", "\"\"", "", "a", "", false}},
      {{"/s:1.2.3.4", link, "/cp:x"}, {"10.0.0.5:7000", "", "", "Arena", "x", false}},
      {{"/d:me", "/host", "/s:1.2.3.4"}, {"", "me", "", "", "", true}},
      {{"/host", "/BIND:127.0.0.1"}, {"", "", "", "", "", true, "127.0.0.1"}},
      {{dir + "/absent.zarn23chat"}, {"", "", "", "", "", false}},
  };
  for (const auto& c : cases) {
    ChatStartParams p;
    ParseChatCommandLine(c.args, p);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(p.chatServer, c.expected.chatServer);
    EXPECT_EQ(p.displayName, c.expected.displayName);
    EXPECT_EQ(p.joinPassword, c.expected.joinPassword);
    EXPECT_EQ(p.channelName, c.expected.channelName);
    EXPECT_EQ(p.channelPassword, c.expected.channelPassword);
    EXPECT_EQ(p.hostMode, c.expected.hostMode);
    EXPECT_EQ(p.bindAddress, c.expected.bindAddress);
  }
  // A port is appended only when the address has none.
  EXPECT_EQ(WithDefaultChatPort("10.0.0.1"), "10.0.0.1:7116");
  EXPECT_EQ(WithDefaultChatPort("10.0.0.1:99"), "10.0.0.1:99");
}

TEST(ChatProgram, TerminalTextKeepsLinesAndDropsControlCharacters) {
  struct Case {
    std::string in, out;
  };
  // CRLF becomes LF, and tabs and the shown high bytes pass through unchanged. Escape, BEL, a lone
  // CR and the bytes in the last case each become a question mark, so the text cannot drive the
  // terminal.
  const Case cases[] = {
      {"Welcome\r\n\r\nBe nice.", "Welcome\n\nBe nice."},
      {"a\tb caf\xe9 \x80", "a\tb caf\xe9 \x80"},
      {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"},
      {"fake\rline", "fake?line"},
      {std::string("\x9d\x90\x7f", 3), "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.in;
}

TEST(ChatProgram, SettingsFillAndRememberNameAndServer) {
  ChatStartParams p;
  p.displayName = "ann";
  p.chatServer = "10.0.0.1:7116";
  // The first call fills nothing and returns true. The second call, on empty params, returns false
  // and takes the name and server stored by the first.
  EXPECT_TRUE(ApplyChatSettings(p));
  ChatStartParams later;
  EXPECT_FALSE(ApplyChatSettings(later));
  EXPECT_EQ(later.displayName, "ann");
  EXPECT_EQ(later.chatServer, "10.0.0.1:7116");
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::CurrentUser, kChatSettingsKey, "Username"), "ann");
}

TEST(ChatProgram, ServerAndNameAreCheckedBeforeTheyAreStored) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{"/s:10.0.0.1", "/d:ann"}, ""},
      {{"/s:10.0.0.1:7200", "/d:ann"}, ""},
      {{"/s:chat.example.org:7116"}, "Invalid chat URL specified.\n\"chat.example.org:7116\" is not a dotted IPv4"},
      {{"/s:10.0.0.1:0"}, "Invalid chat URL specified.\n"},
      {{"/s:10.0.0.1:x"}, "Invalid chat URL specified.\n"},
      {{"/d:" + std::string(31, 'n')}, "Invalid display name.\nThe display name has 31 characters; at most 30 fit."},
  };
  // Each refusal is compared by prefix. Accepted cases must return an empty string, including a
  // server without a port. A display name is limited to 30 characters.
  for (const auto& c : cases) {
    ChatStartParams p;
    ParseChatCommandLine(c.args, p);
    std::string refusal = CheckChatStartParams(p);
    if (c.refusal.empty())
      EXPECT_EQ(refusal, "") << c.args[0];
    else
      EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
  }
  // A bad server remembered by an older start is named, not used.
  EXPECT_EQ(CheckRememberedChatServer(""), "");
  EXPECT_EQ(CheckRememberedChatServer("10.0.0.1:7116"), "");
  EXPECT_EQ(CheckRememberedChatServer("localhost").rfind("Invalid chat URL specified.\nThe remembered server \"localhost\"", 0),
            0u);
}

TEST(ChatProgram, HostConfigurationIsFoundBesideTheProgram) {
  std::string dir = rp::testing::ScratchDir("chat_hostcfg");
  EXPECT_THROW(
      try { FindHostConfiguration(dir, "parley"); } catch (const std::runtime_error& e) {
        // With neither file present, the error names both candidate paths: the program name plus
        // .ini, then commandpost.ini.
        EXPECT_EQ(std::string(e.what()), "Unable to locate chat server configuration file.\nNeither " + dir +
                                             "/parley.ini nor " + dir +
                                             "/commandpost.ini exists; a sample parley.ini with every key is in "
                                             "docs/parley.md.");
        throw;
      },
      std::runtime_error);
  WriteFile(dir + "/commandpost.ini", "[Chat]\r\nJoinPassword=cp\r\nInstances= one , two\r\n[Chat:one]\r\nJoinPassword=first\r\n");
  EXPECT_EQ(FindHostConfiguration(dir, "parley"), dir + "/commandpost.ini");
  // With an Instances list, the first instance's own section supplies the join password ahead of
  // the [Chat] value.
  EXPECT_EQ(HostJoinPassword(dir + "/commandpost.ini"), "first");
  WriteFile(dir + "/parley.ini", "[Chat]\r\nJoinPassword=own\r\n");
  // Once both files exist, the one named after the program is chosen.
  EXPECT_EQ(FindHostConfiguration(dir, "parley"), dir + "/parley.ini");
  EXPECT_EQ(HostJoinPassword(dir + "/parley.ini"), "own");
}

}  // namespace
}  // namespace rp
