#pragma once
// The program's data folder: where a program keeps the files that lay beside it on Windows (its ini
// file, log, favourites, downloaded lists, pages). Run from its build folder or a portable folder it
// is the program's own folder; installed, the program's folder is read-only and the files live in a
// per-user or a service folder, seeded from the installed defaults.
#include <string>
#include <vector>

namespace rp::platform {

enum class DataFolderMode {
  Portable,  // the program's own folder
  Given,     // --data DIR or $STATE_DIRECTORY
  User,      // $XDG_DATA_HOME/rallypoint/<program>/
};

// Everything the rule looks at, so it can be decided (and tested) without the running process.
struct DataFolderFacts {
  std::string programDir;      // with a trailing '/'
  std::string programName;     // "rallydesk"
  std::string dataOption;      // --data DIR, empty when not given
  std::string stateDirectory;  // $STATE_DIRECTORY (systemd), empty when not set
  std::string xdgDataHome;     // $XDG_DATA_HOME, else $HOME/.local/share
  bool portable = true;        // IsPortableFolder(programDir)
};

struct DataFolderChoice {
  DataFolderMode mode = DataFolderMode::Portable;
  std::string folder;  // with a trailing '/'
};

// --data wins, then $STATE_DIRECTORY (its first entry), then the program's folder when portable,
// else $XDG_DATA_HOME/rallypoint/<program>/.
DataFolderChoice ChooseDataFolder(const DataFolderFacts& facts);

// A program folder is portable when a file named "portable" lies in it, or when it is writable, not
// under /usr and not the bin/ folder of an installed tree (one with share/rallypoint/ beside bin/).
bool IsPortableFolder(const std::string& programDir);

// The installed tree's folders of a program in programDir (".../bin/"): its read-only defaults
// (<prefix>/share/rallypoint/<program>/) and the suite's libraries (<prefix>/lib/rallypoint/).
std::string InstalledDefaultsFolder(const std::string& programDir, const std::string& programName);
std::string InstalledLibraryFolder(const std::string& programDir);

// Copies every file of defaults (and its sub-folders) that folder lacks; files already there are
// left alone, so users' changes survive. A missing defaults folder seeds nothing.
void SeedDataFolder(const std::string& folder, const std::string& defaults);

// Set once at start-up by the common options (--data DIR); empty for none.
void SetDataFolderOption(const std::string& dir);

// The running program's name for the data folder: the file name of the program.
std::string ProgramName();

// The running program's data folder, with a trailing '/'. Decided on the first call; then, except
// in portable mode, created and seeded from the installed defaults. Throws std::runtime_error when
// the folder cannot be created.
std::string DataFolder();
DataFolderMode DataFolderModeOfProgram();

// Folders searched for the suite's libraries and plug-ins by bare name, in order: the program's own
// folder in portable mode, then the installed library folder when it exists.
std::vector<std::string> LibraryFolders();

}  // namespace rp::platform
