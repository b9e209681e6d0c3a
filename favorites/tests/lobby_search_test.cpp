// The lobby search core without a network: rids, play modes, escaping, cells, page lists, the
// DOM read from hostile and differently encoded pages, the cache file's text, search and sorting.
#include <gtest/gtest.h>

#include "favorites/lobby_fetch.h"
#include "favorites/lobby_html.h"
#include "favorites/unitGridmoorSearch.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// The cases pin down the rid rules: the marker that comes first in the href wins, in either case,
// and "%3d" counts as "=". A leading minus is kept, and values above 32 bits are kept. Malformed
// digits, an empty value and anything beyond int64 all give 0.
TEST(LobbySearch, ExtractRidTakesTheFirstMarkerInOrder) {
  struct Case {
    const char* href;
    int64_t rid;
  } cases[] = {
      {"http://h/ZARN2QQJOIN8Q.HTM?RID=1001", 1001},
      {"http://h/join.htm?x=1&rid=123", 123},
      {"http://h/a?seq=77&rid=5", 77},
      {"http://h/a?b=RID%3d42", 42},
      {"http://h/a?RID=9&rid=5", 9},
      {"http://h/a?RID=-12", -12},
      {"http://h/a?RID=1-2", 0},
      {"http://h/a?RID=abc", 0},
      {"http://h/a?RID=", 0},
      {"http://h/page.htm?page=2", 0},
      {"http://h/a?RID=99999999999999999999", 0},
      {"http://h/a?RID=5000000000", 5000000000LL},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractRid(c.href), c.rid) << c.href;
}

// Exact names are matched first, then text contained anywhere, in either case. Some matches are
// fixed only by this table, such as "APGaming" giving SD and "Partida a muerte por" giving DM.
// Blank text gives an empty code, and any unmatched text gives OTHER.
TEST(LobbySearch, NormalizeGameTypeMatchesExactNamesThenContainedTexts) {
  std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"  ", ""},
      {"Cooperative", "COOP"},
      {"Deathmatch", "DM"},
      {"Team Deathmatch", "TDM"},
      {"King of the Hill", "KOTH"},
      {"Team King of the Hill", "TKOTH"},
      {"Capture the Flag", "CTF"},
      {"Search & Destroy", "SD"},
      {"search destroy", "SD"},
      {"Attack & Defend", "AD"},
      {"attack defend", "AD"},
      {"Flagball", "FB"},
      {"Partida a muerte por", "DM"},
      {"Co-op Night", "COOP"},
      {"TKOTH only", "TKOTH"},
      {"ctf 24/7", "CTF"},
      {"S&D", "SD"},
      {"a&d", "AD"},
      {"fb league", "FB"},
      {"tdm", "TDM"},
      {"Pro DM", "DM"},
      {"APGaming", "SD"},
      {"Cooperativo", "COOP"},
      {"Team King", "TKOTH"},
      {"King of thrones", "KOTH"},
      {"Capture this", "CTF"},
      {"Search & Dig", "SD"},
      {"Attack & Die", "AD"},
      {"Team Deaths", "TDM"},
      {"Racing", "OTHER"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(NormalizeGameType(text), code) << text;
}

