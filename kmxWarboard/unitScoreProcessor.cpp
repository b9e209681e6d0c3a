/*
 * Parses plain-text score reports into games and players, turns them into CSV rows and adds those
 * to one CSV file, and can do this for a whole folder on a worker thread. A LineReader walks a
 * report from top to bottom. ParseScoreReport finds each game's header, date, type, winner and
 * player block in turn, and ParseDate and ParsePlayer fill one TScoreGame. FormatStatsRows makes
 * rows from the games, and AppendStatsRows rewrites the whole CSV with those rows added.
 * ProcessFolder parses every matching report before it writes anything, then renames each report.
 * TStatsProcessThread keeps one flag, one mutex and one thread for the whole module, so only one
 * folder run exists at a time.
 */
#include "kmxWarboard/unitScoreProcessor.h"

#include <fnmatch.h>
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

using platform::Trim;

// The column order here must match the order of values that FormatStatsRows writes. A new CSV file
// gets this line first.
const char* const kStatsCsvHeader =
    "\"key\",\"player\",\"rank\",\"rankof\",\"kills\",\"deaths\",\"score\",\"zonetime\",\"flags\","
    "\"targets\",\"ratio\",\"team\",\"game\",\"gametype\",\"datestr\",\"date\",\"time\",\"winner\",\"map\"";

namespace {

// In one game, players past this count are skipped quietly rather than failing the report.
constexpr size_t kMaxPlayers = 64;
// Longer player names are cut to this many bytes.
constexpr size_t kMaxNameLength = 32;

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The text after the first ':', trimmed.
std::string AfterColon(std::string_view line) {
  // Only the first ':' splits the line, so "Winner: Team Red" gives "Team Red". A line without any
  // colon gives "".
  size_t c = line.find(':');
  return c == std::string_view::npos ? "" : Trim(line.substr(c + 1));
}

// Reads a report's lines one by one, trimmed, remembering where it is for error texts.
class LineReader {
 public:
  // All lines are split at once. pos_ counts the lines already handed out, so after the first Next
  // it is 1, and Fail therefore names the 1-based number of the line just read.
  LineReader(std::string_view text, const std::string& fileName)
      : lines_(platform::SplitLines(text)), fileName_(fileName) {}
  bool Next(std::string& line) {
    if (pos_ >= lines_.size()) return false;
    // Every line is trimmed, so callers can test emptiness and line[0] directly.
    line = Trim(lines_[pos_++]);
    return true;
  }
  // Nothing in this file catches the exception, so one unreadable number aborts the whole report
  // before any row is made from it.
  [[noreturn]] void Fail(const std::string& what) const {
    throw EScoreReportError(what + " in \"" + fileName_ + "\", line " + std::to_string(pos_));
  }
  // The word is trimmed and given to TryStrToInt; any word it rejects fails the report with the
  // word quoted.
  int32_t Number(std::string_view word) const {
    int32_t v = 0;
    if (!platform::TryStrToInt(Trim(word), v)) Fail("'" + std::string(word) + "' is not a valid integer value");
    return v;
  }

