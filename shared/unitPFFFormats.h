#pragma once
// Record layouts of the games' PFF archives and of the mission header fields the archive module
// touches. All integers are 32-bit little-endian; the structs are packed so they can be read and
// written as they lie in the file.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rp {

static_assert(std::endian::native == std::endian::little,
              "the record layouts are read as they lie in the file");

#pragma pack(push, 1)
// Archive header at file offset 0.
struct TPFFHeader {
  uint32_t Reserved0;
  uint32_t Reserved4;
  int32_t EntryCount;       // 0 or less: no entries
  uint32_t RecordSize;      // 32 (oldest game) or 36
  uint32_t DirectoryOffset; // absolute
};

// One directory record, always handled in a 36-byte buffer; with 32-byte records the last word
// stays 0.
struct TPFFEntry {
  uint32_t Reserved0;
  uint32_t Offset;  // absolute; 0 marks a loose file beside the archive
  uint32_t Size;
  uint32_t Reserved12;
  char Name[16];    // NUL-padded; a 16-character name has no terminator
  uint32_t Extra;   // present in 36-byte records only
};
#pragma pack(pop)

static_assert(sizeof(TPFFHeader) == 20);
static_assert(sizeof(TPFFEntry) == 36);

constexpr uint32_t kPFFMaxRecordSize = sizeof(TPFFEntry);
constexpr uint32_t kPFFOldRecordSize = 32;

// The entry's name: the 16-byte field up to its first NUL.
std::string PFFEntryName(const TPFFEntry& entry);
// Stores a name into the 16-byte field, NUL-padded and cut at 16 characters.
void SetPFFEntryName(TPFFEntry& entry, const std::string& name);

// Mission header block as far as the archive module reads and writes it.
constexpr size_t kMissionBlockOld = 520;   // archives with 32-byte records
constexpr size_t kMissionBlockNew = 544;   // all later archives
constexpr size_t kMissionMagicOffset = 0;
constexpr size_t kMissionTitleOffset = 4;
constexpr size_t kMissionSecondTextOffset = 36;
constexpr size_t kMissionTextWidth = 32;

struct TMissionBlockLayout {
  size_t BlockSize;
  size_t TypeWordAOffset;
  size_t TypeWordBOffset;
};

// The block size and type-word places for an archive's record size and the caller's game mode.
TMissionBlockLayout MissionBlockLayout(uint32_t recordSize, int gameMode);

// Name of the briefing text entry per game mode; empty for modes without one.
std::string BriefingEntryName(int gameMode);

// Little-endian helpers for byte buffers.
uint32_t ReadLE32(const unsigned char* p);
void WriteLE32(unsigned char* p, uint32_t value);

}  // namespace rp
