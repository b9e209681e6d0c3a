#pragma once
// The skin check of Stormline 2: the watched player skin files, loose in the game folder and inside
// "zarn2.pff", against their expected sizes and sums.
#include <cstdint>
#include <string>
#include <vector>

namespace rp::linkwire {

struct TWatchedSkin {
  uint16_t id;            // 8001..8010
  std::string fileName;   // upper case
  int32_t expectedSize;   // -1: must not exist
  uint32_t expectedSum;
};

struct TSkinMismatch {
  uint16_t id = 0;
  std::string fileName;
  int32_t expectedSize = 0;
  int32_t foundSize = 0;
  uint32_t expectedSum = 0;
  uint32_t lastSum = 0;  // the most recently computed sum, 0 before any
  bool inArchive = false;
  bool sizeProblem = false;
};

// The ten watched files (names kept Base64-encoded in the table).
const std::vector<TWatchedSkin>& WatchedSkins();

// The 32-bit sum with wrap-around of the data as little-endian words, read in zero-padded pieces
// of 4096 bytes.
uint32_t SkinSum(const std::string& data);

// Both passes over a folder; raises when "zarn2.pff" is missing or unreadable (after the directory
// pass, whose findings are then in `found`).
void ScanSkins(const std::string& directory, const std::vector<TWatchedSkin>& table, std::vector<TSkinMismatch>& found);

// "skin/%d/%s/%u/%u/%u/%u/%s/%s"
std::string SkinLogLine(const TSkinMismatch& mismatch);

}  // namespace rp::linkwire
