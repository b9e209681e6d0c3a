/*
 * Fetches lobby pages over HTTP with a file cache in front. Fetch serves a cache entry younger
 * than minIntervalS as is; otherwise it sends a GET made conditional with the entry's ETag and
 * Last-Modified. Before each request it waits in WaitTurn, which spaces requests to one host by
 * requestIntervalMs, and it retries once after a 429 or 503 that carries a Retry-After. A 304
 * restamps the entry and a 200 replaces it. The per-host slots live under mutex_ while the figures
 * and the cancel flag are atomics, so concurrent Fetch calls share one spacing per host.
 */
#include "favorites/lobby_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Sixteen lowercase hex digits, most significant first: 0x1f gives "000000000000001f".
std::string Hex64(uint64_t v) {
  static const char* hex = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = hex[v & 15];
  return out;
}

// FNV-1a: a stable file name per address.
uint64_t Fnv1a(const std::string& s) {
  // The 64-bit FNV offset basis and prime. The hash only names the file; LoadEntry compares the
  // stored address to catch collisions.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Header lines of a cache entry hold no line breaks.
std::string OneLine(const std::string& s) {
  std::string out;
  // A CR or LF in a header field would shift the five-line layout LoadEntry reads, so each one
  // becomes a blank.
  for (char c : s) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

// Retry-After as seconds: a number or an HTTP date; -1 when absent or unreadable.
int64_t RetryAfterSeconds(const std::string& value) {
  std::string v = platform::Trim(value);
  if (v.empty()) return -1;
  int32_t n = 0;
  // A negative number counts as unreadable; "120" gives 120.
  if (platform::TryStrToInt(v, n)) return n < 0 ? -1 : n;
  time_t when = curl_getdate(v.c_str(), nullptr);
  // curl_getdate gives -1 for text it cannot read. A date already past gives 0, meaning retry at
  // once.
  if (when < 0) return -1;
  return std::max<int64_t>(0, static_cast<int64_t>(when) - NowSeconds());
}

}  // namespace

TLobbySettings ReadLobbySettings() {
  using platform::Hive;
  TLobbySettings s;
  auto read = [](const char* name, int32_t def, int32_t low, int32_t high) {
    int32_t v = def;
    try {
      v = platform::RegistryReadInteger(Hive::LocalMachine, kClientRegistryKey, name, def);
    } catch (const std::exception&) {
    }
    // A failed read or any value outside [low, high] falls back to the default: LobbyMaxPages 0
    // keeps 500.
    return v < low || v > high ? def : v;
  };
  s.minIntervalS = read("LobbyMinInterval", s.minIntervalS, 0, 86400);
  s.requestIntervalMs = read("LobbyRequestInterval", s.requestIntervalMs, 0, 60000);
  s.maxPages = read("LobbyMaxPages", s.maxPages, 1, 100000);
  s.connectTimeoutMs = read("WebConnectTimeout", s.connectTimeoutMs, 100, 600000);
  s.transferTimeoutMs = read("WebTransferTimeout", s.transferTimeoutMs, 100, 3600000);
  return s;
}

std::string LobbyCacheDir() { return platform::RallypointHome() + "/cache/lobby"; }

std::string UrlHost(const std::string& url) {
  std::string lower = platform::LowerCase(url);
  size_t start;
  if (lower.rfind("http://", 0) == 0) start = 7;
  else if (lower.rfind("https://", 0) == 0) start = 8;
  else return {};
  size_t end = lower.find_first_of("/?#", start);
  std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Drops user info at the last '@' within the authority, which ends at the first '/', '?' or '#'.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 literal keeps its brackets and loses the port after ']'. Without a closing
  // bracket the authority is returned as it is.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

TLobbyFetcher::TLobbyFetcher(TLobbySettings settings, std::string cacheDir)
    : settings_(settings), cacheDir_(std::move(cacheDir)) {}

std::string TLobbyFetcher::EntryPath(const std::string& url) const {
  return cacheDir_ + "/" + Hex64(Fnv1a(url)) + ".page";
}

// Entry layout: address, ETag, Last-Modified, content type and fetch time in unix seconds, one per
// line, then an empty line and the raw body. Any missing line or mismatch returns false, which
// Fetch treats as no cache.
bool TLobbyFetcher::LoadEntry(const std::string& url, Entry& e) const {
  if (cacheDir_.empty()) return false;
  std::string path = EntryPath(url);
  if (!platform::FileExists(path)) return false;
  std::string bytes;
  try {
    bytes = platform::ReadFileBytes(path);
  } catch (const std::exception&) {
    return false;
  }
  // Five header lines, an empty line, the body.
  std::string fields[5];
  size_t pos = 0;
  for (auto& f : fields) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) return false;
    f = bytes.substr(pos, nl - pos);
    pos = nl + 1;
  }
  // The line after the five fields must be exactly empty.
  if (bytes.compare(pos, 1, "\n") != 0 || fields[0] != url) return false;  // another address with the same hash
  e.url = fields[0], e.etag = fields[1], e.lastModified = fields[2], e.contentType = fields[3];
  // atoll gives 0 for an unreadable time, which makes the entry old and forces a request.
  e.fetched = std::atoll(fields[4].c_str());
  e.body = bytes.substr(pos + 1);
  return true;
}

