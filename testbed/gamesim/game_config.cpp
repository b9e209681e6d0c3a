/*
 * Parses the game's "key = value" configuration into a map and splits comma lists, trimming every
 * key, value and item.
 */
#include "testbed/gamesim/game_config.h"

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp::testbed {

std::map<std::string, std::string> ReadGameConfig(const std::string& path) {
  std::map<std::string, std::string> out;
  if (!platform::FileExists(path)) return out;
  for (const auto& line : platform::SplitLines(platform::ReadFileBytes(path))) {
    std::string t = platform::Trim(line);
    // rfind at position 0 is a prefix test: only lines that start with "//" after trimming are
    // comments, and lines without '=' are skipped too.
    if (t.empty() || t.rfind("//", 0) == 0) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string value = platform::Trim(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // A repeated key keeps its last value.
    out[platform::LowerCase(platform::Trim(t.substr(0, eq)))] = value;
  }
  return out;
}

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= lets a trailing comma yield one more empty item, which is dropped: " a, ,b," gives a
  // and b.
  while (start <= s.size()) {
    size_t p = s.find(',', start);
    std::string item = platform::Trim(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (!item.empty()) out.push_back(item);
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace rp::testbed