 private:
  std::vector<std::string> lines_;
  std::string fileName_;
  size_t pos_ = 0;
};

// text is the lower-case form matched against a report's "Game type:" value. code is what
// TScoreGame.GameType stores. column says which player field gets the third-from-last value of a
// player line.
struct GameTypeInfo {
  const char* text;
  const char* code;
  enum Column { Score, ZoneTime, Flags, Targets } column;
};

// Team and non-team variants share a column: both hill types record zone time, and both flag types
// record flags.
const GameTypeInfo kGameTypes[] = {
    {"deathmatch", "DM", GameTypeInfo::Score},
    {"team deathmatch", "TDM", GameTypeInfo::Score},
    {"king of the hill", "KOTH", GameTypeInfo::ZoneTime},
    {"team king of the hill", "TKOTH", GameTypeInfo::ZoneTime},
    {"capture the flag", "CTF", GameTypeInfo::Flags},
    {"search and destroy", "SD", GameTypeInfo::Targets},
    {"attack and defend", "AD", GameTypeInfo::Targets},
    {"flagball", "FB", GameTypeInfo::Flags},
};

// Looks a type up by its code, not its text. The default "UNK" or any other unlisted code gives
// null, and ParsePlayer treats that as a plain score.
const GameTypeInfo* FindGameType(const std::string& code) {
  for (const auto& g : kGameTypes)
    if (code == g.code) return &g;
  return nullptr;
}

// "month/day/year, hours:minutes"
void ParseDate(const std::string& line, TScoreGame& game, const LineReader& reader) {
  // The caller passes only lines that contain "Date:", so the find succeeds; the +5 skips the
  // marker itself.
  std::string rest = Trim(std::string_view(line).substr(line.find("Date:") + 5));
  size_t comma = rest.find(',');
  if (comma == std::string::npos) reader.Fail("Date line without a time");
  std::string date = rest.substr(0, comma), time = Trim(std::string_view(rest).substr(comma + 1));
  // The second search starts after the first slash. When there is no first slash it starts at 0,
  // and the npos check below rejects the line anyway.
  size_t s1 = date.find('/'), s2 = date.find('/', s1 == std::string::npos ? 0 : s1 + 1);
  size_t colon = time.find(':');
  if (s1 == std::string::npos || s2 == std::string::npos || colon == std::string::npos)
    reader.Fail("'" + rest + "' is not a valid date and time");
  // The fields are read as month/day/year in that order, each through Number, so letters in any
  // field fail the report.
  game.Month = reader.Number(date.substr(0, s1));
  game.Day = reader.Number(date.substr(s1 + 1, s2 - s1 - 1));
  game.Year = reader.Number(date.substr(s2 + 1));
  // The date goes into 8 digits and the system's date format: a day that is no day is no report.
  if (game.Month < 1 || game.Month > 12 || game.Day < 1 || game.Day > 31 || game.Year < 1 || game.Year > 9999)
    reader.Fail("'" + date + "' is not a valid date");
  // Hours and minutes are not range-checked; they only shape Time, so 9 and 5 give "0905".
  int32_t hours = reader.Number(time.substr(0, colon));
  int32_t minutes = reader.Number(time.substr(colon + 1));
  char buf[64];
  // The checks above keep the year within four digits, so DateStr, when set, is always 8
  // characters.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", game.Year, game.Month, game.Day);
  game.DateStr = buf;
  std::snprintf(buf, sizeof buf, "%02d%02d", hours, minutes);
  game.Time = buf;
}

void ParsePlayer(const std::string& line, TScoreGame& game, const LineReader& reader) {
  // Word boundaries: [start, end) of each blank-separated word.
  std::vector<std::pair<size_t, size_t>> words;
  // Splits on spaces and tabs only, keeping each word's offsets so the name can be cut from the
  // line with its inner spacing intact.
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(start, i);
  }
  // Four words are the least a line can have: rank, value, kills and deaths. With exactly four
  // words the name is empty.
  if (words.size() < 4) reader.Fail("Player line with fewer than four values");
  auto word = [&](size_t k) { return line.substr(words[k].first, words[k].second - words[k].first); };
  const size_t n = words.size();

  TScorePlayer p;
  // The first word is the rank and the last three are read from the end. For "1 Big Dog 120 7 3":
  // rank 1, value 120, kills 7, deaths 3.
  p.Rank = reader.Number(word(0));
  p.Deaths = reader.Number(word(n - 1));
  p.Kills = reader.Number(word(n - 2));
  const std::string value = word(n - 3);
  // The name is everything between the end of the first word and the start of the value, trimmed,
  // so the example gives "Big Dog".
  p.Name = Trim(std::string_view(line).substr(words[0].second, words[n - 3].first - words[0].second));
  if (p.Name.size() > kMaxNameLength) p.Name.resize(kMaxNameLength);

