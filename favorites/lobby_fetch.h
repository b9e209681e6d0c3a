#pragma once
// Polite reading of the service's lobby pages: a page cache with conditional requests, spacing
// between requests to one host, Retry-After waited out once, a size cap and the settings'
// time-outs. Shared by the page readers of both lobbies of a download.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace rp {

// HKLM Software\Vtl\zarn2fav, beside UdpRecvTimeout.
struct TLobbySettings {
  int32_t minIntervalS = 60;         // "LobbyMinInterval": a page fetched this recently is not asked again
  int32_t requestIntervalMs = 250;   // "LobbyRequestInterval": between two requests to one host
  int32_t maxPages = 500;            // "LobbyMaxPages"
  size_t maxPageBytes = 2u << 20;
  int32_t connectTimeoutMs = 15000;  // "WebConnectTimeout"
  int32_t transferTimeoutMs = 60000; // "WebTransferTimeout"
  int32_t maxRetryWaitS = 30;        // a Retry-After longer than this is cut to it
};
TLobbySettings ReadLobbySettings();

inline constexpr const char* kLobbyUserAgent = "ZarnFav/3.0";

struct TFetchedPage {
  bool ok = false;
  std::string body;
  std::string contentType;
  std::string error;  // why it failed: status, size cap or time-out, and the address
};

// What one download asked of the service.
struct TFetchFigures {
  std::atomic<int32_t> requests{0};     // requests sent (a retry counts again)
  std::atomic<int32_t> notModified{0};  // 304 answers
  std::atomic<int32_t> fromCache{0};    // pages taken from the cache without asking
  std::atomic<int32_t> retries{0};      // Retry-After waited out
};

class TLobbyFetcher {
 public:
  // cacheDir: where the pages are kept (created on demand); empty: no cache.
  TLobbyFetcher(TLobbySettings settings, std::string cacheDir);
  TFetchedPage Fetch(const std::string& url);
  const TFetchFigures& Figures() const { return figures_; }
  const TLobbySettings& Settings() const { return settings_; }
  // Asks every waiting Fetch to give up (a closing window).
  void Cancel() { cancelled_ = true; }

 private:
  struct Entry {
    std::string url, etag, lastModified, contentType, body;
    int64_t fetched = 0;  // unix seconds
  };
  bool LoadEntry(const std::string& url, Entry& e) const;
  void StoreEntry(const Entry& e) const;
  std::string EntryPath(const std::string& url) const;
  // Waits for this host's turn; false when cancelled meanwhile.
  bool WaitTurn(const std::string& host);
  bool SleepMs(int64_t ms);

  TLobbySettings settings_;
  std::string cacheDir_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> nextSlot_;
  TFetchFigures figures_;
  std::atomic<bool> cancelled_{false};
};

// Default page cache: $RALLYPOINT_HOME/cache/lobby.
std::string LobbyCacheDir();
// The host part of an http(s) address in lower case; empty for other addresses.
std::string UrlHost(const std::string& url);

}  // namespace rp