void TLobbyFetcher::StoreEntry(const Entry& e) const {
  if (cacheDir_.empty()) return;
  try {
    // The directory is made on every store, so a deleted cache directory comes back.
    platform::MakeDirs(cacheDir_);
    platform::WriteFileAtomic(EntryPath(e.url), OneLine(e.url) + "\n" + OneLine(e.etag) + "\n" + OneLine(e.lastModified) +
                                                  "\n" + OneLine(e.contentType) + "\n" + std::to_string(e.fetched) +
                                                  "\n\n" + e.body);
  } catch (const std::exception&) {
    // A cache that cannot be written only costs a full request next time.
  }
}

bool TLobbyFetcher::SleepMs(int64_t ms) {
  // Sleeps in slices of at most 50 ms so a Cancel is noticed within that time. Returns false once
  // cancelled, even when the full time has passed.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cancelled_) return false;
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
  return !cancelled_;
}

bool TLobbyFetcher::WaitTurn(const std::string& host) {
  std::chrono::steady_clock::time_point slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    auto it = nextSlot_.find(host);
    // The slot is reserved under the lock but waited for outside it, so callers for other hosts
    // are not held up. With 250 ms spacing, three calls at once to one host get now, now + 250 and
    // now + 500.
    slot = it == nextSlot_.end() ? now : std::max(now, it->second);
    nextSlot_[host] = slot + std::chrono::milliseconds(settings_.requestIntervalMs);
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(slot - std::chrono::steady_clock::now()).count();
  return wait <= 0 ? !cancelled_ : SleepMs(wait);
}

TFetchedPage TLobbyFetcher::Fetch(const std::string& url) {
  TFetchedPage page;
  Entry cached;
  bool haveCached = LoadEntry(url, cached);
  // A negative age (clock set back) or an age of at least minIntervalS means asking again, so
  // minIntervalS 0 never serves from the cache.
  if (haveCached && NowSeconds() - cached.fetched >= 0 && NowSeconds() - cached.fetched < settings_.minIntervalS) {
    ++figures_.fromCache;
    page.ok = true;
    page.body = std::move(cached.body);
    page.contentType = cached.contentType;
    return page;
  }
  THttpRequestOptions options;
  options.connectTimeoutMs = settings_.connectTimeoutMs;
  options.timeoutMs = settings_.transferTimeoutMs;
  options.maxBodyBytes = settings_.maxPageBytes;
  options.userAgent = kLobbyUserAgent;
  // Conditional headers are sent only with a cache entry, so a 304 can always be answered from
  // cached.
  if (haveCached && !cached.etag.empty()) options.headers.push_back("If-None-Match: " + cached.etag);
  if (haveCached && !cached.lastModified.empty()) options.headers.push_back("If-Modified-Since: " + cached.lastModified);
  const std::string host = UrlHost(url);
  THttpResponse r;
  // At most two requests. The second is sent only after a 429 or 503 on the first that has a
  // readable Retry-After, waited for at most maxRetryWaitS: Retry-After 120 waits 30 s. Each try
  // also waits its host's turn.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!WaitTurn(host)) {
      page.error = "The download was cancelled.";
      return page;
    }
    ++figures_.requests;
    r = HttpGet(url, options);
    if ((r.status == 429 || r.status == 503) && attempt == 0) {
      int64_t wait = RetryAfterSeconds(r.retryAfter);
      // Without a usable Retry-After the busy answer is not retried and ends as a failure below.
      if (wait < 0) break;
      ++figures_.retries;
      if (!SleepMs(std::min<int64_t>(wait, settings_.maxRetryWaitS) * 1000)) {
        page.error = "The download was cancelled.";
        return page;
      }
      continue;
    }
    break;
  }
  // A 304 without a cache entry falls through to the failure text.
  if (r.status == 304 && haveCached) {
    ++figures_.notModified;
    // The new stamp makes the entry fresh again for minIntervalS without a full download.
    cached.fetched = NowSeconds();
    StoreEntry(cached);
    page.ok = true;
    page.body = std::move(cached.body);
    page.contentType = cached.contentType;
    return page;
  }
  if (r.status == 200) {
    Entry e{url, r.etag, r.lastModified, r.contentType, r.body, NowSeconds()};
    StoreEntry(e);
    page.ok = true;
    page.body = std::move(r.body);
    page.contentType = r.contentType;
    return page;
  }
  // Time-outs name both configured limits; any other failure is described by HttpFailureText.
  if (r.timedOut)
    page.error = "No answer within the time-out (" + std::to_string(settings_.connectTimeoutMs) + " ms to connect, " +
                 std::to_string(settings_.transferTimeoutMs) + " ms in all) from " + url;
  else
    page.error = HttpFailureText(r, url);
  return page;
}

}  // namespace rp
