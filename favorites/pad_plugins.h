#pragma once
// The client's tool plug-ins: every pad*.so in the client's library folder is loaded, its PadInit20
// called with the window's IPadPrimary; the libraries stay loaded for the rest of the process.
#include <string>
#include <vector>

#include "favorites/unitZarnPadIntegrationIntf.h"

namespace rp {

class TToolRegistry;

inline constexpr const char* kUnableToLoadTool = "Unable to load external tool";
inline constexpr const char* kUnableToLocateInit = "Unable to locate external initialization procedure";
inline constexpr const char* kToolGeneratedError = "External tool generated error: \r\n\r\n";
inline constexpr const char* kExternalToolError = "External Tool Error\r\n\r\n";

// The folder plug-ins are loaded from: the first of the suite's library folders (beside the client
// when it runs from its build or portable folder, else the installed lib/rallypoint/).
std::string PluginFolder();

// Loads every pad*.so of `folder` in name order; each failure gives its text (shown by the caller)
// and that plug-in is skipped. A folder or file that others may write is refused.
// Tools a plug-in registered before its init failed are dropped with it.
std::vector<std::string> LoadPadPlugins(const std::string& folder, IPadPrimary* primary, TToolRegistry& registry);

}  // namespace rp
