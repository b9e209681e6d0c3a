/*
 * Writes the HTML pages for one game from its favorites file, and separately turns a downloaded
 * server list into pages through an XSLT stylesheet. The constructor fixes the base folder, the
 * favorites path and the lobby URL; each builder then reloads the favorites file and writes its
 * pages with CR LF lines through WritePage. Join and list pages go into the base folder, named by
 * the game index and a name; startup.htm and redirect.htm go into the install folder.
 * HasDownloadedServerList switches every page between refreshing to local files and refreshing to
 * the join URL prefix with the server's rid.
 */
#include "shared/unitZarn2PageBuilder.h"

#include <dirent.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"
#include "shared/xml_reader.h"

namespace rp {

namespace {
const char* const kCache1 = "  <META http-equiv=\"Pragma\" CONTENT=\"no-cache\">";
const char* const kCache2 = "  <META http-equiv=\"Expires\" CONTENT=\"-1\">";
const char* const kBody =
    "<BODY TEXT=\"#FFFFFF\" BGCOLOR=\"#000000\" LINK=\"#FFFF00\" VLINK=\"#FFFF00\" ALINK=\"#00FFFF\">";
const char* const kCredit = "<CENTER><FONT SIZE=-2>Brought to you by Rallypoint</FONT></CENTER>";

// Closes BODY, adds a second HEAD holding the two no-cache META lines, then closes HTML, so
// callers must already have opened BODY.
void AddTrailer(std::vector<std::string>& l) {
  l.insert(l.end(), {"</BODY>", "<HEAD>", kCache1, kCache2, "</HEAD>", "</HTML>"});
}

// A name used inside a file name: a path separator would lead out of the folder.
std::string FilePart(const std::string& name) {
  // Every '/' or NUL becomes '_', so "AB/C" gives "AB_C".
  std::string out = name;
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  return out;
}

}  // namespace

std::string HtmlText(const std::string& text) { return platform::XmlEscape(text); }
// URLs keep their '&' separators; only what would end the attribute or the tag is escaped.
std::string HtmlUrl(const std::string& url) {
  std::string out;
  for (char c : url) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

TZarn2PageBuilder::TZarn2PageBuilder(int32_t gameIndex, std::string joinUrlPrefix, std::string baseDir,
                                     std::string installDir)
    : gameIndex_(gameIndex), joinUrlPrefix_(std::move(joinUrlPrefix)), installDir_(std::move(installDir)) {
  // An empty base folder falls back to the data folder, and the trailing delimiter lets the page
  // paths be built with plain concatenation.
  baseDir_ = platform::IncludeTrailingDelimiter(baseDir.empty() ? platform::DataFolder() : baseDir);
  // An empty install folder stays empty here and is looked up in InstallDir on first use.
  if (!installDir_.empty()) installDir_ = platform::IncludeTrailingDelimiter(installDir_);
  favoritesPath_ = baseDir_ + GameFavoritesFileName(gameIndex_);
  TXmlDocument doc;
  // Only the lobby URL is kept from this load; every builder below loads the file again instead of
  // reusing this document.
  LoadFavoritesFile(favoritesPath_, doc);
  lobbyUrl_ = GetAttr(FavoritesNode(doc, "settings"), "gridmoor");
}

std::string TZarn2PageBuilder::InstallDir() {
  // The game's install folder is fetched and stored only while the cached value is empty.
  if (installDir_.empty()) installDir_ = platform::IncludeTrailingDelimiter(GameInstallDir(gameIndex_));
  return installDir_;
}

std::string TZarn2PageBuilder::JoinPagePath(const std::string& nk) const {
  // The path is the game index followed by the name, so base "/d/", game 1 and nk "AB/C" give
  // "/d/1AB_C.htm"; ListPagePath uses the same pattern, and ClearPages finds both by the index
  // prefix.
  return baseDir_ + std::to_string(gameIndex_) + FilePart(nk) + ".htm";
}

std::string TZarn2PageBuilder::ListPagePath(const std::string& listName) const {
  return baseDir_ + std::to_string(gameIndex_) + FilePart(listName) + ".htm";
}

void TZarn2PageBuilder::WritePage(const std::string& path, const std::vector<std::string>& lines) {
  platform::WriteFileAtomic(path, platform::JoinLinesCrLf(lines));
}

std::string TZarn2PageBuilder::BuildJoinPage(const std::string& nk, const std::string& ck, int32_t rid,
                                             const std::string& name) {
  std::vector<std::string> l = {"<HTML>", "<HEAD>"};
  if (!HasDownloadedServerList(gameIndex_)) {
    l.push_back("  <TITLE>[NK=" + HtmlUrl(nk) + "&CK=" + HtmlUrl(ck) + "&]</TITLE>");
    l.push_back("  <META http-equiv=\"refresh\" CONTENT=\"15;URL=file://redirect.htm\">");
  } else {
    l.push_back("  <TITLE>NK=DSR</TITLE>");
    l.push_back("  <META http-equiv=\"refresh\" CONTENT=\"10;URL=" + HtmlUrl(joinUrlPrefix_) + std::to_string(rid) +
                "\">");
  }
  l.insert(l.end(), {kCache1, kCache2, "</HEAD>", "", kBody});
  // An empty server name falls back to the generic joining text.
  l.push_back(name.empty() ? "<CENTER>Joining game...</CENTER>" : "<CENTER>Joining " + HtmlText(name) + "...</CENTER>");
  l.push_back(kCredit);
  AddTrailer(l);
  // The path is returned so the startup page can redirect to it.
  std::string path = JoinPagePath(nk);
  WritePage(path, l);
  return path;
}

// The redirect lines go inside the first HEAD. Without a downloaded list, the lobby refresh is
// written commented out and both HEADs carry the no-cache lines; with one, neither HEAD has them.
// The page always goes to startup.htm in the install folder.
void TZarn2PageBuilder::WriteStartup(const std::vector<std::string>& redirect, const std::string& bodyLine) {
  std::vector<std::string> l = {"<HTML>", "<HEAD>"};
  if (!HasDownloadedServerList(gameIndex_)) {
    l.push_back("<!--  <META http-equiv=\"refresh\" CONTENT=\"60;URL=" + HtmlUrl(lobbyUrl_) + "\"> -->");
    l.insert(l.end(), {kCache1, kCache2});
  }
  l.insert(l.end(), redirect.begin(), redirect.end());
  l.insert(l.end(), {"</HEAD>", kBody, bodyLine, kCredit, "</BODY>"});
  if (!HasDownloadedServerList(gameIndex_)) l.insert(l.end(), {"<HEAD>", kCache1, kCache2, "</HEAD>"});
  l.push_back("</HTML>");
  WritePage(InstallDir() + "startup.htm", l);
}

void TZarn2PageBuilder::BuildStartupForServer(const std::string& listName, const std::string& nk) {
  TXmlDocument doc;
  LoadFavoritesFile(favoritesPath_, doc);
  // XPathLiteral quotes the list name and nk, so a quote inside them does not break the
  // expression.
  xmlNodePtr server = XPathSelectSingle(
      FavoritesNode(doc, ""), "serverlist[@name=" + XPathLiteral(listName) + "]/server[@nk=" + XPathLiteral(nk) + "]");
  // When no server matches, nothing is written and the existing startup page stays.
  if (!server) return;
  std::string name = GetAttr(server, "alternate-server-name");
  // A missing or non-numeric rid becomes 0.
  int32_t rid = platform::StrToIntDef(GetAttr(server, "rid"), 0);
  std::string joinPage = BuildJoinPage(GetAttr(server, "nk"), GetAttr(server, "ck"), rid, name);
  // Without a downloaded list, the startup page sends the browser to the local join page after 1
  // second; otherwise it goes to the join prefix and rid after 10 seconds.
  std::string redirect =
      !HasDownloadedServerList(gameIndex_)
          ? "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + HtmlUrl(joinPage) + "\">"
          : "    <META http-equiv=\"refresh\" CONTENT=\"10;URL=" + HtmlUrl(joinUrlPrefix_) + std::to_string(rid) + "\">";
  WriteStartup({redirect}, "<CENTER>Starting to join " + HtmlText(name) + "...</CENTER>");
}

void TZarn2PageBuilder::BuildStartupFromLink(const std::string& linkText) {
  // For "x NK=AB12&CK=9" the nk becomes "AB12"; without "NK=" it is the whole text up to its first
  // '&'.
  std::string nk = linkText;
  size_t at = nk.find("NK=");
  if (at != std::string::npos) nk = nk.substr(at + 3);
  nk = nk.substr(0, nk.find('&'));
  std::string joinPage = BuildJoinPage(nk, ExtractConnectKey(linkText), 0, "");
  std::string redirect =
      !HasDownloadedServerList(gameIndex_)
          ? "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + HtmlUrl(joinPage) + "\">"
          : "    <META http-equiv=\"refresh\" CONTENT=\"10;URL=" + HtmlUrl(joinUrlPrefix_) + "0\">";
  WriteStartup({redirect}, "<CENTER>Starting Internet game...</CENTER>");
}

void TZarn2PageBuilder::BuildStartupForStartPage(const std::string& pagePath) {
  // In download mode the target is the game's start page after 2 seconds, and pagePath is not
  // used.
  std::string redirect =
      !HasDownloadedServerList(gameIndex_)
          ? "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + HtmlUrl(pagePath) + "\">"
          : "   <META http-equiv=\"refresh\" CONTENT=2;URL=\"" + HtmlUrl(GameRow(gameIndex_).startPage.str()) + "\">";
  WriteStartup({redirect}, "<CENTER>Redirecting to list...</CENTER>");
}

void TZarn2PageBuilder::BuildStartupForList(const std::string& listName) {
  // The list pages are written first, so the startup page's redirect finds the list page it points
  // to.
  BuildListPages();
  BuildStartupForStartPage(ListPagePath(listName));
}

void TZarn2PageBuilder::BuildListPages() {
  const std::string install = InstallDir();
  const std::string startup = install + "startup.htm";
  {
    std::vector<std::string> l = {"<HTML>", "<HEAD>", kCache1, kCache2,
                                  "   <META http-equiv=\"refresh\" CONTENT=\"1;URL=file://" + HtmlUrl(startup) + "\">",
                                  "</HEAD>", kBody, "<CENTER>Redirecting to list...</CENTER>", kCredit};
    AddTrailer(l);
    WritePage(install + "redirect.htm", l);
  }

  TXmlDocument doc;
  LoadFavoritesFile(favoritesPath_, doc);
  std::vector<xmlNodePtr> lists = ChildElements(FavoritesNode(doc, ""), "serverlist");
  const std::string startPage = GameRow(gameIndex_).startPage.str();
  // With no start page, the login link is empty but its " | " separators are still written.
  const std::string login = startPage.empty() ? "" : "<A HREF=\"" + HtmlUrl(startPage) + "\">Login @ Gridmoor</A>";

  std::vector<std::string> listLinks;
  for (xmlNodePtr list : lists) {
    std::string name = GetAttr(list, "name");
    std::string shown = name;
    // Names starting with "gridmoor" in any case are shown as "Gridmoor -" plus the rest, so
    // "gridmoor_eu" becomes "Gridmoor -_eu".
    if (platform::SameText(name.substr(0, 8), "gridmoor")) shown = "Gridmoor -" + name.substr(8);
    // The links to every list are built once and repeated on each list page.
    listLinks.push_back("<A href=\"file://" + HtmlUrl(ListPagePath(name)) + "\">" + HtmlText(shown) + "</A> | ");
  }

  for (xmlNodePtr list : lists) {
    const std::string name = GetAttr(list, "name");
    std::vector<std::string> l = {"<HTML>", "<HEAD>", kCache1, kCache2,
                                  "  <TITLE>Rallypoint: " + HtmlText(name) + "</TITLE>", "</HEAD>", kBody,
                                  "<CENTER><FONT SIZE=+2>Rallypoint: " + HtmlText(name) + "</FONT></CENTER>"};
    l.push_back("<CENTER><A HREF=\"" + HtmlUrl(lobbyUrl_) + "\">Browse Gridmoor</A> | " + login + " | <A HREF=\"" +
                HtmlUrl(startup) + "\">Startup</A></CENTER>");
    l.push_back("<BR><FONT size=-1><CENTER>");
    l.insert(l.end(), listLinks.begin(), listLinks.end());
    l.push_back("</CENTER></FONT><BR>");
    // Games 1 and 2 get a fixed-width header table; the others get a centred full-width table,
    // which is why an extra </CENTER> closes it below.
    const bool wide = gameIndex_ == 1 || gameIndex_ == 2;
    if (wide) {
      l.push_back(gameIndex_ == 1 ? "<TABLE zarn3cus8 >" : "<TABLE zarn4cus8 >");
      l.push_back(
          "<TR><TH ALIGN=\"LEFT\" WIDTH=\"160\">GAME</TH><TH ALIGN=\"LEFT\" WIDTH=\"80\">PLAYERS</TH><TH "
          "ALIGN=\"LEFT\" WIDTH=\"80\">TYPE</TH><TH ALIGN=\"LEFT\" WIDTH=\"80\">SERVER</TH><TH ALIGN=\"LEFT\" "
          "WIDTH=\"120\">PING</TH><TH ALIGN=\"LEFT\" WIDTH=\"80\">ACTIVE</TH></TR>");
    } else {
      l.insert(l.end(), {"<CENTER>", "<TABLE WIDTH=\"100%\">",
                         "<TR><TD>GAME</TD><TD>PLAYERS</TD><TD>TYPE</TD><TD>SERVER</TD><TD>PING</TD><TD>ACTIVE</"
                         "TD></TR>"});
    }
    for (xmlNodePtr server : ChildElements(list, "server")) {
      std::string alt = GetAttr(server, "alternate-server-name");
      // Each row also writes that server's join page, so the list's links point at files that
      // exist.
      std::string page = BuildJoinPage(GetAttr(server, "nk"), GetAttr(server, "ck"),
                                       platform::StrToIntDef(GetAttr(server, "rid"), 0), alt);
      // A missing or non-numeric game type is passed as -1; '&' is removed because the type text
      // is not run through HtmlText.
      std::string type = GameTypeName(platform::StrToIntDef(GetAttr(server, "game-type"), -1));
      std::erase(type, '&');
      l.push_back("<TR><TD><A HREF=\"file://" + HtmlUrl(page) + "\">" + HtmlText(alt) + "</A></TD><TD>" +
                  HtmlText(GetAttr(server, "player-count")) + "/" + HtmlText(GetAttr(server, "player-maximum")) +
                  "</TD><TD>" + type + "</TD><TD>" + (GetAttr(server, "dedicated-server") == "1" ? "Yes" : "No") +
                  "</TD><TD>" + HtmlText(GetAttr(server, "ping-milliseconds")) + "</TD><TD>" +
                  (GetAttr(server, "stats-current") == "1" ? "Yes" : "No") + "</TD></TR>");
    }
    l.push_back("</TABLE>");
    if (!wide) l.push_back("</CENTER>");
    l.insert(l.end(), {"</BODY>", "<HEAD>", kCache1, kCache2, "</HEAD>", "</HTML>"});
    WritePage(ListPagePath(name), l);
  }
}

// Every file in the base folder whose name starts with the game index and ends in ".htm" (any
// case) is removed; names are collected first and unlinked only after the folder is closed, and a
// missing folder or a failed unlink is ignored.
void TZarn2PageBuilder::ClearPages() {
  const std::string prefix = std::to_string(gameIndex_);
  DIR* dir = ::opendir(baseDir_.c_str());
  if (!dir) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() >= prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        platform::SameText(name.substr(name.size() - 4), ".htm"))
      doomed.push_back(baseDir_ + name);
  }
  ::closedir(dir);
  for (const std::string& path : doomed) ::unlink(path.c_str());
}

