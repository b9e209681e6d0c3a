#pragma once
// The missions a game server may play: the map list per game type, read from the game's mission
// archive and the loose missions beside it, and switching missions on and off by rewriting
// their two type words.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/unitCommandTypes.h"

namespace rp {

inline constexpr int32_t kMapTypeCount = 9;
// The type bit of each map type 0-8 (Cooperative ... Flag Ball), tested in the upper 16 bits of a
// type word.
uint32_t MapTypeBit(int32_t mapType);
// The word whose upper 16 bits carry the type bits: TypeWordA when it is above 0xFFFF (compared
// unsigned), else TypeWordB.
bool MissionHasMapType(uint32_t typeWordA, uint32_t typeWordB, int32_t mapType);

// The game mode's mission archive: modes 0 and 1 the executable's path with ".pff", mode 2 the
// install folder's "small.pff", mode 3 its "localres.pff". Throws "Invalid game mode." for other
// modes; `executable` is the game's full path.
std::string MissionArchivePath(int32_t mode, const std::string& executable);

// The map list of one map type, sorted by file name (ordinal): archive missions with their
// briefing title (line breaks as blanks, cut to 31 characters), loose ones with their own. A
// mission whose header cannot be read is left out and reported through `log`.
std::vector<TMapRecord> ReadMapList(const std::string& archive, int32_t mode, int32_t mapType,
                                    const std::function<void(const std::string&)>& log = {});

// Writes each record's words (Attributes = field at 36, SavedAttributes = field at 40) into the
// mission named at that offset, but only for missions the map list shows (that name at that
// offset in the archive, or a loose ".bms" with offset 0). Each failure is logged through `log`
// as "ERROR: " plus its text; returns the number of failures.
int UpdateMapRecords(const std::string& archive, int32_t mode, const std::vector<TMapUpdateRecord>& records,
                     const std::function<void(const std::string&)>& log, const std::string& errorPrefix = "ERROR: ");

}  // namespace rp
