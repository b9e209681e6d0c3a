#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"

namespace rp::platform {
namespace {

TEST(Registry, TypedValuesAndCaseInsensitivePaths) {
  Registry w(Hive::CurrentUser);
  ASSERT_TRUE(w.OpenKey("Software\\Vtl\\zarn2fav", true));
  w.WriteString("LocatorURL", "http://host/where \"quoted\"\r\n\xe9");
  w.WriteInteger("UserID", -42);
  w.WriteBinary("Blob", std::string("\0\x01\xff", 3));
  w.WriteString("", "default");

  Registry r(Hive::CurrentUser);
  ASSERT_TRUE(r.OpenKeyReadOnly("SOFTWARE/vtl/ZARN2FAV"));
  EXPECT_EQ(r.ReadString("locatorurl"), "http://host/where \"quoted\"\r\n\xe9");
  EXPECT_EQ(r.ReadInteger("USERID"), -42);
  EXPECT_EQ(r.ReadBinary("blob"), std::string("\0\x01\xff", 3));
  EXPECT_EQ(r.ReadString(""), "default");
  EXPECT_EQ(r.ReadString("Missing"), "");
  EXPECT_THROW(r.ReadInteger("Missing"), RegistryError);
  EXPECT_THROW(r.ReadInteger("LocatorURL"), RegistryError);

  // hives are separate
  Registry m(Hive::LocalMachine);
  EXPECT_FALSE(m.OpenKeyReadOnly("Software\\Vtl\\zarn2fav"));
  EXPECT_EQ(RegistryReadInteger(Hive::LocalMachine, "Software\\Vtl\\zarn2fav", "UdpSendTimeout", 1000), 1000);
}

TEST(Registry, KeysValuesAndDeletion) {
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.OpenKey("Software\\A\\B\\C", true));
  reg.WriteInteger("x", 1);
  EXPECT_TRUE(reg.KeyExists("software\\a"));
  ASSERT_TRUE(reg.OpenKey("Software\\A", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"B"});
  ASSERT_TRUE(reg.OpenKey("Software\\A\\B\\C", false));
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"x"});
  EXPECT_TRUE(reg.DeleteValue("X"));
  EXPECT_FALSE(reg.ValueExists("x"));
  EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\a\\b"));
  EXPECT_FALSE(reg.KeyExists("Software\\A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("Software\\A"));
  EXPECT_FALSE(reg.DeleteKey("Software\\Nothing"));
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 60;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      Registry reg(Hive::CurrentUser);
      reg.OpenKey("Software\\Race", true);
      for (int i = 0; i < kPerProcess; ++i) reg.WriteInteger("p" + std::to_string(k) + "_" + std::to_string(i), i);
      ::_exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ::waitpid(kid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Registry reg(Hive::CurrentUser);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Race"));
  EXPECT_EQ(reg.GetValueNames().size(), 2u * kPerProcess);
  EXPECT_EQ(reg.ReadInteger("p1_59"), 59);
}

TEST(Registry, TheUsersHiveIsTheOwnersAlone) {
  Registry reg(Hive::CurrentUser);
  ASSERT_TRUE(reg.OpenKey("Software\\Secret", true));
  reg.WriteString("Passcode", "s3cret");
  struct stat file{}, dir{};
  std::string path = Registry::HiveFile(Hive::CurrentUser);
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &dir), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace rp::platform
