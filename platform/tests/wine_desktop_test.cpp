// The Wine desktop backend against the Windows stand-in game running under Wine: its window on the
// desktop, its process memory, keys posted to it and typed from the X side, broadcasts out of Wine,
// and closing it. One game for the whole program (its cases run in order on the same game).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_memory.h"
#include "platform/sendkeys.h"
#include "platform/testing/test_support.h"
#include "platform/testing/wine_world.h"
#include "platform/wine_desktop.h"

using namespace rp::platform;
using rp::testing::WineWorld;
namespace fs = std::filesystem;

static WineWorld* const kWorld = WineWorld::Register();

namespace {

constexpr uint64_t kConsoleBuffer = 0xAB045C;  // Stormline 2
constexpr uint64_t kPlayerTable = 0x515800;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The game's log once it holds `needle` (at most 20 s: a loaded machine runs Wine slowly).
std::string AwaitLog(const std::string& path, const std::string& needle) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text = ReadAll(path);
    if (text.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

class WineDesktopTest : public ::testing::Test {
 protected:
  // The game runs for the whole program, started by the first case that needs it.
  static void SetUpTestSuite() {
    if (!kWorld->Problem().empty()) return;
    dir_ = new std::string(rp::testing::ScratchDir("stormline2"));
    fs::copy_file(WineWorld::WindowsFile("gamesim.exe"), *dir_ + "/zarn2.exe");
    fs::copy_file(WineWorld::WindowsFile("gamesim_game.dll"), *dir_ + "/gamesim_game.dll");
    game_ = new Process(Process::Start({*dir_ + "/zarn2.exe", "/S", "--query-port", "0", "--bots", "Hawk,Red Fox",
                                        "--cycle-broadcast", "1"},
                                       *dir_));
    idle_ = game_->WaitForInputIdle(120000);
  }
  static void TearDownTestSuite() {
    if (game_ && game_->Running()) game_->Terminate(1);
    delete game_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_EQ(kWorld->Problem(), "");
    ASSERT_EQ(idle_, WaitResult::Ready) << "the game under Wine did not show its window; log:\n" << ReadAll(Log());
    for (const auto& w : desk_.EnumWindows())
      if (w.pid == game_->Id() && w.className == "KVGAMECLASS") window_ = w.handle;
    ASSERT_NE(window_, 0u) << Windows();
  }
  std::string Windows() {
    std::string text;
    for (const auto& w : desk_.EnumWindows())
      text += std::to_string(w.handle) + " pid " + std::to_string(w.pid) + " " + w.className + " \"" + w.title + "\"\n";
    return text + "game pid " + std::to_string(game_->Id()) + "\n";
  }
  static std::string Log() { return *dir_ + "/gamesim.log"; }

  static std::string* dir_;
  static Process* game_;
  static WaitResult idle_;
  Desktop desk_;
  HWND window_ = 0;
};

std::string* WineDesktopTest::dir_ = nullptr;
Process* WineDesktopTest::game_ = nullptr;
WaitResult WineDesktopTest::idle_ = WaitResult::Failed;

TEST_F(WineDesktopTest, TheGameWindowIsOnTheDesktopWithItsLinuxProcess) {
  auto info = desk_.GetWindowInfo(window_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Stormline 2");
  EXPECT_EQ(info->pid, game_->Id()) << "the Linux pid of the program under Wine";
  EXPECT_EQ(info->threadId, game_->MainThreadId());
  EXPECT_TRUE(info->visible);
  EXPECT_EQ(window_ % 2, 0u) << "Win32 handles are even, ours odd";
  EXPECT_EQ(desk_.FindWindow("kvgameclass", "STORMLINE 2"), window_);
  EXPECT_TRUE(IsWineProcess(game_->Id()));
  EXPECT_FALSE(IsWineProcess(::getpid()));

  // The backend's own helper is not among the windows.
  for (const auto& w : desk_.EnumWindows()) EXPECT_NE(w.className, "RallypointWineHelper");
}

TEST_F(WineDesktopTest, ModulesByTheirWindowsNamesAndTheGameMemory) {
  ProcessMemory memory(game_->Id());
  EXPECT_EQ(memory.ModuleBase("ZARN2.EXE"), 0x400000u);
  EXPECT_NE(memory.ModuleBase("gamesim_game.dll"), 0u);
  std::string table = memory.ReadBytes(kPlayerTable, 32);
  EXPECT_EQ(std::string(table.c_str()), "Hawk");
  EXPECT_EQ(std::string(table.c_str() + 16), "Red Fox");
}

TEST_F(WineDesktopTest, KeysPostedToTheWindowAndTheConsoleBuffer) {
  // The console key and a command, posted as key messages (Shift included) through the helper.
  ASSERT_TRUE(TypeText(desk_, window_, "`NetDelay 0", TypingDelays{0, 0, 0}));
  ProcessMemory memory(game_->Id());
  std::string typed;
  for (int i = 0; i < 500 && typed != "NetDelay 0"; ++i) {
    typed = memory.ReadBytes(kConsoleBuffer, 16).c_str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(typed, "NetDelay 0");
  ASSERT_TRUE(TypeText(desk_, window_, "\r", TypingDelays{0, 0, 0}));
  EXPECT_NE(AwaitLog(Log(), "COMMAND NetDelay 0").find("COMMAND NetDelay 0"), std::string::npos) << ReadAll(Log());

  // A command written into the console buffer, then Enter: as the command server does it.
  ASSERT_TRUE(TypeText(desk_, window_, "`", TypingDelays{0, 0, 0}));
  AwaitLog(Log(), "Console opened\n");
  memory.Write(kConsoleBuffer, "puntlog\0", 8);
  ASSERT_TRUE(TypeText(desk_, window_, "\r", TypingDelays{0, 0, 0}));
  EXPECT_NE(AwaitLog(Log(), "COMMAND puntlog").find("COMMAND puntlog"), std::string::npos) << ReadAll(Log());
}

TEST_F(WineDesktopTest, ForegroundFromTheXSideAndSendKeysThroughTheKeyboard) {
  ASSERT_TRUE(desk_.ShowWindow(window_, ShowCommand::Minimize));
  for (int i = 0; i < 250 && !desk_.IsIconic(window_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(desk_.IsIconic(window_));
  ASSERT_TRUE(desk_.ShowWindow(window_, ShowCommand::Restore));
  for (int i = 0; i < 250 && desk_.IsIconic(window_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(desk_.IsIconic(window_));

  ASSERT_TRUE(desk_.SetForegroundWindow(window_));
  for (int i = 0; i < 250 && desk_.GetForegroundWindow() != window_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(desk_.GetForegroundWindow(), window_);
  SendKeys(desk_, "`talk~Hello +world{!}~", 10);
  EXPECT_NE(AwaitLog(Log(), "CHAT all: Hello World!").find("CHAT all: Hello World!"), std::string::npos)
      << ReadAll(Log());
}

TEST_F(WineDesktopTest, TheGameCycleBroadcastReachesTheDesktopWithTheLinuxPid) {
  uint32_t id = desk_.RegisterWindowMessage("Vantrel_Zarn23_Message");
  ASSERT_TRUE(TypeText(desk_, window_, "`resetgames\r", TypingDelays{0, 0, 0}));
  std::optional<Message> got;
  for (int i = 0; i < 40 && !got; ++i) {
    auto m = desk_.WaitMessage(500);
    if (m && m->message == id) got = m;
  }
  ASSERT_TRUE(got) << ReadAll(Log());
  EXPECT_EQ(got->hwnd, kHwndBroadcast);
  EXPECT_EQ(got->wParam, 1u);
  EXPECT_EQ(got->lParam, game_->Id());
}

TEST_F(WineDesktopTest, ZClosingTheWindowEndsTheGame) {
  ASSERT_TRUE(desk_.PostMessage(window_, WM_CLOSE, 0, 0));
  EXPECT_EQ(game_->Wait(30000), WaitResult::Ready);
  EXPECT_EQ(game_->ExitCode(), 0u);
  EXPECT_NE(ReadAll(Log()).find("EXIT"), std::string::npos);
  EXPECT_FALSE(desk_.IsWindow(window_));
}

}  // namespace
