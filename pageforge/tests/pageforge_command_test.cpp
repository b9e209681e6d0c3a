// The pageforge command as a host runs it: the score processor's rows imported and rendered, a
// broken template, the time limit, registration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kmxWarboard/unitScoreProcessor.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

struct RunResult {
  int exitCode;
  std::string out, err;
};

// Runs a built program from the binary folder in a child process, with stdout and stderr sent to
// two files in RALLYPOINT_HOME. It waits for the child, then returns its exit code and both files'
// contents. Every run truncates the same two files, so a result holds only its own run's output.
RunResult RunProgram(const std::string& name, const std::vector<std::string>& args) {
  std::string dir = std::string(std::getenv("RALLYPOINT_HOME"));
  std::string outPath = dir + "/cmd_out.txt", errPath = dir + "/cmd_err.txt";
  const std::string program = testing::BinDir() + "/" + name;
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1), ::dup2(e, 2);
    // argv starts with the program path and ends with a null entry; if execv fails, the child
    // exits with 98.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that ended other than by exit, such as by a signal, gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, platform::ReadFileBytes(outPath), platform::ReadFileBytes(errPath)};
}

RunResult RunPageforge(const std::vector<std::string>& args) { return RunProgram("pageforge", args); }

// Two finished games as the campaign manager stores them, through the real score processor.
std::string ProcessedStats(const std::string& dir) {
  // Two score files with one game each: game 7 on m1.bms with two players and game 8 on m2.bms
  // with one, so the CSV gets three player rows. The names "Ren\xE9 <&>" and "Owl" in quotes
  // exercise HTML escaping and a Windows-1252 byte.
  platform::WriteFileAtomic(dir + "/a.score",
                            "****************\r\n* Sector File: m1.bms *\r\n****************\r\n"
                            "Game Stats for Game: 7\r\nDate: 12/01/2026, 10:00\r\nGame type: Deathmatch\r\n"
                            "Winner: Team Red\r\n1 Ren\xE9 <&> 12 7 3\r\n2 \"Owl\" 5 3 7\r\n\r\n");
  platform::WriteFileAtomic(dir + "/b.score",
                            "****************\r\n* Sector File: m2.bms *\r\n****************\r\n"
                            "Game Stats for Game: 8\r\nDate: 12/01/2026, 11:00\r\nGame type: Capture the Flag\r\n"
                            "Winner: Team Blue\r\n1 Fox 3 9 0\r\n\r\n");
  // The date callback joins month, day and year with slashes, in that order.
  ProcessFolder(dir + "/*.score", dir + "/_stats.csv", [](int y, int m, int d) {
    return std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
  });
  return dir + "/_stats.csv";
}

// The script block loops over dataSetAdapter.Records. The row markup and its CRLF lie inside the
// loop, so N records give N table rows of four field tags each.
const char* const kTemplate =
    "<TABLE>\r\n"
    "<% var e = new Enumerator(dataSetAdapter.Records); for (; !e.atEnd(); e.moveNext()) { %>"
    "<TR><TD><#player></TD><TD><#kills></TD><TD><#ratio></TD><TD><#map></TD></TR>\r\n<% } %></TABLE>";

