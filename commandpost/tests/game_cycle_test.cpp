// Game-cycle automation on the recording desk with a hand-driven tick clock.
#include <gtest/gtest.h>

#include "commandpost/game_cycle.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// The monitor's clock is a lambda returning now_, so each test moves time by changing now_ in
// milliseconds.
class GameCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::WriteFileAtomic(dir_ + "/commandpost.ini", "[Config]\r\nCommandKey=`\r\n");
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
    control_ = std::make_unique<GameControl>(desk_, *post_, 100);
    monitor_ = std::make_unique<GameCycleMonitor>(*control_, [this] { return now_; });
  }
  void Config(const std::string& key, const std::string& value) {
    // Settings written after construction still take effect, as the tests below show, so the
    // monitor reads them when it acts rather than at construction.
    platform::IniFile(post_->IniPath()).WriteString("Config", key, value);
  }
  std::string LogText() {
    return platform::FileExists(post_->LogPath()) ? platform::ReadFileBytes(post_->LogPath()) : "";
  }
  // The console texts written, in order.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const auto& a : desk_.Actions())
      if (a.rfind("write ", 0) == 0) out.push_back(a);
    return out;
  }

  std::string dir_;
  uint32_t now_ = 1000;
  RecordingGameDesk desk_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<GameControl> control_;
  std::unique_ptr<GameCycleMonitor> monitor_;
};

TEST(GameCycleWait, BoundsOfTheConfiguredWait) {
  // Zero and negative waits stay 0. Anything from 1 to 89 is raised to 90, and larger values are
  // kept.
  const std::pair<int32_t, int32_t> cases[] = {{-5, 0}, {0, 0}, {1, 90}, {30, 90}, {89, 90}, {90, 90}, {120, 120}};
  for (const auto& [configured, seconds] : cases) EXPECT_EQ(GameCycleWaitSeconds(configured), seconds) << configured;
}

TEST_F(GameCycleTest, TwoCyclesWithinSixtySecondsLeaveOneEventTimedFromTheSecond) {
  Config("GameCycleWait", "30");
  monitor_->OnGameCycle(42);
  now_ += 59000;
  // A second broadcast from the same process within 60 s replaces the first. Its event is timed
  // from this arrival, 1000 + 59000 = 60000.
  monitor_->OnGameCycle(42);
  // A different process gets its own event even within the same minute.
  monitor_->OnGameCycle(43);
  auto pending = monitor_->Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].ProcessId, 42);
  EXPECT_EQ(pending[0].Arrived, 60000u);
  EXPECT_EQ(pending[0].Delay, 90000u);  // 30 s is raised to 90
  // A third broadcast a minute later is a new cycle of its own.
  now_ += 61000;
  monitor_->OnGameCycle(43);
  EXPECT_EQ(monitor_->Pending().size(), 3u);
}

TEST_F(GameCycleTest, TickCountWrapNeitherSplitsNorStallsEvents) {
  Config("GameCycleWait", "0");
  // This is 4096 ms before the 32-bit tick count wraps; 0x1000 is 4096 ms after it. The unsigned
  // difference is 8192 ms, which stays within 60 s, so the two merge.
  now_ = 0xFFFFF000u;
  monitor_->OnGameCycle(7);
  now_ = 0x00001000u;  // 8 s later, after the wrap
  monitor_->OnGameCycle(7);
  ASSERT_EQ(monitor_->Pending().size(), 1u);
  EXPECT_EQ(monitor_->Pending()[0].Arrived, 0x1000u);
  Config("GameCycleNetDelay", "1");
  desk_.AddWindow("KVGAMECLASS", "Stormline 2", 7);
  // With a wait of 0 the event is due at once. Net delay is on, so the timer sends "netdelay 0"
  // and clears the event.
  monitor_->OnTimer();
  EXPECT_TRUE(monitor_->Pending().empty());
  EXPECT_EQ(Writes(), (std::vector<std::string>{"write 7 0xab045c netdelay 0"}));
}

