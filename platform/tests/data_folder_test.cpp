// The program's data folder in both modes: portable (the program's own folder) and installed
// (per-user or a given service folder, seeded from the installed defaults).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace rp::platform;

namespace {

const char* kProbe = "rp_data_folder_probe";

// Runs the rule on fixed facts only, with no environment or disk. An option wins over
// STATE_DIRECTORY and over portable, STATE_DIRECTORY wins over portable and only its first
// colon-separated entry is used, and every chosen folder ends with a slash even when given without
// one.
TEST(DataFolderRule, ChoosesByOptionServiceAndMode) {
  // One row holds the --data value and STATE_DIRECTORY (empty meaning absent), whether the program
  // folder counts as portable, and the mode and folder expected back.
  struct Case {
    const char* dataOption;
    const char* stateDirectory;
    bool portable;
    DataFolderMode mode;
    const char* folder;
  } cases[] = {
      {"", "", true, DataFolderMode::Portable, "/opt/rp/bin/"},
      {"", "", false, DataFolderMode::User, "/home/u/.local/share/rallypoint/parley/"},
      {"/srv/chat", "", false, DataFolderMode::Given, "/srv/chat/"},
      {"/srv/chat/", "/var/lib/rallypoint/parley", true, DataFolderMode::Given, "/srv/chat/"},
      {"", "/var/lib/rallypoint/parley:/var/lib/other", false, DataFolderMode::Given, "/var/lib/rallypoint/parley/"},
      {"", "/var/lib/rallypoint/parley", true, DataFolderMode::Given, "/var/lib/rallypoint/parley/"},
  };
  for (const Case& c : cases) {
    DataFolderFacts f;
    f.programDir = "/opt/rp/bin/";
    f.programName = "parley";
    f.dataOption = c.dataOption;
    f.stateDirectory = c.stateDirectory;
    // Only User mode uses this path; the folder is this path plus rallypoint/ plus programName, as
    // the second row shows.
    f.xdgDataHome = "/home/u/.local/share";
    f.portable = c.portable;
    DataFolderChoice choice = ChooseDataFolder(f);
    EXPECT_EQ(choice.mode, c.mode) << c.dataOption << "|" << c.stateDirectory;
    EXPECT_EQ(choice.folder, c.folder) << c.dataOption << "|" << c.stateDirectory;
  }
}

TEST(DataFolderRule, InstalledFolders) {
  // Defaults and libraries sit beside the bin folder, and a bin folder given without its trailing
  // slash still yields a slash-terminated result.
  EXPECT_EQ(InstalledDefaultsFolder("/usr/bin/", "parley"), "/usr/share/rallypoint/parley/");
  EXPECT_EQ(InstalledLibraryFolder("/usr/local/bin"), "/usr/local/lib/rallypoint/");
  // Under /usr a program is installed even for root, who may write there.
  EXPECT_FALSE(IsPortableFolder("/usr/bin/"));
  EXPECT_FALSE(IsPortableFolder("/usr/local/bin"));
}

// Seeding copies recursively but never overwrites: a.ini keeps the user's text, while sub/b.txt is
// created together with its subfolder.
TEST(DataFolderRule, SeedingCopiesOnlyMissingFiles) {
  std::string root = rp::testing::ScratchDir("seed");
  fs::create_directories(root + "/defaults/sub");
  WriteFileAtomic(root + "/defaults/a.ini", "default a");
  WriteFileAtomic(root + "/defaults/sub/b.txt", "default b");
  fs::create_directories(root + "/data");
  WriteFileAtomic(root + "/data/a.ini", "mine");
  SeedDataFolder(root + "/data/", root + "/defaults");
  EXPECT_EQ(ReadFileBytes(root + "/data/a.ini"), "mine");
  EXPECT_EQ(ReadFileBytes(root + "/data/sub/b.txt"), "default b");
  // No defaults: the folder is still made.
  SeedDataFolder(root + "/fresh/", root + "/none");
  EXPECT_TRUE(DirectoryExists(root + "/fresh"));
}

// Result of one probe run: the exit status and the combined stdout and stderr, read as key=value
// lines.
struct ProgramRun {
  int status = -1;
  std::string out;
  // Returns the text after the first "key=" up to the newline, or empty if absent. With out
  // "data=/x/\nmode=0\n", Value("mode") starts at 9+5=14 and returns "0". For repeated keys such
  // as lib or arg, only the first value is returned.
  std::string Value(const std::string& key) const {
    size_t p = out.find(key + "=");
    if (p == std::string::npos) return {};
    p += key.size() + 1;
    return out.substr(p, out.find('\n', p) - p);
  }
};

// Runs a program with a fresh environment for the rule: HOME given, XDG_DATA_HOME and
// STATE_DIRECTORY unset unless set in env.
ProgramRun RunProgram(const std::string& program, const std::string& home, const std::string& env = {},
               const std::string& args = {}) {
  // env -u drops the two variables inherited from the test's own environment, so only env decides
  // them; 2>&1 puts error text into out for failure messages.
  std::string cmd = "env -u XDG_DATA_HOME -u STATE_DIRECTORY HOME='" + home + "' " + env + " '" + program + "' " +
                    args + " 2>&1";
  ProgramRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  // Status stays -1 when popen fails or the program dies by a signal, so the callers' status
  // checks fail.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A copy of the probe in a folder, as a program would be installed or unpacked there.
std::string PlaceProbe(const std::string& dir) {
  fs::create_directories(dir);
  std::string target = dir + "/" + kProbe;
  // overwrite_existing lets several calls within one test reuse the same folder.
  fs::copy_file(rp::testing::BinDir() + "/" + kProbe, target, fs::copy_options::overwrite_existing);
  return target;
}

class DataFolderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own scratch tree named after it, and HOME points inside it, so the
    // per-user folder lands there and tests can check that .local was never made.
    root_ = rp::testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    home_ = root_ + "/home";
    fs::create_directories(home_);
  }
  // An installed tree: <root>/usr/bin/probe, its defaults and the library folder.
  std::string InstalledTree() {
    // The probe is placed under usr/bin, with its defaults and library folders laid out the way
    // InstalledDefaultsFolder and InstalledLibraryFolder compute them from that bin folder.
    std::string probe = PlaceProbe(root_ + "/usr/bin");
    std::string defaults = root_ + "/usr/share/rallypoint/" + kProbe;
    fs::create_directories(defaults + "/scores");
    WriteFileAtomic(defaults + "/settings.ini", "[Defaults]\r\n");
    WriteFileAtomic(defaults + "/scores/readme.txt", "scores\r\n");
    fs::create_directories(root_ + "/usr/lib/rallypoint");
    // An empty file is enough, since the probe only reports where it found the library; its lookup
    // of linkwire.dll is expected to return this .so.
    WriteFileAtomic(root_ + "/usr/lib/rallypoint/linkwire.so", "");
    return probe;
  }
  std::string root_, home_;
};

