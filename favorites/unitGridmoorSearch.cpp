/*
 * Downloads the lobby's public and private server pages, turns each table row linked to a server
 * id into a TGridmoorServerInfo, and writes them all to one XML cache file per game; searching,
 * the result tabs and join links then work on that file. A scraper fetches its start page, takes
 * the numbered page links on the same host as its page list, and drains that queue with two reader
 * threads that merge servers by id under a mutex. DownloadLobby runs the public scraper and then
 * the private one, and adds up their figures. SearchLobbyFile stores its marks as an _sr attribute
 * in the file, and the Results tab reads them later.
 */
#include "favorites/unitGridmoorSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitCausedError.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

using platform::LowerCase;
using platform::Trim;
using platform::UpperCase;

namespace {

// Output longer than 255 characters is cut off by snprintf.
std::string Format(const char* format, int32_t a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

std::string Format(const char* format, int32_t a, int32_t b) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A page-number link: its trimmed text is a whole number other than 0.
bool IsPageNumber(const std::string& text) {
  int32_t n = 0;
  return platform::TryStrToInt(Trim(text), n) && n != 0;
}

std::string RemoveExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  // A dot before the last slash belongs to a folder name. So "maps.v2/arena" is kept whole, while
  // "arena.map" becomes "arena".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}

}  // namespace

// Tab, newline, CR and the five XML specials become entities, and other control bytes are dropped.
// Bytes 128 and above become numeric references to their windows-1252 code point, so 0xE9 gives
// "&#233;" and 0x80 gives "&#8364;".
std::string EscapeScraped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\t': out += "&#009;"; continue;
      case '\n': out += "&#010;"; continue;
      case '\r': out += "&#013;"; continue;
      case '"': out += "&quot;"; continue;
      case '&': out += "&amp;"; continue;
      case '\'': out += "&apos;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (c < 32) continue;  // other control bytes cannot stand in XML
    if (c < 128) {
      out += static_cast<char>(c);
      continue;
    }
    // One input byte always maps to one UTF-16 unit, so only element 0 is read.
    uint32_t code = platform::Cp1252ToUtf16(std::string(1, static_cast<char>(c)))[0];
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#%03u;", code);
    out += buf;
  }
  return out;
}

