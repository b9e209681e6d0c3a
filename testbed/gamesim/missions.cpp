#include "testbed/gamesim/missions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitPFFFormats.h"

namespace rp::testbed {

namespace {

// One mission: a whole header of the game's layout (Stormline 2: sky and clouds pictures; Ironveil
// and Redknife: an environment file; Duskrotor: the 552-byte layout) with the title, the weather
// letters and a description; a disabled mission keeps its type bits in the second word.
std::string MissionBlock(int game, size_t size, size_t wordAAt, size_t wordBAt, const std::string& title, uint32_t bits,
                         bool enabled, const std::string& letters) {
  std::string h(game == 3 ? std::max<size_t>(size, 552) : size, '\0');
  auto put = [&](size_t at, const std::string& text) { std::memcpy(h.data() + at, text.data(), text.size()); };
  put(0, enabled ? "BMS" : "FwO");
  std::memcpy(h.data() + kMissionTitleOffset, title.data(), std::min(title.size(), kMissionTextWidth - 1));
  put(kMissionSecondTextOffset, "Gamesim");
  put(68, letters);
  if (game == 0) {
    put(184, "clouds01.pcx");
    put(200, "skygrd01.tga");
  } else if (game <= 2) {
    put(224, "day1.env");
  }
  put(game == 0 ? 264 : game <= 2 ? 288 : 296, "A gamesim mission.");
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + wordAAt), enabled ? bits << 16 : 0);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + wordBAt), enabled ? 0 : bits << 16);
  return h;
}

}  // namespace

std::string MakeMissions(int game, const std::string& installDir, const std::string& executableName) {
  const uint32_t recordSize = game == 0 ? kPFFOldRecordSize : 36;
  const TMissionBlockLayout layout = MissionBlockLayout(recordSize, game);
  auto block = [&](const std::string& title, uint32_t bits, bool enabled, const std::string& letters = "G") {
    return MissionBlock(game, layout.BlockSize, layout.TypeWordAOffset, layout.TypeWordBOffset, title, bits, enabled,
                        letters);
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
  // The bridge may have snow ("S" in its weather letters).
  for (const auto& t : types) items.push_back({t.file, block(t.title, t.bit, true, t.bit == 0x1000 ? "GS" : "G")});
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
