// Pages for the game's browser, compared byte for byte, and the pages of a downloaded list.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarn2PageBuilder.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// The two lines that the "@cache" marker in Page expands to. They are expected inside the head of
// most pages and again in the second HEAD block that those pages repeat after the body.
const std::vector<std::string> kCache = {"  <META http-equiv=\"Pragma\" CONTENT=\"no-cache\">",
                                         "  <META http-equiv=\"Expires\" CONTENT=\"-1\">"};
// Every expected page carries this body tag unchanged: join, startup, redirect and list pages
// alike.
const std::string kBody =
    "<BODY TEXT=\"#FFFFFF\" BGCOLOR=\"#000000\" LINK=\"#FFFF00\" VLINK=\"#FFFF00\" ALINK=\"#00FFFF\">";
// Join, startup and redirect pages end with this line before </BODY>. The full list page expected
// below has no such line.
const std::string kCredit = "<CENTER><FONT SIZE=-2>Brought to you by Rallypoint</FONT></CENTER>";

// Lines joined with CR LF; "@cache" stands for the two cache lines.
std::string Page(const std::vector<std::string>& lines) {
  // Only a line equal to "@cache" is expanded. Any other line, including an empty one, is copied
  // as it stands.
  std::vector<std::string> all;
  for (const auto& l : lines) {
    if (l == "@cache") {
      all.insert(all.end(), kCache.begin(), kCache.end());
    } else {
      all.push_back(l);
    }
  }
  // The expected bytes are built by the same CR LF joiner, so line endings match the builder's
  // output byte for byte.
  return platform::JoinLinesCrLf(all);
}

// The favorites file that each game index gets. The settings URL feeds the browse link and the
// commented-out refresh. "Default" holds two servers, and the second list is empty. NKONE's name
// keeps its escaped ampersand into the pages. NKTWO has an empty ck, and its rid 77 is used by row
// 3's join URL.
const char* const kFavorites =
    "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n"
    "<rallypoint>\r\n"
    "  <settings gridmoor=\"http://lobby.test/L.HTM\"/>\r\n"
    "  <serverlist name=\"Default\">\r\n"
    "    <server nk=\"NKONE\" ck=\"CK1\" alternate-server-name=\"Fort &amp; Co\" rid=\"x\" player-count=\"3\" "
    "player-maximum=\"16\" game-type=\"6\" dedicated-server=\"1\" ping-milliseconds=\"42\" stats-current=\"1\"/>\r\n"
    "    <server nk=\"NKTWO\" ck=\"\" alternate-server-name=\"Two\" rid=\"77\" player-count=\"0\" player-maximum=\"8\" "
    "game-type=\"1\" dedicated-server=\"0\" ping-milliseconds=\"0\" stats-current=\"0\"/>\r\n"
    "  </serverlist>\r\n"
    "  <serverlist name=\"gridmoor finds\"/>\r\n"
    "</rallypoint>\r\n";

// Each test gets fresh scratch folders: one for generated pages and one standing in for the game's
// install folder.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is needed because expected paths are built by plain concatenation, as in
    // base_ + "0NKTWO.htm".
    base_ = rp::testing::ScratchDir("pages") + "/";
    install_ = rp::testing::ScratchDir("game") + "/";
    // The builder's constructor loads this game's favorites file and throws without it, so all
    // four game indexes get one before any builder is made.
    for (int32_t g = 0; g < 4; ++g) platform::WriteFileAtomic(base_ + GameFavoritesFileName(g), kFavorites);
  }
  std::string Read(const std::string& path) { return platform::ReadFileBytes(path); }
  std::string base_, install_;
};

