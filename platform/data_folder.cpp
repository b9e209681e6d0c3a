/*
 * Decides where the running program keeps its data and reports that folder. ChooseDataFolder
 * applies the precedence rule to a DataFolderFacts snapshot, and Choice gathers those facts from
 * the executable's location, the --data option and the environment. The decision is cached in
 * gChoice under gMutex, and SetDataFolderOption clears the cache so that the next DataFolder call
 * decides again. Except in portable mode, the first decision also creates the folder and copies in
 * any files of the installed defaults that it lacks.
 */
#include "platform/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace rp::platform {
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Uses $HOME, then the password entry of the real user id, and finally "/tmp", so some path is
// always returned.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// "/usr/bin/../share" as "/usr/share", so messages name the real folder.
std::string Normal(const std::string& path) {
  return IncludeTrailingDelimiter(fs::path(path).lexically_normal().string());
}

std::mutex gMutex;
std::string gDataOption;
std::optional<DataFolderChoice> gChoice;

}  // namespace

DataFolderChoice ChooseDataFolder(const DataFolderFacts& f) {
  if (!f.dataOption.empty()) return {DataFolderMode::Given, IncludeTrailingDelimiter(f.dataOption)};
  // systemd may list several folders separated by ':'; the first is the unit's own.
  std::string state = f.stateDirectory.substr(0, f.stateDirectory.find(':'));
  // This is empty when $STATE_DIRECTORY is unset or starts with ':'; "/var/lib/a:/var/lib/b" gives
  // "/var/lib/a/".
  if (!state.empty()) return {DataFolderMode::Given, IncludeTrailingDelimiter(state)};
  if (f.portable) return {DataFolderMode::Portable, IncludeTrailingDelimiter(f.programDir)};
  // For example, "/home/u/.local/share" and "rallydesk" give
  // "/home/u/.local/share/rallypoint/rallydesk/".
  return {DataFolderMode::User, IncludeTrailingDelimiter(f.xdgDataHome) + "rallypoint/" + f.programName + "/"};
}

// The checks run in order: the "portable" marker overrides everything, then a /usr prefix or an
// installed share tree rules portability out, and only then does writability decide.
bool IsPortableFolder(const std::string& programDir) {
  std::string dir = IncludeTrailingDelimiter(programDir);
  if (FileExists(dir + "portable")) return true;
  // rfind at position 0 works as a prefix test.
  if (dir.rfind("/usr/", 0) == 0) return false;
  if (DirectoryExists(dir + "../share/rallypoint")) return false;
  return ::access(dir.c_str(), W_OK) == 0;
}

std::string InstalledDefaultsFolder(const std::string& programDir, const std::string& programName) {
  // For example, "/opt/rp/bin/" and "rallydesk" give "/opt/rp/share/rallypoint/rallydesk/".
  return Normal(IncludeTrailingDelimiter(programDir) + "../share/rallypoint/" + programName);
}

std::string InstalledLibraryFolder(const std::string& programDir) {
  return Normal(IncludeTrailingDelimiter(programDir) + "../lib/rallypoint");
}

void SeedDataFolder(const std::string& folder, const std::string& defaults) {
  MakeDirs(ExcludeTrailingDelimiter(folder));
  std::error_code ec;
  // The error_code overloads make a missing or unreadable defaults folder return quietly instead
  // of throwing.
  if (!fs::is_directory(defaults, ec)) return;
  for (auto it = fs::recursive_directory_iterator(defaults, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Each entry is mirrored at the same relative path under folder.
    fs::path target = fs::path(folder) / fs::relative(it->path(), defaults);
    if (it->is_directory()) {
      MakeDirs(target.string());
    } else if (it->is_regular_file() && !fs::exists(target)) {
      WriteFileAtomic(target.string(), ReadFileBytes(it->path().string()));
    }
  }
}

void SetDataFolderOption(const std::string& dir) {
  std::lock_guard lock(gMutex);
  gDataOption = dir;
  // Only the cached decision is dropped; a folder that was already seeded stays on disk.
  gChoice.reset();
}

std::string ProgramName() {
  std::string path = ExecutablePath();
  // Drops as many leading characters as DirectoryOf returns, which leaves the name after the
  // folder.
  return path.substr(DirectoryOf(path).size());
}

namespace {

// Callers must hold gMutex. If seeding throws, gChoice stays empty, so the next call gathers the
// facts and tries again.
const DataFolderChoice& Choice() {
  if (gChoice) return *gChoice;
  DataFolderFacts f;
  f.programDir = ExecutableDir();
  f.programName = ProgramName();
  f.dataOption = gDataOption;
  f.stateDirectory = Env("STATE_DIRECTORY");
  f.xdgDataHome = Env("XDG_DATA_HOME");
  // When $XDG_DATA_HOME is unset or empty, the usual default under the home folder is used.
  if (f.xdgDataHome.empty()) f.xdgDataHome = HomeFolder() + "/.local/share";
  f.portable = IsPortableFolder(f.programDir);
  DataFolderChoice c = ChooseDataFolder(f);
  if (c.mode != DataFolderMode::Portable)
    SeedDataFolder(c.folder, InstalledDefaultsFolder(f.programDir, f.programName));
  gChoice = c;
  return *gChoice;
}

}  // namespace

std::string DataFolder() {
  std::lock_guard lock(gMutex);
  return Choice().folder;
}

DataFolderMode DataFolderModeOfProgram() {
  std::lock_guard lock(gMutex);
  return Choice().mode;
}

std::vector<std::string> LibraryFolders() {
  std::string dir = ExecutableDir();
  std::vector<std::string> folders;
  // The portable folder comes first, so copies there are found before the installed ones.
  if (IsPortableFolder(dir)) folders.push_back(dir);
  std::string lib = InstalledLibraryFolder(dir);
  if (DirectoryExists(lib)) folders.push_back(lib);
  return folders;
}

}  // namespace rp::platform
