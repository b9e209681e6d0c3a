#pragma once
// "commandpost --setup": the setup dialog's questions on the terminal, answered into the same
// setup rules the window uses.
#include "commandpost/command_post.h"

namespace rp {

// Asks until the answers are valid and saves them; 0 when saved, 1 when input ended first.
int RunTerminalSetup(CommandPost& post);

}  // namespace rp
