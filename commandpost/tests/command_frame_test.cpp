/*
 * Tests CommandPost's ini handling, user lookup and storage, log file and log view, web sessions,
 * busy flag, and the password hash functions. Each fixture test gets a scratch folder named after
 * the test and a fresh CommandPost pointed at it. Tests write the ini directly with CRLF line ends
 * and compare what comes back byte for byte.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "commandpost/command_post.h"
#include "commandpost/password_hash.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace rp {
namespace {

class CommandFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
  }
  void WriteIni(const std::string& text) { platform::WriteFileAtomic(post_->IniPath(), text); }
  std::string ReadIni() { return platform::ReadFileBytes(post_->IniPath()); }

  std::string dir_;
  std::unique_ptr<CommandPost> post_;
};

TEST_F(CommandFrameTest, SampleIniIsWrittenByteForByteOnlyWhenMissing) {
  const std::string expected =
      "[Config]\r\n"
      ";; wait timeout in milliseconds, use higher value if you have problems\r\n"
      "DefaultWait=4000\r\n"
      "Start.0=AMHOH\r\n"
      "Start.1=MHH\r\n"
      ";; CommandKey.XX is used to provide keys for different keyboards\r\n"
      ";; Simply add entries here for the appropriate locale (only two letter)\r\n"
      ";; (Spain is ES for example) and then put the key that you normally\r\n"
      ";; press to invoke the command menu\r\n"
      ";; If you are from the UK then you should uncomment the following line:\r\n"
      ";;CommandKey='\r\n"
      ";; Danish\r\n"
      "CommandKey.da=\xE6\r\n"
      "\r\n"
      ";; your list of users and access levels. You really MUST DELETE the\r\n"
      ";; sample entry and replace it with your own\r\n"
      "[Users]\r\n"
      "yourusername=lemontreetop,21\r\n";
  // The first call writes the file and returns true. Once the ini exists with other content, the
  // call returns false and leaves the file alone.
  EXPECT_TRUE(post_->WriteSampleIniIfMissing());
  EXPECT_EQ(ReadIni(), expected);
  EXPECT_TRUE(post_->SampleAdministratorPresent());
  WriteIni("[Users]\r\nadmin=x,21\r\n");
  EXPECT_FALSE(post_->WriteSampleIniIfMissing());
  EXPECT_FALSE(post_->SampleAdministratorPresent());
  // The server reads CommandKey only, not its locale variants.
  EXPECT_EQ(post_->CommandKey(), "`");
}

TEST_F(CommandFrameTest, LookupUserSplitsAtTheFirstCommaAndTrims) {
  WriteIni(
      "[Users]\r\n"
      "nocomma=secret\r\n"
      "spaced=  pass word  ,  15  \r\n"
      "badlevel=pw,high\r\n"
      "empty=\r\n"
      "twocommas=a,b,3\r\n"
      "Mixed=pw,5\r\n");
  // A line counts only with a comma. The password is the trimmed text before the first comma and
  // the level is the trimmed rest, or -1 when that rest is not an integer, so 'a,b,3' keeps 'a'
  // but loses its level.
  struct Case {
    const char* name;
    const char* password;
    int32_t level;
  } cases[] = {
      {"nocomma", "", -1}, {"spaced", "pass word", 15}, {"badlevel", "pw", -1}, {"empty", "", -1},
      {"missing", "", -1}, {"twocommas", "a", -1},      {"  MIXED ", "pw", 5},
  };
  for (const auto& c : cases) {
    TUserInfo u = post_->LookupUser(c.name);
    EXPECT_EQ(u.Password, c.password) << c.name;
    EXPECT_EQ(u.Level, c.level) << c.name;
  }
  // Lookup trims and lower-cases the name, which still finds the key written as 'Mixed'.
  EXPECT_EQ(post_->LookupUser("  MIXED ").Name, "mixed");
}

TEST_F(CommandFrameTest, StoreUserHashesDeletesAndLeavesMissingAlone) {
  WriteIni("[Users]\r\nadmin=plain,21\r\n");
  TUserInfo bob{"bob", "Secret,With,Commas", 10, ""};
  // StoreUser writes a hash, so the commas in the password never reach the 'secret,level' value.
  post_->StoreUser(bob);
  std::string value = platform::IniFile(post_->IniPath()).ReadString("Users", "bob", "");
  EXPECT_EQ(value.rfind("$pbkdf2-sha256$", 0), 0u) << value;
  EXPECT_EQ(value.find("Secret"), std::string::npos);
  TUserInfo stored = post_->LookupUser("bob");
  EXPECT_EQ(stored.Level, 10);
  EXPECT_TRUE(post_->CheckPassword(stored, "Secret,With,Commas"));
  EXPECT_FALSE(post_->CheckPassword(stored, "secret,with,commas"));

  std::string before = ReadIni();
  // Level -1 means removal: a missing user leaves the file byte-identical, while an existing one
  // is deleted.
  post_->StoreUser(TUserInfo{"ghost", "", -1, ""});
  EXPECT_EQ(ReadIni(), before);
  post_->StoreUser(TUserInfo{"bob", "", -1, ""});
  EXPECT_EQ(post_->LookupUser("bob").Level, -1);
  // Names that would break the ini line, by a line end or an '=', throw instead of being written.
  EXPECT_THROW(post_->StoreUser(TUserInfo{"evil\r\n[Config]", "x", 5, ""}), std::runtime_error);
  EXPECT_THROW(post_->StoreUser(TUserInfo{"a=b", "x", 5, ""}), std::runtime_error);
}

TEST_F(CommandFrameTest, HandTypedPlainPasswordLogsInAndIsReplacedByItsHash) {
  WriteIni("[Users]\r\nAdmin=  Open Sesame ,21\r\n");
  TUserInfo u = post_->LookupUser("admin");
  // A wrong password leaves the plain secret untouched. The right one rewrites that same single
  // entry as a hash that keeps level 21.
  EXPECT_FALSE(post_->CheckPassword(u, "open sesame"));
  EXPECT_EQ(ReadIni(), "[Users]\r\nAdmin=  Open Sesame ,21\r\n");
  EXPECT_TRUE(post_->CheckPassword(u, "Open Sesame"));
  TUserInfo after = post_->LookupUser("admin");
  EXPECT_TRUE(IsPasswordHash(after.Password));
  EXPECT_EQ(after.Level, 21);
  EXPECT_EQ(ReadIni().find("Open Sesame"), std::string::npos);
  EXPECT_TRUE(post_->CheckPassword(after, "Open Sesame"));
  EXPECT_EQ(platform::IniFile(post_->IniPath()).ReadSection("Users").size(), 1u);
}

TEST(CommandPasswordHash, SaltedAndRejectsDamagedHashes) {
  // Two hashes of the same password differ by their random salts.
  std::string a = HashPassword("pw", 1000), b = HashPassword("pw", 1000);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find(','), std::string::npos);
  EXPECT_TRUE(VerifyPassword(a, "pw"));
  EXPECT_FALSE(VerifyPassword(a, "pW"));
  // The damaged forms are: nothing after the prefix, a count that is not a number, a missing hash
  // part, a count of 0, and a salt that is not base64.
  for (const char* bad : {"$pbkdf2-sha256$", "$pbkdf2-sha256$x$AAAA$AAAA", "$pbkdf2-sha256$1000$AAAA",
                          "$pbkdf2-sha256$0$AAAA$AAAA", "$pbkdf2-sha256$1000$!!!!$AAAA"})
    EXPECT_FALSE(VerifyPassword(bad, "")) << bad;
}

TEST_F(CommandFrameTest, LogLinesHaveTheFormatAndStayWholeAcrossThreads) {
  post_->Log("", "", "*****COMMANDPOST STARTUP*****");
  post_->Log("admin", "127.0.0.1", "Login: admin:21");
  TUserInfo web{"web", "", 10, "10.0.0.2"};
  post_->LogForUser(&web, "WC: hi");
  post_->LogForUser(nullptr, "module");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) post_->Log("u" + std::to_string(t), "1.2.3.4", std::string(100, 'a' + t));
    });
  for (auto& th : threads) th.join();
  std::string log = platform::ReadFileBytes(post_->LogPath());
  auto lines = platform::SplitLines(log);
  // Four single lines plus 4 threads × 200 lines each.
  ASSERT_EQ(lines.size(), 804u);
  EXPECT_NE(log.find("]: Login: admin:21\r\n"), std::string::npos);
  const std::regex time(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\^)");
  EXPECT_TRUE(std::regex_search(lines[0], time));
  // substr(20) skips the '[' and the 19-character timestamp. The fields follow as ^user^address]:
  // message, and both fields are empty when LogForUser gets null.
  EXPECT_EQ(lines[0].substr(20), "^^]: *****COMMANDPOST STARTUP*****");
  EXPECT_EQ(lines[1].substr(20), "^admin^127.0.0.1]: Login: admin:21");
  EXPECT_EQ(lines[2].substr(20), "^web^10.0.0.2]: WC: hi");
  EXPECT_EQ(lines[3].substr(20), "^^]: module");
  const std::regex whole(R"(\[[-0-9: ]{19}\^u[0-3]\^1\.2\.3\.4\]: (a{100}|b{100}|c{100}|d{100}))");
  // Each line matching as a whole shows that no line was interleaved with another thread's.
  for (size_t i = 4; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

TEST_F(CommandFrameTest, LogEntryStaysOneLineWhateverItsFieldsHold) {
  struct Case {
    std::string user, address, message, line;
  } cases[] = {
      {"", "", "Login: x\r\n[2026-01-01 00:00:00^admin^1.2.3.4]: forged:-1", "^^]: Login: x??[2026-01-01 00:00:00^admin^1.2.3.4]: forged:-1"},
      {"a\nb", "1.2.3.4", "tab\tkept\x01", "^a?b^1.2.3.4]: tab\tkept?"},
      {"admin", "::1", "caf\xE9", "^admin^::1]: caf\xE9"},
  };
  // Each CR or LF becomes '?', so a forged second entry stays on the first line. Other control
  // bytes also become '?', while tabs and bytes above 0x7F pass unchanged.
  for (const auto& c : cases) post_->Log(c.user, c.address, c.message);
  auto lines = platform::SplitLines(platform::ReadFileBytes(post_->LogPath()));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(20), cases[i].line);
}

TEST_F(CommandFrameTest, LogViewHoldsAtMost51LinesAndClearingRemovesTheFile) {
  LogLineBuffer view;
  post_->SetLogListener([&](const std::string& line) { view.Add(line); });
  for (int i = 1; i <= 51; ++i) post_->Log("", "", "line " + std::to_string(i));
  EXPECT_EQ(view.Lines().size(), 51u);
  post_->Log("", "", "line 52");
  // The 52nd line empties the view and starts it again with that line.
  ASSERT_EQ(view.Lines().size(), 1u);
  EXPECT_NE(view.Lines()[0].find("]: line 52"), std::string::npos);
  post_->ClearLog();
  EXPECT_FALSE(platform::FileExists(post_->LogPath()));
  // Clearing a log that is already gone does not throw, and the next entry recreates the file with
  // one line.
  post_->ClearLog();
  post_->Log("", "", "after");
  EXPECT_EQ(platform::SplitLines(platform::ReadFileBytes(post_->LogPath())).size(), 1u);
  post_->SetLogListener(nullptr);
}

TEST_F(CommandFrameTest, WebSessionsKeepTheirIdsBelongToTheirOwnerAndExpire) {
  using namespace std::chrono;
  auto t0 = CommandPost::SessionClock::now();
  auto session = [](const std::string& name, const std::string& owner) {
    auto s = std::make_shared<TWebSession>();
    s->user = TUserInfo{name, "", 10, "1.1.1.1"};
    s->owner = owner;
    return s;
  };
  int32_t a = post_->AddSession(session("a", "Admin"), t0);
  int32_t b = post_->AddSession(session("b", "admin"), t0);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(b, a + 1);  // not a position or a counter
  // Removing one leaves the other's id as it was.
  post_->RemoveSession(a);
  EXPECT_EQ(post_->GetSession(a, "admin"), nullptr);
  // Owners are compared without case.
  ASSERT_NE(post_->GetSession(b, "ADMIN"), nullptr);
  EXPECT_EQ(post_->GetSession(b, "admin")->user.Name, "b");
  // Another Basic user cannot use it.
  EXPECT_EQ(post_->GetSession(b, "other"), nullptr);
  EXPECT_NE(post_->GetSession(b, "admin"), nullptr);
  // Idle for longer than the limit: gone for good.
  EXPECT_NE(post_->GetSession(b, "admin", minutes(60), t0 + minutes(59)), nullptr);
  EXPECT_NE(post_->GetSession(b, "admin", minutes(60), t0 + minutes(118)), nullptr);  // used at 59
  EXPECT_EQ(post_->GetSession(b, "admin", minutes(60), t0 + minutes(179)), nullptr);
  // Once removed, it stays gone even with no idle limit.
  EXPECT_EQ(post_->GetSession(b, "admin", minutes(0), t0 + minutes(180)), nullptr);

  // Beyond the cap the least recently used goes; ids are never handed out twice.
  std::set<int32_t> ids;
  std::vector<int32_t> order;
  for (size_t i = 0; i < kMaxWebSessions; ++i) {
    int32_t id = post_->AddSession(session("u", "admin"), t0 + seconds(static_cast<int>(i)));
    EXPECT_TRUE(ids.insert(id).second);
    order.push_back(id);
  }
  // Touching the oldest session at two hours makes order[1] the least recently used, so the
  // session added beyond kMaxWebSessions evicts it.
  EXPECT_NE(post_->GetSession(order[0], "admin", minutes(0), t0 + hours(2)), nullptr);  // now the most recent
  int32_t extra = post_->AddSession(session("v", "admin"), t0 + hours(2));
  EXPECT_TRUE(ids.insert(extra).second);
  EXPECT_EQ(post_->SessionCount(), kMaxWebSessions);
  EXPECT_NE(post_->GetSession(order[0], "admin"), nullptr);
  EXPECT_EQ(post_->GetSession(order[1], "admin"), nullptr);
  // Ids stay unique over thousands of additions and evictions.
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(ids.insert(post_->AddSession(session("w", "admin"))).second);
}

TEST(CommandBusyFlag, NeverHeldByTwoAtOnce) {
  BusyFlag flag;
  std::atomic<int> inside{0}, maxInside{0}, wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        // BusyGuard takes the flag only when it is free; Owned tells the losing thread to skip.
        BusyGuard g(flag);
        if (!g.Owned()) continue;
        int n = ++inside;
        int m = maxInside.load();
        // Raises maxInside to the highest count seen inside, which must stay 1.
        while (n > m && !maxInside.compare_exchange_weak(m, n)) {
        }
        ++wins;
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_GT(wins.load(), 0);
  // Every guard released the flag when it went out of scope.
  EXPECT_FALSE(flag.IsSet());
}

TEST_F(CommandFrameTest, ConfigValuesAndAdministratorPick) {
  WriteIni("[Config]\r\nDefaultWait=2500\r\nCommandKey='\r\n[Users]\r\na=pa,21\r\nb=pb,5\r\nc=pc,30\r\nd=pd,2\r\n");
  // DefaultWait and CommandKey come from [Config]; without a DefaultWait key the wait is 4000.
  EXPECT_EQ(post_->DefaultWait(), 2500);
  EXPECT_EQ(post_->CommandKey(), "'");
  // PickAdministrator returns a name with its password: c for the first file, x for the second,
  // and the sample pair when there is no [Users] section.
  EXPECT_EQ(post_->PickAdministrator(), (std::pair<std::string, std::string>{"c", "pc"}));
  WriteIni("[Users]\r\nx=px,5\r\ny=py,20\r\n");
  EXPECT_EQ(post_->DefaultWait(), 4000);
  EXPECT_EQ(post_->PickAdministrator(), (std::pair<std::string, std::string>{"x", "px"}));
  WriteIni("[Config]\r\n");
  EXPECT_EQ(post_->PickAdministrator(), (std::pair<std::string, std::string>{"yourusername", "lemontreetop"}));
}

TEST_F(CommandFrameTest, StandardMessagesNeedTheirFileAndStayInTheFolder) {
  WriteIni("[Messages]\r\nwelcome=\r\nRules=\r\nabsent=\r\n../escape=\r\n");
  platform::WriteFileAtomic(dir_ + "/welcome.txt", "hi");
  platform::WriteFileAtomic(dir_ + "/Rules.txt", "be nice");
  platform::WriteFileAtomic(dir_ + "/../escape.txt", "x");
  // Only names whose .txt file exists are listed, sorted without case. '../escape' is refused even
  // though its file exists one folder up.
  EXPECT_EQ(post_->StandardMessages(), (std::vector<std::string>{"Rules", "welcome"}));
  EXPECT_THROW(post_->MessageFilePath("../escape"), std::runtime_error);
  // A message's file is its name plus .txt in the post's folder.
  EXPECT_EQ(post_->MessageFilePath("welcome"), dir_ + "/welcome.txt");
}

}  // namespace
}  // namespace rp