  const GameTypeInfo* type = FindGameType(game.GameType);
  if (!type) {
    // Without a known type the value is read leniently: StrToIntDef gives 0 for text it cannot
    // read instead of failing the report.
    p.Score = platform::StrToIntDef(value, 0);
  } else if (type->column == GameTypeInfo::ZoneTime) {
    // Zone time is kept in seconds: "2:30" gives 2*60+30 = 150, and a bare number is taken as
    // seconds already.
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
      p.ZoneTime = reader.Number(value);
    } else {
      // The sum is done in 64 bits so that minutes times 60 cannot overflow before the range
      // check; a result outside int32 fails the report.
      int64_t seconds = int64_t{reader.Number(value.substr(0, colon))} * 60 + reader.Number(value.substr(colon + 1));
      if (seconds < INT32_MIN || seconds > INT32_MAX) reader.Fail("'" + value + "' is not a valid time");
      p.ZoneTime = static_cast<int32_t>(seconds);
    }
  } else {
    // The type's column decides whether Score, Flags or Targets gets the value; the other fields
    // stay 0.
    int32_t v = reader.Number(value);
    (type->column == GameTypeInfo::Score ? p.Score : type->column == GameTypeInfo::Flags ? p.Flags : p.Targets) = v;
  }
  game.Players.push_back(std::move(p));
}