TEST_F(GameCycleTest, TimerRunsDueEventsFromTheLastToTheFirst) {
  Config("GameCycleWait", "100");
  Config("GameCycleNetDelay", "1");
  desk_.AddWindow("KVGAMECLASS", "Stormline 2", 1);
  desk_.AddWindow("KVGAMECLASS", "Stormline 2", 2);
  monitor_->OnGameCycle(1);
  monitor_->OnGameCycle(2);
  // Both events are due 100000 ms after arrival, so 99999 ms later neither runs.
  now_ += 99999;
  monitor_->OnTimer();
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(monitor_->Pending().size(), 2u);
  now_ += 1;
  monitor_->OnTimer();
  // Events run from the last one added back to the first, so process 2 is served before process 1.
  EXPECT_EQ(Writes(), (std::vector<std::string>{"write 2 0xab045c netdelay 0", "write 1 0xab045c netdelay 0"}));
  EXPECT_TRUE(monitor_->Pending().empty());
}

TEST_F(GameCycleTest, CycleActionSendsNetDelayAndTheMessageOrSaysWhyNot) {
  desk_.AddWindow("KVGAMECLASS", "Stormline 2", 5);
  // Nothing configured: nothing happens, not even a wait for the busy flag.
  post_->Busy().TryAcquire();
  monitor_->RunCycleAction(5);
  EXPECT_TRUE(desk_.Actions().empty());
  post_->Busy().Release();

  Config("GameCycleMessage", "Rules");
  // GameCycleMessage names a .txt file in the post's directory. Each of its lines goes out as a
  // separate talk plus text, after the net delay command.
  platform::WriteFileAtomic(dir_ + "/Rules.txt", "Welcome.\r\nNo camping.");
  Config("GameCycleNetDelay", "1");
  monitor_->RunCycleAction(5);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"write 5 0xab045c netdelay 0", "write 5 0xab045c talk",
                                                "write 5 0xab045c Welcome.", "write 5 0xab045c talk",
                                                "write 5 0xab045c No camping."}));
  // The busy flag is released once the action finishes.
  EXPECT_FALSE(post_->Busy().IsSet());

  desk_.ClearActions();
  platform::WriteFileAtomic(dir_ + "/Rules.txt", "");
  Config("GameCycleNetDelay", "0");
  monitor_->RunCycleAction(5);
  // An empty message file sends the fixed text "Empty cycle message file" instead.
  EXPECT_EQ(Writes().back(), "write 5 0xab045c Empty cycle message file");

  // The game has gone: one log line, and the flag is free again.
  desk_.ClearActions();
  // No window belongs to process 99.
  monitor_->RunCycleAction(99);
  EXPECT_TRUE(desk_.Actions().empty());
  EXPECT_NE(LogText().find("Unable to locate game server to display cycle game message."), std::string::npos);
  EXPECT_FALSE(post_->Busy().IsSet());
}

TEST_F(GameCycleTest, ListenerTurnsBroadcastsWithFirstWordOneIntoCycles) {
  platform::Desktop desktop;
  std::vector<pid_t> cycles;
  // The listener owns a hidden window titled "OPX", so other programs can find it by title.
  GameCycleListener listener(desktop, [&](pid_t pid) { cycles.push_back(pid); });
  auto info = desktop.GetWindowInfo(listener.Window());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->title, "OPX");
  EXPECT_FALSE(info->visible);
  EXPECT_EQ(desktop.FindWindow("", "OPX"), listener.Window());
  platform::Message m;
  m.message = listener.MessageId();
  m.wParam = 1;
  m.lParam = 4321;
  // Only the listener's own message id with wParam 1 is handled, and lParam is passed on as the
  // process id. Any other wParam or message id returns false and reports nothing.
  EXPECT_TRUE(listener.Handle(m));
  m.wParam = 2;
  EXPECT_FALSE(listener.Handle(m));
  m.wParam = 1;
  m.message = listener.MessageId() + 1;
  EXPECT_FALSE(listener.Handle(m));
  EXPECT_EQ(cycles, (std::vector<pid_t>{4321}));
}

}  // namespace
}  // namespace rp
