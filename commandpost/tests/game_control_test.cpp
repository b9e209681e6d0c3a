// Game control on the recording desk: the action sequences and waits of console commands and
// chat, the addresses per game mode, player slots and the network library's state.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>

#include "commandpost/game_control.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/corewire_state_layout.h"

namespace rp {
namespace {

using Actions = std::vector<std::string>;

class GameControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::WriteFileAtomic(dir_ + "/commandpost.ini", "[Config]\r\nCommandKey=`\r\n[Users]\r\nadmin=x,21\r\n");
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
    control_ = std::make_unique<GameControl>(desk_, *post_, 100);
  }
  std::string LogText() {
    return platform::FileExists(post_->LogPath()) ? platform::ReadFileBytes(post_->LogPath()) : "";
  }
  // A player table of 17 slots with names in the given slots.
  void SetPlayers(pid_t pid, uint32_t table, const std::map<int, std::string>& names) {
    std::string bytes(kPlayerSlotCount * kPlayerNameBytes, '\0');
    for (const auto& [slot, name] : names) bytes.replace(static_cast<size_t>(slot) * kPlayerNameBytes, name.size(), name);
    desk_.SetMemory(pid, table, bytes);
  }

  std::string dir_;
  RecordingGameDesk desk_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<GameControl> control_;
};

// Expected shape at scale 100: type the console key with timings [20,150,20], wait 750, write the
// text into the console buffer, wait 100, type Enter, then wait 150.
TEST_F(GameControlTest, ConsoleCommandTypesTheKeyWritesTheBufferAndPressesEnter) {
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 100);
  // Mode 0 puts the buffer at 0xAB045C in process 100, the owner of the window. The true flag is
  // what makes the backtick from the ini get typed first.
  control_->ConsoleCommand("netdelay 0", 0, w, true);
  const std::string key = std::to_string(w);
  EXPECT_EQ(desk_.Actions(), (Actions{"type " + key + " ` [20,150,20]", "sleep 750", "write 100 0xab045c netdelay 0",
                                      "sleep 100", "type " + key + " \r [20,150,20]", "sleep 150"}));
  // The text is written with its terminating zero, so "netdelay 0" takes 11 bytes.
  EXPECT_EQ(desk_.Memory(100, 0xAB045C, 11), std::string("netdelay 0\0", 11));

  // Without the console key, and with every wait scaled.
  desk_.ClearActions();
  // With 50 in place of 100, every wait and key timing is halved: 750 becomes 375, 100 becomes 50,
  // 150 becomes 75, and [20,150,20] becomes [10,75,10]. With the flag false no key is typed, but
  // the opening wait still happens.
  GameControl quick(desk_, *post_, 50);
  quick.ConsoleCommand("quit", 0, w, false);
  EXPECT_EQ(desk_.Actions(), (Actions{"sleep 375", "write 100 0xab045c quit", "sleep 50",
                                      "type " + key + " \r [10,75,10]", "sleep 75"}));
}

// The console buffer and the player table move with the mode, and mode 1 has a second pair for a
// title that ends in the V1.00.37 build.
TEST_F(GameControlTest, AddressesFollowTheGameModeAndBuild37) {
  struct Case {
    int32_t mode;
    std::string title;
    uint32_t console, players;
  } cases[] = {
      {0, "Stormline 2", 0xAB045C, 0x515800},
      {1, "Stormline Ironveil", 0x11038DC, 0x633220},
      {1, "Stormline Ironveil,  V1.00.37", 0x10FB73C, 0x62A760},
      {2, "Stormline: Redknife", 0x1102CFC, 0x6314C0},
      {3, "Stormline, Duskrotor", 0x874CCC, 0xAD38C7C},
  };
  pid_t pid = 200;
  for (const auto& c : cases) {
    HWND w = desk_.AddWindow("KVGAMECLASS", c.title, ++pid);
    // The mode comes only from the window title. The first Ironveil case and its build 37 variant
    // both come out as mode 1.
    EXPECT_EQ(control_->GameModeOfWindow(w), c.mode) << c.title;
    desk_.ClearActions();
    control_->ConsoleCommand("x", c.mode, w, false);
    char expected[64];
    // Sleeps are filtered out, so the first recorded action must be the write to this mode's
    // console address.
    std::snprintf(expected, sizeof expected, "write %d 0x%x x", pid, c.console);
    EXPECT_EQ(desk_.ActionsWithoutSleeps()[0], expected) << c.title;
    SetPlayers(pid, c.players, {{1, "Hawk"}});
    // The lookup reads the table at the mode's own address, so "Hawk" is found in slot 1 only if
    // that address is right.
    EXPECT_EQ(control_->FindPlayerSlot("Hawk", c.mode, w), 1) << c.title;
  }
}

