// The readers on memory laid out as the games and corewire keep it, mapped at the games' fixed
// addresses inside the test process, and on addresses that are not mapped.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "linkwire/state_readers.h"
#include "platform/registry.h"
#include "shared/corewire_state_layout.h"

namespace rp::linkwire {
namespace {

using corewire_layout::CorewireState;
using corewire_layout::TBrowseEntry;
using corewire_layout::TNetPlayerSlot;

// Maps the pages around `address` (fails the test when they are taken).
char* MapAt(uint64_t address, size_t size) {
  const uint64_t page = address & ~uint64_t(4095);
  const size_t length = ((address + size + 4095) & ~uint64_t(4095)) - page;
  void* p = mmap(reinterpret_cast<void*>(page), length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(p, reinterpret_cast<void*>(page));
  return reinterpret_cast<char*>(address);
}

class ReadersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Stormline 2's server fields and player table.
    MapAt(0x67CC00, 0x400);
    MapAt(0x4F48E8, 0x40);
    MapAt(0xC720E0, 64 * 276);
  }
  TOwnProcessMemory memory;
};

TEST_F(ReadersTest, Zarn2FieldsAndPlayersFromTheGamesAddresses) {
  std::strcpy(reinterpret_cast<char*>(0x67CC00), "My Game=1");
  std::strcpy(reinterpret_cast<char*>(0x4F48E8), "  10.0.0.5  ");
  std::strcpy(reinterpret_cast<char*>(0x4F4908), "3568 more");
  *reinterpret_cast<uint8_t*>(0x67CD48) = 5;
  char* slot3 = reinterpret_cast<char*>(0xC720E0 + 3 * 276);
  *reinterpret_cast<uint32_t*>(slot3 + 8) = 0x10003;
  std::strcpy(slot3 + 84, "Red Fox");
  *reinterpret_cast<uint16_t*>(slot3 + 104) = 2;
  *reinterpret_cast<uint16_t*>(slot3 + 124) = 11;
  char* slot4 = reinterpret_cast<char*>(0xC720E0 + 4 * 276);  // a name but not occupied
  std::strcpy(slot4 + 84, "Ghost");

  TGameReaders readers(kModeZarn2, memory);
  EXPECT_FALSE(readers.AlternateBuild());  // 0xA67A24 is not mapped: the standard build
  EXPECT_EQ(readers.GameServerName(), "My+Game&#061;1");
  EXPECT_EQ(readers.GameServerAddress(), "10.0.0.5");
  EXPECT_EQ(readers.GameServerSecondText(), "3568");
  EXPECT_EQ(readers.GameType(), 5);
  const auto players = readers.GamePlayers([](int, const std::string&) {});
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].slot, 3);
  EXPECT_EQ(players[0].number, 11);
  EXPECT_EQ(players[0].team, 2);
  EXPECT_EQ(players[0].name, "Red Fox");
}

TEST_F(ReadersTest, UnmappedGameAddressesReadEmptyAndTheGameTypeReads255) {
  TGameReaders redknife(kModeRedknife, memory);  // none of Redknife's addresses are mapped here
  EXPECT_EQ(redknife.GameServerName(), "");
  EXPECT_EQ(redknife.GameServerAddress(), "");
  EXPECT_EQ(redknife.GameType(), 255);
  EXPECT_TRUE(redknife.GamePlayers([](int, const std::string&) {}).empty());
  TGameReaders other(7, memory);
  EXPECT_EQ(other.GameServerName(), "");
}

TEST_F(ReadersTest, CorewireReadersAndTheirSwitchOff) {
  // The published block, with tables below 4 GiB as corewire keeps them.
  constexpr size_t kMapped = sizeof(CorewireState) + 4096 * 4;
  auto* state = static_cast<CorewireState*>(
      mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  ASSERT_NE(state, MAP_FAILED);
  auto* slots = reinterpret_cast<TNetPlayerSlot*>(reinterpret_cast<char*>(state) + sizeof(CorewireState));
  auto* browse = reinterpret_cast<TBrowseEntry*>(reinterpret_cast<char*>(state) + sizeof(CorewireState) + 8192);
  state->socket = 17;
  state->session.maxPlayers = 3;
  std::strcpy(state->session.name, "Session A");
  state->playerSlotTable = uint32_t(reinterpret_cast<uintptr_t>(slots));
  std::strcpy(reinterpret_cast<char*>(slots[1].record.data), "Hawk");
  std::strcpy(slots[1].record.identity, "0100007f:d431");
  slots[1].playerId = 0x10001;
  const uint8_t joined[4] = {10, 1, 2, 3};
  std::memcpy(&state->joinedHostAddress, joined, 4);
  state->browseList = uint32_t(reinterpret_cast<uintptr_t>(browse));
  std::strcpy(browse[0].session.name, "Browse Name");

  TGameReaders readers(kModeZarn2, memory);
  EXPECT_EQ(readers.CorewireSocket(), -1);  // no block yet
  readers.SetCorewireState(reinterpret_cast<uint64_t>(state));
  EXPECT_EQ(readers.CorewireSocket(), 17);
  EXPECT_EQ(readers.CorewireSessionName(), "Session A");
  EXPECT_EQ(readers.CorewireJoinedAddressText(), "10.1.2.3");
  EXPECT_EQ(readers.CorewireJoinedShort(), 266);
  EXPECT_EQ(readers.CorewireBrowseName(), "Browse Name");
  const auto list = readers.CorewirePlayerList([](int, const std::string&) {});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].slot, 1);
  EXPECT_EQ(list[0].name, "Hawk");

  // A browse list that faults switches that reader off for good.
  state->browseList = 0x1000;  // never mapped
  EXPECT_EQ(readers.CorewireBrowseName(), "");
  state->browseList = uint32_t(reinterpret_cast<uintptr_t>(browse));
  EXPECT_EQ(readers.CorewireBrowseName(), "");
  // The socket reader stays on after a fault.
  readers.SetCorewireState(0x2000);
  EXPECT_EQ(readers.CorewireSocket(), -1);
  readers.SetCorewireState(reinterpret_cast<uint64_t>(state));
  EXPECT_EQ(readers.CorewireSocket(), 17);
  munmap(state, kMapped);
}

TEST(MachineId, StoredPerUserAndShownPlusOne) {
  ForgetMachineId();
  platform::Registry registry(platform::Hive::CurrentUser);
  ASSERT_TRUE(registry.OpenKey("Software\\Microsoft\\Internet Explorer\\Main", true));
  registry.WriteBinary("ZSmartKey", std::string("\x00\x01\xFF\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0\xD0", 16));
  EXPECT_EQ(MachineIdText(), "010200112131415161718191A1B1C1D1");
  ForgetMachineId();
  registry.WriteBinary("ZSmartKey", "short");
  const std::string fresh = MachineIdText();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(registry.ReadBinary("ZSmartKey").size(), 16u);
  ForgetMachineId();
  EXPECT_EQ(MachineIdText(), fresh);
}

}  // namespace
}  // namespace rp::linkwire