// --- Pages of a downloaded server list ---------------------------------------------------------

namespace {
std::string GenerationDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The 12-hour clock maps hour 0 to 12, so 00:05 gives "12:05 AM" and 13:30 gives "1:30 PM".
  int hour = tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour,
                tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return text;
}

// These wrappers free the stylesheet and the documents on every exit, including the throws below.
struct XslStylesheet {
  xsltStylesheetPtr sheet = nullptr;
  ~XslStylesheet() {
    if (sheet) xsltFreeStylesheet(sheet);
  }
};
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  ~XmlDoc() {
    if (doc) xmlFreeDoc(doc);
  }
};
}  // namespace

// The source XML is parsed first, with a detailed message on failure, then the stylesheet, and
// then nine pages are produced: dsrpage0.htm, seven dsrpage1<type>.htm pages and dsrpage2.htm.
void BuildGlbPages(const std::string& directory, const std::string& xmlName, const std::string& joinUrlPrefix,
                   const std::string& stylesheetName) {
  const std::string dir = platform::IncludeTrailingDelimiter(directory);
  const std::string xmlPath = dir + xmlName;
  XmlDoc source;
  TXmlParseError err;
  source.doc = ReadXmlFile(xmlPath, 0, &err);
  if (!source.doc) {
    const int line = err.line, linepos = err.column;
    // The source text is the line the parser stopped in, the file position its offset in the file.
    std::string srcText;
    long filepos = 0;
    try {
      const std::string bytes = platform::ReadFileBytes(xmlPath);
      size_t start = 0;
      for (int l = 1; l < line && start != std::string::npos; ++l) {
        start = bytes.find('\n', start);
        if (start != std::string::npos) ++start;
      }
      if (line > 0 && start != std::string::npos && start <= bytes.size()) {
        // On the last line, find gives npos, and substr stops at the end of the file; a trailing
        // CR from CR LF files is dropped.
        srcText = bytes.substr(start, bytes.find('\n', start) - start);
        if (!srcText.empty() && srcText.back() == '\r') srcText.pop_back();
        // The file position is zero-based: the line start plus the column minus one.
        filepos = static_cast<long>(start) + (linepos > 0 ? linepos - 1 : 0);
      }
    } catch (const std::exception&) {
      // A file that cannot be read has no source text.
    }
    char text[2048];
    // The source text is cut to 512 characters so the message fits the 2048-byte buffer.
    std::snprintf(text, sizeof text,
                  "XML Load Error:\r\nerrorCode: %u\r\nurl: %s\r\nreason: %s\r\nsrcText: %.512s\r\nline: %d\r\n"
                  "linepos: %d\r\nfilepos: %ld",
                  static_cast<unsigned>(err.code), xmlPath.c_str(), platform::Trim(err.message).c_str(),
                  srcText.c_str(), line, linepos,
                  filepos);
    throw std::runtime_error(text);
  }
  XslStylesheet style;
  XmlDoc styleDoc;
  styleDoc.doc = ReadXmlFile(dir + stylesheetName);
  if (!styleDoc.doc) throw std::runtime_error("Unable to load the stylesheet " + dir + stylesheetName + ".");
  style.sheet = xsltParseStylesheetDoc(styleDoc.doc);
  if (!style.sheet) throw std::runtime_error("The stylesheet " + dir + stylesheetName + " is not valid.");
  styleDoc.doc = nullptr;  // owned by the stylesheet now

  // The date is taken once, so every page shows the same generation time.
  const std::string gendate = GenerationDate();
  auto produce = [&](const std::string& group, const std::string& title, const std::string& gameType,
                     const std::string& outName) {
    // Parameters are passed as plain strings, so a quote in the join prefix cannot break out.
    std::string u[5] = {platform::Cp1252ToUtf8(group), platform::Cp1252ToUtf8(title),
                        platform::Cp1252ToUtf8(joinUrlPrefix), gendate, gameType};
    // The names and values alternate and end with nullptr; the values point into u, which lives
    // until the end of the call.
    const char* params[] = {"group",   u[0].c_str(), "groupTitle", u[1].c_str(), "joinurl", u[2].c_str(),
                            "gendate", u[3].c_str(), "gameType",   u[4].c_str(), nullptr};
    xsltTransformContextPtr ctx = xsltNewTransformContext(style.sheet, source.doc);
    if (!ctx) throw std::runtime_error("Unable to start the page transformation.");
    xsltQuoteUserParams(ctx, params);
    XmlDoc result;
    result.doc = xsltApplyStylesheetUser(style.sheet, source.doc, nullptr, nullptr, nullptr, ctx);
    // The context is freed before the result is checked, so a failed transformation does not leave
    // it behind.
    xsltFreeTransformContext(ctx);
    if (!result.doc) throw std::runtime_error("The page transformation failed for " + outName + ".");
    xmlChar* out = nullptr;
    int len = 0;
    if (xsltSaveResultToString(&out, &len, result.doc, style.sheet) != 0)
      throw std::runtime_error("The page transformation failed for " + outName + ".");
    // A successful save with no output gives an empty page.
    std::string text = out ? std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(len)) : "";
    if (out) xmlFree(out);
    platform::WriteFileAtomic(dir + outName, text);
  };
  produce("0", "Gridmoor Games", "ALL", "dsrpage0.htm");
  for (const char* type : {"AD", "CTF", "DM", "FB", "SD", "TKOTH", "TDM"})
    produce("1", "Public Games", type, std::string("dsrpage1") + type + ".htm");
  produce("2", "Private Games", "ALL", "dsrpage2.htm");
}

}  // namespace rp