// An input of a"b gives "a""b".
std::string Quoted(const std::string& text) {
  // An embedded double quote is doubled, so the row stays one row to any CSV reader.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string LocaleShortDate(int year, int month, int day) {
  // The locale is built once, on the first call, from the environment's LC_TIME. If that cannot be
  // built, the "C" locale is used.
  static locale_t userLocale = [] {
    locale_t l = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l ? l : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  // Only the date fields are set. %x formats only the date, so the zeroed time fields do not
  // matter.
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  char buf[64];
  // strftime_l returns 0 when the text does not fit, and the result is then an empty string.
  size_t n = ::strftime_l(buf, sizeof buf, "%x", &t, userLocale);
  return std::string(buf, n);
}

std::vector<TScoreGame> ParseScoreReport(std::string_view text, const std::string& fileName) {
  LineReader reader(text, fileName);
  std::vector<TScoreGame> games;
  std::string line;
  // Each pass reads one game. The loop ends only when no further "Game Stats for Game:" line
  // exists, so text after the last game is ignored.
  for (;;) {
    TScoreGame game;
    // Mission name from the header block; a game line or any other text ends the search.
    bool held = false;
    while (reader.Next(line)) {
      if (line.empty()) continue;
      if (Contains(line, "Sector File:")) {
        std::string name = AfterColon(line);
        if (!name.empty()) name.pop_back();  // the closing "*"
        game.Mission = Trim(name);
        continue;
      }
      if (Contains(line, "Game Stats for Game:")) {
        held = true;
        break;
      }
      // The first non-blank line that does not start with '*' ends the header scan. The next loop
      // then searches on for the game line, so the mission is taken only from the header block.
      if (line[0] != '*') break;
    }
    while (!held && reader.Next(line)) held = Contains(line, "Game Stats for Game:");
    // If no game line comes before the end of the file, the loop ends. A file without any game
    // gives an empty vector, not an error.
    if (!held) break;  // end of the file
    game.GameId = AfterColon(line);

    // Date: the next non-empty line, when it is one; otherwise the line is held for the type.
    held = false;
    bool more = true;
    // The empty loop body skips blank lines; more becomes false at the end of the file.
    while ((more = reader.Next(line)) && line.empty()) {
    }
    if (more && Contains(line, "Date:")) {
      ParseDate(line, game, reader);
    } else {
      // A line that is not a date is held for the type step. At the end of the file held stays
      // false, the next Next also fails, and the type and winner steps do nothing.
      held = more;
    }

    if (held || reader.Next(line)) {
      held = false;
      if (Contains(line, "Game type:")) {
        // The type text is compared in lower case with each table text; no match leaves "UNK".
        const std::string name = platform::LowerCase(AfterColon(line));
        for (const auto& g : kGameTypes)
          if (name == g.text) game.GameType = g.code;
      } else {
        // A line that is not a type line is held so that the winner step examines it.
        held = true;
      }
    }

    // The winner line; whatever stands in its place is read and not looked at again.
    if (held || reader.Next(line)) {
      // Only "Team Blue", "Team Red", "Team Yellow" or "Team Violet", in any case, set Winner;
      // anything else keeps "None".
      if (Contains(line, "Winner")) {
        const std::string team = AfterColon(line);
        for (const char* w : {"Blue", "Red", "Yellow", "Violet"})
          if (platform::SameText(team, std::string("Team ") + w)) game.Winner = w;
      }
    }

    // Player lines run until the first blank line or the end of the file. Lines that do not start
    // with a digit are skipped, as are players beyond 64.
    while (reader.Next(line) && !line.empty()) {
      if (!std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      if (game.Players.size() >= kMaxPlayers) continue;
      ParsePlayer(line, game, reader);
    }

    // RankOf is the number of players parsed and is the same for each player. Ratio is
    // kills/deaths cut (not rounded) to 3 decimals, so 7 and 3 give 2.333; with no deaths it is
    // the kill count.
    for (auto& p : game.Players) {
      p.RankOf = static_cast<int32_t>(game.Players.size());
      p.Ratio = p.Deaths != 0 ? std::trunc(double(p.Kills) * 1000.0 / p.Deaths) / 1000.0 : p.Kills;
    }
    games.push_back(std::move(game));
  }
  return games;
}

std::string FormatStatsRows(const std::vector<TScoreGame>& games, const ShortDateFormatter& shortDate) {
  std::string out;
  for (const auto& g : games) {
    // The key is DateStr followed by Time, then " - " and the game id. Without a date line only "
    // - " and the id remain.
    const std::string key = g.DateStr + g.Time + " - " + g.GameId;
    // The formatter is not called when the game has no date; the column is then empty.
    const std::string date = g.DateStr.empty() ? "" : shortDate(g.Year, g.Month, g.Day);
    // "0930" becomes "09:30".
    const std::string time = g.Time.empty() ? "" : g.Time.substr(0, 2) + ":" + g.Time.substr(2);
    for (const auto& p : g.Players) {
      // Always a decimal point: a locale's decimal comma would split the column in two.
      char buf[64];
      // Fixed notation with 3 decimals, so 2.333 gives "2.333" and 5 gives "5.000".
      const std::string ratio(buf, std::to_chars(buf, buf + sizeof buf, p.Ratio, std::chars_format::fixed, 3).ptr);
      // The team column is always written empty, and the field order follows kStatsCsvHeader.
      out += Quoted(key) + "," + Quoted(p.Name) + "," + std::to_string(p.Rank) + "," +
             std::to_string(p.RankOf) + "," + std::to_string(p.Kills) + "," + std::to_string(p.Deaths) +
             "," + std::to_string(p.Score) + "," + std::to_string(p.ZoneTime) + "," +
             std::to_string(p.Flags) + "," + std::to_string(p.Targets) + "," + ratio + "," + Quoted("") +
             "," + Quoted(g.GameId) + "," + Quoted(g.GameType) + "," + Quoted(g.DateStr) + "," +
             Quoted(date) + "," + Quoted(time) + "," + Quoted(g.Winner) + "," + Quoted(g.Mission) + "\r\n";
    }
  }
  return out;
}

void AppendStatsRows(const std::string& csvFile, const std::string& rows) {
  // When there is nothing to add to an existing file, it is left untouched. When there is no file,
  // even zero rows create one holding just the header.
  if (rows.empty() && platform::FileExists(csvFile)) return;
  std::string content = platform::FileExists(csvFile) ? platform::ReadFileBytes(csvFile)
                                                      : std::string(kStatsCsvHeader) + "\r\n";
  // The whole file is read and written back in one atomic write, so the cost grows with the file's
  // size.
  platform::WriteFileAtomic(csvFile, content + rows);
}

void ProcessFile(const std::string& file, const std::string& csvFile, const ShortDateFormatter& shortDate) {
  // A parse error is thrown before AppendStatsRows runs, so the CSV is not touched.
  AppendStatsRows(csvFile, FormatStatsRows(ParseScoreReport(platform::ReadFileBytes(file), file), shortDate));
}

void ProcessFolder(const std::string& pattern, const std::string& csvFile, const ShortDateFormatter& shortDate) {
  namespace fs = std::filesystem;
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : pattern.substr(0, slash + 1);
  const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<std::string> files;
  std::error_code ec;
  // An error while listing lands in ec and ends the loop, and is thrown after it. Entries whose
  // type cannot be read are skipped.
  for (const auto& de : fs::directory_iterator(folder, ec)) {
    std::error_code tec;
    if (!de.is_regular_file(tec)) continue;
    const std::string name = de.path().filename().string();
    // FNM_CASEFOLD ignores case, and FNM_NOESCAPE takes a backslash in the mask literally.
    if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0) files.push_back(name);
  }
  if (ec) throw std::runtime_error("Cannot list folder \"" + folder + "\". " + ec.message());
  // Name order, as the original file system lists a folder; the report names carry their time.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    // Comparing upper-case copies makes the order case-insensitive.
    return platform::UpperCase(a) < platform::UpperCase(b);
  });

  // All reports are parsed into one string first, so a report that throws stops the run before the
  // CSV or any report file is touched.
  std::string rows;
  for (const auto& name : files)
    rows += FormatStatsRows(ParseScoreReport(platform::ReadFileBytes(folder + name), folder + name), shortDate);
  // When no report matches, the function returns without creating the CSV.
  if (files.empty()) return;
  AppendStatsRows(csvFile, rows);

  for (const auto& name : files) {
    size_t dot = name.rfind('.');
    // "x.score" becomes "x.done", and a name without a dot gets ".done" added. An older ".done"
    // file with the same name is removed first.
    const std::string done = folder + (dot == std::string::npos ? name : name.substr(0, dot)) + ".done";
    fs::remove(done, ec);
    fs::rename(folder + name, done, ec);
    // A rename failure throws after the rows have been appended and the earlier files renamed.
    if (ec) throw std::runtime_error("Cannot rename \"" + folder + name + "\". " + ec.message());
  }
}