// Only windows of class KVGAMECLASS count. The title prefix is matched without regard to case,
// since "STORMLINE 2 server" is listed for mode 0, and results come in the order the windows were
// added.
TEST_F(GameControlTest, GameWindowsAreFoundByClassAndTitlePrefix) {
  HWND a = desk_.AddWindow("KVGAMECLASS", "STORMLINE 2 server", 1);
  desk_.AddWindow("OtherClass", "Stormline 2", 2);
  HWND odd = desk_.AddWindow("KVGAMECLASS", "Something else", 3);
  HWND iv = desk_.AddWindow("KVGAMECLASS", "Stormline Ironveil", 4);
  HWND b = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 5);
  EXPECT_EQ(control_->FindGameWindows(0), (std::vector<HWND>{a, b}));
  EXPECT_EQ(control_->FindGameWindows(1), (std::vector<HWND>{iv}));
  // Modes outside 0..3, here 4 and -1, list nothing.
  EXPECT_TRUE(control_->FindGameWindows(4).empty());
  EXPECT_TRUE(control_->FindGameWindows(-1).empty());
  // A window of the game class with no game's title counts as game 0 but is listed nowhere.
  EXPECT_EQ(control_->GameModeOfWindow(odd), 0);
  EXPECT_FALSE(control_->IsGameWindow(odd));
  EXPECT_EQ(control_->WindowOfProcess(4), iv);
  // Process 3 owns only a non-game window, so the result is 0 rather than that window.
  EXPECT_EQ(control_->WindowOfProcess(3), 0u);
  // The stored target wins while it is a game window; otherwise the first of the mode.
  EXPECT_EQ(control_->ResolveTarget(0, b), b);
  // The stored "odd" window exists but is no game window, and 0xDEAD does not exist at all. Both
  // fall back to a, the first mode-0 window.
  EXPECT_EQ(control_->ResolveTarget(0, odd), a);
  EXPECT_EQ(control_->ResolveTarget(0, 0xDEAD), a);
  // With no mode-3 window to fall back on, the result is 0.
  EXPECT_EQ(control_->ResolveTarget(3, 0), 0u);
}

TEST_F(GameControlTest, PlayerSlotsKeepTheGamesNumbers) {
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 7);
  SetPlayers(7, 0x515800, {{0, "Alpha"}, {3, "Bravo"}, {16, "Sixteen-Chars-Nm"}});
  // Slot indices are the game's own, so empty slots stay in the list as empty names rather than
  // being skipped.
  auto slots = control_->PlayerSlots(w, 0);
  ASSERT_EQ(slots.size(), 17u);
  EXPECT_EQ(slots[0], "Alpha");
  EXPECT_EQ(slots[3], "Bravo");
  EXPECT_EQ(slots[16], "Sixteen-Chars-Nm");
  EXPECT_EQ(control_->FindPlayerSlot("Bravo", 0, w), 3);
  // Name matching is case-sensitive.
  EXPECT_EQ(control_->FindPlayerSlot("bravo", 0, w), -1);
  // An unreadable table is an empty one, and says why in the log.
  desk_.FailReads(7, "OpenProcess");
  EXPECT_EQ(control_->FindPlayerSlot("Alpha", 0, w), -1);
  // The log line carries both the failing call's name and the system error text.
  EXPECT_NE(LogText().find("ERROR:MEMORYREAD(OpenProcess): Operation not permitted"), std::string::npos);
}

