#pragma once
// wardencfg's own settings: the addresses it starts from and the extra update keys, as values under
// HKEY_LOCAL_MACHINE\Software\Rallypoint\wardencfg. A missing value gives the built-in default, so
// an untouched machine sends nothing anywhere until the user looks the server up or sets it.
#include <string>

namespace rp::wardencfg {

inline constexpr const char* kSettingsKey = "Software\\Rallypoint\\wardencfg";

struct TWardenSettings {
  std::string defaultServer = "127.0.0.1";        // "DefaultServer": a new settings file's "Server"
  std::string retiredServer = "192.0.2.1";        // "RetiredServer": shown as the default server
  std::string defaultDemServer = "127.0.0.1";     // "DefaultDemServer": a new file's "DEM.Server"
  std::string locatorHost = "www.rallypoint.example";  // "LocatorHost": host[:port] of the locator document
  std::string webSite = "http://www.rallypoint.example/";        // "WebSite"
  std::string demPage = "http://dem.rallypoint.example/";        // "DemPage"
  std::string updateKeysFile;                     // "UpdateKeysFile": more keys besides wardencfg.keys
  int testPort = 7120;                            // "TestPort": port of the connection test
};

// The registry values over the built-in defaults; unreadable values keep their default.
TWardenSettings ReadWardenSettings();
// Writes every value (the testbed's world points wardencfg at itself with it).
void WriteWardenSettings(const TWardenSettings& settings);

}  // namespace rp::wardencfg
