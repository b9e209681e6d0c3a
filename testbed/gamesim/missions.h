#pragma once
// The game's missions for tests and the demo: `gamesim --make-missions` writes the mission archive
// under the name the command server looks for (zarn2.pff / zarniv.pff beside the executable,
// small.pff for Redknife, localres.pff for Duskrotor) with a briefing entry, missions for all nine
// map types (one of them disabled, one whose briefing title holds a line break) and two loose
// missions beside it (one with a long name). Each is a whole header of the game's layout; the
// bridge's weather letters hold "S".
#include <string>

namespace rp::testbed {

// Writes the archive and the loose missions into installDir (with trailing '/'); returns the
// archive's path.
std::string MakeMissions(int game, const std::string& installDir, const std::string& executableName);

}  // namespace rp::testbed