TEST_F(GameControlTest, ServerNameAndPlayerAddressComeFromTheNetworkLibraryState) {
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 9);
  // Until a network library state is registered for the process, the name is "Unknown" and every
  // address is empty.
  EXPECT_EQ(control_->ServerName(w), "Unknown");
  EXPECT_EQ(control_->PlayerAddress(w, 2), "");
  const uint64_t state = 0x7000000;
  const uint32_t table = 0x600000;
  corewire_layout::CorewireState s{};
  // The state block is built in this process and copied byte for byte into the fake memory at the
  // registered address, magic included.
  std::memcpy(s.magic, corewire_layout::kStateMagic, 8);
  s.connectionTable = table;
  s.session.maxPlayers = 17;
  std::strcpy(s.session.name, "Local zarn2 with a long name");
  desk_.SetCorewireState(9, state);
  desk_.SetMemory(9, state, std::string(reinterpret_cast<const char*>(&s), sizeof s));
  corewire_layout::TNetConnection c{};
  c.inUse = 1;
  // The address is stored in network byte order, so 0x7F000005 reads back as 127.0.0.5.
  c.address = htonl(0x7F000005);
  // Connections form an array of TNetConnection starting at connectionTable, so slot 2 sits at
  // table + 2 * sizeof c.
  desk_.SetMemory(9, table + 2 * sizeof c, std::string(reinterpret_cast<const char*>(&c), sizeof c));
  EXPECT_EQ(control_->ServerName(w), "Local zarn2 with a long name");
  EXPECT_EQ(control_->PlayerAddress(w, 2), "127.0.0.5");
  // With maxPlayers 17 the valid slots are 0..16, so 17 and -1 both give an empty string.
  EXPECT_EQ(control_->PlayerAddress(w, 17), "");
  EXPECT_EQ(control_->PlayerAddress(w, -1), "");
  desk_.SetModule(9, "linkwire.so", 0x5000);
  EXPECT_EQ(control_->NetworkLibraryBase(9), 0x5000u);
  // With both libraries loaded in process 9, the base reported is CoreWire.so's.
  desk_.SetModule(9, "CoreWire.so", 0x9000);
  EXPECT_EQ(control_->NetworkLibraryBase(9), 0x9000u);
}

TEST_F(GameControlTest, ChatToTeamWrapsAndLogsEachLine) {
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 11);
  std::vector<std::string> logged;
  // Team 1 maps to the console command talkblue.
  control_->ChatToTeam("hello blue team", 1, w, [&](const std::string& l) { logged.push_back(l); });
  EXPECT_EQ(logged, (std::vector<std::string>{"Message: hello blue team"}));
  const std::string k = std::to_string(w);
  // The team command is followed by 500 and 750 waits. The line itself is then written without
  // typing the console key again, and Enter sends it.
  EXPECT_EQ(desk_.Actions(),
            (Actions{"type " + k + " ` [20,150,20]", "sleep 750", "write 11 0xab045c talkblue", "sleep 100",
                     "type " + k + " \r [20,150,20]", "sleep 150", "sleep 500", "sleep 750",
                     "write 11 0xab045c hello blue team", "sleep 100", "type " + k + " \r [20,150,20]", "sleep 150"}));
  desk_.ClearActions();
  control_->ChatToTeam("x", 2, w, nullptr);
  // Index 1 skips the typed console key and lands on the team command. Team 2 maps to talkred.
  EXPECT_EQ(desk_.ActionsWithoutSleeps()[1], "write 11 0xab045c talkred");
  desk_.ClearActions();
  // A team number other than 1 or 2 falls back to plain talk. A null logger is accepted.
  control_->ChatToTeam("x", 7, w, nullptr);
  EXPECT_EQ(desk_.ActionsWithoutSleeps()[1], "write 11 0xab045c talk");
}