int64_t ExtractRid(const std::string& href) {
  // The markers are tried in this order, and the first one present decides. Its digits and dashes
  // run to the first other character: "x.htm?RID=1234&p=2" gives 1234.
  for (const char* marker : {"?RID=", "=RID%3d", "?seq=", "rid="}) {
    size_t at = href.find(marker);
    if (at == std::string::npos) continue;
    size_t start = at + std::string(marker).size(), end = start;
    while (end < href.size() && (std::isdigit(static_cast<unsigned char>(href[end])) || href[end] == '-')) ++end;
    std::string digits = href.substr(start, end - start);
    try {
      size_t used = 0;
      long long v = std::stoll(digits, &used, 10);
      // A partial parse counts as no id. For example, "12-3" stops after "12" and yields 0, as
      // does an empty digit run, which makes stoll throw.
      return used == digits.size() ? v : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// Exact names are checked first, then substrings in table order. An empty input stays empty, and
// anything unmatched becomes "OTHER".
std::string NormalizeGameType(const std::string& text) {
  std::string t = LowerCase(Trim(text));
  if (t.empty()) return t;
  static const std::pair<const char*, const char*> exact[] = {
      {"cooperative", "COOP"},      {"deathmatch", "DM"},           {"team deathmatch", "TDM"},
      {"king of the hill", "KOTH"}, {"team king of the hill", "TKOTH"}, {"capture the flag", "CTF"},
      {"search & destroy", "SD"},   {"search destroy", "SD"},       {"attack & defend", "AD"},
      {"attack defend", "AD"},      {"flagball", "FB"},             {"partida a muerte por", "DM"}};
  for (const auto& [name, code] : exact)
    if (t == name) return code;
  // Order matters here: "TDM Classic" lowercases to "tdm classic", which meets "tdm" before "dm"
  // and so gives TDM. "coop" and "tkoth" are likewise placed before "dm".
  static const std::pair<const char*, const char*> contained[] = {
      {"coop", "COOP"},       {"co-op", "COOP"},       {"tkoth", "TKOTH"},      {"ctf", "CTF"},
      {"s&d", "SD"},          {"a&d", "AD"},           {"fb", "FB"},            {"tdm", "TDM"},
      {"dm", "DM"},           {"apgaming", "SD"},      {"cooperativ", "COOP"},  {"team king", "TKOTH"},
      {"king of th", "KOTH"}, {"capture th", "CTF"},   {"search & d", "SD"},    {"attack & d", "AD"},
      {"team death", "TDM"}};
  for (const auto& [part, code] : contained)
    if (Contains(t, part)) return code;
  return "OTHER";
}

// Players are read from the text before the first space, and the maximum from the text after the
// first 'f', or else after the first '/'. For example, "5 of 16" gives 5 and 16, and "5 / 16" also
// gives 5 and 16. Any part that does not parse gives 0.
void ReadPlayersCell(const std::string& text, int32_t& players, int32_t& playerMax) {
  size_t space = text.find(' ');
  players = platform::StrToIntDef(Trim(space == std::string::npos ? std::string() : text.substr(0, space)), 0);
  size_t at = text.find('f');
  if (at == std::string::npos) at = text.find('/');
  playerMax = at == std::string::npos ? 0 : platform::StrToIntDef(Trim(text.substr(at + 1)), 0);
}

// The start URL is always page 1. Anchors whose text is a page number are added in link order,
// skipping duplicates, until maxPages entries including the start. An empty host adds none.
std::vector<std::string> GetPageList(const THtmlPage& start, const std::string& startUrl, int32_t maxPages) {
  std::vector<std::string> pages = {startUrl};
  const std::string host = UrlHost(startUrl);
  for (const auto& link : start.links) {
    if (static_cast<int32_t>(pages.size()) >= maxPages) break;
    if (!link.anchor || !IsPageNumber(link.text)) continue;
    if (host.empty() || UrlHost(link.href) != host) continue;  // http(s) on the lobby's own host only
    if (std::find(pages.begin(), pages.end(), link.href) != pages.end()) continue;
    pages.push_back(link.href);
  }
  return pages;
}

// Links with no id, or outside a table row, are skipped silently. The same id on several links
// yields several entries, which the scraper's map later merges.
std::vector<TGridmoorServerInfo> GetServerFromPage(const THtmlPage& page, int32_t pageIndex, bool isPrivate,
                                                   int32_t gameFlag, int32_t& damaged) {
  std::vector<TGridmoorServerInfo> out;
  for (const auto& link : page.links) {
    int64_t rid = ExtractRid(link.href);
    if (rid == 0 || link.row < 0) continue;
    const auto& cells = page.rows[static_cast<size_t>(link.row)];
    // A 7-cell row has an extra column before the fields, with the map name in cell 1 and the
    // skins flag in cell 6. Otherwise the type, r, players and country sit in cells 1 to 4.
    const size_t h = cells.size() == 7 ? 1 : 0;
    // Rows with too few cells are counted as damaged instead of being read.
    if (cells.size() < h + 5) {
      ++damaged;
      continue;
    }
    TGridmoorServerInfo s;
    s.rid = rid;
    s.name = EscapeScraped(link.text);
    if (h == 1) s.mn = EscapeScraped(RemoveExtension(cells[1]));
    s.gameType = NormalizeGameType(cells[h + 1]);
    s.r = EscapeScraped(cells[h + 2]);
    ReadPlayersCell(cells[h + 3], s.players, s.playerMax);
    s.country = EscapeScraped(cells[h + 4]);
    // A 6-cell row counts as having skins, a 7-cell row takes its "yes" cell, and any other size
    // gives 0.
    s.skins = cells.size() == 6 ? 1 : cells.size() == 7 ? (LowerCase(cells[6]) == "yes" ? 1 : 0) : 0;
    s.isPrivate = isPrivate ? 1 : 0;
    s.pageIndex = pageIndex;
    s.gameFlag = gameFlag;
    out.push_back(std::move(s));
  }
  return out;
}

// --- The scraper -------------------------------------------------------------------------------

TGridmoorPageScraper::TGridmoorPageScraper(int32_t gameFlag, std::string startUrl, bool isPrivate,
                                           TLobbyFetcher& fetcher)
    : gameFlag_(gameFlag), startUrl_(std::move(startUrl)), private_(isPrivate), fetcher_(fetcher) {}

// The state is reset first so a scraper can be run again. A failed start page leaves total 0 and
// one page left, and no readers start.
void TGridmoorPageScraper::Run() {
  servers_.clear();
  queue_.clear();
  total_ = done_ = left_ = damaged_ = 0;
  start_ = fetcher_.Fetch(startUrl_);
  if (!start_.ok) {
    if (OnMessage) OnMessage("Unable to retrieve page: " + startUrl_ + "\r\n" + start_.error);
    left_ = 1;
    return;
  }
  THtmlPage startPage = ParseHtmlPage(start_.body, start_.contentType, startUrl_);
  std::vector<std::string> pages = GetPageList(startPage, startUrl_, fetcher_.Settings().maxPages);
  total_ = static_cast<int32_t>(pages.size());
  if (OnStart) OnStart(total_);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (size_t i = 0; i < pages.size(); ++i) queue_.push_back({static_cast<int32_t>(i + 1), pages[i]});
  }
  {
    // Both jthreads join at the end of this block, so the code after it runs only once both
    // readers have stopped.
    std::jthread a([this] { Reader(0); });
    std::jthread b([this] { Reader(1); });
  }
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Pages still queued after both readers stop count as left. This happens when both readers ended
  // on fetch errors before the queue was empty.
  left_ = static_cast<int32_t>(queue_.size());
  if (left_ > 0 && OnMessage) OnMessage("Unable to download " + std::to_string(left_) + " page(s).");
  queue_.clear();
}

// step names the current stage for the message sent if an exception ends this reader. Only that
// reader stops; the other keeps draining the queue.
void TGridmoorPageScraper::Reader(int32_t) {
  ++running_;
  std::string step = "start";
  try {
    for (;;) {
      step = "looking for page to download";
      TPageReaderInfo info;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queue_.empty()) break;
        info = queue_.front();
        queue_.erase(queue_.begin());
      }
      step = "downloading page: " + info.url;
      // Page 1 is the start page Run already fetched. The queue hands out number 1 once, so it is
      // moved here and never fetched twice.
      TFetchedPage fetched = info.number == 1 ? std::move(start_) : fetcher_.Fetch(info.url);
      if (!fetched.ok) throw std::runtime_error("Unable to retrieve page: " + info.url + "\r\n" + fetched.error);
      step = "processing page: " + info.url;
      THtmlPage page = ParseHtmlPage(fetched.body, fetched.contentType, info.url);
      int32_t damaged = 0;
      auto found = GetServerFromPage(page, info.number, private_, gameFlag_, damaged);
      damaged_ += damaged;
      {
        std::lock_guard<std::mutex> lock(serversMutex_);
        // The key is the decimal id, so the map orders by string: "100" comes before "99", and the
        // cache file follows that order.
        for (auto& s : found) servers_.emplace(std::to_string(s.rid), std::move(s));  // the first one stays
      }
      step = "indicating page is done sync event";
      // Progress is counted and reported under one lock, so the two readers' callbacks never
      // overlap and done_ reaches total_ only on the last page.
      std::lock_guard<std::mutex> lock(progressMutex_);
      ++done_;
      if (OnProgress) OnProgress(done_, total_);
    }
    step = "cleanly exiting reader thread";
  } catch (const std::exception& e) {
    if (OnMessage) OnMessage(std::string(kThreadTerminated) + "[" + step + "]\r\n" + e.what());
  }
  --running_;
}