TEST(PageforgeCommand, ImportsTheProcessorsRowsAndRendersThem) {
  std::string dir = testing::ScratchDir("render");
  std::string csv = ProcessedStats(dir);
  RunResult imp = RunPageforge({"--import-stats", csv, "--db", dir + "/stats.db"});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;
  // Three player rows from the two games.
  EXPECT_EQ(imp.out, dir + "/stats.db: 3 rows imported into stats\n");
  platform::WriteFileAtomic(dir + "/stats.htf", kTemplate);
  RunResult r = RunPageforge({"--render", "--db", dir + "/stats.db", "--table", "stats", "--template", dir + "/stats.htf", "--out",
                     dir + "/stats.htm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Field text is HTML-escaped and keeps the 0xE9 byte. Ratio is kills over the last number of the
  // score line: 7/3 shows 2.333, 3/7 shows 0.428, and Fox's 9 over 0 shows 9.
  EXPECT_EQ(platform::ReadFileBytes(dir + "/stats.htm"),
            "<TABLE>\r\n"
            "<TR><TD>Ren\xE9 &lt;&amp;&gt;</TD><TD>7</TD><TD>2.333</TD><TD>m1.bms</TD></TR>\r\n"
            "<TR><TD>&quot;Owl&quot;</TD><TD>3</TD><TD>0.428</TD><TD>m1.bms</TD></TR>\r\n"
            "<TR><TD>Fox</TD><TD>9</TD><TD>9</TD><TD>m2.bms</TD></TR>\r\n</TABLE>");

  // Only Ren (7 kills) and Fox (9) pass kills > 5. The page then has three newlines: one after
  // <TABLE> and one after each row. The query spans lines, so --sql must carry embedded newlines
  // through.
  RunResult q = RunPageforge({"--render", "--db", dir + "/stats.db", "--sql", "select player, kills, ratio, map\nfrom stats\nwhere kills > 5",
                     "--template", dir + "/stats.htf", "--out", dir + "/top.htm"});
  ASSERT_EQ(q.exitCode, 0) << q.err;
  std::string top = platform::ReadFileBytes(dir + "/top.htm");
  EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 3) << top;
}

TEST(PageforgeCommand, StatsgenReportsThroughTheProcessorBecomeOneRowEachInThePage) {
  std::string dir = testing::ScratchDir("statsgen");
  // statsgen writes 6 games of 8 players and runs the score processor over them, so the page
  // should get 6 × 8 = 48 rows.
  RunResult gen = RunProgram("statsgen", {"--out", dir + "/scores", "--games", "6", "--players", "8", "--process"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  RunResult imp = RunPageforge({"--import-stats", dir + "/scores/_stats.csv", "--db", dir + "/stats.db"});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;
  platform::WriteFileAtomic(dir + "/stats.htf", kTemplate);
  RunResult r = RunPageforge({"--render", "--db", dir + "/stats.db", "--table", "stats", "--template", dir + "/stats.htf",
                              "--out", dir + "/stats.htm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string page = platform::ReadFileBytes(dir + "/stats.htm");
  size_t rows = 0;
  // Counts each <TR>, resuming the search one character past the last match.
  for (size_t at = page.find("<TR>"); at != std::string::npos; at = page.find("<TR>", at + 1)) ++rows;
  EXPECT_EQ(rows, 48u);
  // Player names reach the page escaped and in Windows-1252.
  EXPECT_NE(page.find("<TD>Red &lt;Fox&gt;</TD>"), std::string::npos);
  EXPECT_NE(page.find("<TD>Ren\xE9</TD>"), std::string::npos);
  // No raw angle-bracketed name may reach the page.
  EXPECT_EQ(page.find("<Fox>"), std::string::npos);
}

TEST(PageforgeCommand, ABrokenTemplateExitsOneAndLeavesTheOldPage) {
  std::string dir = testing::ScratchDir("broken");
  RunResult imp = RunPageforge({"--import-stats", ProcessedStats(dir), "--db", dir + "/stats.db"});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;
  platform::WriteFileAtomic(dir + "/stats.htm", "old page");
  platform::WriteFileAtomic(dir + "/stats.htf", "line one\r\n<% var x = ; %>");
  RunResult r = RunPageforge({"--render", "--db", dir + "/stats.db", "--table", "stats", "--template", dir + "/stats.htf", "--out",
                     dir + "/stats.htm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("stats.htf(2): SyntaxError")) << r.err;
  // The failed render leaves the existing page untouched.
  EXPECT_EQ(platform::ReadFileBytes(dir + "/stats.htm"), "old page");

  // The 0.5 s limit must stop an endless loop with its message, again leaving the old page.
  platform::WriteFileAtomic(dir + "/loop.htf", "<% while (true) {} %>");
  r = RunPageforge({"--render", "--db", dir + "/stats.db", "--table", "stats", "--template", dir + "/loop.htf", "--out", dir + "/stats.htm",
           "--time-limit", "0.5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the render took longer than its time limit of 0.5 s"), std::string::npos) << r.err;
  EXPECT_EQ(platform::ReadFileBytes(dir + "/stats.htm"), "old page");

  // A statement that deletes rows is expected to fail with exactly "not authorized" on stderr and
  // no usage text.
  r = RunPageforge({"--render", "--db", dir + "/stats.db", "--sql", "delete from stats", "--template", dir + "/stats.htf", "--out", dir + "/x.htm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "not authorized\n");
}

TEST(PageforgeCommand, RegistersAndUnregistersInTheRegistryFiles) {
  const std::string progKey = "pageforge.TemplateProcessor\\CLSID";
  RunResult r = RunPageforge({"--register"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The ProgID key must name the class's CLSID, and InprocServer32 must name the library beside
  // the test binaries.
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot, progKey, ""), "{DA207466-790F-48DE-B2CD-30B56CAF9BAC}");
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot,
                                         "CLSID\\{DA207466-790F-48DE-B2CD-30B56CAF9BAC}\\InprocServer32", ""),
            testing::BinDir() + "/pageforge.so");
  r = RunPageforge({"--unregister"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // After unregistering, the read falls back to its "(none)" default, showing the key is gone.
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::ClassesRoot, progKey, "", "(none)"), "(none)");
}

TEST(PageforgeCommand, HelpAndUsageErrors) {
  RunResult h = RunPageforge({"--help"});
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(h.out.substr(0, 16), "usage: pageforge");
  // --render without --template and --out is a usage error: the prefixed message comes first, then
  // the usage.
  RunResult u = RunPageforge({"--render", "--db", "x.db"});
  EXPECT_EQ(u.exitCode, 1);
  EXPECT_TRUE(u.err.starts_with("pageforge: --render needs --db, --template and --out")) << u.err;
  // A missing CSV is not a usage error, so only a message on stderr is expected.
  RunResult m = RunPageforge({"--import-stats", "/nonexistent/_stats.csv", "--db", "x.db"});
  EXPECT_EQ(m.exitCode, 1);
  EXPECT_FALSE(m.err.empty());
}

}  // namespace
}  // namespace rp