// Bytes are read as Windows-1252 and written as their Unicode number. So 0x80 becomes 8364 and
// 0x93 becomes 8220, while 0xA0 to 0xFF keep their own value. Tab, LF and CR become three-digit
// references, other control characters are dropped, and the five XML specials become named
// entities.
TEST(LobbySearch, EscapingKeepsWindows1252CharactersAsTheirUnicodeNumbers) {
  std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\"b&c'd<e>f", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
      {"t\tl\nc\r", "t&#009;l&#010;c&#013;"},
      {std::string("x\x01\x08\x0B\x0C\x1Fy"), "xy"},
      {"caf\xE9", "caf&#233;"},
      {"\x80", "&#8364;"},
      {"\x93q\x94", "&#8220;q&#8221;"},
      {"\xA0\xFF", "&#160;&#255;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeScraped(in), out) << in;
}

// Only the "N of M" form gives both numbers. "5/16" yields max 16 but players 0, and "3 x" yields
// players 3 but max 0.
TEST(LobbySearch, PlayersCellsAsTheLobbyWritesThem) {
  struct Case {
    const char* text;
    int32_t players, max;
  } cases[] = {{"5 of 16", 5, 16}, {"5/16", 0, 16}, {"12 / 32", 12, 32}, {"", 0, 0},
               {"lots of people", 0, 0}, {"3 x", 3, 0}, {"full", 0, 0}};
  for (const auto& c : cases) {
    // Both outputs start at -1, which shows that every case overwrites them, with 0 for any part
    // that could not be read.
    int32_t p = -1, m = -1;
    ReadPlayersCell(c.text, p, m);
    EXPECT_EQ(p, c.players) << c.text;
    EXPECT_EQ(m, c.max) << c.text;
  }
}

// The pager mixes duplicate, other-host, ftp, page=0 and non-page links. The rows have six, seven,
// eight and three cells, and RID 11 appears twice. Two join links sit outside any row, one of them
// in an area element.
const char* kPage =
    "<html><head><title>Lobby</title></head><body>\n"
    "<p>Pages: <b>1</b> <a href=\"lobby.htm?page=2\">2</a> <a href=\"/lobby.htm?page=3\"> 3 </a>"
    " <a href=\"http://other.example/lobby.htm?page=4\">4</a> <a href=\"lobby.htm?page=2\">2</a>"
    " <a href=\"ftp://lobby.example/x\">5</a> <a href=\"lobby.htm?page=0\">0</a> <a href=\"help.htm\">Help</a></p>\n"
    "<table>\n"
    "<tr><th>Name</th><th>Type</th><th>Region</th><th>Players</th><th>Country</th><th>Ping</th></tr>\n"
    "<tr><td><a href=\"join.htm?RID=11\">  Six\n  Cells </a></td><td>Deathmatch</td><td>eu</td><td>5 of 16</td><td>US</td><td>50</td></tr>\n"
    "<tr><td><a href=\"join.htm?RID=12\">Seven</a></td><td>desert.bms</td><td>ctf</td><td>us</td><td>1 of 8</td><td>DE</td><td>YES</td></tr>\n"
    "<tr><td><a href=\"join.htm?RID=13\">Eight</a></td><td>King of the Hill</td><td>r</td><td>2 of 4</td><td>FR</td><td>x</td><td>y</td><td>z</td></tr>\n"
    "<tr><td><a href=\"join.htm?RID=14\">Three</a></td><td>dm</td><td>r</td></tr>\n"
    "<tr><td><a href=\"join.htm?RID=11\">Again</a></td><td>dm</td><td>r</td><td>1 of 2</td><td>UK</td><td>1</td></tr>\n"
    "</table>\n"
    "<a href=\"join.htm?RID=15\">Outside a row</a>\n"
    "<map><area href=\"join.htm?RID=16\" alt=\"x\"></map>\n"
    "</body></html>\n";

// The start URL comes first, then the page links of the same host once each, in order. Other
// hosts, ftp, page 0 and help.htm are dropped. The last argument caps the count, so a cap of 2
// gives two pages.
TEST(LobbySearch, PageListKeepsPageLinksOfTheLobbysOwnHostOnce) {
  THtmlPage page = ParseHtmlPage(kPage, "text/html", "http://lobby.example/lobby.htm");
  auto pages = GetPageList(page, "http://lobby.example/lobby.htm", 500);
  EXPECT_EQ(pages, (std::vector<std::string>{"http://lobby.example/lobby.htm", "http://lobby.example/lobby.htm?page=2",
                                             "http://lobby.example/lobby.htm?page=3"}));
  EXPECT_EQ(GetPageList(page, "http://lobby.example/lobby.htm", 2).size(), 2u);
}

TEST(LobbySearch, RowsGiveTheirServersAndDamagedRowsAreCounted) {
  THtmlPage page = ParseHtmlPage(kPage, "text/html", "http://lobby.example/lobby.htm");
  int32_t damaged = 0;
  // The page index 2, the true flag and the 1 come back on the first row as pageIndex, isPrivate
  // and gameFlag.
  auto servers = GetServerFromPage(page, 2, true, 1, damaged);
  EXPECT_EQ(damaged, 1);  // the row of three cells
  ASSERT_EQ(servers.size(), 4u);  // 11, 12, 13 and 11 again (the scraper keeps the first)
  EXPECT_EQ(servers[0].rid, 11);
  // The whitespace and newline inside the link text collapse to single spaces.
  EXPECT_EQ(servers[0].name, "Six Cells");
  EXPECT_EQ(servers[0].mn, "");
  EXPECT_EQ(servers[0].gameType, "DM");
  EXPECT_EQ(servers[0].r, "eu");
  EXPECT_EQ(servers[0].players, 5);
  EXPECT_EQ(servers[0].playerMax, 16);
  EXPECT_EQ(servers[0].country, "US");
  EXPECT_EQ(servers[0].skins, 1);
  EXPECT_EQ(servers[0].isPrivate, 1);
  EXPECT_EQ(servers[0].pageIndex, 2);
  EXPECT_EQ(servers[0].gameFlag, 1);
  // In the seven-cell row, "desert.bms" in the second cell gives the map name "desert", and the
  // game type is read from the cell after it.
  EXPECT_EQ(servers[1].mn, "desert");
  EXPECT_EQ(servers[1].gameType, "CTF");
  EXPECT_EQ(servers[1].country, "DE");
  EXPECT_EQ(servers[1].skins, 1);
  EXPECT_EQ(servers[2].gameType, "KOTH");
  EXPECT_EQ(servers[2].skins, 0);  // eight cells
  EXPECT_EQ(servers[3].name, "Again");
}

// With no charset given anywhere, the page is read as windows-1252, and an ISO-8859-1 header is
// read as windows-1252 too. A meta tag, header, BOM or meta charset selects utf-8. In every case
// the link text comes back as Windows-1252 bytes.
TEST(LobbySearch, CharsetsAreReadAsABrowserWouldAndTextsComeBackInWindows1252) {
  const std::string cafe1252 = "<html><body><table><tr><td><a href=\"j?RID=1\">Caf\xE9 \x80</a></td></tr></table></body></html>";
  const std::string cafeUtf8Meta =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head><body><table><tr><td>"
      "<a href=\"j?RID=1\">Caf\xC3\xA9 \xE2\x82\xAC</a></td></tr></table></body></html>";
  const std::string cafeUtf8Header =
      "<html><body><table><tr><td><a href=\"j?RID=1\">Caf\xC3\xA9 \xE2\x82\xAC</a></td></tr></table></body></html>";
  struct Case {
    std::string bytes, contentType, charset;
  } cases[] = {
      {cafe1252, "text/html", "windows-1252"},
      {cafe1252, "text/html; charset=ISO-8859-1", "windows-1252"},
      {cafeUtf8Meta, "text/html", "utf-8"},
      {cafeUtf8Header, "text/html; charset=utf-8", "utf-8"},
      {"\xEF\xBB\xBF" + cafeUtf8Header, "", "utf-8"},
      {"<meta charset='utf-8'>" + cafeUtf8Header, "", "utf-8"},
  };
  for (const auto& c : cases) {
    THtmlPage page = ParseHtmlPage(c.bytes, c.contentType, "http://h/");
    EXPECT_EQ(page.charset, c.charset) << c.contentType;
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].text, "Caf\xE9 \x80") << c.contentType;
    EXPECT_EQ(EscapeScraped(page.links[0].text), "Caf&#233; &#8364;");
  }
}

