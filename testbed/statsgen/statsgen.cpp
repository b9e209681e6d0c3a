// statsgen: writes N finished games' score reports as the campaign manager stores them in its
// "scores" folder (three "*" header lines naming the mission, then the game server's report), with
// player names that test escaping and Windows-1252 (<, &, ", accented letters). --process then runs
// the real score processor, which appends the rows to "_stats.csv" and renames the reports.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "kmxWarboard/unitScoreProcessor.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "testbed/gamesim/score_report.h"

namespace {

const char* const kUsage =
    "usage: statsgen --out FOLDER [--games N] [--players P] [--process]\n"
    "Writes N score reports (default 10) of P players each (default 8, at most 64) into FOLDER as\n"
    "game00001.score ...; with --process, runs the score processor into FOLDER/_stats.csv.\n";

// Names players chose, some of them awkward for a web page (Windows-1252 bytes).
const std::vector<std::string> kNames = {
    "Red <Fox>", "Tom & Jerry", "\"Ghost\"", "Ren\xE9", "M\xFCller", "Zo\xEB", "\xC5sa", "Pi\xF1""ata",
    "Owl", "Viper", "Night Hawk", "Bj\xF6rn", "Stone", "Ash", "Delta 7", "Wolf"};

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  int games = 10, players = 8;
  bool process = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "statsgen: " << a << " needs a value\n" << kUsage;
        std::exit(1);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--out") {
      out = value();
    } else if (a == "--games") {
      games = std::atoi(value().c_str());
    } else if (a == "--players") {
      players = std::atoi(value().c_str());
    } else if (a == "--process") {
      process = true;
    } else {
      std::cerr << "statsgen: unknown argument \"" << a << "\"\n" << kUsage;
      return 1;
    }
  }
  if (out.empty() || games < 1 || players < 1 || players > 64) {
    std::cerr << kUsage;
    return 1;
  }
  try {
    rp::platform::MakeDirs(out);
    out = rp::platform::IncludeTrailingDelimiter(out);
    const int gameTypes[] = {1, 2, 3, 5, 6, 7, 8, 4};
    for (int g = 1; g <= games; ++g) {
      std::vector<std::string> names;
      for (int p = 0; p < players; ++p) {
        size_t k = static_cast<size_t>(g * 3 + p * 5) % kNames.size();
        names.push_back(p < static_cast<int>(kNames.size()) ? kNames[k] : kNames[k] + " " + std::to_string(p));
      }
      rp::testbed::GameResult r = rp::testbed::MakeResult(g, gameTypes[g % 8], names);
      // A fixed calendar, one game every 20 minutes from 2026-12-01 08:00, so runs repeat.
      int minutes = 8 * 60 + (g - 1) * 20;
      r.year = 2026, r.month = 12, r.day = 1 + (minutes / (24 * 60)) % 28;
      r.hour = (minutes / 60) % 24, r.minute = minutes % 60;
      char name[32], mission[32];
      std::snprintf(name, sizeof name, "game%05d.score", g);
      std::snprintf(mission, sizeof mission, "mission%02d.bms", (g - 1) % 12 + 1);
      std::string text = "****************\r\n* Sector File: " + std::string(mission) + " *\r\n****************\r\n" +
                         rp::testbed::ScoreReportText(r);
      rp::platform::WriteFileAtomic(out + name, text);
    }
    std::cout << out << ": " << games << " score reports of " << players << " players\n";
    if (process) {
      rp::ProcessFolder(out + "*.score", out + "_stats.csv");
      std::cout << out << "_stats.csv: " << games * players << " rows\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "statsgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
