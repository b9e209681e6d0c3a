/*
 * Reads, edits and writes a game's fixed-size player file, held whole as a byte string. A
 * TPlayerFileLayout, chosen by game index, gives the file size, record size, text offsets and item
 * slots. Every per-player access goes through RecordStart, which checks the player number and
 * finds the record. Text fields are NUL-padded and edited in place, so the byte string never
 * changes length. Small helpers build the fancy-name character grid and insert a character at a
 * caret.
 */
#include "shared/unitZarnPlayerFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/file_io.h"
#include "platform/text.h"
#include "shared/unitZarn2PlayerFile.h"
#include "shared/unitZarn3PlayerFile.h"
#include "shared/unitZarn4PlayerFile.h"

namespace rp {

// Games 0, 1 and 2 have layouts; any other index gives null, which callers must check.
const TPlayerFileLayout* PlayerFileLayoutOf(int32_t gameIndex) {
  switch (gameIndex) {
    case 0: return &Zarn2PlayerFileLayout();
    case 1: return &Zarn3PlayerFileLayout();
    case 2: return &Zarn4PlayerFileLayout();
    default: return nullptr;
  }
}

// A new file is all zeros at the layout's size until Load or Reset.
TZarnPlayerFile::TZarnPlayerFile(const TPlayerFileLayout& layout) : layout_(layout), bytes_(layout.fileSize, '\0') {}

// The whole file is read, and bytes_ is replaced only once the size matches exactly, so a failed
// load keeps the previous content. A 8847-byte file for Stormline 2 throws.
void TZarnPlayerFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to read the player file " + path + ": " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Unable to read the player file " + path + ": " + std::strerror(errno));
  if (data.size() != layout_.fileSize)
    throw std::runtime_error(path + " has " + std::to_string(data.size()) + " bytes; a " + layout_.gameTitle +
                             " player file has " + std::to_string(layout_.fileSize));
  bytes_ = std::move(data);
}

void TZarnPlayerFile::Save(const std::string& path) const { platform::WriteFileAtomic(path, bytes_); }

void TZarnPlayerFile::Reset(const std::string& firstPlayer) {
  // Every record is blanked, then player 0 is named.
  bytes_.assign(layout_.fileSize, '\0');
  SetName(0, firstPlayer);
}

// Throws outside 0..kPlayerCount-1. Player 2 starts at kPlayerHeaderSize + 2 × recordSize, which
// is kPlayerHeaderSize + 3536 for Stormline 2.
size_t TZarnPlayerFile::RecordStart(int player) const {
  if (player < 0 || player >= kPlayerCount) throw std::out_of_range("player " + std::to_string(player));
  return kPlayerHeaderSize + static_cast<size_t>(player) * layout_.recordSize;
}

// The field is cut at its first NUL; a field with none returns all size bytes.
std::string TZarnPlayerFile::Text(size_t offset, size_t size) const {
  std::string s = bytes_.substr(offset, size);
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// The whole field is cleared, then at most size-1 bytes are copied, so a NUL always ends the field
// and longer text is cut; with size 16, a 20-character name keeps its first 15. The replaced count
// equals the copied count, so bytes_ keeps its length.
void TZarnPlayerFile::PutText(size_t offset, size_t size, const std::string& text) {
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), size, '\0');
  bytes_.replace(offset, std::min(text.size(), size - 1), text, 0, size - 1);
}

// Little-endian 16-bit value.
uint16_t TZarnPlayerFile::Word(size_t offset) const {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes_[offset]) | (static_cast<uint8_t>(bytes_[offset + 1]) << 8));
}

std::string TZarnPlayerFile::Name(int player) const {
  return platform::Trim(Text(RecordStart(player) + kPlayerNameOffset, kPlayerNameSize));
}

void TZarnPlayerFile::SetName(int player, const std::string& name) {
  PutText(RecordStart(player) + kPlayerNameOffset, kPlayerNameSize, name);
}

// Always kPlayerCount entries; a blank name shows as kEmptyPlayer so every record stays listed.
std::vector<std::string> TZarnPlayerFile::ListEntries() const {
  std::vector<std::string> out;
  for (int i = 0; i < kPlayerCount; ++i) {
    std::string n = Name(i);
    out.push_back(n.empty() ? kEmptyPlayer : n);
  }
  return out;
}

int TZarnPlayerFile::Code(int player, const TPlayerSlot& slot) const {
  size_t at = RecordStart(player) + slot.offset;
  // Two bytes when the layout has wide codes, otherwise one.
  return layout_.wideCodes ? Word(at) : static_cast<uint8_t>(bytes_[at]);
}

