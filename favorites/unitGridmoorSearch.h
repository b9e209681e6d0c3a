#pragma once
// The lobby search: the service's lobby pages read into servers, the cache file "sl%d.xml", the
// search over it and the rows of the result list. No Qt: the search tab and the terminal share it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "favorites/lobby_fetch.h"
#include "favorites/lobby_html.h"

namespace rp {

// Texts of the search.
inline constexpr const char* kProcessingPages = "Processing Gridmoor pages, please wait.";
inline constexpr const char* kPreparingDownload = "Preparing download of %d page(s) from Gridmoor...";
inline constexpr const char* kDownloadingPages = "Downloading %d of %d page(s) from Gridmoor...";
inline constexpr const char* kLastDownloaded = "Gridmoor Lobby last downloaded on %s (%d seconds)";
inline constexpr const char* kNoLobbyFile = "Lobby search file does not exist, download required.";
inline constexpr const char* kMustDownloadFirst = "The pages must be downloaded prior to performing search.";
inline constexpr const char* kUnableToLoadCached = "Unable to load cached Gridmoor pages.";
inline constexpr const char* kThreadTerminated = "Thread terminated:\r\n";
inline constexpr const char* kSkippedRows = "Skipped %d damaged server row(s).";

// One server row of a lobby page; texts are escaped for the cache file.
struct TGridmoorServerInfo {
  int64_t rid = 0;
  std::string name, mn, gameType, r;
  int32_t players = 0, playerMax = 0;
  std::string country;
  int32_t skins = 0, isPrivate = 0, pageIndex = 0, gameFlag = 0;
};

struct TPageReaderInfo {
  int32_t number = 0;  // 1-based
  std::string url;
};

// A scraped text made fit for an attribute of the cache file. Bytes 128 and up are written as the
// number of the windows-1252 character they stand for, so "€" (0x80) survives as "&#8364;".
std::string EscapeScraped(const std::string& cp1252);
// The rid of a join link, or 0.
int64_t ExtractRid(const std::string& href);
// The short play-mode code of a lobby's play-mode text ("" stays "").
std::string NormalizeGameType(const std::string& text);
// Players and slots of a players cell ("5 of 16"); what cannot be read is 0.
void ReadPlayersCell(const std::string& text, int32_t& players, int32_t& playerMax);
// The pages of a lobby: the start page itself, then its page-number links (http(s) on the start
// page's host only, each address once, at most maxPages in all).
std::vector<std::string> GetPageList(const THtmlPage& start, const std::string& startUrl, int32_t maxPages);
// The servers of one page in link order; rows with fewer cells than the parse reads are skipped
// and counted in `damaged`.
std::vector<TGridmoorServerInfo> GetServerFromPage(const THtmlPage& page, int32_t pageIndex, bool isPrivate,
                                                   int32_t gameFlag, int32_t& damaged);

// Reads every page of one lobby with two reader threads.
class TGridmoorPageScraper {
 public:
  TGridmoorPageScraper(int32_t gameFlag, std::string startUrl, bool isPrivate, TLobbyFetcher& fetcher);
  std::function<void(int32_t total)> OnStart;
  std::function<void(int32_t done, int32_t total)> OnProgress;  // from a reader thread, one at a time
  std::function<void(const std::string& text)> OnMessage;       // failures, as the user sees them
  // The whole download of this lobby; returns when both readers have ended.
  void Run();
  // Found servers by the rid's decimal text (first page parsed wins).
  const std::map<std::string, TGridmoorServerInfo>& Servers() const { return servers_; }
  int32_t TotalPages() const { return total_; }
  int32_t PagesDone() const { return done_; }
  int32_t PagesLeft() const { return left_; }
  int32_t DamagedRows() const { return damaged_; }

 private:
  void Reader(int32_t number);

  int32_t gameFlag_;
  std::string startUrl_;
  bool private_;
  TLobbyFetcher& fetcher_;
  std::map<std::string, TGridmoorServerInfo> servers_;
  std::mutex serversMutex_, queueMutex_, progressMutex_;
  std::vector<TPageReaderInfo> queue_;
  TFetchedPage start_;  // the start page is the first page: read once
  std::atomic<int32_t> total_{0}, done_{0}, running_{0}, left_{0}, damaged_{0};
};

// The cache file of a game: "sl%d.xml" in the data folder.
std::string LobbyCacheFilePath(int32_t gameIndex);
// The cache file's text (CR LF lines) for the servers of the public and the private lobby.
std::string LobbyCacheText(int32_t gameIndex, const std::map<std::string, TGridmoorServerInfo>& publicServers,
                           const std::map<std::string, TGridmoorServerInfo>& privateServers,
                           const std::string& createdUtc);

struct TLobbyDownloadResult {
  int32_t seconds = 0;
  int32_t servers = 0;
  int32_t pages = 0;
  int32_t pagesLeft = 0;
  int32_t damagedRows = 0;
  int32_t requests = 0, notModified = 0, fromCache = 0, retries = 0;
  std::vector<std::string> messages;  // failures, in the order they came
};
struct TLobbyDownloadEvents {
  std::function<void(const std::string& status)> status;    // the main status bar
  std::function<void(const std::string& message)> message;  // a failure to show
};
// Download Pages: the public lobby (the settings' lobby URL), then the private one (the game row's),
// then the cache file is written with what was found.
TLobbyDownloadResult DownloadLobby(int32_t gameIndex, const std::string& publicUrl, TLobbyFetcher& fetcher,
                                   const TLobbyDownloadEvents& events, const std::string& cacheFile);
// The figures of a download in a line: pages, requests, not modified, from the cache.
std::string LobbyFiguresText(const TLobbyDownloadResult& r, int32_t minIntervalS);
// The search status line: last download date and seconds, or "Lobby search file does not exist...".
std::string LobbyStatusLine(const std::string& cacheFile, int32_t seconds);

// Search: marks every server "_sr" 1 or 0 and writes the file back; returns the number of matches.
struct TLobbyFilter {
  std::string name, type, country;  // as typed; trimmed and upper-cased here
};
int32_t SearchLobbyFile(const std::string& cacheFile, const TLobbyFilter& filter);

// One row of the result list.
struct TLobbyRow {
  std::string caption, type, players, pwd, skins, country, page, id;
  bool isPrivate = false;
};
inline constexpr const char* kLobbyColumns[] = {"Name", "Type", "Players", "Pwd", "Skins", "Cntry", "#"};
inline constexpr const char* kLobbyTabs[] = {"Results", "COOP", "DM",  "TDM", "KOTH", "TKOTH",
                                             "CTF",     "SD",   "AD",  "FB",  "OTHER", "PWD"};
inline constexpr const char* kPlayModes[] = {"--------", "COOP", "DM", "TDM", "KOTH", "TKOTH",
                                             "CTF",      "SD",   "AD", "FB",  "OTHER"};
// The rows of a filter tab; none when the file does not exist. A file that does not load raises
// "Unable to load lobby search file: ...".
std::vector<TLobbyRow> LoadLobbyRows(const std::string& cacheFile, const std::string& tab);
// Orders two rows by a column ascending.
bool LobbyRowLess(const TLobbyRow& a, const TLobbyRow& b, int32_t column);
void SortLobbyRows(std::vector<TLobbyRow>& rows, int32_t column, bool descending);
// The join address of a found server: the game row's public or private join format with its id.
std::string LobbyJoinUrl(int32_t gameIndex, const TLobbyRow& row);
// The row of a server id in the cache file; false when not there.
bool FindLobbyRow(const std::string& cacheFile, const std::string& id, TLobbyRow& row);

}  // namespace rp
