#pragma once
// Turns the games' score reports (".score" files) into rows of "_stats.csv", one row per player
// per game, and renames the processed reports to ".done".
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rp {

// A number in a report that cannot be read; the text names the file and line.
class EScoreReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TScorePlayer {
  std::string Name;  // at most 32 characters
  int32_t Rank = 0, RankOf = 0, Kills = 0, Deaths = 0;
  int32_t Score = 0, ZoneTime = 0, Flags = 0, Targets = 0;
  double Ratio = 0;
};

struct TScoreGame {
  std::string Mission;
  std::string GameId;
  std::string GameType = "UNK";  // DM, TDM, KOTH, TKOTH, CTF, SD, AD, FB, UNK
  std::string Winner = "None";   // Blue, Red, Yellow, Violet, None
  std::string DateStr;           // yyyymmdd, empty without a "Date:" line
  std::string Time;              // hhmm
  int Year = 0, Month = 0, Day = 0;
  std::vector<TScorePlayer> Players;  // at most 64, in report order
};

// The date column: a date in the user's short date format.
using ShortDateFormatter = std::function<std::string(int year, int month, int day)>;
// The short date format of the user's locale (LC_TIME, as "%x"); "C" when none is set.
std::string LocaleShortDate(int year, int month, int day);

extern const char* const kStatsCsvHeader;

// Reads every game of one report. Throws EScoreReportError for a number that cannot be read.
std::vector<TScoreGame> ParseScoreReport(std::string_view text, const std::string& fileName);
// The CSV rows of the games, each ending in CR LF.
std::string FormatStatsRows(const std::vector<TScoreGame>& games, const ShortDateFormatter& shortDate);
// Appends rows to the CSV file, creating it with the header line first; written whole.
void AppendStatsRows(const std::string& csvFile, const std::string& rows);

// Processes every game of one report into the CSV file.
void ProcessFile(const std::string& file, const std::string& csvFile,
                 const ShortDateFormatter& shortDate = LocaleShortDate);
// Processes every file matching the pattern (a folder and a mask, case ignored) in name order,
// then renames each to ".done". All or nothing: when one report holds a bad number, no row is
// written and no file is renamed.
void ProcessFolder(const std::string& pattern, const std::string& csvFile,
                   const ShortDateFormatter& shortDate = LocaleShortDate);

// Runs ProcessFolder(folder + "*.score", folder + "_stats.csv") on its own thread, one run at a
// time for the whole module: a request while a run is under way is dropped.
class TStatsProcessThread {
 public:
  using ErrorHandler = std::function<void(const std::string& message)>;
  // Starts a run at once; false when one is already under way. Errors of the run go to the
  // handler (and to the debug output).
  static bool Create(const std::string& folder, ErrorHandler onError = {},
                     ShortDateFormatter shortDate = LocaleShortDate);
  static bool Running();
  // Waits for the current run to end; call before the module goes away.
  static void WaitFor();
};

}  // namespace rp
