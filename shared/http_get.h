#pragma once
// A synchronous HTTP GET on libcurl for the server lists, the lobby pages and the update checks.
#include <cstddef>
#include <string>
#include <vector>

namespace rp {

struct THttpResponse {
  long status = 0;         // 0 when no answer came
  std::string statusText;  // reason phrase, or the transfer error
  std::string body;
  // Headers of the last answer (after redirects); empty when absent.
  std::string contentType, etag, lastModified, retryAfter;
  bool timedOut = false;  // the connect or transfer time-out ended the request
};
struct THttpRequestOptions {
  long connectTimeoutMs = 15000;
  long timeoutMs = 60000;  // the whole transfer
  size_t maxBodyBytes = 0;  // 0: no bound
  std::string userAgent = "Rallypoint";
  std::vector<std::string> headers;  // "Name: value" lines sent as they stand
};
// Synchronous GET following redirects; only http and https are fetched. A body longer than
// maxBodyBytes (0: no bound) ends the transfer: status 0 and "The answer is larger than N bytes.".
THttpResponse HttpGet(const std::string& url, size_t maxBodyBytes = 0);
THttpResponse HttpGet(const std::string& url, const THttpRequestOptions& options);
// False when the HTTP client cannot be created.
bool HttpClientAvailable();
// What went wrong with a request, for the line after an error's text: "HTTP 404 Not Found from
// URL", or the transfer error and the address when no answer came.
std::string HttpFailureText(const THttpResponse& r, const std::string& url);

}  // namespace rp
