/*
 * Turns a tab-separated server list into LobbyServer records and renders them into the lobby
 * pages, join answers and Duskrotor server-list file that a local world serves. ParseServerList is
 * the way data comes in: DefaultServers feeds it a built-in text, and every page function takes
 * the resulting vector and filters it per game and lobby through LobbyOf. LobbyPage and
 * LobbyPageCount share that filter and the same page arithmetic, so the page links a lobby page
 * offers are exactly the pages LobbyPage will answer. The functions keep no state of their own;
 * each call rebuilds its text from the list it is given.
 */
#include "testbed/worldsim/world_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/worldsim/glb_writer.h"

namespace rp::testbed {
namespace {

// Splits on every separator and keeps empty fields: "a\t\tb" gives three fields, an empty string
// gives one empty field, and a trailing separator adds a final empty field. The server list
// depends on column positions, so a blank column must still take up its slot.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    // When no separator is left, npos as the length takes the rest of the string.
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

std::string HtmlEscape(const std::string& s) { return rp::platform::XmlEscape(s); }

// Returns pointers into `servers`, so the result is only valid while that vector lives unchanged.
// Sorting by rid makes page contents independent of the order in the file, and stable_sort keeps
// file order among equal rids.
std::vector<const LobbyServer*> LobbyOf(const std::vector<LobbyServer>& servers, int32_t game,
                                        bool privateLobby) {
  std::vector<const LobbyServer*> out;
  for (const auto& s : servers)
    if (s.game == game && s.privateLobby == privateLobby) out.push_back(&s);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->rid < b->rid; });
  return out;
}

// Everything before the first ':'; an address with no colon comes back whole, because substr with
// npos takes the rest.
std::string HostOf(const std::string& address) {
  size_t colon = address.find(':');
  return address.substr(0, colon);
}

}  // namespace

std::vector<LobbyServer> ParseServerList(const std::string& text) {
  std::vector<LobbyServer> out;
  // Counts every line, blank and comment lines too, so an error names the line as an editor shows
  // it.
  int lineNo = 0;
  for (const auto& raw : platform::SplitLines(text)) {
    ++lineNo;
    std::string line = platform::Trim(raw);
    // The check for blank and '#' lines uses the trimmed text, but the fields are split from the
    // untrimmed line, so tabs at either end still count as separators.
    if (line.empty() || line[0] == '#') continue;
    auto f = Split(raw, '\t');
    auto bad = [&](const std::string& why) {
      return std::runtime_error("Server list line " + std::to_string(lineNo) + ": " + why);
    };
    if (f.size() < 11) throw bad("expected at least 11 tab-separated fields");
    LobbyServer s;
    // StrToIntDef turns text that is not a number into -1, which the range check rejects along
    // with game numbers outside 0..3.
    s.game = platform::StrToIntDef(platform::Trim(f[0]), -1);
    if (s.game < 0 || s.game > 3) throw bad("game must be 0..3");
    std::string lobby = platform::LowerCase(platform::Trim(f[1]));
    if (lobby != "pub" && lobby != "pri") throw bad("lobby must be pub or pri");
    s.privateLobby = lobby == "pri";
    try {
      // std::stoll reads a leading number and ignores what follows, so "12ab" gives 12; only text
      // with no leading number (or one out of range) throws.
      s.rid = std::stoll(platform::Trim(f[2]));
    } catch (...) {
      throw bad("rid is not a number");
    }
    s.address = platform::Trim(f[3]);
    try {
      // Any exception from NormalizeAddress is rethrown as a runtime_error that carries the line
      // number.
      NormalizeAddress(s.address);
    } catch (const std::exception& e) {
      throw bad(e.what());
    }
    // Name, type, country and mission keep their spaces as written; only the numeric and keyword
    // fields are trimmed.
    s.name = f[4];
    s.gameType = f[5];
    s.players = platform::StrToIntDef(platform::Trim(f[6]), -1);
    s.maxPlayers = platform::StrToIntDef(platform::Trim(f[7]), -1);
    if (s.players < 0 || s.maxPlayers < 0) throw bad("player numbers must be numbers");
    s.country = f[8];
    s.mission = f[9];
    s.skins = platform::SameText(platform::Trim(f[10]), "yes");
    if (f.size() > 11 && !platform::Trim(f[11]).empty()) s.playerNames = Split(platform::Trim(f[11]), ',');
    // The connect key is derived from the rid: rid 1001 gives "ck1001".
    s.connectKey = "ck" + std::to_string(s.rid);
    out.push_back(s);
  }
  return out;
}

