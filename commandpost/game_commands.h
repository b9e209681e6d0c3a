#pragma once
// The command protocol's game-control commands: chat, keystrokes, console commands, punt and
// ban, game server instances, player lists and stock messages. Later groups (start, options,
// maps) register in the same way.
#include "commandpost/command_server.h"
#include "commandpost/game_control.h"

namespace rp {

// Registers every game-control command with the server; `control` must outlive the server.
void RegisterGameCommands(CommandServer& server, GameControl& control);

}  // namespace rp