TEST_F(PagesTest, JoinPages) {
  // The arguments are the game index, a join-service URL prefix, the page folder and the install
  // folder.
  TZarn2PageBuilder b0(0, "", base_, install_);
  // The join page path is the page folder plus the game index plus the nk plus ".htm". An empty ck
  // still yields "CK=&" in the title.
  std::string path = b0.BuildJoinPage("NKTWO", "", 0, "");
  EXPECT_EQ(path, base_ + "0NKTWO.htm");
  // For game 0 the page refreshes after 15 seconds to redirect.htm. The head, with its cache
  // lines, is repeated after the body.
  EXPECT_EQ(Read(path), Page({"<HTML>", "<HEAD>", "  <TITLE>[NK=NKTWO&CK=&]</TITLE>",
                              "  <META http-equiv=\"refresh\" CONTENT=\"15;URL=file://redirect.htm\">", "@cache",
                              "</HEAD>", "", kBody, "<CENTER>Joining game...</CENTER>", kCredit, "</BODY>", "<HEAD>",
                              "@cache", "</HEAD>", "</HTML>"}));

  // With row 3 and a service prefix, the title is fixed to "NK=DSR". The refresh goes to the
  // prefix with the rid appended (55 here) after 10 seconds, and the server name appears in the
  // joining text.
  TZarn2PageBuilder b3(3, "http://dsr.test/join?rid=", base_, install_);
  EXPECT_EQ(Read(b3.BuildJoinPage("NKONE", "CK1", 55, "Fort")),
            Page({"<HTML>", "<HEAD>", "  <TITLE>NK=DSR</TITLE>",
                  "  <META http-equiv=\"refresh\" CONTENT=\"10;URL=http://dsr.test/join?rid=55\">", "@cache", "</HEAD>",
                  "", kBody, "<CENTER>Joining Fort...</CENTER>", kCredit, "</BODY>", "<HEAD>", "@cache", "</HEAD>",
                  "</HTML>"}));
}

// Looks the nk up in the named list of the favorites and writes startup.htm into the install
// folder.
TEST_F(PagesTest, StartupForServerLeadsToItsJoinPage) {
  TZarn2PageBuilder b0(0, "", base_, install_);
  // Writes startup.htm and also the server's join page, which is checked below.
  b0.BuildStartupForServer("Default", "NKONE");
  // The lobby refresh is present but commented out. The live refresh sends the browser to the join
  // page after 1 second, and the server name keeps its XML escaping.
  EXPECT_EQ(Read(install_ + "startup.htm"),
            Page({"<HTML>", "<HEAD>", "<!--  <META http-equiv=\"refresh\" CONTENT=\"60;URL=http://lobby.test/L.HTM\"> -->",
                  "@cache", "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + base_ + "0NKONE.htm\">",
                  "</HEAD>", kBody, "<CENTER>Starting to join Fort &amp; Co...</CENTER>", kCredit, "</BODY>", "<HEAD>",
                  "@cache", "</HEAD>", "</HTML>"}));
  // The join page written as a side effect takes its CK from the favorites entry.
  EXPECT_NE(Read(base_ + "0NKONE.htm").find("<TITLE>[NK=NKONE&CK=CK1&]</TITLE>"), std::string::npos);

  // Row 3 goes straight to the service's join page; a server not in the list writes nothing.
  TZarn2PageBuilder b3(3, "http://dsr.test/j?rid=", base_, install_);
  // For row 3, startup goes straight to the prefix plus the server's rid (77). There are no cache
  // lines and no repeated head.
  b3.BuildStartupForServer("Default", "NKTWO");
  EXPECT_EQ(Read(install_ + "startup.htm"),
            Page({"<HTML>", "<HEAD>", "    <META http-equiv=\"refresh\" CONTENT=\"10;URL=http://dsr.test/j?rid=77\">",
                  "</HEAD>", kBody, "<CENTER>Starting to join Two...</CENTER>", kCredit, "</BODY>", "</HTML>"}));
  // The old startup page is removed so that the next check can tell whether anything new was
  // written.
  std::filesystem::remove(install_ + "startup.htm");
  // An nk full of quotes and path syntax must match no server. When nothing matches, no startup
  // page is produced.
  b3.BuildStartupForServer("Default", "NOSUCH\"]|//*[\"");
  EXPECT_FALSE(platform::FileExists(install_ + "startup.htm"));
}

