// The console as the client's prompt: questions on stderr, answers from stdin; the prefilled text
// is kept on an empty answer and end of input cancels. Shared by the terminal modes of rallydesk.
#pragma once

#include <algorithm>
#include <iostream>
#include <string>

#include "favorites/prompt.h"
#include "platform/text.h"

namespace rp {

class TConsolePrompt : public IPrompt {
 public:
  bool verbose = false;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    std::cerr << platform::Cp1252ToUtf8(caption) << ": " << platform::Cp1252ToUtf8(prompt);
    if (!value.empty()) std::cerr << " [" << platform::Cp1252ToUtf8(value) << "]";
    std::cerr << " " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cerr << "\n";
      return false;
    }
    if (!line.empty()) value = platform::Utf8ToCp1252(line);
    return true;
  }
  void ShowMessage(const std::string& text) override {
    std::string t = text;
    std::replace(t.begin(), t.end(), '\r', '\n');
    std::cerr << platform::Cp1252ToUtf8(t) << "\n";
  }
  void Status(const std::string& text) override {
    if (verbose && !text.empty()) std::cerr << platform::Cp1252ToUtf8(text) << "\n";
  }
};

}  // namespace rp
