#pragma once
// TWardenConfig: every rule of the cheat-blocker configurator, on a view model that the window
// binds to and the terminal mode prints. Operations raise EWardenError with the user's text; Run
// shows it through the prompt, as the window's default handler would.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wardencfg/warden_games.h"
#include "wardencfg/warden_prompt.h"
#include "wardencfg/warden_settings.h"

namespace rp::wardencfg {

// The texts of the operations.
inline constexpr const char* kSpecifyLocation = "You must specify the location of the game.";
inline constexpr const char* kSquadCodeError = "SquadCode must be zero \"0\" or an assigned squad code.";
inline constexpr const char* kUnableToInstall =
    "Unable to install files. Most likely cause is that the game is currently running.\r\n\r\n";
inline constexpr const char* kServerLocated = "Rallypoint World server located.";
inline constexpr const char* kUnableToLocate = "Unable to locate server location, set manually.";
inline constexpr const char* kLocationIncorrect = "Location file does not appear to be correct.";
inline constexpr const char* kUnableToDownloadInfo = "Unable to download update information.";
inline constexpr const char* kNotVerified = "The update information could not be verified. Nothing was downloaded.";
inline constexpr const char* kUpToDate = "The Cheat Blocker is already up to date.";
inline constexpr const char* kUnableToDownloadFile = "Unable to download file: ";
inline constexpr const char* kDownloaded =
    "The Cheat Blocker has been downloaded.\r\rClick the appropriate Install Game Files button for\rthe game you "
    "wish to update.\r";

// The help texts of the window.
inline constexpr const char* kAboutUpdate =
    "Clicking this button will check the central server for the latest release of the Cheat Blocker software. If "
    "an update is available you will be given a choice to download the update. If you choose to download then you "
    "should proceed to step three (3) and install the update into each game that you have installed.";
inline constexpr const char* kAboutInstall =
    "Clicking this button will install (integrate) the Cheat Blocker files directly into all supported games that "
    "you have installed. Once these files have been installed you will not have to use this configuration tool "
    "again unless you reinstall the game or are installing an updated version of the Cheat Blocker.";
inline constexpr const char* kAboutCB =
    "These settings affect how the Cheat Blocker operates on your computer.\r\n\r\nThe CB Server Enabled setting "
    "determines whether your computer will send CB status messages to the game host.\r\n\r\nThe Allow Resetgames "
    "setting determines whether, while playing (not hosting), if the resetgames glitch is permitted.";
inline constexpr const char* kAboutLobby =
    "The squad code is a numeric value that is assigned when you use the Squad Editor within Rallypoint (Tools "
    "menu). Use this value to provide your own web page and/or game status on your forum.\r\n\r\nThe Auth Code "
    "value is a text value (up to 10 characters) that is assigned in the Squad Editor if you wish. If you use an "
    "Auth Code then it must match the same value on the Lobby server otherwise the server will not show up using "
    "your Tags.";

// One game page's fields.
struct TGamePage {
  std::string folder;  // ends in '/' when set
  bool serverEnabled = false;
  bool resetGames = false;
  std::string squadCode = "0";
  std::string authCode;
};

// What the window shows; the operations read and change it.
struct TWardenModel {
  std::string serverIP;
  bool located = false;  // the located mark (the field's tag 1): the locator is fetched once a run
  std::string fileVersion;
  std::array<TGamePage, kGameCount> games;
  bool demEnabled = true;
  std::string demServer;
  std::string demPort = "5035";
};

// The command line: the last game word wins, "enable" sets the flag, other words are ignored.
struct TCommandLine {
  int32_t game = -1;
  bool enable = false;
};
TCommandLine ParseCommandLine(const std::vector<std::string>& words);

// IsNewerVersion: dotted lists of equal length, compared number by number.
bool IsNewerVersion(const std::string& local, const std::string& remote);

// A host name or dotted IPv4 address with an optional ":port" (1-65535).
bool IsServerAddress(const std::string& text);
// The part before the colon.
std::string ServerHostPart(const std::string& text);

// A file found in a folder without regard to case: its path, or empty.
std::string FindFileNoCase(const std::string& folder, const std::string& name);

class TWardenConfig {
 public:
  // folder: the program's folder (the data folder), where the settings files, cbversion.txt and
  // downloaded stub files live. keysFiles: wardencfg.keys and any others the settings name.
  TWardenConfig(std::string folder, TWardenSettings settings, IWardenPrompt& prompt);

  TWardenModel& Model() { return model_; }
  const TWardenSettings& Settings() const { return settings_; }
  const std::string& Folder() const { return folder_; }
  IWardenPrompt& Prompt() { return prompt_; }

  // The HTTP body bounds: the documents and each downloaded file.
  size_t maxDocumentBytes = 1 << 20;
  size_t maxFileBytes = 16 << 20;
  int testTimeoutMs = 10000;

  // Runs an operation; an error goes to the prompt's Error. False when it failed.
  bool Run(const std::function<void()>& operation);

  // Start: folders, settings files, fields, stub version, DEM settings.
  void Start();
  void LoadGameFolders();
  void EnsureGameIni(int32_t index);
  void LoadGameIni(int32_t index);
  void LoadDemSettings();
  void ShowStubVersion();

  // Browses for a game's folder; writes the App Paths entry on a choice.
  void BrowseForFolder(int32_t index);
  void ApplyGame(int32_t index);
  bool InstallGameFiles(int32_t index);
  void InstallAll();
  void UpdateConfig();

  void RequireXml3();
  std::string LocateServer();
  // Lookup: LocateServer, then its message.
  void ServerLookup();

  // The verified update information, stored as cbversion.txt; the path of the stored file.
  std::string FetchUpdateInfo();
  // The stored document when an update is offered, empty otherwise.
  std::string CheckForUpdate(bool beta);
  void AutoUpdate(bool beta);

  // The connection test's reply text, shown as a message.
  std::string ConnectionTest();

  // "file://" + the program's folder + "ReadmeCB.htm".
  std::string HelpAddress() const;

  // Where the stub files are taken from: the program's folder (a download), else the suite's own.
  std::string StubSource(const std::string& fileName) const;
  std::string SettingsPath(int32_t index) const;

 private:
  struct TDownload {
    std::string name, target, url, temp;
  };
  void CheckServerField() const;
  std::string Get(const std::string& url, size_t bound, long& status, std::string& reason) const;
  std::vector<std::string> KeyFiles() const;
  void DownloadAll(const std::string& infoPath, bool beta);
  void DownloadFile(TDownload& file, const std::string& digest);

  std::string folder_;
  TWardenSettings settings_;
  IWardenPrompt& prompt_;
  TWardenModel model_;
};

}  // namespace rp::wardencfg
