#pragma once
// What every harness shares: a private home folder (registry, ini files), a scratch file per
// process, and a reader that takes values out of the fuzzer's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace rp::fuzz {

// A folder of this process, made once; RALLYPOINT_HOME points into it unless a test set it.
inline const std::string& WorkDir() {
  // Never destroyed: the removal at exit runs after the statics are gone.
  static const std::string* dir = [] {
    // Memory-backed when the system has it: the writers flush every file they write.
    std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    auto* base = new std::string(root + "/rp-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*base + "/home");
    std::filesystem::create_directories(*base + "/runtime");
    ::setenv("RALLYPOINT_HOME", (*base + "/home").c_str(), 0);
    ::setenv("RALLYPOINT_RUNTIME_DIR", (*base + "/runtime").c_str(), 0);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(WorkDir(), ec);
    });
    return base;
  }();
  return *dir;
}

// Writes the bytes to a file of the work folder and returns its path.
inline std::string WriteScratch(const std::string& name, std::string_view bytes) {
  std::string path = WorkDir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Takes small values from the front of the input; what is left is the payload.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace rp::fuzz
