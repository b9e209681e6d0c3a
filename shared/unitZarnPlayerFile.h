#pragma once
// The games' player files: a fixed-size file of an 8-byte header, five player records and (in the
// later games) an 8-byte trailer, read and written whole. The three layouts are declared in
// unitZarn2PlayerFile, unitZarn3PlayerFile and unitZarn4PlayerFile; this unit reads, edits and
// writes any of them and keeps every byte it does not interpret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rp {

struct TPlayerItem {
  uint8_t code;
  const char* name;
};

// One drop-down of a player's kit: its label, where the code sits in the record, its items in order.
struct TPlayerSlot {
  const char* label;
  size_t offset;
  std::vector<TPlayerItem> items;
  int dropDownCount = 8;
};

struct TPlayerFileLayout {
  int format;             // 2, 3 or 4
  int32_t gameIndex;      // game row
  const char* gameTitle;  // in the size error
  size_t fileSize;
  size_t recordSize;
  size_t trailerSize;
  size_t messagesOffset;
  bool wideCodes;  // item codes are 16-bit values (format 2)
  int killsOffset = -1, deathsOffset = -1;
  std::vector<TPlayerSlot> kit;  // in the order the Weapons page shows them
};

inline constexpr size_t kPlayerHeaderSize = 8;
inline constexpr int kPlayerCount = 5;
inline constexpr size_t kPlayerNameOffset = 4;
inline constexpr size_t kPlayerNameSize = 16;  // 15 characters and the terminating zero
inline constexpr size_t kPlayerMessageSize = 40;
inline constexpr int kPlayerMessageCount = 10;
inline constexpr const char* kEmptyPlayer = "--EMPTY--";
inline constexpr const char* kNoPlayerEditor = "Player editor not available for this game type.";

// The layout of a game row (0, 1, 2), or null for any other row.
const TPlayerFileLayout* PlayerFileLayoutOf(int32_t gameIndex);

class TZarnPlayerFile {
 public:
  explicit TZarnPlayerFile(const TPlayerFileLayout& layout);

  // Reads the whole file; a missing, short or long file throws a text naming the file and the
  // fault ("... has N bytes; a Stormline 2 player file has 8848").
  void Load(const std::string& path);
  // Writes the whole buffer through a temporary file; a failed write leaves the old file.
  void Save(const std::string& path) const;
  // A fresh file as a game writes it: zeros and one player.
  void Reset(const std::string& firstPlayer);

  const TPlayerFileLayout& Layout() const { return layout_; }
  const std::string& Bytes() const { return bytes_; }

  // Names are trimmed; an empty one is a free slot.
  std::string Name(int player) const;
  void SetName(int player, const std::string& name);  // cleared to 16 zeros, then at most 15 copied
  // The player list's entries: the names, "--EMPTY--" for free slots.
  std::vector<std::string> ListEntries() const;

  int Code(int player, const TPlayerSlot& slot) const;
  void SetCode(int player, const TPlayerSlot& slot, int code);
  // The position of the record's code in the slot's items, -1 when it is none of them.
  int ItemIndex(int player, const TPlayerSlot& slot) const;

  std::string Message(int player, int index) const;
  void SetMessage(int player, int index, const std::string& text);  // cleared, then at most 39 copied

  // "%d / %d / %0.2f" in format 2 (the ratio 0 when there are no deaths); empty otherwise.
  std::string KillsDeathsRatio(int player) const;

  // Swaps two whole records.
  void Swap(int a, int b);

 private:
  size_t RecordStart(int player) const;
  std::string Text(size_t offset, size_t size) const;
  void PutText(size_t offset, size_t size, const std::string& text);
  uint16_t Word(size_t offset) const;

  const TPlayerFileLayout& layout_;
  std::string bytes_;
};

// The character picker's 240 cells: codes in ascending order from 1, skipping 0-31, 127, 129,
// 134, 135, 141, 143, 144, 157 and 174, starting again at 32 after 255.
inline constexpr int kFancyGridColumns = 24;
inline constexpr int kFancyGridRows = 10;
std::vector<uint8_t> FancyNameGridCodes();
// "ALT + 0169".
std::string FancyNameAltText(uint8_t code);
// Inserts one character at the caret, keeping the text within maxLength (0: no limit); the caret
// moves past it. False (nothing changed) when the text is full.
bool InsertAtCaret(std::string& text, size_t& caret, char ch, size_t maxLength);

}  // namespace rp