void TZarnPlayerFile::SetCode(int player, const TPlayerSlot& slot, int code) {
  size_t at = RecordStart(player) + slot.offset;
  // In a narrow layout only the low byte is stored, so 300 is saved as 44.
  bytes_[at] = static_cast<char>(code & 0xFF);
  if (layout_.wideCodes) bytes_[at + 1] = static_cast<char>((code >> 8) & 0xFF);
}

// The first item with that code, by position in the slot's list; -1 when the stored code is not
// listed.
int TZarnPlayerFile::ItemIndex(int player, const TPlayerSlot& slot) const {
  int code = Code(player, slot);
  for (size_t i = 0; i < slot.items.size(); ++i)
    if (slot.items[i].code == code) return static_cast<int>(i);
  return -1;
}

std::string TZarnPlayerFile::Message(int player, int index) const {
  // Messages sit back to back at kPlayerMessageSize apart from the layout's message offset; an
  // index outside the count throws.
  if (index < 0 || index >= kPlayerMessageCount) throw std::out_of_range("message " + std::to_string(index));
  return Text(RecordStart(player) + layout_.messagesOffset + static_cast<size_t>(index) * kPlayerMessageSize,
              kPlayerMessageSize);
}

void TZarnPlayerFile::SetMessage(int player, int index, const std::string& text) {
  if (index < 0 || index >= kPlayerMessageCount) throw std::out_of_range("message " + std::to_string(index));
  PutText(RecordStart(player) + layout_.messagesOffset + static_cast<size_t>(index) * kPlayerMessageSize,
          kPlayerMessageSize, text);
}

std::string TZarnPlayerFile::KillsDeathsRatio(int player) const {
  // A layout without kill and death fields gives an empty string.
  if (layout_.killsOffset < 0) return "";
  size_t r = RecordStart(player);
  int kills = Word(r + static_cast<size_t>(layout_.killsOffset));
  int deaths = Word(r + static_cast<size_t>(layout_.deathsOffset));
  // Zero deaths gives a ratio of 0.00 rather than a division by zero; 10 kills and 4 deaths give
  // "10 / 4 / 2.50".
  float ratio = deaths == 0 ? 0.0f : static_cast<float>(kills) / static_cast<float>(deaths);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d / %d / %0.2f", kills, deaths, static_cast<double>(ratio));
  return buf;
}

void TZarnPlayerFile::Swap(int a, int b) {
  // Both indices are checked before the a == b shortcut, so a bad index throws even when the two
  // are equal. The copy in tmp is needed because the first replace overwrites record a.
  size_t ra = RecordStart(a), rb = RecordStart(b);
  if (a == b) return;
  std::string tmp = bytes_.substr(ra, layout_.recordSize);
  bytes_.replace(ra, layout_.recordSize, bytes_, rb, layout_.recordSize);
  bytes_.replace(rb, layout_.recordSize, tmp);
}

// Codes below 32 never come up. Counting from 32 to 255 without the nine excluded values gives 215
// codes, and after 255 the count starts again at 32, so a grid with more cells than that repeats
// codes.
std::vector<uint8_t> FancyNameGridCodes() {
  auto excluded = [](int c) {
    return c < 32 || c == 127 || c == 129 || c == 134 || c == 135 || c == 141 || c == 143 || c == 144 || c == 157 ||
           c == 174;
  };
  std::vector<uint8_t> codes;
  int c = 0;
  while (codes.size() < static_cast<size_t>(kFancyGridColumns * kFancyGridRows)) {
    c = c >= 255 ? 32 : c + 1;
    if (!excluded(c)) codes.push_back(static_cast<uint8_t>(c));
  }
  return codes;
}

std::string FancyNameAltText(uint8_t code) {
  char buf[16];
  // Four zero-padded digits: 65 gives "ALT + 0065".
  std::snprintf(buf, sizeof buf, "ALT + %04d", code);
  return buf;
}

bool InsertAtCaret(std::string& text, size_t& caret, char ch, size_t maxLength) {
  // maxLength 0 means no limit. A full text is left unchanged and false is returned. The caret is
  // clamped to the end, so inserting 'c' into "ab" with caret 5 gives "abc" with caret 3.
  if (maxLength && text.size() >= maxLength) return false;
  caret = std::min(caret, text.size());
  text.insert(caret, 1, ch);
  ++caret;
  return true;
}

}  // namespace rp
