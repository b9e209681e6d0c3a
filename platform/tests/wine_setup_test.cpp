// The Windows build and the suite's Wine prefix: our MinGW programs are 32-bit Windows programs at
// the classic image base, carry their version resource, and run in a prefix made on first use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <iterator>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/version_resource.h"
#include "platform/wine_prefix.h"
#include "platform/testing/test_support.h"
#include "platform/testing/wine_world.h"

using namespace rp::platform;
using rp::testing::WineWorld;

static WineWorld* const kWorld = WineWorld::Register();

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

}  // namespace

// The PE machine and optional-header magic of a Windows program.
std::pair<uint32_t, uint32_t> PeKind(const std::string& path) {
  std::string pe = ReadFile(path);
  if (pe.size() < 0x200 || pe.substr(0, 2) != "MZ") return {0, 0};
  size_t header = U32(pe, 0x3c);
  if (pe.substr(header, 4) != std::string("PE\0\0", 4)) return {0, 0};
  return {U32(pe, header + 4) & 0xffff, U32(pe, header + 24) & 0xffff};
}

TEST(WindowsBuild, HelperIn32And64BitWithItsVersion) {
  const char* bin32 = std::getenv("RALLYPOINT_WINDOWS_BIN");
  const char* bin64 = std::getenv("RALLYPOINT_WINDOWS_BIN64");
  ASSERT_TRUE(bin32 && bin64);
  EXPECT_EQ(PeKind(std::string(bin32) + "/rpwinehelper.exe"), std::make_pair(0x14cu, 0x10bu)) << "i386, PE32";
  EXPECT_EQ(PeKind(std::string(bin64) + "/rpwinehelper.exe"), std::make_pair(0x8664u, 0x20bu)) << "x86-64, PE32+";

  auto block = ReadVersionBlock(std::string(bin32) + "/rpwinehelper.exe");
  ASSERT_TRUE(block);
  EXPECT_EQ(QueryVersionValue(*block, "\\StringFileInfo\\040904E4\\FileDescription").value_or(""),
            "Rallypoint Wine desktop helper");
  // The programs of the suite find them beside themselves, as installed.
  EXPECT_TRUE(FileExists(rp::testing::BinDir() + "/rpwinehelper.exe"));
  EXPECT_TRUE(FileExists(rp::testing::BinDir() + "/rpwinehelper64.exe"));
}

TEST(WinePrefix, IsMadeOnFirstUseAndRunsOurPrograms) {
  ASSERT_EQ(kWorld->Problem(), "");
  EXPECT_EQ(kWorld->Prefix(), ExcludeTrailingDelimiter(RallypointHome()) + "/wine");
  // 32-bit where the machine runs 32-bit programs, as the games are.
  std::string reg = ReadFile(kWorld->Prefix() + "/system.reg");
  EXPECT_NE(reg.find(Runs32BitPrograms() ? "#arch=win32" : "#arch=win64"), std::string::npos);

  // A Windows program starts through the launcher, in the prefix, and its exit code comes back.
  Process p = Process::Start({WineWorld::WindowsFile("rpwinehelper.exe"), "--no-such-switch"});
  ASSERT_EQ(p.Wait(60000), WaitResult::Ready);
  EXPECT_EQ(p.ExitCode(), 2u);
  Process ok = Process::Start({WineWorld::WindowsFile("rpwinehelper.exe"), "--version"});
  ASSERT_EQ(ok.Wait(60000), WaitResult::Ready);
  EXPECT_EQ(ok.ExitCode(), 0u);
}

TEST(WinePrefix, SettingNamesAnotherPrefix) {
  ::setenv("RALLYPOINT_WINEPREFIX", "/srv/games/prefix/", 1);
  EXPECT_EQ(WinePrefix(), "/srv/games/prefix");
  ::unsetenv("RALLYPOINT_WINEPREFIX");
  auto env = WineEnvironment("/p");
  auto value = [&](const std::string& name) {
    for (const auto& kv : env)
      if (kv.first == name) return kv.second;
    return std::string("(none)");
  };
  EXPECT_EQ(value("WINEPREFIX"), "/p");
  EXPECT_EQ(value("WINEARCH"), Runs32BitPrograms() ? "win32" : "win64");
  EXPECT_EQ(value("WINEDLLOVERRIDES"), "mscoree=;mshtml=");
}
