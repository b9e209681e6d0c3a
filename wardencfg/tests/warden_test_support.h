#pragma once
// What the wardencfg tests share: a program folder with the stub files, game folders, snapshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "wardencfg/warden_config.h"

namespace rp::wardencfg::testing {

// Every file of a folder and its bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = platform::ReadFileBytes(e.path().string());
  return files;
}

// A game folder holding the game's executable (under the name given, to test case).
inline std::string MakeGameFolder(const std::string& name, const std::string& exe) {
  std::string dir = rp::testing::ScratchDir(name) + "/";
  platform::WriteFileAtomic(dir + exe, "game", 0755);
  return dir;
}

enum class Stub { None, Small, Real };

// The program's folder with stub files beside it: small stand-ins, or the suite's own (which
// carry the stub's version).
inline std::string MakeProgramFolder(Stub stub = Stub::Small) {
  std::string dir = rp::testing::ScratchDir("program") + "/";
  if (stub == Stub::Real) {
    std::filesystem::copy_file(rp::testing::BinDir() + "/linkwire.so", dir + "linkwire.so");
    std::filesystem::copy_file(rp::testing::BinDir() + "/corewire.so", dir + "corewire.so");
  } else if (stub == Stub::Small) {
    platform::WriteFileAtomic(dir + "linkwire.so", "stub library", 0755);
    platform::WriteFileAtomic(dir + "corewire.so", "network library", 0755);
  }
  return dir;
}

}  // namespace rp::wardencfg::testing
