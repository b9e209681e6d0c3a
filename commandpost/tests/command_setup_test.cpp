/*
 * Tests CommandPostSetup, the non-visual core behind the command server's setup dialog, against a
 * CommandPost rooted in a per-test scratch folder. Validate is driven through an ordered table of
 * inputs, which shows which check fires first and its exact text. Confirm followed by
 * ApplyAdministrator replaces the sample administrator with a hashed account. Load reads, clamps
 * and repairs the [Config] and [Messages] values, and the message calls create, save and delete
 * the .txt files beside the ini. Every check on disk rereads the ini through a fresh IniFile.
 */
#include <gtest/gtest.h>

#include "commandpost/command_post.h"
#include "commandpost/password_hash.h"
#include "commandpost/setup_rules.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

class CommandSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch folder is keyed by the running test's name, so ini and message files written by
    // one test cannot be seen by another.
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
  }
  // A new IniFile per call rereads the file, so each assertion sees what the code under test last
  // wrote.
  platform::IniFile Ini() { return platform::IniFile(post_->IniPath()); }

  std::string dir_;
  std::unique_ptr<CommandPost> post_;
};

TEST_F(CommandSetupTest, OkChecksInOrderWithTheDialogTexts) {
  // In each row exactly one input is wrong, which shows the order of the checks: empty account,
  // sample account, empty password, sample password, command key not one character, then a wait
  // text that is not an integer. The last row has no error, and Validate returns "" for it.
  struct Case {
    const char* account;
    const char* password;
    const char* key;
    const char* wait;
    const char* error;
  } cases[] = {
      {"  ", "pw", "`", "120", "Username must be provided."},
      {" YourUserName ", "pw", "`", "120", "Please change the username."},
      {"admin", "  ", "`", "120", "Password must be provided."},
      {"admin", " lemontreetop ", "`", "120", "Please change the password."},
      {"admin", "pw", "``", "120", "Please provide the command character."},
      {"admin", "pw", "", "120", "Please provide the command character."},
      {"admin", "pw", "`", "1x", "'1x' is not a valid integer value"},
      {"Admin", "pw", " ' ", "120", ""},
  };
  // One setup object is reused for every row, so the assertions after the loop see the values left
  // by the last, valid row.
  CommandPostSetup setup(*post_);
  for (const auto& c : cases) {
    setup.SetAccount(c.account);
    setup.SetPassword(c.password);
    setup.SetCommandKey(c.key);
    setup.gameCycleWaitText = c.wait;
    EXPECT_EQ(setup.Validate(), c.error) << c.account << "/" << c.password << "/" << c.key;
  }
  // The last row passed "Admin" and " ' ", so the setters trim the input and lower-case the
  // account. Row two shows the same: " YourUserName " is still caught as the sample name.
  EXPECT_EQ(setup.Account(), "admin");
  EXPECT_EQ(setup.CommandKey(), "'");
}

TEST_F(CommandSetupTest, FirstStartLeavesExactlyTheNewAdministratorWithAHash) {
  // Writes the sample ini with the sample administrator that ApplyAdministrator later removes. The
  // test stops here if the file cannot be written.
  ASSERT_TRUE(post_->WriteSampleIniIfMissing());
  CommandPostSetup setup(*post_);
  setup.Load();
  setup.SetAccount(" Chief ");
  setup.SetPassword(" s3cret ");
  // A single byte above 0x7F counts as one command character and passes the check.
  setup.SetCommandKey("\xE6");
  ASSERT_EQ(setup.Confirm(), "");
  // The sample account is removed and the new one added, so afterwards [Users] holds only "chief".
  post_->ApplyAdministrator(SampleUserName, setup.Account(), setup.Password(), setup.CommandKey());
  EXPECT_EQ(Ini().ReadSection("Users"), (std::vector<std::string>{"chief"}));
  TUserInfo chief = post_->LookupUser("chief");
  EXPECT_EQ(chief.Level, 21);
  EXPECT_TRUE(IsPasswordHash(chief.Password));
  EXPECT_TRUE(post_->CheckPassword(chief, "s3cret"));
  EXPECT_EQ(post_->CommandKey(), "\xE6");
  EXPECT_FALSE(post_->SampleAdministratorPresent());
  // Confirm also stored the Config wait and net-delay values, as read back here.
  EXPECT_EQ(Ini().ReadString("Config", "GameCycleWait", ""), "120");
  EXPECT_EQ(Ini().ReadString("Config", "GameCycleNetDelay", ""), "0");
  // Re-running the setup with the stored hash as "password" keeps that hash.
  post_->ApplyAdministrator("chief", "chief", chief.Password, "`");
  EXPECT_EQ(post_->LookupUser("chief").Password, chief.Password);
}

