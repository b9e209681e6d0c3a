/*
 * Runs wardencfg without its window. ParseTerminalOptions turns the arguments into
 * TTerminalOptions, and IsTerminalCommand decides whether they call for the console. RunTerminal
 * builds a TWardenConfig from the data folder and stored settings, runs Start, then carries out
 * one command or game word. TConsoleWardenPrompt sends the config's messages to standard output
 * and its errors to standard error. It answers questions from standard input, or with yes under
 * --yes.
 */
#include "wardencfg/terminal_mode.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "platform/data_folder.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"
#include "wardencfg/warden_config.h"

namespace rp::wardencfg {

const char* const kUsage =
    "Usage: wardencfg [zarn2|zarn3|zarn4 [enable]] [OPTION]\n"
    "\n"
    "Rallypoint Cheat Blocker Configuration: installs the cheat-blocker stub (linkwire.so, corewire.so\n"
    "and the game's linkwire.ini) into Stormline 2, Ironveil and Redknife, edits its settings, downloads\n"
    "verified updates and tests the central server.\n"
    "\n"
    "With a display and no option the window opens. A game word (zarn2 Stormline 2, zarn3 Ironveil,\n"
    "zarn4 Redknife; the last one wins) writes that game's settings file and installs it, with\n"
    "\"CB Server Enabled\" on when \"enable\" is given, then ends: with a display the confirmation box;\n"
    "without one the confirmation on standard output (exit 0) or the error on standard error (exit 1).\n"
    "Other words are ignored.\n"
    "\n"
    "Options:\n"
    "  --status          each game's folder, whether the stub is installed there, its settings, the\n"
    "                    stub version, the server and the DEM lobby settings\n"
    "  --install-all     install the stub into every game whose folder is known (\"Install\")\n"
    "  --lookup          find the central server through the locator document (\"Lookup\")\n"
    "  --update          look up the server and download a newer stub after verifying it (\"Auto Update\")\n"
    "    --beta          offer the beta release even when the stub is up to date\n"
    "    --yes           answer the download question with yes instead of asking\n"
    "  --test            send the connection test to the central server and print its reply (\"Test\")\n"
    "  --window          open the window even without a display variable\n"
    "  --data DIR        the program's folder for the settings files (linkwire0.ini ...), cbversion.txt\n"
    "                    and downloaded stub files (default: the program's own folder when run from where\n"
    "                    it was built or unpacked; installed, ~/.local/share/rallypoint/wardencfg)\n"
    "  -h, --help        show this help\n"
    "  --version         show the program's version\n"
    "\n"
    "Settings (HKEY_LOCAL_MACHINE\\Software\\Rallypoint\\wardencfg): DefaultServer, RetiredServer,\n"
    "DefaultDemServer, LocatorHost, WebSite, DemPage, UpdateKeysFile, TestPort (docs/wardencfg.md).\n"
    "Game folders come from the games' App Paths entries.\n";

namespace {

// Each "\r\n" or lone "\r" becomes one "\n", trailing breaks are dropped because callers add endl,
// and the CP-1252 bytes become UTF-8: "Done\r\n\r\n" prints as "Done".
std::string ConsoleText(std::string text) {
  // "\r\n" and "\r" are line breaks in the system's texts.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return platform::Cp1252ToUtf8(out);
}

class TConsoleWardenPrompt : public IWardenPrompt {
 public:
  bool yes = false;
  void Message(const std::string& text) override { std::cout << ConsoleText(text) << std::endl; }
  void Error(const std::string& text) override { std::cerr << ConsoleText(text) << std::endl; }
  // With yes set, the question is echoed with " yes" and no input is read. Otherwise only "y" or
  // "yes", trimmed and in any case, means yes; end of input means no.
  bool YesNo(const std::string& text) override {
    std::cout << ConsoleText(text);
    if (yes) {
      std::cout << " yes" << std::endl;
      return true;
    }
    std::cout << " [y/N] " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cout << std::endl;
      return false;
    }
    line = platform::Trim(line);
    return platform::SameText(line, "y") || platform::SameText(line, "yes");
  }
  // A terminal has no file picker, so every file choice is declined.
  bool ChooseFile(const TFileChoice&, std::string&) override { return false; }
};

// Returns the file's FileVersion string, or empty when reading it throws, so a missing or
// unversioned stub shows no version.
std::string FileVersionOf(const std::string& path) {
  try {
    TVtlVersionInfo info;
    info.SetFileName(path);
    return info.StringValue("FileVersion");
  } catch (const std::exception&) {
    return {};
  }
}

// Prints from the model the config has already loaded.
void PrintStatus(TWardenConfig& config) {
  const TWardenModel& m = config.Model();
  const std::string stub = platform::LibraryFileName("linkwire.dll");
  std::cout << "Program folder: " << config.Folder() << "\n"
            << "CB Patch Version: " << (m.fileVersion.empty() ? "unknown" : m.fileVersion) << " ("
            << config.StubSource(stub) << ")\n"
            << "Zarn World Server IP: " << platform::Cp1252ToUtf8(m.serverIP) << "\n";
  for (int32_t i = 0; i < kGameCount; ++i) {
    const TGamePage& g = m.games[i];
    std::cout << kGames[i].caption << " (" << kGames[i].word << "): ";
    if (g.folder.empty()) {
      std::cout << "folder unknown\n";
    } else {
      const std::string installed = g.folder + stub;
      std::cout << platform::Cp1252ToUtf8(g.folder) << "\n  cheat blocker: ";
      // Counts as installed only when both the stub and linkwire.ini are present. The folder is
      // joined without a separator, so it must already end with one.
      if (platform::FileExists(installed) && platform::FileExists(g.folder + "linkwire.ini")) {
        std::string v = FileVersionOf(installed);
        std::cout << "installed" << (v.empty() ? "" : " (version " + v + ")") << "\n";
      } else {
        std::cout << "not installed\n";
      }
    }
    // The settings line is printed for every game, whether or not its folder is known.
    std::cout << "  " << kGames[i].settingsFile << ": CB Server Enabled " << (g.serverEnabled ? "on" : "off")
              << ", Allow Resetgames " << (g.resetGames ? "on" : "off") << ", Squad Code "
              << platform::Cp1252ToUtf8(g.squadCode) << ", Auth Code \"" << platform::Cp1252ToUtf8(g.authCode)
              << "\"\n";
  }
  std::cout << "DEM Lobby: reporting " << (m.demEnabled ? "on" : "off") << ", "
            << platform::Cp1252ToUtf8(m.demServer) << " port " << platform::Cp1252ToUtf8(m.demPort) << std::endl;
}

}  // namespace

