// pageforge: renders stats pages from templates on a host; see pageforge_cli.h.
#include <iostream>

#include "pageforge/pageforge_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return rp::pageforge::RunPageforgeCommand(args, std::cout, std::cerr);
}
