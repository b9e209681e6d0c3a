/*
 * Tests TZarnPlayerFile against each of the three known layouts, plus rules shared by them. One
 * parameterized test writes a file whose bytes all follow a known pattern, loads it, edits a few
 * fields, saves, and checks byte by byte that only those fields changed. Another checks the error
 * texts and that a failed load writes nothing. The rule tests cover trimming, the kills and deaths
 * text, swapping players as the game client sees it, codes outside the item tables, the kit labels
 * and the grid of name characters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarnPlayerFile.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// Every byte marked: byte i holds (i * 7 + 3) & 0xFF, so an unintended change shows anywhere.
std::string Marked(size_t size) {
  // With 7 odd the pattern repeats only every 256 bytes: byte 0 holds 3, byte 1 holds 10, byte 36
  // holds 255 and byte 37 wraps to 6.
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Opens, writes and closes in one statement; the default mode truncates, so the file is replaced
// rather than appended to.
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PlayerFile : public ::testing::TestWithParam<int32_t> {};

TEST_P(PlayerFile, RoundTripChangesOnlyTheEditedFields) {
  const TPlayerFileLayout& layout = *PlayerFileLayoutOf(GetParam());
  std::string dir = testing::ScratchDir("player_file_" + std::to_string(layout.format));
  std::string original = Marked(layout.fileSize);
  Write(dir + "/p.dat", original);

  TZarnPlayerFile f(layout);
  f.Load(dir + "/p.dat");
  // Name of 15 characters fills the field up to its terminating zero; a longer one is cut.
  f.SetName(1, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(f.Name(1), "ABCDEFGHIJKLMNO");
  f.SetMessage(2, 9, std::string(45, 'm'));
  EXPECT_EQ(f.Message(2, 9), std::string(39, 'm'));
  const TPlayerSlot& primary = layout.kit[0];
  f.SetCode(3, primary, primary.items.back().code);
  EXPECT_EQ(f.ItemIndex(3, primary), static_cast<int>(primary.items.size()) - 1);
  f.Save(dir + "/p.dat");

  std::string saved = Read(dir + "/p.dat");
  ASSERT_EQ(saved.size(), layout.fileSize);
  // Offset of player p's record: the file header, then p records of layout.recordSize bytes each.
  auto rec = [&](int p) { return kPlayerHeaderSize + static_cast<size_t>(p) * layout.recordSize; };
  size_t name = rec(1) + kPlayerNameOffset, msg = rec(2) + layout.messagesOffset + 9 * kPlayerMessageSize,
         code = rec(3) + primary.offset;
  for (size_t i = 0; i < saved.size(); ++i) {
    if (i >= name && i < name + kPlayerNameSize) continue;
    if (i >= msg && i < msg + kPlayerMessageSize) continue;
    // The code takes one byte, or two bytes when the layout uses wide codes.
    if (i == code || (layout.wideCodes && i == code + 1)) continue;
    ASSERT_EQ(saved[i], original[i]) << "byte " << i;  // trailer and unknown bytes kept
  }
  EXPECT_EQ(saved.substr(name, 16), "ABCDEFGHIJKLMNO" + std::string(1, '\0'));
  EXPECT_EQ(saved.substr(msg, 40), std::string(39, 'm') + std::string(1, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(saved[code]), primary.items.back().code);
  if (layout.wideCodes) EXPECT_EQ(saved[code + 1], '\0');  // 16-bit codes in format 2
}

TEST_P(PlayerFile, DamagedFilesGiveTheirTextsAndNothingIsWritten) {
  const TPlayerFileLayout& layout = *PlayerFileLayoutOf(GetParam());
  std::string dir = testing::ScratchDir("player_file_bad_" + std::to_string(layout.format));
  TZarnPlayerFile f(layout);
  try {
    f.Load(dir + "/missing.dat");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.dat"), std::string::npos);
  }
  // One byte short and one byte over must both be refused with the exact message, and the file
  // must stay as written.
  for (size_t size : {layout.fileSize - 1, layout.fileSize + 1}) {
    Write(dir + "/p.dat", std::string(size, 'x'));
    try {
      f.Load(dir + "/p.dat");
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), dir + "/p.dat has " + std::to_string(size) + " bytes; a " + layout.gameTitle +
                                            " player file has " + std::to_string(layout.fileSize));
    }
    EXPECT_EQ(Read(dir + "/p.dat"), std::string(size, 'x'));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerFile, ::testing::Values(0, 1, 2));

TEST(PlayerFileRules, ListSwapKillsAndLayouts) {
  // Only formats 0 to 2 have a layout.
  EXPECT_EQ(PlayerFileLayoutOf(3), nullptr);
  EXPECT_EQ(PlayerFileLayoutOf(4), nullptr);
  const TPlayerFileLayout& z2 = *PlayerFileLayoutOf(0);
  TZarnPlayerFile f(z2);
  f.Reset("First");
  // Records two to five all zero: one player and four free slots.
  EXPECT_EQ(f.ListEntries(), (std::vector<std::string>{"First", kEmptyPlayer, kEmptyPlayer, kEmptyPlayer, kEmptyPlayer}));
  f.SetName(1, "  Second ");
  EXPECT_EQ(f.Name(1), "Second");  // names are shown trimmed
  f.SetName(1, "Second");
  // Writes straight into the loaded bytes through the const view, bypassing the setters.
  std::string& b = const_cast<std::string&>(f.Bytes());
  // The index is player 1's record start plus the field offset. With zero deaths the ratio is
  // printed as 0.00 instead of dividing, and 7 kills over 2 deaths below gives 3.50.
  b[8 + 1768 + 640] = 7;  // kills 7, deaths 0
  EXPECT_EQ(f.KillsDeathsRatio(1), "7 / 0 / 0.00");
  b[8 + 1768 + 648] = 2;
  EXPECT_EQ(f.KillsDeathsRatio(1), "7 / 2 / 3.50");
  // A fresh format 1 file gives an empty text for player 0.
  EXPECT_EQ(TZarnPlayerFile(*PlayerFileLayoutOf(1)).KillsDeathsRatio(0), "");

  // Swapping the first two players changes the name the client reports.
  std::string dir = testing::ScratchDir("player_swap");
  // Points game 0 at the scratch directory, so GamePlayerFilePath and PlayerNameOf use the file
  // saved here.
  SetGameInstallDir(0, dir);
  f.Save(GamePlayerFilePath(0));
  EXPECT_EQ(PlayerNameOf(0), "First");
  f.Swap(0, 1);
  // The stats moved with the name: player 0 now has 7 kills and 2 deaths.
  EXPECT_EQ(f.KillsDeathsRatio(0), "7 / 2 / 3.50");
  f.Save(GamePlayerFilePath(0));
  EXPECT_EQ(PlayerNameOf(0), "Second");

  // A code that is in no table shows no entry and is kept.
  const TPlayerSlot& grenades = z2.kit[4];
  f.SetCode(0, grenades, 99);
  EXPECT_EQ(f.ItemIndex(0, grenades), -1);
  EXPECT_EQ(f.Code(0, grenades), 99);
  // Format 3 and 4 slots: the labels the Weapons page shows, in order.
  std::vector<std::string> labels;
  for (const auto& s : PlayerFileLayoutOf(2)->kit) labels.push_back(s.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Primary Weapon:", "Secondary Weapon:", "Pistol:", "Auxiliary Equipment:",
                                              "Grenades:", "Select Character:", "Explosives:"}));
}

TEST(PlayerFileRules, FancyNameGridHas240CellsWithoutTheExcludedCodes) {
  // Counted: 32 to 255 is 224 codes, minus the nine excluded ones is 215 (indices 0 to 214, ending
  // at 255), plus 25 repeats makes 240.
  auto codes = FancyNameGridCodes();
  ASSERT_EQ(codes.size(), 240u);
  EXPECT_EQ(codes.front(), 32);
  for (int c : {127, 129, 134, 135, 141, 143, 144, 157, 174})
    EXPECT_EQ(std::count(codes.begin(), codes.begin() + 215, c), 0) << c;
  EXPECT_EQ(codes[214], 255);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(codes[215 + i], 32 + i);  // the last 25 repeat 32..56
  EXPECT_EQ(FancyNameAltText(169), "ALT + 0169");
  EXPECT_EQ(FancyNameAltText(32), "ALT + 0032");

  std::string text = "ab";
  size_t caret = 1;
  // The last argument caps the length. Inserting into "ab" gives 3 characters and moves the caret
  // past the new one; the next insert would make 4, so it is refused and the text is left
  // unchanged.
  EXPECT_TRUE(InsertAtCaret(text, caret, '\xA9', 3));
  EXPECT_EQ(text, "a\xA9" "b");
  EXPECT_EQ(caret, 2u);
  EXPECT_FALSE(InsertAtCaret(text, caret, 'x', 3));
  EXPECT_EQ(text, "a\xA9" "b");
}

}  // namespace
}  // namespace rp