TEST_F(DataFolderProgram, PortableFolderIsTheProgramsOwn) {
  std::string probe = PlaceProbe(root_ + "/unpacked");
  ProgramRun r = RunProgram(probe, home_);
  ASSERT_EQ(r.status, 0) << r.out;
  // Before the library file exists, the lookup returns an empty path.
  EXPECT_EQ(r.Value("stub"), "");
  WriteFileAtomic(root_ + "/unpacked/linkwire.so", "");
  r = RunProgram(probe, home_);
  EXPECT_EQ(r.Value("data"), root_ + "/unpacked/");
  EXPECT_EQ(r.Value("mode"), "0");
  EXPECT_EQ(r.Value("lib"), root_ + "/unpacked/");
  EXPECT_EQ(r.Value("stub"), root_ + "/unpacked/linkwire.so");
  // Portable mode must not create anything under HOME.
  EXPECT_FALSE(fs::exists(home_ + "/.local"));
}

TEST_F(DataFolderProgram, InstalledProgramUsesPerUserFolderSeededFromDefaults) {
  std::string probe = InstalledTree();
  ProgramRun r = RunProgram(probe, home_);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string data = home_ + "/.local/share/rallypoint/" + kProbe + "/";
  EXPECT_EQ(r.Value("data"), data);
  // Modes print as the enum's int; these tests expect 0 for portable, 1 for given and 2 for user.
  EXPECT_EQ(r.Value("mode"), "2");
  EXPECT_EQ(r.Value("lib"), root_ + "/usr/lib/rallypoint/");
  EXPECT_EQ(r.Value("stub"), root_ + "/usr/lib/rallypoint/linkwire.so");
  EXPECT_EQ(ReadFileBytes(data + "settings.ini"), "[Defaults]\r\n");
  EXPECT_EQ(ReadFileBytes(data + "scores/readme.txt"), "scores\r\n");
  // A user's change survives the next start; a removed file comes back.
  WriteFileAtomic(data + "settings.ini", "[Mine]\r\n");
  fs::remove(data + "scores/readme.txt");
  ASSERT_EQ(RunProgram(probe, home_).status, 0);
  EXPECT_EQ(ReadFileBytes(data + "settings.ini"), "[Mine]\r\n");
  EXPECT_TRUE(FileExists(data + "scores/readme.txt"));
  // XDG_DATA_HOME moves it.
  r = RunProgram(probe, home_, "XDG_DATA_HOME='" + root_ + "/xdg'");
  EXPECT_EQ(r.Value("data"), root_ + "/xdg/rallypoint/" + kProbe + "/");
}

