#pragma once
// rallydesk GAME --manage HOST[:PORT] --user NAME ACTION...: the administration dialog's work from
// a terminal, over one session with commandpost. The password comes from RALLYDESK_PASSWORD or is
// asked on the terminal without echo; it is never an argument.
#include <cstdint>
#include <string>
#include <vector>

namespace rp {

// True when the arguments ask for server administration (they hold --manage).
bool IsManageCommand(const std::vector<std::string>& args);

// Runs the actions in order; prints what the server answers. Returns 0, 1 when a command failed
// (its text printed), 2 for a bad command line.
int RunManageMode(int32_t gameIndex, const std::vector<std::string>& args);

// A line of the input without echo when it is a terminal (a password); end of line stripped.
std::string ReadSecret(const std::string& prompt);

// The map type of a name or number ("2", "Team Death Match", "tdm"); -1 when unknown.
int32_t MapTypeOfText(const std::string& text);

}  // namespace rp