TEST_F(PagesTest, StartupForStartPageAndFromLink) {
  // For game 1 the given start page path is used directly in a 1-second refresh.
  TZarn2PageBuilder b1(1, "", base_, install_);
  b1.BuildStartupForStartPage("/x/1Default.htm");
  EXPECT_EQ(Read(install_ + "startup.htm"),
            Page({"<HTML>", "<HEAD>", "<!--  <META http-equiv=\"refresh\" CONTENT=\"60;URL=http://lobby.test/L.HTM\"> -->",
                  "@cache", "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file:///x/1Default.htm\">", "</HEAD>", kBody,
                  "<CENTER>Redirecting to list...</CENTER>", kCredit, "</BODY>", "<HEAD>", "@cache", "</HEAD>",
                  "</HTML>"}));
  // Row 3 ignores the argument and points at its game row's own start page after 2 seconds. The
  // expected text, with CONTENT unquoted and the URL quoted, is matched exactly.
  TZarn2PageBuilder b3(3, "", base_, install_);
  b3.BuildStartupForStartPage("/ignored");
  EXPECT_EQ(Read(install_ + "startup.htm"),
            Page({"<HTML>", "<HEAD>",
                  "   <META http-equiv=\"refresh\" CONTENT=2;URL=\"" + GameRow(3).startPage.str() + "\">", "</HEAD>",
                  kBody, "<CENTER>Redirecting to list...</CENTER>", kCredit, "</BODY>", "</HTML>"}));

  // The link text is "NK&CK=...&". The part before the first "&" names the join page
  // (1NKLINK.htm), and the title rebuilds the whole link in brackets.
  b1.BuildStartupFromLink("NKLINK&CK=abc&");
  EXPECT_NE(Read(install_ + "startup.htm").find("<CENTER>Starting Internet game...</CENTER>"), std::string::npos);
  EXPECT_NE(Read(base_ + "1NKLINK.htm").find("  <TITLE>[NK=NKLINK&CK=abc&]</TITLE>"), std::string::npos);
}