// --- The cache file ----------------------------------------------------------------------------

std::string LobbyCacheFilePath(int32_t gameIndex) {
  // Game 2, for example, gives "sl2.xml" in the data folder.
  return platform::IncludeTrailingDelimiter(platform::DataFolder()) + "sl" + std::to_string(gameIndex) + ".xml";
}

// Public entries are written before private ones, each list in key order, and an id found in both
// lists appears twice. Every scraped text attribute has been through EscapeScraped, and gt holds
// only the short codes.
std::string LobbyCacheText(int32_t gameIndex, const std::map<std::string, TGridmoorServerInfo>& publicServers,
                           const std::map<std::string, TGridmoorServerInfo>& privateServers,
                           const std::string& createdUtc) {
  const std::string legacy = std::string("http://") + kLobbyHostL, second = std::string("http://") + kLobbyHostN3;
  std::vector<std::string> lines = {
      "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
      "<?xml-stylesheet type=\"text/xsl\" href=\"sltotal.xsl\"?>",
      "<sl j00=\"" + legacy + "/ZARN2QQJOIN8Q.HTM?RID=\" j01=\"" + legacy + "/ZARN2QQJOIN8P.HTM?RID=\" j10=\"" + second +
          "/zarn3joinq7.htm?RID=\" j11=\"" + second + "/zarn3joinp7.htm?RID=\" created=\"" + createdUtc +
          " GMT\" title=\"" + EscapeScraped(GameTitle(gameIndex)) + "\">"};
  for (const auto* list : {&publicServers, &privateServers}) {
    for (const auto& [key, s] : *list) {
      char buf[64];
      std::string line = "  <s id=\"" + std::to_string(s.rid) + "\" n=\"" + s.name + "\" mn=\"" + s.mn + "\" gt=\"" +
                         s.gameType + "\" r=\"" + s.r + "\" p=\"" + std::to_string(s.players) + "\" pm=\"" +
                         std::to_string(s.playerMax) + "\" c=\"" + s.country + "\"";
      std::snprintf(buf, sizeof buf, " sk=\"%d\" pwd=\"%d\" pi=\"%d\" gm=\"%d\"/>", s.skins, s.isPrivate, s.pageIndex,
                    s.gameFlag);
      lines.push_back(line + buf);
    }
  }
  lines.push_back("</sl>");
  // The lines are joined with CRLF.
  return platform::JoinLinesCrLf(lines);
}