std::vector<LobbyServer> DefaultServers() {
  // Eleven lines across games 0 to 3 and both lobby kinds, all on loopback; passing them through
  // ParseServerList puts the built-in data through the same checks as a file.
  const char* text =
      "0\tpub\t1001\t127.0.0.1:3568\tAlpha Base\tDeathmatch\t3\t16\tUS\tdesert.bms\tyes\tRed Fox,Blue Jay,Hawk\n"
      "0\tpub\t1002\t127.0.0.1:3569\tBravo Field\tCapture the Flag\t0\t32\tDE\tforest.bms\tno\t\n"
      "0\tpri\t1003\t127.0.0.1:3570\tPrivate Zero\tTeam Deathmatch\t1\t8\tUK\tcity.bms\tyes\tGhost\n"
      "1\tpub\t2001\t127.0.0.1:17478\tIronveil One\tTeam King of the Hill\t2\t24\tUS\tridge.bms\tyes\tAce,Bolt\n"
      "1\tpub\t2003\t127.0.0.1:17484\tCaf\xE9 \x80 Ironveil\tDeathmatch\t1\t16\tFR\tcafe.bms\tyes\t\n"
      "1\tpri\t2002\t127.0.0.1:17480\tIronveil Private\tCooperative\t0\t4\tFR\tcoast.bms\tno\t\n"
      "2\tpub\t3001\t127.0.0.1:17481\tRedknife Ops\tSearch & Destroy\t4\t16\tCA\tvalley.bms\tyes\tOne,Two,Three,Four\n"
      "2\tpub\t3003\t127.0.0.1:17485\tRedknife Caf\xE9 \x80\tCapture the Flag\t2\t12\tES\tplaza.bms\tyes\t\n"
      "2\tpri\t3002\t127.0.0.1:17482\tRedknife Closed\tAttack & Defend\t0\t10\tUS\tport.bms\tyes\t\n"
      "3\tpub\t4001\t127.0.0.1:17479\tDuskrotor Air\tDeathmatch\t2\t32\tUS\tisland.bms\tyes\tPilot,Gunner\n"
      "3\tpri\t4002\t127.0.0.1:17483\tDuskrotor Squad\tCapture the Flag\t0\t16\tAU\tdunes.bms\tyes\t\n";
  return ParseServerList(text);
}

// Examples: a URL with "://" and path "/a/b.htm?x=1" gives "/a/b.htm"; a URL with "://" but no '/'
// after the host gives "/"; a string with no "://" starts at index 0, so "/lobby?page=2" gives
// "/lobby".
std::string UrlPath(const std::string& url) {
  size_t start = 0;
  size_t scheme = url.find("://");
  if (scheme != std::string::npos) start = url.find('/', scheme + 3);
  if (start == std::string::npos) return "/";
  std::string path = url.substr(start);
  size_t q = path.find('?');
  return q == std::string::npos ? path : path.substr(0, q);
}

int32_t LobbyPageCount(const std::vector<LobbyServer>& servers, int32_t game, bool privateLobby,
                       int32_t pageSize) {
  int32_t n = static_cast<int32_t>(LobbyOf(servers, game, privateLobby).size());
  if (pageSize < 1) pageSize = 1;
  // Rounds up and returns at least 1: 11 servers at page size 10 give (11 + 9) / 10 = 2 pages, and
  // an empty lobby still has one page. A page size below 1 counts as 1.
  return std::max<int32_t>(1, (n + pageSize - 1) / pageSize);
}

