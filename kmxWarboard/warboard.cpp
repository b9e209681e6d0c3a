// warboard: the work of commandpost's "Campaign" page from a terminal, on the same campaign
// manager: show and edit the campaign in use, force a map, start the first map, make, open, export
// and import campaigns, and choose the mode. The mode and the campaign in use take effect at
// commandpost's next start; everything else is read from the files at the next game end.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kmxWarboard/unitCampaignManager.h"
#include "kmxWarboard/unitScoreProcessor.h"
#include "platform/common_options.h"
#include "platform/data_folder.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// Printed whole for --help. The exit codes it lists are the ones main returns: 2 for a UsageError,
// 1 for any other exception.
const char* const kUsage =
    "Usage: warboard [--dir DIR] COMMAND [ARGUMENTS]\n"
    "Keeps the campaigns of commandpost's campaign and stats module (kmxWarboard): the work of its\n"
    "\"Campaign\" page from a terminal.\n"
    "\n"
    "Commands (ROW is a map's number as \"show\" lists it, from 1):\n"
    "  show                          the campaign in use, the mode and the map list\n"
    "  info ROW                      the mission of a map: title, author, weather letters, pictures\n"
    "  new NAME [--replace]          make campaign NAME.cmp from the template and use it\n"
    "  open NAME                     use campaign NAME(.cmp)\n"
    "  mode disabled|stats|campaign  the module's mode\n"
    "  add FILE...                   add missions to the map list (copied into \"maps\")\n"
    "  remove ROW                    take a map off the list (its file stays in \"maps\")\n"
    "  move ROW TO                   move a map to another place in the list\n"
    "  force ROW [SLOT]              the next game end lands on this map and time-of-day slot (0-5)\n"
    "  start-first                   capture the game's report and write the current map (Campaign mode)\n"
    "  export FILE [--overwrite]     write the campaign and its maps into a package (.cpf)\n"
    "  import FILE [--overwrite]     unpack a package into this folder and use its campaign\n"
    "\n"
    "The campaign in use and the mode (open, new, import, mode) take effect at commandpost's next\n"
    "start; map list changes and forced maps at the next game end.\n"
    "\n"
    "Options:\n"
    "  --dir DIR      the folder of commandpost.ini (default: commandpost's data folder)\n"
    "  --data DIR     the same\n"
    "  --version      the program's version\n"
    "  --help         this text\n"
    "Exit codes: 0 done, 1 refused (the reason is printed), 2 bad command line.\n";

class TConsoleHost : public ICampaignHost {
 public:
  // Settings live in the folder's commandpost.ini, section Campaign: Enabled holds the mode number
  // and Default the campaign file, with kDefaultCampaignFile when Default is absent.
  explicit TConsoleHost(std::string folder) : ini_(folder + "commandpost.ini") {}
  void Log(const std::string& text) override { std::cout << text << "\n"; }
  // There is no event loop here, so a task meant for the main thread runs at once on the calling
  // thread.
  void PostToMainThread(std::function<void()> task) override { task(); }
  void ReadSettings(int32_t& enabled, std::string& def) override {
    enabled = ini_.ReadInteger("Campaign", "Enabled", 0);
    def = ini_.ReadString("Campaign", "Default", kDefaultCampaignFile);
  }
  void WriteSettings(int32_t enabled, const std::string& def) override {
    ini_.WriteInteger("Campaign", "Enabled", enabled);
    ini_.WriteString("Campaign", "Default", def);
  }

 private:
  platform::IniFile ini_;
};

// Questions are answered by the command line: without the flag that says Yes, the question is
// the reason for refusing.
class TConsolePrompt : public ICampaignPrompt {
 public:
  // Set by --replace or --overwrite, whichever command they come with.
  bool yes = false;
  bool Confirm(const std::string& question) override {
    // This is how a command is refused: the question becomes an ECampaignError, which main prints
    // before returning exit code 1.
    if (!yes) throw ECampaignError(question);
    return true;
  }
  // No text can be typed in, so this always returns false and leaves the text untouched.
  bool AskText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowError(const std::string& text) override { std::cerr << text << "\n"; }
  void ShowMessage(const std::string& text) override { std::cout << text << "\n"; }
  // There are no file choosers: both choosers always return nothing.
  std::vector<std::string> ChooseOpenFiles(const std::string&, const std::string&, const std::string&, bool) override {
    return {};
  }
  std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

// Thrown for a bad command line; main turns it into exit code 2 and a hint to use --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int32_t Number(const std::string& text, const char* what) {
  // INT32_MIN is the failure mark, so that exact number is rejected like any non-number.
  int32_t v = platform::StrToIntDef(text, INT32_MIN);
  if (v == INT32_MIN) throw UsageError(std::string(what) + " must be a number: " + text);
  return v;
}

const char* ModeName(TCampaignMode m) {
  return m == TCampaignMode::Campaign ? "Campaign" : m == TCampaignMode::StatsOnly ? "Stats Only" : "Disabled";
}

