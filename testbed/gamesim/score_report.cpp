/*
 * Renders and fabricates finished-game reports. MakeResult gives each named player numbers derived
 * only from the game number and name, orders them by value and picks a winning team.
 * ScoreReportText turns such a result into CRLF-joined lines. For hill types, value is printed as
 * minutes and seconds.
 */
#include "testbed/gamesim/score_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace rp::testbed {

// Codes 0 to 8 map to report names; every other code, negatives included, gives "unknown".
std::string ReportGameType(int32_t gameType) {
  switch (gameType) {
    case 0: return "cooperative";
    case 1: return "deathmatch";
    case 2: return "team deathmatch";
    case 3: return "king of the hill";
    case 4: return "team king of the hill";
    case 5: return "capture the flag";
    case 6: return "search and destroy";
    case 7: return "attack and defend";
    case 8: return "flagball";
    default: return "unknown";
  }
}

std::string ScoreReportText(const GameResult& r) {
  std::vector<std::string> lines;
  lines.push_back("Game Stats for Game: " + std::to_string(r.gameNumber));
  char date[64];
  std::snprintf(date, sizeof date, "Date: %d/%d/%d, %02d:%02d", r.month, r.day, r.year, r.hour, r.minute);
  lines.push_back(date);
  lines.push_back("Game type: " + ReportGameType(r.gameType));
  lines.push_back("Winner: " + (r.winner.empty() ? std::string("None") : "Team " + r.winner));
  lines.push_back("Rank  Name             Score  Kills  Deaths");
  // King of the hill types print value as m:ss, for example 125 as 2:05.
  bool hill = r.gameType == 3 || r.gameType == 4;
  int rank = 0;
  for (const auto& p : r.players) {
    char value[32];
    if (hill)
      std::snprintf(value, sizeof value, "%d:%02d", p.value / 60, p.value % 60);
    else
      std::snprintf(value, sizeof value, "%d", p.value);
    // Rank counts from 1 in list order, so MakeResult's sort decides it.
    lines.push_back(std::to_string(++rank) + "  " + p.name + "  " + value + "  " + std::to_string(p.kills) + "  " +
                    std::to_string(p.deaths));
  }
  lines.push_back("");
  return platform::JoinLinesCrLf(lines);
}

GameResult MakeResult(int32_t gameNumber, int32_t gameType, const std::vector<std::string>& players) {
  GameResult r;
  r.gameNumber = gameNumber;
  r.gameType = gameType;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  for (const auto& name : players) {
    // Seeds h with the game number times 2654435761, then folds in each name byte with *31,
    // wrapping modulo 2^32. The same game and name always give the same numbers.
    uint32_t h = static_cast<uint32_t>(gameNumber) * 2654435761u;
    for (unsigned char c : name) h = h * 31 + c;
    ScoreLine s;
    s.name = name;
    // For example, h=1000 gives 0 kills, 2 deaths (50 mod 12), and value 4: (1000/240) mod 5 for
    // other types, or mod 600 as seconds for hill types.
    s.kills = static_cast<int32_t>(h % 20);
    s.deaths = static_cast<int32_t>((h / 20) % 12);
    s.value = (gameType == 3 || gameType == 4) ? static_cast<int32_t>((h / 240) % 600) : s.kills * 2 + static_cast<int32_t>((h / 240) % 5);
    r.players.push_back(s);
  }
  // Highest value first; stable_sort keeps the input order among equal values.
  std::stable_sort(r.players.begin(), r.players.end(), [](const ScoreLine& a, const ScoreLine& b) { return a.value > b.value; });
  const char* teams[] = {"Blue", "Red"};
  // The winner depends only on the game number, not on scores: game 7 gives Red. With no players
  // there is no winner.
  r.winner = r.players.empty() ? "" : teams[gameNumber % 2];
  return r;
}

}  // namespace rp::testbed
