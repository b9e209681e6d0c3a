#include "testbed/gamesim/missions.h"

#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitPFFFormats.h"

namespace rp::testbed {

namespace {

// One mission header block; a disabled mission keeps its type bits in the second word.
std::string MissionBlock(size_t size, size_t wordAAt, size_t wordBAt, const std::string& title, uint32_t bits,
                         bool enabled) {
  std::string h(size, '\0');
  std::memcpy(h.data(), enabled ? "BMS" : "FwO", 3);
  std::memcpy(h.data() + kMissionTitleOffset, title.data(), std::min(title.size(), kMissionTextWidth - 1));
  std::memcpy(h.data() + kMissionSecondTextOffset, "Gamesim", 7);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + wordAAt), enabled ? bits << 16 : 0);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + wordBAt), enabled ? 0 : bits << 16);
  return h;
}

}  // namespace

std::string MakeMissions(int game, const std::string& installDir, const std::string& executableName) {
  const uint32_t recordSize = game == 0 ? kPFFOldRecordSize : 36;
  const TMissionBlockLayout layout = MissionBlockLayout(recordSize, game);
  auto block = [&](const std::string& title, uint32_t bits, bool enabled) {
    return MissionBlock(layout.BlockSize, layout.TypeWordAOffset, layout.TypeWordBOffset, title, bits, enabled);
  };
  struct Type {
    const char* file;
    const char* title;
    uint32_t bit;
  };
  const Type types[] = {{"coop_ridge.bms", "Ridge Patrol", 0x0100},  {"dm_canyon.bms", "Canyon Brawl", 0x0200},
                        {"tdm_docks.bms", "Dock Teams", 0x2000},     {"koth_hill.bms", "Hill Top", 0x0400},
                        {"tkoth_fort.bms", "Fort Hold", 0x4000},     {"ctf_bridge.bms", "Bridge Flags", 0x1000},
                        {"sd_depot.bms", "Depot Strike", 0x8000},    {"ad_pass.bms", "Mountain Pass", 0x0080},
                        {"fb_field.bms", "Field Ball", 0x0800}};
  std::vector<testing::ArchiveItem> items;
  std::vector<std::pair<std::string, std::string>> titles;
  for (const auto& t : types) items.push_back({t.file, block(t.title, t.bit, true)});
  // A second Death Match map that is switched off, and one whose briefing title has a line break.
  items.push_back({"dm_night.bms", block("Night Raid", 0x0200, false)});
  items.push_back({"dm_storm.bms", block("Storm file title", 0x0200 | 0x2000, true)});
  titles.push_back({"DM_STORM", "Desert\r\nStorm"});
  titles.push_back({"DM_CANYON", "Canyon Brawl"});
  items.insert(items.begin(), {BriefingEntryName(game), testing::BuildBriefing({{"TITLE", titles}})});
  std::string archive;
  if (game <= 1) {
    std::string base = executableName.substr(0, executableName.rfind('.'));
    archive = installDir + base + ".pff";
  } else {
    archive = installDir + (game == 2 ? "small.pff" : "localres.pff");
  }
  platform::WriteFileAtomic(archive, testing::BuildArchive(items, recordSize));
  platform::WriteFileAtomic(installDir + "loose.bms", block("Loose Arena", 0x0200, true));
  platform::WriteFileAtomic(installDir + "a_very_long_mission_name.bms", block("Long Named Arena", 0x0200, true));
  return archive;
}

}  // namespace rp::testbed