// The --data option in either spelling beats STATE_DIRECTORY; without it STATE_DIRECTORY is used
// and seeded, and HOME stays untouched.
TEST_F(DataFolderProgram, ServiceFolderFromOptionOrSystemd) {
  std::string probe = InstalledTree();
  ProgramRun r = RunProgram(probe, home_, "STATE_DIRECTORY='" + root_ + "/state'", "--data '" + root_ + "/given' /host");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.Value("data"), root_ + "/given/");
  EXPECT_EQ(r.Value("mode"), "1");
  // Value("arg") returns the first arg= line, so it is /host only if both --data and its folder
  // were removed from argv.
  EXPECT_EQ(r.Value("arg"), "/host");  // --data is taken out of the arguments
  EXPECT_TRUE(FileExists(root_ + "/given/settings.ini"));

  r = RunProgram(probe, home_, "STATE_DIRECTORY='" + root_ + "/state'", "--data=" + root_ + "/other");
  EXPECT_EQ(r.Value("data"), root_ + "/other/");

  r = RunProgram(probe, home_, "STATE_DIRECTORY='" + root_ + "/state'");
  EXPECT_EQ(r.Value("data"), root_ + "/state/");
  EXPECT_TRUE(FileExists(root_ + "/state/scores/readme.txt"));
  EXPECT_FALSE(fs::exists(home_ + "/.local"));
}

TEST_F(DataFolderProgram, PortableMarkerKeepsAnInstalledTreePortable) {
  std::string probe = InstalledTree();
  // A file named portable in the program folder overrides the installed layout, sending data to
  // the program folder instead of a per-user one.
  WriteFileAtomic(root_ + "/usr/bin/portable", "");
  ProgramRun r = RunProgram(probe, home_);
  EXPECT_EQ(r.Value("data"), root_ + "/usr/bin/");
  EXPECT_EQ(r.Value("mode"), "0");
}

TEST_F(DataFolderProgram, CommonOptions) {
  std::string probe = PlaceProbe(root_ + "/unpacked");
  ProgramRun r = RunProgram(probe, home_, "", "--version");
  EXPECT_EQ(r.status, 0);
  // The first output line must be the program name followed by a four-part dotted version.
  EXPECT_TRUE(std::regex_match(r.out.substr(0, r.out.find('\n')), std::regex(std::string(kProbe) + " \\d+\\.\\d+\\.\\d+\\.\\d+")))
      << r.out;
  EXPECT_NE(r.out.find("Rallypoint data folder test helper"), std::string::npos);
  r = RunProgram(probe, home_, "", "--data");
  // A --data with no folder after it is a usage error: exit status 64 and a message naming the
  // option.
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.out.find("--data needs a folder"), std::string::npos);
}

}  // namespace