// commandpost's data folder as commandpost decides it, seen from this program's folder.
std::string CommandPostFolder() {
  // The facts are gathered under the name set below, so the folder chosen is the one that program
  // would use, not this tool's own.
  platform::DataFolderFacts facts;
  facts.programDir = platform::ExecutableDir();
  facts.programName = "commandpost";
  if (const char* state = std::getenv("STATE_DIRECTORY")) facts.stateDirectory = state;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME counts as unset. Without HOME the fallback is "/.local/share".
  facts.xdgDataHome = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.local/share";
  facts.portable = platform::IsPortableFolder(facts.programDir);
  return platform::ChooseDataFolder(facts).folder;
}

void Show(TCampaignManager& m) {
  const TCampaignView& v = m.View();
  std::cout << "Campaign: " << v.FileName << " \"" << v.CampaignName << "\" (mode " << ModeName(m.Mode()) << ")\n";
  std::cout << "Blue: " << v.BlueName << "\nRed: " << v.RedName << "\n";
  // GameTitle is called only for an index from 0 to kCampaignGames-1; any other value prints "?".
  std::cout << "Game: " << (v.GameMode >= 0 && v.GameMode < kCampaignGames ? GameTitle(v.GameMode) : "?") << "\n";
  std::cout << "Time of day: " << (v.TodEnabled ? "on" : "off") << "\nWeather: " << (v.WeatherEnabled ? "on" : "off")
            << "\n";
  std::string slot = "none";
  // A TimeOfDay of -1, or one past the end of TodTexts, prints "none".
  if (v.TimeOfDay >= 0 && v.TimeOfDay < static_cast<int32_t>(v.TodTexts.size())) slot = v.TodTexts[static_cast<size_t>(v.TimeOfDay)];
  std::cout << "Time-of-day slot: " << slot << "\n";
  // SelectedRow counts from 0 and is shown from 1, as the ROW arguments are.
  std::cout << "Maps (" << v.Maps.size() << ", current " << (v.SelectedRow >= 0 ? std::to_string(v.SelectedRow + 1) : "none")
            << "):\n";
  const int32_t count = static_cast<int32_t>(v.Maps.size());
  for (int32_t row = 0; row < count; ++row) {
    // The colour depends only on the row's position and the list's length.
    TRowColour c = TCampaignManager::RowColour(row, count);
    std::cout << (row == v.SelectedRow ? "* " : "  ") << row + 1 << "  "
              << (c == TRowColour::Blue ? "blue" : c == TRowColour::Teal ? "teal" : "red ") << "  "
              << (v.Maps[static_cast<size_t>(row)].empty() ? "(none)" : v.Maps[static_cast<size_t>(row)]) << "\n";
  }
}

