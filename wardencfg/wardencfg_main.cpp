// wardencfg: the cheat-blocker configurator, on the console.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/common_options.h"
#include "wardencfg/terminal_mode.h"

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  rp::wardencfg::TTerminalOptions options;
  try {
    options = rp::wardencfg::ParseTerminalOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "wardencfg: %s\nTry 'wardencfg --help'.\n", e.what());
    return 2;
  }
  return rp::wardencfg::RunTerminal(options);
}
