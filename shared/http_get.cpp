/*
 * Performs a blocking GET through libcurl. HttpGet sets up one easy handle, sends body bytes into
 * a TBodySink that can enforce a size bound, and sends header lines straight into the
 * THttpResponse. It then reads the status code, or turns a failed transfer into status 0 with an
 * error text. CollectHeader resets the reason phrase and the kept headers at each status line, so
 * after redirects only the final answer's values remain. InitCurl runs libcurl's global setup once
 * before any handle is made.
 */
#include "shared/http_get.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/text.h"

namespace rp {

using platform::LowerCase;
using platform::Trim;

namespace {
// Body destination for CollectBody; tooLarge records that the size bound, not the network, ended
// the transfer.
struct TBodySink {
  std::string* body;
  size_t limit;  // 0: no bound
  bool tooLarge = false;
};
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TBodySink*>(user);
  // The check comes before appending, so the body never exceeds the limit: with limit 100, a
  // 90-byte body and a 20-byte chunk, 110 > 100 refuses the chunk. A return other than size*count
  // makes curl abort with a write error.
  if (sink->limit && sink->body->size() + size * count > sink->limit) {
    sink->tooLarge = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * count);
  return size * count;
}
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* r = static_cast<THttpResponse*>(user);
  // For "HTTP/1.1 404 Not Found" the second space gives the text "Not Found"; for "HTTP/2 200"
  // there is no second space, so the text is empty.
  if (line.rfind("HTTP/", 0) == 0) {  // the last answer wins (after redirects)
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    r->statusText = b == std::string::npos ? std::string() : Trim(line.substr(b + 1));
    r->contentType.clear(), r->etag.clear(), r->lastModified.clear(), r->retryAfter.clear();
    return size * count;
  }
  size_t colon = line.find(':');
  // Lines without a colon, such as the blank line ending the headers, are skipped; names are
  // lowercased because header names compare without case.
  if (colon == std::string::npos) return size * count;
  std::string name = LowerCase(Trim(line.substr(0, colon)));
  std::string value = Trim(line.substr(colon + 1));
  if (name == "content-type") r->contentType = value;
  else if (name == "etag") r->etag = value;
  else if (name == "last-modified") r->lastModified = value;
  else if (name == "retry-after") r->retryAfter = value;
  return size * count;
}
void InitCurl() {
  static std::once_flag once;
  // call_once keeps the global init single even when several threads make their first request at
  // once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

// Probes by creating and discarding a handle.
bool HttpClientAvailable() {
  InitCurl();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_cleanup(curl);
  return true;
}

THttpResponse HttpGet(const std::string& url, size_t maxBodyBytes) {
  THttpRequestOptions options;
  options.maxBodyBytes = maxBodyBytes;
  return HttpGet(url, options);
}

THttpResponse HttpGet(const std::string& url, const THttpRequestOptions& options) {
  InitCurl();
  THttpResponse r;
  TBodySink sink{&r.body, options.maxBodyBytes};
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.statusText = "Unable to create an HTTP request.";
    return r;
  }
  // Browsers send a space in an address as %20; curl refuses it as it stands.
  std::string address;
  // Each space becomes three characters, so "a b" turns into "a%20b".
  for (char c : url) address += c == ' ' ? std::string("%20") : std::string(1, c);
  curl_slist* headers = nullptr;
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Limits both the first request and every redirect target to http and https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  // Stops curl from using signals for its time-outs, which matters when requests run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    // The response code is read only after a completed transfer.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    r.status = 0;
    r.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    // tooLarge is tested first because curl reports the size abort as a write error. The body is
    // cleared so a partial body is never returned.
    r.statusText = sink.tooLarge ? "The answer is larger than " + std::to_string(options.maxBodyBytes) + " bytes."
                                 : std::string(curl_easy_strerror(rc));
    r.body.clear();
  }
  curl_easy_cleanup(curl);
  // The header list is freed only after the handle that refers to it is cleaned up.
  curl_slist_free_all(headers);
  return r;
}

std::string HttpFailureText(const THttpResponse& r, const std::string& url) {
  // A response with a status but no text still formats, e.g. status 500 gives "HTTP 500 from URL".
  if (r.status == 0) return (r.statusText.empty() ? std::string("No answer") : r.statusText) + " (" + url + ")";
  std::string line = "HTTP " + std::to_string(r.status);
  if (!r.statusText.empty()) line += " " + r.statusText;
  return line + " from " + url;
}

}  // namespace rp
