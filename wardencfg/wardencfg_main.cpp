// wardencfg: the cheat-blocker configurator. With a display it opens its window (or applies the
// game named on the command line and shows the confirmation); otherwise it works on the console.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/common_options.h"
#include "wardencfg/terminal_mode.h"
#include "wardencfg/ui/window_mode.h"

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  rp::wardencfg::TTerminalOptions options;
  try {
    options = rp::wardencfg::ParseTerminalOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "wardencfg: %s\nTry 'wardencfg --help'.\n", e.what());
    return 2;
  }
  if (!rp::wardencfg::IsTerminalCommand(options) && (options.command == "--window" || rp::wardencfg::HasDisplay()))
    return rp::wardencfg::RunWindow(argc, argv, options.words);
  return rp::wardencfg::RunTerminal(options);
}
