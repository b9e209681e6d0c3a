#pragma once
// Small text helpers the chat server's files share.
#include <string>
#include <utility>

namespace rp::chat {

// The first "%s" of fmt replaced with value.
inline std::string ReplaceFirst(std::string fmt, const std::string& value) {
  size_t p = fmt.find("%s");
  if (p != std::string::npos) fmt.replace(p, 2, value);
  return fmt;
}

// Splits at the first occurrence of sep; second is empty (and found false) without one.
inline std::pair<std::string, std::string> SplitFirst(const std::string& s, char sep, bool* found = nullptr) {
  size_t p = s.find(sep);
  if (found) *found = p != std::string::npos;
  if (p == std::string::npos) return {s, ""};
  return {s.substr(0, p), s.substr(p + 1)};
}

}  // namespace rp::chat