TEST_F(PagesTest, ListPagesForBothTableStyles) {
  TZarn2PageBuilder b0(0, "", base_, install_);
  // Writes redirect.htm, one page per server list, and a join page per server.
  b0.BuildListPages();
  // The redirect page points back at startup.htm in the install folder.
  EXPECT_EQ(Read(install_ + "redirect.htm"),
            Page({"<HTML>", "<HEAD>", "@cache",
                  "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + install_ + "startup.htm\">", "</HEAD>",
                  kBody, "<CENTER>Redirecting to list...</CENTER>", kCredit, "</BODY>", "<HEAD>", "@cache", "</HEAD>",
                  "</HTML>"}));
  // The middle slot of the navigation line is empty for game 0. Game 2 fills it with its login
  // link, as checked further down.
  const std::string nav = "<CENTER><A HREF=\"http://lobby.test/L.HTM\">Browse Gridmoor</A> |  | <A HREF=\"" +
                          install_ + "startup.htm\">Startup</A></CENTER>";
  // One link per server list, each to that list's page named by game index and list name.
  const std::string links1 = "<A href=\"file://" + base_ + "0Default.htm\">Default</A> | ";
  // The list's name keeps its space in the file name, but is shown reworded as a label.
  const std::string links2 = "<A href=\"file://" + base_ + "0gridmoor finds.htm\">Gridmoor - finds</A> | ";
  // Players shows as count/maximum. Game-type 6 shows as SD and 1 as DM. The dedicated and
  // stats-current flags become Yes or No, and each name links to its join page.
  EXPECT_EQ(Read(base_ + "0Default.htm"),
            Page({"<HTML>", "<HEAD>", "@cache", "  <TITLE>Rallypoint: Default</TITLE>", "</HEAD>", kBody,
                  "<CENTER><FONT SIZE=+2>Rallypoint: Default</FONT></CENTER>", nav, "<BR><FONT size=-1><CENTER>",
                  links1, links2, "</CENTER></FONT><BR>", "<CENTER>", "<TABLE WIDTH=\"100%\">",
                  "<TR><TD>GAME</TD><TD>PLAYERS</TD><TD>TYPE</TD><TD>SERVER</TD><TD>PING</TD><TD>ACTIVE</TD></TR>",
                  "<TR><TD><A HREF=\"file://" + base_ +
                      "0NKONE.htm\">Fort &amp; Co</A></TD><TD>3/16</TD><TD>SD</TD><TD>Yes</TD><TD>42</TD><TD>Yes</TD></TR>",
                  "<TR><TD><A HREF=\"file://" + base_ +
                      "0NKTWO.htm\">Two</A></TD><TD>0/8</TD><TD>DM</TD><TD>No</TD><TD>0</TD><TD>No</TD></TR>",
                  "</TABLE>", "</CENTER>", "</BODY>", "<HEAD>", "@cache", "</HEAD>", "</HTML>"}));
  // The empty list still gets its own page.
  EXPECT_TRUE(platform::FileExists(base_ + "0gridmoor finds.htm"));
  // Join pages are written for the listed servers as well.
  EXPECT_TRUE(platform::FileExists(base_ + "0NKTWO.htm"));

  // Game 2 uses the other table style, with TH headers and an attribute string in the TABLE tag.
  // Only fragments of it are checked.
  TZarn2PageBuilder b2(2, "", base_, install_);
  // Builds the list pages and points startup.htm at the named list's page for game 2.
  b2.BuildStartupForList("gridmoor finds");
  std::string page = Read(base_ + "2gridmoor finds.htm");
  const std::string login = "<A HREF=\"" + GameRow(2).startPage.str() + "\">Login @ Gridmoor</A>";
  EXPECT_NE(page.find("Browse Gridmoor</A> | " + login + " | <A HREF"), std::string::npos);
  // In this style the table follows the link block directly, with no CENTER wrapper.
  EXPECT_NE(page.find("</CENTER></FONT><BR>\r\n<TABLE zarn4cus8 >\r\n<TR><TH ALIGN=\"LEFT\" WIDTH=\"160\">GAME</TH>"),
            std::string::npos);
  EXPECT_NE(page.find("</TABLE>\r\n</BODY>\r\n"), std::string::npos);
  // The startup page refers to game 2's page for the requested list.
  EXPECT_NE(Read(install_ + "startup.htm").find("URL=file://" + base_ + "2gridmoor finds.htm\">"), std::string::npos);
}

TEST_F(PagesTest, ClearPagesRemovesOnlyThisGamesPages) {
  // Files for other games, other extensions, or with the digit elsewhere than first are written
  // alongside two of this game's pages.
  for (const char* name : {"0a.htm", "0b.HTM", "1a.htm", "0c.txt", "x0.htm"}) platform::WriteFileAtomic(base_ + name, "x");
  // Only names that start with this game's index and end in ".htm", in any letter case, are
  // removed.
  TZarn2PageBuilder(0, "", base_, install_).ClearPages();
  for (const char* gone : {"0a.htm", "0b.HTM"}) EXPECT_FALSE(platform::FileExists(base_ + gone)) << gone;
  for (const char* kept : {"1a.htm", "0c.txt", "x0.htm"}) EXPECT_TRUE(platform::FileExists(base_ + kept)) << kept;
}

TEST_F(PagesTest, NamesFromFilesCannotLeaveTheFolder) {
  TZarn2PageBuilder b0(0, "", base_, install_);
  // Slashes become underscores so that names taken from files stay in the page folder. The dots
  // are kept, giving "0.._.._evil.htm".
  EXPECT_EQ(b0.JoinPagePath("../../evil"), base_ + "0.._.._evil.htm");
  // A list name gets the same treatment as a server nk: "a/b" becomes "0a_b.htm".
  EXPECT_EQ(b0.ListPagePath("a/b"), base_ + "0a_b.htm");
}

