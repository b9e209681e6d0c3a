#pragma once
// The words that select a game row on the command line (rallydesk, rpgames).
#include <cstdint>
#include <string>

namespace rp {

// The word that selects a row on the command line, one per built-in row: "zarn2", "zarn3",
// "zarn4", "zarn5", "zarn2demo", "zarn2104" (row 5's key "zarn210426" is not what users type).
// Empty for a row beyond them.
std::string GameWord(int32_t index);
inline constexpr int32_t kGameWordCount = 6;
// The row of a command-line word (case-insensitive), or -1.
int32_t GameIndexOfWord(const std::string& word);

}  // namespace rp
