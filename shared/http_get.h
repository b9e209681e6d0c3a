#pragma once
// A synchronous HTTP GET on libcurl for the server lists, the lobby pages and the update checks.
#include <cstddef>
#include <string>

namespace rp {

struct THttpResponse {
  long status = 0;         // 0 when no answer came
  std::string statusText;  // reason phrase, or the transfer error
  std::string body;
};
// Synchronous GET following redirects; only http and https are fetched. A body longer than
// maxBodyBytes (0: no bound) ends the transfer: status 0 and "The answer is larger than N bytes.".
THttpResponse HttpGet(const std::string& url, size_t maxBodyBytes = 0);
// False when the HTTP client cannot be created.
bool HttpClientAvailable();
// What went wrong with a request, for the line after an error's text: "HTTP 404 Not Found from
// URL", or the transfer error and the address when no answer came.
std::string HttpFailureText(const THttpResponse& r, const std::string& url);

}  // namespace rp