TEST(LobbySearch, LinksAreResolvedAsInABrowser) {
  std::pair<const char*, const char*> cases[] = {
      {"page.htm?page=2", "http://h.example/dir/page.htm?page=2"},
      {"/top.htm", "http://h.example/top.htm"},
      {"../up.htm", "http://h.example/up.htm"},
      {"?page=3", "http://h.example/dir/lobby.htm?page=3"},
      {"//other.example/x", "http://other.example/x"},
      {"https://s.example/y", "https://s.example/y"},
      {"  spaced.htm  ", "http://h.example/dir/spaced.htm"},
  };
  // Relative, root, parent, query-only and scheme-relative references are resolved against the
  // page URL, and surrounding spaces are trimmed.
  for (const auto& [ref, want] : cases) EXPECT_EQ(ResolveUrl("http://h.example/dir/lobby.htm", ref), want) << ref;
  // A base element overrides the page URL for the links after it.
  THtmlPage withBase = ParseHtmlPage("<base href=\"http://b.example/x/\"><a href=\"y.htm\">1</a>", "", "http://h/");
  ASSERT_EQ(withBase.links.size(), 1u);
  EXPECT_EQ(withBase.links[0].href, "http://b.example/x/y.htm");
}

// There are no expectations here: the test passes if parsing and scraping return for an empty
// page, 20000 '<', 5000 nested tables, stray NUL and invalid bytes, and a row without a table.
TEST(LobbySearch, HostilePagesGiveAResultNotACrash) {
  std::string nested(20000, '<');
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<table><tr><td>";
  deep += "<a href=\"?RID=5\">x</a>";
  // The length argument of 9 keeps the leading NUL byte in the string.
  for (const auto& bytes : {std::string(), nested, deep, std::string("\0\xFF\xFE<a href=", 9),
                            std::string("<tr><td><a href=\"?RID=1\">a</a></td>")}) {
    THtmlPage page = ParseHtmlPage(bytes, "text/html; charset=utf-8", "http://h/");
    int32_t damaged = 0;
    GetServerFromPage(page, 1, false, 0, damaged);
  }
}

