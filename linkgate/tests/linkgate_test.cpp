// linkgate: links and their codes, the questions, argument vectors, the response page, the
// .desktop entry and its registration with xdg-mime in the test's own XDG folders, and links run
// with a scripted user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "linkgate/linkgate_core.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp::linkgate {
namespace {

// Records each confirmation as "caption|text" and answers with answer. Overriding Failure keeps
// failures after "Yes" apart from errors, which the default Failure would route to Error.
struct ScriptedUser : IUserQuestions {
  bool answer = true;
  std::vector<std::string> asked, errors, failures;
  bool Confirm(const std::string& caption, const std::string& text) override {
    asked.push_back(caption + "|" + text);
    return answer;
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  void Failure(const std::string& text) override { failures.push_back(text); }
};

// Runs the command through the shell with stdout and stderr together in one file under
// RALLYPOINT_HOME. The exit code is ignored. Trailing line breaks are stripped, so a one-line
// output compares equal to a plain string.
std::string Shell(const std::string& command) {
  std::string out = std::string(std::getenv("RALLYPOINT_HOME")) + "/cmd.out";
  int rc = std::system((command + " > " + out + " 2>&1").c_str());
  (void)rc;
  std::string text = platform::ReadFileBytes(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(LinkgateLinks, SchemesCodesAndQuestions) {
  struct Case {
    const char* url;
    TLinkCode code;
    const char* rest;
  };
  // Scheme matching ignores case ("ZARN3"). "zarn5demo" and a foreign scheme such as "mailto" both
  // give lcUnknown, and rest is still everything after the first colon.
  const Case cases[] = {{"zarn2:NK=a&CK=b&", lcZarn2, "NK=a&CK=b&"}, {"ZARN3:NK=a", lcZarn3, "NK=a"},
                        {"zarn4:x", lcZarn4, "x"},                    {"zarn5:x", lcZarn5, "x"},
                        {"zarn5demo:x", lcUnknown, "x"},              {"zarn23chat://h/c", lcChat, "//h/c"},
                        {"ofpjoin://1.2.3.4:2302", lcOperationFlashpoint, "//1.2.3.4:2302"},
                        {"mailto:x", lcUnknown, "x"}};
  for (const Case& c : cases) {
    TParsedLink p = ParseLink(c.url);
    EXPECT_EQ(p.code, c.code) << c.url;
    EXPECT_EQ(p.rest, c.rest) << c.url;
  }
  // "\r\r" is the line break that TQuestions later turns into "\n" for a window or into spaces for
  // the terminal.
  EXPECT_EQ(ConfirmationText(lcZarn3), "Stormline Ironveil Game Link\r\rAre you sure you wish to start game and join?");
  EXPECT_EQ(ConfirmationText(lcChat), "Are you sure you wish to join Rallypoint Chat?");
  EXPECT_EQ(ConfirmationText(lcOperationFlashpoint), "Are you sure you wish to join this Operation Flashpoint game?");
  std::string nk, ck;
  // nk stops at the first "&", and the spaces around ck's value are trimmed.
  JoinKeys("NK=abc&CK= def &", nk, ck);
  EXPECT_EQ(nk, "abc");
  EXPECT_EQ(ck, "def");
  // The same nk and ck are reused: ck was "def" before, so the empty result shows that JoinKeys
  // clears ck when there is no "CK=".
  JoinKeys("NK=abc", nk, ck);
  EXPECT_EQ(nk, "abc");
  EXPECT_EQ(ck, "");
}

TEST(LinkgateLinks, ProgramsGetArgumentVectorsSoQuotesAddNoSwitches) {
  // With no port, the chat port defaults to 7116. The order is /s, /d, /c. With no channel there
  // is no /c:, and with an empty user name there is no /d:.
  EXPECT_EQ(ChatArguments("/opt/parley", "//chat.example/Lobby", "Ace"),
            (std::vector<std::string>{"/opt/parley", "/s:chat.example:7116", "/d:Ace", "/c:Lobby"}));
  EXPECT_EQ(ChatArguments("/opt/parley", "//chat.example:9000", ""),
            (std::vector<std::string>{"/opt/parley", "/s:chat.example:9000"}));
  // A channel made to look like more switches stays one argument.
  EXPECT_EQ(ChatArguments("/p", "//h/x\" /host /s:evil", "n\" /c:y"),
            (std::vector<std::string>{"/p", "/s:h:7116", "/d:n\" /c:y", "/c:x\" /host /s:evil"}));
  // An empty host, as in "///channel", raises runtime_error.
  EXPECT_THROW(ChatArguments("/p", "///channel", ""), std::runtime_error);
  // With no port the default is 2234. At 338, any path after host:port, such as "/ignored -x", is
  // dropped.
  EXPECT_EQ(OfpArguments("/g/ofp.exe", "//10.1.1.1"),
            (std::vector<std::string>{"/g/ofp.exe", "-nosplash", "-connect=10.1.1.1", "-port=2234"}));
  EXPECT_EQ(OfpArguments("/g/ofp.exe", "//10.1.1.1:2302/ignored -x"),
            (std::vector<std::string>{"/g/ofp.exe", "-nosplash", "-connect=10.1.1.1", "-port=2302"}));
  // An empty host raises runtime_error here too.
  EXPECT_THROW(OfpArguments("/g", "//:2302"), std::runtime_error);
  EXPECT_NE(ResponsePage("http://site/").find("<b>Attempting to join game...</b>"), std::string::npos);
  EXPECT_NE(ResponsePage("http://site/").find("<a href=\"http://site/\">Rallypoint</a>"), std::string::npos);
}

TEST(LinkgateRun, UnknownAndDeclinedLinksStartNothing) {
  // Resets the game table to the built-in games, so results do not depend on what an earlier test
  // changed.
  GameTable() = BuiltInGameTable();
  ScriptedUser user;
  TRunOptions o;
  o.dataFolder = rp::testing::ScratchDir("data");
  // An unknown code shows one error and asks nothing.
  EXPECT_EQ(RunLink("zarn5demo:NK=1", user, o), TRunResult::Unknown);
  EXPECT_EQ(user.errors, std::vector<std::string>{"An unknown protocol error occurred."});
  EXPECT_TRUE(user.asked.empty());
  user.answer = false;
  // Declining asks once and writes nothing into the data folder.
  EXPECT_EQ(RunLink("zarn2:NK=" + EncodeGridmoorKey("10.0.0.1:3568", 0) + "&CK=&", user, o), TRunResult::Declined);
  EXPECT_EQ(user.asked.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(o.dataFolder));  // no page written
  // Yes, but the game is not installed: the failure is shown, not only logged.
  user.answer = true;
  // Saying yes with no favorites file and no game gives Failed, reported through Failure rather
  // than Error.
  EXPECT_EQ(RunLink("zarn2:NK=" + EncodeGridmoorKey("10.0.0.1:3568", 0) + "&CK=&", user, o), TRunResult::Failed);
  ASSERT_EQ(user.failures.size(), 1u);  // here: no favorites file and no game
}

TEST(LinkgateRun, DuskrotorLinksWriteTheJoinPageOnlyAndChatLinksStartTheChatProgram) {
  GameTable() = BuiltInGameTable();
  ScriptedUser user;
  TRunOptions o;
  // The trailing "/" matters: the favorites and page names are appended straight onto dataFolder.
  o.dataFolder = rp::testing::ScratchDir("data3") + "/";
  platform::WriteFileAtomic(o.dataFolder + GameFavoritesFileName(3),
                            "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<rallypoint3>"
                            "<settings gridmoor=\"http://lobby.example/\"/><serverlist name=\"Default\"/></rallypoint3>\r\n");
  std::string nk = EncodeGridmoorKey("10.0.0.9:17479", 3);
  // For game 3, a zarn5 link with a favorites file writes the page "3" + nk + ".htm" and gives
  // JoinPageOnly.
  EXPECT_EQ(RunLink("zarn5:NK=" + nk + "&CK=&", user, o), TRunResult::JoinPageOnly);
  EXPECT_TRUE(platform::FileExists(o.dataFolder + "3" + nk + ".htm"));
  // The chat program, found through App Paths, records its arguments.
  std::string dir = rp::testing::ScratchDir("chat") + "/";
  // A shell script with mode 0755 stands in as the chat program and writes each argument it gets
  // on its own line into "args".
  platform::WriteFileAtomic(dir + "parley", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + dir + "args'\n", 0755);
  // The App Paths default value under the machine hive points at the script; the user name comes
  // from the user hive at 381 and 382.
  platform::Registry r(platform::Hive::LocalMachine);
  ASSERT_TRUE(r.OpenKey(std::string(kAppPathsKey) + "parley.exe", true));
  r.WriteString("", dir + "parley");
  platform::Registry u(platform::Hive::CurrentUser);
  ASSERT_TRUE(u.OpenKey("Software\\Vtl\\zarn2fav", true));
  u.WriteString("Username", "Red Fox");
  EXPECT_EQ(RunLink("zarn23chat://chat.example/Squad Room", user, o), TRunResult::ChatStarted);
  // The chat program starts without being waited on, so the test polls for up to 100 × 20 ms = 2
  // s.
  for (int i = 0; i < 100 && !platform::FileExists(dir + "args"); ++i) usleep(20000);
  // The spaces in "Red Fox" and "Squad Room" stay inside single arguments.
  EXPECT_EQ(platform::ReadFileBytes(dir + "args"), "/s:chat.example:7116\n/d:Red Fox\n/c:Squad Room\n");
  // Once App Paths names a file that does not exist, the run fails and shows exactly this error
  // text.
  r.WriteString("", dir + "missing");
  EXPECT_EQ(RunLink("zarn23chat://chat.example/x", user, o), TRunResult::Failed);
  EXPECT_EQ(user.errors.back(), "Unable to locate Rallypoint Chat program (2).");
}

TEST(LinkgateRegistration, RegisterMakesTheEntryTheDefaultAndUnregisterRemovesOnlyOurs) {
  // Pointing XDG_DATA_HOME, XDG_CONFIG_HOME and HOME into a scratch folder keeps the child
  // linkgate and xdg-mime processes away from the real user's settings.
  std::string home = rp::testing::ScratchDir("xdg");
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  std::string program = rp::testing::BinDir() + "/linkgate";
  // rfind at position 0 checks only that the output starts with "Registered".
  EXPECT_EQ(Shell("'" + program + "' --register").rfind("Registered", 0), 0u);
  std::string entry = platform::ReadFileBytes(home + "/data/applications/" + kDesktopEntryName);
  // Exec quotes the program path and passes the URL after "--", which is the form main reads.
  EXPECT_NE(entry.find("Exec=\"" + program + "\" -- %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("x-scheme-handler/zarn2;x-scheme-handler/zarn3;"), std::string::npos);
  // desktop-file-validate prints nothing for a valid entry.
  EXPECT_EQ(Shell("desktop-file-validate " + home + "/data/applications/" + kDesktopEntryName), "");
  for (const TSchemeEntry& e : kSchemes) {
    EXPECT_EQ(Shell(std::string("xdg-mime query default x-scheme-handler/") + e.scheme), kDesktopEntryName);
    EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot, std::string("Protocols\\Handler\\") + e.scheme,
                                           "CLSID"),
              kHandlerClsid);
  }
  // Twice: still one record per scheme.
  Shell("'" + program + "' --register");
  // After a second registration, each scheme's key still holds the single CLSID value.
  platform::Registry r(platform::Hive::ClassesRoot);
  ASSERT_TRUE(r.OpenKeyReadOnly("Protocols\\Handler\\zarn2"));
  EXPECT_EQ(r.GetValueNames(), std::vector<std::string>{"CLSID"});
  // Another program takes zarn4 meanwhile: unregistering leaves it alone.
  platform::WriteFileAtomic(home + "/data/applications/other-handler.desktop",
                            "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                            "MimeType=x-scheme-handler/zarn4;\n");
  // Another handler becomes the default for zarn4 before the unregistering.
  Shell("xdg-mime default other-handler.desktop x-scheme-handler/zarn4");
  EXPECT_EQ(Shell("xdg-mime query default x-scheme-handler/zarn4"), "other-handler.desktop");
  EXPECT_EQ(Shell("'" + program + "' --unregister"), "Unregistered the join-link schemes");
  // An empty query result means zarn2 has no default left.
  EXPECT_EQ(Shell("xdg-mime query default x-scheme-handler/zarn2"), "");
  // Unregistering removes only the associations that name our entry, so zarn4 keeps the other
  // handler.
  EXPECT_EQ(Shell("xdg-mime query default x-scheme-handler/zarn4"), "other-handler.desktop");
  EXPECT_FALSE(platform::FileExists(home + "/data/applications/" + kDesktopEntryName));
  // No scheme keeps its Protocols\Handler key.
  for (const TSchemeEntry& e : kSchemes)
    EXPECT_FALSE(platform::Registry(platform::Hive::ClassesRoot).KeyExists(std::string("Protocols\\Handler\\") + e.scheme));
}

TEST(LinkgateRegistration, OnlyOurEntryLeavesAListOfHandlers) {
  // A line naming only our entry is dropped, and in a list only our item goes. The http line still
  // names our entry and stays, since only the join-link schemes are touched.
  EXPECT_EQ(WithoutOurAssociations("[Default Applications]\nx-scheme-handler/zarn2=rallypoint-linkgate.desktop\n"
                                   "x-scheme-handler/zarn3=a.desktop;rallypoint-linkgate.desktop;\n"
                                   "x-scheme-handler/http=rallypoint-linkgate.desktop\ntext/plain=b.desktop\n"),
            "[Default Applications]\nx-scheme-handler/zarn3=a.desktop;\n"
            "x-scheme-handler/http=rallypoint-linkgate.desktop\ntext/plain=b.desktop\n");
}

TEST(LinkgateProgram, HelpAndTheResponsePage) {
  std::string program = "'" + rp::testing::BinDir() + "/linkgate'";
  EXPECT_NE(Shell(program + " --help").find("Usage: linkgate [OPTIONS] -- URL"), std::string::npos);
  // main prints the page followed by "\n", which Shell strips before the comparison.
  EXPECT_EQ(Shell(program + " --response-page"), ResponsePage(kProductSite));
  EXPECT_NE(Shell(program + " -- 'zarn5demo:x' < /dev/null").find("An unknown protocol error occurred."),
            std::string::npos);
  // With stdin at end of input, the terminal question is declined. The two spaces are the "\r\r"
  // turned into spaces by Plain.
  EXPECT_NE(Shell(program + " -- 'zarn2:NK=abc&CK=&' < /dev/null").find("Stormline 2 Game Link  Are you sure"),
            std::string::npos);
}

}  // namespace
}  // namespace rp::linkgate
