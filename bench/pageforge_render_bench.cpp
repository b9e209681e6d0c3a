// Renders 10,000 score rows (statsgen's reports through the real score processor and
// ImportStatsCsv) into a page of all 19 columns: (a) field tags over rows in memory, (b) the query
// plus the same render from SQLite, (c) <%= HTMLEncode(dataSetAdapter.X.DisplayText) %> per cell.
// The anchor is EJS on node rendering the same rows (as JSON) with an escaping <%= per cell.
// usage: pageforge_render_bench [--rows N] [--runs R] [--work DIR]
#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "pageforge/unitSqliteRecordset.h"
#include "pageforge/unitTemplateEngine.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times f over the given number of runs and returns the middle value once sorted; 7 runs give
// index 3.
template <typename F>
double MedianMs(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 10000, runs = 7;
  std::string work = std::filesystem::temp_directory_path() / "pageforge_bench";
  // Arguments are read in pairs, so a last argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rows") rows = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--work") work = argv[i + 1];
  }
  namespace fs = std::filesystem;
  fs::remove_all(work);
  fs::create_directories(work + "/scores");
  std::string bin = rp::platform::ExecutableDir();
  // Each game has 8 players, and the game count is rounded up: 10000 rows need 1250 games, and
  // 10001 need 1251.
  int games = (rows + 7) / 8;
  std::string cmd = bin + "statsgen --out " + work + "/scores --games " + std::to_string(games) + " --players 8 --process > /dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "statsgen failed: " << cmd << "\n";
    return 1;
  }
  std::string db = work + "/stats.db";
  // The imported count is printed beside RowCount.
  size_t imported = rp::ImportStatsCsv(work + "/scores/_stats.csv", db, "stats");
  rp::TSqliteDatabase database(db);
  auto table = database.Query("select * from stats");
  // The query result is held in memory, so renders (a) and (c) do no SQLite work in their timed
  // part.
  rp::MemoryRecordset memory(table);

  std::string header = "<TABLE class=\"stats_table\">\r\n<TR class=\"header_row\">\r\n";
  // tags and cells open rows the same way; per field, tags uses a field tag and cells uses the
  // HTMLEncode expression.
  std::string tags = "<TR class=\"data_row\">\r\n", cells = tags;
  for (const auto& f : table->Fields()) {
    header += "  <TH>" + f.Name + "</TH>\r\n";
    tags += "  <TD><#" + f.Name + "></TD>\r\n";
    cells += "  <TD><%= HTMLEncode(dataSetAdapter." + f.Name + ".DisplayText) %></TD>\r\n";
  }
  // The header ends by opening the loop over Records, and both templates close it with "<% }
  // %></TABLE>".
  header += "</TR>\r\n<% var e = new Enumerator(dataSetAdapter.Records); for (; !e.atEnd(); e.moveNext()) { %>";
  std::string footer = "</TR>\r\n<% } %></TABLE>\r\n";
  rp::platform::WriteFileAtomic(work + "/tags.htf", header + tags.substr(0, tags.size()) + "<% } %></TABLE>\r\n");
  rp::platform::WriteFileAtomic(work + "/cells.htf", header + cells + "<% } %></TABLE>\r\n");
  (void)footer;

  size_t pageBytes = 0;
  // render stores the page size in pageBytes, so the value read after each MedianMs is the size of
  // that case's last render.
  auto render = [&](const std::string& file, const rp::IRecordset* data) {
    rp::TRenderRequest r;
    r.TemplateFile = work + "/" + file;
    r.Data = data;
    pageBytes = rp::RenderTemplate(r).Page.size();
  };
  double a = MedianMs(runs, [&] { render("tags.htf", &memory); });
  size_t aBytes = pageBytes;
  double b = MedianMs(runs, [&] {
    // (b) builds a fresh SqliteRecordset inside the timed lambda, so the query's cost is counted.
    rp::SqliteRecordset q(database, "select * from stats");
    render("tags.htf", &q);
  });
  double c = MedianMs(runs, [&] { render("cells.htf", &memory); });
  size_t cBytes = pageBytes;

  // The same rows as JSON for EJS.
  std::string json = "[";
  // Builds a JSON array of objects, one per row, mapping each field name to its display text, with
  // every value a string.
  for (size_t r = 0; r < table->RowCount(); ++r) {
    json += r ? ",{" : "{";
    for (size_t f = 0; f < table->FieldCount(); ++f) {
      if (f) json += ",";
      json += JsonString(table->Fields()[f].Name) + ":" + JsonString(rp::DisplayText(table->Value(r, f), table->Fields()[f].Type));
    }
    json += "}";
  }
  json += "]";
  rp::platform::WriteFileAtomic(work + "/rows.json", json);
  // Holds the anchor's output text, or this message when EJS is missing or fails.
  std::string ejs = "(no anchor: run scripts/install-bench-deps)";
  std::string ejsDir = RP_BENCH_EJS_DIR;
  if (fs::exists(ejsDir + "/node_modules/ejs")) {
    std::string ejsCmd = "node " + ejsDir + "/render.js " + work + "/rows.json " + std::to_string(runs) + " > " + work + "/ejs.txt";
    if (std::system(ejsCmd.c_str()) == 0) ejs = rp::platform::ReadFileBytes(work + "/ejs.txt");
  }
  std::printf("rows: %zu (imported %zu), columns: %zu, runs: %d (medians)\n", table->RowCount(), imported, table->FieldCount(), runs);
  std::printf("(a) field tags, rows in memory:        %8.2f ms  %zu bytes\n", a, aBytes);
  std::printf("(b) query + field tags from SQLite:    %8.2f ms\n", b);
  std::printf("(c) HTMLEncode(...DisplayText) per cell: %6.2f ms  %zu bytes\n", c, cBytes);
  std::printf("EJS <%%= per cell (ms, bytes):          %s", ejs.c_str());
  if (ejs.back() != '\n') std::printf("\n");
  // The EJS time is parsed only when its output starts with a digit; otherwise it is -1, and that
  // is the anchor passed to Summary.
  double ejsMs = std::isdigit(static_cast<unsigned char>(ejs[0])) ? std::atof(ejs.c_str()) : -1;
  std::string rowText = std::to_string(table->RowCount()) + " rows";
  rp::bench::Summary("pageforge (a) field tags, " + rowText, "ms", a, ejsMs, rp::bench::Better::Lower);
  rp::bench::Summary("pageforge (b) query + field tags, " + rowText, "ms", b, -1, rp::bench::Better::Lower);
  rp::bench::Summary("pageforge (c) HTMLEncode per cell, " + rowText, "ms", c, ejsMs, rp::bench::Better::Lower);
  return 0;
}