TEST_F(CommandSetupTest, OpeningReadsClampsAndRepairsStockMessages) {
  // 30 is below the wait range, the notice "gone" names no listed message, and neither message has
  // a file except Alpha.txt, written next.
  platform::WriteFileAtomic(post_->IniPath(),
                            "[Config]\r\nGameCycleWait=30\r\nGameCycleNetDelay=1\r\nGameCycleMessage=gone\r\n"
                            "zarn2mapmon=/opt/mapmon.exe\r\nWebRemoteGameMode=2\r\n"
                            "[Messages]\r\nzeta=\r\nAlpha=\r\n");
  platform::WriteFileAtomic(dir_ + "/Alpha.txt", "first line");
  CommandPostSetup setup(*post_);
  setup.Load();
  // Load clamps a wait of 30 up to 90; the GUI test shows the upper bound of 240.
  EXPECT_EQ(setup.gameCycleWaitText, "90");
  // GameCycleNetDelay=1 in the ini is shown as the auto net delay check box being on.
  EXPECT_TRUE(setup.autoNetDelay);
  EXPECT_EQ(setup.mapMonitor, "/opt/mapmon.exe");
  EXPECT_EQ(setup.WebRemoteGameMode(), 2);
  // The list is sorted case-insensitively, so "Alpha" comes before "zeta" even though the ini
  // lists zeta first.
  EXPECT_EQ(setup.StockMessages(), (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_TRUE(platform::FileExists(dir_ + "/zeta.txt"));  // created empty
  EXPECT_EQ(setup.SelectedMessage(), "zeta");             // the one just created
  // The stale notice is cleared in the setup and in the ini at once. The key stays in the ini with
  // an empty value rather than being deleted.
  EXPECT_EQ(setup.gameCycleMessage, "");
  EXPECT_TRUE(Ini().ValueExists("Config", "GameCycleMessage"));
  EXPECT_EQ(Ini().ReadString("Config", "GameCycleMessage", "x"), "");
  EXPECT_EQ(setup.MessageText("Alpha"), "first line");
  // A wait that is not an integer falls back to 120 on the next Load.
  platform::WriteFileAtomic(post_->IniPath(), "[Config]\r\nGameCycleWait=abc\r\n");
  setup.Load();
  EXPECT_EQ(setup.gameCycleWaitText, "120");
  // The game mode is written to the ini at once, without Confirm.
  setup.SetWebRemoteGameMode(3);
  EXPECT_EQ(Ini().ReadInteger("Config", "WebRemoteGameMode", 0), 3);
}

TEST_F(CommandSetupTest, NewDeleteAndSaveMessages) {
  CommandPostSetup setup(*post_);
  setup.Load();
  EXPECT_EQ(setup.NewMessage("   "), "Invalid message name specified.");
  EXPECT_EQ(setup.NewMessage("../x"), "Invalid message name specified.");
  EXPECT_EQ(setup.NewMessage("Untitled"), "");
  EXPECT_EQ(setup.NewMessage("untitled"), "Message is already defined.");
  EXPECT_EQ(setup.SelectedMessage(), "Untitled");
  // Each line is written followed by CRLF, including the last line.
  setup.SaveMessage("Untitled", {"line one", "line two"});
  EXPECT_EQ(setup.MessageText("Untitled"), "line one\r\nline two\r\n");
  // The new message is also listed by the post, so NewMessage recorded it in [Messages].
  EXPECT_EQ(post_->StandardMessages(), (std::vector<std::string>{"Untitled"}));
  // Deleting removes the file, the list entry and the [Messages] key together.
  setup.DeleteMessage("Untitled");
  EXPECT_FALSE(platform::FileExists(dir_ + "/Untitled.txt"));
  EXPECT_TRUE(setup.StockMessages().empty());
  EXPECT_FALSE(Ini().ValueExists("Messages", "Untitled"));
}

}  // namespace
}  // namespace rp
