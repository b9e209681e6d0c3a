#pragma once
// wardencfg's window mode.
#include <string>
#include <vector>

namespace rp::wardencfg {

bool HasDisplay();
// The window, or with a game word the confirmation box and the end (the window after a failure).
int RunWindow(int argc, char** argv, const std::vector<std::string>& words);

}  // namespace rp::wardencfg