// Command options overwrite each other, so the last one counts, and "-h" is stored as "--help".
// Other "--" options throw, and plain words are kept for the game-word parser: "zarn3 enable
// --status" gives command "--status" and words zarn3 and enable.
TTerminalOptions ParseTerminalOptions(const std::vector<std::string>& args) {
  TTerminalOptions o;
  for (const auto& a : args) {
    if (a == "--status" || a == "--install-all" || a == "--lookup" || a == "--update" || a == "--test" ||
        a == "--help" || a == "-h" || a == "--window") {
      o.command = a == "-h" ? "--help" : a;
    } else if (a == "--beta") {
      o.beta = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a.rfind("--", 0) == 0) {
      throw std::invalid_argument("unknown option: " + a);
    } else {
      o.words.push_back(a);
    }
  }
  // Checked after the whole scan, so "--yes --update" is accepted as well as "--update --yes".
  if ((o.beta || o.yes) && o.command != "--update") throw std::invalid_argument("--beta and --yes go with --update");
  return o;
}

// Both "--window" and no command at all leave the decision to the window path.
bool IsTerminalCommand(const TTerminalOptions& o) { return !o.command.empty() && o.command != "--window"; }

int RunTerminal(const TTerminalOptions& o) {
  if (o.command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  TConsoleWardenPrompt prompt;
  prompt.yes = o.yes;
  // Start runs before every command, including --status. When Run returns false, the exit code is
  // 1 and no command runs.
  TWardenConfig config(platform::DataFolder(), ReadWardenSettings(), prompt);
  if (!config.Run([&] { config.Start(); })) return 1;

  // The words are parsed every time but matter only when no command was given, so a command wins
  // over a game word.
  const TCommandLine words = ParseCommandLine(o.words);
  bool ok = true;
  if (o.command == "--status") {
    PrintStatus(config);
  } else if (o.command == "--install-all") {
    ok = config.Run([&] { config.InstallAll(); });
  } else if (o.command == "--lookup") {
    ok = config.Run([&] { config.ServerLookup(); });
    if (ok) std::cout << platform::Cp1252ToUtf8(config.Model().serverIP) << std::endl;
  } else if (o.command == "--update") {
    ok = config.Run([&] { config.AutoUpdate(o.beta); });
  } else if (o.command == "--test") {
    ok = config.Run([&] { config.ConnectionTest(); });
  } else if (words.game >= 0) {
    // Without the "enable" word, CB Server Enabled is turned off before ApplyGame writes and
    // installs the game.
    config.Model().games[words.game].serverEnabled = words.enable;
    ok = config.Run([&] { config.ApplyGame(words.game); });
  } else {
    // With neither a command nor a game word, the status and a note are printed, and the exit code
    // stays 0.
    PrintStatus(config);
    std::cout << "\nNo display: the window cannot open here. See wardencfg --help." << std::endl;
  }
  return ok ? 0 : 1;
}

}  // namespace rp::wardencfg