TEST_F(PagesTest, MissingFavoritesFailWithTheConfigurationText) {
  // A fresh scratch folder with no favorites file in it.
  std::string empty = rp::testing::ScratchDir("nofav") + "/";
  try {
    TZarn2PageBuilder b(0, "", empty, install_);
    // Reached only if the constructor did not throw.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // The thrown text is a fixed message, not the file error itself.
    EXPECT_STREQ(e.what(), "Unable to load configuration.");
  }
}

TEST(GlbPagesTest, BuildsEveryPageFromTheServerList) {
  std::string dir = rp::testing::ScratchDir("glbpages") + "/";
  // BuildGlbPages reads the stylesheet by name from the target folder, so it is copied in from the
  // source tree.
  std::string source = std::string(RP_CLIENT_SOURCE_DIR) + "/favorites/dsrpage.xsl";
  platform::WriteFileAtomic(dir + "dsrpage.xsl", platform::ReadFileBytes(source));
  // Two servers are in group 1, with types CTF and A&D, and one is in group 2. The first name uses
  // a character reference.
  platform::WriteFileAtomic(
      dir + "dsrdservers.xml",
      "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<serverlist>\r\n"
      "<server rid=\"11\" data1=\"0\" data2=\"0\" ip=\"1.2.3.4\" group=\"1\" name=\"Caf&#233; One\" gametype=\"CTF\">"
      "<p name=\"ann\"/></server>\r\n"
      "<server rid=\"12\" data1=\"0\" data2=\"0\" ip=\"1.2.3.5\" group=\"1\" name=\"Second\" gametype=\"A&amp;D\"></server>\r\n"
      "<server rid=\"21\" data1=\"0\" data2=\"0\" ip=\"1.2.3.6\" group=\"2\" name=\"Hidden\" gametype=\"DM\"></server>\r\n"
      "</serverlist>\r\n");
  // The arguments are the folder, the server list file, the join URL prefix and the stylesheet
  // file.
  BuildGlbPages(dir, "dsrdservers.xml", "http://dsr.test/join?rid=", "dsrpage.xsl");
  // Page 0 lists every group. Each join link is the prefix plus the server's rid.
  std::string all = platform::ReadFileBytes(dir + "dsrpage0.htm");
  EXPECT_NE(all.find("http://dsr.test/join?rid=11"), std::string::npos);
  EXPECT_NE(all.find("Hidden"), std::string::npos);
  EXPECT_NE(all.find("Gridmoor Games"), std::string::npos);
  // Group 1 gets one page per type code, and each page holds only servers of that type.
  std::string ctf = platform::ReadFileBytes(dir + "dsrpage1CTF.htm");
  EXPECT_NE(ctf.find("Caf"), std::string::npos);
  EXPECT_EQ(ctf.find("Second"), std::string::npos);
  // The type "A&D" lands on the page coded "AD", without the ampersand.
  EXPECT_NE(platform::ReadFileBytes(dir + "dsrpage1AD.htm").find("Second"), std::string::npos);
  // The group 2 page holds group 2's server only.
  std::string priv = platform::ReadFileBytes(dir + "dsrpage2.htm");
  EXPECT_NE(priv.find("Hidden"), std::string::npos);
  EXPECT_EQ(priv.find("Second"), std::string::npos);
  // Every type page is written even when no server of that type exists.
  for (const char* t : {"DM", "FB", "SD", "TKOTH", "TDM"})
    EXPECT_TRUE(platform::FileExists(dir + "dsrpage1" + t + ".htm")) << t;

  // The server element is never closed, so loading fails. The message starts with a fixed header
  // followed by the error code.
  platform::WriteFileAtomic(dir + "broken.xml", "<serverlist><server></serverlist>");
  try {
    BuildGlbPages(dir, "broken.xml", "", "dsrpage.xsl");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("XML Load Error:\r\nerrorCode: ", 0), 0u) << e.what();
  }
  // The report names the line the parser stopped in and where it lies in the file.
  const std::string head = "<serverlist>\r\n<server a=\"1\"/>\r\n";
  // The third line has an unquoted attribute value, so the parser stops there.
  platform::WriteFileAtomic(dir + "broken.xml", head + "<server b=2/>\r\n</serverlist>\r\n");
  try {
    BuildGlbPages(dir, "broken.xml", "", "dsrpage.xsl");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("\r\nsrcText: <server b=2/>\r\nline: 3\r\nlinepos: "), std::string::npos) << what;
    // The number starts right after "linepos: ", which is 9 characters.
    int linepos = std::atoi(what.substr(what.find("linepos: ") + 9).c_str());
    EXPECT_GT(linepos, 0) << what;
    EXPECT_NE(what.find("\r\nfilepos: " + std::to_string(head.size() + linepos - 1)), std::string::npos) << what;
  }
}

