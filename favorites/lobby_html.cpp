/*
 * Turns a fetched HTML page into its links and the table rows that hold them. ParseHtmlPage
 * chooses the charset with DetectCharset and hands gumbo UTF-8. Walker then finds the first base
 * href to set the base address and walks the tree in document order, adding one THtmlLink for each
 * a or area with an href. Text is converted back to Windows-1252 for the caller. A row enters
 * page.rows only when the first link inside it is met, and its cell texts are read at that moment.
 */
#include "favorites/lobby_html.h"

#include <curl/curl.h>
#include <gumbo.h>

#include <functional>
#include <map>
#include <memory>

#include "platform/text.h"

namespace rp {
namespace {

std::string CharsetLabel(std::string label) {
  // Token characters are letters, digits, '-', '_', ':' and '.': ` "UTF8";` is trimmed, lowered,
  // unquoted and cut at ';' to "utf8", which maps to "utf-8".
  label = platform::LowerCase(platform::Trim(label));
  while (!label.empty() && (label.front() == '"' || label.front() == '\'')) label.erase(0, 1);
  size_t end = 0;
  while (end < label.size() && (std::isalnum(static_cast<unsigned char>(label[end])) || label[end] == '-' ||
                                label[end] == '_' || label[end] == ':' || label[end] == '.'))
    ++end;
  label = label.substr(0, end);
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return "utf-8";
  return label;
}

// The value after "charset=" in a text, or empty.
std::string CharsetParam(const std::string& lowerText, size_t from = 0, size_t to = std::string::npos) {
  // `to` only limits where "charset" may start; the value can run past it, up to 40 characters
  // after '='.
  size_t at = lowerText.find("charset", from);
  if (at == std::string::npos || at >= to) return {};
  at += 7;
  while (at < lowerText.size() && (lowerText[at] == ' ' || lowerText[at] == '\t')) ++at;
  // A "charset" not followed by optional blanks and '=' gives no label.
  if (at >= lowerText.size() || lowerText[at] != '=') return {};
  return CharsetLabel(lowerText.substr(at + 1, 40));
}

void AppendText(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  GumboTag tag = node->v.element.tag;
  // Script, style and template contents are not visible text. A br adds a blank so the words on
  // either side stay apart.
  if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE) return;
  if (tag == GUMBO_TAG_BR) out += ' ';
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) AppendText(static_cast<const GumboNode*>(children.data[i]), out);
}

std::string TextOf(const GumboNode* node) {
  std::string utf8;
  AppendText(node, utf8);
  // White space is collapsed while the text is still UTF-8, then converted.
  return platform::Utf8ToCp1252(CollapseWhiteSpace(utf8));
}

struct Walker {
  std::string base;
  THtmlPage& page;
  // Maps each tr node already read to its index in page.rows, so several links in one row share
  // one entry.
  std::map<const GumboNode*, int> rowIndex;

