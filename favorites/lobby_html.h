#pragma once
// The lobby pages as a browser's document shows them, read with gumbo: the links (`a` and `area`
// with an href, resolved against the page's address) and the cells of the table row each link
// stands in. Pages come from outside: any bytes give a result, never a crash.
#include <string>
#include <vector>

namespace rp {

struct THtmlLink {
  std::string href;   // resolved address (as the page wrote it when it cannot be resolved)
  std::string text;   // Windows-1252, white space runs made one blank, trimmed
  bool anchor = true; // `a` (false: `area`)
  int row = -1;       // index into THtmlPage::rows of the nearest enclosing `tr`, -1 without one
};

struct THtmlPage {
  std::string charset;  // "utf-8" or "windows-1252": how the bytes were read
  std::vector<THtmlLink> links;
  std::vector<std::vector<std::string>> rows;  // the `td`/`th` texts of each row a link is in
};

// The charset a browser would read the bytes with: the header's, else a meta tag's, else
// windows-1252. Only UTF-8 and the windows-1252 family are told apart.
std::string DetectCharset(const std::string& bytes, const std::string& contentType);
// Parses a page fetched from `url`.
THtmlPage ParseHtmlPage(const std::string& bytes, const std::string& contentType, const std::string& url);
// `ref` resolved against `base` as a browser does; empty when it cannot be.
std::string ResolveUrl(const std::string& base, const std::string& ref);
// White space runs (blank, tab, CR, LF, FF) made one blank, then trimmed.
std::string CollapseWhiteSpace(const std::string& text);

}  // namespace rp
