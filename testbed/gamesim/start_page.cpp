/*
 * Reads pages from files or plain HTTP and walks their refresh chain to a join key.
 * FollowToJoinKey fetches each address with FetchPage and looks for "[NK=" in the page title. When
 * the title has none, it moves on to the address that RefreshTarget takes from the first refresh
 * META tag outside comments. Each visited address is added to the key's trail, and a failed read
 * ends the walk with found still false.
 */
#include "testbed/gamesim/start_page.h"

#include <httplib.h>

#include <stdexcept>

#include "platform/file_io.h"
#include "platform/text.h"

namespace rp::testbed {

namespace {

// Removes each <!-- ... --> block and searches again from the start after every erase. An unclosed
// comment cuts the text from its opening to the end.
std::string StripComments(std::string html) {
  for (;;) {
    size_t a = html.find("<!--");
    if (a == std::string::npos) return html;
    size_t b = html.find("-->", a + 4);
    html.erase(a, b == std::string::npos ? std::string::npos : b + 3 - a);
  }
}

// The tag is found in a lowered copy but the title is cut from the original, so its case is kept.
// Without a closing tag the title runs to the end of the page.
std::string TitleOf(const std::string& html) {
  std::string lower = platform::LowerCase(html);
  size_t a = lower.find("<title>");
  if (a == std::string::npos) return "";
  size_t b = lower.find("</title>", a);
  return html.substr(a + 7, b == std::string::npos ? std::string::npos : b - a - 7);
}

}  // namespace

std::string FetchPage(const std::string& url) {
  std::string lower = platform::LowerCase(url);
  if (lower.rfind("http://", 0) == 0) {
    std::string rest = url.substr(7);
    size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = hostPort;
    int port = 80;
    if (size_t colon = hostPort.find(':'); colon != std::string::npos) {
      host = hostPort.substr(0, colon);
      port = platform::StrToIntDef(hostPort.substr(colon + 1), 80);
    }
    httplib::Client client(host, port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto res = client.Get(path.c_str());
    if (!res) throw std::runtime_error("Unable to reach " + url);
    if (res->status != 200) throw std::runtime_error("HTTP " + std::to_string(res->status) + " for " + url);
    return res->body;
  }
  std::string path = lower.rfind("file://", 0) == 0 ? url.substr(7) : url;
  return platform::ReadFileBytes(path);
}

std::string RefreshTarget(const std::string& html) {
  std::string clean = StripComments(html);
  std::string lower = platform::LowerCase(clean);
  size_t pos = 0;
  // pos moves just past each "<meta", so the later tags are still tried when a tag lacks refresh
  // or url=.
  while ((pos = lower.find("<meta", pos)) != std::string::npos) {
    size_t end = lower.find('>', pos);
    std::string tag = clean.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string tagLower = platform::LowerCase(tag);
    pos += 5;
    if (tagLower.find("refresh") == std::string::npos) continue;
    size_t u = tagLower.find("url=");
    if (u == std::string::npos) continue;
    std::string target = tag.substr(u + 4);
    // The address ends at the first quote or '>', so CONTENT="1;URL=a.htm"> gives a.htm.
    size_t stop = target.find_first_of("\">");
    target = target.substr(0, stop);
    // Forms like CONTENT=2;URL="x" put the quote right after the equals sign.
    if (target.empty() && u + 4 < tag.size() && tag[u + 4] == '"') {
      target = tag.substr(u + 5);
      target = target.substr(0, target.find('"'));
    }
    return platform::Trim(target);
  }
  return "";
}

JoinKey FollowToJoinKey(const std::string& startUrl, int maxHops) {
  JoinKey key;
  std::string url = startUrl;
  for (int hop = 0; hop < maxHops && !url.empty(); ++hop) {
    key.trail += url + "\n";
    key.lastUrl = url;
    std::string html;
    try {
      html = FetchPage(url);
    } catch (const std::exception&) {
      return key;
    }
    std::string title = TitleOf(html);
    // From "[NK=abc&CK=xy&]" the text kept up to the last ']' is "abc&CK=xy&", which gives nk
    // "abc" and ck "xy". A title without CK= leaves ck empty.
    size_t nk = title.find("[NK=");
    if (nk != std::string::npos) {
      std::string text = title.substr(nk + 4);
      size_t close = text.rfind(']');
      if (close != std::string::npos) text = text.substr(0, close);
      size_t amp = text.find('&');
      key.nk = text.substr(0, amp);
      size_t ck = text.find("CK=");
      if (ck != std::string::npos) {
        std::string c = text.substr(ck + 3);
        key.ck = platform::Trim(c.substr(0, c.find('&')));
      }
      key.found = true;
      return key;
    }
    // A page with neither a key nor a refresh gives an empty url, and that ends the loop.
    url = RefreshTarget(html);
  }
  return key;
}

}  // namespace rp::testbed
