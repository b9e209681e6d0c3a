/*
 * Tests the packlister program end to end, and its FileMask and SafeEntryPath parts directly.
 * RunPacklisterIn forks the built binary with its current directory set to a work folder whose
 * parent holds the archive and the captured stdout and stderr, so a listing of the work folder
 * shows only what the program wrote. Archives are built in memory with BuildArchive, and some are
 * then patched to make the reader fail. Each test takes a fresh scratch folder from WorkDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "packlister/file_mask.h"
#include "packlister/packlister_app.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"

namespace rp {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::BuildArchive;

struct RunResult {
  int exitCode;
  std::string out, err;
};

// Runs the built program in the given folder, as a user would from a shell there.
RunResult RunPacklisterIn(const std::string& cwd, const std::vector<std::string>& args) {
  // The output files go in the parent folder so they never appear among the extracted files.
  std::string outPath = cwd + "/../stdout.txt", errPath = cwd + "/../stderr.txt";
  const std::string program = testing::BinDir() + "/packlister";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    // Exit codes 99 (chdir failed) and 98 (exec failed) stand apart from the program's own 0 and
    // 1.
    if (::chdir(cwd.c_str()) != 0) ::_exit(99);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A run ended by a signal reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, platform::ReadFileBytes(outPath),
          platform::ReadFileBytes(errPath)};
}

// A work folder (the current directory of the run) inside a fresh parent folder.
std::string WorkDir(const std::string& name) {
  std::string parent = testing::ScratchDir(name);
  fs::create_directory(parent + "/work");
  return parent + "/work";
}

// Copies of the program's banner and usage lines, which the tests compare against exactly.
const std::string kBanner = "Packlister v0.9 - lists and extracts PFF archives\n";
const std::string kUsage = "usage: packlister <pff_filename> [filename|filespec]\n";

TEST(Packlister, WithoutArgumentsPrintsUsage) {
  std::string work = WorkDir("noargs");
  RunResult r = RunPacklisterIn(work, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner + kUsage);

  r = RunPacklisterIn(work, {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  // rfind at position 0 is a prefix test: the help text must start with the banner and the usage
  // line.
  EXPECT_EQ(r.out.rfind(kBanner + kUsage, 0), 0u);
}

TEST(Packlister, UnknownOptionsAreRefusedNotReadAsMasks) {
  std::string work = WorkDir("options");
  platform::WriteFileAtomic(work + "/../o.pff", BuildArchive({{"a.bms", "a"}}));
  // Both a long and a single-dash unknown option must stop the run before anything is extracted,
  // not be taken as a mask.
  for (const std::string bad : {"--bogus", "-x"}) {
    RunResult r = RunPacklisterIn(work, {"../o.pff", bad});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + kUsage + "error: unknown option " + bad + "\n");
    EXPECT_FALSE(fs::exists(work + "/a.bms"));
  }
  // After "--" a name that begins with "-" is the archive.
  platform::WriteFileAtomic(work + "/-o.pff", BuildArchive({{"b.bms", "b"}}));
  // The archive -o.pff sits in the work folder, and only -- keeps it from being read as an option.
  RunResult r = RunPacklisterIn(work, {"--", "-o.pff"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(platform::ReadFileBytes(work + "/b.bms"), "b");
}

TEST(Packlister, MissingArchiveNamesTheFullPath) {
  std::string work = WorkDir("missing");
  RunResult r = RunPacklisterIn(work, {"nothere.pff"});
  EXPECT_EQ(r.exitCode, 1);
  // The missing archive is named by its absolute path, built from the child's current directory.
  EXPECT_EQ(r.out, kBanner + kUsage + "error: could not find " + work + "/nothere.pff\n");
}

TEST(Packlister, ExtractsEveryEntryInDirectoryOrder) {
  std::string work = WorkDir("all");
  platform::WriteFileAtomic(work + "/old.bin", "previous");
  // Covers a case variant of a name (a separate file), a backslash path, missing nested folders, a
  // large entry and an empty entry that replaces an existing file.
  platform::WriteFileAtomic(work + "/../game.pff",
                            BuildArchive({{"a.bms", "first"},
                                          {"skin.3di", std::string(100000, 's')},
                                          {"A.BMS", "second"},
                                          {"maps\\m1.bms", "in a folder"},
                                          {"mp/dp/m2.bms", "missing folders made"},
                                          {"old.bin", ""}},
                                         32));
  RunResult r = RunPacklisterIn(work, {"../game.pff"});
  EXPECT_EQ(r.exitCode, 0);
  // One Writing line per entry, in the archive's directory order, with each name as stored.
  EXPECT_EQ(r.out, "Writing a.bms...\nWriting skin.3di...\nWriting A.BMS...\nWriting maps\\m1.bms...\n"
                   "Writing mp/dp/m2.bms...\nWriting old.bin...\n");
  EXPECT_EQ(platform::ReadFileBytes(work + "/mp/dp/m2.bms"), "missing folders made");
  EXPECT_EQ(platform::ReadFileBytes(work + "/a.bms"), "first");
  EXPECT_EQ(platform::ReadFileBytes(work + "/A.BMS"), "second");
  EXPECT_EQ(platform::ReadFileBytes(work + "/skin.3di"), std::string(100000, 's'));
  EXPECT_EQ(platform::ReadFileBytes(work + "/maps/m1.bms"), "in a folder");
  EXPECT_EQ(platform::ReadFileBytes(work + "/old.bin"), "");  // size 0: an empty file
  // The extracted file must at least be readable by its owner, which checks the mode given at
  // creation.
  EXPECT_EQ(fs::status(work + "/a.bms").permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST(Packlister, SecondEntryOfTheSameNameOverwritesTheFirst) {
  std::string work = WorkDir("dupes");
  // The second, shorter content must replace the first completely, leaving nothing of "one,
  // longer".
  platform::WriteFileAtomic(work + "/../d.pff", BuildArchive({{"same.txt", "one, longer"}, {"same.txt", "two"}}));
  RunResult r = RunPacklisterIn(work, {"../d.pff"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(platform::ReadFileBytes(work + "/same.txt"), "two");
}

TEST(Packlister, MaskSelectsEntries) {
  std::string work = WorkDir("mask");
  platform::WriteFileAtomic(work + "/../m.pff", BuildArchive({{"tank.3di", "t"}, {"m1.bms", "m"}, {"JEEP.3DI", "j"}}));
  // The mask in upper case still matches both 3di entries.
  RunResult r = RunPacklisterIn(work, {"../m.pff", "*.3DI"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Scanning for *.3DI...\nWriting tank.3di...\nWriting JEEP.3DI...\n");
  EXPECT_FALSE(fs::exists(work + "/m1.bms"));

  // --list may come before the archive; each line is a name and its size, and nothing is written.
  r = RunPacklisterIn(work, {"--list", "../m.pff", "[!t]*"});
  EXPECT_EQ(r.exitCode, 0);
  // [!t]* leaves out only tank.3di.
  EXPECT_EQ(r.out, "Scanning for [!t]*...\nm1.bms 1\nJEEP.3DI 1\n");
}

TEST(Packlister, EmptyArchivePrintsOnlyTheScanLine) {
  std::string work = WorkDir("emptyarc");
  platform::WriteFileAtomic(work + "/../e.pff", BuildArchive({}));
  // A scan that matches nothing still exits 0; the note goes to stderr with the archive's full
  // path.
  RunResult r = RunPacklisterIn(work, {"../e.pff", "*.bms"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Scanning for *.bms...\n");
  EXPECT_EQ(r.err, "No entry of " + fs::path(work).parent_path().string() + "/e.pff matches *.bms.\n");

  platform::WriteFileAtomic(work + "/../n.pff", BuildArchive({{"a.bms", "a"}}));
  r = RunPacklisterIn(work, {"../n.pff", "*.3di"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Scanning for *.3di...\n");
  EXPECT_NE(r.err.find("/n.pff matches *.3di."), std::string::npos) << r.err;
  r = RunPacklisterIn(work, {"../n.pff", "*.bms"});
  // No note is written when at least one entry matches.
  EXPECT_EQ(r.err, "");
}

TEST(Packlister, ErrorsStopTheRunAndKeepEarlierFiles) {
  struct Case {
    std::string what;
    std::string archive;
    std::vector<std::string> extraArgs;
    std::string expectOut;  // prefix
  } cases[] = {
      {"folder where a file is", BuildArchive({{"ok.txt", "x"}, {"ok.txt/a.txt", "y"}}), {},
       "Writing ok.txt...\nWriting ok.txt/a.txt...\nerror: Cannot create folder \"ok.txt\""},
      {"bad mask", BuildArchive({{"ok.txt", "x"}}), {"[abc"}, "error: '[abc' is an invalid mask"},
      {"record size", [] {
         std::string a = BuildArchive({{"ok.txt", "x"}});
         // One header byte is changed so the reader rejects the archive with the record-size error
         // expected below.
         a[12] = 37;
         return a;
       }(), {}, "error: Unsupported directory record size 37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string work = WorkDir("errors");
    platform::WriteFileAtomic(work + "/../x.pff", c.archive);
    std::vector<std::string> args{"../x.pff"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    RunResult r = RunPacklisterIn(work, args);
    EXPECT_EQ(r.exitCode, 1);
    // This is a prefix check; for the bad mask the output starts with the error, because the mask
    // fails before the scan line.
    EXPECT_EQ(r.out.rfind(c.expectOut, 0), 0u) << r.out;
    // Runtime errors print no banner or usage, only the error line.
    EXPECT_EQ(r.out.find("Packlister v"), std::string::npos);
    if (c.what == "folder where a file is") {
      // The file written before the failure stays.
      EXPECT_EQ(platform::ReadFileBytes(work + "/ok.txt"), "x");
    }
  }
}

TEST(Packlister, FailedCopyKeepsTheOldFileAndLeavesNoPartialFile) {
  std::string work = WorkDir("failedcopy");
  platform::WriteFileAtomic(work + "/keep.txt", "old contents");
  std::string archive = BuildArchive({{"keep.txt", "new"}, {"fresh.txt", "new too"}});
  // Sets a field in each of the two directory records to 1 << 20, so that copying either entry
  // fails.
  for (uint32_t record : {0u, 1u}) {  // both sizes now run past the end of the archive
    const uint32_t dirOffset = ReadLE32(reinterpret_cast<const unsigned char*>(archive.data() + 16));
    WriteLE32(reinterpret_cast<unsigned char*>(archive.data() + dirOffset + 36 * record + 8), 1u << 20);
  }
  platform::WriteFileAtomic(work + "/../f.pff", archive);
  // keep.txt already exists and goes through a temporary file, while fresh.txt is new and written
  // in place, so both failure paths are run.
  for (const std::string mask : {"keep.txt", "fresh.txt"}) {
    RunResult r = RunPacklisterIn(work, {"../f.pff", mask});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("error: Entry \"" + mask + "\" runs past the end"), std::string::npos) << r.out;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
  // Neither a temporary file nor a partial fresh.txt is left behind.
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(platform::ReadFileBytes(work + "/keep.txt"), "old contents");
}

TEST(Packlister, RefusesNamesOutsideTheCurrentDirectory) {
  // Names that climb out with .., with ..\, by an absolute path, by climbing after descending, and
  // a bare ..
  for (const std::string name : {"../evil.txt", "..\\evil.txt", "/tmp/evil.txt", "a/../../evil.txt", ".."}) {
    SCOPED_TRACE(name);
    std::string work = WorkDir("unsafe");
    // Folder a exists, so a/../../evil.txt would reach the parent if it were not refused.
    fs::create_directory(work + "/a");
    platform::WriteFileAtomic(work + "/../u.pff", BuildArchive({{"fine.txt", "ok"}, {name, "bad"}}));
    RunResult r = RunPacklisterIn(work, {"../u.pff"});
    EXPECT_EQ(r.exitCode, 1);
    // fine.txt is written first; the refusal then ends the run with exit code 1.
    EXPECT_EQ(r.out, "Writing fine.txt...\nerror: refusing entry \"" + name +
                         "\": it points outside the current directory\n");
    EXPECT_FALSE(fs::exists(work + "/../evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work + "/..")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The parent holds only the run's own files, so nothing got out of the work folder.
    EXPECT_EQ(left, (std::vector<std::string>{"stderr.txt", "stdout.txt", "u.pff", "work"}));
  }
  // Two dots inside a name are allowed; only a whole .. part is refused.
  EXPECT_EQ(SafeEntryPath("sub\\x..y.bms"), "sub/x..y.bms");
}

TEST(FileMask, MatchesLikeTheArchiveProgramExpects) {
  struct Case {
    std::string mask, name;
    bool match;
  } cases[] = {
      {"*.3DI", "tank.3di", true},     {"*.3DI", "tank.3dix", false},  {"*", "", true},
      {"m?.bms", "M1.BMS", true},       {"m?.bms", "m10.bms", false},   {"[a-c]*", "Bravo", true},
      {"[a-c]*", "delta", false},       {"[!a-c]*", "delta", true},     {"[!a-c]*", "alpha", false},
      {"*a*b*", "xxaxxbxx", true},      {"*a*b", "ab", true},           {"*a*b", "ba", false},
      {"[xyz0-9]?", "5q", true},        {"exact.txt", "EXACT.TXT", true}, {"exact.txt", "exact.tx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileMask(c.mask).Matches(c.name), c.match) << c.mask << " ~ " << c.name;
  // An unclosed set, an empty set and a negated set with no characters must all throw.
  for (const std::string bad : {"[abc", "x[]", "[!"}) EXPECT_THROW(FileMask{bad}, EInvalidMask) << bad;
}

}  // namespace
}  // namespace rp
