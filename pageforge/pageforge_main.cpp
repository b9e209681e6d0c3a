// pageforge: renders stats pages from templates on a host; see pageforge_cli.h.
#include <iostream>

#include "pageforge/pageforge_cli.h"
#include "platform/common_options.h"

int main(int argc, char** argv) {
  rp::platform::HandleCommonOptions(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  return rp::pageforge::RunPageforgeCommand(args, std::cout, std::cerr);
}