std::string LobbyPage(const std::vector<LobbyServer>& servers, int32_t game, bool privateLobby,
                      int32_t page, const PageOptions& options) {
  int32_t pages = LobbyPageCount(servers, game, privateLobby, options.pageSize);
  // An out-of-range page gives an empty string, which the route turns into a 404; page 1 is always
  // in range because every lobby has at least one page.
  if (page < 1 || page > pages) return "";
  std::string title = GameTitle(game);
  std::string out = "<HTML>\r\n<HEAD><TITLE>Gridmoor Lobby - " + HtmlEscape(title) + "</TITLE></HEAD>\r\n<BODY>\r\n";
  if (game == 3) {
    // This lobby lists no servers itself: it points at the server-list file and gives the
    // join address with a placeholder for the rid.
    out += "<DIV id=\"lobby\" gamelisturl=\"" + options.baseUrl + "/dsrlist.glb\"></DIV>\r\n";
    out += "<SCRIPT>var joinTemplate = \"" + options.baseUrl + "/dsrjoin.htm?rid=@RID@\";</SCRIPT>\r\n";
    out += "<P>Servers are loaded by the game browser.</P>\r\n</BODY>\r\n</HTML>\r\n";
    return out;
  }
  // Page links reuse the lobby path from the game row so they reach the same route. The join link
  // is the part of the row's join URL after its host, with its "%s" filled in per server.
  std::string lobbyPath = UrlPath(GameLobbyUrl(game, privateLobby));
  const auto& row = GameRow(game);
  std::string joinFormat = privateLobby ? row.joinPrivate.str() : row.joinPublic.str();
  std::string joinPath = joinFormat.substr(joinFormat.find('/', joinFormat.find("://") + 3));
  out += "<P>Pages: ";
  // The current page is shown in bold without a link; every other page links to "?page=N".
  for (int32_t p = 1; p <= pages; ++p) {
    if (p == page)
      out += "<B>" + std::to_string(p) + "</B> ";
    else
      out += "<A HREF=\"" + options.baseUrl + lobbyPath + "?page=" + std::to_string(p) + "\">" + std::to_string(p) + "</A> ";
  }
  out += "</P>\r\n<TABLE>\r\n";
  // Stormline 2 rows have six cells; the later games add the mission (cell 1) and skins.
  bool wide = game != 0;
  if (wide)
    out += "<TR><TH>Name</TH><TH>Mission</TH><TH>Type</TH><TH>Region</TH><TH>Players</TH><TH>Country</TH><TH>Skins</TH></TR>\r\n";
  else
    out += "<TR><TH>Name</TH><TH>Type</TH><TH>Region</TH><TH>Players</TH><TH>Country</TH><TH>Ping</TH></TR>\r\n";
  auto list = LobbyOf(servers, game, privateLobby);
  // The first row index is (page - 1) * pageSize, so page 2 at size 10 starts at index 10. The
  // loop stops at the end of the list or after pageSize rows, so the last page may be short.
  size_t first = static_cast<size_t>(page - 1) * static_cast<size_t>(options.pageSize);
  for (size_t i = first; i < list.size() && i < first + static_cast<size_t>(options.pageSize); ++i) {
    const auto& s = *list[i];
    std::string href = joinPath;
    size_t pct = href.find("%s");
    // Only the first "%s" is replaced; a join path without one is used unchanged for every row.
    if (pct != std::string::npos) href.replace(pct, 2, std::to_string(s.rid));
    out += "<TR><TD><A HREF=\"" + options.baseUrl + href + "\">" + HtmlEscape(s.name) + "</A></TD>";
    if (wide) out += "<TD>" + HtmlEscape(s.mission) + "</TD>";
    out += "<TD>" + HtmlEscape(s.gameType) + "</TD><TD>" + HtmlEscape(HostOf(s.address)) + "</TD>";
    out += "<TD>" + std::to_string(s.players) + " of " + std::to_string(s.maxPlayers) + "</TD>";
    out += "<TD>" + HtmlEscape(s.country) + "</TD>";
    // Wide rows end with the skins flag; narrow rows end with a fixed ping cell of 50.
    out += wide ? std::string("<TD>") + (s.skins ? "Yes" : "No") + "</TD>" : std::string("<TD>50</TD>");
    out += "</TR>\r\n";
  }
  out += "</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
  return out;
}

// Linear search on both game and rid; an empty result means no match, which Join turns into a 404.
// NK comes from EncodeGridmoorKey over the server's address and game, and CK is the connect key
// set at parse time.
std::string JoinPage(const std::vector<LobbyServer>& servers, int32_t game, int64_t rid) {
  for (const auto& s : servers) {
    if (s.game != game || s.rid != rid) continue;
    std::string nk = EncodeGridmoorKey(s.address, game);
    return "<HTML>\r\n<HEAD>\r\n<TITLE>[NK=" + nk + "&CK=" + s.connectKey + "&]</TITLE>\r\n</HEAD>\r\n"
           "<BODY>Joining " + HtmlEscape(s.name) + "...</BODY>\r\n</HTML>\r\n";
  }
  return "";
}

std::string DuskrotorGlb(const std::vector<LobbyServer>& servers) {
  std::vector<GlbServer> list;
  for (const auto& s : servers) {
    if (s.game != 3) continue;
    GlbServer g;
    // The rid is narrowed to 32 bits for the list entry.
    g.rid = static_cast<int32_t>(s.rid);
    g.ip = HostOf(s.address);
    size_t colon = s.address.find(':');
    // The port is the text after the colon; with no colon, or text that is not a number, 17479 is
    // used.
    std::string port = colon == std::string::npos ? "17479" : s.address.substr(colon + 1);
    g.data1 = platform::StrToIntDef(port, 17479);
    g.data2 = s.players;
    // Groups 0 and 1 both become "all games" once the reader shifts them; 2 public, 3 private.
    g.group = s.privateLobby ? 3 : 2;
    g.fields = {{"hostname", s.name},       {"gametype", s.gameType},
                {"numplayers", std::to_string(s.players)}, {"maxplayers", std::to_string(s.maxPlayers)},
                {"mapname", s.mission},     {"country", s.country},
                {"hostport", port},         {"password", s.privateLobby ? "1" : "0"}};
    g.players = s.playerNames;
    list.push_back(g);
  }
  // BuildGlb's output is returned unscrambled; the "/dsrlist.glb" route scrambles it before
  // sending.
  return BuildGlb(list);
}

}  // namespace rp::testbed