// Each line ends in CRLF. The header takes its join URL prefixes and title from the game table and
// adds " GMT" to the time. Rows come in map order, public before private. The string keys put
// "1001" before "999", and names are written as given, so "&amp;" is not escaped twice.
TEST(LobbySearch, CacheFileTextIsTheServiceLayoutLineByLine) {
  std::map<std::string, TGridmoorServerInfo> pub, pri;
  TGridmoorServerInfo a{1001, "Alpha &amp; Co", "", "DM", "eu", 3, 16, "US", 1, 0, 1, 0};
  TGridmoorServerInfo b{999, "Caf&#233; &#8364;", "desert", "CTF", "us", 0, 8, "FR", 0, 0, 2, 0};
  TGridmoorServerInfo c{5, "Closed", "", "TDM", "", 1, 4, "UK", 1, 1, 1, 0};
  pub.emplace("1001", a);
  pub.emplace("999", b);
  pri.emplace("5", c);
  // Installs the built-in table, since the j00 to j11 prefixes and the title come from it.
  GameTable() = BuiltInGameTable();
  std::string text = LobbyCacheText(0, pub, pri, "2026-12-13 08:00:00");
  std::string want = std::string(
      "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"sltotal.xsl\"?>\r\n"
      "<sl j00=\"http://lobby-legacy.gridmoor.example/ZARN2QQJOIN8Q.HTM?RID=\" "
      "j01=\"http://lobby-legacy.gridmoor.example/ZARN2QQJOIN8P.HTM?RID=\" "
      "j10=\"http://ironveil.gridmoor.example/zarn3joinq7.htm?RID=\" "
      "j11=\"http://ironveil.gridmoor.example/zarn3joinp7.htm?RID=\" created=\"2026-12-13 08:00:00 GMT\" "
      "title=\"") + EscapeScraped(GameTitle(0)) + "\">\r\n"
      "  <s id=\"1001\" n=\"Alpha &amp; Co\" mn=\"\" gt=\"DM\" r=\"eu\" p=\"3\" pm=\"16\" c=\"US\" sk=\"1\" pwd=\"0\" pi=\"1\" gm=\"0\"/>\r\n"
      "  <s id=\"999\" n=\"Caf&#233; &#8364;\" mn=\"desert\" gt=\"CTF\" r=\"us\" p=\"0\" pm=\"8\" c=\"FR\" sk=\"0\" pwd=\"0\" pi=\"2\" gm=\"0\"/>\r\n"
      "  <s id=\"5\" n=\"Closed\" mn=\"\" gt=\"TDM\" r=\"\" p=\"1\" pm=\"4\" c=\"UK\" sk=\"1\" pwd=\"1\" pi=\"1\" gm=\"0\"/>\r\n"
      "</sl>\r\n";
  EXPECT_EQ(text, want);
}

class LobbyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    GameTable() = BuiltInGameTable();
    path_ = rp::testing::ScratchDir("lobbyfile") + "/sl1.xml";
    std::map<std::string, TGridmoorServerInfo> pub, pri;
    pub.emplace("1", TGridmoorServerInfo{1, "Iron Ridge", "", "DM", "", 3, 16, "US", 1, 0, 1, 1});
    pub.emplace("2", TGridmoorServerInfo{2, "Caf&#233; &#8364; iron", "", "CTF", "", 12, 32, "FR", 0, 0, 1, 1});
    pub.emplace("3", TGridmoorServerInfo{3, "alpha", "", "DM", "", 5, 8, "DE", 1, 0, 2, 1});
    pri.emplace("4", TGridmoorServerInfo{4, "Vault", "", "TDM", "", 0, 4, "US", 1, 1, 1, 1});
    // Writes a game-1 cache file with three public rows and one private row, for the search tests
    // below.
    platform::WriteFileAtomic(path_, LobbyCacheText(1, pub, pri, "2026-12-13 08:00:00"));
  }
  std::vector<std::string> Ids(const std::string& tab) {
    std::vector<std::string> ids;
    for (const auto& r : LoadLobbyRows(path_, tab)) ids.push_back(r.id);
    return ids;
  }
  std::string path_;
};