  // Climbs to the nearest tr ancestor, skipping other parents; -1 when the link is in no table
  // row.
  int RowOf(const GumboNode* node) {
    for (const GumboNode* p = node->parent; p; p = p->parent) {
      if (p->type != GUMBO_NODE_ELEMENT || p->v.element.tag != GUMBO_TAG_TR) continue;
      auto it = rowIndex.find(p);
      if (it != rowIndex.end()) return it->second;
      std::vector<std::string> cells;
      const GumboVector& children = p->v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        auto* c = static_cast<const GumboNode*>(children.data[i]);
        // Only direct td and th children count; a table nested in a cell adds to that cell's text.
        if (c->type == GUMBO_NODE_ELEMENT && (c->v.element.tag == GUMBO_TAG_TD || c->v.element.tag == GUMBO_TAG_TH))
          cells.push_back(TextOf(c));
      }
      int index = static_cast<int>(page.rows.size());
      page.rows.push_back(std::move(cells));
      rowIndex[p] = index;
      return index;
    }
    return -1;
  }

  void Walk(const GumboNode* node) {
    // Only the document and elements are descended into; other node types hold no links.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else {
      const GumboElement& e = node->v.element;
      if (e.tag == GUMBO_TAG_A || e.tag == GUMBO_TAG_AREA) {
        if (const GumboAttribute* href = gumbo_get_attribute(&e.attributes, "href")) {
          THtmlLink link;
          std::string resolved = ResolveUrl(base, href->value);
          // When resolving fails the raw href is kept, so every a or area with an href yields a
          // link.
          link.href = platform::Utf8ToCp1252(resolved.empty() ? std::string(href->value) : resolved);
          link.text = TextOf(node);
          link.anchor = e.tag == GUMBO_TAG_A;
          link.row = RowOf(node);
          page.links.push_back(std::move(link));
        }
      }
      children = &e.children;
    }
    // Children are walked even below a link, so links nested inside links are listed too.
    for (unsigned i = 0; i < children->length; ++i) Walk(static_cast<const GumboNode*>(children->data[i]));
  }

  // The first <base href> decides the base address, as in a browser.
  const GumboNode* FindBase(const GumboNode* node) {
    // Depth-first, so the first base in document order wins; a base without an href is passed
    // over.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return nullptr;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_BASE &&
        gumbo_get_attribute(&node->v.element.attributes, "href"))
      return node;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
      if (const GumboNode* b = FindBase(static_cast<const GumboNode*>(children.data[i]))) return b;
    return nullptr;
  }
};

}  // namespace

std::string CollapseWhiteSpace(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string DetectCharset(const std::string& bytes, const std::string& contentType) {
  // A leading UTF-8 byte order mark outranks the header.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return "utf-8";
  std::string fromHeader = CharsetParam(platform::LowerCase(contentType));
  if (fromHeader == "utf-8") return "utf-8";
  // Any other declared charset is read as windows-1252 and the meta tags are not looked at.
  if (!fromHeader.empty()) return "windows-1252";
  // A browser looks for the meta tag in the first 1024 bytes.
  std::string head = platform::LowerCase(bytes.substr(0, 1024));
  // Each "<meta" in the first 1024 bytes is searched for a charset up to its '>'; the first one
  // found decides.
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    size_t end = head.find('>', at);
    std::string label = CharsetParam(head, at, end);
    if (!label.empty()) return label == "utf-8" ? "utf-8" : "windows-1252";
    // With no '>' the search already ran to the end of head, so no later meta can be found.
    if (end == std::string::npos) break;
  }
  return "windows-1252";
}

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  // curl_url_cleanup releases the handle on every return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return {};
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
  // The base is set first and the reference second on one handle, so curl resolves a relative
  // reference against the base, while an absolute one replaces it.
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return {};
  std::string trimmed = platform::Trim(ref);
  if (curl_url_set(u.get(), CURLUPART_URL, trimmed.c_str(), flags) != CURLUE_OK) return {};
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return {};
  std::string s = out;
  curl_free(out);
  return s;
}

THtmlPage ParseHtmlPage(const std::string& bytes, const std::string& contentType, const std::string& url) {
  THtmlPage page;
  page.charset = DetectCharset(bytes, contentType);
  std::string utf8 = page.charset == "utf-8" ? bytes : platform::Cp1252ToUtf8(bytes);
  // A mark DetectCharset accepted is dropped before parsing.
  if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) utf8.erase(0, 3);
  GumboOptions options = kGumboDefaultOptions;
  // max_errors 0 keeps gumbo from recording parse errors, which nothing here reads.
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, std::function<void(GumboOutput*)>> output(
      gumbo_parse_with_options(&options, utf8.data(), utf8.size()),
      [options](GumboOutput* o) { gumbo_destroy_output(&options, o); });
  if (!output) return page;
  Walker w{url, page, {}};
  // The base href resolves against the page's own address; if that fails, links resolve against
  // url.
  if (const GumboNode* b = w.FindBase(output->document)) {
    std::string resolved = ResolveUrl(url, gumbo_get_attribute(&b->v.element.attributes, "href")->value);
    if (!resolved.empty()) w.base = resolved;
  }
  w.Walk(output->document);
  return page;
}

}  // namespace rp