// ---------------------------------------------------------------- TStatsProcessThread

namespace {

// Set while a run is under way. Create sets it and the worker thread clears it.
std::atomic<bool> gRunning{false};
// Makes Create and WaitFor take turns on gRun.thread.
std::mutex gThreadMutex;
// The last run's thread; joined at exit too, since a joinable std::thread must not be destroyed.
struct RunThread {
  std::thread thread;
  ~RunThread() {
    if (thread.joinable()) thread.join();
  }
} gRun;

}  // namespace

bool TStatsProcessThread::Create(const std::string& folder, ErrorHandler onError, ShortDateFormatter shortDate) {
  std::lock_guard<std::mutex> lock(gThreadMutex);
  bool expected = false;
  if (!gRunning.compare_exchange_strong(expected, true)) return false;  // test and set in one step
  if (gRun.thread.joinable()) gRun.thread.join();  // the previous run has ended; reap it
  // The lambda holds its own copies of the folder and the callbacks, so the caller's values may go
  // away. onError and DebugOutput run on the worker thread.
  gRun.thread = std::thread([folder, onError = std::move(onError), shortDate = std::move(shortDate)] {
    const std::string dir = platform::IncludeTrailingDelimiter(folder);
    try {
      ProcessFolder(dir + "*.score", dir + "_stats.csv", shortDate);
    } catch (const std::exception& e) {
      platform::DebugOutput(std::string("score processor: ") + e.what());
      if (onError) onError(e.what());
    }
    // Cleared last, after any error has been reported, so Create refuses new runs until then. A
    // std::exception cannot skip this line.
    gRunning = false;
  });
  return true;
}

// Read without the mutex, so the answer may already be out of date when it is used.
bool TStatsProcessThread::Running() { return gRunning; }

void TStatsProcessThread::WaitFor() {
  // Joining while the mutex is held makes a concurrent Create wait until the run has ended.
  std::lock_guard<std::mutex> lock(gThreadMutex);
  if (gRun.thread.joinable()) gRun.thread.join();
}

}  // namespace rp
