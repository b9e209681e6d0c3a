/*
 * Provides the campaign tests' doubles and byte helpers. FakeCampaignHost answers from fields a
 * test fills in and records logs, posted tasks, settings writes, random ranges and score runs.
 * ScriptPrompt answers confirmations and text requests from queues and records every question,
 * error, message and file dialog. Put32, Get32 and PutText write little-endian words and raw text
 * into byte strings, and Mission uses them to build mission files at fixed offsets.
 */
#pragma once
// Fixtures of the campaign tests: a host with a scripted random source and a fixed clock, a
// scripted prompt, and mission files built in memory.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kmxWarboard/unitCampaignManager.h"

namespace rp::testing {

// Only logs and posted tasks are guarded by the mutex; every other field is read and written
// without a lock.
class FakeCampaignHost : public ICampaignHost {
 public:
  void Log(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    logs.push_back(text);
  }
  // Posted tasks are only queued. Nothing runs until the test calls RunPosted, so the test decides
  // when "main thread" work happens.
  void PostToMainThread(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(std::move(task));
  }
  void ReadSettings(int32_t& e, std::string& d) override {
    e = enabled;
    d = defaultCampaign;
  }
  void WriteSettings(int32_t e, const std::string& d) override {
    enabled = e;
    defaultCampaign = d;
    ++settingsWrites;
  }
  std::string GameFolder(int32_t game) override {
    auto it = folders.find(game);
    return it == folders.end() ? "" : it->second;
  }
  std::tm LocalTime() override { return now; }
  // Every requested range is recorded. Queued draws come back in order and are not checked against
  // the range, and 0 is returned once the queue is empty.
  int32_t Random(int32_t range) override {
    ranges.push_back(range);
    if (draws.empty()) return 0;
    int32_t v = draws.front();
    draws.pop_front();
    return v;
  }
  void StartScoreProcessor(const std::string& folder) override { scoreRuns.push_back(folder); }

  // Runs the tasks posted so far (and those they post); the number run.
  int RunPosted() {
    int n = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (posted.empty()) return n;
        // The task is moved out under the lock but run after the lock is released. A task may
        // therefore post again without deadlocking, and the loop runs the new task too.
        task = std::move(posted.front());
        posted.erase(posted.begin());
      }
      task();
      ++n;
    }
  }
  bool Logged(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& l : logs)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  std::mutex mutex;
  std::vector<std::string> logs;
  std::vector<std::function<void()>> posted;
  int32_t enabled = 0;
  std::string defaultCampaign;
  int settingsWrites = 0;
  std::map<int32_t, std::string> folders;  // with trailing '/'
  // tm_year counts from 1900 and tm_mon from 0, so the clock is built with those offsets; all
  // other fields stay zero.
  std::tm now = [] {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 13, t.tm_hour = 4, t.tm_min = 5;  // 2026-12-13 04:05:00
    return t;
  }();
  std::deque<int32_t> draws;
  std::vector<int32_t> ranges;
  std::vector<std::string> scoreRuns;
};

class ScriptPrompt : public ICampaignPrompt {
 public:
  // Each question is recorded. Answers come from the confirms queue, and false is returned once
  // the queue is empty.
  bool Confirm(const std::string& q) override {
    questions.push_back(q);
    if (confirms.empty()) return false;
    bool v = confirms.front();
    confirms.pop_front();
    return v;
  }
  // Records title/label/current value. With an empty queue it returns false and leaves value
  // unchanged, which the caller sees as a cancel.
  bool AskText(const std::string& title, const std::string& label, std::string& value) override {
    asked.push_back(title + "/" + label + "/" + value);
    if (texts.empty()) return false;
    value = texts.front();
    texts.pop_front();
    return true;
  }
  void ShowError(const std::string& t) override { errors.push_back(t); }
  void ShowMessage(const std::string& t) override { messages.push_back(t); }
  // Returns the same openFiles list on every call; it is not consumed.
  std::vector<std::string> ChooseOpenFiles(const std::string& title, const std::string& folder, const std::string& filter,
                                           bool several) override {
    dialogs.push_back(title + "|" + folder + "|" + filter + "|" + (several ? "several" : "one"));
    return openFiles;
  }
  std::string ChooseSaveFile(const std::string& title, const std::string& folder, const std::string& filter,
                             const std::string& suggested) override {
    dialogs.push_back(title + "|" + folder + "|" + filter + "|" + suggested);
    return saveFile;
  }
  std::deque<bool> confirms;
  std::deque<std::string> texts;
  std::vector<std::string> questions, asked, errors, messages, dialogs, openFiles;
  std::string saveFile;
};

// Copies the text without a terminator and without a bounds check. The caller supplies a
// zero-filled buffer large enough for at + size.
inline void PutText(std::string& b, size_t at, const std::string& t) { std::memcpy(b.data() + at, t.data(), t.size()); }
// Writes the lowest byte first: 0x0200 becomes 00 02 00 00.
inline void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// A mission: a header of the layout (2: sky "skygrd01.tga", 3: "day1.env", 5: neither) and a body
// behind it that an advance must keep.
inline std::string Mission(int layout, const std::string& title, const std::string& letters = "G",
                           uint32_t typeWord = 0x0200, int32_t strength = 5) {
  // Any layout other than 2 or 3 takes the layout-5 size. Layout 5 also shifts the three words 16
  // bytes later (120 to 136, 140 to 156, 144 to 160).
  size_t size = layout == 2 ? 520 : layout == 3 ? 544 : 552;
  std::string b(size, '\0');
  PutText(b, 0, "BMS");
  PutText(b, 4, title);
  PutText(b, 36, "Tester");
  PutText(b, 68, letters);
  Put32(b, layout == 5 ? 136 : 120, typeWord);
  Put32(b, layout == 5 ? 156 : 140, static_cast<uint32_t>(strength));
  Put32(b, layout == 5 ? 160 : 144, 77);
  if (layout == 2) {
    PutText(b, 184, "clouds01.pcx");
    PutText(b, 200, "skygrd01.tga");
  } else if (layout == 3) {
    PutText(b, 224, "day1.env");
  }
  // The description is written inside the fixed-size header. The body text is appended after the
  // header, so it follows the header whatever the layout.
  PutText(b, layout == 2 ? 264 : layout == 3 ? 288 : 296, "About " + title);
  return b + "BODY:" + title;
}

}  // namespace rp::testing
