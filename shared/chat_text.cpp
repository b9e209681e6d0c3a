/*
 * Splits chat text into lines that can be sent one at a time. Each existing line is cut into words
 * at blanks, and the words are packed greedily into a current line no longer than width. A word
 * that is too long is first chopped into full-width pieces. flush trims each finished line and
 * drops any that are blank.
 */
#include "shared/chat_text.h"

#include "platform/text.h"

namespace rp {

std::vector<std::string> WrapChatText(const std::string& text, size_t width) {
  if (width == 0) width = kChatWrapColumns;
  std::vector<std::string> out;
  for (const auto& rawLine : platform::SplitLines(text)) {
    std::string current;
    auto flush = [&] {
      std::string t = platform::Trim(current);
      if (!t.empty()) out.push_back(t);
      current.clear();
    };
    size_t i = 0;
    std::string line = rawLine;
    while (i < line.size()) {
      if (line[i] == ' ' || line[i] == '\t') {
        ++i;
        continue;
      }
      size_t end = line.find_first_of(" \t", i);
      std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? line.size() : end;
      // A word longer than a line is cut into pieces of the full width.
      while (word.size() > width) {
        flush();
        out.push_back(word.substr(0, width));
        word.erase(0, width);
      }
      if (word.empty()) continue;
      if (current.empty()) {
        current = word;
      } else if (current.size() + 1 + word.size() <= width) {
        current += ' ' + word;
      } else {
        flush();
        current = word;
      }
    }
    flush();
  }
  return out;
}

}  // namespace rp
