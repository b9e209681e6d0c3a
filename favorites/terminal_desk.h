#pragma once
// The terminal commands of the lobby search, the tools and the locator: --download-lobby,
// --search, --add-found, --tools, --tool, --locator.
#include <string>
#include <vector>

namespace rp {

bool IsDeskCommand(const std::vector<std::string>& args);
int RunDeskCommand(const std::vector<std::string>& args);
extern const char* const kDeskUsage;

}  // namespace rp
