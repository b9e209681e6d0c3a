#pragma once
// The score report a game server writes at the end of every game ("scores.txt").
#include <cstdint>
#include <string>
#include <vector>

namespace rp::testbed {

struct ScoreLine {
  std::string name;
  int32_t value = 0;   // score, flags or targets; seconds in the zone for the hill games
  int32_t kills = 0;
  int32_t deaths = 0;
};

struct GameResult {
  int32_t gameNumber = 1;
  int32_t gameType = 1;        // the suite's game-type code
  std::string winner;         // "Blue", "Red", "Yellow", "Violet" or empty
  int year = 2026, month = 1, day = 1, hour = 0, minute = 0;
  std::vector<ScoreLine> players;  // in rank order
};

// The report's game type text for a game-type code.
std::string ReportGameType(int32_t gameType);
// The whole report text, CR LF lines.
std::string ScoreReportText(const GameResult& result);
// A finished game: players ranked by a score made up from their names and the game number.
GameResult MakeResult(int32_t gameNumber, int32_t gameType, const std::vector<std::string>& players);

}  // namespace rp::testbed
