#include "platform/sound.h"

#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/process.h"

namespace rp::platform {

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

bool SoundWanted() {
  const char* s = std::getenv("RALLYPOINT_SOUND");
  return !(s && std::string(s) == "0");
}

}  // namespace

bool PlaySoundFile(const std::string& path) {
  if (!SoundWanted() || ::access(path.c_str(), R_OK) != 0) return false;
  std::vector<std::string> args;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  bool pulse = std::getenv("PULSE_SERVER") || (runtime && ::access((std::string(runtime) + "/pulse/native").c_str(), F_OK) == 0);
  if (pulse && OnPath("paplay")) args = {"paplay", path};
  else if (::access("/dev/snd", F_OK) == 0 && OnPath("aplay")) args = {"aplay", "-q", path};
  else return false;
  try {
    Process p = Process::Start(args);
    p.Close();
    return true;
  } catch (const ProcessError&) {
    return false;
  }
}

bool Beep() {
  if (!SoundWanted() || !::isatty(STDERR_FILENO)) return false;
  return ::write(STDERR_FILENO, "\a", 1) == 1;
}

}  // namespace rp::platform
