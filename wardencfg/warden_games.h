#pragma once
// The three games wardencfg serves (rows 0-2 of the game table) and what it needs of each.
#include <array>
#include <cstdint>
#include <string>

namespace rp::wardencfg {

struct TWardenGame {
  const char* page;            // the window's page
  const char* caption;         // page caption
  const char* word;            // command-line word
  const char* executable;      // must exist in the game's folder (found without regard to case)
  const char* browseDefault;   // default file name of the folder browser
  const char* settingsFile;    // settings file in the program's folder
  const char* reportLabel;     // label in the install report
  const char* missingMessage;  // when the executable is missing
};

inline constexpr int32_t kGameCount = 3;

inline constexpr std::array<TWardenGame, kGameCount> kGames = {{
    {"tsZarn2", "Stormline 2", "zarn2", "zarn2.exe", "ZARN2.EXE", "linkwire0.ini", "Zarn2",
     "Unable to locate the copy of Stormline 2."},
    {"tsZarn3", "Ironveil", "zarn3", "zarniv.exe", "ZARNIV.EXE", "linkwire1.ini", "IV",
     "Unable to locate the copy of Stormline Ironveil."},
    {"tsZarn4", "Redknife", "zarn4", "zarnrkn.exe", "ZARNRKN.EXE", "linkwire2.ini", "RKN",
     "Unable to locate the copy of Stormline Redknife."},
}};

// The folder browser's one filter entry: "ZARN2|ZARN2.EXE".
std::string BrowseFilter(int32_t index);
// The game of a command-line word (compared without case), or -1.
int32_t GameOfWord(const std::string& word);

}  // namespace rp::wardencfg
