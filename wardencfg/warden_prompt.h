#pragma once
// How wardencfg's operations reach the user: the window answers with its boxes and file dialog,
// the terminal on the console, tests from a script. Errors are raised as EWardenError and shown
// through Error by whoever ran the operation.
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp::wardencfg {

class EWardenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the folder browser asks for.
struct TFileChoice {
  std::string title;        // "Select Game Location"
  std::string fileName;     // prefilled file name
  std::string filter;       // "ZARN2|ZARN2.EXE": description, bar, pattern
  std::string defaultExt;   // ".exe"
};

class IWardenPrompt {
 public:
  virtual ~IWardenPrompt() = default;
  virtual void Message(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  virtual bool YesNo(const std::string& text) = 0;
  // The hourglass: every BeginBusy is followed by one EndBusy, also when the operation fails.
  virtual void BeginBusy() {}
  virtual void EndBusy() {}
  // An existing file, or false when cancelled.
  virtual bool ChooseFile(const TFileChoice& choice, std::string& path) = 0;
};

// The hourglass for one scope.
class TBusyScope {
 public:
  explicit TBusyScope(IWardenPrompt& prompt) : prompt_(prompt) { prompt_.BeginBusy(); }
  ~TBusyScope() { prompt_.EndBusy(); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  IWardenPrompt& prompt_;
};

// Answers from a script and a record of everything shown (tests).
class TScriptedWardenPrompt : public IWardenPrompt {
 public:
  std::vector<std::string> messages, errors, questions;
  std::vector<TFileChoice> choices;
  std::deque<bool> answers;                   // Yes/No; empty: No
  std::deque<std::optional<std::string>> files;  // nullopt: cancel
  int busy = 0, busyCalls = 0;

  void Message(const std::string& text) override { messages.push_back(text); }
  void Error(const std::string& text) override { errors.push_back(text); }
  bool YesNo(const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void BeginBusy() override { ++busy, ++busyCalls; }
  void EndBusy() override { --busy; }
  bool ChooseFile(const TFileChoice& choice, std::string& path) override {
    choices.push_back(choice);
    if (files.empty() || !files.front()) {
      if (!files.empty()) files.pop_front();
      return false;
    }
    path = *files.front();
    files.pop_front();
    return true;
  }
};

}  // namespace rp::wardencfg