TEST_F(GameControlTest, ChatToAllUsesItsOwnWaitsAndNoLog) {
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 12);
  // The empty line between "one" and "two" is dropped, so exactly two lines are sent.
  control_->ChatToAll("one\r\n\r\ntwo", w);
  auto a = desk_.Actions();
  EXPECT_EQ(std::count(a.begin(), a.end(), "sleep 400"), 2);
  EXPECT_EQ(std::count(a.begin(), a.end(), "sleep 200"), 2);
  EXPECT_EQ(a.back(), "sleep 200");
  auto writes = desk_.ActionsWithoutSleeps();
  // Each line runs: key, write talk, Enter, write the line, Enter. That puts "one" at index 3 and
  // "two" at index 8 once sleeps are removed.
  EXPECT_EQ(writes[1], "write 12 0xab045c talk");
  EXPECT_EQ(writes[3], "write 12 0xab045c one");
  EXPECT_EQ(writes[8], "write 12 0xab045c two");
  EXPECT_EQ(LogText().find("Message:"), std::string::npos);
}

// Text is split on CR and LF, trimmed, and blank runs are collapsed; empty lines are dropped.
// Lines break at the last blank within 60 columns, or hard at 60 when there is no blank.
TEST(ChatWrap, LinesAreWrappedAtBlanksWithinSixtyColumns) {
  const std::string sixty(60, 'a');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"hello", {"hello"}},
      {"  padded  ", {"padded"}},
      {"   ", {}},
      {"", {}},
      {"first\r\nsecond\n\nthird", {"first", "second", "third"}},
      {sixty, {sixty}},
      {sixty + "b", {sixty, "b"}},
      {std::string(50, 'x') + " " + std::string(9, 'y'), {std::string(50, 'x') + " " + std::string(9, 'y')}},
      {std::string(50, 'x') + " " + std::string(10, 'y'), {std::string(50, 'x'), std::string(10, 'y')}},
      {"a  b", {"a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapChatText(c.text), c.lines) << c.text;
}

TEST_F(GameControlTest, ConsoleCommandsNeedAGameServerAndAWorkingWrite) {
  // No window, a window that is gone, and another program's window: nothing is typed anywhere.
  HWND other = desk_.AddWindow("Editor", "notes", 20);
  // The three windows cover: none at all, one that does not exist, and one of another class.
  for (HWND w : {HWND{0}, HWND{0xBEEF}, other}) {
    desk_.ClearActions();
    try {
      control_->ConsoleCommand("quit", 0, w, true);
      ADD_FAILURE() << "no failure for window " << w;
    } catch (const EGameControl& e) {
      EXPECT_STREQ(e.what(), msgNoGameServer);
    }
    EXPECT_TRUE(desk_.Actions().empty());
  }
  // A failed write is logged and no Enter follows.
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 21);
  // Writes to process 21 now fail as if the named call had failed.
  desk_.FailWrites(21, "WriteProcessMemory");
  desk_.ClearActions();
  EXPECT_THROW(control_->ConsoleCommand("quit", 0, w, true), EGameControl);
  // The console key was already typed when the write failed, so that is the only recorded action;
  // no Enter is typed.
  EXPECT_EQ(desk_.ActionsWithoutSleeps(), (Actions{"type " + std::to_string(w) + " ` [20,150,20]"}));
  EXPECT_NE(LogText().find("ERROR:MEMORYWRITE(WriteProcessMemory): Operation not permitted"), std::string::npos);
}

TEST_F(GameControlTest, ConsoleTextIsCutToTheBufferCapacity) {
  HWND w = desk_.AddWindow("KVGAMECLASS", "Stormline 2", 30);
  control_->ConsoleCommand(std::string(400, 'z'), 0, w, false);
  // 400 characters are cut to 255 plus a terminating zero, so the write fills exactly 256 bytes.
  EXPECT_EQ(desk_.Memory(30, 0xAB045C, 256), std::string(255, 'z') + '\0');
  // The byte just past the 256-byte buffer stays zero, so nothing spills beyond it.
  EXPECT_EQ(desk_.Memory(30, 0xAB045C + 256, 1), std::string(1, '\0'));
}

TEST_F(GameControlTest, TypeKeysWithoutAWindowUsesSendKeysNotation) {
  desk_.AddWindow("Anything", "front", 40);
  // Window 0 sends the keys as a single sendkeys action, with the carriage return spelled {enter}.
  control_->TypeKeys("MH\r", 0);
  EXPECT_EQ(desk_.Actions(), (Actions{"sendkeys MH{enter}"}));
}

}  // namespace
}  // namespace rp