// The public URL comes from the caller and the private one from the game table. The callbacks
// capture result and events by reference and are called from the reader threads.
TLobbyDownloadResult DownloadLobby(int32_t gameIndex, const std::string& publicUrl, TLobbyFetcher& fetcher,
                                   const TLobbyDownloadEvents& events, const std::string& cacheFile) {
  TLobbyDownloadResult result;
  auto started = std::chrono::steady_clock::now();
  // Only game index 1 sets the flag that is written as gm.
  const int32_t gameFlag = gameIndex == 1 ? 1 : 0;
  std::vector<std::unique_ptr<TGridmoorPageScraper>> scrapers;
  for (bool isPrivate : {false, true}) {
    std::string url = isPrivate ? GameRow(gameIndex).lobbyPrivate.str() : publicUrl;
    auto scraper = std::make_unique<TGridmoorPageScraper>(gameFlag, url, isPrivate, fetcher);
    scraper->OnStart = [&](int32_t total) {
      if (events.status) events.status(Format(kPreparingDownload, total));
    };
    scraper->OnProgress = [&](int32_t done, int32_t total) {
      if (events.status) events.status(Format(kDownloadingPages, done, total));
    };
    scraper->OnMessage = [&](const std::string& text) {
      result.messages.push_back(text);
      if (events.message) events.message(text);
    };
    // A blank URL skips Run, but the scraper is still added up and kept, so both scrapers[0] and
    // scrapers[1] exist below.
    if (!Trim(url).empty()) scraper->Run();
    result.pages += scraper->TotalPages();
    result.pagesLeft += scraper->PagesLeft();
    result.damagedRows += scraper->DamagedRows();
    result.servers += static_cast<int32_t>(scraper->Servers().size());
    scrapers.push_back(std::move(scraper));
  }
  result.seconds = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  char created[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(created, sizeof created, "%Y-%m-%d %H:%M:%S", &tm);
  // The file is always rewritten, even when pages failed; a failed start page leaves that list
  // empty. The created time is UTC, and LobbyCacheText appends " GMT".
  platform::WriteFileAtomic(cacheFile, LobbyCacheText(gameIndex, scrapers[0]->Servers(), scrapers[1]->Servers(), created));
  const auto& f = fetcher.Figures();
  result.requests = f.requests, result.notModified = f.notModified, result.fromCache = f.fromCache,
  result.retries = f.retries;
  return result;
}

// For example, 3 pages, 40 servers, 0 requests and 3 from the cache with minIntervalS 60 gives "3
// page(s), 40 server(s): 0 request(s), 0 not modified, 3 from the cache." followed by the note
// about 60 seconds.
std::string LobbyFiguresText(const TLobbyDownloadResult& r, int32_t minIntervalS) {
  std::string text = std::to_string(r.pages) + " page(s), " + std::to_string(r.servers) + " server(s): " +
                     std::to_string(r.requests) + " request(s), " + std::to_string(r.notModified) +
                     " not modified, " + std::to_string(r.fromCache) + " from the cache.";
  if (r.requests == 0 && r.fromCache > 0)
    text += " The pages were read less than " + std::to_string(minIntervalS) +
            " seconds ago; the service was not asked.";
  return text;
}

// The date is the file's modification time in local time, and seconds is the duration of the last
// download as passed in. A missing file gives kNoLobbyFile.
std::string LobbyStatusLine(const std::string& cacheFile, int32_t seconds) {
  struct stat st {};
  if (::stat(cacheFile.c_str(), &st) != 0) return kNoLobbyFile;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%x %H:%M", &tm);
  char buf[256];
  std::snprintf(buf, sizeof buf, kLastDownloaded, date, seconds);
  return buf;
}

// --- Search and results ------------------------------------------------------------------------

namespace {

void LoadLobbyDocument(const std::string& cacheFile, TXmlDocument& doc) {
  if (!doc.LoadFile(cacheFile)) {
    // The parser's message names the line; the file's path is the source.
    std::string reason = doc.LoadError(), line = "0";
    if (reason.rfind(cacheFile + ": ", 0) == 0) reason = reason.substr(cacheFile.size() + 2);
    if (reason.rfind("line ", 0) == 0) {
      size_t colon = reason.find(':');
      line = reason.substr(5, colon - 5);
      reason = Trim(reason.substr(colon + 1));
    }
    throw std::runtime_error("Unable to load lobby search file: \r\nReason: " + reason + "\r\nSource: " + cacheFile +
                             "\r\nLine:   " + line + "\r\nPos:    0");
  }
}

// The pwd column and isPrivate both come from the pwd attribute, which the cache writes from the
// scraper's private flag.
TLobbyRow RowOf(xmlNodePtr s) {
  TLobbyRow row;
  row.caption = GetAttr(s, "n");
  row.type = GetAttr(s, "gt");
  row.players = GetAttr(s, "p") + "/" + GetAttr(s, "pm");
  row.pwd = GetAttr(s, "pwd") == "1" ? "Yes" : "No";
  row.skins = GetAttr(s, "sk") == "1" ? "Yes" : "No";
  row.country = GetAttr(s, "c");
  row.page = GetAttr(s, "pi");
  row.id = GetAttr(s, "id");
  row.isPrivate = GetAttr(s, "pwd") == "1";
  return row;
}

// Leading digits are read, so "12abc" gives 12. Text that is not a number, or is empty, gives 0.
int64_t Number(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (const std::exception&) {
    return 0;
  }
}

// Uppercasing both sides makes the byte-order comparison ignore case.
int CompareText(const std::string& a, const std::string& b) {
  std::string x = UpperCase(a), y = UpperCase(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// Each filter field is trimmed and uppercased, and must be a substring of its attribute; an empty
// field matches every entry. Type is a substring test too, so "DM" matches both DM and TDM.
int32_t SearchLobbyFile(const std::string& cacheFile, const TLobbyFilter& filter) {
  if (!platform::FileExists(cacheFile)) throw std::runtime_error(kMustDownloadFirst);
  TXmlDocument doc;
  if (!doc.LoadFile(cacheFile) || !doc.Root()) throw ECaused(kUnableToLoadCached, doc.LoadError());
  const std::string name = UpperCase(Trim(filter.name)), type = UpperCase(Trim(filter.type)),
                    country = UpperCase(Trim(filter.country));
  int32_t matches = 0;
  for (xmlNodePtr s : ChildElements(doc.Root(), "s")) {
    auto fits = [&](const std::string& want, const char* attr) {
      return want.empty() || UpperCase(Trim(GetAttr(s, attr))).find(want) != std::string::npos;
    };
    bool match = fits(name, "n") && fits(type, "gt") && fits(country, "c");
    // Every entry gets a mark, so each search replaces the marks of the one before.
    SetAttr(s, "_sr", match ? "1" : "0");
    matches += match ? 1 : 0;
  }
  // The marks are written back to the cache file for the Results tab.
  doc.SaveFile(cacheFile);
  return matches;
}

// "PWD" shows private entries and "Results" shows those marked by the last search. Any other tab
// must equal the gt code exactly, as in "CTF". A missing file gives no rows instead of an
// exception.
std::vector<TLobbyRow> LoadLobbyRows(const std::string& cacheFile, const std::string& tab) {
  std::vector<TLobbyRow> rows;
  if (!platform::FileExists(cacheFile)) return rows;
  TXmlDocument doc;
  LoadLobbyDocument(cacheFile, doc);
  for (xmlNodePtr s : ChildElements(doc.Root(), "s")) {
    bool show = tab == "PWD"       ? Number(GetAttr(s, "pwd")) != 0
                : tab == "Results" ? GetAttr(s, "_sr") == "1"
                                   : GetAttr(s, "gt") == tab;
    if (show) rows.push_back(RowOf(s));
  }
  return rows;
}

// Column 2 compares the player count before the '/' as a number, so "12/16" sorts after "9/16".
// Column 6 compares ids as numbers. The text columns ignore case. Any other column, such as the
// page, compares equal.
bool LobbyRowLess(const TLobbyRow& a, const TLobbyRow& b, int32_t column) {
  switch (column) {
    case 2: return Number(a.players.substr(0, a.players.find('/'))) < Number(b.players.substr(0, b.players.find('/')));
    case 6: return Number(a.id) < Number(b.id);
    case 0: return CompareText(a.caption, b.caption) < 0;
    case 1: return CompareText(a.type, b.type) < 0;
    case 3: return CompareText(a.pwd, b.pwd) < 0;
    case 4: return CompareText(a.skins, b.skins) < 0;
    case 5: return CompareText(a.country, b.country) < 0;
    default: return false;
  }
}

void SortLobbyRows(std::vector<TLobbyRow>& rows, int32_t column, bool descending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const TLobbyRow& a, const TLobbyRow& b) {
    // Descending swaps the arguments instead of negating the result. This keeps a strict ordering,
    // so equal rows stay in file order either way.
    return descending ? LobbyRowLess(b, a, column) : LobbyRowLess(a, b, column);
  });
}

std::string LobbyJoinUrl(int32_t gameIndex, const TLobbyRow& row) {
  const auto& game = GameRow(gameIndex);
  std::string format = row.isPrivate ? game.joinPrivate.str() : game.joinPublic.str();
  size_t at = format.find("%s");
  // Only the first "%s" is replaced by the id; a format without one is returned unchanged.
  if (at != std::string::npos) format.replace(at, 2, row.id);
  return format;
}

// The given id is trimmed and must equal an entry's id exactly, and the first match wins. A
// missing cache file throws here, unlike LoadLobbyRows.
bool FindLobbyRow(const std::string& cacheFile, const std::string& id, TLobbyRow& row) {
  if (!platform::FileExists(cacheFile)) throw std::runtime_error(kMustDownloadFirst);
  TXmlDocument doc;
  LoadLobbyDocument(cacheFile, doc);
  for (xmlNodePtr s : ChildElements(doc.Root(), "s"))
    if (GetAttr(s, "id") == Trim(id)) {
      row = RowOf(s);
      return true;
    }
  return false;
}

}  // namespace rp
