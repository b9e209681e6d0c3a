#pragma once
// The questions and messages the favorites operations put to the user. The window answers them
// with dialogs, the terminal mode on the console, tests from a script.
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace rp {

class IPrompt {
 public:
  virtual ~IPrompt() = default;
  // An input box: value holds the prefilled text and receives the answer; false = cancelled.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void Status(const std::string& text) = 0;
  virtual void BringToFront() {}
};

// Answers from a script (nullopt = cancel) and a record of everything asked and shown.
class TScriptedPrompt : public IPrompt {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> questions;  // "caption|prompt|prefilled"
  std::vector<std::string> messages;
  std::vector<std::string> statuses;

  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    questions.push_back(caption + "|" + prompt + "|" + value);
    if (answers.empty()) return false;
    std::optional<std::string> a = answers.front();
    answers.pop_front();
    if (!a) return false;
    value = *a;
    return true;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void Status(const std::string& text) override { statuses.push_back(text); }
};

}  // namespace rp