// SearchLobbyFile returns the match count and rewrites the file so that the Results tab holds the
// matches. The filter fields are name, type and country. The name is trimmed and matched without
// case. An unknown type matches nothing, and an empty filter matches every row.
TEST_F(LobbyFile, SearchMarksResultsAndTabsFilter) {
  struct Case {
    TLobbyFilter filter;
    std::vector<std::string> results;
  } cases[] = {
      {{"iron", "", ""}, {"1", "2"}},
      {{" IRON ", "dm", ""}, {"1"}},
      {{"", "", "us"}, {"1", "4"}},
      {{"", "--------", ""}, {}},
      {{"", "", ""}, {"1", "2", "3", "4"}},
      {{"caf\xE9 \x80", "", ""}, {"2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchLobbyFile(path_, c.filter), static_cast<int32_t>(c.results.size())) << c.filter.name;
    EXPECT_EQ(Ids("Results"), c.results) << c.filter.name << "/" << c.filter.type;
  }
  // The other tabs group rows by game type code, with the private rows under PWD.
  EXPECT_EQ(Ids("DM"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Ids("PWD"), (std::vector<std::string>{"4"}));
  EXPECT_EQ(Ids("OTHER"), std::vector<std::string>{});
  // é and € survive the search's rewrite of the file.
  auto all = LoadLobbyRows(path_, "CTF");
  ASSERT_EQ(all.size(), 1u);
  // The stored references come back as Windows-1252 bytes, players as "p/max", and 0 flags as
  // "No".
  EXPECT_EQ(all[0].caption, "Caf\xE9 \x80 iron");
  EXPECT_EQ(all[0].players, "12/32");
  EXPECT_EQ(all[0].pwd, "No");
  EXPECT_EQ(all[0].skins, "No");
}

TEST_F(LobbyFile, RowsSortByTheirColumnsAndJoinThroughTheRowsFormat) {
  auto rows = LoadLobbyRows(path_, "PWD");
  // An empty filter marks all four rows, so the Results tab then holds them all.
  SearchLobbyFile(path_, {});
  rows = LoadLobbyRows(path_, "Results");
  auto order = [&](int32_t column, bool descending) {
    SortLobbyRows(rows, column, descending);
    std::string ids;
    for (const auto& r : rows) ids += r.id;
    return ids;
  };
  // Column 0 sorts names without case, and column 2 sorts players as numbers, so 12 comes after 5.
  EXPECT_EQ(order(0, false), "3214");  // alpha, Café, Iron, Vault (case-insensitive)
  EXPECT_EQ(order(2, false), "4132");  // 0, 3, 5, 12 players
  EXPECT_EQ(order(2, true), "2314");
  EXPECT_EQ(order(6, true), "4321");
  EXPECT_EQ(order(5, false).substr(0, 2), "32");  // DE, FR, then the two US
  TLobbyRow vault;
  ASSERT_TRUE(FindLobbyRow(path_, "4", vault));
  EXPECT_TRUE(vault.isPrivate);
  // The private join template, with its %s replaced by the row's id.
  std::string want = GameRow(1).joinPrivate.str();
  want.replace(want.find("%s"), 2, "4");
  EXPECT_EQ(LobbyJoinUrl(1, vault), want);
  // An id that is not in the file gives false.
  EXPECT_FALSE(FindLobbyRow(path_, "77", vault));
}

TEST_F(LobbyFile, MissingAndBrokenFilesGiveTheirTexts) {
  // A cut-off document makes LoadLobbyRows throw a text that starts with the load message and
  // names the file as Source. SearchLobbyFile throws its own fixed text for the same broken file.
  platform::WriteFileAtomic(path_, "<sl><s id=\"1\"");
  try {
    LoadLobbyRows(path_, "Results");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to load lobby search file: \r\nReason: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("\r\nSource: " + path_), std::string::npos);
  }
  try {
    SearchLobbyFile(path_, {});
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), kUnableToLoadCached);
  }
  // Without the file, LoadLobbyRows gives no rows, while SearchLobbyFile and the status line
  // report that a download is needed first.
  std::filesystem::remove(path_);
  EXPECT_TRUE(LoadLobbyRows(path_, "Results").empty());
  try {
    SearchLobbyFile(path_, {});
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), kMustDownloadFirst);
  }
  EXPECT_EQ(LobbyStatusLine(path_, 3), kNoLobbyFile);
}

}  // namespace
}  // namespace rp