int Run(std::vector<std::string> args, const std::string& dataOption) {
  std::string folder = dataOption;
  TConsolePrompt prompt;
  std::vector<std::string> words;
  // Options may stand anywhere. --help returns at once, but an unknown option, or --dir without a
  // value, found earlier throws first.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--dir") {
      if (i + 1 >= args.size()) throw UsageError("--dir needs a folder");
      folder = args[++i];
    } else if (a == "--replace" || a == "--overwrite") {
      prompt.yes = true;
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + a);
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) throw UsageError("no command given");
  // The command is checked before the folder is resolved, so a misspelt command exits with 2
  // without touching any folder.
  static const char* const kCommands[] = {"show", "info", "new", "open", "mode", "add", "remove",
                                          "move", "force", "start-first", "export", "import"};
  if (std::find(std::begin(kCommands), std::end(kCommands), words[0]) == std::end(kCommands))
    throw UsageError("unknown command " + words[0]);
  // Without --dir the folder computed for the host program is used. A trailing delimiter is
  // ensured so that file names can be added to it.
  if (folder.empty()) folder = CommandPostFolder();
  folder = platform::IncludeTrailingDelimiter(folder);
  if (!platform::DirectoryExists(folder)) throw ECampaignError("The folder " + folder + " does not exist.");

  const std::string cmd = words[0];
  // Takes n required arguments after the command plus at most one optional one, such as force's
  // SLOT, so need(1) accepts 2 or 3 words. "add" has no upper limit.
  auto need = [&](size_t n) {
    if (words.size() < n + 1 || (cmd != "add" && words.size() > n + 2))
      throw UsageError("wrong number of arguments for " + cmd);
  };
  TConsoleHost host(folder);
  TCampaignManager m(folder, host, prompt);
  auto loadDefault = [&] {
    m.OpenDefault();
  };

  // The stored mode is read first and passed back to Apply, clamped to 0..2, so a stored 5 becomes
  // 2.
  if (cmd == "new") {
    need(1);
    int32_t enabled = 0;
    std::string def;
    host.ReadSettings(enabled, def);
    // A false result means the manager did not make the campaign; the exit code is then 1.
    if (!m.NewCampaign(words[1])) return 1;
    m.Apply(static_cast<TCampaignMode>(std::clamp(enabled, 0, 2)), false);
    return 0;
  }
  if (cmd == "import") {
    need(1);
    int32_t enabled = 0;
    std::string def;
    host.ReadSettings(enabled, def);
    if (!m.ImportPackage(words[1])) return 1;
    m.Apply(static_cast<TCampaignMode>(std::clamp(enabled, 0, 2)), false);
    return 0;
  }
  if (cmd == "open") {
    need(1);
    std::string name = words[1];
    // ".cmp" is added unless the name already ends with it in any case: "town" gives "town.cmp",
    // and "town.CMP" is kept.
    if (name.size() < 4 || !platform::SameText(name.substr(name.size() - 4), ".cmp")) name += ".cmp";
    int32_t enabled = 0;
    std::string def;
    host.ReadSettings(enabled, def);
    m.Load(name);
    m.Apply(static_cast<TCampaignMode>(std::clamp(enabled, 0, 2)), false);
    return 0;
  }
  if (cmd == "mode") {
    need(1);
    std::string w = platform::LowerCase(words[1]);
    // A throw expression is allowed as an operand of ?:, so an unknown word becomes a usage error
    // right here.
    TCampaignMode mode = w == "disabled" ? TCampaignMode::Disabled
                         : w == "stats"  ? TCampaignMode::StatsOnly
                         : w == "campaign" ? TCampaignMode::Campaign
                                           : throw UsageError("mode is disabled, stats or campaign: " + words[1]);
    // The default campaign is loaded before Apply so the manager has a campaign to apply the mode
    // to.
    loadDefault();
    m.Apply(mode, false);
    return 0;
  }

  // All remaining commands work on the default campaign. count is taken once, before any change is
  // made.
  loadDefault();
  const int32_t count = static_cast<int32_t>(m.View().Maps.size());
  // Turns a 1-based row into a 0-based one: "3" with 5 maps gives 2. A non-number is a UsageError
  // (exit 2), and a row out of range is an ECampaignError (exit 1).
  auto row = [&](const std::string& text) {
    int32_t r = Number(text, "ROW");
    if (r < 1 || r > count) throw ECampaignError("There is no map " + text + "; the list has " + std::to_string(count) + ".");
    return r - 1;
  };
  if (cmd == "show") {
    need(0);
    Show(m);
  } else if (cmd == "info") {
    need(1);
    for (const auto& line : platform::SplitLines(m.MapInformation(row(words[1])))) std::cout << line << "\n";
  } else if (cmd == "add") {
    if (words.size() < 2) throw UsageError("add needs at least one file");
    m.InsertMaps(std::vector<std::string>(words.begin() + 1, words.end()));
    Show(m);
  } else if (cmd == "remove") {
    need(1);
    m.DeleteMap(row(words[1]), false);
    Show(m);
  } else if (cmd == "move") {
    need(2);
    int32_t to = Number(words[2], "TO");
    // A TO outside 1..count is passed on as -1.
    m.MoveMap(row(words[1]), to >= 1 && to <= count ? to - 1 : -1);
    Show(m);
  } else if (cmd == "force") {
    need(1);
    // Without a SLOT argument, -1 is passed.
    int32_t slot = words.size() > 2 ? Number(words[2], "SLOT") : -1;
    if (words.size() > 2 && (slot < 0 || slot > 5)) throw UsageError("SLOT is a time-of-day slot, 0 to 5");
    m.ForceMap(row(words[1]), slot);
    std::cout << "The next game end lands on map " << words[1] << "\n";
  } else if (cmd == "start-first") {
    need(0);
    // Refused outside Campaign mode, with the manager's own text.
    if (m.Mode() != TCampaignMode::Campaign) throw ECampaignError(kCampaignModeNeededText);
    m.RunGameEnd(m.View().GameMode);
    // Joins any stats run of this module before returning, so the process does not end while that
    // run is still working.
    TStatsProcessThread::WaitFor();
  } else if (cmd == "export") {
    need(1);
    // Existence is checked here so that the refusal names the --overwrite flag.
    if (platform::FileExists(words[1]) && !prompt.yes)
      throw ECampaignError(words[1] + " already exists. Do you want to replace it? (--overwrite)");
    m.ExportPackage(words[1]);
  } else {
    throw UsageError("unknown command " + cmd);
  }
  return 0;
}

}  // namespace
}  // namespace rp

int main(int argc, char** argv) {
  // --data names commandpost's folder here, as --dir does.
  std::string dataOption;
  // --data is looked for before anything else. The i+1<argc limit ignores a trailing --data
  // without a value, and the last --data found wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--data") == 0) dataOption = argv[i + 1];
  rp::platform::HandleCommonOptions(argc, argv);
  try {
    return rp::Run(std::vector<std::string>(argv + 1, argv + argc), dataOption);
  } catch (const rp::UsageError& e) {
    std::cerr << "warboard: " << e.what() << "\nTry 'warboard --help'.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
