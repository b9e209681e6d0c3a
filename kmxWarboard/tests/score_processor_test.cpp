/*
 * Tests the score processor from report text to CSV. ParseScoreReport turns report text into games
 * with players, and FormatStatsRows turns them into CSV rows, with the date column produced by a
 * formatter the caller passes in. ProcessFolder and ProcessFile append rows to _stats.csv and
 * rename each .score file to .done, while a bad report must leave the CSV and every file
 * unchanged. TStatsProcessThread runs a folder in the background one run at a time, reporting
 * errors to a handler.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kmxWarboard/unitScoreProcessor.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// Day first, so a test sees that the formatter (not a fixed format) made the date column.
std::string DayFirst(int y, int m, int d) {
  // For example, (2026, 12, 11) gives "11.12.2026", the date column in the expected rows.
  return std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y);
}

// The second game has no Date line, so its rows start with " - 1002" and have empty date and time
// columns. Its sector-file column is empty too.
const std::string kTwoGames =
    "****************\r\n"
    "* Sector File: hill402.bms *\r\n"
    "****************\r\n"
    "Game Stats for Game: 1001\r\n"
    "Date: 12/11/2026, 21:05\r\n"
    "Game type: Deathmatch\r\n"
    "Winner: Team Blue\r\n"
    "Rank Name Score Kills Deaths\r\n"
    "  1   Red Fox    12  7  3\r\n"
    "2 \"Quote\" Man 5 2 0\r\n"
    "\r\n"
    "Game Stats for Game: 1002\r\n"
    "Game type: King of the Hill\r\n"
    "Winner: Team Red\r\n"
    "1 Hill Holder 2:05 4 2\r\n";

// Worked numbers: Red Fox has 7 kills and 3 deaths, giving ratio 2.333. Quote Man has no deaths,
// so his ratio is his kill count, 2.000, and the quotes in his name are doubled. Hill Holder's
// 2:05 becomes 125 seconds of zone time with score 0. "Team Blue" becomes "Blue", and 12/11/2026
// is read month first as 20261211.
const std::string kTwoGamesRows =
    "\"202612112105 - 1001\",\"Red Fox\",1,2,7,3,12,0,0,0,2.333,\"\",\"1001\",\"DM\",\"20261211\",\"11.12.2026\",\"21:05\",\"Blue\",\"hill402.bms\"\r\n"
    "\"202612112105 - 1001\",\"\"\"Quote\"\" Man\",2,2,2,0,5,0,0,0,2.000,\"\",\"1001\",\"DM\",\"20261211\",\"11.12.2026\",\"21:05\",\"Blue\",\"hill402.bms\"\r\n"
    "\" - 1002\",\"Hill Holder\",1,1,4,2,0,125,0,0,2.000,\"\",\"1002\",\"KOTH\",\"\",\"\",\"\",\"Red\",\"\"\r\n";

TEST(ScoreProcessor, TwoGamesGiveTwoGroupsOfRows) {
  auto games = ParseScoreReport(kTwoGames, "a.score");
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(FormatStatsRows(games, DayFirst), kTwoGamesRows);
}

TEST(ScoreProcessor, RatioKeepsItsDecimalPointUnderADecimalCommaLocale) {
  // A locale of one category, a decimal comma, built here so no installed locale is needed.
  std::string dir = testing::ScratchDir("comma");
  platform::WriteFileAtomic(dir + "/comma.src",
                            "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
  // -c keeps localedef writing a locale even though the source defines only LC_NUMERIC.
  // ANSI_X3.4-1968 is the ASCII character map.
  const std::string build =
      "localedef -c -i '" + dir + "/comma.src' -f ANSI_X3.4-1968 '" + dir + "/comma' >/dev/null 2>&1";
  (void)std::system(build.c_str());  // warns about the categories it lacks
  ::setenv("LOCPATH", dir.c_str(), 1);
  // LOCPATH makes setlocale look in the scratch folder first. If the locale could not be built,
  // the test is skipped rather than failed.
  if (!std::setlocale(LC_NUMERIC, "comma")) {
    ::unsetenv("LOCPATH");
    GTEST_SKIP() << "localedef could not build a test locale";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%0.1f", 1.5);
  const std::string rows = FormatStatsRows(ParseScoreReport(kTwoGames, "a.score"), DayFirst);
  // The locale is restored to "C" before any check, so nothing after this point runs with a
  // decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  EXPECT_STREQ(probe, "1,5");  // the locale was in force
  EXPECT_EQ(rows, kTwoGamesRows);
}

// The report's Date 1/2/2027, 3:04 is read month first. The value column goes to Score, ZoneTime
// (m:ss to seconds, so 1:07 becomes 67), Flags or Targets depending on the game type. An unknown
// type is coded UNK and counted as score, and "n/a" gives zero in every column.
TEST(ScoreProcessor, GameTypesFillTheirColumns) {
  struct Case {
    std::string typeLine, code, value;
    int score, zonetime, flags, targets;
  } cases[] = {
      {"Game type: Deathmatch", "DM", "7", 7, 0, 0, 0},
      {"Game type: Team Deathmatch", "TDM", "7", 7, 0, 0, 0},
      {"Game type: King of the Hill", "KOTH", "1:07", 0, 67, 0, 0},
      {"Game type: Team King of the Hill", "TKOTH", "0:07", 0, 7, 0, 0},
      {"Game type: Capture the Flag", "CTF", "7", 0, 0, 7, 0},
      {"Game type: Search and Destroy", "SD", "7", 0, 0, 0, 7},
      {"Game type: Attack and Defend", "AD", "7", 0, 0, 0, 7},
      {"Game type: Flagball", "FB", "7", 0, 0, 7, 0},
      {"Game type: Tag", "UNK", "7", 7, 0, 0, 0},
      {"Game type: Tag", "UNK", "n/a", 0, 0, 0, 0},
      {"Winner: Team Violet", "UNK", "7", 7, 0, 0, 0},  // no type line: the winner line is still read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeLine + " " + c.value);
    std::string report = "Game Stats for Game: 9\nDate: 1/2/2027, 3:04\n" + c.typeLine +
                         "\nWinner: Team Violet\n1 Solo " + c.value + " 5 0\n";
    auto games = ParseScoreReport(report, "t.score");
    ASSERT_EQ(games.size(), 1u);
    ASSERT_EQ(games[0].Players.size(), 1u);
    const auto& p = games[0].Players[0];
    EXPECT_EQ(games[0].GameType, c.code);
    EXPECT_EQ(games[0].DateStr, "20270102");
    EXPECT_EQ(games[0].Time, "0304");
    EXPECT_EQ(games[0].Winner, "Violet");
    EXPECT_EQ(p.Score, c.score);
    EXPECT_EQ(p.ZoneTime, c.zonetime);
    EXPECT_EQ(p.Flags, c.flags);
    EXPECT_EQ(p.Targets, c.targets);
    EXPECT_EQ(p.Ratio, 5.0);  // no deaths: the kill count
  }
}

// The parser takes the line where the winner was expected, so "Lost Player" is consumed and Winner
// falls back to "None". RankOf counts the kept players, so "Kept Player" is 1 even though its line
// says 2.
TEST(ScoreProcessor, MissingWinnerLineLosesTheLineInItsPlace) {
  auto games = ParseScoreReport("Game Stats for Game: 5\nGame type: Capture the Flag\n"
                                "1 Lost Player 3 1 1\n2 Kept Player 2 1 1\n",
                                "w.score");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].Winner, "None");
  ASSERT_EQ(games[0].Players.size(), 1u);
  EXPECT_EQ(games[0].Players[0].Name, "Kept Player");
  EXPECT_EQ(games[0].Players[0].RankOf, 1);
}

// Seventy player lines give 64 players. The 40-character name is cut to 32 characters.
TEST(ScoreProcessor, LimitsAndBadNumbers) {
  std::string many = "Game Stats for Game: 7\nGame type: Deathmatch\nWinner: none\n";
  for (int i = 1; i <= 70; ++i) many += std::to_string(i) + " " + std::string(40, 'n') + " 1 1 1\n";
  auto games = ParseScoreReport(many, "m.score");
  ASSERT_EQ(games[0].Players.size(), 64u);  // lines beyond 64 are ignored
  EXPECT_EQ(games[0].Players[63].RankOf, 64);
  EXPECT_EQ(games[0].Players[0].Name.size(), 32u);

  // A line starting with a digit is a player line, so a non-number in any field, or too few fields
  // as in "1 2 3", throws. "z1 ..." is not a player line and is skipped.
  for (const std::string bad : {"1 Name 3 x 1", "1 Name 3 1 y", "z1 Name 3 1 1", "1 Name q 1 1", "1 2 3"}) {
    std::string report = "Game Stats for Game: 7\nGame type: Deathmatch\nWinner: Team Red\n" + bad + "\n";
    if (!std::isdigit(static_cast<unsigned char>(bad[0]))) {
      EXPECT_NO_THROW(ParseScoreReport(report, "b.score")) << bad;  // not a player line
      continue;
    }
    EXPECT_THROW(ParseScoreReport(report, "b.score"), EScoreReportError) << bad;
  }
}

// Numbers that would overflow on their way into the row fail the report with a text naming them.
TEST(ScoreProcessor, OutOfRangeDatesAndTimesFailTheReport) {
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"score_month_overflow.score", "'-2147483648/1/2026' is not a valid date"},
      {"score_year_overflow.score", "'1/1/-2147483648' is not a valid date"},
      {"score_zonetime_overflow.score", "'99999999:00' is not a valid time"},
  };
  // The reports come from files in the source tree. Comparing rfind(text, 0) to 0 checks that the
  // message starts with the expected text.
  for (const auto& c : cases) {
    std::string report = testing::SourceFile(std::string("kmxWarboard/tests/data/") + c.file);
    ASSERT_FALSE(report.empty()) << c.file;
    try {
      ParseScoreReport(report, c.file);
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const EScoreReportError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
    }
  }
  // Dates are month first. These are rejected: month 13, month 0, day 32 and a five-digit year.
  for (const char* date : {"13/1/2026", "0/1/2026", "1/32/2026", "1/1/10000"}) {
    std::string report = "Game Stats for Game: 1\nDate: " + std::string(date) + ", 1:05\nGame type: Deathmatch\n";
    EXPECT_THROW(ParseScoreReport(report, "d.score"), EScoreReportError) << date;
  }
}

// Writes each name and content pair into a fresh scratch folder and returns its path.
std::string Folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string dir = testing::ScratchDir(name);
  for (const auto& [n, content] : files) platform::WriteFileAtomic(dir + "/" + n, content);
  return dir;
}

// Sorted file names, so listings compare in a fixed order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kOneGame =
    "****************\n* Sector File: b.bms *\n****************\nGame Stats for Game: 2\n"
    "Date: 1/2/2027, 13:45\nGame type: Flagball\nWinner: Team Yellow\n1 Ann 4 9 3\n";
const std::string kOneGameRow =
    "\"202701021345 - 2\",\"Ann\",1,1,9,3,0,0,4,0,3.000,\"\",\"2\",\"FB\",\"20270102\",\"2.1.2027\",\"13:45\",\"Yellow\",\"b.bms\"\r\n";

// The two .score files are appended in name order, after a header line. Each is renamed to .done;
// the existing 120270102134500.done is replaced by the report's text. notes.txt does not match the
// pattern and is left alone.
TEST(ScoreProcessor, FolderRunWritesTheCsvAndRenamesAfterwards) {
  std::string dir = Folder("folder", {{"020261211210500.score", kTwoGames},
                                      {"120270102134500.score", kOneGame},
                                      {"120270102134500.done", "old"},
                                      {"notes.txt", "x"}});
  ProcessFolder(dir + "/*.score", dir + "/_stats.csv", DayFirst);
  EXPECT_EQ(platform::ReadFileBytes(dir + "/_stats.csv"),
            std::string(kStatsCsvHeader) + "\r\n" + kTwoGamesRows + kOneGameRow);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"020261211210500.done", "120270102134500.done", "_stats.csv", "notes.txt"}));
  EXPECT_EQ(platform::ReadFileBytes(dir + "/120270102134500.done"), kOneGame);

  // A later run appends without a second header.
  platform::WriteFileAtomic(dir + "/220270103000000.score", kOneGame);
  ProcessFile(dir + "/220270103000000.score", dir + "/_stats.csv", DayFirst);
  EXPECT_EQ(platform::ReadFileBytes(dir + "/_stats.csv"),
            std::string(kStatsCsvHeader) + "\r\n" + kTwoGamesRows + kOneGameRow + kOneGameRow);
}

// The month overflow fails the run, and the existing CSV is left byte for byte.
TEST(ScoreProcessor, BadDateWritesNoRow) {
  std::string bad = testing::SourceFile("kmxWarboard/tests/data/score_month_overflow.score");
  std::string dir = Folder("baddate", {{"0b.score", bad}, {"_stats.csv", "existing\r\n"}});
  EXPECT_THROW(ProcessFolder(dir + "/*.score", dir + "/_stats.csv", DayFirst), EScoreReportError);
  EXPECT_EQ(platform::ReadFileBytes(dir + "/_stats.csv"), "existing\r\n");
}

// Even the valid 0a.score adds no row and is not renamed, because a failure anywhere in the folder
// leaves everything as it was.
TEST(ScoreProcessor, BadNumberLeavesEveryFileWhereItWas) {
  std::string bad = "Game Stats for Game: 3\nGame type: Deathmatch\nWinner: Team Red\n1 Bob 5 five 2\n";
  std::string dir = Folder("badnumber", {{"0a.score", kOneGame}, {"0b.score", bad}, {"_stats.csv", "existing\r\n"}});
  EXPECT_THROW(ProcessFolder(dir + "/*.score", dir + "/_stats.csv", DayFirst), EScoreReportError);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"0a.score", "0b.score", "_stats.csv"}));
  EXPECT_EQ(platform::ReadFileBytes(dir + "/_stats.csv"), "existing\r\n");
}

// The gated formatter blocks the worker inside its run. While it is blocked, Running is true and a
// second Create returns false, and that request is dropped rather than queued.
TEST(ScoreProcessor, ThreadRunsOneAtATime) {
  std::string dir = Folder("thread", {{"1.score", kOneGame}});
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The formatter holds the run until the test lets it go.
  auto gated = [&](int y, int mo, int d) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
    return DayFirst(y, mo, d);
  };
  ASSERT_TRUE(TStatsProcessThread::Create(dir, {}, gated));
  EXPECT_TRUE(TStatsProcessThread::Running());
  EXPECT_FALSE(TStatsProcessThread::Create(dir, {}, DayFirst));  // dropped
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  TStatsProcessThread::WaitFor();
  EXPECT_FALSE(TStatsProcessThread::Running());
  EXPECT_EQ(platform::ReadFileBytes(dir + "/_stats.csv"), std::string(kStatsCsvHeader) + "\r\n" + kOneGameRow);
  EXPECT_TRUE(fs::exists(dir + "/1.done"));

  // Errors of a run reach the handler, and the flag is cleared after them.
  platform::WriteFileAtomic(dir + "/2.score", "Game Stats for Game: 1\nx\nWinner\n1 A b c d\n");
  std::string error;
  ASSERT_TRUE(TStatsProcessThread::Create(dir, [&](const std::string& e) { error = e; }, DayFirst));
  TStatsProcessThread::WaitFor();
  EXPECT_NE(error.find("2.score"), std::string::npos) << error;
  EXPECT_FALSE(TStatsProcessThread::Running());
}

// EXPECT_EXIT runs this in a child process. Exiting with code 0 while the run may still be going
// must end the process with code 0.
TEST(ScoreProcessor, ProgramMayEndAfterARunItNeverWaitedFor) {
  std::string dir = Folder("exit", {{"1.score", kOneGame}});
  EXPECT_EXIT(
      {
        TStatsProcessThread::Create(dir, {}, DayFirst);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The order and separators follow the current locale, so only the day and month digits are
// checked.
TEST(ScoreProcessor, LocaleShortDateHoldsTheDate) {
  std::string d = LocaleShortDate(2026, 12, 11);
  EXPECT_NE(d.find("11"), std::string::npos) << d;
  EXPECT_NE(d.find("12"), std::string::npos) << d;
}

}  // namespace
}  // namespace rp
