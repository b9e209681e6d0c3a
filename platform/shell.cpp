#include "platform/shell.h"

#include <cstdlib>

#include "platform/process.h"
#include "platform/text.h"

namespace rp::platform {

namespace {

// Starts words + target without waiting; the target is one argument, never parsed by a shell.
bool Launch(std::vector<std::string> words, const std::string& target) {
  if (words.empty()) return false;
  words.push_back(target);
  try {
    Process p = Process::Start(words);
    p.Close();
    return true;
  } catch (const ProcessError&) {
    return false;
  }
}

std::vector<std::string> CommandFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || Trim(v).empty()) return {};
  return SplitCommandLine(v);
}

}  // namespace

bool ShellOpen(const std::string& target) {
  auto words = CommandFromEnv("RALLYPOINT_OPEN");
  if (words.empty()) words = {"xdg-open"};
  return Launch(words, target);
}

bool OpenInEditor(const std::string& path) {
  auto words = CommandFromEnv("VISUAL");
  if (words.empty()) words = CommandFromEnv("EDITOR");
  if (words.empty()) return ShellOpen(path);
  return Launch(words, path);
}

}  // namespace rp::platform
