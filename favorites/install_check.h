#pragma once
// The start's question for a game that is not installed where the registry says: the user is told,
// then asked for the game's folder until one holds the game's program (the registry is corrected)
// or the question is cancelled (the program then ends).
#include <cstdint>
#include <functional>
#include <string>

namespace rp {

struct TInstallQuestions {
  std::function<void(const std::string& text)> message;
  // The folder chosen in a directory dialog with this caption; empty when cancelled.
  std::function<std::string(const std::string& caption)> chooseFolder;
};

// True when the game is installed or was found in a chosen folder; false when cancelled.
bool EnsureGameInstalled(int32_t game, const TInstallQuestions& ask);

}  // namespace rp
