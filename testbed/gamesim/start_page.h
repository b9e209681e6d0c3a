#pragma once
// The game's built-in browser as far as joining goes: it opens startup.htm, follows the pages'
// refresh redirects and takes the join key from the title of the page it is led to.
#include <string>

namespace rp::testbed {

struct JoinKey {
  bool found = false;
  std::string nk;
  std::string ck;
  std::string lastUrl;   // the page that carried the key (or the last page read)
  std::string trail;     // every address visited, one per line, for the game's log
};

// Reads `url` ("file://" path, plain path or "http://host:port/path"); throws std::runtime_error
// with the reason when the page cannot be read.
std::string FetchPage(const std::string& url);
// The redirect address of a page's refresh META tag (outside comments), or empty.
std::string RefreshTarget(const std::string& html);
// Follows at most `maxHops` pages from `startUrl`; pages that cannot be read end the walk.
JoinKey FollowToJoinKey(const std::string& startUrl, int maxHops = 8);

}  // namespace rp::testbed
