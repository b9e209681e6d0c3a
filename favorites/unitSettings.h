#pragma once
// The settings dialog's rules without its window: show (its own template for a missing file, an
// appended `settings`, defaults), OK (validation in order, attributes and registry values) and
// "Download Config" (the game table checked before it replaces zarnpadcfg.bin).
#include <cstdint>
#include <string>

namespace rp {

inline constexpr const char* kDownloadNotPossible =
    "Download of ZARNPADCFG.BIN is not possible at\rthis time. Please try again later or report\rproblem at the "
    "Rallypoint web site.";
inline constexpr const char* kUnableToDownloadTable = "Unable to download ZARNPADCFG.BIN file.";
inline constexpr const char* kTableDownloaded =
    "The updated configuration has been downloaded and\rsaved. Click the OK button to apply the changes or\rclose and "
    "restart Rallypoint.";
inline constexpr const char* kTableDownloadFailed =
    "An error occurred downloading the ZARNPADCFG.BIN\rfile. Please retry at another time or report\rthis problem at "
    "the Rallypoint web site.\r\r";
inline constexpr const char* kUnableToParseConfiguration = "Unable to parse configuration.";

// The dialog's fields as texts, as the user typed them.
struct TSettingsValues {
  // "Game"
  std::string gridmoor, gamePassword, squadPassword;
  int32_t squadColor = 0;  // index of "Any", "Blue", "Red", "Yellow", "Violet"; -1: none chosen
  // "Ping Rates"
  std::string fastServer = "250", slowServer = "500";
  bool autoRefresh = true;
  std::string autoRefreshRate = "10";
  // Ours: the "Time-outs" group (ms), applied at once.
  std::string udpSendTimeout = "1000", udpRecvTimeout = "1750", webConnectTimeout = "15000", webTransferTimeout = "60000";
  // "Auto-Join"
  std::string keypresses, startDelay = "6", keyDelay = "3", closeDelay = "15";
  // "Other"
  std::string brandingUrl, locatorUrl;
  bool serverEnabled = false;
};

// The template of a missing favorites file (the dialog's own).
std::string SettingsTemplateText(int32_t gameIndex);
// Show: writes the template when the file is missing, appends `settings` when the root has none,
// and reads the fields (and LocatorURL, FavoritesServerEnabled and the time-outs from the registry).
TSettingsValues LoadSettingsDialog(int32_t gameIndex, const std::string& favoritesPath);
// OK step 1, in the specified order (ours last: a time-out that is not a positive number gets its default).
void ValidateSettings(int32_t gameIndex, TSettingsValues& v);
// OK steps 2 and 3: the attributes saved, the registry values written, the query time-outs applied.
void SaveSettingsDialog(int32_t gameIndex, const std::string& favoritesPath, const TSettingsValues& v);

// "Download Config": GETs the address; empty address: throws kDownloadNotPossible. 302 does
// nothing (false); another status than 200 fails; a body that does not load as a game table fails
// and leaves the file as it was; else the file is replaced whole and the table reloaded (true).
// Failures are thrown with kTableDownloadFailed + the reason, except kDownloadNotPossible.
bool DownloadConfig(const std::string& url, const std::string& tablePath);

}  // namespace rp
