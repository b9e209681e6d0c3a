/*
 * Helpers for the archive record layouts: reading and storing the 16-byte entry name, choosing the
 * mission block size and type-word offsets, naming the briefing entry per game mode, and reading
 * and writing little-endian words.
 */
#include "shared/unitPFFFormats.h"

#include <algorithm>
#include <cstring>

namespace rp {

std::string PFFEntryName(const TPFFEntry& entry) {
  // The scan stops at the end of the 16-byte field, so a 16-character name without a terminator is
  // read whole.
  size_t n = 0;
  while (n < sizeof(entry.Name) && entry.Name[n] != '\0') ++n;
  return std::string(entry.Name, n);
}

void SetPFFEntryName(TPFFEntry& entry, const std::string& name) {
  // Zeroing first pads shorter names with NULs; a name of 16 or more characters fills the field
  // and gets no terminator.
  std::memset(entry.Name, 0, sizeof(entry.Name));
  std::memcpy(entry.Name, name.data(), std::min(name.size(), sizeof(entry.Name)));
}

TMissionBlockLayout MissionBlockLayout(uint32_t recordSize, int gameMode) {
  // The 32-byte record size picks the old layout whatever the mode; with 36-byte records, mode 3
  // gives block 544 with words at 136 and 140, and mode 2 gives 120 and 124.
  if (recordSize == kPFFOldRecordSize) return {kMissionBlockOld, 120, 124};
  if (gameMode >= 3) return {kMissionBlockNew, 136, 140};
  return {kMissionBlockNew, 120, 124};
}

std::string BriefingEntryName(int gameMode) {
  switch (gameMode) {
    case 0: return "ZARN2BRIEF.BIN";
    case 1: return "ZARN3BRIEF.BIN";
    case 2:
    case 3: return "BRIEF.BIN";
    default: return "";
  }
}

uint32_t ReadLE32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLE32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace rp
