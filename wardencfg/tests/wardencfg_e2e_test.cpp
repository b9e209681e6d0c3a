// wardencfg as a program: the command line on a machine without a display.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp::wardencfg {
namespace {

// Exit code of the program, or -1 when the shell did not exit normally; out and err hold
// everything it wrote to standard output and standard error.
struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs wardencfg without a display, with its program folder in data.
RunResult RunWardencfg(const std::string& data, const std::string& args) {
  const std::string dir = rp::testing::ScratchDir("run") + "/";
  // Unsetting DISPLAY and WAYLAND_DISPLAY makes the program take its command-line path, and
  // standard input from /dev/null keeps it from waiting on a prompt. Paths are single-quoted so
  // folders with spaces, such as "Ironveil Game", stay one word, while args is left unquoted so it
  // splits into separate words.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + rp::testing::BinDir() + "/wardencfg' --data '" +
                              data + "' " + args + " >'" + dir + "out' 2>'" + dir + "err' </dev/null";
  RunResult r;
  int status = std::system(command.c_str());
  // A run killed by a signal reports -1 rather than a status.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = platform::ReadFileBytes(dir + "out");
  r.err = platform::ReadFileBytes(dir + "err");
  return r;
}

TEST(WardencfgProgram, GameWordInstallsHeadless) {
  const std::string data = rp::testing::ScratchDir("data");
  RunResult r = RunWardencfg(data, "zarn3 enable");
  // With no folder recorded for the game, the command fails with exit code 1 and writes only to
  // standard error.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "You must specify the location of the game.\n");
  EXPECT_EQ(r.out, "");

  const std::string game = rp::testing::ScratchDir("Ironveil Game") + "/";
  platform::WriteFileAtomic(game + "ZarnIV.exe", "game", 0755);
  // Index 1 is the folder that the "Ironveil (zarn3)" status line reports. The next run's
  // mixed-case "ZARN3 Enable" still succeeds, so the game word and the verb are matched without
  // regard to case.
  SetGameInstallDir(1, game);
  r = RunWardencfg(data, "ZARN3 Enable");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Rallypoint World Patch Updated.\n\nCB Server notification enabled.\n");
  // Enabling writes AcpEnabled=1 under [Host] in the data folder's linkwire1.ini. The game folder
  // then holds an identical copy of that ini and both stub libraries from the binary folder.
  EXPECT_EQ(platform::IniFile(data + "/linkwire1.ini").ReadString("Host", "AcpEnabled", ""), "1");
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.ini"), platform::ReadFileBytes(data + "/linkwire1.ini"));
  EXPECT_EQ(platform::ReadFileBytes(game + "linkwire.so"), platform::ReadFileBytes(rp::testing::BinDir() + "/linkwire.so"));
  EXPECT_EQ(platform::ReadFileBytes(game + "corewire.so"), platform::ReadFileBytes(rp::testing::BinDir() + "/corewire.so"));

  // An unrecognised verb is not an error: the program exits 0 and turns notification off, as the 0
  // in the ini shows.
  r = RunWardencfg(data, "zarn3 unknown-word");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Rallypoint World Patch Updated.\n\nCB Server notification disabled.\n");
  EXPECT_EQ(platform::IniFile(data + "/linkwire1.ini").ReadString("Host", "AcpEnabled", ""), "0");

  // A game with no recorded folder is listed as "folder unknown".
  r = RunWardencfg(data, "--status");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Ironveil (zarn3): " + game + "\n  cheat blocker: installed (version 3.1.6.0)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Stormline 2 (zarn2): folder unknown\n"), std::string::npos);

  // Only Ironveil, the one game with a known folder, is reported as installed.
  r = RunWardencfg(data, "--install-all");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Cheat Blocker installed.\n\nZarn2: NOT installed.\nIV: installed.\nRKN: NOT installed.\n");

  // An unknown option exits with 2, which keeps it apart from the 1 of a failed operation.
  r = RunWardencfg(data, "--frobnicate");
  EXPECT_EQ(r.code, 2);
  r = RunWardencfg(data, "--help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("--update"), std::string::npos);
}

}  // namespace
}  // namespace rp::wardencfg
