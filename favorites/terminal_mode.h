#pragma once
// rallydesk in terminal mode: one command on the favorites of one game, results printed to
// standard output, questions asked and errors reported on standard error.
#include <cstdint>
#include <string>

namespace rp {

struct TerminalCommand {
  int32_t game = 0;
  std::string command = "--lists";  // the option that names the command
  std::string argument;             // its value, Windows-1252
  std::string list;                 // empty: the first list
  std::string name;                 // the name of a server added by address or key
  std::string favorites;            // empty: the file beside the program
  bool verbose = false;
  bool force = false;               // --export may replace an existing file
};

// Runs the command; returns the exit code (0 done, 1 failed or nothing done).
int RunTerminalCommand(const TerminalCommand& c);

// --setting: empty lists every registry value of the client with its value and default; "NAME"
// prints one; "NAME=VALUE" stores it ("NAME=" removes it, so the default applies).
int RunSettingCommand(const std::string& argument);

// --players: prints the game's player file (names, kit, messages); a damaged file gives its error
// and exit code 1, and nothing is written.
int RunPlayersCommand(int32_t game);

// --world-login ID|NAME, --world-messages, --world-buddies, --world-send ID TEXT against the
// community service at `host` (--community HOST[:PORT]).
struct TWorldCommand {
  int32_t game = 0;
  std::string command, argument, text, host;
};
int RunWorldCommand(const TWorldCommand& c);

}  // namespace rp
