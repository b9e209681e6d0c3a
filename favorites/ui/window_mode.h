#pragma once
// rallydesk's window mode: the application, the missing-installation question, the form.
#include <string>
#include <vector>

namespace rp {

// True when the window should open: --window, or a display and no terminal command.
bool WantsWindow(const std::vector<std::string>& args);
int RunWindow(int argc, char** argv);

}  // namespace rp
