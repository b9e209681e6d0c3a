#pragma once
// Small helpers for tests: a scratch folder and where the built programs are.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace rp::testing {

// The folder holding the built programs and libraries (RALLYPOINT_BIN, set by CTest).
inline std::string BinDir() {
  const char* b = std::getenv("RALLYPOINT_BIN");
  return b ? std::string(b) : std::string(".");
}

// A fresh folder under the test's RALLYPOINT_HOME, removed with the home at exit.
inline std::string ScratchDir(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(std::getenv("RALLYPOINT_HOME")) / "scratch" / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

}  // namespace rp::testing