TEST(GlbPagesTest, GameTypesAsServersSendThemLandOnTheirPages) {
  std::string dir = rp::testing::ScratchDir("glbtypes") + "/";
  std::string source = std::string(RP_CLIENT_SOURCE_DIR) + "/favorites/dsrpage.xsl";
  platform::WriteFileAtomic(dir + "dsrpage.xsl", platform::ReadFileBytes(source));
  // The fields the service's list carries (and worldsim sends): hostname, gametype as a long name
  // or a code in any case, mapname, hostport, numplayers, maxplayers.
  struct Case {
    // The gametype text as sent, with ampersands already escaped for the XML.
    const char* sent;
    // The code of the one type page that server must land on.
    const char* page;
  } cases[] = {
      {"Deathmatch", "DM"},          {"dm", "DM"},
      {"Team Deathmatch", "TDM"},    {"TDM", "TDM"},
      {"Capture the Flag", "CTF"},   {"ctf", "CTF"},
      {"Search &amp; Destroy", "SD"}, {"S&amp;D", "SD"},
      {"Attack &amp; Defend", "AD"},  {"a&amp;d", "AD"},
      {"Flagball", "FB"},            {"FB", "FB"},
      {"Team King of the Hill", "TKOTH"}, {"tkoth", "TKOTH"},
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<serverlist>\r\n";
  // Each case gets its own rid, from 100 upward, which also shapes its hostname, map name and
  // port.
  int rid = 100;
  for (const auto& c : cases) {
    const std::string n = std::to_string(rid++);
    // The port is "17" followed by the rid, so rid 101 gives 17101. That value is checked on page
    // 0.
    xml += "<server rid=\"" + n + "\" ip=\"10.0.0.1\" group=\"1\" hostname=\"Srv" + n + "\" gametype=\"" + c.sent +
           "\" mapname=\"island" + n + ".bms\" hostport=\"17" + n + "\" numplayers=\"2\" maxplayers=\"32\"/>\r\n";
  }
  xml += "</serverlist>\r\n";
  platform::WriteFileAtomic(dir + "dsrdservers.xml", xml);
  BuildGlbPages(dir, "dsrdservers.xml", "http://dsr.test/join?rid=", "dsrpage.xsl");

  // The rid is restarted so that each case is paired with the same rid it was written under.
  rid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // The closing quote keeps one rid from matching as the prefix of a longer number.
    std::string me = "rid=" + std::to_string(rid++) + "\"";
    for (const char* page : {"AD", "CTF", "DM", "FB", "SD", "TKOTH", "TDM"}) {
      std::string html = platform::ReadFileBytes(dir + "dsrpage1" + page + ".htm");
      // A server must appear on exactly its own type page and on no other.
      EXPECT_EQ(html.find(me) != std::string::npos, std::string(page) == c.page) << page;
    }
  }
  std::string all = platform::ReadFileBytes(dir + "dsrpage0.htm");
  EXPECT_NE(all.find("Srv101"), std::string::npos);
  EXPECT_NE(all.find("island101.bms"), std::string::npos);  // the map column
  EXPECT_NE(all.find("10.0.0.1:17101"), std::string::npos);  // the address with its port
  EXPECT_NE(all.find("2/32"), std::string::npos);
  // A long type name sent by the server is shown as its short code.
  EXPECT_NE(all.find("<td>DM</td>"), std::string::npos);  // the type column shows the page's code
}

}  // namespace
}  // namespace rp
