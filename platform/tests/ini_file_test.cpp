#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/testing/test_support.h"

namespace rp::platform {
namespace {

class Ini : public ::testing::Test {
 protected:
  void SetUp() override { path_ = rp::testing::ScratchDir("ini") + "/test.ini"; }
  std::string path_;
};

TEST_F(Ini, ReadsWithWindowsSemantics) {
  WriteFileAtomic(path_,
                  "; comment\r\n[Config]\r\n  Port = 7111  \r\nName=\"quoted value\"\r\nBytes=caf\xe9\r\n"
                  "Bad=12x\r\n[users]\nadmin=secret,20\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("CONFIG", "port", 0), 7111);
  EXPECT_EQ(ini.ReadString("config", "name", ""), "quoted value");
  EXPECT_EQ(ini.ReadString("Config", "Bytes", ""), "caf\xe9");
  EXPECT_EQ(ini.ReadInteger("Config", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadString("Config", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Nowhere", "Port", "def"), "def");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Config", "users"}));
  EXPECT_EQ(ini.ReadSection("USERS"), std::vector<std::string>{"admin"});
  EXPECT_EQ(ini.ReadSectionValues("Users"), std::vector<std::string>{"admin=secret,20"});
  EXPECT_TRUE(ini.ValueExists("users", "ADMIN"));
  EXPECT_FALSE(IniFile(path_ + ".none").SectionExists("Config"));
}

TEST_F(Ini, WritesWholeFilesWithCrLf) {
  WriteFileAtomic(path_, "[A]\nx=1\n\n[B]\ny=2\n");
  IniFile ini(path_);
  ini.WriteString("a", "X", "10");  // replaced in place
  ini.WriteString("A", "z", "3");   // appended after the section's last key
  ini.WriteInteger("C", "n", -5);   // new section at the end
  ini.WriteBool("B", "flag", true);
  EXPECT_EQ(ReadFileBytes(path_), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\nflag=1\r\n\r\n[C]\r\nn=-5\r\n");
  ini.DeleteKey("b", "Y");
  ini.EraseSection("a");
  EXPECT_EQ(ReadFileBytes(path_), "[B]\r\nflag=1\r\n\r\n[C]\r\nn=-5\r\n");
  EXPECT_TRUE(ini.ReadBool("B", "flag", false));
}

}  // namespace
}  // namespace rp::platform
